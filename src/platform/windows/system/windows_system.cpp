#include "platform/windows/system/windows_system.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <shellscalingapi.h>

#include <cstdio>

#include "platform/windows/system/windows_text.hpp"

namespace vexolin_lib::platform::windows_backend {
namespace {

// A manual-reset kernel event: set once, it stays set for every handle, in every process.
class KernelEvent : public NamedEvent {
 public:
  explicit KernelEvent(HANDLE handle) : handle_(handle) {}
  ~KernelEvent() override { CloseHandle(handle_); }
  KernelEvent(const KernelEvent&) = delete;
  KernelEvent& operator=(const KernelEvent&) = delete;

  WaitOutcome wait() override {
    return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0 ? WaitOutcome::signalled
                                                                   : WaitOutcome::failed;
  }

  Result<void, SystemError> set() override {
    if (!SetEvent(handle_)) return err(last_error());
    return {};
  }

 private:
  HANDLE handle_;
};

// Thread names are a Windows 10 1607 call: looked up, so that an older system still runs.
using SetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionCall set_thread_description() {
  static const auto call = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetThreadDescriptionCall>(reinterpret_cast<void*>(found));
  }();
  return call;
}

class WindowsSystem : public System {
 public:
  Result<std::shared_ptr<NamedEvent>, SystemError> create_named_event(
      std::string_view name) override {
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, to_wide(name).c_str());
    if (!handle) return err(last_error());
    return std::shared_ptr<NamedEvent>(std::make_shared<KernelEvent>(handle));
  }

  std::optional<PhysicalRect> monitor_work_area(std::int32_t x, std::int32_t y) override {
    HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
    const RECT& work = info.rcWork;
    return PhysicalRect{static_cast<double>(work.left), static_cast<double>(work.top),
                        static_cast<double>(work.right), static_cast<double>(work.bottom)};
  }

  // Effective DPI over 96 (1.0 at 96 DPI, 1.5 at 144). A process that is not per-monitor DPI
  // aware is told the system's DPI.
  std::optional<double> monitor_scale(std::int32_t x, std::int32_t y) override {
    HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
    UINT dpi_x = 0, dpi_y = 0;
    if (!monitor || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) ||
        dpi_x == 0)
      return std::nullopt;
    return dpi_x / 96.0;
  }

  void open_address(std::string_view address) override {
    ShellExecuteW(nullptr, L"open", to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }

  void name_current_thread(std::string_view name) override {
    if (auto describe = set_thread_description())
      describe(GetCurrentThread(), to_wide(name).c_str());
  }

  // Standard error goes nowhere in a windowed program: the user reads it in a message box.
  void report_start_failure(std::string_view text) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    MessageBoxW(nullptr, to_wide(text).c_str(), L"Vexolin",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
};

}  // namespace

std::unique_ptr<System> make_windows_system() {
  return std::make_unique<WindowsSystem>();
}

std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path)) || !path) {
    CoTaskMemFree(path);
    return std::nullopt;
  }
  std::wstring folder(path);
  CoTaskMemFree(path);
  return folder;
}

}  // namespace vexolin_lib::platform::windows_backend
