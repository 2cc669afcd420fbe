/*
 * Lets the first start hold a named mutex and a hidden window, and makes a later start pass its
 * command line to that window. claim_single_instance() takes one of the two paths; on the second,
 * the JSON it sends arrives in receive() in the first process, which decodes it and calls
 * on_hand_over. The destructor must run on the claiming thread, because Windows lets only that
 * thread destroy the window and release the mutex.
 */
#include "platform/windows/system/single_instance.hpp"

#include <windows.h>

#include <nlohmann/json.hpp>

#include "platform/windows/system/window_class.hpp"
#include "platform/windows/system/windows_text.hpp"

namespace vexolin_lib::platform::windows_backend {

// The window's user data holds a raw pointer to this object, so it must outlive the window and
// keep its address; moving the unique_ptr that owns it does not change that.
struct SingleInstance::Impl {
  HANDLE mutex = nullptr;
  HWND window = nullptr;
  std::wstring window_class;
  HandOver on_hand_over;
};

namespace {

// The hand-over is JSON text in UTF-8: {"cwd": "...", "args": ["...", ...]}.
std::string encode_hand_over(const std::vector<std::string>& arguments,
                             const std::string& working_directory) {
  return nlohmann::json{{"cwd", working_directory}, {"args", arguments}}.dump();
}

LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* impl = window_owner<SingleInstance::Impl>(window, message, lparam);
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!impl || !data || data->dwData != kHandOverTag) return FALSE;
    const auto* bytes = static_cast<const char*>(data->lpData);
    // The last argument turns exceptions off: malformed text gives a value that is no object, and
    // the handler below still runs, with no arguments and an empty directory. Entries of the wrong
    // type are skipped, so "args" of ["a", 1, "b"] gives a and b.
    auto decoded = nlohmann::json::parse(bytes, bytes + data->cbData, nullptr, false);
    std::vector<std::string> arguments;
    std::string working_directory;
    if (decoded.is_object()) {
      if (auto cwd = decoded.find("cwd"); cwd != decoded.end() && cwd->is_string())
        working_directory = cwd->get<std::string>();
      if (auto args = decoded.find("args"); args != decoded.end() && args->is_array())
        for (const auto& argument : *args)
          if (argument.is_string()) arguments.push_back(argument.get<std::string>());
    }
    // The sender waits in SendMessageTimeoutW while this runs, so a slow handler delays the second
    // start's end.
    if (impl->on_hand_over) impl->on_hand_over(std::move(arguments), std::move(working_directory));
    (void)wparam;
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
  // The window goes before its class, which cannot be unregistered while a window uses it, and the
  // mutex goes last.
  if (impl_->window) DestroyWindow(impl_->window);
  UnregisterClassW(impl_->window_class.c_str(), GetModuleHandleW(nullptr));
  if (impl_->mutex) {
    ReleaseMutex(impl_->mutex);
    CloseHandle(impl_->mutex);
  }
}

Result<Claim, SystemError> claim_single_instance(const std::string& identifier,
                                                 const std::vector<std::string>& arguments,
                                                 const std::string& working_directory,
                                                 HandOver on_hand_over) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, to_wide(identifier + "-sim").c_str());
  if (!mutex) return err(last_error());
  const std::wstring window_class = to_wide(identifier + "-sic");
  const std::wstring title = to_wide(identifier + "-siw");
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // This start does not own the existing mutex, so it closes its handle without releasing it.
    CloseHandle(mutex);
    if (HWND running = FindWindowW(window_class.c_str(), title.c_str())) {
      const std::string text = encode_hand_over(arguments, working_directory);
      COPYDATASTRUCT data{};
      data.dwData = kHandOverTag;
      data.cbData = static_cast<DWORD>(text.size());
      data.lpData = const_cast<char*>(text.data());
      DWORD_PTR answer = 0;
      // The call returns only after the answer, a failure or 5 seconds, so `text` can stay a
      // local. Its outcome is not examined: the claim comes back empty either way.
      SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                          SMTO_ABORTIFHUNG, 5000, &answer);
    }
    return Claim{};
  }

  auto impl = std::make_unique<SingleInstance::Impl>();
  impl->mutex = mutex;
  impl->window_class = window_class;
  // Set before the window exists, so that the first message to reach it finds the handler.
  impl->on_hand_over = std::move(on_hand_over);
  register_window_class(window_class.c_str(), receive);
  // Zero-size, layered, a tool window that never takes the focus and lets the mouse through.
  impl->window = CreateWindowExW(
      WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT, window_class.c_str(),
      title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), impl.get());
  if (!impl->window) {
    // Read before the cleanup calls, which may replace the thread's last error. Impl has no
    // destructor of its own, so the mutex is given up by hand here.
    const SystemError failure = last_error();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return err(failure);
  }
  return Claim{std::make_unique<SingleInstance>(std::move(impl))};
}

}  // namespace vexolin_lib::platform::windows_backend
