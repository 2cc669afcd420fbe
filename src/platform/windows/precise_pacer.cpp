#include "platform/windows/precise_pacer.hpp"

#include <windows.h>

#include <algorithm>
#include <stop_token>

namespace vexolin_lib::platform::windows_backend {
namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

class WaitableTimerPacer : public Pacer {
 public:
  explicit WaitableTimerPacer(std::chrono::nanoseconds period)
      : period_100ns_(std::max<long long>(1, period.count() / 100)) {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
    // Before Windows 10 1803 the flag is refused: a plain timer still beats a plain sleep.
    if (!timer_) timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    stopped_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~WaitableTimerPacer() override {
    if (timer_) CloseHandle(timer_);
    if (stopped_) CloseHandle(stopped_);
  }
  WaitableTimerPacer(const WaitableTimerPacer&) = delete;
  WaitableTimerPacer& operator=(const WaitableTimerPacer&) = delete;

  bool wait(const std::stop_token& stop) override {
    if (stop.stop_requested()) return false;
    LARGE_INTEGER due{};
    due.QuadPart = -period_100ns_;  // relative to now
    if (!timer_ || !stopped_ || !SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
      Sleep(static_cast<DWORD>((period_100ns_ + 9999) / 10000));
      return !stop.stop_requested();
    }
    std::stop_callback wake(stop, [this] { SetEvent(stopped_); });
    const HANDLE waited[] = {timer_, stopped_};
    const DWORD woken = WaitForMultipleObjects(2, waited, FALSE, INFINITE);
    return woken == WAIT_OBJECT_0 && !stop.stop_requested();
  }

 private:
  long long period_100ns_;
  HANDLE timer_ = nullptr;
  HANDLE stopped_ = nullptr;
};

}  // namespace

std::unique_ptr<Pacer> make_precise_pacer(std::chrono::nanoseconds period) {
  return std::make_unique<WaitableTimerPacer>(period);
}

}  // namespace vexolin_lib::platform::windows_backend
