#include <gtest/gtest.h>

#include "audio/enumerate_outputs.hpp"
#include "platform/windows_audio/endpoint_names.hpp"
#include "simulated_audio_stack.hpp"

namespace vexolin_test {
namespace {

using vexolin_lib::AudioDevice;
using vexolin_lib::enumerate_outputs;

SimEndpoint named(std::u16string id, const std::string& name) {
  return {
      std::move(id),
      {{std::string(vexolin_lib::platform::windows_audio::kFriendlyNameValue), sz_value(name)}}};
}

class Enumeration : public ::testing::Test {
 protected:
  void SetUp() override {
    stack = SimulatedAudioStack::create();
    stack->add_endpoint(named(u"{0.0.0.00000000}.{1}", "Speakers"));
    stack->add_endpoint({u"{0.0.0.00000000}.{2}", {}});
    stack->add_endpoint(named(u"{0.0.0.00000000}.{3}", "Speakers"));
    stack->add_endpoint(named(u"{0.0.0.00000000}.{4}", "LG HDMI"));
    stack->set_default(u"{0.0.0.00000000}.{3}");
  }
  // Every way out leaves the apartment once, after every object was released.
  void expect_clean_exit(int passes = 1) {
    EXPECT_EQ(stack->apartments_entered(), passes);
    EXPECT_EQ(stack->apartments_left(), passes);
    EXPECT_EQ(stack->live_objects(), 0);
  }
  std::shared_ptr<SimulatedAudioStack> stack;
};

TEST_F(Enumeration, ListsEveryActiveEndpointInCollectionOrder) {
  auto devices = enumerate_outputs(stack->backend());
  ASSERT_TRUE(devices) << devices.error();
  const vexolin_lib::DeviceList expected{
      {"{0.0.0.00000000}.{1}", "Speakers", false, "speaker"},
      {"{0.0.0.00000000}.{2}", "Output 2", false, "speaker"},
      {"{0.0.0.00000000}.{3}", "Speakers", true, "speaker"},
      {"{0.0.0.00000000}.{4}", "LG HDMI", false, "hdmi"},
  };
  EXPECT_EQ(devices.value(), expected);
  expect_clean_exit();
}

TEST_F(Enumeration, DefaultMatchIsByteExact) {
  stack->set_default(u"{0.0.0.00000000}.{4}  ");
  auto devices = enumerate_outputs(stack->backend());
  ASSERT_TRUE(devices);
  for (const auto& d : devices.value()) EXPECT_FALSE(d.is_default) << d.id;
}

TEST_F(Enumeration, MissingOrUnreadableDefaultMarksNoRecord) {
  for (auto arrange : {+[](SimulatedAudioStack& s) { s.set_default(std::nullopt); },
                       +[](SimulatedAudioStack& s) {
                         s.fail(SimOp::default_render_endpoint, {0x80070490, "Element not found."});
                       },
                       +[](SimulatedAudioStack& s) {
                         s.fail(SimOp::id, {0x1, "x"}, 0, 1);
                       }}) {
    SetUp();
    arrange(*stack);
    auto devices = enumerate_outputs(stack->backend());
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ(devices.value().size(), 4u);
    for (const auto& d : devices.value()) EXPECT_FALSE(d.is_default);
    expect_clean_exit();
  }
}

TEST_F(Enumeration, NoActiveEndpointIsAnEmptyList) {
  stack = SimulatedAudioStack::create();
  auto devices = enumerate_outputs(stack->backend());
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices.value().empty());
  expect_clean_exit();
}

struct FailureCase {
  SimOp op;
  int after;  // calls of the op that still succeed
  std::string expected;
};

TEST_F(Enumeration, FailuresEndThePassWithoutPartialList) {
  const FailureCase cases[] = {
      {SimOp::create_enumerator, 0, "Class not registered (0x80040154)"},
      {SimOp::active_render_endpoints, 0, "Class not registered (0x80040154)"},
      {SimOp::count, 0, "Class not registered (0x80040154)"},
      {SimOp::item, 2, "Class not registered (0x80040154)"},
      // the default's id is read first, then one id per item
      {SimOp::id, 3, "Class not registered (0x80040154)"},
  };
  for (const auto& c : cases) {
    SetUp();
    stack->fail(c.op, {0x80040154, "Class not registered\r\n"}, c.after);
    auto devices = enumerate_outputs(stack->backend());
    ASSERT_FALSE(devices) << name_of(c.op);
    EXPECT_EQ(devices.error(), c.expected) << name_of(c.op);
    expect_clean_exit();
  }
}

TEST_F(Enumeration, ApartmentFailureIsReportedWithoutLeaving) {
  stack->fail(SimOp::enter_apartment, {0x80010106, "Cannot change thread mode after it is set."});
  auto devices = enumerate_outputs(stack->backend());
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(), "COM: Cannot change thread mode after it is set. (0x80010106)");
  EXPECT_EQ(stack->apartments_left(), 0);
}

TEST_F(Enumeration, SuccessWithoutObjectCountsAsFailure) {
  for (SimOp op : {SimOp::create_enumerator, SimOp::item}) {
    SetUp();
    stack->return_no_object(op);
    auto devices = enumerate_outputs(stack->backend());
    ASSERT_FALSE(devices) << name_of(op);
    EXPECT_EQ(devices.error(), "Invalid pointer (0x80004003)");
    expect_clean_exit();
  }
}

TEST_F(Enumeration, LoneSurrogateInAnIdFailsThePass) {
  stack->add_endpoint({u"{0.0.0.00000000}.{\xD800}", {}});
  auto devices = enumerate_outputs(stack->backend());
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(), "invalid utf-16: lone surrogate found");
  expect_clean_exit();
}

}  // namespace
}  // namespace vexolin_test
