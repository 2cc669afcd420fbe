#pragma once
// The product's audio in memory, for the core's tests: outputs with their names, a default,
// scripted loopback packets, and per-call failures, delays and hangs that a real server cannot
// produce on demand. It also keeps the interface's rules and counts every breach: a session and
// its streams are used only on the thread that opened the session (but for a stream's
// interrupt), and every stream is let go before its session.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call_script.hpp"
#include "change_watchers.hpp"
#include "packet_queue.hpp"
#include "platform/audio_system.hpp"

namespace vexolin_test {

struct SimOutput {
  std::string id;
  std::string name;  // blank: the stack has no name for it
  vexolin_lib::platform::LoopbackFormat format{48000, 2, true};
};

struct SimulatedPacket {
  std::vector<float> samples;  // interleaved
  std::uint32_t frames = 0;
  bool silent = false;
};

// The calls a scenario can make fail, delay or hang, one per method of the interface.
enum class AudioCall {
  open_session,
  list_outputs,
  make_default,
  open_loopback,
  next_packet_size,
  read_packet,
  release_packet,
  wait_for_packet,
  stop,
};
const char* name_of(AudioCall call);

class SimulatedAudioSystem : public vexolin_lib::platform::AudioSystem,
                             public std::enable_shared_from_this<SimulatedAudioSystem> {
 public:
  static std::shared_ptr<SimulatedAudioSystem> create();
  vexolin_lib::platform::AudioBackend backend();

  // Scenario set-up. Adding or removing an output and moving the default are told to the
  // watches, as a real stack tells them.
  void add_output(SimOutput output);
  void remove_output(const std::string& id);
  void set_default(std::optional<std::string> id);
  // Moves the default as PipeWire's server can under load: every session open now goes on
  // seeing the old default for good; sessions opened later see the new one. `told` says
  // whether the watches hear of it (another client's news may still come).
  void set_default_unseen_by_open_sessions(std::string id, bool told);
  // The call fails with `error` from its `after`-th call on (0: every call), `times` calls long
  // (0: for ever). A delayed or hung call takes its delay before it returns.
  void fail(AudioCall call, std::string error, int after = 0, int times = 0);
  void delay(AudioCall call, std::chrono::milliseconds duration);
  void hang(AudioCall call);  // until release_hangs()
  void release_hangs();
  void clear_script();
  void queue_packet(SimulatedPacket packet);
  // Whether a stream hands its packets over at the period its reader announces, as a server
  // that batches them does; by default it keeps its own rhythm, as a shared-mode engine does.
  void set_packets_follow_read_period(bool follow);
  // Tells every live watch about a change the scenario makes without the stack, or the stack
  // lost, as the stack's own thread would.
  void announce(vexolin_lib::platform::OutputChange change);
  // The stack restarts: every session opened before is lost, and fails each call with
  // "Connection terminated"; the outputs and the default stay.
  void restart() { ++restarts_; }
  int restarts() const { return restarts_; }

  // Observation.
  std::optional<std::string> default_output();
  // The default as the session opened `serial`-th (from 1) sees it.
  std::optional<std::string> default_seen_by(int serial);
  std::vector<std::string> make_default_calls();
  int calls(AudioCall call);
  int returned(AudioCall call);      // calls that are no longer under way
  std::vector<AudioCall> history();  // every call, in order
  // The most calls of the kind that were under way at one time (a delayed call is under way
  // for its delay).
  int most_at_once(AudioCall call);
  int sessions_opened() const { return sessions_opened_; }
  int sessions_closed() const { return sessions_closed_; }
  int live_streams() const { return live_streams_; }
  int live_watches();
  int interrupts();
  std::vector<std::chrono::milliseconds> read_periods();  // as the streams were told, in order
  // Breaches of the interface's rules.
  int foreign_thread_uses() const { return foreign_thread_uses_; }
  int streams_outliving_their_session() const { return streams_outliving_session_; }

  // AudioSystem
  vexolin_lib::Result<std::unique_ptr<vexolin_lib::platform::AudioSession>> open_session() override;
  vexolin_lib::Result<std::unique_ptr<vexolin_lib::platform::OutputWatch>> watch_outputs(
      vexolin_lib::platform::OutputChangeHandler handler) override;

  // Used by the simulated sessions and streams.
  std::optional<std::string> enter_call(AudioCall call);
  std::vector<SimOutput> outputs();
  std::optional<SimOutput> output(const std::string& id);
  std::optional<SimulatedPacket> take_packet();
  // Waits until a packet is queued, `interrupted` is set or `timeout` passed; whether one is.
  bool await_packet(std::chrono::milliseconds timeout, std::atomic<bool>& interrupted);
  void interrupt_waits();
  bool record_read_period(std::chrono::milliseconds period);
  void record_make_default(const std::string& id);
  void session_closed() { ++sessions_closed_; }
  void stream_opened() { ++live_streams_; }
  void stream_closed() { --live_streams_; }
  void foreign_thread_used() { ++foreign_thread_uses_; }
  void stream_outlived_session() { ++streams_outliving_session_; }

 private:
  SimulatedAudioSystem() = default;
  CallScript<AudioCall, std::string> script_;
  PacketQueue<SimulatedPacket> packets_;
  std::shared_ptr<ChangeWatchers> watchers_ = ChangeWatchers::create();
  std::mutex mutex_;  // of the outputs, the default and the switches made
  std::vector<SimOutput> outputs_;
  std::optional<std::string> default_;
  // The default that sessions opened before the count saw when it last moved unseen.
  int unseen_before_ = 0;
  std::optional<std::string> stale_default_;
  std::vector<std::string> make_default_calls_;
  std::atomic<int> sessions_opened_{0}, sessions_closed_{0}, live_streams_{0},
      foreign_thread_uses_{0}, streams_outliving_session_{0}, restarts_{0};
};

}  // namespace vexolin_test
