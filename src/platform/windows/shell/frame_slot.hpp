#pragma once
// The newest tray picture waiting for the UI thread. The renderer offers pictures faster than a
// hung taskbar takes them: only the newest is kept, and only one wake-up is ever on its way, so
// nothing piles up in the UI thread's queue whatever the taskbar does.

#include <mutex>
#include <optional>
#include <utility>

#include "platform/shell.hpp"

namespace vexolin_lib::platform::windows_backend {

class FrameSlot {
 public:
  // Keeps the picture in place of any older one; true when the caller is to post a wake-up
  // (none is on its way).
  bool offer(Image image) {
    std::lock_guard<std::mutex> held(mutex_);
    waiting_ = std::move(image);
    return !std::exchange(wake_pending_, true);
  }
  // On the UI thread, when the wake-up arrives: the picture to show, if one waits.
  std::optional<Image> take() {
    std::lock_guard<std::mutex> held(mutex_);
    wake_pending_ = false;
    return std::exchange(waiting_, std::nullopt);
  }
  // The wake-up could not be posted: the next offer posts one.
  void wake_failed() {
    std::lock_guard<std::mutex> held(mutex_);
    wake_pending_ = false;
  }
  // A picture the taskbar did not take waits again, unless a newer one came meanwhile; true
  // when it does.
  bool give_back(Image image) {
    std::lock_guard<std::mutex> held(mutex_);
    if (waiting_) return false;
    waiting_ = std::move(image);
    return true;
  }

 private:
  std::mutex mutex_;
  std::optional<Image> waiting_;
  bool wake_pending_ = false;
};

}  // namespace vexolin_lib::platform::windows_backend
