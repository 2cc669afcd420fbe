// The core's enumeration, switching and capture against a real PulseAudio server.
#include <dirent.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/states.hpp"
#include "audio/enumerate_outputs.hpp"
#include "fake_shell.hpp"
#include "pulse_server.hpp"
#include "spectrum/capture_worker.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using vexolin_lib::AudioCache;
using vexolin_lib::CaptureGen;
using vexolin_lib::SpectrumState;

int thread_count() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

class Pulse : public ::testing::Test {
 protected:
  Pulse()
      : server({{"vx_speakers", "Speakers"},
                {"vx_hdmi", "HDMI Monitor"},
                {"vx_headset", "USB Headset"}},
               "vx_speakers"),
        backend(vexolin_lib::platform::make_audio_backend()),
        app(shell) {
    register_states(shell->states());
  }
  ~Pulse() override {
    if (capture.joinable()) {
      capture.request_stop();
      capture.join();
    }
    shell->release_handlers();
  }
  CommandAnswer call(const std::string& name,
                     nlohmann::ordered_json arguments = nlohmann::ordered_json::object()) {
    return invoke(shell, backend, name, std::move(arguments))->wait();
  }
  std::vector<float> levels() { return **app.state<SpectrumState>()->levels.lock(); }
  void start_capture() {
    capture = std::jthread(
        [this](std::stop_token stop) { vexolin_lib::capture_worker(app, backend, {}, stop); });
  }

  PulseServer server;
  AudioBackend backend;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  App app;
  std::jthread capture;
};

TEST_F(Pulse, ListsSinksWithNamesKindsAndTheDefault) {
  auto answer = call("get_audio_devices");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(
      answer.value().dump(),
      R"([{"id":"pulse.vx_speakers","name":"Speakers","is_default":true,"device_type":"speaker"},)"
      R"({"id":"pulse.vx_hdmi","name":"HDMI Monitor","is_default":false,"device_type":"hdmi"},)"
      R"({"id":"pulse.vx_headset","name":"USB Headset","is_default":false,"device_type":"headphone"}])");
}

TEST_F(Pulse, SwitchMovesTheDefaultAndItsStreams) {
  server.play_tone("vx_speakers");
  server.play_tone("vx_headset");  // placed elsewhere by the user: stays
  **app.state<AudioCache>()->list.lock() = {{"pulse.vx_speakers", "Speakers", true, "speaker"}};

  auto answer = call("set_default_device", {{"id", "pulse.vx_hdmi"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(server.default_sink(), "vx_hdmi");
  EXPECT_THAT(server.stream_sinks(), ::testing::UnorderedElementsAre("vx_hdmi", "vx_headset"));
  EXPECT_TRUE((*app.state<AudioCache>()->list.lock())->empty());
  EXPECT_EQ(app.state<CaptureGen>()->value.load(), 1u);

  auto devices = call("get_audio_devices");
  EXPECT_EQ(devices.value()[1]["is_default"], true);
}

TEST_F(Pulse, UnknownSinkFailsWithTheServersError) {
  auto answer = call("set_default_device", {{"id", "pulse.vx_nothing"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "No such entity (0xA0500005)");
  EXPECT_EQ(server.default_sink(), "vx_speakers");
  EXPECT_EQ(app.state<CaptureGen>()->value.load(), 0u);
}

TEST_F(Pulse, ToneRaisesItsBandAndCaptureFollowsTheDefault) {
  server.play_tone("vx_speakers");
  start_capture();
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; })) << "1 kHz is in band 6";
  EXPECT_LT(levels()[0], 0.3f);
  EXPECT_LT(levels()[11], 0.3f);

  // Switch to a silent output without moving the tone: capture follows, the band falls.
  server.pactl("set-default-sink vx_headset");
  ASSERT_TRUE(eventually([&] { return levels()[6] < 0.05f; }, 5s));
  // Playing there brings it back.
  server.play_tone("vx_headset");
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
}

TEST_F(Pulse, UnloadedSinkGivesZerosThenCaptureResumesOnTheNewDefault) {
  const pid_t player = server.play_tone("vx_speakers");
  start_capture();
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  const std::string module =
      server.pactl("list short modules | grep sink_name=vx_speakers | cut -f1");
  server.pactl("unload-module " + module);
  ASSERT_TRUE(eventually(
      [&] {
        for (float v : levels())
          if (v != 0.0f) return false;
        return true;
      },
      5s));
  // One tone on whichever output the server made the default (two copies of it, out of phase,
  // would partly cancel each other).
  server.stop_player(player);
  server.play_tone(server.default_sink());
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; }))
      << "the tone on the new default, " << server.default_sink() << ": band 6 at " << levels()[6]
      << ", streams on " << ::testing::PrintToString(server.stream_sinks());
}

TEST_F(Pulse, FrozenServerCannotHoldCommandsOrThreads) {
  ASSERT_TRUE(call("get_audio_devices").ok());
  **app.state<AudioCache>()->list.lock() = {};
  const int threads_before = thread_count();
  server.freeze();
  const auto started = std::chrono::steady_clock::now();
  auto answer = call("get_audio_devices");
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().dump(), "[]");
  EXPECT_LT(waited, 2500ms);
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }, 5s))
      << "the late enumeration worker ends once its own timeouts pass";
  server.thaw();
  EXPECT_EQ(call("get_audio_devices").value().size(), 3u);
}

TEST_F(Pulse, RestartedServerIsSurvived) {
  server.play_tone("vx_speakers");
  start_capture();
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  server.kill_server();
  ASSERT_TRUE(eventually([&] { return levels() == std::vector<float>(12, 0.0f); }, 5s));
  EXPECT_EQ(call("get_audio_devices").value().dump(), "[]");
  server.start();
  server.play_tone("vx_speakers");
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  EXPECT_EQ(call("get_audio_devices").value().size(), 3u);
}

}  // namespace
}  // namespace vexolin_test
