#pragma once
// Child processes of the Windows test programs (tests/support/program.hpp is the Linux one's).

#include <windows.h>

#include <string>

namespace vexolin_test {

// Starts a command line as it stands: whether it started, and its process's handle in
// `process` when asked for (the caller closes it). A program of the machine Wine runs on starts
// without a handle.
inline bool start_command_line(std::wstring command, HANDLE* process = nullptr) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started))
    return false;
  if (started.hThread) CloseHandle(started.hThread);
  if (process)
    *process = started.hProcess;
  else if (started.hProcess)
    CloseHandle(started.hProcess);
  return true;
}

// Starts `program` with `arguments`; its process's handle, or nullptr when it did not start.
inline HANDLE start_process(const std::wstring& program, const std::wstring& arguments = L"") {
  HANDLE process = nullptr;
  if (!start_command_line(L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments),
                          &process))
    return nullptr;
  return process;
}

// Starts this test program again with `arguments`.
inline HANDLE start_this_program(const std::wstring& arguments) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return start_process(path, arguments);
}

// The exit status of a process that ended within `milliseconds`; STILL_ACTIVE otherwise.
inline DWORD exit_status_within(HANDLE process, DWORD milliseconds) {
  DWORD status = STILL_ACTIVE;
  if (WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0)
    GetExitCodeProcess(process, &status);
  return status;
}

}  // namespace vexolin_test
