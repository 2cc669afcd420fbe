#include <gtest/gtest.h>

#include "audio/enumerate_outputs.hpp"
#include "simulated_audio_system.hpp"

namespace vexolin_test {
namespace {

using vexolin_lib::enumerate_outputs;

class Enumeration : public ::testing::Test {
 protected:
  void SetUp() override {
    audio->add_output({"out-1", "Speakers"});
    audio->add_output({"out-2", ""});
    audio->add_output({"out-3", " \t Speakers\u00a0\u3000\n"});
    audio->add_output({"out-4", "LG HDMI"});
    audio->add_output({"out-5", " \u2003 "});
    audio->set_default("out-3");
  }
  std::shared_ptr<SimulatedAudioSystem> audio = SimulatedAudioSystem::create();
};

TEST_F(Enumeration, ListsTheOutputsInTheStacksOrderTrimmedNamedAndKinded) {
  auto devices = enumerate_outputs(audio->backend());
  ASSERT_TRUE(devices) << devices.error();
  const vexolin_lib::DeviceList expected{
      {"out-1", "Speakers", false, "speaker"}, {"out-2", "Output 2", false, "speaker"},
      {"out-3", "Speakers", true, "speaker"},  {"out-4", "LG HDMI", false, "hdmi"},
      {"out-5", "Output 5", false, "speaker"},
  };
  EXPECT_EQ(devices.value(), expected);
  EXPECT_EQ(audio->sessions_opened(), 1);
  EXPECT_EQ(audio->sessions_closed(), 1) << "a pass of its own ends its session";
}

// Names come from outside: bytes that are not UTF-8 become U+FFFD (the CESU-8 form of one
// character beyond the first plane is six of them), and a name longer than a card can show is
// cut after 256 characters, on a character's boundary.
TEST(EnumeratedNames, AreValidUtf8AndCutToWhatACardShows) {
  auto audio = SimulatedAudioSystem::create();
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "\u00e9";  // two bytes each
  audio->add_output({"out-1", "Cesu \xed\xa0\x80\xed\xb0\x80 bytes"});
  audio->add_output({"out-2",
                     "odd\xff\xfe"
                     "name"});
  audio->add_output({"out-3", long_name});
  auto devices = enumerate_outputs(audio->backend());
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_EQ(devices.value().size(), 3u);
  EXPECT_EQ(devices.value()[0].name, "Cesu \uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD bytes");
  EXPECT_EQ(devices.value()[1].name, "odd\uFFFD\uFFFDname");
  EXPECT_EQ(devices.value()[2].name, long_name.substr(0, 2 * 256));
}

TEST_F(Enumeration, NoActiveOutputIsAnEmptyList) {
  audio = SimulatedAudioSystem::create();
  auto devices = enumerate_outputs(audio->backend());
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices.value().empty());
}

// The stack's own text, as the page shows it, whether the session or the listing failed.
TEST_F(Enumeration, FailuresEndThePassWithTheStacksText) {
  for (AudioCall call : {AudioCall::open_session, AudioCall::list_outputs}) {
    audio->fail(call, "Connection refused");
    auto devices = enumerate_outputs(audio->backend());
    ASSERT_FALSE(devices) << name_of(call);
    EXPECT_EQ(devices.error(), "Connection refused") << name_of(call);
    audio->clear_script();
  }
}

}  // namespace
}  // namespace vexolin_test
