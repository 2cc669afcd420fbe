#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "audio/capture_generation.hpp"
#include "audio/default_switch.hpp"
#include "audio/device_cache.hpp"
#include "fake_shell.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using vexolin_lib::AudioCache;
using vexolin_lib::CaptureGen;

// Two outputs, "a" the default, and a cache holding one record.
void prepare(Harness& h) {
  h.audio->add_output({"out-a", "A"});
  h.audio->add_output({"out-b", "B"});
  h.audio->set_default("out-a");
  **h.app.state<AudioCache>()->list.lock() = {{"out-a", "A", true, "speaker"}};
}

// Dereferences the lock result unchecked, so it suits only a cache that is not poisoned.
std::size_t cache_size(Harness& h) {
  return (*h.app.state<AudioCache>()->list.lock())->size();
}
std::uint64_t generation(Harness& h) {
  return h.app.state<CaptureGen>()->value.load();
}
// Waits for the answer, so callers can check the effects of the command as soon as this returns.
CommandAnswer set_default(Harness& h, const std::string& id) {
  return invoke(h.shell, h.backend, "set_default_device", {{"id", id}})->wait();
}

// The methods hide the free functions of the same names, so their calls must be qualified with the
// namespace; unqualified, the lookup would stop at the member.
class DefaultSwitch : public ::testing::Test {
 protected:
  void SetUp() override { prepare(h); }
  std::size_t cache_size() { return vexolin_test::cache_size(h); }
  std::uint64_t generation() { return vexolin_test::generation(h); }
  CommandAnswer set_default(const std::string& id) { return vexolin_test::set_default(h, id); }
  Harness h;
};

TEST_F(DefaultSwitch, MakesTheOutputTheDefaultThenEmptiesCacheAndAdvancesGeneration) {
  auto answer = set_default("out-b");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer.value().is_null());
  EXPECT_EQ(h.audio->make_default_calls(), std::vector<std::string>{"out-b"});
  EXPECT_EQ(cache_size(), 0u);
  EXPECT_EQ(generation(), 1u);
  // The next switch reaches the stack through the session the first one opened, kept.
  ASSERT_TRUE(set_default("out-b").ok()) << "the current default again still restarts capture";
  EXPECT_EQ(h.audio->sessions_opened(), 1);
  EXPECT_EQ(h.audio->sessions_closed(), 0);
  EXPECT_EQ(h.audio->make_default_calls().size(), 2u);
  EXPECT_EQ(generation(), 2u);
  EXPECT_EQ(h.audio->foreign_thread_uses(), 0);

  // The next listing is fresh and marks the new default.
  auto devices = invoke(h.shell, h.backend, "get_audio_devices")->wait();
  EXPECT_EQ(devices.value()[1]["is_default"], true);
}

// A switch the stack refuses, or one that cannot reach it, answers the stack's own text.
TEST(DefaultSwitchFailures, LeaveCacheAndGenerationAlone) {
  for (AudioCall call : {AudioCall::open_session, AudioCall::make_default}) {
    Harness h;
    prepare(h);
    h.audio->fail(call, "Access denied");
    auto answer = set_default(h, "out-b");
    ASSERT_FALSE(answer.ok()) << name_of(call);
    EXPECT_EQ(answer.error(), "Access denied") << name_of(call);
    EXPECT_EQ(h.audio->default_output(), "out-a") << name_of(call);
    EXPECT_EQ(cache_size(h), 1u) << name_of(call);
    EXPECT_EQ(generation(h), 0u) << name_of(call);
  }
  Harness h;
  prepare(h);
  auto answer = set_default(h, "out-nothing");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "No such output");
  EXPECT_EQ(cache_size(h), 1u);
  EXPECT_EQ(generation(h), 0u);
}

TEST_F(DefaultSwitch, ASwitchThatEndsAfterItsDeadlineIsStillTheChangeItIs) {
  h.audio->delay(AudioCall::make_default, 150ms);
  auto outcome = vexolin_lib::set_default_device(h.app, h.backend, "out-b", 100ms);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "set_default timed out");
  // The worker finishes the switch later: the list and the capture follow it all the same.
  ASSERT_TRUE(eventually([&] { return generation() == 1u; }));
  EXPECT_EQ(h.audio->default_output(), "out-b");
  EXPECT_EQ(cache_size(), 0u);
}

// A switch still waiting for the one before it when its deadline passes was answered "timed
// out": it never happens, even once the stack answers again.
TEST_F(DefaultSwitch, ASwitchThatCouldNotStartByItsDeadlineNeverStarts) {
  h.audio->add_output({"out-c", "C"});
  h.audio->hang(AudioCall::make_default);
  auto first = vexolin_lib::set_default_device(h.app, h.backend, "out-b", 100ms);
  auto second = vexolin_lib::set_default_device(h.app, h.backend, "out-c", 100ms);
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "set_default timed out");
  h.audio->release_hangs();
  h.audio->clear_script();
  // One at a time: by the end of the next switch, whatever the waiting one would do is done.
  ASSERT_TRUE(set_default("out-a").ok());
  EXPECT_EQ(h.audio->make_default_calls(), (std::vector<std::string>{"out-b", "out-a"}));
  EXPECT_EQ(h.audio->default_output(), "out-a");
}

// After the stack restarted, the connection a worker kept is dead: the first switch and the
// first listing are tried once more on a fresh session and succeed.
TEST_F(DefaultSwitch, AfterTheStackRestartedTheFirstSwitchAndListingSucceed) {
  ASSERT_TRUE(vexolin_lib::list_outputs_with_deadline(h.backend, 2s).has_value());
  h.audio->restart();
  auto answer = set_default("out-b");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(h.audio->default_output(), "out-b");
  h.audio->restart();
  auto listed = vexolin_lib::list_outputs_with_deadline(h.backend, 2s);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2u);
  // A failure that is not a lost connection is not tried again.
  h.audio->fail(AudioCall::make_default, "Access denied");
  const int calls = h.audio->calls(AudioCall::make_default);
  EXPECT_FALSE(set_default("out-a").ok());
  EXPECT_EQ(h.audio->calls(AudioCall::make_default), calls + 1);
}

TEST_F(DefaultSwitch, RealDeadlineIsThreeSeconds) {
  h.audio->hang(AudioCall::make_default);
  const auto started = std::chrono::steady_clock::now();
  auto answer = set_default("out-b");
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "set_default timed out");
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 4000ms);
  h.audio->release_hangs();
  EXPECT_TRUE(eventually([&] { return h.audio->default_output() == "out-b"; }));
}

TEST_F(DefaultSwitch, SimultaneousSwitchesRunOneAtATimeAndTheLastWins) {
  h.audio->add_output({"out-c", "C"});
  h.audio->delay(AudioCall::make_default, 10ms);
  const std::vector<std::string> ids{"out-b", "out-a", "out-c"};
  std::vector<std::shared_ptr<PageCall>> calls;
  for (const auto& id : ids)
    calls.push_back(invoke(h.shell, h.backend, "set_default_device", {{"id", id}}));
  for (auto& call : calls) EXPECT_TRUE(call->wait().ok());

  ASSERT_EQ(h.audio->make_default_calls().size(), 3u);
  EXPECT_EQ(h.audio->most_at_once(AudioCall::make_default), 1) << "switches overlapped";
  // Whichever order they ran in, the page's last success names the output that is the default.
  std::size_t last = 0;
  for (std::size_t i = 1; i < calls.size(); ++i)
    if (calls[i]->answered_as > calls[last]->answered_as) last = i;
  EXPECT_EQ(h.audio->default_output(), ids[last]);
  EXPECT_EQ(generation(), 3u);
  EXPECT_EQ(h.audio->foreign_thread_uses(), 0);
}

}  // namespace
}  // namespace vexolin_test
