#include "host_command.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>

#include "platform/windows/windows_text.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {

using vexolin_lib::platform::windows_backend::to_wide;

bool run_on_host(const std::string& command) {
  static std::atomic<int> counter{0};
  const std::string done = "/tmp/vexolin-wine-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(++counter) + ".done";
  std::wstring line = to_wide("Z:\\bin\\sh -c \"" + command + "; touch " + done + "\"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const std::wstring marker = to_wide("Z:" + done);
  const bool finished =
      eventually([&] { return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES; },
                 std::chrono::seconds(30));
  DeleteFileW(marker.c_str());
  return finished;
}

}  // namespace vexolin_test
