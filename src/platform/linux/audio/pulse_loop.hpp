#pragma once
// A single-threaded main loop for one server connection. The client library's own loop wakes
// itself through a pipe whenever an event source changes, several writes and reads for every
// packet a capture poll fetches; here a change made on the loop's own thread needs no wake-up
// at all, and only `wakeup` from another thread touches a descriptor (an eventfd).

#include <poll.h>
#include <pulse/mainloop-api.h>

#include <chrono>
#include <memory>
#include <vector>

namespace vexolin_lib::platform::linux_backend {

class PulseLoop {
 public:
  PulseLoop();
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  bool valid() const { return wakeup_fd_ >= 0; }
  pa_mainloop_api* api() { return &api_; }
  // Waits at most `timeout` for an event source to become ready, then dispatches what is.
  // Returns how many callbacks ran, or -1 when waiting failed.
  int iterate(std::chrono::microseconds timeout);
  // Makes a wait in `iterate` on the loop's thread return; callable from any thread.
  void wakeup();

  struct Io;
  struct Timer;
  struct Defer;

 private:
  int dispatch_defers();
  int dispatch_timers();
  int dispatch_io(const std::vector<pollfd>& polled, std::size_t io_count);
  void collect_dead();

  pa_mainloop_api api_{};
  int wakeup_fd_ = -1;
  std::vector<std::unique_ptr<Io>> io_;
  std::vector<std::unique_ptr<Timer>> timers_;
  std::vector<std::unique_ptr<Defer>> defers_;
};

}  // namespace vexolin_lib::platform::linux_backend
