#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/device_cache.hpp"
#include "fake_shell.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using vexolin_lib::AudioCache;
using vexolin_lib::DeviceList;

DeviceList cached(const App& app) {
  return **app.state<AudioCache>()->list.lock();
}

class DeviceCache : public ::testing::Test {
 protected:
  void SetUp() override {
    h.audio->add_output({"out-a", "Speakers"});
    h.audio->set_default("out-a");
  }
  Harness h;
  const DeviceList one{{"out-a", "Speakers", true, "speaker"}};
};

TEST_F(DeviceCache, EmptyCacheEnumeratesAndStoresThenServesFromMemory) {
  auto first = vexolin_lib::get_audio_devices(h.app, h.backend);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value(), one);
  EXPECT_EQ(cached(h.app), one);
  EXPECT_EQ(h.audio->calls(AudioCall::list_outputs), 1);

  h.audio->add_output({"out-b", ""});  // not seen until the cache is refreshed
  auto second = vexolin_lib::get_audio_devices(h.app, h.backend);
  EXPECT_EQ(second.value(), one);
  EXPECT_EQ(h.audio->history().size(), 2u) << "a cache hit makes no audio call";
}

// The page asks for a list only while nothing is cached, as after a switch: it gets the
// default as the stack has it now, though a session kept from before never learnt of it.
TEST_F(DeviceCache, AListThePageAsksForShowsADefaultAKeptSessionMissed) {
  h.audio->add_output({"out-b", "Headset"});
  ASSERT_TRUE(vexolin_lib::get_audio_devices(h.app, h.backend));
  **h.app.state<AudioCache>()->list.lock() = {};
  h.audio->set_default_unseen_by_open_sessions("out-b", false);
  auto listed = vexolin_lib::get_audio_devices(h.app, h.backend);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed.value().size(), 2u);
  EXPECT_TRUE(listed.value()[1].is_default) << "the kept session's old default";
}

TEST_F(DeviceCache, NoOutputOrFailureStoresAndAnswersAnEmptyList) {
  **h.app.state<AudioCache>()->list.lock() = {};
  h.audio->remove_output("out-a");
  EXPECT_TRUE(vexolin_lib::get_audio_devices(h.app, h.backend).value().empty());
  h.audio->add_output({"out-a", ""});
  h.audio->fail(AudioCall::list_outputs, "Unspecified error");
  EXPECT_TRUE(vexolin_lib::get_audio_devices(h.app, h.backend).value().empty());
  EXPECT_TRUE(cached(h.app).empty());
  EXPECT_EQ(h.audio->calls(AudioCall::list_outputs), 2) << "an empty cache enumerates every time";
}

// The refresher as the program runs it, with a pass deadline of the test's and a pause far
// longer than any test: whatever it does after its first pass, a change notification made it do.
std::jthread start_refresher(Harness& h, std::chrono::milliseconds deadline) {
  return std::jthread([&h, deadline](std::stop_token stop) {
    vexolin_lib::device_list_refresher(h.app, h.backend, {deadline, 1h, 0ms}, stop);
  });
}

TEST_F(DeviceCache, HungStackAnswersEmptyAtTheCommandDeadlineWhileRefresherKeepsItsList) {
  std::atomic<int> news{0}, lists{0};
  std::jthread refresher([&](std::stop_token stop) {
    vexolin_lib::device_list_refresher(
        h.app, h.backend, {100ms, 1h, 0ms}, stop, [&] { ++news; },
        [&](const DeviceList&) { ++lists; });
  });
  ASSERT_TRUE(eventually([&] { return lists == 1; }));
  ASSERT_EQ(cached(h.app), one);

  // A pass fails: it stores nothing. A pass starts only once the one before has ended and been
  // judged, so the look at the cache once the next pass has begun (and hangs) comes after it.
  int passes = h.audio->calls(AudioCall::list_outputs);
  h.audio->fail(AudioCall::list_outputs, "Unspecified error", 0, 1);
  h.audio->announce(vexolin_lib::platform::OutputChange::changed);
  ASSERT_TRUE(eventually([&] { return h.audio->returned(AudioCall::list_outputs) > passes; }))
      << "the failed pass";
  h.audio->hang(AudioCall::list_outputs);
  passes = h.audio->calls(AudioCall::list_outputs);
  h.audio->announce(vexolin_lib::platform::OutputChange::changed);
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::list_outputs) > passes; }));
  EXPECT_EQ(cached(h.app), one) << "a refresher that got nothing leaves the cache alone";
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(news, 0);

  // The page's call: the cache is emptied first (as after a switch), and the stack hangs.
  **h.app.state<AudioCache>()->list.lock() = {};
  const auto started = std::chrono::steady_clock::now();
  auto call = invoke(h.shell, h.backend, "get_audio_devices");
  EXPECT_FALSE(call->answer.has_value()) << "dispatch returns before the answer";
  auto answer = call->wait();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().dump(), "[]");
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 2900ms);
  EXPECT_TRUE(cached(h.app).empty());
  refresher.request_stop();
  refresher.join();
  h.audio->release_hangs();
}

TEST_F(DeviceCache, LateRefresherResultIsNeverStored) {
  h.audio->delay(AudioCall::list_outputs, 300ms);
  auto refresher = start_refresher(h, 50ms);
  // The late worker finishes its listing; nobody looks at its list. The refresher judges a
  // pass before it starts the next (here for a change), which waits for the late one's end.
  ASSERT_TRUE(eventually([&] { return h.audio->returned(AudioCall::list_outputs) >= 1; }));
  h.audio->announce(vexolin_lib::platform::OutputChange::changed);
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::list_outputs) >= 2; }));
  EXPECT_TRUE(cached(h.app).empty());
  refresher.request_stop();
  refresher.join();
  h.audio->clear_script();
  auto in_time = vexolin_lib::list_outputs_with_deadline(h.backend, 2s);
  ASSERT_TRUE(in_time.has_value());
  EXPECT_EQ(*in_time, one);
}

TEST_F(DeviceCache, RefresherFillsTheCacheAtOnceAndEmptyListsReplaceIt) {
  auto refresher = start_refresher(h, 3s);
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  h.audio->remove_output("out-a");
  EXPECT_TRUE(eventually([&] { return cached(h.app).empty(); }))
      << "an empty list that came back is stored";
}

// The refresher with a pause far longer than any test: whatever it does early, a change
// notification made it do.
class Refresher : public DeviceCache {
 protected:
  void start() {
    thread = std::jthread([this](std::stop_token stop) {
      vexolin_lib::device_list_refresher(h.app, h.backend, {3s, 1h, 0ms}, stop, [this] { ++news; });
    });
  }
  std::atomic<int> news = 0;
  void TearDown() override {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
    EXPECT_EQ(h.audio->live_watches(), 0) << "the watch ends with the refresher";
    // A pass left to finish alone ends after the refresher: the test waits for it, or the
    // process could end under it.
    EXPECT_TRUE(eventually([&] {
      return h.audio->sessions_closed() == h.audio->sessions_opened();
    })) << "every worker ends its session";
    EXPECT_EQ(h.audio->foreign_thread_uses(), 0);
  }
  std::jthread thread;
};

TEST_F(Refresher, ChangesRefreshAtOnceAndALostStackEmptiesTheCache) {
  start();
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  h.audio->add_output({"out-b", ""});
  ASSERT_TRUE(eventually([&] { return cached(h.app).size() == 2; }));

  h.audio->fail(AudioCall::list_outputs, "Unspecified error");
  const int passes = h.audio->calls(AudioCall::list_outputs);
  h.audio->announce(vexolin_lib::platform::OutputChange::lost);
  EXPECT_TRUE(cached(h.app).empty()) << "emptied by the notification itself";
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::list_outputs) > passes; }));
  EXPECT_TRUE(cached(h.app).empty()) << "a failed pass keeps it empty";
}

// What a shown panel offers changes only when the list does, or the stack is lost.
TEST_F(Refresher, NewsOnlyWhenTheListChangesOrTheStackIsLost) {
  start();
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  int passes = h.audio->calls(AudioCall::list_outputs);
  h.audio->announce(vexolin_lib::platform::OutputChange::changed);
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::list_outputs) > passes; }));
  EXPECT_EQ(news, 0) << "the same list again is no news";

  h.audio->set_default("out-a");  // already the default: the list stays
  h.audio->add_output({"out-b", ""});
  ASSERT_TRUE(eventually([&] { return cached(h.app).size() == 2; }));
  EXPECT_TRUE(eventually([&] { return news == 1; })) << "an output came";

  h.audio->set_default("out-b");
  EXPECT_TRUE(eventually([&] { return news == 2; })) << "another default";

  h.audio->announce(vexolin_lib::platform::OutputChange::lost);
  EXPECT_TRUE(eventually([&] { return news >= 3; })) << "the stack went away";
}

// A server that went away and came back with the same outputs: the panel emptied by the loss
// must learn that the list is back.
TEST_F(Refresher, TheSameListAfterALossIsNews) {
  start();
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  // The pass after the loss finds no server; the one after it finds the same outputs again.
  h.audio->fail(AudioCall::list_outputs, "Unspecified error", 0, 1);
  const int passes = h.audio->calls(AudioCall::list_outputs);
  h.audio->announce(vexolin_lib::platform::OutputChange::lost);
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::list_outputs) > passes; }));
  ASSERT_TRUE(eventually([&] { return news == 1; })) << "the loss itself";
  EXPECT_TRUE(cached(h.app).empty());

  h.audio->announce(vexolin_lib::platform::OutputChange::changed);
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  EXPECT_TRUE(eventually([&] { return news == 2; })) << "the list came back";
  const int back = h.audio->calls(AudioCall::list_outputs);
  h.audio->announce(vexolin_lib::platform::OutputChange::changed);
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::list_outputs) > back; }));
  EXPECT_EQ(news, 2) << "and only once";
}

// A server in a restart loop: every loss empties the cache at once, but a shown panel reloads
// at most once a second, and the news held back is told when the second is over.
TEST_F(Refresher, AReconnectStormReloadsAShownPanelAtMostOnceASecond) {
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> told;
  thread = std::jthread([&](std::stop_token stop) {
    vexolin_lib::device_list_refresher(h.app, h.backend, {3s, 1h, 0ms}, stop, [&] {
      std::lock_guard<std::mutex> held(mutex);
      told.push_back(std::chrono::steady_clock::now());
    });
  });
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  for (int round = 0; round < 20; ++round) {
    // The server goes (its listings fail) and comes back.
    h.audio->fail(AudioCall::list_outputs, "Connection refused");
    h.audio->announce(vexolin_lib::platform::OutputChange::lost);
    EXPECT_TRUE(cached(h.app).empty()) << "round " << round;
    h.audio->clear_script();
    const int passes = h.audio->calls(AudioCall::list_outputs);
    h.audio->announce(vexolin_lib::platform::OutputChange::changed);
    ASSERT_TRUE(eventually(
        [&] { return h.audio->calls(AudioCall::list_outputs) > passes && cached(h.app) == one; }));
  }
  const auto storm_over = std::chrono::steady_clock::now();
  // The last list is told, a second after the news before it at the latest.
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard<std::mutex> held(mutex);
        return !told.empty() && told.back() > storm_over;
      },
      5s));
  std::lock_guard<std::mutex> held(mutex);
  for (std::size_t i = 1; i < told.size(); ++i)
    EXPECT_GE(told[i] - told[i - 1], 990ms) << "news " << i << " of " << told.size();
}

TEST_F(Refresher, PassOvertakenByALossIsNotStored) {
  start();
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  h.audio->delay(AudioCall::list_outputs, 200ms);
  const int listed = h.audio->calls(AudioCall::list_outputs);
  h.audio->announce(vexolin_lib::platform::OutputChange::changed);
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::list_outputs) > listed; }));
  // The pass is under way, and will succeed; the stack goes away.
  h.audio->fail(AudioCall::list_outputs, "Unspecified error");
  const int passes = h.audio->calls(AudioCall::list_outputs);
  h.audio->announce(vexolin_lib::platform::OutputChange::lost);
  // The next pass starts only once the overtaken one has ended.
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::list_outputs) > passes; }));
  EXPECT_TRUE(cached(h.app).empty()) << "the list of a lost stack came back";
}

// Passes without news share one session; a failed pass ends it, and a pass that misses its
// deadline keeps it (and the one worker) until it ends.
TEST_F(Refresher, PollsShareOneSessionUntilOneFailsOrMissesItsDeadline) {
  const auto a_pass_after = [&](int passes) {
    return eventually([&] { return h.audio->calls(AudioCall::list_outputs) > passes; });
  };
  thread = std::jthread([this](std::stop_token stop) {
    vexolin_lib::device_list_refresher(h.app, h.backend, {300ms, 10ms, 0ms, 1h}, stop);
  });
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  ASSERT_TRUE(a_pass_after(6));
  EXPECT_EQ(h.audio->sessions_opened(), 1) << "one session for every poll";

  h.audio->fail(AudioCall::list_outputs, "Unspecified error", 0, 1);
  ASSERT_TRUE(eventually([&] { return h.audio->sessions_closed() == 1; }));
  ASSERT_TRUE(a_pass_after(h.audio->calls(AudioCall::list_outputs)));
  EXPECT_EQ(h.audio->sessions_opened(), 2) << "a failed pass ends its session";

  // The passes after the slow one never run beside it.
  h.audio->delay(AudioCall::list_outputs, 1500ms);
  const int before_the_slow_one = h.audio->calls(AudioCall::list_outputs);
  ASSERT_TRUE(a_pass_after(before_the_slow_one));
  h.audio->clear_script();
  ASSERT_TRUE(a_pass_after(before_the_slow_one + 2));
  EXPECT_EQ(h.audio->most_at_once(AudioCall::list_outputs), 1) << "a pass ran beside the slow one";
  EXPECT_EQ(h.audio->sessions_opened(), 2) << "a pass past its deadline keeps its session";
  thread.request_stop();
  thread.join();
  EXPECT_TRUE(eventually([&] { return h.audio->sessions_closed() == 2; }))
      << "every worker ends its session once its refresher has stopped";
}

// A kept connection that never learns of a new default (PipeWire's server, while another
// client binds): the pass after the stack's news lists on a new one, and without news a pass
// renews its session often enough that the default is seen all the same.
TEST_F(Refresher, ADefaultThatAKeptSessionMissedIsListed) {
  h.audio->add_output({"out-b", "Headset"});
  struct Case {
    const char* what;
    bool told;
    std::chrono::milliseconds renewal;
    const char* target;
  };
  for (const Case& round :
       {Case{"after news", true, 1h, "out-b"}, Case{"without news", false, 300ms, "out-a"}}) {
    SCOPED_TRACE(round.what);
    **h.app.state<AudioCache>()->list.lock() = {};  // filled again by this round's first pass
    thread = std::jthread([this, renewal = round.renewal](std::stop_token stop) {
      vexolin_lib::device_list_refresher(h.app, h.backend, {3s, 10ms, 0ms, renewal}, stop);
    });
    ASSERT_TRUE(eventually([&] { return cached(h.app).size() == 2; }));
    h.audio->set_default_unseen_by_open_sessions(round.target, round.told);
    EXPECT_TRUE(eventually([&] {
      const DeviceList listed = cached(h.app);
      return std::any_of(listed.begin(), listed.end(), [&](const auto& output) {
        return output.is_default && output.id == round.target;
      });
    }));
    thread.request_stop();
    thread.join();
  }
}

}  // namespace
}  // namespace vexolin_test
