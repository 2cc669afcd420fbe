#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "audio/device_cache.hpp"
#include "fake_shell.hpp"
#include "platform/windows_audio/endpoint_names.hpp"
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
    h.stack->add_endpoint({u"{0}.{a}",
                           {{std::string(vexolin_lib::platform::windows_audio::kFriendlyNameValue),
                             sz_value("Speakers")}}});
    h.stack->set_default(u"{0}.{a}");
  }
  Harness h;
  const DeviceList one{{"{0}.{a}", "Speakers", true, "speaker"}};
};

TEST_F(DeviceCache, EmptyCacheEnumeratesAndStoresThenServesFromMemory) {
  auto first = vexolin_lib::get_audio_devices(h.app, h.backend);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value(), one);
  EXPECT_EQ(cached(h.app), one);
  EXPECT_EQ(h.stack->apartments_entered(), 1);

  h.stack->add_endpoint({u"{0}.{b}", {}});  // not seen until the cache is refreshed
  auto second = vexolin_lib::get_audio_devices(h.app, h.backend);
  EXPECT_EQ(second.value(), one);
  EXPECT_EQ(h.stack->apartments_entered(), 1) << "a cache hit makes no audio call";
}

TEST_F(DeviceCache, NoOutputOrFailureStoresAndAnswersAnEmptyList) {
  **h.app.state<AudioCache>()->list.lock() = {};
  h.stack->remove_endpoint(u"{0}.{a}");
  EXPECT_TRUE(vexolin_lib::get_audio_devices(h.app, h.backend).value().empty());
  h.stack->add_endpoint({u"{0}.{a}", {}});
  h.stack->fail(SimOp::count, {0x80004005, "Unspecified error"});
  EXPECT_TRUE(vexolin_lib::get_audio_devices(h.app, h.backend).value().empty());
  EXPECT_TRUE(cached(h.app).empty());
  EXPECT_EQ(h.stack->calls(SimOp::active_render_endpoints), 2)
      << "an empty cache enumerates every time";
}

// The refresher as the program runs it, with a pass deadline of the test's and a pause far
// longer than any test: whatever it does after its first pass, a change notification made it do.
std::jthread start_refresher(Harness& h, std::chrono::milliseconds deadline) {
  return std::jthread([&h, deadline](std::stop_token stop) {
    vexolin_lib::device_list_refresher(h.app, h.backend, {deadline, 1h, 0ms}, stop);
  });
}

TEST_F(DeviceCache, HungStackAnswersEmptyAtTheCommandDeadlineWhileRefresherKeepsItsList) {
  auto refresher = start_refresher(h, 100ms);
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));

  h.stack->hang(SimOp::create_enumerator);
  const int passes = h.stack->calls(SimOp::create_enumerator);
  h.stack->announce(vexolin_lib::platform::EndpointChange::changed);
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::create_enumerator) > passes; }));
  std::this_thread::sleep_for(300ms);  // past the pass's deadline
  EXPECT_EQ(cached(h.app), one) << "a refresher that got nothing leaves the cache alone";

  // The page's call: the cache is emptied first (as after a switch), then the stack hangs.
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
  h.stack->release_hangs();
}

TEST_F(DeviceCache, LateRefresherResultIsNeverStored) {
  h.stack->delay(SimOp::create_enumerator, 300ms);
  auto refresher = start_refresher(h, 50ms);
  // The late worker finishes its enumeration (reading the default's id and the one output's
  // is its last call into the stack, naming the output from the store its last step); nobody
  // looks at its list.
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::id) >= 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(cached(h.app).empty());
  refresher.request_stop();
  refresher.join();
  h.stack->clear_script();
  auto in_time = vexolin_lib::list_outputs_with_deadline(h.backend, 2s);
  ASSERT_TRUE(in_time.has_value());
  EXPECT_EQ(*in_time, one);
}

TEST_F(DeviceCache, RefresherFillsTheCacheAtOnceAndEmptyListsReplaceIt) {
  auto refresher = start_refresher(h, 3s);
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  h.stack->remove_endpoint(u"{0}.{a}");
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
    EXPECT_EQ(h.stack->live_watches(), 0) << "the watch ends with the refresher";
    // A pass left to finish alone ends after the refresher: the test waits for it, or the
    // process could end under it.
    EXPECT_TRUE(eventually([&] {
      return h.stack->apartments_closed() == h.stack->apartments_opened();
    })) << "every enumeration thread leaves its apartment";
  }
  std::jthread thread;
};

TEST_F(Refresher, ChangesRefreshAtOnceAndALostStackEmptiesTheCache) {
  start();
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  h.stack->add_endpoint({u"{0}.{b}", {}});
  ASSERT_TRUE(eventually([&] { return cached(h.app).size() == 2; }));

  h.stack->fail(SimOp::create_enumerator, {0x80004005, "Unspecified error"});
  const int passes = h.stack->calls(SimOp::create_enumerator);
  h.stack->announce(vexolin_lib::platform::EndpointChange::lost);
  EXPECT_TRUE(cached(h.app).empty()) << "emptied by the notification itself";
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::create_enumerator) > passes; }));
  EXPECT_TRUE(cached(h.app).empty()) << "a failed pass keeps it empty";
}

// What a shown panel offers changes only when the list does, or the stack is lost.
TEST_F(Refresher, NewsOnlyWhenTheListChangesOrTheStackIsLost) {
  start();
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  int passes = h.stack->calls(SimOp::create_enumerator);
  h.stack->announce(vexolin_lib::platform::EndpointChange::changed);
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::create_enumerator) > passes; }));
  EXPECT_EQ(news, 0) << "the same list again is no news";

  h.stack->set_default(u"{0}.{a}");  // already the default: the list stays
  h.stack->add_endpoint({u"{0}.{b}", {}});
  ASSERT_TRUE(eventually([&] { return cached(h.app).size() == 2; }));
  EXPECT_TRUE(eventually([&] { return news == 1; })) << "an output came";

  h.stack->set_default(u"{0}.{b}");
  EXPECT_TRUE(eventually([&] { return news == 2; })) << "another default";

  h.stack->announce(vexolin_lib::platform::EndpointChange::lost);
  EXPECT_TRUE(eventually([&] { return news >= 3; })) << "the stack went away";
}

// A server that went away and came back with the same outputs: the panel emptied by the loss
// must learn that the list is back.
TEST_F(Refresher, TheSameListAfterALossIsNews) {
  start();
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  // The pass after the loss finds no server; the one after it finds the same outputs again.
  h.stack->fail(SimOp::create_enumerator, {0x80004005, "Unspecified error"}, 0, 1);
  const int passes = h.stack->calls(SimOp::create_enumerator);
  h.stack->announce(vexolin_lib::platform::EndpointChange::lost);
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::create_enumerator) > passes; }));
  ASSERT_TRUE(eventually([&] { return news == 1; })) << "the loss itself";
  EXPECT_TRUE(cached(h.app).empty());

  h.stack->announce(vexolin_lib::platform::EndpointChange::changed);
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  EXPECT_TRUE(eventually([&] { return news == 2; })) << "the list came back";
  const int back = h.stack->calls(SimOp::create_enumerator);
  h.stack->announce(vexolin_lib::platform::EndpointChange::changed);
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::create_enumerator) > back; }));
  EXPECT_EQ(news, 2) << "and only once";
}

TEST_F(Refresher, PassOvertakenByALossIsNotStored) {
  start();
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  h.stack->delay(SimOp::item, 200ms);
  const int items = h.stack->calls(SimOp::item);
  h.stack->announce(vexolin_lib::platform::EndpointChange::changed);
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::item) > items; }));
  // The pass is under way, past the calls that could still fail; the stack goes away.
  h.stack->fail(SimOp::create_enumerator, {0x80004005, "Unspecified error"});
  const int passes = h.stack->calls(SimOp::create_enumerator);
  h.stack->announce(vexolin_lib::platform::EndpointChange::lost);
  // The next pass starts only once the overtaken one has ended.
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::create_enumerator) > passes; }));
  EXPECT_TRUE(cached(h.app).empty()) << "the list of a lost stack came back";
}

TEST_F(Refresher, PassesShareOneApartmentUntilOneFailsOrMissesItsDeadline) {
  auto change = [&](std::size_t expected_size) {
    const int passes = h.stack->calls(SimOp::create_enumerator);
    h.stack->announce(vexolin_lib::platform::EndpointChange::changed);
    return eventually([&] {
      return h.stack->calls(SimOp::create_enumerator) > passes &&
             cached(h.app).size() == expected_size;
    });
  };
  thread = std::jthread([this](std::stop_token stop) {
    vexolin_lib::device_list_refresher(h.app, h.backend, {300ms, 1h, 0ms}, stop);
  });
  ASSERT_TRUE(eventually([&] { return cached(h.app) == one; }));
  for (int pass = 0; pass < 5; ++pass) ASSERT_TRUE(change(1));
  EXPECT_EQ(h.stack->apartments_opened(), 1) << "one apartment for six passes";

  h.stack->fail(SimOp::count, {0x80004005, "Unspecified error"}, 0, 1);
  const int passes = h.stack->calls(SimOp::create_enumerator);
  h.stack->announce(vexolin_lib::platform::EndpointChange::changed);
  ASSERT_TRUE(eventually([&] { return h.stack->apartments_closed() == 1; }));
  EXPECT_GT(h.stack->calls(SimOp::create_enumerator), passes);
  h.stack->add_endpoint({u"{0}.{b}", {}});
  ASSERT_TRUE(change(2));
  EXPECT_EQ(h.stack->apartments_opened(), 2) << "a failed pass leaves its apartment";

  // A pass that misses its deadline is left alone; the next runs beside it on a new worker.
  h.stack->delay(SimOp::count, 1500ms);
  h.stack->announce(vexolin_lib::platform::EndpointChange::changed);
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::count) > 0; }));
  std::this_thread::sleep_for(400ms);
  h.stack->clear_script();
  h.stack->remove_endpoint(u"{0}.{b}");
  ASSERT_TRUE(change(1));
  EXPECT_EQ(h.stack->apartments_opened(), 3);
  thread.request_stop();
  thread.join();
  EXPECT_TRUE(eventually([&] { return h.stack->apartments_closed() == 3; }))
      << "every worker leaves its apartment once its refresher has stopped";
}

}  // namespace
}  // namespace vexolin_test
