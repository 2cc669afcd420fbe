// The whole program on the Win32 shell, as a Windows program under Wine, with a page double in
// place of the web view (Wine has no web view runtime): the double speaks the page bridge the
// way the panel page does. Each test starts the program as a child process and watches it
// from outside: its windows, its exit status, and the double's log of the bridge's messages.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/application.hpp"
#include "app/config.hpp"
#include "host_command.hpp"
#include "monitor_capture_stack.hpp"
#include "platform/windows/audio/algorithms/stack_audio_system.hpp"
#include "platform/windows/audio/com_audio_stack.hpp"
#include "platform/windows/audio/precise_pacer.hpp"
#include "platform/windows/audio/registry_property_store.hpp"
#include "platform/windows/shell/notification_icon.hpp"
#include "platform/windows/shell/popup_window.hpp"
#include "platform/windows/shell/ui_thread.hpp"
#include "platform/windows/shell/webview2_page_host.hpp"
#include "platform/windows/shell/webview2_runtime.hpp"
#include "platform/windows/shell/win32_shell.hpp"
#include "platform/windows/system/window_class.hpp"
#include "platform/windows/system/windows_system.hpp"
#include "platform/windows/system/windows_text.hpp"
#include "policy_double.hpp"
#include "screen_capture.hpp"
#include "shell_host/shell_host.hpp"
#include "test_helpers.hpp"
#include "tray/tray_icon.hpp"
#include "windows_child_process.hpp"
#include "windows_defaults.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using namespace vexolin_lib::platform::windows_backend;
using vexolin_lib::Status;

// Acts as the panel page: asks for the devices and sizes the panel to them at load and on
// every "audio-show", calls one command that does not exist, paints one card a device (the
// default one green, as the page does), and asks for a device to become the default when its
// card is clicked. Takes the keyboard when the window gives it the focus, and leaves Escape
// untaken, as a page that is not there. Logs every message.
class PageDouble : public PageHost {
 public:
  explicit PageDouble(std::string log) : log_(std::move(log)) {}
  ~PageDouble() override {
    if (view_) DestroyWindow(view_);
  }

  Status attach(HWND window, const vexolin_lib::platform::PageContent&,
                PageHostEvents events) override {
    send_ = std::move(events.message);
    escape_not_taken_ = std::move(events.escape_not_taken);
    register_window_class(kClassName, receive);
    view_ = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!view_) return vexolin_lib::err("the double's view could not be made");
    load();
    request("nope", nlohmann::json::object());
    return {};
  }

  void post(const std::string& text) override {
    write("in " + text);
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    if (message.contains("event") && message["event"] == "audio-show") load();
    if (message.contains("id") && message["id"] == devices_request_ && message.contains("ok")) {
      devices_ = message["ok"];
      InvalidateRect(view_, nullptr, TRUE);
      request("resize_selector", {{"rows", devices_.size()}});
    }
  }

  void evaluate(const std::string& script) override { write("eval " + script); }
  void focus() override {
    SetFocus(view_);
    write("focus");
  }
  void resize(const RECT& client) override {
    MoveWindow(view_, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
    write("size " + std::to_string(client.right - client.left) + " " +
          std::to_string(client.bottom - client.top));
  }

 private:
  static constexpr int kPadding = 12, kPitch = 86, kCardHeight = 78;
  static constexpr wchar_t kClassName[] = L"Vexolin.PageDouble";

  static LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = window_owner<PageDouble>(window, message, lparam);
    if (self && message == WM_PAINT) {
      self->paint();
      return 0;
    }
    if (self && message == WM_KEYDOWN && wparam == VK_ESCAPE) {
      self->write("key Escape");
      if (self->escape_not_taken_) self->escape_not_taken_();
      return 0;
    }
    if (self && message == WM_LBUTTONUP) {
      const int card = (GET_Y_LPARAM(lparam) - kPadding) / kPitch;
      if (card >= 0 && card < static_cast<int>(self->devices_.size()))
        self->request("set_default_device", {{"id", self->devices_[card]["id"]}});
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void paint() {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(view_, &paint);
    RECT client{};
    GetClientRect(view_, &client);
    HBRUSH panel = CreateSolidBrush(RGB(0x0b, 0x0c, 0x0e));
    FillRect(dc, &client, panel);
    DeleteObject(panel);
    SetBkMode(dc, TRANSPARENT);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      const bool active = devices_[i].value("is_default", false);
      RECT card{kPadding, kPadding + static_cast<LONG>(i) * kPitch, client.right - kPadding,
                kPadding + static_cast<LONG>(i) * kPitch + kCardHeight};
      HBRUSH fill = CreateSolidBrush(active ? RGB(0x3a, 0xf0, 0x6a) : RGB(0x17, 0x18, 0x1a));
      HGDIOBJ previous_brush = SelectObject(dc, fill);
      HGDIOBJ previous_pen = SelectObject(dc, GetStockObject(NULL_PEN));
      RoundRect(dc, card.left, card.top, card.right, card.bottom, 28, 28);
      SelectObject(dc, previous_pen);
      SelectObject(dc, previous_brush);
      DeleteObject(fill);
      SetTextColor(dc, active ? RGB(0x05, 0x0a, 0x05) : RGB(0xe6, 0xe6, 0xe6));
      const std::wstring name = to_wide(devices_[i].value("name", std::string()));
      RECT text = card;
      text.left += 24;
      DrawTextW(dc, name.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    }
    EndPaint(view_, &paint);
  }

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
  std::function<void()> escape_not_taken_;
  std::mutex mutex_;
  HWND view_ = nullptr;
  nlohmann::json devices_ = nlohmann::json::array();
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

// The first device list the page got.
nlohmann::json devices(const std::string& path) {
  for (const auto& line : read_lines(path))
    if (line.rfind(R"(in {"id":1,"ok":)", 0) == 0)
      return nlohmann::json::parse(line.substr(3))["ok"];
  return nlohmann::json::array();
}

// The last device list the page got, which its cards show: Wine may list the endpoints in
// another order from one enumeration to the next.
nlohmann::json latest_devices(const std::string& path) {
  nlohmann::json latest = nlohmann::json::array();
  for (const auto& line : read_lines(path)) {
    if (line.rfind(R"(in {"id":)", 0) != 0 || line.find(R"("ok":[)") == std::string::npos) continue;
    auto message = nlohmann::json::parse(line.substr(3), nullptr, false);
    if (message.is_object() && message.contains("ok") && message["ok"].is_array())
      latest = message["ok"];
  }
  return latest;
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
    return start_this_program(to_wide(arguments));
  }
  static DWORD wait(HANDLE process, DWORD milliseconds) {
    return exit_status_within(process, milliseconds);
  }

  bool started() {
    return eventually([&] { return tray() && popup(); }, 60s);
  }
  HWND tray() const { return FindWindowW(kTrayWindowClass, nullptr); }
  HWND popup() const { return FindWindowW(kPopupClassName, nullptr); }
  // A left click on the icon as the notification area reports it (version 4), at a point of
  // a taskbar at the bottom right. A user's clicks come further apart than the double-click
  // time (closer ones are one double click): so do these.
  void click(POINT at = {1880, 1060}) {
    const DWORD since = GetTickCount() - last_click_;
    if (last_click_ != 0 && since <= GetDoubleClickTime())
      std::this_thread::sleep_for(std::chrono::milliseconds(GetDoubleClickTime() - since + 50));
    last_click_ = GetTickCount();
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
  bool running() const { return process_ != nullptr; }

 private:
  std::string log_;
  HANDLE process_ = nullptr;
  DWORD last_click_ = 0;  // the tick of the last click
};

void set_exit_event() {
  auto event = make_windows_system()->create_named_event(vexolin_lib::config::kExitEventName);
  ASSERT_TRUE(event);
  ASSERT_TRUE(event.value()->set());
}

// A test of the running program: `start` runs it, and at the test's end the exit event ends
// it, which must end it with 0, unless the test has ended it itself.
class ProgramTest : public ::testing::Test {
 protected:
  void start(const std::string& extra = {}) {
    program_.emplace(extra);
    ASSERT_TRUE(program_->started()) << log_text(program_->log());
  }
  void TearDown() override {
    if (!program_ || !program_->running()) return;
    set_exit_event();
    EXPECT_EQ(program_->wait_for_exit(), 0u) << "the exit event ends the program with 0";
  }
  Program& program() { return *program_; }
  // The page has its first list and has sized the panel to it; the first list needs Wine's
  // audio driver to start, which takes a while on a busy machine.
  void wait_for_the_list() {
    ASSERT_TRUE(eventually(
        [&] { return has_line(program().log(), R"("command":"resize_selector")"); }, 60s))
        << "the page sized the panel to its list\n"
        << log_text(program().log());
  }

 private:
  std::optional<Program> program_;
};

// The program as the tests of the Win32 shell run it, with the page double in its window.
class WindowsProgram : public ProgramTest {
 protected:
  void SetUp() override { start(); }
};

// Saves what a window shows to the build tree's screenshots, for a person to look at.
void save_screenshot(const vexolin_lib::platform::Image& image, const std::string& name) {
  const std::string folder = std::string("Z:") + VEXOLIN_SCREENSHOTS;
  CreateDirectoryW(to_wide(folder).c_str(), nullptr);
  EXPECT_TRUE(save_png(image, folder + "\\" + name)) << name;
}

// RGB of a pixel of a captured picture.
std::uint32_t colour_at(const vexolin_lib::platform::Image& image, std::uint32_t x,
                        std::uint32_t y) {
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return (p[0] << 16) | (p[1] << 8) | p[2];
}

// Wine's own notification area, where icons sit from its left edge.
HWND wine_tray() {
  return FindWindowW(nullptr, L"Wine System Tray");
}

// The tray's picture once it holds still over many frames of the meter, as in silence.
std::optional<vexolin_lib::platform::Image> still_tray_picture() {
  std::optional<vexolin_lib::platform::Image> still;
  const bool held = eventually(
      [&] {
        auto before = capture_client(wine_tray());
        Sleep(700);  // many frames of the meter
        still = capture_client(wine_tray());
        return before && still && before == still;
      },
      60s);
  return held ? still : std::nullopt;
}

TEST_F(WindowsProgram, TrayClicksShowThePopupAtItsPlaceAndHideIt) {
  EXPECT_FALSE(program().popup_visible()) << "hidden until the first click";
  wait_for_the_list();

  program().click();
  ASSERT_TRUE(eventually([&] { return program().popup_visible(); }, 30s))
      << log_text(program().log());
  EXPECT_TRUE(eventually([&] { return has_line(program().log(), R"(in {"event":"audio-show")"); }));
  // The list the page got decides the height: 86 pixels a row and 24 more, at scale 1.
  const auto listed = devices(program().log());
  const std::size_t rows = listed.size();
  ASSERT_GT(rows, 0u);
  // The page's resize sets the size and then the place: between the two the window has the
  // new height at the old place, which for a list taller than three rows reaches below the
  // screen. The test waits for the place.
  RECT placed{};
  ASSERT_TRUE(eventually([&] {
    GetWindowRect(program().popup(), &placed);
    return placed.bottom - placed.top == static_cast<LONG>(86 * rows + 24) &&
           placed.left == 1920 - 576 - 8 && placed.bottom <= 1080;
  })) << "height "
      << placed.bottom - placed.top << " for " << rows << " rows; left " << placed.left
      << ", centred on the click but 8 pixels inside the edge; bottom " << placed.bottom;
  EXPECT_EQ(placed.right - placed.left, 576) << "a 1920-pixel work area at scale 1";
  EXPECT_LE(placed.right, 1920);
  EXPECT_LE(placed.bottom, 1080);
  EXPECT_GE(placed.left, 0);
  EXPECT_GE(placed.top, 0);
  // A frameless topmost tool window, see-through by the compositor (not a layered window).
  const LONG_PTR style = GetWindowLongPtrW(program().popup(), GWL_STYLE);
  const LONG_PTR extended = GetWindowLongPtrW(program().popup(), GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME));
  EXPECT_EQ(extended & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_LAYERED),
            WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  // The page's view fills the window: the default output's card is green where the screen
  // shows the window.
  const auto shown_list = latest_devices(program().log());  // what the cards show
  const auto default_row = static_cast<std::uint32_t>(
      std::find_if(shown_list.begin(), shown_list.end(),
                   [](const nlohmann::json& device) { return device["is_default"] == true; }) -
      shown_list.begin());
  ASSERT_LT(default_row, rows) << "one output is the default";
  std::optional<vexolin_lib::platform::Image> shown;
  EXPECT_TRUE(eventually([&] {
    shown = capture_window(program().popup());
    return shown && colour_at(*shown, 40, 12 + 86 * default_row + 39) == 0x3af06a;
  })) << "the popup on the screen";
  if (shown) save_screenshot(*shown, "windows-popup.png");

  program().click();
  EXPECT_TRUE(eventually([&] { return !program().popup_visible(); }, 30s))
      << "a second click hides\n"
      << log_text(program().log());
}

// The window that holds the keyboard focus in the program's UI thread.
HWND focused_in(HWND program_window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(program_window, nullptr);
  return thread && GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// Shown, the popup gives the keyboard to the page in it: Escape typed on the keyboard reaches
// the page's view, and Escape that no page takes hides the popup.
TEST_F(WindowsProgram, ThePopupGivesTheKeyboardToThePageAndEscapeHidesIt) {
  wait_for_the_list();
  program().click();
  ASSERT_TRUE(eventually([&] { return program().popup_visible(); }, 30s))
      << log_text(program().log());
  HWND view = FindWindowExW(program().popup(), nullptr, L"Vexolin.PageDouble", nullptr);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(eventually([&] { return focused_in(program().popup()) == view; }))
      << "the page's view has the focus, not the window around it";
  // Escape typed as the keyboard types it, into whatever window has the focus.
  INPUT keys[2] = {};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_ESCAPE;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  EXPECT_TRUE(eventually(
      [&] {
        SendInput(2, keys, sizeof(INPUT));
        return eventually([&] { return !program().popup_visible(); }, 2s);
      },
      30s))
      << log_text(program().log());
  EXPECT_TRUE(has_line(program().log(), "key Escape")) << "typed into the page's view";
}

// A real click of the X server on the icon in Wine's own notification area ("Wine System
// Tray", where icons sit from its left edge): the icon was added and speaks version 4.
TEST_F(WindowsProgram, AMouseClickOnTheIconInWinesTrayShowsThePopup) {
  const std::string click_icon =
      "xdotool search --name 'Wine System Tray' | head -n1 | "
      "xargs -I{} xdotool mousemove --window {} 10 10 click 1";
  ASSERT_TRUE(eventually(
      [&] {
        run_on_host(click_icon);
        return eventually([&] { return program().popup_visible(); }, 2s);
      },
      30s))
      << "the tray may take a moment to show the icon";
}

// The menu as the notification area opens it (version 4: WM_CONTEXTMENU); its last item,
// Quit, chosen with the keyboard. (Wine keeps a menu's items to its own process: they are read
// in WindowsTrayMenu.)
TEST_F(WindowsProgram, RightClickOpensTheMenuAndItsLastItemQuitsWithZero) {
  const WPARAM where = MAKEWPARAM(1880, 1060);
  PostMessageW(program().tray(), kTrayCallback, where, MAKELPARAM(WM_CONTEXTMENU, kTrayIconId));
  ASSERT_TRUE(eventually([&] {
    HWND menu = FindWindowW(L"#32768", nullptr);
    return menu && IsWindowVisible(menu);
  })) << "the menu is open";
  EXPECT_EQ(program().wait_for_exit(300), static_cast<DWORD>(STILL_ACTIVE));
  // Up wraps round to the last item; Enter chooses it.
  PostMessageW(program().tray(), WM_KEYDOWN, VK_UP, 0);
  PostMessageW(program().tray(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(program().wait_for_exit(), 0u);
}

// The icon as the notification area shows it: a picture that holds still in silence, moves
// while a tone plays, and comes back to the silent one when the tone ends.
TEST_F(WindowsProgram, TheTrayPictureFollowsAToneAndHoldsStillInSilence) {
  auto tray = [] { return capture_client(wine_tray()); };
  const auto silent = still_tray_picture();
  ASSERT_TRUE(silent) << "a picture that holds still";
  save_screenshot(magnified(*silent, 4), "windows-tray-silence.png");

  ASSERT_TRUE(play_tone_on_host("vx_speakers"));
  std::optional<vexolin_lib::platform::Image> playing;
  const bool moved = eventually(
      [&] {
        playing = tray();
        return playing && playing != silent;
      },
      30s);
  if (moved) {
    Sleep(1000);  // the meter risen to the tone, for the screenshot
    if (auto risen = tray()) playing = risen;
  }
  stop_tone_on_host();
  ASSERT_TRUE(moved) << "the meter shows the tone";
  save_screenshot(magnified(*playing, 4), "windows-tray-tone.png");
  EXPECT_TRUE(eventually([&] { return tray() == silent; }, 30s)) << "and falls back to silence";
}

// Explorer restarting loses every icon and announces itself with "TaskbarCreated": the icon,
// taken away from Wine's tray here, comes back.
TEST_F(WindowsProgram, TheIconComesBackWhenTheTaskbarIsCreatedAgain) {
  auto tray = [] { return capture_client(wine_tray()); };
  std::optional<vexolin_lib::platform::Image> shown, empty;
  ASSERT_TRUE(eventually([&] {
    shown = tray();
    return shown && colour_at(*shown, 8, 8) != colour_at(*shown, shown->width - 1, 8);
  })) << "the icon shows at the tray's left edge";
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = program().tray();
  icon.uID = kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &icon));
  ASSERT_TRUE(eventually([&] {
    empty = tray();
    return empty && colour_at(*empty, 8, 8) == colour_at(*empty, empty->width - 1, 8);
  })) << "gone from the tray";
  PostMessageW(program().tray(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(eventually([&] {
    auto again = tray();
    return again && colour_at(*again, 8, 8) != colour_at(*again, again->width - 1, 8);
  })) << "back in the tray";
}

// Whether Wine's tray shows an icon at its left edge.
bool tray_shows_an_icon() {
  HWND tray = wine_tray();
  if (!tray || !IsWindowVisible(tray)) return false;
  auto shown = capture_client(tray);
  return shown && colour_at(*shown, 8, 8) != colour_at(*shown, shown->width - 1, 8);
}

// Every way that ends the program with 0 takes its icon out of the tray first.
TEST_F(WindowsProgram, TheIconLeavesTheTrayWhenTheProgramEnds) {
  const std::pair<const char*, std::function<void(Program&)>> endings[] = {
      {"the exit event", [](Program&) { set_exit_event(); }},
      {"Quit in the menu",
       [](Program& program) {
         PostMessageW(program.tray(), kTrayCallback, MAKEWPARAM(1880, 1060),
                      MAKELPARAM(WM_CONTEXTMENU, kTrayIconId));
         ASSERT_TRUE(eventually([&] {
           HWND menu = FindWindowW(L"#32768", nullptr);
           return menu && IsWindowVisible(menu);
         })) << "the menu is open";
         PostMessageW(program.tray(), WM_KEYDOWN, VK_UP, 0);
         PostMessageW(program.tray(), WM_KEYDOWN, VK_RETURN, 0);
       }},
  };
  for (const auto& [what, end] : endings) {
    if (!program().running()) start();  // each ending ends a program of its own
    ASSERT_FALSE(HasFatalFailure()) << what;
    ASSERT_TRUE(eventually(tray_shows_an_icon, 30s)) << what << ": the icon is in the tray";
    end(program());
    ASSERT_EQ(program().wait_for_exit(), 0u) << what;
    // Wine, unlike Windows, drops the icons of a process that ended: the program's own
    // delete is what shows.
    EXPECT_TRUE(has_line(program().log(), "notify delete ok")) << what << "\n"
                                                               << log_text(program().log());
    EXPECT_FALSE(tray_shows_an_icon()) << what << ": the icon is gone";
  }
}

// The icon chosen with the keyboard (Space or Enter on it) opens the popup as a left click
// does. Wine cannot tell the icon's rectangle; the notification's anchor places the popup.
TEST_F(WindowsProgram, TheIconChosenWithTheKeyboardShowsThePopup) {
  wait_for_the_list();
  PostMessageW(program().tray(), kTrayCallback, MAKEWPARAM(1880, 1060),
               MAKELPARAM(NIN_KEYSELECT, kTrayIconId));
  RECT placed{};
  EXPECT_TRUE(eventually([&] {
    GetWindowRect(program().popup(), &placed);
    return program().popup_visible() && placed.left == 1920 - 576 - 8;
  })) << "shown at its place for the anchor; left "
      << placed.left;
}

// A real click on the second card: the page asks for that output to become the default. Wine
// has no policy-configuration class, so the answer is the stack's refusal, as a bare string.
TEST_F(WindowsProgram, AClickOnACardAsksToSwitchAndGetsTheStacksAnswer) {
  wait_for_the_list();
  const auto listed = devices(program().log());
  program().click();
  // Placed for the click once the page has sized it to its list.
  RECT placed{};
  ASSERT_TRUE(eventually([&] {
    GetWindowRect(program().popup(), &placed);
    return program().popup_visible() && placed.left == 1336 &&
           placed.bottom - placed.top == static_cast<LONG>(86 * listed.size() + 24);
  })) << "visible "
      << program().popup_visible() << ", left " << placed.left << ", height "
      << placed.bottom - placed.top << " for " << listed.size() << " rows\n"
      << log_text(program().log());
  // The cards show the list the page got last.
  const auto shown = latest_devices(program().log());
  const auto other = std::find_if(shown.begin(), shown.end(), [](const nlohmann::json& device) {
    return device["is_default"] == false;
  });
  ASSERT_NE(other, shown.end());
  const int row = static_cast<int>(other - shown.begin());
  const int x = (placed.left + placed.right) / 2, y = placed.top + 12 + 86 * row + 39;
  // The X server may show the window a moment after Wine has placed it: a click that found
  // nothing there is made again. A busy server may still have the window a little off where
  // Wine says it is, and the click land on a neighbour: any card but the default's asks.
  const std::string click =
      "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  const auto asked_for_another = [&] {
    for (const auto& device : shown)
      if (device["is_default"] == false &&
          has_line(program().log(), R"(out {"args":{"id":)" + device["id"].dump() +
                                        R"(},"command":"set_default_device")"))
        return true;
    return false;
  };
  EXPECT_TRUE(eventually(
      [&] {
        run_on_host(click);
        return eventually(asked_for_another, 2s);
      },
      30s))
      << log_text(program().log());
  EXPECT_TRUE(eventually([&] { return has_line(program().log(), R"("error":"0x80040154"})"); }))
      << log_text(program().log());
}

// The program over the policy double, which keeps a default of its own for the system and
// tells the program's watch when another program changes it.
class WindowsProgramOverThePolicyDouble : public ProgramTest {
 protected:
  void SetUp() override { start(); }
  PolicyDouble policy{VEXOLIN_POLICY_DOUBLE};
};

// Another program makes the output that plays the default: the meter hears it, and the
// panel opened next lists it as the default.
TEST_F(WindowsProgramOverThePolicyDouble,
       ADefaultMadeByAnotherProgramIsFollowedByTheMeterAndTheList) {
  wait_for_the_list();
  auto tray = [] { return capture_client(wine_tray()); };
  const auto silent = still_tray_picture();
  ASSERT_TRUE(silent) << "a picture that holds still";
  ASSERT_TRUE(play_tone_on_host("vx_hdmi"));
  ASSERT_TRUE(make_default_output(L"HDMI Monitor"));
  const bool moved = eventually(
      [&] {
        auto now = tray();
        return now && now != silent;
      },
      30s);
  stop_tone_on_host();
  EXPECT_TRUE(moved) << "the meter hears the new default's tone";
  program().click();
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& device : latest_devices(program().log()))
          if (device["name"] == "HDMI Monitor") return device["is_default"] == true;
        return false;
      },
      30s))
      << log_text(program().log());
}

// A UI thread of the test's own, running its message loop for the object's life.
class UiLoop {
 public:
  UiLoop() {
    std::promise<UiThread*> started;
    thread_ = std::thread([&started] {
      UiThread ui;
      started.set_value(&ui);
      ui.run();
    });
    ui_ = started.get_future().get();
  }
  ~UiLoop() {
    ui_->quit(0);
    thread_.join();
  }
  UiThread& ui() { return *ui_; }
  // Lets go of what was made on the UI thread, there.
  template <class Made>
  void release(Made& made) {
    (void)ui_->call<vexolin_lib::Status>([&]() -> vexolin_lib::Status {
      made.reset();
      return {};
    });
  }

 private:
  UiThread* ui_ = nullptr;
  std::thread thread_;
};

// A call from another thread once the loop has ended answers that the UI thread is gone; it
// neither waits for ever nor throws.
TEST(WindowsUiThread, ACallOnceTheLoopHasEndedIsAnError) {
  std::promise<UiThread*> started;
  std::promise<void> ended;
  std::promise<void> let_go;
  std::thread thread([&] {
    UiThread ui;
    started.set_value(&ui);
    ui.run();
    ended.set_value();
    let_go.get_future().wait();
  });
  UiThread* ui = started.get_future().get();
  EXPECT_TRUE(ui->call<vexolin_lib::Status>([] { return vexolin_lib::Status{}; }));
  ui->quit(0);
  ended.get_future().wait();
  auto late = ui->call<vexolin_lib::Status>([] { return vexolin_lib::Status{}; });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), vexolin_lib::platform::windows_backend::kUiThreadGone);
  let_go.set_value();
  thread.join();
}

// An icon made in the test: one colour, so that the tray shows where it is.
vexolin_lib::platform::TrayIconSpec test_icon_spec() {
  vexolin_lib::platform::TrayIconSpec spec;
  spec.id = "main";
  spec.image = {64, 64, {}};
  for (int i = 0; i < 64 * 64; ++i)
    spec.image.rgba.insert(spec.image.rgba.end(), {255, 0, 255, 255});
  spec.tooltip = "Vexolin";
  return spec;
}

// The notification icon with the core's menu, in this process, where the open menu can be read
// (Wine keeps a menu's items to the process that made it): its items as the core lists them,
// the version greyed, and an item chosen with the keyboard is reported by its index.
TEST(WindowsTrayMenu, HoldsTheCoresItemsAndAChosenItemReachesItsHandler) {
  UiLoop loop;
  std::promise<std::size_t> chosen;
  auto spec = test_icon_spec();
  spec.menu = vexolin_lib::tray_menu_items(vexolin_lib::product_facts());
  auto icon = make_notification_icon(loop.ui(), spec,
                                     {{}, [&](std::size_t index) { chosen.set_value(index); }});
  ASSERT_TRUE(icon) << icon.error();

  PostMessageW(FindWindowW(kTrayWindowClass, nullptr), kTrayCallback, MAKEWPARAM(1880, 1060),
               MAKELPARAM(WM_CONTEXTMENU, kTrayIconId));
  HWND menu_window = nullptr;
  ASSERT_TRUE(eventually([&] {
    menu_window = FindWindowW(L"#32768", nullptr);
    return menu_window && IsWindowVisible(menu_window);
  })) << "the menu is open";
  auto* menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
  ASSERT_EQ(GetMenuItemCount(menu), static_cast<int>(spec.menu.size()));
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    const auto& expected = spec.menu[i];
    wchar_t text[128] = {};
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    item.dwTypeData = text;
    item.cch = 128;
    ASSERT_TRUE(GetMenuItemInfoW(menu, i, TRUE, &item));
    EXPECT_EQ((item.fType & MFT_SEPARATOR) != 0,
              expected.kind == vexolin_lib::platform::MenuItemKind::separator)
        << i;
    EXPECT_EQ(from_wide(text), expected.text) << i;
    if (expected.kind != vexolin_lib::platform::MenuItemKind::separator) {  // always greyed
      EXPECT_EQ((item.fState & MFS_DISABLED) == 0, expected.enabled) << i;
    }
  }
  if (auto shown = capture_window(menu_window)) save_screenshot(*shown, "windows-menu.png");
  // Up wraps round to Quit, the next Up passes the separator to the link.
  HWND tray = FindWindowW(kTrayWindowClass, nullptr);
  for (WPARAM key : {VK_UP, VK_UP, VK_RETURN}) PostMessageW(tray, WM_KEYDOWN, key, 0);
  auto choice = chosen.get_future();
  ASSERT_EQ(choice.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(choice.get(), 1u) << "the link";
  loop.release(icon.value());
}

// At log-on the taskbar is often not there yet and refuses the icon: the icon is added again
// until it is taken, and then shows.
TEST(WindowsTrayIcon, ARefusedFirstAddIsRetriedUntilTheTaskbarTakesIt) {
  UiLoop loop;
  std::atomic<int> adds = 0;
  auto notify = [&](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
    if (message == NIM_ADD && ++adds <= 2) return FALSE;  // no taskbar yet
    return Shell_NotifyIconW(message, data);
  };
  auto icon = make_notification_icon(loop.ui(), test_icon_spec(), {}, notify);
  ASSERT_TRUE(icon) << "a refused icon is no failure: " << icon.error();
  EXPECT_TRUE(eventually(tray_shows_an_icon, 30s)) << "added after " << adds << " tries";
  EXPECT_EQ(adds, 3) << "and not added again once taken";

  (void)loop.ui().call<vexolin_lib::Status>([&]() -> vexolin_lib::Status {
    icon.value()->remove();
    return {};
  });
  EXPECT_TRUE(eventually([] { return !tray_shows_an_icon(); })) << "removed at once";
  loop.release(icon.value());
}

// The notification area's calls an icon made, in order, as the shell was asked them.
struct NotifyLog {
  std::mutex mutex;
  std::vector<DWORD> calls;
  void record(DWORD message) {
    std::lock_guard<std::mutex> held(mutex);
    calls.push_back(message);
  }
  // The shell's own call, noted; `answer` may change what the icon is told of its outcome.
  NotifyCall through_shell(std::function<BOOL(DWORD message, BOOL done)> answer = {}) {
    return [this, answer](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
      record(message);
      const BOOL done = Shell_NotifyIconW(message, data);
      return answer ? answer(message, done) : done;
    };
  }
  std::vector<DWORD> taken() {
    std::lock_guard<std::mutex> held(mutex);
    return calls;
  }
  int count(DWORD message) {
    const auto all = taken();
    return static_cast<int>(std::count(all.begin(), all.end(), message));
  }
};

// What the shell answers decides nothing about what the icon then believes is there: an add
// that the shell reports failed but applied is modified and counts as there, a new taskbar
// gets a delete before the add, and the icon is deleted when it goes, whatever came before.
TEST(WindowsTrayIcon, TheIconIsTakenForPresentOnlyAsTheShellShowsIt) {
  UiLoop loop;
  NotifyLog log;
  // The shell's wait runs out on the add, which it applied all the same.
  auto notify = log.through_shell(
      [](DWORD message, BOOL done) -> BOOL { return message == NIM_ADD ? FALSE : done; });
  auto icon = make_notification_icon(loop.ui(), test_icon_spec(), {}, notify);
  ASSERT_TRUE(icon);
  ASSERT_TRUE(eventually(tray_shows_an_icon, 30s));
  EXPECT_EQ(log.taken(), (std::vector<DWORD>{NIM_ADD, NIM_MODIFY, NIM_SETVERSION}))
      << "present after the modify, not added again";
  std::this_thread::sleep_for(std::chrono::milliseconds(kTrayAddRetryMs + 500));
  EXPECT_EQ(log.count(NIM_ADD), 1) << "no retry for an icon that is there";

  // A picture reaches the icon as a modify.
  ASSERT_TRUE(icon.value()->set_image(test_icon_spec().image));
  EXPECT_TRUE(eventually([&] { return log.count(NIM_MODIFY) == 2; }));

  HWND tray = FindWindowW(kTrayWindowClass, nullptr);
  SendMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  const auto after_restart = log.taken();
  ASSERT_GE(after_restart.size(), 6u);
  EXPECT_EQ(std::vector<DWORD>(after_restart.begin() + 4, after_restart.begin() + 6),
            (std::vector<DWORD>{NIM_DELETE, NIM_ADD}));

  (void)loop.ui().call<vexolin_lib::Status>([&]() -> vexolin_lib::Status {
    icon.value()->remove();
    return {};
  });
  EXPECT_EQ(log.taken().back(), static_cast<DWORD>(NIM_DELETE));
  EXPECT_FALSE(tray_shows_an_icon());
  loop.release(icon.value());
}

// The icon is made at the size the taskbar's scale asks for, asked again whenever that may have
// changed: a new DPI for its window, a restarted Explorer; later pictures come at the new size.
TEST(WindowsTrayIcon, TheIconFollowsTheTaskbarsScale) {
  UiLoop loop;
  std::mutex mutex;
  using Sent = std::pair<DWORD, int>;  // the message, the side of the icon it carried
  std::vector<Sent> icons;
  std::atomic<std::uint32_t> side{16};
  auto notify = [&](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
    if ((message == NIM_ADD || message == NIM_MODIFY) && (data->uFlags & NIF_ICON)) {
      ICONINFO info{};
      int width = 0;
      if (GetIconInfo(data->hIcon, &info)) {
        BITMAP bitmap{};
        if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap))
          width = bitmap.bmWidth;
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
      }
      std::lock_guard<std::mutex> held(mutex);
      icons.emplace_back(message, width);
    }
    return Shell_NotifyIconW(message, data);
  };
  auto icon = make_notification_icon(loop.ui(), test_icon_spec(), {}, notify,
                                     [&](HWND) { return side.load(); });
  ASSERT_TRUE(icon);
  const auto last = [&] {
    std::lock_guard<std::mutex> held(mutex);
    return icons.empty() ? Sent{0, 0} : icons.back();
  };
  ASSERT_TRUE(eventually([&] { return last() == Sent{NIM_ADD, 16}; }));
  HWND tray = FindWindowW(kTrayWindowClass, nullptr);
  side = 24;
  RECT suggested{0, 0, 0, 0};
  SendMessageW(tray, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(last(), (Sent{NIM_MODIFY, 24})) << "a new DPI";
  side = 32;
  SendMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_EQ(last(), (Sent{NIM_ADD, 32})) << "a restarted Explorer";
  ASSERT_TRUE(icon.value()->set_image(test_icon_spec().image));
  EXPECT_TRUE(eventually([&] { return last() == Sent{NIM_MODIFY, 32}; })) << "the next picture";
  loop.release(icon.value());
}

// Pictures offered far faster than the taskbar takes them (a hung Explorer blocks every call
// into it) wait in one slot: the UI thread's queue holds one wake-up, the taskbar gets the
// newest picture, and a picture it refused is offered again without the renderer's help.
TEST(WindowsTrayIcon, PicturesNeverPileUpAndARefusedOneComesAgain) {
  UiLoop loop;
  NotifyLog log;
  std::atomic<int> refusals = 0;
  auto notify = [&](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
    log.record(message);
    if (message == NIM_MODIFY && refusals > 0) {
      --refusals;
      return FALSE;
    }
    return Shell_NotifyIconW(message, data);
  };
  auto icon = make_notification_icon(loop.ui(), test_icon_spec(), {}, notify);
  ASSERT_TRUE(icon);
  ASSERT_TRUE(eventually([&] { return log.count(NIM_SETVERSION) == 1; }));
  // The UI thread is held, as a call into a hung Explorer holds it.
  std::promise<void> release;
  loop.ui().post([held = release.get_future().share()] { held.wait(); });
  auto picture = test_icon_spec().image;
  for (int frame = 0; frame < 5000; ++frame) {
    picture.rgba[0] = static_cast<std::uint8_t>(frame);
    ASSERT_TRUE(icon.value()->set_image(picture));
  }
  release.set_value();
  EXPECT_TRUE(eventually([&] { return log.count(NIM_MODIFY) == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.count(NIM_MODIFY), 1) << "5000 pictures made one modify";

  // The renderer hears of the refusal once: from the offer that met it when the UI thread
  // was quicker than the offer's return (a busy machine), else from the next.
  refusals = 1;
  const bool heard_at_once = !icon.value()->set_image(picture);
  EXPECT_TRUE(eventually([&] { return log.count(NIM_MODIFY) == 3; }, 5s))
      << "refused, then taken when offered again";
  const bool heard_next = !icon.value()->set_image(picture);
  EXPECT_NE(heard_at_once, heard_next) << "the renderer hears of the refusal once";
  loop.release(icon.value());
}

// A click comes as the button's release, and the shell may follow it with a selection
// (NIN_SELECT); Enter on a chosen icon can send its NIN_KEYSELECT twice; a double click brings
// two releases. Each gesture opens or closes the panel once; two clicks further apart than the
// double-click time are two gestures (the helper keeps gestures that far apart).
TEST(WindowsTrayIcon, EachGestureActivatesTheIconOnce) {
  UiLoop loop;
  std::mutex mutex;
  int activations = 0;
  vexolin_lib::platform::TrayEvents events;
  events.event = [&](const vexolin_lib::platform::TrayEvent& event) {
    if (event.button == vexolin_lib::platform::MouseButton::left &&
        event.state == vexolin_lib::platform::ButtonState::released) {
      std::lock_guard<std::mutex> held(mutex);
      ++activations;
    }
  };
  auto icon = make_notification_icon(loop.ui(), test_icon_spec(), events);
  ASSERT_TRUE(icon);
  HWND tray = FindWindowW(kTrayWindowClass, nullptr);
  const auto gesture = [&](std::initializer_list<UINT> notifications) {
    {
      std::lock_guard<std::mutex> held(mutex);
      activations = 0;
    }
    for (UINT notification : notifications)
      SendMessageW(tray, kTrayCallback, MAKEWPARAM(1880, 1060),
                   MAKELPARAM(notification, kTrayIconId));
    std::this_thread::sleep_for(std::chrono::milliseconds(GetDoubleClickTime() + 100));
    std::lock_guard<std::mutex> held(mutex);
    return activations;
  };
  EXPECT_EQ(gesture({WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}), 1) << "a click";
  EXPECT_EQ(gesture({NIN_SELECT}), 1) << "selected, then Enter";
  EXPECT_EQ(gesture({NIN_KEYSELECT, NIN_KEYSELECT}), 1) << "Enter on the chosen icon";
  EXPECT_EQ(gesture({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}), 1)
      << "a double click";
  EXPECT_EQ(gesture({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}), 1)
      << "a second click within the double-click time";
  EXPECT_EQ(gesture({WM_LBUTTONDOWN, WM_LBUTTONUP}) + gesture({WM_LBUTTONDOWN, WM_LBUTTONUP}), 2)
      << "two clicks apart";
  loop.release(icon.value());
}

// A menu left with Escape gives the keyboard focus back to the notification area.
TEST(WindowsTrayMenu, EscapeGivesTheNotificationAreaItsFocusBack) {
  UiLoop loop;
  NotifyLog log;
  auto notify = log.through_shell();
  auto spec = test_icon_spec();
  spec.menu = vexolin_lib::tray_menu_items(vexolin_lib::product_facts());
  auto icon = make_notification_icon(loop.ui(), spec, {}, notify);
  ASSERT_TRUE(icon);
  HWND tray = FindWindowW(kTrayWindowClass, nullptr);
  const auto menu_opens = [tray] {
    PostMessageW(tray, kTrayCallback, MAKEWPARAM(1880, 1060),
                 MAKELPARAM(WM_CONTEXTMENU, kTrayIconId));
    return eventually([] {
      HWND menu = FindWindowW(L"#32768", nullptr);
      return menu && IsWindowVisible(menu);
    });
  };
  ASSERT_TRUE(menu_opens());
  PostMessageW(tray, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(eventually([&] { return log.count(NIM_SETFOCUS) == 1; }));
  EXPECT_TRUE(eventually([] { return !IsWindowVisible(FindWindowW(L"#32768", nullptr)); }));

  // Left with a click elsewhere (the pointer is far from the menu at the screen's corner): the
  // focus goes where the click went, and the last menu's Escape is not taken for this one's.
  ASSERT_TRUE(menu_opens()) << "again";
  SetCursorPos(100, 100);
  PostMessageW(tray, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
  PostMessageW(tray, WM_LBUTTONUP, 0, MAKELPARAM(100, 100));
  EXPECT_TRUE(eventually([] { return !IsWindowVisible(FindWindowW(L"#32768", nullptr)); }))
      << "the click closes the menu";
  // The menu's handler has run to its end.
  (void)loop.ui().call<vexolin_lib::Status>([] { return vexolin_lib::Status{}; });
  EXPECT_EQ(log.count(NIM_SETFOCUS), 1);
  loop.release(icon.value());
}

// The web view runtime double (tests/doubles), installed for this user where the program's
// runtime search looks: the updater's version under its client key, the DLL in that version's
// folder. The program then runs its own web view host against it.
class WebViewDouble : public ProgramTest {
 protected:
  static constexpr wchar_t kClient[] =
      L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  static constexpr wchar_t kVersion[] = L"120.0.0.1";
  // For this user (the updater's per-user install), or for the machine as Windows 11 has it:
  // the 32-bit view of the machine's software key, and the 32-bit program files folder.
  explicit WebViewDouble(bool per_machine = false)
      : root_key_(per_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER),
        client_key_(std::wstring(per_machine ? L"SOFTWARE\\WOW6432Node\\" : L"Software\\") +
                    kClient) {
    wchar_t data[MAX_PATH] = {};
    if (per_machine) {
      PWSTR programs = nullptr;
      SHGetKnownFolderPath(FOLDERID_ProgramFilesX86, 0, nullptr, &programs);
      root_ = std::wstring(programs ? programs : L"") + L"\\Microsoft\\EdgeWebView";
      CoTaskMemFree(programs);
    } else {
      GetEnvironmentVariableW(L"LOCALAPPDATA", data, MAX_PATH);
      root_ = std::wstring(data) + L"\\Microsoft\\EdgeWebView";
    }
    std::wstring folder = root_ + L"\\Application\\" + kVersion + L"\\EBWebView\\x64";
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    CopyFileW((L"Z:" + to_wide(VEXOLIN_WEBVIEW_DOUBLE)).c_str(),
              (folder + L"\\EmbeddedBrowserWebView.dll").c_str(), FALSE);
    RegSetKeyValueW(root_key_, client_key_.c_str(), L"pv", REG_SZ, kVersion, sizeof kVersion);
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    script_ = std::wstring(temp) + L"vexolin-webview.script";
    DeleteFileW(script_.c_str());
    SetEnvironmentVariableW(L"VEXOLIN_WEBVIEW_SCRIPT", script_.c_str());
  }
  ~WebViewDouble() override {
    RegDeleteTreeW(root_key_, client_key_.c_str());
    SHFileOperationW_delete(root_);
    DeleteFileW(script_.c_str());
  }
  void script(const std::string& lines) { std::ofstream(script_.c_str()) << lines; }
  // Every call the program made on the browser's objects came from the browser's thread.
  void TearDown() override {
    ProgramTest::TearDown();
    if (has_line(program().log(), "wrong thread"))
      ADD_FAILURE() << "a call from another thread\n" << log_text(program().log());
  }
  // The page got its list from the program, and a click shows the popup.
  void expect_a_working_panel() {
    ASSERT_TRUE(
        eventually([&] { return has_line(program().log(), R"(in {"id":1,"ok":[{"id":)"); }, 60s))
        << log_text(program().log());
    program().click();
    EXPECT_TRUE(eventually([&] { return program().popup_visible(); }, 30s));
  }
  // The web view's bounds as last set, against the popup's client area.
  bool bounds_fill_the_popup() {
    std::string last;
    for (const auto& line : read_lines(program().log()))
      if (line.rfind("bounds ", 0) == 0) last = line;
    RECT client{};
    if (!GetClientRect(program().popup(), &client)) return false;
    return last == "bounds " + std::to_string(client.right - client.left) + " " +
                       std::to_string(client.bottom - client.top);
  }
  // A command to the double in the program, as the browser or the page would act.
  static void tell(const std::string& command) {
    HWND double_window = FindWindowExW(HWND_MESSAGE, nullptr, L"Vexolin.WebViewDouble", nullptr);
    ASSERT_NE(double_window, nullptr);
    COPYDATASTRUCT data{0, static_cast<DWORD>(command.size()), const_cast<char*>(command.data())};
    SendMessageW(double_window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  }
  static int count(const std::string& log, const std::string& line) {
    int found = 0;
    for (const auto& each : read_lines(log)) found += each == line;
    return found;
  }
  static void SHFileOperationW_delete(const std::wstring& folder) {
    std::wstring from = folder + L'\0';  // the list ends with a second NUL
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
  }
  HKEY root_key_;
  std::wstring client_key_, root_, script_;
};

class WebViewDoubleForTheMachine : public WebViewDouble {
 protected:
  WebViewDoubleForTheMachine() : WebViewDouble(true) {}
};

// The real host over the double: the page is served from memory, its requests are answered,
// a tray click shows it sized, placed, visible and focused, and a second click hides it and
// tells the web view.
TEST_F(WebViewDouble, TheProgramsWebViewServesThePageAndFollowsThePopup) {
  start(" --web-view");
  ASSERT_TRUE(eventually([&] { return has_line(program().log(), "served 200"); }, 30s))
      << log_text(program().log());
  EXPECT_TRUE(has_line(program().log(), "navigate https://panel.vexolin.invalid/index.html"));
  EXPECT_TRUE(
      eventually([&] { return has_line(program().log(), R"(in {"id":1,"ok":[{"id":)"); }, 60s))
      << "the device list\n"
      << log_text(program().log());
  EXPECT_TRUE(eventually([&] {
    return has_line(program().log(), R"(in {"id":2,"error":"command nope not found"})");
  }));
  EXPECT_TRUE(has_line(program().log(), "visible 0")) << "made hidden, as the popup is";

  program().click();
  ASSERT_TRUE(eventually([&] { return program().popup_visible(); }, 30s))
      << log_text(program().log());
  EXPECT_TRUE(eventually([&] { return has_line(program().log(), "visible 1"); }));
  EXPECT_TRUE(eventually([&] { return has_line(program().log(), "focus"); })) << "the page's keys";
  EXPECT_TRUE(eventually([&] { return has_line(program().log(), "moved"); })) << "placed";
  EXPECT_TRUE(eventually([&] { return has_line(program().log(), R"(in {"event":"audio-show")"); }));
  EXPECT_TRUE(
      eventually([&] { return has_line(program().log(), R"("command":"resize_selector")"); }));
  EXPECT_TRUE(eventually([&] { return bounds_fill_the_popup(); }))
      << "the web view keeps the popup's client area after each resize\n"
      << log_text(program().log());
  const int hidden_before = count(program().log(), "visible 0");
  program().click();
  ASSERT_TRUE(eventually([&] { return !program().popup_visible(); }, 30s));
  EXPECT_TRUE(eventually([&] { return count(program().log(), "visible 0") > hidden_before; }))
      << "the web view hears of the hide";
}

// The runtime installed for every user of the machine, where Windows 11 has it, is found by
// the program's own search.
TEST_F(WebViewDoubleForTheMachine, TheRuntimeInstalledForTheMachineServesThePanel) {
  start(" --web-view");
  expect_a_working_panel();
}

// A profile still held by an upgrade's old browser processes fails the first web views: the
// host tries again by itself, and the panel works.
TEST_F(WebViewDouble, CreationFailuresAreFollowedByAWorkingPanel) {
  script("fail-environments 2\nfail-controllers 1\n");
  start(" --web-view");
  ASSERT_TRUE(eventually([&] { return has_line(program().log(), "served 200"); }, 30s))
      << log_text(program().log());
  EXPECT_EQ(count(program().log(), "environment"), 4)
      << "two failed, one whose controller failed, one that worked\n"
      << log_text(program().log());
  program().click();
  EXPECT_TRUE(eventually([&] { return program().popup_visible(); }, 30s));
}

// A runtime that never gives a web view: the click that waited for one shows, once no attempt
// is left, the popup with plain text of why and where the runtime comes from.
TEST_F(WebViewDouble, ARuntimeThatNeverGivesAWebViewIsExplainedInThePopupsPlace) {
  script("fail-environments 1000\n");
  start(" --web-view");
  program().click();
  HWND notice = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        notice = FindWindowExW(program().popup(), nullptr, L"Static", nullptr);
        return program().popup_visible() && notice && IsWindowVisible(notice);
      },
      60s))
      << log_text(program().log());
  wchar_t text[512] = {};
  GetWindowTextW(notice, text, 512);
  const std::string said = from_wide(text);
  EXPECT_NE(said.find("WebView2 Runtime did not start"), std::string::npos) << said;
  EXPECT_NE(said.find(from_wide(vexolin_lib::platform::windows_backend::kRuntimeDownloadAddress)),
            std::string::npos)
      << said;
  EXPECT_FALSE(has_line(program().log(), "controller")) << log_text(program().log());
}

// A runtime that gives no environment, beside another installed channel: the host goes on to
// the next one the search found, and the panel works.
TEST_F(WebViewDouble, ABrokenRuntimeGivesWayToTheNextInstalledChannel) {
  static constexpr wchar_t kBetaVersion[] = L"121.0.0.2";
  const std::wstring beta_key =
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
  wchar_t data[MAX_PATH] = {};
  GetEnvironmentVariableW(L"LOCALAPPDATA", data, MAX_PATH);
  const std::wstring beta_root = std::wstring(data) + L"\\Microsoft\\Edge Beta";
  const std::wstring folder = beta_root + L"\\Application\\" + kBetaVersion + L"\\EBWebView\\x64";
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW((L"Z:" + to_wide(VEXOLIN_WEBVIEW_DOUBLE)).c_str(),
                        (folder + L"\\EmbeddedBrowserWebView.dll").c_str(), FALSE));
  RegSetKeyValueW(HKEY_CURRENT_USER, beta_key.c_str(), L"pv", REG_SZ, kBetaVersion,
                  sizeof kBetaVersion);
  script("broken-runtime " + from_wide(kVersion) + "\n");
  start(" --web-view");
  expect_a_working_panel();
  EXPECT_EQ(count(program().log(), "environment"), 3)
      << "twice the broken one, as the loader tries, then the next\n"
      << log_text(program().log());
  TearDown();
  RegDeleteTreeW(HKEY_CURRENT_USER, beta_key.c_str());
  SHFileOperationW_delete(beta_root);
}

// A controller refused for a state the same attempt would meet again is tried at the next
// show, which then has its panel.
TEST_F(WebViewDouble, ARefusedControllerIsTriedAgainAtTheNextShow) {
  script("refuse-controllers 1\n");
  start(" --web-view");
  ASSERT_TRUE(eventually([&] { return has_line(program().log(), "controller refused"); }, 30s))
      << log_text(program().log());
  program().click();
  ASSERT_TRUE(eventually([&] { return has_line(program().log(), "served 200"); }, 30s))
      << log_text(program().log());
  EXPECT_TRUE(eventually([&] { return program().popup_visible(); }, 30s));
  EXPECT_EQ(count(program().log(), "environment"), 2) << log_text(program().log());
}

// A browser process that exits takes the web view with it: a new environment, and the page
// again, without waiting for a click.
TEST_F(WebViewDouble, ABrowserProcessExitIsFollowedByANewWebView) {
  start(" --web-view");
  ASSERT_TRUE(eventually([&] { return has_line(program().log(), "served 200"); }, 30s))
      << log_text(program().log());
  tell("process-failed 0");
  EXPECT_TRUE(eventually([&] { return count(program().log(), "served 200") == 2; }, 30s))
      << log_text(program().log());
  EXPECT_EQ(count(program().log(), "environment"), 2);
  EXPECT_EQ(count(program().log(), "close"), 1) << "the dead one closed";
  EXPECT_FALSE(has_line(program().log(), "call on an exited browser"))
      << "only Close and Release go to the dead web view\n"
      << log_text(program().log());
  program().click();
  EXPECT_TRUE(eventually([&] { return program().popup_visible(); }, 30s));
}

// A render process that exits takes the document with it: the host reloads it, and the page
// asks for its list again and gets it. (An answer to the first document may be lost with it,
// as a message to a document that is gone is.)
TEST_F(WebViewDouble, ARenderProcessExitIsFollowedByTheReloadedPage) {
  start(" --web-view");
  ASSERT_TRUE(eventually([&] { return count(program().log(), "served 200") == 1; }, 30s))
      << log_text(program().log());
  tell("process-failed 1");
  EXPECT_TRUE(eventually([&] { return count(program().log(), "served 200") == 2; }, 30s))
      << log_text(program().log());
  EXPECT_EQ(count(program().log(), "reload"), 1);
  // Whether the reloaded document's request for the list, asked after the reload, is answered
  // with a list.
  const auto reloaded_page_has_its_list = [&] {
    bool reloaded = false;
    std::string asked;
    for (const auto& line : read_lines(program().log())) {
      if (line == "reload") reloaded = true;
      const auto request = line.find(R"("command":"get_audio_devices","id":)");
      if (reloaded && line.rfind("out ", 0) == 0 && request != std::string::npos)
        asked = line.substr(request + 35, line.find('}', request) - request - 35);
      if (!asked.empty() && line.rfind(R"(in {"id":)" + asked + R"(,"ok":[{"id":)", 0) == 0)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually(reloaded_page_has_its_list, 30s)) << "the reloaded page's list\n"
                                                           << log_text(program().log());
}

// A bridge script the browser could not add (aborted, or refused in its state) is no page:
// the host makes the web view again, and the panel works.
TEST_F(WebViewDouble, ABridgeScriptThatFailsToAddIsFollowedByAWorkingPanel) {
  script("fail-scripts 2\n");
  start(" --web-view");
  expect_a_working_panel();
  EXPECT_EQ(count(program().log(), "script failed"), 2);
  EXPECT_EQ(count(program().log(), "environment"), 3) << log_text(program().log());
  EXPECT_FALSE(has_line(program().log(), "page without its bridge"));
}

// A card clicked in the page reaches the system's policy class (a double of its own here)
// through the program's own host and switch, every role in turn, and the page hears the answer.
TEST_F(WebViewDouble, ACardClickedInThePageSwitchesThroughThePolicyClass) {
  PolicyDouble policy(VEXOLIN_POLICY_DOUBLE);
  start(" --web-view");
  ASSERT_TRUE(eventually([&] { return devices(program().log()).size() > 1; }, 60s))
      << log_text(program().log());
  std::string id;
  for (const auto& device : devices(program().log()))
    if (device["name"] == "HDMI Monitor") id = device["id"];
  ASSERT_FALSE(id.empty()) << log_text(program().log());
  const auto click =
      nlohmann::json{{"id", 50}, {"command", "set_default_device"}, {"args", {{"id", id}}}};
  tell("message " + click.dump());
  EXPECT_TRUE(
      eventually([&] { return has_line(program().log(), R"(in {"id":50,"ok":null})"); }, 10s))
      << log_text(program().log());
  EXPECT_EQ(policy.calls(), (std::vector<std::string>{id + " 0", id + " 1", id + " 2"}));
}

// What the program says while its page is still loading (a click's show) waits for the page,
// and reaches it once it has spoken; nothing is posted into a document that is not there.
TEST_F(WebViewDouble, WhatThePopupSaysWhileThePageLoadsReachesItOnceLoaded) {
  script("slow-page 1500\n");
  start(" --web-view");
  ASSERT_TRUE(eventually([&] { return has_line(program().log(), "served 200"); }, 30s))
      << log_text(program().log());
  program().click();
  ASSERT_TRUE(eventually([&] { return program().popup_visible(); }, 30s));
  EXPECT_TRUE(
      eventually([&] { return has_line(program().log(), R"(in {"event":"audio-show")"); }, 30s))
      << log_text(program().log());
  EXPECT_FALSE(has_line(program().log(), "dropped ")) << log_text(program().log());
  EXPECT_FALSE(has_line(program().log(), "page without its bridge"));
}

// A click while the web view is still being made shows no empty window: the popup comes once
// its web view is there.
TEST_F(WebViewDouble, AClickDuringASlowCreationShowsThePopupOnceItsWebViewIsThere) {
  script("slow-controllers 1500\n");
  start(" --web-view");
  ASSERT_TRUE(eventually([&] { return has_line(program().log(), "controller"); }, 30s))
      << log_text(program().log());
  program().click();
  ASSERT_TRUE(eventually([&] { return program().popup_visible(); }, 30s))
      << log_text(program().log());
  EXPECT_TRUE(has_line(program().log(), "controller made"))
      << "shown before its web view was made\n"
      << log_text(program().log());
  EXPECT_TRUE(eventually([&] { return has_line(program().log(), "visible 1"); }));
}

// Another window that takes the focus while the popup still waits for its web view does not
// undo the click: the popup was never shown, so it lost nothing, and it comes once its web
// view is there.
TEST_F(WebViewDouble, AWindowTakingTheFocusDuringASlowCreationLeavesTheClickToCome) {
  script("slow-controllers 3000\n");
  start(" --web-view");
  ASSERT_TRUE(eventually([&] { return has_line(program().log(), "controller"); }, 30s))
      << log_text(program().log());
  program().click();
  HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_POPUP | WS_VISIBLE, 100, 100,
                               200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  // Keeps the focus on the other window until the popup's web view is made.
  EXPECT_TRUE(eventually(
      [&] {
        SetForegroundWindow(other);
        return has_line(program().log(), "controller made");
      },
      30s))
      << log_text(program().log());
  EXPECT_TRUE(eventually([&] { return program().popup_visible(); }, 30s))
      << "the click's popup\n"
      << log_text(program().log());
  DestroyWindow(other);
}

// A runtime older than the interfaces the host would like (a transparent background, the
// browser's own keys off) still gives a working panel.
TEST_F(WebViewDouble, AnOlderRuntimeWithoutTheNewerInterfacesStillServesThePanel) {
  script("old-runtime\n");
  start(" --web-view");
  expect_a_working_panel();
  EXPECT_TRUE(eventually([&] { return has_line(program().log(), R"(in {"event":"audio-show")"); }));
}

// Escape in a web view whose page has not spoken yet is taken by the host, and hides the
// popup once the browser's call has returned.
TEST_F(WebViewDouble, EscapeBeforeThePageHasSpokenHidesThePopup) {
  script("silent-page\n");
  start(" --web-view");
  ASSERT_TRUE(eventually([&] { return has_line(program().log(), "served 200"); }, 30s));
  program().click();
  ASSERT_TRUE(eventually([&] { return program().popup_visible(); }, 30s));
  tell("escape");
  EXPECT_TRUE(has_line(program().log(), "escape handled 1")) << log_text(program().log());
  EXPECT_TRUE(eventually([&] { return !program().popup_visible(); }, 10s));
}

// The program's own page in a real browser engine (tests/page/webview-runner.mjs, which runs
// this suite): the runtime double carries the program's document, its bridge script and every
// message to headless Chromium and back. The walk a user makes: the page lists the outputs
// from the program's answer, a tray click shows the popup, a click on a card reaches the
// policy class for every role, the popup hides a moment after, and the reloaded page shows the
// new default.
class RealPage : public WebViewDouble {};

TEST_F(RealPage, TheOutputsShowAsCardsAndAClickOnOneSwitchesAndHidesThePopup) {
  ASSERT_NE(std::getenv("VEXOLIN_PAGE_RUNNER"), nullptr) << "run by tests/page/webview-runner.mjs";
  PolicyDouble policy(VEXOLIN_POLICY_DOUBLE);
  start(" --web-view");
  ASSERT_TRUE(eventually([&] { return has_line(program().log(), "loaded 1"); }, 60s))
      << log_text(program().log());
  const auto shown_cards = [&] {
    nlohmann::json cards = nlohmann::json::array();
    for (const auto& line : read_lines(program().log()))
      if (line.rfind("cards ", 0) == 0)
        cards = nlohmann::json::parse(line.substr(6), nullptr, false);
    return cards;
  };
  const auto named = [](const nlohmann::json& list, const std::string& name) {
    for (const auto& each : list)
      if (each.is_object() && each.value("name", "") == name) return each;
    return nlohmann::json();
  };
  ASSERT_TRUE(eventually(
      [&] {
        tell("cards");
        return !named(shown_cards(), "HDMI Monitor").is_null();
      },
      60s, 250ms))
      << log_text(program().log());
  // The cards are the program's answer to the page's first request: its names, its default
  // the active one.
  const nlohmann::json listed = devices(program().log());
  ASSERT_EQ(shown_cards().size(), listed.size()) << log_text(program().log());
  for (const auto& device : listed)
    EXPECT_EQ(named(shown_cards(), device["name"])["active"], device["is_default"])
        << device.dump();
  const std::string id = named(listed, "HDMI Monitor")["id"];

  program().click();
  ASSERT_TRUE(eventually([&] { return program().popup_visible(); }, 30s));
  ASSERT_FALSE(named(shown_cards(), "HDMI Monitor")["active"].get<bool>())
      << "a test of a switch needs another default";
  tell(R"(click .device:has-text("HDMI Monitor"))");
  EXPECT_TRUE(eventually(
      [&] {
        return policy.calls() == std::vector<std::string>{id + " 0", id + " 1", id + " 2"};
      },
      20s))
      << log_text(program().log());
  EXPECT_TRUE(eventually([&] { return !program().popup_visible(); }, 10s))
      << "the popup hides after the switch\n"
      << log_text(program().log());
  // The page reloaded after the switch lists the output as the system now has it: the
  // default, the one card lit.
  EXPECT_TRUE(eventually(
      [&] {
        tell("cards");
        const auto hdmi = named(shown_cards(), "HDMI Monitor");
        return !hdmi.is_null() && hdmi["active"] == true;
      },
      20s, 250ms))
      << log_text(program().log());
  EXPECT_FALSE(has_line(program().log(), "runner failed")) << log_text(program().log());
  EXPECT_FALSE(has_line(program().log(), "dropped "));
}

TEST_F(WindowsProgram, TheBridgeAnswersByIdAndRejectsAnUnknownCommand) {
  EXPECT_TRUE(eventually([&] {
    return has_line(program().log(), R"(in {"id":2,"error":"command nope not found"})");
  }));
  EXPECT_TRUE(
      eventually([&] { return has_line(program().log(), R"(in {"id":1,"ok":[{"id":)"); }, 60s))
      << "the device list";
  EXPECT_TRUE(has_line(program().log(), R"("name":"Speakers")"));
  EXPECT_TRUE(
      eventually([&] { return has_line(program().log(), R"(in {"id":3,"ok":null})"); }, 30s))
      << "resize_selector answers null";
}

TEST_F(WindowsProgram, ASecondStartHandsOverAndEndsWithZeroAndTheExitEventEndsTheFirst) {
  HANDLE second = Program::start("--program --from-second-start");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Program::wait(second, 30000), 0u);
  CloseHandle(second);
  EXPECT_EQ(program().wait_for_exit(500), static_cast<DWORD>(STILL_ACTIVE)) << "the first runs on";
}

}  // namespace
}  // namespace vexolin_test

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--program") {
    wchar_t log[MAX_PATH] = {};
    GetEnvironmentVariableW(L"VEXOLIN_PAGE_LOG", log, MAX_PATH);
    const std::string log_file = vexolin_lib::platform::windows_backend::from_wide(log);
    // The notification area's calls go through as they are, each noted in the page's log.
    auto notify = [log_file](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
      const BOOL done = Shell_NotifyIconW(message, data);
      if (message == NIM_ADD || message == NIM_DELETE)
        std::ofstream(vexolin_lib::platform::windows_backend::to_wide(log_file).c_str(),
                      std::ios::app)
            << (message == NIM_ADD ? "notify add " : "notify delete ") << (done ? "ok" : "failed")
            << "\n";
      return done;
    };
    vexolin_lib::ShellHostBuilder builder(vexolin_lib::platform::windows_backend::make_win32_shell(
        std::vector<std::string>(argv, argv + argc),
        [log_file, argc, argv]()
            -> vexolin_lib::Result<
                std::unique_ptr<vexolin_lib::platform::windows_backend::PageHost>> {
          // The program's own web view host, over the runtime double a test installed.
          for (int i = 2; i < argc; ++i)
            if (std::string(argv[i]) == "--web-view")
              return vexolin_lib::platform::windows_backend::make_webview2_page_host();
          return std::unique_ptr<vexolin_lib::platform::windows_backend::PageHost>(
              std::make_unique<vexolin_test::PageDouble>(log_file));
        },
        notify));
    // Wine records no loopback: the default output is heard through its sink's monitor.
    namespace windows = vexolin_lib::platform::windows_backend;
    const vexolin_lib::platform::AudioBackend backend{
        vexolin_lib::platform::windows_audio::make_stack_audio_system(
            {std::make_shared<vexolin_test::MonitorCaptureStack>(windows::make_com_audio_stack(),
                                                                 L"Monitor of Speakers"),
             windows::make_registry_property_store()}),
        windows::make_precise_pacer};
    const int status = vexolin_lib::run_application_with(builder, backend);
    std::fflush(nullptr);
    std::_Exit(status);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
