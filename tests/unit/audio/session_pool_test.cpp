#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/default_switch.hpp"
#include "audio/device_cache.hpp"
#include "audio/session_worker.hpp"
#include "fake_shell.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using vexolin_lib::SessionPool;
using vexolin_lib::Status;

int threads_of_this_process() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// A job that counts itself through the stack's own call.
SessionPool::Job listing() {
  return [](vexolin_lib::platform::AudioSession& session) -> Status {
    if (auto listed = session.list_outputs(); !listed) return vexolin_lib::err(listed.error());
    return {};
  };
}

TEST(SessionPool, AJobStillInLineAtItsDeadlineNeverStarts) {
  Harness h;
  h.audio->add_output({"out-a", "A"});
  SessionPool pool(1);
  h.audio->hang(AudioCall::list_outputs);
  EXPECT_FALSE(pool.run(h.backend, listing(), 50ms).has_value()) << "the hung one";
  // Its one worker is held: this job waits in line, and is dropped from it at its deadline.
  EXPECT_FALSE(pool.run(h.backend, listing(), 50ms).has_value()) << "the one in line";
  h.audio->release_hangs();
  h.audio->clear_script();
  auto after = pool.run(h.backend, listing(), 5s);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(*after);
  EXPECT_EQ(h.audio->calls(AudioCall::list_outputs), 2) << "the dropped job ran after all";
  EXPECT_EQ(h.audio->sessions_opened(), 1);
}

// A stack that stops answering under listings, switches and the refresher: every call answers
// by its deadline, the workers stay within their fixed number, and all works again once the
// stack answers.
TEST(SessionPool, AHungStackHoldsAFixedNumberOfWorkersAndEveryCallAnswersInTime) {
  Harness h;
  h.audio->add_output({"out-a", "A"});
  h.audio->add_output({"out-b", "B"});
  h.audio->set_default("out-a");
  h.audio->hang(AudioCall::list_outputs);
  h.audio->hang(AudioCall::make_default);
  const int threads_before = threads_of_this_process();
  std::jthread refresher([&](std::stop_token stop) {
    vexolin_lib::device_list_refresher(h.app, h.backend, {20ms, 5ms, 0ms}, stop);
  });

  constexpr auto kDeadline = 20ms;
  std::atomic<int> late{0};
  std::atomic<int> most_threads{0};
  auto timed = [&](auto&& call) {
    const auto started = std::chrono::steady_clock::now();
    call();
    if (std::chrono::steady_clock::now() - started > kDeadline + 1s) ++late;
    const int threads = threads_of_this_process();
    for (int seen = most_threads;
         threads > seen && !most_threads.compare_exchange_weak(seen, threads);) {
    }
  };
  std::vector<std::jthread> callers;
  for (int caller = 0; caller < 4; ++caller)
    callers.emplace_back([&, caller] {
      for (int i = 0; i < 50; ++i) {
        if (caller % 2 == 0)
          timed(
              [&] { EXPECT_FALSE(vexolin_lib::list_outputs_with_deadline(h.backend, kDeadline)); });
        else
          timed([&] {
            EXPECT_FALSE(vexolin_lib::set_default_device(h.app, h.backend, "out-b", kDeadline));
          });
      }
    });
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(late, 0) << "calls answered past their deadline";
  // One session a worker: the commands' pool and the refresher's one.
  EXPECT_LE(h.audio->sessions_opened(), static_cast<int>(vexolin_lib::kCommandWorkers) + 1);
  // The callers, the shell's pools, the refresher and its watch come and go beside them.
  EXPECT_LE(most_threads - threads_before, 20) << "threads grew with the calls";

  h.audio->release_hangs();
  h.audio->clear_script();
  auto listed = vexolin_lib::list_outputs_with_deadline(h.backend, 2s);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_TRUE(vexolin_lib::set_default_device(h.app, h.backend, "out-a"));
  EXPECT_EQ(h.audio->default_output(), "out-a");
  refresher.request_stop();
  refresher.join();
  EXPECT_EQ(h.audio->foreign_thread_uses(), 0);
}

}  // namespace
}  // namespace vexolin_test
