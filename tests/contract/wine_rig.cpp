// The Windows audio stack under the contract, as a Windows program under Wine, whose audio
// driver talks to a private PulseAudio server with the outputs "Speakers", "HDMI Monitor" and
// "USB Headset" (tests/session/with-pulse). Wine has no policy-configuration class, and its
// default is an endpoint of its own: the policy double (tests/doubles) stands in for the class
// and the enumerator's default, for the program and for the rig's changes from outside alike.
// Wine cannot add or remove outputs; the contract's table of deviations says so.
#include <map>

#include "audio_stack_contract.hpp"
#include "base/unicode_text.hpp"
#include "host_command.hpp"
#include "monitor_capture_stack.hpp"
#include "platform/windows/audio/algorithms/stack_audio_system.hpp"
#include "platform/windows/audio/com_audio_stack.hpp"
#include "platform/windows/audio/precise_pacer.hpp"
#include "platform/windows/audio/registry_property_store.hpp"
#include "policy_double.hpp"
#include "windows_defaults.hpp"

namespace vexolin_test {
namespace {

namespace windows = vexolin_lib::platform::windows_backend;

const std::map<std::string, std::string> kSinks{
    {"Speakers", "vx_speakers"}, {"HDMI Monitor", "vx_hdmi"}, {"USB Headset", "vx_headset"}};

class WineRig : public AudioStackRig {
 public:
  WineRig()
      : parts_{windows::make_com_audio_stack(), windows::make_registry_property_store()},
        // Wine has no loopback recording: the default output's sound is recorded from its
        // sink's monitor, a capture endpoint, through the same capture client.
        capture_parts_{std::make_shared<MonitorCaptureStack>(
                           parts_.stack, L"Monitor of " + std::wstring(kRigOutputs[0].begin(),
                                                                       kRigOutputs[0].end())),
                       parts_.properties} {}
  ~WineRig() override { stop_tone(); }
  std::string stack_name() const override { return "wine"; }
  vexolin_lib::platform::AudioBackend backend() override { return product(parts_); }
  vexolin_lib::platform::AudioBackend capture_backend() override { return product(capture_parts_); }
  std::optional<vexolin_lib::platform::windows_audio::StackParts> com_parts() override {
    return parts_;
  }
  std::optional<vexolin_lib::platform::windows_audio::StackParts> com_capture_parts() override {
    return capture_parts_;
  }

  bool add_output(const std::string&) override { return false; }
  bool remove_output(const std::string&) override { return false; }
  bool set_default_from_outside(const std::string& name) override {
    return make_default_output(std::wstring(name.begin(), name.end()));
  }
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
  std::optional<std::string> default_from_outside() override {
    const auto name = default_output_name();
    if (!name) return std::nullopt;
    return vexolin_lib::utf16_to_utf8_lossy(std::u16string(name->begin(), name->end()));
  }
  std::string unknown_id() const override {
    return "{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}";
  }

 private:
  static vexolin_lib::platform::AudioBackend product(
      const vexolin_lib::platform::windows_audio::StackParts& parts) {
    return {vexolin_lib::platform::windows_audio::make_stack_audio_system(parts),
            windows::make_precise_pacer};
  }
  PolicyDouble policy_{VEXOLIN_POLICY_DOUBLE};
  vexolin_lib::platform::windows_audio::StackParts parts_;
  vexolin_lib::platform::windows_audio::StackParts capture_parts_;
  bool playing_ = false;
};

INSTANTIATE_TEST_SUITE_P(Wine, AudioStackContract,
                         ::testing::Values(StackUnderTest{
                             "wine", [] { return std::make_unique<WineRig>(); }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexolin_test
