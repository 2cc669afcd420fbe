#pragma once
// A private PulseAudio server for integration tests: null sinks with chosen descriptions, the
// native protocol on a socket of its own, and the process under the test's control. With
// VEXOLIN_AUDIO_SERVER=pipewire the server is PipeWire instead (pipewire, wireplumber and
// pipewire-pulse, with a D-Bus session of their own), serving the same protocol and sinks.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vexolin_test {

struct NullSink {
  std::string name;
  std::string description;
};

// How PulseAudio hands its clients their sound: through the socket, as the tests' servers do,
// or through shared memory, as a desktop's server does by default.
enum class SoundTransport { socket, shared_memory };

class PulseServer {
 public:
  // Starts the server and points this process's clients (PULSE_SERVER) at it; `extra_config`
  // lines go into its start-up script after the sinks.
  explicit PulseServer(std::vector<NullSink> sinks, std::string default_sink = {},
                       std::vector<std::string> extra_config = {},
                       SoundTransport transport = SoundTransport::socket);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;

  bool running() const { return pid_ > 0; }
  bool is_pipewire() const { return pipewire_; }
  void start();
  // The sinks of the next start.
  void set_sinks(std::vector<NullSink> sinks, std::string default_sink);
  void kill_server();
  void freeze();  // SIGSTOP: the server stops answering
  void thaw();

  // Runs `pactl <arguments>` against the server; its standard output.
  std::string pactl(const std::string& arguments) const;
  // Takes a sink away, as unplugging its device would.
  void remove_sink(const std::string& name);
  std::string default_sink() const;
  // The sink each playing stream is on, by name.
  std::vector<std::string> stream_sinks() const;
  // The state the server reports for a sink: RUNNING, IDLE or SUSPENDED.
  std::string sink_state(const std::string& sink) const;
  // Plays a 1 kHz tone (float, 48 kHz, stereo) on a sink for `seconds`; with a latency, the
  // player asks for that much buffer, as music players do.
  pid_t play_tone(const std::string& sink, int seconds = 30, int latency_ms = 0);
  pid_t play_tone_for(const std::string& sink, std::chrono::milliseconds length,
                      int latency_ms = 0);
  // The latency the server runs a sink at, as it lists it ("configured"); -1 when unknown.
  std::chrono::microseconds configured_latency(const std::string& sink) const;
  void stop_player(pid_t player);
  // The server's processes: PulseAudio, or PipeWire's daemon, session manager and pulse server.
  std::vector<pid_t> processes() const;

  const std::string& directory() const { return directory_; }

 private:
  std::vector<NullSink> sinks_;
  std::string default_sink_;
  std::vector<std::string> extra_config_;
  SoundTransport transport_;
  void start_pulseaudio();
  void start_pipewire();
  void write_pipewire_sinks(const std::string& config) const;
  void set_pipewire_default();
  std::string pipewire_cli(const std::string& arguments) const;
  void wait_until_up();
  bool pipewire_ = false;
  std::string directory_;
  pid_t pid_ = -1;              // the process that speaks the protocol
  std::vector<pid_t> helpers_;  // PipeWire's daemon and session manager
  pid_t bus_ = -1;
  std::vector<pid_t> players_;
};

}  // namespace vexolin_test
