// Sets the exit event of the running Vexolin instance of this user and waits for that
// instance's process to end, as the installer needs before it replaces or removes the program.
// Its exit status is 0 whether or not an instance was running; 1 when the event cannot be set,
// 2 when an instance is still running after the wait.
//   vexolin-signal-exit.exe [--wait-ms N]   (default 10000)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/config.hpp"
#include "platform/windows/windows_text.hpp"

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

// Whether what `waitable` stands for ended within `wait_ms`.
bool ended(HANDLE waitable, DWORD wait_ms) {
  const DWORD waited = WaitForSingleObject(waitable, wait_ms);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

}  // namespace

int main(int argc, char** argv) {
  DWORD wait_ms = 10000;
  if (argc == 3 && std::strcmp(argv[1], "--wait-ms") == 0)
    wait_ms = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));

  // Found before the event is set: once set, the instance may be gone before it is looked for.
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
    if (!ended(process, wait_ms)) status = 2;
    CloseHandle(process);
  } else if (mutex) {
    // An instance without its window (still starting, or its window failed): its mutex is
    // all there is to wait for.
    if (ended(mutex, wait_ms))
      ReleaseMutex(mutex);
    else
      status = 2;
    CloseHandle(mutex);
  }
  std::puts(status == 2        ? "vexolin-signal-exit: the running instance did not end"
            : process || mutex ? "vexolin-signal-exit: the running instance ended"
                               : "vexolin-signal-exit: no instance was running");
  // The event goes with this, its last handle (the instance has ended): the next start makes
  // a new one, not set.
  CloseHandle(event);
  return status;
}
