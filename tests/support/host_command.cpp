#include "host_command.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <vector>

#include "platform/windows/system/windows_text.hpp"
#include "test_helpers.hpp"
#include "windows_child_process.hpp"

namespace vexolin_test {

using vexolin_lib::platform::windows_backend::to_wide;

namespace {

// Where this test program keeps its files on the host. Wine numbers its processes per wine
// server, and every desktop session runs a server of its own: two test programs running side by
// side can have the same process id, so the id alone would let one stop the other's tone or
// take the other's "done" marker. The session's folder is the session's alone.
std::string host_file(const std::string& name) {
  wchar_t folder[1024];
  const DWORD length = GetEnvironmentVariableW(L"VEXOLIN_SESSION_DIR", folder, 1024);
  const std::string base =
      length > 0 && length < 1024
          ? vexolin_lib::platform::windows_backend::from_wide(std::wstring_view(folder, length))
          : std::string("/tmp");
  return base + "/vexolin-wine-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

}  // namespace

bool run_on_host(const std::string& command) {
  static std::atomic<int> counter{0};
  const std::string done = host_file(std::to_string(++counter) + ".done");
  if (!start_command_line(to_wide("Z:\\bin\\sh -c \"" + command + "; touch " + done + "\"")))
    return false;
  const std::wstring marker = to_wide("Z:" + done);
  const bool finished =
      eventually([&] { return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES; },
                 std::chrono::seconds(30));
  DeleteFileW(marker.c_str());
  return finished;
}

namespace {

std::string tone_file() {
  return host_file("tone.raw");
}

}  // namespace

bool play_tone_on_host(const std::string& sink) {
  const std::string file = tone_file();
  {
    std::ofstream out(to_wide("Z:" + file).c_str(), std::ios::binary);
    std::vector<float> second(48000 * 2);
    for (int i = 0; i < 48000; ++i)
      second[2 * i] = second[2 * i + 1] =
          0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 1000.0 * i / 48000.0));
    for (int s = 0; s < 60; ++s)
      out.write(reinterpret_cast<const char*>(second.data()),
                static_cast<std::streamsize>(second.size() * sizeof(float)));
  }
  return run_on_host(
      "(pacat --playback --raw --format=float32le --rate=48000 --channels=2 "
      "--device=" +
      sink + " " + file + " >/dev/null 2>&1; rm -f " + file + ") & :");
}

void stop_tone_on_host() {
  // The bracket keeps the pattern from matching the shell that runs it.
  const std::string file = tone_file();
  const auto slash = file.rfind('/');
  run_on_host("pkill -f '" + file.substr(0, slash + 1) + "[v]" + file.substr(slash + 2) + "'");
}

}  // namespace vexolin_test
