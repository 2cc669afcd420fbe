// The Windows audio stack under the contract, as a Windows program under Wine, whose audio
// driver talks to a private PulseAudio server with the outputs "Speakers", "HDMI Monitor" and
// "USB Headset" (tests/session/with-pulse). Wine cannot add, remove or move outputs from
// outside; the contract's table of deviations says so.
#include <map>

#include "audio_stack_contract.hpp"
#include "host_command.hpp"
#include "monitor_capture_stack.hpp"

namespace vexolin_test {
namespace {

const std::map<std::string, std::string> kSinks{
    {"Speakers", "vx_speakers"}, {"HDMI Monitor", "vx_hdmi"}, {"USB Headset", "vx_headset"}};

class WineRig : public AudioStackRig {
 public:
  WineRig() : backend_(vexolin_lib::platform::make_audio_backend()) {}
  ~WineRig() override { stop_tone(); }
  std::string stack_name() const override { return "wine"; }
  vexolin_lib::platform::AudioBackend backend() override { return backend_; }
  // Wine has no loopback recording: the default output's sound is recorded from its sink's
  // monitor, a capture endpoint, through the same capture client.
  vexolin_lib::platform::AudioBackend capture_backend() override {
    auto monitor = std::make_shared<MonitorCaptureStack>(
        backend_.stack,
        L"Monitor of " + std::wstring(kRigOutputs[0].begin(), kRigOutputs[0].end()));
    return {monitor, backend_.properties, backend_.pacer};
  }

  bool add_output(const std::string&) override { return false; }
  bool remove_output(const std::string&) override { return false; }
  bool set_default_from_outside(const std::string&) override { return false; }
  bool play_tone(const std::string& name) override {
    playing_ = play_tone_on_host(kSinks.at(name));
    return playing_;
  }
  void stop_tone() override {
    if (playing_) stop_tone_on_host();
    playing_ = false;
  }
  bool suspend_output(const std::string& name) override {
    return run_on_host("pactl suspend-sink " + kSinks.at(name) + " 1");
  }
  // Wine's default is an endpoint of its own, which no tool outside shows.
  std::optional<std::string> default_from_outside() override { return std::nullopt; }
  std::u16string unknown_id() const override {
    return u"{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}";
  }

 private:
  vexolin_lib::platform::AudioBackend backend_;
  bool playing_ = false;
};

INSTANTIATE_TEST_SUITE_P(Wine, AudioStackContract,
                         ::testing::Values(StackUnderTest{
                             "wine", [] { return std::make_unique<WineRig>(); }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexolin_test
