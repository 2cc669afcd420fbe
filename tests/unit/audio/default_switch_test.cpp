#include <chrono>
#include <thread>

#include <gmock/gmock.h>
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
using vexolin_lib::platform::Role;

// Two outputs, "a" the default, and a cache holding one record.
void prepare(Harness& h) {
  h.stack->add_endpoint({u"{0}.{a}", {}});
  h.stack->add_endpoint({u"{0}.{b}", {}});
  h.stack->set_default(u"{0}.{a}");
  **h.app.state<AudioCache>()->list.lock() = {{"{0}.{a}", "A", true, "speaker"}};
}

std::size_t cache_size(Harness& h) {
  return (*h.app.state<AudioCache>()->list.lock())->size();
}
std::uint64_t generation(Harness& h) {
  return h.app.state<CaptureGen>()->value.load();
}
CommandAnswer set_default(Harness& h, const std::string& id) {
  return invoke(h.shell, h.backend, "set_default_device", {{"id", id}})->wait();
}

class DefaultSwitch : public ::testing::Test {
 protected:
  void SetUp() override { prepare(h); }
  std::size_t cache_size() { return vexolin_test::cache_size(h); }
  std::uint64_t generation() { return vexolin_test::generation(h); }
  CommandAnswer set_default(const std::string& id) { return vexolin_test::set_default(h, id); }
  Harness h;
};

TEST_F(DefaultSwitch, SetsAllThreeRolesThenEmptiesCacheAndAdvancesGeneration) {
  auto answer = set_default("{0}.{b}");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer.value().is_null());
  using Call = std::pair<std::u16string, Role>;
  EXPECT_THAT(
      h.stack->set_default_calls(),
      ::testing::ElementsAre(Call{u"{0}.{b}", Role::console}, Call{u"{0}.{b}", Role::multimedia},
                             Call{u"{0}.{b}", Role::communications}));
  EXPECT_EQ(cache_size(), 0u);
  EXPECT_EQ(generation(), 1u);
  EXPECT_EQ(h.stack->live_objects(), 0);
  // The next switch reaches the stack from the apartment the first one entered, kept open.
  ASSERT_TRUE(set_default("{0}.{b}").ok());
  EXPECT_EQ(h.stack->apartments_entered(), 1);
  EXPECT_EQ(h.stack->apartments_left(), 0);
  EXPECT_EQ(h.stack->set_default_calls().size(), 6u);

  // The next listing is fresh and marks the new default.
  auto devices = invoke(h.shell, h.backend, "get_audio_devices")->wait();
  EXPECT_EQ(devices.value()[1]["is_default"], true);
}

TEST_F(DefaultSwitch, SwitchingToTheCurrentDefaultStillRestartsCapture) {
  ASSERT_TRUE(set_default("{0}.{b}").ok());
  EXPECT_EQ(h.stack->set_default_calls().size(), 3u);
  EXPECT_EQ(generation(), 1u);
}

struct FailureCase {
  const char* what;
  std::function<void(SimulatedAudioStack&)> arrange;
  std::string id;
  std::string expected;
  std::size_t roles_set;
};

TEST(DefaultSwitchFailures, LeaveCacheAndGenerationAlone) {
  const FailureCase cases[] = {
      {"unknown id", [](SimulatedAudioStack&) {}, "{0}.{nope}", "Element not found. (0x80070490)",
       0},
      {"apartment",
       [](SimulatedAudioStack& s) {
         s.fail(SimOp::enter_apartment, {0x80010106, "Cannot change mode."});
       },
       "{0}.{b}", "COM: Cannot change mode. (0x80010106)", 0},
      {"class",
       [](SimulatedAudioStack& s) {
         s.fail(SimOp::create_policy_config, {0x80040154, ""});
       },
       "{0}.{b}", "0x80040154", 0},
      {"second role",
       [](SimulatedAudioStack& s) {
         s.fail(SimOp::set_default_endpoint, {0x80070005, "Access is denied."}, 1);
       },
       "{0}.{b}", "Access is denied. (0x80070005)", 1},
  };
  for (const auto& c : cases) {
    Harness h;
    prepare(h);
    c.arrange(*h.stack);
    auto answer = set_default(h, c.id);
    ASSERT_FALSE(answer.ok()) << c.what;
    EXPECT_EQ(answer.error(), c.expected) << c.what;
    EXPECT_EQ(h.stack->set_default_calls().size(), c.roles_set) << c.what;
    EXPECT_EQ(cache_size(h), 1u) << c.what;
    EXPECT_EQ(generation(h), 0u) << c.what;
    EXPECT_EQ(h.stack->live_objects(), 0) << c.what;
  }
}

TEST_F(DefaultSwitch, SlowSwitchTimesOutAndItsLateSuccessChangesNothingHere) {
  h.stack->delay(SimOp::set_default_endpoint, 150ms);
  auto outcome = vexolin_lib::set_default_device(h.app, h.backend, "{0}.{b}", 100ms);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "set_default timed out");
  // The worker finishes all three roles later, untouched by the caller that gave up.
  ASSERT_TRUE(eventually([&] { return h.stack->set_default_calls().size() == 3; }));
  EXPECT_EQ(h.stack->default_for(Role::multimedia), u"{0}.{b}");
  EXPECT_EQ(cache_size(), 1u);
  EXPECT_EQ(generation(), 0u);
}

TEST_F(DefaultSwitch, RealDeadlineIsThreeSeconds) {
  h.stack->hang(SimOp::set_default_endpoint);
  const auto started = std::chrono::steady_clock::now();
  auto answer = set_default("{0}.{b}");
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "set_default timed out");
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 4000ms);
  h.stack->release_hangs();
  std::this_thread::sleep_for(50ms);
}

TEST_F(DefaultSwitch, SimultaneousSwitchesRunOneAtATimeAndTheLastWinsEveryRole) {
  h.stack->add_endpoint({u"{0}.{c}", {}});
  h.stack->delay(SimOp::set_default_endpoint, 10ms);
  std::vector<std::shared_ptr<PageCall>> calls;
  for (const char* id : {"{0}.{b}", "{0}.{a}", "{0}.{c}"})
    calls.push_back(invoke(h.shell, h.backend, "set_default_device", {{"id", id}}));
  for (auto& call : calls) EXPECT_TRUE(call->wait().ok());

  const auto made = h.stack->set_default_calls();
  ASSERT_EQ(made.size(), 9u);
  for (std::size_t first = 0; first < made.size(); first += 3) {
    EXPECT_EQ(made[first + 1].first, made[first].first) << "switch " << first / 3 << " interleaved";
    EXPECT_EQ(made[first + 2].first, made[first].first) << "switch " << first / 3 << " interleaved";
  }
  for (Role role : {Role::console, Role::multimedia, Role::communications})
    EXPECT_EQ(h.stack->default_for(role), made.back().first);
  EXPECT_EQ(generation(), 3u);
}

}  // namespace
}  // namespace vexolin_test
