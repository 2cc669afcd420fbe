// Sets the exit event of the running Vexolin instance of this user and waits for that
// instance to end, as the installer needs before it replaces or removes the program. Its exit
// status is 0 whether or not an instance was running; 1 when the event cannot be set, 2 when
// an instance is still running after the wait.
//   vexolin-signal-exit.exe [--wait-ms N]   (default 10000)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/config.hpp"
#include "platform/windows/windows_text.hpp"

int main(int argc, char** argv) {
  using vexolin_lib::platform::windows_backend::to_wide;
  DWORD wait_ms = 10000;
  if (argc == 3 && std::strcmp(argv[1], "--wait-ms") == 0)
    wait_ms = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));

  HANDLE event =
      CreateEventW(nullptr, TRUE, FALSE, to_wide(vexolin_lib::config::kExitEventName).c_str());
  if (!event || !SetEvent(event)) {
    std::fprintf(stderr, "vexolin-signal-exit: the exit event cannot be set (%lu)\n",
                 GetLastError());
    return 1;
  }
  // The running instance owns its single-instance mutex until it ends; the wait ends when it
  // does (abandoned) or has released it.
  const std::string mutex_name = std::string(vexolin_lib::config::kApplicationId) + "-sim";
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, to_wide(mutex_name).c_str());
  int status = 0;
  if (mutex) {
    const DWORD waited = WaitForSingleObject(mutex, wait_ms);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
      ReleaseMutex(mutex);
    else
      status = 2;
    CloseHandle(mutex);
  }
  std::puts(status == 2 ? "vexolin-signal-exit: the running instance did not end"
            : mutex     ? "vexolin-signal-exit: the running instance ended"
                        : "vexolin-signal-exit: no instance was running");
  CloseHandle(event);
  return status;
}
