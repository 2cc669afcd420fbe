#pragma once
// The shell's UI thread on Windows: the thread that runs the message loop. Work from other
// threads is posted to a message-only window and runs there in order.

#include <windows.h>

#include <functional>
#include <future>

namespace vexolin_lib::platform::windows_backend {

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
  // Runs the task on the UI thread and waits for its value (at once when already there).
  template <class T>
  T call(std::function<T()> task) {
    if (is_current()) return task();
    auto done = std::make_shared<std::promise<T>>();
    auto value = done->get_future();
    post([done, task = std::move(task)] { done->set_value(task()); });
    return value.get();
  }
  // The message loop, until a quit message; its status.
  int run();
  void quit(int status);

 private:
  static LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  DWORD thread_;
  HWND window_ = nullptr;
};

}  // namespace vexolin_lib::platform::windows_backend
