// PulseAudio under the contract, and PipeWire behind the same protocol when
// VEXOLIN_AUDIO_SERVER=pipewire: a private server of the test's own, changed with its tools.
#include <map>

#include "audio_stack_contract.hpp"
#include "pulse_server.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;

// The sink behind each output's name.
const std::map<std::string, std::string> kSinks{{"Speakers", "vx_speakers"},
                                                {"HDMI Monitor", "vx_hdmi"},
                                                {"USB Headset", "vx_headset"},
                                                {"Dock", "vx_dock"}};

std::vector<NullSink> rig_sinks() {
  std::vector<NullSink> sinks;
  for (const auto& name : kRigOutputs) sinks.push_back({kSinks.at(name), name});
  return sinks;
}

class PulseRig : public AudioStackRig {
 public:
  PulseRig()
      : server_(rig_sinks(), kSinks.at(kRigOutputs[0])),
        backend_(vexolin_lib::platform::make_audio_backend()) {}
  ~PulseRig() override { stop_tone(); }
  std::string stack_name() const override {
    return server_.is_pipewire() ? "pipewire" : "pulseaudio";
  }
  vexolin_lib::platform::AudioBackend backend() override { return backend_; }

  bool add_output(const std::string& name) override {
    const std::string sink = kSinks.at(name);
    server_.pactl("load-module module-null-sink sink_name=" + sink +
                  " sink_properties=device.description=" + name);
    return eventually([&] { return !server_.sink_state(sink).empty(); }, 5s);
  }
  bool remove_output(const std::string& name) override {
    const std::string sink = kSinks.at(name);
    server_.remove_sink(sink);
    return eventually([&] { return server_.sink_state(sink).empty(); }, 5s);
  }
  bool set_default_from_outside(const std::string& name) override {
    const std::string sink = kSinks.at(name);
    server_.pactl("set-default-sink " + sink);
    return eventually([&] { return server_.default_sink() == sink; }, 5s);
  }
  bool ask_default_from_outside(const std::string& name) override {
    server_.pactl("set-default-sink " + kSinks.at(name));
    return true;
  }
  bool play_tone(const std::string& name) override {
    player_ = server_.play_tone(kSinks.at(name));
    return player_ > 0;
  }
  void stop_tone() override {
    server_.stop_player(player_);
    player_ = -1;
  }
  bool suspend_output(const std::string& name) override {
    const std::string sink = kSinks.at(name);
    server_.pactl("suspend-sink " + sink + " 1");
    return eventually([&] { return server_.sink_state(sink) == "SUSPENDED"; }, 5s);
  }
  std::optional<std::string> default_from_outside() override {
    const std::string sink = server_.default_sink();
    for (const auto& [name, named_sink] : kSinks)
      if (named_sink == sink) return name;
    return std::nullopt;
  }
  std::string unknown_id() const override { return "vx_nothing"; }

 private:
  PulseServer server_;
  vexolin_lib::platform::AudioBackend backend_;
  pid_t player_ = -1;
};

INSTANTIATE_TEST_SUITE_P(Pulse, AudioStackContract,
                         ::testing::Values(StackUnderTest{
                             "pulse", [] { return std::make_unique<PulseRig>(); }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexolin_test
