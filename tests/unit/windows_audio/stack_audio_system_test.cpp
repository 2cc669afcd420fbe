// The Windows program's audio, call for call, over the simulated COM stack: what a listing, a
// switch and a loopback ask of the stack, in which order, what each failure reads as, and that
// every object is released before the thread's apartment is left.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/audio/algorithms/endpoint_names.hpp"
#include "platform/windows/audio/algorithms/stack_audio_system.hpp"
#include "simulated_audio_stack.hpp"

namespace vexolin_test {
namespace {

using vexolin_lib::platform::AudioOutput;
using vexolin_lib::platform::AudioSession;
using vexolin_lib::platform::windows_audio::is_float_mix_format;
using vexolin_lib::platform::windows_audio::kFriendlyNameValue;
using vexolin_lib::platform::windows_audio::make_stack_audio_system;
using vexolin_lib::platform::windows_audio::Role;

SimEndpoint named(std::u16string id, const std::string& name) {
  return {std::move(id), {{std::string(kFriendlyNameValue), sz_value(name)}}};
}

// Gives each test three endpoints: one named, one without any stored value, and one named that is
// also the default. Sessions and streams must be gone before the clean exit is checked, since they
// hold the apartment and the objects counted there.
class StackAudio : public ::testing::Test {
 protected:
  // The framework calls this once per test, and the table tests call it again for each case.
  // Replacing the stack drops the failures, history and counts of the case before.
  void SetUp() override {
    stack = SimulatedAudioStack::create();
    stack->add_endpoint(named(u"{0.0.0.00000000}.{1}", "Speakers"));
    stack->add_endpoint({u"{0.0.0.00000000}.{2}", {}});
    stack->add_endpoint(named(u"{0.0.0.00000000}.{3}", "LG HDMI"));
    stack->set_default(u"{0.0.0.00000000}.{3}");
  }
  // One session's listing, on this thread, as the core asks for it.
  vexolin_lib::Result<std::vector<AudioOutput>> list() {
    // The session lives only in this call, so its apartment has been left by the time the caller
    // checks for a clean exit. The outputs are returned as values and outlast it.
    auto session = open();
    if (!session) return vexolin_lib::err(session.error());
    return session.value()->list_outputs();
  }
  vexolin_lib::Result<std::unique_ptr<AudioSession>> open() {
    return make_stack_audio_system(stack->parts())->open_session();
  }
  // Every way out leaves the apartment as often as it entered, after every object was released.
  void expect_clean_exit() {
    EXPECT_EQ(stack->apartments_entered(), stack->apartments_left());
    EXPECT_EQ(stack->live_objects(), 0);
  }
  std::shared_ptr<SimulatedAudioStack> stack;
};

TEST_F(StackAudio, ListsEveryActiveEndpointInCollectionOrderWithTheStoresName) {
  auto outputs = list();
  ASSERT_TRUE(outputs) << outputs.error();
  ASSERT_EQ(outputs.value().size(), 3u);
  const std::vector<std::tuple<std::string, std::string, bool>> expected{
      {"{0.0.0.00000000}.{1}", "Speakers", false},
      {"{0.0.0.00000000}.{2}", "", false},  // no name in the store: the core names it
      {"{0.0.0.00000000}.{3}", "LG HDMI", true},
  };
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(
        std::tie(outputs.value()[i].id, outputs.value()[i].name, outputs.value()[i].is_default),
        expected[i]);
  // The default's id is read before the collection is opened, so a listing of three endpoints
  // reads four ids. The failure counts in the tests below rely on this order.
  EXPECT_THAT(stack->history(),
              ::testing::ElementsAre(SimOp::enter_apartment, SimOp::create_enumerator,
                                     SimOp::default_render_endpoint, SimOp::id,
                                     SimOp::active_render_endpoints, SimOp::count, SimOp::item,
                                     SimOp::id, SimOp::item, SimOp::id, SimOp::item, SimOp::id));
  expect_clean_exit();
}

TEST_F(StackAudio, TheDefaultIsMatchedByteForByteAndAMissingOneMarksNone) {
  // Trailing blanks in the default's id are enough to prevent a match. A default that is absent or
  // cannot be read does not fail the listing: all three outputs still come back, none of them
  // marked.
  const std::function<void(SimulatedAudioStack&)> arrangements[] = {
      [](SimulatedAudioStack& s) { s.set_default(u"{0.0.0.00000000}.{3}  "); },
      [](SimulatedAudioStack& s) { s.set_default(std::nullopt); },
      [](SimulatedAudioStack& s) {
        s.fail(SimOp::default_render_endpoint, {0x80070490, "Element not found."});
      },
      [](SimulatedAudioStack& s) {
        // No call succeeds first and only one fails. That one is the read of the default's id, so
        // the ids of the three items still arrive.
        s.fail(SimOp::id, {0x1, "x"}, 0, 1);
      },
  };
  for (const auto& arrange : arrangements) {
    SetUp();
    arrange(*stack);
    auto outputs = list();
    ASSERT_TRUE(outputs) << outputs.error();
    ASSERT_EQ(outputs.value().size(), 3u);
    for (const auto& output : outputs.value()) EXPECT_FALSE(output.is_default) << output.id;
    expect_clean_exit();
  }
}

TEST_F(StackAudio, ListingFailuresEndThePassWithTheSystemsText) {
  // A failure partway gives up the outputs already read: with two items delivered and the third
  // failing, the caller gets an error, not a list of two.
  const struct {
    SimOp op;
    int after;  // calls of the op that still succeed
  } cases[] = {
      {SimOp::create_enumerator, 0},
      {SimOp::active_render_endpoints, 0},
      {SimOp::count, 0},
      {SimOp::item, 2},
      {SimOp::id, 3},  // the default's id is read first, then one id per item
  };
  for (const auto& c : cases) {
    SetUp();
    // The stored text ends in a line break and the expected one does not: it is trimmed before the
    // code is appended.
    stack->fail(c.op, {0x80040154, "Class not registered\r\n"}, c.after);
    auto outputs = list();
    ASSERT_FALSE(outputs) << name_of(c.op);
    EXPECT_EQ(outputs.error(), "Class not registered (0x80040154)") << name_of(c.op);
    expect_clean_exit();
  }
  for (SimOp op : {SimOp::create_enumerator, SimOp::item}) {
    SetUp();
    // The call reports success but hands back no object. That has to become an error of its own,
    // before anything is called on the missing object.
    stack->return_no_object(op);
    auto outputs = list();
    ASSERT_FALSE(outputs) << name_of(op);
    EXPECT_EQ(outputs.error(), "Invalid pointer (0x80004003)") << name_of(op);
    expect_clean_exit();
  }
  SetUp();
  // Ids are converted strictly, because a replaced character would name a different endpoint. One
  // bad id fails the listing even though the three others are good.
  stack->add_endpoint({u"{0.0.0.00000000}.{\xD800}", {}});
  auto outputs = list();
  ASSERT_FALSE(outputs);
  EXPECT_EQ(outputs.error(), "invalid utf-16: lone surrogate found");
  expect_clean_exit();
}

TEST_F(StackAudio, AnApartmentThatCannotBeEnteredIsSaidAndNeverLeft) {
  // An apartment that was not entered must not be left, since COM expects leaving to be paired
  // with a successful entry. The text starts with "COM: ", unlike the errors of a listing or a
  // switch.
  stack->fail(SimOp::enter_apartment, {0x80010106, "Cannot change thread mode after it is set."});
  auto session = open();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "COM: Cannot change thread mode after it is set. (0x80010106)");
  EXPECT_EQ(stack->apartments_left(), 0);
}

TEST_F(StackAudio, ASessionKeepsItsApartmentUntilItEnds) {
  {
    auto session = open();
    ASSERT_TRUE(session) << session.error();
    // Repeated listings and a switch share the apartment the session opened, and it closes only
    // when the session goes out of scope.
    for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(session.value()->list_outputs());
    ASSERT_TRUE(session.value()->make_default("{0.0.0.00000000}.{1}"));
    EXPECT_EQ(stack->apartments_opened(), 1);
    EXPECT_EQ(stack->apartments_closed(), 0);
  }
  EXPECT_EQ(stack->apartments_closed(), 1);
  expect_clean_exit();
}

TEST_F(StackAudio, ASwitchSetsTheThreeRolesInOrder) {
  auto session = open();
  ASSERT_TRUE(session);
  // The endpoint chosen is not the current default, and one request has to reach the stack as
  // three calls, one per role.
  ASSERT_TRUE(session.value()->make_default("{0.0.0.00000000}.{2}"));
  using Call = std::pair<std::u16string, Role>;
  EXPECT_THAT(stack->set_default_calls(),
              ::testing::ElementsAre(Call{u"{0.0.0.00000000}.{2}", Role::console},
                                     Call{u"{0.0.0.00000000}.{2}", Role::multimedia},
                                     Call{u"{0.0.0.00000000}.{2}", Role::communications}));
  // Released by hand, because the session would otherwise live until the end of the test and the
  // check below would find its apartment still open.
  session.value().reset();
  expect_clean_exit();
}

TEST_F(StackAudio, ASwitchStopsAtTheFirstFailureWithItsText) {
  // The number of roles set shows how far the switch came. In the last case the first role
  // succeeds and the second is refused: one call stays recorded, the third role is not tried and
  // the first is not undone.
  const struct {
    const char* what;
    std::function<void(SimulatedAudioStack&)> arrange;
    std::string id;
    std::string expected;
    std::size_t roles_set;
  } cases[] = {
      {"unknown id", [](SimulatedAudioStack&) {}, "{0.0.0.00000000}.{nope}",
       "Element not found. (0x80070490)", 0},
      {"class without a text",
       [](SimulatedAudioStack& s) {
         s.fail(SimOp::create_policy_config, {0x80040154, ""});
       },
       "{0.0.0.00000000}.{2}", "0x80040154", 0},
      {"second role",
       [](SimulatedAudioStack& s) {
         s.fail(SimOp::set_default_endpoint, {0x80070005, "Access is denied."}, 1);
       },
       "{0.0.0.00000000}.{2}", "Access is denied. (0x80070005)", 1},
  };
  for (const auto& c : cases) {
    SetUp();
    c.arrange(*stack);
    auto session = open();
    ASSERT_TRUE(session);
    auto made = session.value()->make_default(c.id);
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error(), c.expected) << c.what;
    EXPECT_EQ(stack->set_default_calls().size(), c.roles_set) << c.what;
    session.value().reset();
    expect_clean_exit();
  }
}

TEST_F(StackAudio, TheLoopbackIsTheDefaultEndpointsStartedStreamInItsMixFormat) {
  // The default is put back under the same id with a mix format of its own. Its six channels at
  // 44100 samples per second must come out of the stream, which shows that they are read from the
  // endpoint.
  stack->remove_endpoint(u"{0.0.0.00000000}.{3}");
  stack->add_endpoint({u"{0.0.0.00000000}.{3}", {}, {0xFFFE, 6, 44100, 32}});
  stack->set_default(u"{0.0.0.00000000}.{3}");
  auto session = open();
  ASSERT_TRUE(session);
  auto stream = session.value()->open_default_loopback();
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_TRUE(stack->started());
  const auto format = stream.value()->format();
  EXPECT_EQ(format.samples_per_second, 44100u);
  EXPECT_EQ(format.channels, 6u);
  EXPECT_TRUE(format.float_samples);
  EXPECT_EQ(stream.value()->output_id(), "{0.0.0.00000000}.{3}");
  stream.value()->stop();
  EXPECT_FALSE(stack->started());
  // The stream goes before the session, because its objects must be released while the apartment
  // is still open.
  stream.value().reset();
  session.value().reset();
  expect_clean_exit();
}

// Every way the loopback can fail to start is an error, with every object released.
TEST_F(StackAudio, LoopbackSetUpFailuresLeaveNothingBehind) {
  struct Case {
    std::string what;
    std::function<void(SimulatedAudioStack&)> arrange;
    std::optional<SimOp> failing = std::nullopt;  // called once, and the set-up ends there
  };
  std::vector<Case> cases;
  // One case for each call of the set-up. The name of the call labels the case, and the same call
  // is the one counted after the failure.
  for (SimOp op : {SimOp::create_enumerator, SimOp::default_render_endpoint, SimOp::activate,
                   SimOp::mix_format, SimOp::initialize, SimOp::capture_client, SimOp::start})
    cases.push_back({name_of(op),
                     [op](SimulatedAudioStack& s) {
                       // The operation is captured by value, since the loop variable is gone by
                       // the time the arrangement runs.
                       s.fail(op, {0x88890003, "wrong type"});
                     },
                     op});
  cases.push_back({"no capture client object",
                   [](SimulatedAudioStack& s) { s.return_no_object(SimOp::capture_client); }});
  cases.push_back(
      {"no default output", [](SimulatedAudioStack& s) { s.set_default(std::nullopt); }});
  cases.push_back({"a format of no channels", [](SimulatedAudioStack& s) {
                     // The fields are format tag, channels, sample rate and bits per sample. Only
                     // the channel count is unusable here, so the calls themselves succeed and the
                     // format has to be refused.
                     s.add_endpoint({u"{0.0.0.00000000}.{4}", {}, {3, 0, 48000, 32}});
                     s.set_default(u"{0.0.0.00000000}.{4}");
                   }});
  for (const auto& c : cases) {
    SetUp();
    c.arrange(*stack);
    {
      // Both objects live in this inner scope and are destroyed in reverse order, the stream
      // before the session, so the clean exit can be checked after the brace.
      auto session = open();
      ASSERT_TRUE(session) << c.what;
      auto stream = session.value()->open_default_loopback();
      EXPECT_FALSE(stream) << c.what;
      EXPECT_FALSE(stack->started()) << c.what;
      if (c.failing) {
        // Exactly one call means that the failing step was reached and was not tried again.
        EXPECT_EQ(stack->calls(*c.failing), 1) << c.what;
      }
    }
    expect_clean_exit();
  }
}

TEST(FloatFormat, ExtensibleCountsWithoutLookingAtTheSubFormat) {
  // Two things decide: the tag must be 3 or 0xFFFE and the samples must be 32 bits wide. So 0xFFFE
  // with 24 bits, tag 3 with 64 bits and tag 1 with 32 bits are all refused.
  EXPECT_TRUE(is_float_mix_format({3, 2, 48000, 32}));
  EXPECT_TRUE(is_float_mix_format({0xFFFE, 2, 48000, 32}));
  EXPECT_FALSE(is_float_mix_format({0xFFFE, 2, 48000, 24}));
  EXPECT_FALSE(is_float_mix_format({1, 2, 48000, 32}));
  EXPECT_FALSE(is_float_mix_format({3, 2, 48000, 64}));
}

}  // namespace
}  // namespace vexolin_test
