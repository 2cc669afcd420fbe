#include "platform/windows/audio/precise_pacer.hpp"

#include <windows.h>

#include <algorithm>
#include <stop_token>

namespace vexolin_lib::platform::windows_backend {
namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

constexpr DWORD kStopCheckMs = 20;

class WaitableTimerPacer : public Pacer {
 public:
  explicit WaitableTimerPacer(std::chrono::nanoseconds period)
      : period_100ns_(std::max<long long>(1, period.count() / 100)) {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
    // Before Windows 10 1803 the flag is refused: a plain timer still beats a plain sleep.
    if (!timer_) timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  ~WaitableTimerPacer() override {
    if (timer_) CloseHandle(timer_);
  }
  WaitableTimerPacer(const WaitableTimerPacer&) = delete;
  WaitableTimerPacer& operator=(const WaitableTimerPacer&) = delete;

  bool wait(const std::stop_token& stop) override {
    if (stop.stop_requested()) return false;
    LARGE_INTEGER due{};
    due.QuadPart = -period_100ns_;  // relative to now
    if (!timer_ || !SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
      Sleep(static_cast<DWORD>((period_100ns_ + 9999) / 10000));
      return !stop.stop_requested();
    }
    // A stop is looked for now and then: a stop callback would wake the wait at once, but
    // MinGW's standard library can hang in destroying a callback that runs just as the wait
    // ends. Only tests stop it.
    const DWORD slice = stop.stop_possible() ? kStopCheckMs : INFINITE;
    for (;;) {
      const DWORD woken = WaitForSingleObject(timer_, slice);
      if (woken == WAIT_OBJECT_0) return !stop.stop_requested();
      if (woken != WAIT_TIMEOUT) return !stop.stop_requested();
      if (stop.stop_requested()) {
        CancelWaitableTimer(timer_);
        return false;
      }
    }
  }

 private:
  long long period_100ns_;
  HANDLE timer_ = nullptr;
};

}  // namespace

std::unique_ptr<Pacer> make_precise_pacer(std::chrono::nanoseconds period) {
  return std::make_unique<WaitableTimerPacer>(period);
}

}  // namespace vexolin_lib::platform::windows_backend
