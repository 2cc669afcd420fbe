/*
 * Carries tasks from other threads to the one that made the object: post sends a heap-allocated
 * task to a message-only window, run's loop dispatches it, and receive runs and frees it.
 */
#include "platform/windows/shell/ui_thread.hpp"

#include "platform/windows/system/window_class.hpp"
namespace vexolin_lib::platform::windows_backend {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr wchar_t kClassName[] = L"Vexolin.UiThread";

}  // namespace

UiThread::UiThread() : thread_(GetCurrentThreadId()) {
  register_window_class(kClassName, receive);
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
}

UiThread::~UiThread() {
  if (window_) DestroyWindow(window_);
}

bool UiThread::post(std::function<void()> task) {
  auto* posted = new std::function<void()>(std::move(task));
  // Once posted, the task belongs to receive; deleting it here too would free it twice.
  if (window_ && PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(posted))) return true;
  delete posted;
  return false;
}

int UiThread::run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Lets call stop waiting for a task the loop will not reach.
  ended_ = true;
  return static_cast<int>(message.wParam);
}

void UiThread::quit(int status) {
  // PostQuitMessage ends the calling thread's own loop, so it must run as a task.
  post([status] { PostQuitMessage(status); });
}

LRESULT CALLBACK UiThread::receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace vexolin_lib::platform::windows_backend
