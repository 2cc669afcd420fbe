#pragma once
// One connection to the PulseAudio server, used by the one thread that made it. Every wait on the
// server is bounded, so a frozen server makes a call fail instead of holding the thread for
// ever. Errors are the server's own texts (pa_strerror).

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio_system.hpp"
#include "platform/linux/audio/pulse_loop.hpp"

namespace vexolin_lib::platform::linux_backend {

inline constexpr std::chrono::milliseconds kPulseTimeout{1500};

// The server's text for one of its error codes.
std::string pulse_error(int pa_error);

class PulseSession {
 public:
  static Result<std::unique_ptr<PulseSession>> connect(std::chrono::milliseconds timeout);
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
  Result<void> wait(pa_operation* operation);
  bool alive() const;
  std::string last_error() const;

 private:
  PulseSession() = default;
  PulseLoop loop_;
  pa_context* context_ = nullptr;
};

}  // namespace vexolin_lib::platform::linux_backend
