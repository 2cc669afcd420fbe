// The whole program on the Win32 shell, as a Windows program under Wine, with a page double in
// place of the web view (Wine has no web view runtime): the double speaks the page bridge the
// way the panel page does. Each test starts the program as a child process and watches it
// from outside: its windows, its exit status, and the double's log of the bridge's messages.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/application.hpp"
#include "app/config.hpp"
#include "host_command.hpp"
#include "platform/windows/notification_icon.hpp"
#include "platform/windows/popup_window.hpp"
#include "platform/windows/win32_shell.hpp"
#include "platform/windows/windows_system.hpp"
#include "platform/windows/windows_text.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using namespace vexolin_lib::platform::windows_backend;
using vexolin_lib::Status;

// Acts as the panel page: asks for the devices and sizes the panel to them at load and on
// every "audio-show", and calls one command that does not exist. Logs every message.
class PageDouble : public PageHost {
 public:
  explicit PageDouble(std::string log) : log_(std::move(log)) {}

  Status attach(HWND, std::function<void(std::string)> on_message) override {
    send_ = std::move(on_message);
    load();
    request("nope", nlohmann::json::object());
    return {};
  }

  void post(const std::string& text) override {
    write("in " + text);
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    if (message.contains("event") && message["event"] == "audio-show") load();
    if (message.contains("id") && message["id"] == devices_request_ && message.contains("ok"))
      request("resize_selector", {{"rows", message["ok"].size()}});
  }

  void evaluate(const std::string& script) override { write("eval " + script); }
  void resize(const RECT& client) override {
    write("size " + std::to_string(client.right - client.left) + " " +
          std::to_string(client.bottom - client.top));
  }

 private:
  void load() { devices_request_ = request("get_audio_devices", nlohmann::json::object()); }
  int request(const std::string& command, nlohmann::json args) {
    const int id = next_id_++;
    const std::string text =
        nlohmann::json{{"id", id}, {"command", command}, {"args", std::move(args)}}.dump();
    write("out " + text);
    send_(text);
    return id;
  }
  void write(const std::string& line) {
    std::lock_guard held(mutex_);
    std::ofstream(to_wide(log_).c_str(), std::ios::app) << line << "\n";
  }

  std::string log_;
  std::function<void(std::string)> send_;
  std::mutex mutex_;
  int next_id_ = 1;
  int devices_request_ = 0;
};

std::string log_path() {
  wchar_t directory[MAX_PATH];
  GetTempPathW(MAX_PATH, directory);
  return from_wide(directory) + "vexolin-page-" + std::to_string(GetCurrentProcessId()) + ".log";
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(to_wide(path).c_str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The double's log as one text, for failure messages.
std::string log_text(const std::string& path) {
  std::string text;
  for (const auto& line : read_lines(path)) text += line + "\n";
  return text;
}

bool has_line(const std::string& path, const std::string& text) {
  for (const auto& line : read_lines(path))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The program started by a test: this same executable in its program mode.
class Program {
 public:
  explicit Program(const std::string& extra = {}) : log_(log_path()) {
    DeleteFileW(to_wide(log_).c_str());
    SetEnvironmentVariableW(L"VEXOLIN_PAGE_LOG", to_wide(log_).c_str());
    process_ = start("--program" + extra);
  }
  ~Program() {
    if (process_) {
      TerminateProcess(process_, 99);
      CloseHandle(process_);
    }
    DeleteFileW(to_wide(log_).c_str());
  }

  static HANDLE start(const std::string& arguments) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(path) + L"\" " + to_wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
      return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
  }
  static DWORD wait(HANDLE process, DWORD milliseconds) {
    if (WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD status = STILL_ACTIVE;
    GetExitCodeProcess(process, &status);
    return status;
  }

  bool started() {
    return eventually([&] { return tray() && popup(); }, 60s);
  }
  HWND tray() const { return FindWindowW(kTrayWindowClass, nullptr); }
  HWND popup() const { return FindWindowW(kPopupClassName, nullptr); }
  // A left click on the icon as the notification area reports it (version 4), at a point of
  // a taskbar at the bottom right.
  void click(POINT at = {1880, 1060}) const {
    const WPARAM where = MAKEWPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y));
    PostMessageW(tray(), kTrayCallback, where, MAKELPARAM(WM_LBUTTONDOWN, kTrayIconId));
    PostMessageW(tray(), kTrayCallback, where, MAKELPARAM(WM_LBUTTONUP, kTrayIconId));
  }
  bool popup_visible() const { return IsWindowVisible(popup()) != 0; }
  DWORD wait_for_exit(DWORD milliseconds = 30000) {
    const DWORD status = wait(process_, milliseconds);
    if (status != STILL_ACTIVE) {
      CloseHandle(process_);
      process_ = nullptr;
    }
    return status;
  }
  const std::string& log() const { return log_; }

 private:
  std::string log_;
  HANDLE process_ = nullptr;
};

void set_exit_event() {
  auto event = make_windows_system()->create_named_event(vexolin_lib::config::kExitEventName);
  ASSERT_TRUE(event);
  ASSERT_TRUE(event.value()->set());
}

TEST(WindowsProgram, TrayClicksShowThePopupAtItsPlaceAndHideIt) {
  Program program;
  ASSERT_TRUE(program.started());
  EXPECT_FALSE(program.popup_visible()) << "hidden until the first click";
  // The first list needs Wine's audio driver to start, which takes a while on a busy machine.
  ASSERT_TRUE(
      eventually([&] { return has_line(program.log(), R"("command":"resize_selector")"); }, 60s))
      << "the page sized the panel to its list\n"
      << log_text(program.log());

  program.click();
  ASSERT_TRUE(eventually([&] { return program.popup_visible(); }, 30s)) << log_text(program.log());
  EXPECT_TRUE(eventually([&] { return has_line(program.log(), R"(in {"event":"audio-show")"); }));
  // The list the page got decides the height: 86 pixels a row and 24 more, at scale 1.
  std::size_t rows = 0;
  for (const auto& line : read_lines(program.log()))
    if (line.rfind(R"(in {"id":1,"ok":)", 0) == 0)
      rows = nlohmann::json::parse(line.substr(3))["ok"].size();
  ASSERT_GT(rows, 0u);
  RECT placed{};
  ASSERT_TRUE(eventually([&] {
    GetWindowRect(program.popup(), &placed);
    return placed.bottom - placed.top == static_cast<LONG>(86 * rows + 24);
  })) << "height "
      << placed.bottom - placed.top << " for " << rows << " rows";
  EXPECT_EQ(placed.right - placed.left, 576) << "a 1920-pixel work area at scale 1";
  EXPECT_LE(placed.right, 1920);
  EXPECT_LE(placed.bottom, 1080);
  EXPECT_GE(placed.left, 0);
  EXPECT_GE(placed.top, 0);

  program.click();
  EXPECT_TRUE(eventually([&] { return !program.popup_visible(); }, 30s)) << "a second click hides\n"
                                                                         << log_text(program.log());
  set_exit_event();
  EXPECT_EQ(program.wait_for_exit(), 0u);
}

// A real click of the X server on the icon in Wine's own notification area ("Wine System
// Tray", where icons sit from its left edge): the icon was added and speaks version 4.
TEST(WindowsProgram, AMouseClickOnTheIconInWinesTrayShowsThePopup) {
  Program program;
  ASSERT_TRUE(program.started());
  const std::string click_icon =
      "xdotool search --name 'Wine System Tray' | head -n1 | "
      "xargs -I{} xdotool mousemove --window {} 10 10 click 1";
  ASSERT_TRUE(eventually(
      [&] {
        run_on_host(click_icon);
        return eventually([&] { return program.popup_visible(); }, 2s);
      },
      30s))
      << "the tray may take a moment to show the icon";
  set_exit_event();
  EXPECT_EQ(program.wait_for_exit(), 0u);
}

// The menu as the notification area opens it (version 4: WM_CONTEXTMENU); its last item,
// Quit, chosen with the keyboard. (Wine keeps a menu's items to its own process, so they are
// not read from here; the core's tests hold the items.)
TEST(WindowsProgram, RightClickOpensTheMenuAndItsLastItemQuitsWithZero) {
  Program program;
  ASSERT_TRUE(program.started());
  const WPARAM where = MAKEWPARAM(1880, 1060);
  PostMessageW(program.tray(), kTrayCallback, where, MAKELPARAM(WM_CONTEXTMENU, kTrayIconId));
  ASSERT_TRUE(eventually([&] {
    HWND menu = FindWindowW(L"#32768", nullptr);
    return menu && IsWindowVisible(menu);
  })) << "the menu is open";
  EXPECT_EQ(program.wait_for_exit(300), static_cast<DWORD>(STILL_ACTIVE));
  // Up wraps round to the last item; Enter chooses it.
  PostMessageW(program.tray(), WM_KEYDOWN, VK_UP, 0);
  PostMessageW(program.tray(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(program.wait_for_exit(), 0u);
}

TEST(WindowsProgram, TheBridgeAnswersByIdAndRejectsAnUnknownCommand) {
  Program program;
  ASSERT_TRUE(program.started());
  EXPECT_TRUE(eventually(
      [&] { return has_line(program.log(), R"(in {"id":2,"error":"command nope not found"})"); }));
  EXPECT_TRUE(
      eventually([&] { return has_line(program.log(), R"(in {"id":1,"ok":[{"id":)"); }, 60s))
      << "the device list";
  EXPECT_TRUE(has_line(program.log(), R"("name":"Speakers")"));
  EXPECT_TRUE(eventually([&] { return has_line(program.log(), R"(in {"id":3,"ok":null})"); }, 30s))
      << "resize_selector answers null";
  set_exit_event();
  EXPECT_EQ(program.wait_for_exit(), 0u);
}

TEST(WindowsProgram, ASecondStartHandsOverAndEndsWithZeroAndTheExitEventEndsTheFirst) {
  Program program;
  ASSERT_TRUE(program.started());
  HANDLE second = Program::start("--program --from-second-start");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Program::wait(second, 30000), 0u);
  CloseHandle(second);
  EXPECT_EQ(program.wait_for_exit(500), static_cast<DWORD>(STILL_ACTIVE)) << "the first runs on";
  set_exit_event();
  EXPECT_EQ(program.wait_for_exit(), 0u);
}

}  // namespace
}  // namespace vexolin_test

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--program") {
    wchar_t log[MAX_PATH] = {};
    GetEnvironmentVariableW(L"VEXOLIN_PAGE_LOG", log, MAX_PATH);
    const std::string log_file = vexolin_lib::platform::windows_backend::from_wide(log);
    auto builder = vexolin_lib::platform::windows_backend::make_win32_shell_builder(
        std::vector<std::string>(argv, argv + argc),
        [log_file]() -> vexolin_lib::Result<
                         std::unique_ptr<vexolin_lib::platform::windows_backend::PageHost>> {
          return std::unique_ptr<vexolin_lib::platform::windows_backend::PageHost>(
              std::make_unique<vexolin_test::PageDouble>(log_file));
        });
    const int status =
        vexolin_lib::run_application_with(*builder, vexolin_lib::platform::make_audio_backend());
    std::fflush(nullptr);
    std::_Exit(status);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
