// Sets the exit event of the running Vexolin instance of this user and waits for that
// instance's process to end, as the installer needs before it replaces or removes the program.
// Its exit status is 0 whether or not an instance was running; 1 when the event cannot be set,
// 2 when an instance is still running after the wait.
//   vexolin-signal-exit.exe [--wait-ms N] [--program PATH]   (default 10000 ms)
// With --program, every process running that file is waited for as well: an instance found
// only by its mutex (starting, or ending after its window went) lets the mutex go before its
// process has ended, and the file is in use until it has.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "platform/windows/system/windows_text.hpp"

namespace {

using vexolin_lib::platform::windows_backend::to_wide;

// The running instance's process, found through its single-instance window. The instance lets
// its mutex go before its process has ended, while the program's file is still in use: only
// the process itself says when the installer may replace it.
HANDLE instance_process() {
  const std::string id(vexolin_lib::config::kApplicationId);
  HWND window = FindWindowW(to_wide(id + "-sic").c_str(), to_wide(id + "-siw").c_str());
  DWORD process_id = 0;
  if (!window || !GetWindowThreadProcessId(window, &process_id) || process_id == 0) return nullptr;
  return OpenProcess(SYNCHRONIZE, FALSE, process_id);
}

// The processes other than this one that run the program file at `path`.
std::vector<HANDLE> processes_running(const std::wstring& path) {
  std::vector<HANDLE> found;
  wchar_t full[MAX_PATH] = {};
  if (path.empty() || !GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr)) return found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (QueryFullProcessImageNameW(process, 0, image, &length) &&
        CompareStringOrdinal(image, static_cast<int>(length), full, -1, TRUE) == CSTR_EQUAL)
      found.push_back(process);
    else
      CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

// Whether what `waitable` stands for ended within `wait_ms`.
bool ended(HANDLE waitable, DWORD wait_ms) {
  const DWORD waited = WaitForSingleObject(waitable, wait_ms);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

}  // namespace

int main(int argc, char** argv) {
  DWORD wait_ms = 10000;
  std::wstring program;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--wait-ms") == 0)
      wait_ms = static_cast<DWORD>(std::strtoul(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--program") == 0) program = to_wide(argv[i + 1]);
  }
  const ULONGLONG deadline = GetTickCount64() + wait_ms;
  const auto left = [deadline] {
    const ULONGLONG now = GetTickCount64();
    return static_cast<DWORD>(now < deadline ? deadline - now : 0);
  };

  // Found before the event is set: once set, the instance may be gone before it is looked for.
  const std::vector<HANDLE> running = processes_running(program);
  HANDLE process = instance_process();
  const std::string mutex_name = std::string(vexolin_lib::config::kApplicationId) + "-sim";
  HANDLE mutex = process ? nullptr : OpenMutexW(SYNCHRONIZE, FALSE, to_wide(mutex_name).c_str());

  HANDLE event =
      CreateEventW(nullptr, TRUE, FALSE, to_wide(vexolin_lib::config::kExitEventName).c_str());
  if (!event || !SetEvent(event)) {
    std::fprintf(stderr, "vexolin-signal-exit: the exit event cannot be set (%lu)\n",
                 GetLastError());
    return 1;
  }
  int status = 0;
  if (process) {
    if (!ended(process, left())) status = 2;
    CloseHandle(process);
  } else if (mutex) {
    // An instance without its window (still starting, or ending): its mutex, and the
    // processes of the program's file, are what there is to wait for.
    if (ended(mutex, left()))
      ReleaseMutex(mutex);
    else
      status = 2;
    CloseHandle(mutex);
  }
  for (HANDLE other : running) {
    if (!ended(other, left())) status = 2;
    CloseHandle(other);
  }
  const bool found = process || mutex || !running.empty();
  std::puts(status == 2 ? "vexolin-signal-exit: the running instance did not end"
            : found     ? "vexolin-signal-exit: the running instance ended"
                        : "vexolin-signal-exit: no instance was running");
  // The event goes with this, its last handle (the instance has ended): the next start makes
  // a new one, not set.
  CloseHandle(event);
  return status;
}
