#pragma once
// One connection to the PulseAudio server per thread, made when the thread enters the audio
// stack's apartment and closed when it leaves. Every wait on the server is bounded, so a frozen
// server makes a call fail instead of holding the thread for ever.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio_stack.hpp"
#include "platform/linux/pulse_loop.hpp"

namespace vexolin_lib::platform::linux_backend {

inline constexpr std::chrono::milliseconds kPulseTimeout{1500};
inline constexpr std::chrono::milliseconds kPipeWireLongestRecordFragment{50};

// Result codes of the server's errors: a facility of our own plus the pa_error_code.
SystemError pulse_error(int pa_error);

class PulseSession {
 public:
  static AudioResult<std::unique_ptr<PulseSession>> connect(std::chrono::milliseconds timeout);
  ~PulseSession();
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  pa_context* context() const { return context_; }
  // Runs the loop until `done` holds; false when the deadline passes or the loop fails.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = kPulseTimeout);
  // Dispatches whatever is pending without waiting.
  void pump();
  // Interrupts a wait in `run_until` from another thread, so that it looks at `done` again.
  void wakeup();
  // Waits for an operation to finish; takes ownership of it.
  AudioResult<void> wait(pa_operation* operation);
  bool alive() const;
  SystemError last_error() const;

  // What the server said of itself (pa_server_info's server_name), once it was asked.
  void note_server_name(std::string_view name);
  // The longest record fragment the server is known to deliver: PipeWire's server delivers
  // nothing more to a passive record stream asked for 100 ms. Until the server has named
  // itself, the bound is PipeWire's.
  std::chrono::milliseconds longest_record_fragment() const { return longest_record_fragment_; }

 private:
  PulseSession() = default;
  PulseLoop loop_;
  pa_context* context_ = nullptr;
  std::chrono::milliseconds longest_record_fragment_ = kPipeWireLongestRecordFragment;
};

}  // namespace vexolin_lib::platform::linux_backend
