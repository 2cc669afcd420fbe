#pragma once
// The system's audio as the product uses it: the active outputs and the default among them,
// making an output the default, the loopback stream of the default output, and news that any
// of these changed. Each backend speaks its own stack behind it; an error is the stack's own
// text, as the page shows it.
//
// A session is one thread's use of the stack (on Windows its apartment, on a sound server its
// connection): made, used and destroyed on that thread, after every stream it opened.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/system.hpp"

namespace vexolin_lib::platform {

struct AudioOutput {
  std::string id;           // UTF-8, the output's own for as long as it exists
  std::string name;         // the stack's name for it; blank when it has none
  bool is_default = false;  // the output the system plays to
};

struct LoopbackFormat {
  std::uint32_t samples_per_second = 0;
  std::uint16_t channels = 0;
  bool float_samples = false;  // interleaved 32-bit float; other samples are read, not heard
};

// One packet of interleaved frames, valid until it is released.
struct LoopbackPacket {
  const std::uint8_t* data = nullptr;
  std::uint32_t frames = 0;
  bool silent = false;  // the stack marked it silent: its data is not to be read
};

// A started loopback stream of what an output plays.
class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;
  virtual LoopbackFormat format() const = 0;
  // The output it records; nothing when the stack could not say.
  virtual std::optional<std::string> output_id() const = 0;
  // Frames in the next packet; 0 when none is ready.
  virtual Result<std::uint32_t> next_packet_size() = 0;
  virtual Result<LoopbackPacket> read_packet() = 0;
  virtual Result<void> release_packet(std::uint32_t frames) = 0;
  // Waits until a packet is ready, `timeout` has passed or `interrupt` was called; whether a
  // packet is ready. A stream that cannot wake its reader is looked at now and then instead.
  virtual Result<bool> wait_for_packet(std::chrono::milliseconds timeout) = 0;
  // Ends the wait under way, or else the next one, early. Callable from any thread while the
  // stream lives.
  virtual void interrupt() = 0;
  // How often the reader means to read from now on: a stack may then hand its sound over in
  // packets that long, fewer and larger, or keep its own rhythm. True when it hands them over
  // at that period, so that the reader may wait for each packet instead of pacing itself.
  virtual bool set_read_period(std::chrono::milliseconds period) = 0;
  // Stops the stream before it is let go for another output.
  virtual void stop() = 0;
};

class AudioSession {
 public:
  virtual ~AudioSession() = default;
  // The active outputs, in the stack's own order.
  virtual Result<std::vector<AudioOutput>> list_outputs() = 0;
  // Makes the output the default for every role the stack has.
  virtual Result<void> make_default(const std::string& id) = 0;
  // The loopback stream of the default output, started.
  virtual Result<std::unique_ptr<LoopbackStream>> open_default_loopback() = 0;
  // Whether the session can no longer reach the stack (its server went away): nothing will
  // work on it again, while a new session may.
  virtual bool lost() const { return false; }
};

enum class OutputChange {
  changed,  // an output came, went or changed, or the default moved
  lost,     // the stack can no longer be reached: nothing known about it holds any more
};

// Change notifications stop when the watch is destroyed.
class OutputWatch {
 public:
  virtual ~OutputWatch() = default;
};

using OutputChangeHandler = std::function<void(OutputChange)>;

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // A session for the calling thread.
  virtual Result<std::unique_ptr<AudioSession>> open_session() = 0;
  // Calls `handler`, on a thread of the system's own, whenever the outputs or the default
  // change, and when the stack is lost; a stack that comes back counts as changed.
  virtual Result<std::unique_ptr<OutputWatch>> watch_outputs(OutputChangeHandler handler) = 0;
};

struct AudioBackend {
  std::shared_ptr<AudioSystem> system;
  // The pacer of the capture's reads of silence from a stream that keeps its own rhythm; a
  // plain sleep when empty.
  PacerFactory pacer;
};

// Defined by the platform backend the program is linked with.
AudioBackend make_audio_backend();

}  // namespace vexolin_lib::platform
