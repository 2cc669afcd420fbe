// PulseAudio under the contract, and PipeWire behind the same protocol when
// VEXOLIN_AUDIO_SERVER=pipewire: a private server of the test's own, changed with its tools.
#include <pulse/pulseaudio.h>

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

// Follows the order of kRigOutputs, not the map's, and leaves out "Dock", which kSinks names only
// so that a clause can add it later. A name without an entry in kSinks makes at() throw.
std::vector<NullSink> rig_sinks() {
  std::vector<NullSink> sinks;
  for (const auto& name : kRigOutputs) sinks.push_back({kSinks.at(name), name});
  return sinks;
}

// A client of the server that stays connected, as a desktop's settings program does, and sets
// the default over its own connection. A new client for each change (the server's own tool)
// is not what a watch can be held to on PipeWire: its metadata module withholds a change from
// every bound client while any client is still binding, and a new tool binds as it sets.
class KeptClient {
 public:
  // Its loop runs only inside its calls, on the caller's thread: between them the connection
  // stays open and the server keeps it as a bound client.
  KeptClient() : loop_(pa_mainloop_new()) {
    if (!loop_) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "vexolin-test-settings");
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return;
    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
           pa_context_get_state(context_) != PA_CONTEXT_READY)
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
  }
  ~KeptClient() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  KeptClient(const KeptClient&) = delete;
  KeptClient& operator=(const KeptClient&) = delete;

  // Asks for the default; true once the server has taken the request.
  bool set_default(const std::string& sink) {
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return false;
    struct Answer {
      bool done = false;
      bool succeeded = false;
    } answer;
    pa_operation* asked = pa_context_set_default_sink(
        context_, sink.c_str(),
        [](pa_context*, int success, void* data) {
          auto* answer = static_cast<Answer*>(data);
          answer->succeeded = success != 0;
          answer->done = true;
        },
        &answer);
    while (asked && !answer.done && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
    if (asked) pa_operation_unref(asked);
    return answer.succeeded;
  }

 private:
  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
};

class PulseRig : public AudioStackRig {
 public:
  // The server is declared before the backend, so it is constructed first and destroyed last.
  PulseRig()
      : server_(rig_sinks(), kSinks.at(kRigOutputs[0])),
        backend_(vexolin_lib::platform::make_audio_backend()) {}
  // Runs before the members are destroyed, so the server is still there to stop the player.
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
    return settings_.set_default(kSinks.at(name));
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
  KeptClient settings_;  // connected once the server is up, before any watch
  vexolin_lib::platform::AudioBackend backend_;
  pid_t player_ = -1;
};

// The lambda builds a rig, and with it a server, only when called, not at registration. The last
// argument ends each test's name in "/pulse" instead of an index.
INSTANTIATE_TEST_SUITE_P(Pulse, AudioStackContract,
                         ::testing::Values(StackUnderTest{
                             "pulse", [] { return std::make_unique<PulseRig>(); }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexolin_test
