#pragma once
// The shell's UI thread on Windows: the thread that runs the message loop. Work from other
// threads is posted to a message-only window and runs there in order.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vexolin_lib::platform::windows_backend {

inline constexpr std::string_view kUiThreadGone = "the UI thread has ended";

class UiThread {
 public:
  // Makes the calling thread the UI thread.
  UiThread();
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  bool is_current() const { return GetCurrentThreadId() == thread_; }
  // Runs the task on the UI thread soon; a task posted after the loop ended never runs. False
  // when it could not be posted (the queue is full): it never runs, and is destroyed here.
  bool post(std::function<void()> task);
  // Runs the task on the UI thread and waits for its value (at once when already there). `T`
  // is a result: when the task cannot be posted, or the loop ends before it ran, the value is
  // the error kUiThreadGone. Nothing is thrown to the caller.
  template <class T>
  T call(std::function<T()> task) {
    if (is_current()) return task();
    auto done = std::make_shared<std::promise<T>>();
    auto value = done->get_future();
    if (ended_ || !post([done, task = std::move(task)] { done->set_value(task()); }))
      return T(err(std::string(kUiThreadGone)));
    // A task posted as the loop ends never runs: the wait ends with the loop.
    while (value.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (ended_ && value.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        return T(err(std::string(kUiThreadGone)));
    return value.get();
  }
  // The message loop, until a quit message; its status.
  int run();
  void quit(int status);

 private:
  static LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  DWORD thread_;
  HWND window_ = nullptr;
  std::atomic<bool> ended_{false};  // the message loop has returned
};

}  // namespace vexolin_lib::platform::windows_backend
