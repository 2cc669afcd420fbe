// Parts of the Win32 shell, and the program's resources, as a Windows program under Wine.
#include <windows.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/shell/icon_image.hpp"
#include "platform/windows/shell/notification_icon.hpp"
#include "platform/windows/shell/popup_window.hpp"
#include "platform/windows/shell/webview2_interfaces.hpp"
#include "platform/windows/shell/webview2_page_host.hpp"
#include "platform/windows/shell/webview2_runtime.hpp"
#include "platform/windows/system/windows_text.hpp"
#include "windows_child_process.hpp"

namespace vexolin_test {
namespace {

using vexolin_lib::platform::Image;
using namespace vexolin_lib::platform::windows_backend;

// The icon's colour bitmap read back, top-down, as RGBA.
std::vector<std::uint8_t> icon_pixels(HICON icon, int width, int height) {
  // GetIconInfo fills in fresh copies of the colour and mask bitmaps, which the caller must
  // delete. Every failure in this helper ends in an empty vector, so a comparison with a real
  // frame fails instead of passing by accident.
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  // A negative height asks GetDIBits for the top row first. With a positive one the rows would
  // come bottom-up and could not be compared with an Image's buffer byte by byte.
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  // Rows of 32-bit pixels need no padding to reach a four-byte boundary, so the buffer is exactly
  // width × height × 4 bytes: 16384 for a 64 × 64 icon.
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  HDC screen = GetDC(nullptr);
  const int rows =
      GetDIBits(screen, info.hbmColor, 0, height, bgra.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  // Both bitmaps are released before the row count is looked at, so the early return leaks
  // neither. The icon itself stays the caller's.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (rows != height) return {};
  // GDI stores a pixel as blue, green, red, alpha. Exchanging bytes 0 and 2 of each group of four
  // gives RGBA, while green and alpha stay where they are.
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  return bgra;
}

// Gives every column and every row its own colour, so a flipped, mirrored or shifted conversion
// shows up as a mismatch. The products stay within a byte, as the largest is 63 × 4 = 252.
TEST(WindowsTrayIcon, FramePixelsBecomeTheIconsPixelsWithTheirAlpha) {
  Image frame{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      auto* p = &frame.rgba[(y * 64 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);  // red grows to the right
      p[1] = static_cast<std::uint8_t>(y * 4);  // green grows downwards
      p[2] = 0x5A;
      // The right half fades from alpha 0 at the top to 252 at the bottom, yet keeps its colour.
      // Pixel (40, 0) is 160, 0, 90, 0 and must come back just so, which a conversion that
      // multiplied colour by alpha would not manage.
      p[3] = x < 32 ? 0xFF : static_cast<std::uint8_t>(y * 4);  // opaque left half
    }
  HICON icon = icon_from_image(frame);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon_pixels(icon, 64, 64), frame.rgba) << "rows from the top, RGBA kept";
  // The icon made by icon_from_image belongs to the caller, who destroys it.
  DestroyIcon(icon);
}

// The 64 × 64 frame drawn at the taskbar's icon size: each pixel the mean of what it covers,
// colour by alpha, so that the bars neither blur into nor bleed colour onto the transparent
// background.
TEST(WindowsTrayIcon, TheFrameIsScaledToTheTaskbarsIconSize) {
  Image frame{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      auto* p = &frame.rgba[(y * 64 + x) * 4];
      const bool bar = x < 32;  // the left half an opaque red bar; the right half see-through green
      // The transparent half carries full green on purpose. A plain mean of the channels would mix
      // that green into pixels at the bar's edge, whereas a mean weighted by alpha gives it no
      // influence.
      p[0] = bar ? 255 : 0, p[1] = bar ? 0 : 255, p[2] = 0, p[3] = bar ? 255 : 0;
      // The lowest 16 rows overwrite both halves with a checkerboard: where x + y is odd the pixel
      // is opaque white, otherwise all four bytes are 0. Half of any even-sided block is therefore
      // covered.
      if (y >= 48) p[0] = p[1] = p[2] = p[3] = (x + y) % 2 ? 255 : 0;  // fine white grain below
    }
  // Sides 16 and 32 divide 64, so an output pixel covers a whole block of 4 × 4 or 2 × 2. At 24 it
  // covers 2⅔ source pixels each way and has to weigh partial ones.
  for (const std::uint32_t side : {16u, 24u, 32u}) {
    SCOPED_TRACE(side);
    const Image scaled = scale_image(frame, side);
    ASSERT_EQ(scaled.width, side);
    ASSERT_EQ(scaled.rgba.size(), std::size_t{side} * side * 4);
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      const auto* p = &scaled.rgba[(y * side + x) * 4];
      return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), (std::vector<int>{255, 0, 0, 255}));
    // This is the last column inside the bar. Column side / 2 starts at source x = 32 for all
    // three sides (at 24, 12 × 2⅔ = 32), so the bar's edge falls between two output pixels and
    // must stay sharp.
    EXPECT_EQ(at(side / 2 - 1, side / 4), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(side / 2, side / 4)[3], 0) << "transparent stays transparent";
    // The bottom row lies wholly within the grain at each size. At 24, row 23 covers source rows
    // 61⅓ to 64, well below row 48 where the grain begins.
    const auto grain = at(side / 4, side - 1);
    EXPECT_EQ(grain[0], 255) << "white, not greyed by its transparent neighbours";
    // A pixel that covers a fraction of the grain's cells is not quite half covered.
    EXPECT_NEAR(grain[3], 128, 64 % side == 0 ? 1 : 10) << "half covered";
  }
  // The edges of the range: scaling to the size the frame already has must change no byte, and an
  // image without pixels must give an empty one back.
  EXPECT_EQ(scale_image(frame, 64).rgba, frame.rgba);
  EXPECT_TRUE(scale_image(Image{}, 16).rgba.empty());
  EXPECT_EQ(small_icon_side(nullptr), 16u) << "at 96 DPI";
}

TEST(WindowsTrayIcon, AnImageWithoutPixelsMakesNoIcon) {
  EXPECT_EQ(icon_from_image(Image{}), nullptr);
  // The buffer has to match the stated size: 64 × 64 needs 16384 bytes, and 10 are refused rather
  // than read past their end.
  EXPECT_EQ(icon_from_image(Image{64, 64, std::vector<std::uint8_t>(10)}), nullptr);
}

// The icon chosen with the keyboard anchors the popup at the icon's middle where the shell
// tells the icon's rectangle, else where the notification said.
TEST(WindowsTrayIcon, AKeyboardChoiceIsAnchoredAtTheIconsMiddle) {
  using vexolin_lib::platform::windows_backend::key_select_anchor;
  const POINT notified{1880, 1060};
  // The middle is (1860 + 1884) / 2 = 1872 across and (1050 + 1074) / 2 = 1062 down, which differs
  // from the notified point in both coordinates, so the two sources cannot be confused. The empty
  // rectangle has no area, though it does have a position.
  const RECT icon{1860, 1050, 1884, 1074}, empty{10, 10, 10, 10};
  const POINT middle = key_select_anchor(&icon, notified);
  EXPECT_EQ(middle.x, 1872);
  EXPECT_EQ(middle.y, 1062);
  // A missing rectangle and an empty one count alike as unknown; using the empty one would put the
  // popup at (10, 10). The cast gives both list elements one type, without which the loop's list
  // could not be deduced.
  for (const RECT* unknown : {static_cast<const RECT*>(nullptr), &empty}) {
    const POINT fallback = key_select_anchor(unknown, notified);
    EXPECT_EQ(fallback.x, 1880);
    EXPECT_EQ(fallback.y, 1060);
  }
}

// vexolin.exe as Wine sees it.
std::wstring program_path() {
  // Wine by default maps drive Z: to the root of the Unix file system, so an absolute Unix path
  // becomes a Windows one by putting the drive in front.
  return L"Z:" + vexolin_lib::platform::windows_backend::to_wide(VEXOLIN_PROGRAM);
}

#pragma pack(push, 2)
// The layout of one entry as it lies in the resource, 14 bytes long. Under default alignment it
// would grow to 16, and each entry after the first would be read from the wrong place.
struct IconGroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
// The header takes 6 bytes and the entries follow at once. The array is declared with one element
// but runs on for count elements in the resource's memory, so an index must stay below count.
struct IconGroup {
  WORD reserved, type, count;
  IconGroupEntry entries[1];
};
#pragma pack(pop)

TEST(WindowsProgramResources, IconGroupVersionBlockAndManifest) {
  // Loading as a data file maps the program for its resources without running any of its code.
  // Pointers from LockResource point into this mapping, so everything is read or copied before
  // FreeLibrary.
  HMODULE program = LoadLibraryExW(program_path().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);

  HRSRC group = FindResourceW(program, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));
  ASSERT_NE(group, nullptr) << "icon group 32512";
  const auto* icons = static_cast<const IconGroup*>(LockResource(LoadResource(program, group)));
  ASSERT_EQ(icons->count, 6);
  std::vector<int> sizes;
  for (int i = 0; i < icons->count; ++i) {
    // The width is a single byte, which cannot hold 256, so the icon format writes that size as 0.
    // The comparison below also fixes the order of the images, smallest first.
    sizes.push_back(icons->entries[i].width == 0 ? 256 : icons->entries[i].width);
    EXPECT_EQ(icons->entries[i].bits, 32);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  HRSRC manifest = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  // A resource is not terminated by a zero, so its length comes from SizeofResource. The string is
  // a copy of its own.
  const std::string text(static_cast<const char*>(LockResource(LoadResource(program, manifest))),
                         SizeofResource(program, manifest));
  // A match of the literal text, so the order of the two attributes and the single space between
  // them matter as well as their values.
  EXPECT_NE(text.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
            std::string::npos);
  EXPECT_NE(text.find("PerMonitorV2"), std::string::npos);
  FreeLibrary(program);

  DWORD ignored = 0;
  // The size is 0 when the file has no version information or cannot be read, which leaves the
  // buffer empty and ends the test at the next check.
  std::vector<BYTE> version(GetFileVersionInfoSizeW(program_path().c_str(), &ignored));
  ASSERT_FALSE(version.empty());
  ASSERT_TRUE(GetFileVersionInfoW(program_path().c_str(), 0, static_cast<DWORD>(version.size()),
                                  version.data()));
  // The empty wide literal in front of VEXOLIN_VERSION joins with the macro's literal and makes
  // the whole a wide string, as the other strings in the list are.
  for (auto [name, expected] :
       {std::pair{L"ProductName", L"Vexolin"}, std::pair{L"ProductVersion", L"" VEXOLIN_VERSION}}) {
    wchar_t* value = nullptr;
    UINT length = 0;
    // Version strings are filed under a language and code page. Only this one table is asked, so a
    // version block written for another language would fail here.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    // The value returned points into the version buffer, so it is not freed and is good only as
    // long as that buffer is.
    ASSERT_TRUE(
        VerQueryValueW(version.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), expected);
  }
}

// The text of a dialog's static controls, joined.
std::wstring dialog_text(HWND dialog) {
  std::wstring text;
  // The enumeration finishes before the call returns, which is why the address of a local string
  // can travel through the LPARAM. The callback can capture nothing, as it has to convert to a
  // plain function pointer.
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM collected) -> BOOL {
        wchar_t kind[32] = {}, line[1024] = {};
        GetClassNameW(child, kind, 32);
        // A static control without text, such as one that shows only an icon, yields length 0 and
        // is passed over. The texts are joined with nothing between them, and each is cut at 1023
        // characters.
        if (std::wstring(kind) == L"Static" && GetWindowTextW(child, line, 1024) > 0)
          *reinterpret_cast<std::wstring*>(collected) += line;
        // TRUE keeps the enumeration going; FALSE would end it at the first child.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

// Wine has no web view runtime: the program tells the user so in a message box, with where the
// runtime comes from (a windowed program has no console to say it on), and ends with a failure
// status instead of running without its panel.
TEST(WindowsProgramResources, WithoutAWebViewRuntimeTheProgramSaysSoAndFailsToStart) {
  const HANDLE process = start_process(program_path());
  ASSERT_NE(process, nullptr);
  HWND box = nullptr;
  // Polls every 100 ms, up to 600 times, so the program has about 60 seconds to show its box. The
  // loop ends as soon as the window is found.
  for (int waited = 0; waited < 600 && !box; ++waited) {
    // #32770 is the window class of Windows dialogs, message boxes included. The title narrows the
    // search to this program's box.
    box = FindWindowW(L"#32770", L"Vexolin");
    if (!box) Sleep(100);
  }
  ASSERT_NE(box, nullptr) << "a message box";
  const std::wstring text = dialog_text(box);
  EXPECT_NE(text.find(L"Microsoft Edge WebView2 Runtime"), std::wstring::npos);
  EXPECT_NE(text.find(kRuntimeDownloadAddress), std::wstring::npos) << "where it comes from";
  // A timeout is the wanted result here: the process must still be running half a second later,
  // with the box open.
  EXPECT_EQ(WaitForSingleObject(process, 500), static_cast<DWORD>(WAIT_TIMEOUT))
      << "it waits for the user";
  // Does what pressing OK does. The message is posted, not sent, so the test goes on to wait for
  // the process instead of for the box's handling of it.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  // Read only after the wait has seen the process end; for a running process Windows reports
  // STILL_ACTIVE instead of a status.
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  EXPECT_EQ(status, 1u);
  CloseHandle(process);
}

using RegistryValues = std::map<std::pair<HKEY, std::wstring>, std::wstring>;  // (root, key|value)

// Ends in a backslash, so that Clients or ClientState can follow directly.
constexpr wchar_t kMachineUpdater[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\";
constexpr wchar_t kStableClient[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kBetaClient[] = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr wchar_t kDevClient[] = L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
// Starts with a backslash, so it is appended to a version folder that has none at its end.
constexpr wchar_t kRuntimeDll[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// A machine's registry, files and environment as the runtime search reads them.
RuntimeProbe probe_of(const RegistryValues& values, const std::set<std::wstring>& files,
                      const std::map<std::wstring, std::wstring>& environment) {
  // The three functions capture their tables by value. Callers may pass temporaries, which are
  // gone by the time the search calls the functions, so capturing by reference would leave them
  // dangling.
  RuntimeProbe probe;
  probe.registry_text = [values](HKEY root, const std::wstring& key,
                                 const std::wstring& value) -> std::optional<std::wstring> {
    // Key and value name are joined with a bar into one string, and the tests must write their
    // entries the same way. An absent entry gives no value, which differs from an empty text.
    auto found = values.find({root, key + L"|" + value});
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  probe.file_exists = [files](const std::wstring& path) { return files.count(path) > 0; };
  probe.environment = [environment](const std::wstring& name) -> std::optional<std::wstring> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  // The name under which a policy entry for this one program is looked up; a case below files its
  // policy under it.
  probe.executable_name = L"vexolin.exe";
  // Made-up roots, distinct from each other, so the path found tells whether a machine's or a
  // user's installation was chosen.
  probe.machine_programs = L"C:\\PF86";
  probe.user_programs = L"C:\\Local";
  return probe;
}

// The runtime search over registry layouts and folders as machines have them.
TEST(WebViewRuntime, FoundAsThePublishedLoaderFindsIt) {
  const std::wstring machine_updater = kMachineUpdater;
  const std::wstring user_updater = L"Software\\Microsoft\\EdgeUpdate\\";
  const std::wstring stable = kStableClient;
  const std::wstring beta = kBetaClient;
  const std::wstring machine_folder = L"C:\\PF86\\Microsoft\\EdgeWebView\\Application\\";
  const std::wstring user_folder = L"C:\\Local\\Microsoft\\EdgeWebView\\Application\\";
  const std::wstring dll = kRuntimeDll;
  using Values = RegistryValues;
  // One row of the table: what the machine holds and which DLL must be found, with no value where
  // the search must come back empty. The environment has a default, so rows that need no variable
  // leave it out.
  struct Case {
    const char* what;
    Values values;
    std::set<std::wstring> files;
    std::optional<std::wstring> expected;  // the DLL found
    std::map<std::wstring, std::wstring> environment = {};
  };
  const std::wstring policies = L"SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2\\";
  const std::wstring fixed = L"D:\\Fixed\\WebView2";
  // Builds the registry entry that holds a client's installed version. The search has to make the
  // folder from it: 120.0.2210.91 leads to C:\PF86\Microsoft\EdgeWebView\Application\120.0.2210.91
  // and the DLL below that.
  const auto machine_pv = [&](const std::wstring& client) {
    return std::pair{HKEY_LOCAL_MACHINE, machine_updater + L"Clients\\" + client + L"|pv"};
  };
  const auto user_pv = [&](const std::wstring& client) {
    return std::pair{HKEY_CURRENT_USER, user_updater + L"Clients\\" + client + L"|pv"};
  };
  // Builds the entry that records a folder outright instead of a version. One row writes it with a
  // backslash at the end and expects the path without a doubled one.
  const auto machine_state = [&](const std::wstring& client) {
    return std::pair{HKEY_LOCAL_MACHINE,
                     machine_updater + L"ClientState\\" + client + L"|EBWebView"};
  };
  // The rows fix precedence as well as success. The machine's entries come before the user's
  // across channels, so a machine's beta is expected ahead of a user's stable runtime. An entry
  // whose DLL is absent is skipped, while a version that is too old or lacks four numbers is
  // refused even with its DLL in place. A folder named by the environment is final: without the
  // DLL there, nothing else is tried.
  const std::vector<Case> cases = {
      {"per machine",
       {{machine_pv(stable), L"120.0.2210.91"}},
       {machine_folder + L"120.0.2210.91" + dll},
       machine_folder + L"120.0.2210.91" + dll},
      {"machine before user",
       {{machine_pv(stable), L"120.0.2210.91"}, {user_pv(stable), L"121.0.1.0"}},
       {machine_folder + L"120.0.2210.91" + dll, user_folder + L"121.0.1.0" + dll},
       machine_folder + L"120.0.2210.91" + dll},
      {"a stale machine entry falls through to the user's",
       {{machine_pv(stable), L"99.0.1150.30"}, {user_pv(stable), L"121.0.1.0"}},
       {user_folder + L"121.0.1.0" + dll},
       user_folder + L"121.0.1.0" + dll},
      {"a stale user entry does not hide the machine's",
       {{machine_pv(stable), L"120.0.2210.91"}, {user_pv(stable), L"99.0.1.0"}},
       {machine_folder + L"120.0.2210.91" + dll},
       machine_folder + L"120.0.2210.91" + dll},
      {"the updater's recorded folder first",
       {{machine_state(stable), L"D:\\Elsewhere\\122.0.2365.52\\"},
        {machine_pv(stable), L"120.0.2210.91"}},
       {L"D:\\Elsewhere\\122.0.2365.52" + dll, machine_folder + L"120.0.2210.91" + dll},
       L"D:\\Elsewhere\\122.0.2365.52" + dll},
      {"a recorded folder without the DLL falls back to the version",
       {{machine_state(stable), L"D:\\Gone\\122.0.2365.52"},
        {machine_pv(stable), L"120.0.2210.91"}},
       {machine_folder + L"120.0.2210.91" + dll},
       machine_folder + L"120.0.2210.91" + dll},
      {"too old",
       {{machine_pv(stable), L"85.0.564.44"}},
       {machine_folder + L"85.0.564.44" + dll},
       std::nullopt},
      {"not installed", {{machine_pv(stable), L"0.0.0.0"}}, {}, std::nullopt},
      {"a version that is no version",
       {{machine_pv(stable), L"120.0"}},
       {machine_folder + L"120.0" + dll},
       std::nullopt},
      {"the browser's beta channel when there is no runtime",
       {{machine_pv(beta), L"121.0.2277.4"}},
       {L"C:\\PF86\\Microsoft\\Edge Beta\\Application\\121.0.2277.4" + dll},
       L"C:\\PF86\\Microsoft\\Edge Beta\\Application\\121.0.2277.4" + dll},
      {"the runtime before the beta channel",
       {{machine_pv(beta), L"121.0.2277.4"}, {user_pv(stable), L"120.0.2210.91"}},
       {L"C:\\PF86\\Microsoft\\Edge Beta\\Application\\121.0.2277.4" + dll,
        user_folder + L"120.0.2210.91" + dll},
       L"C:\\PF86\\Microsoft\\Edge Beta\\Application\\121.0.2277.4" + dll},
      {"nothing at all", {}, {}, std::nullopt},
      {"the browser folder a variable names, before any installed runtime",
       {{machine_pv(stable), L"120.0.2210.91"}},
       {machine_folder + L"120.0.2210.91" + dll, fixed + dll},
       fixed + dll,
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", fixed + L"\\"}}},
      {"a named browser folder without the runtime: nothing, as the loader finds",
       {{machine_pv(stable), L"120.0.2210.91"}},
       {machine_folder + L"120.0.2210.91" + dll},
       std::nullopt,
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", fixed}}},
      {"the browser folder the policy names for this program",
       {{machine_pv(stable), L"120.0.2210.91"},
        {{HKEY_CURRENT_USER, policies + L"BrowserExecutableFolder|vexolin.exe"}, fixed}},
       {machine_folder + L"120.0.2210.91" + dll, fixed + dll},
       fixed + dll},
      {"the channels the other way round when the variable asks",
       {{machine_pv(stable), L"120.0.2210.91"}, {machine_pv(beta), L"121.0.2277.4"}},
       {machine_folder + L"120.0.2210.91" + dll,
        L"C:\\PF86\\Microsoft\\Edge Beta\\Application\\121.0.2277.4" + dll},
       L"C:\\PF86\\Microsoft\\Edge Beta\\Application\\121.0.2277.4" + dll,
       {{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1"}}},
      {"the channels the other way round when every program's policy asks",
       {{machine_pv(stable), L"120.0.2210.91"},
        {machine_pv(beta), L"121.0.2277.4"},
        {{HKEY_LOCAL_MACHINE, policies + L"ReleaseChannelPreference|*"}, L"1"}},
       {machine_folder + L"120.0.2210.91" + dll,
        L"C:\\PF86\\Microsoft\\Edge Beta\\Application\\121.0.2277.4" + dll},
       L"C:\\PF86\\Microsoft\\Edge Beta\\Application\\121.0.2277.4" + dll},
      {"a preference of 0 keeps the order",
       {{machine_pv(stable), L"120.0.2210.91"}, {machine_pv(beta), L"121.0.2277.4"}},
       {machine_folder + L"120.0.2210.91" + dll,
        L"C:\\PF86\\Microsoft\\Edge Beta\\Application\\121.0.2277.4" + dll},
       machine_folder + L"120.0.2210.91" + dll,
       {{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"0"}}},
  };
  for (const auto& c : cases) {
    const auto probe = probe_of(c.values, c.files, c.environment);
    const auto found = find_webview_runtime(probe);
    // Compares presence first and stops the test on a difference, so the expected path is
    // dereferenced below only when there is one.
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
    if (found) {
      EXPECT_EQ(found->dll, *c.expected) << c.what;
    }
  }
}

// Every usable runtime in the loader's order, each once, for a host whose first runtime gives
// no web view to try the next.
TEST(WebViewRuntime, EveryUsableRuntimeIsListedInTheLoadersOrder) {
  const std::wstring updater = kMachineUpdater;
  const std::wstring stable = kStableClient, beta = kBetaClient, dev = kDevClient;
  const std::wstring dll = kRuntimeDll;
  const std::wstring machine_stable =
      L"C:\\PF86\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
  const std::wstring machine_beta = L"C:\\PF86\\Microsoft\\Edge Beta\\Application\\121.0.2277.4";
  const std::wstring user_stable = L"C:\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.1.0";
  // Five registry entries lead to three runtimes. The dev version has no DLL among the files, and
  // the dev client's recorded folder is the one the beta version already leads to, so that DLL
  // must not be listed twice.
  const auto probe = probe_of(
      {{{HKEY_LOCAL_MACHINE, updater + L"Clients\\" + stable + L"|pv"}, L"120.0.2210.91"},
       {{HKEY_LOCAL_MACHINE, updater + L"Clients\\" + beta + L"|pv"}, L"121.0.2277.4"},
       {{HKEY_LOCAL_MACHINE, updater + L"Clients\\" + dev + L"|pv"}, L"122.0.1.0"},  // no DLL
       // The user's stable runtime, and the same folder recorded once more for the machine.
       {{HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\Clients\\" + stable + L"|pv"},
        L"121.0.1.0"},
       {{HKEY_LOCAL_MACHINE, updater + L"ClientState\\" + dev + L"|EBWebView"}, machine_beta}},
      {machine_stable + dll, machine_beta + dll, user_stable + dll}, {});
  std::vector<std::wstring> listed;
  for (const auto& runtime : find_webview_runtimes(probe)) listed.push_back(runtime.dll);
  // The comparison covers order as well as content: both of the machine's channels come before the
  // user's stable runtime, although the latter is a stable one.
  EXPECT_EQ(listed, (std::vector<std::wstring>{machine_stable + dll, machine_beta + dll,
                                               user_stable + dll}));
}

// Pins numeric comparison where text order would differ: 99 is below 616, though the character 9
// sorts after 6, and 120 is above 86, though 1 sorts before 8.
TEST(WebViewRuntime, VersionsCompareNumberByNumber) {
  EXPECT_EQ(compare_versions(L"120.0.2210.91", L"86.0.616.0"), 1);
  EXPECT_EQ(compare_versions(L"86.0.616.0", L"86.0.616.0"), 0);
  EXPECT_EQ(compare_versions(L"86.0.99.0", L"86.0.616.0"), -1);
  // Exactly four numbers are accepted. Empty text, too few or too many parts, a letter or a
  // trailing space give no result at all, which callers must keep apart from 0, meaning equal.
  for (const wchar_t* bad : {L"", L"1.2.3", L"1.2.3.4.5", L"1.2.x.4", L"1.2.3.4 "})
    EXPECT_FALSE(compare_versions(bad, L"1.0.0.0").has_value());
}

// A dead page process is loaded again; a dead browser process takes the web view with it, and
// the view is made anew; helpers that recover by themselves change nothing.
TEST(WebViewHost, ProcessFailuresHeal) {
  namespace wv = vexolin_lib::platform::windows_backend::webview2;
  EXPECT_EQ(respond_to_process_failure(wv::kBrowserProcessExited),
            ProcessFailureResponse::recreate);
  // A page process that hangs is treated like one that has exited: the web view still exists, so
  // loading the page again is enough.
  EXPECT_EQ(respond_to_process_failure(wv::kRenderProcessExited), ProcessFailureResponse::reload);
  EXPECT_EQ(respond_to_process_failure(wv::kRenderProcessUnresponsive),
            ProcessFailureResponse::reload);
  for (int helper : {3, 4, 5, 6, 7, 8, 9})  // frame, utility, sandbox, GPU, plug-ins, unknown
    EXPECT_EQ(respond_to_process_failure(helper), ProcessFailureResponse::none) << helper;
}

// A web view that could not be made is tried again after 0.5, 1, 2 and 4 s, then at each show;
// one that was made starts the schedule over.
TEST(WebViewHost, CreationIsRetriedWithABackOffThenAtEachShow) {
  CreationRetry retry;
  std::vector<std::optional<DWORD>> delays;
  // Six failures in a row run past the end of the schedule. The fifth and sixth give no delay,
  // meaning that no timed retry follows, and the answer stays so until a success.
  for (int failure = 0; failure < 6; ++failure) delays.push_back(retry.failed());
  EXPECT_EQ(delays,
            (std::vector<std::optional<DWORD>>{500, 1000, 2000, 4000, std::nullopt, std::nullopt}));
  // The reset goes back to the first step, so the next failure waits 500 ms again and does not
  // continue after the exhausted schedule.
  retry.succeeded();
  EXPECT_EQ(retry.failed(), std::optional<DWORD>(500));
}

// Escape the web view saw before its page goes to the window; a loaded page takes its own.
// The documentation's rule: retry a failed creation, unless it failed for a state the same
// attempt would meet again.
TEST(WebViewHost, OnlyAFailureThatWouldComeAgainIsNotRetried) {
  // The one error here that is refused. The list below it holds general failures and ones such as
  // a full disk, whose cause may be gone by the next attempt.
  EXPECT_FALSE(creation_worth_retrying(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)));
  for (HRESULT failure : {E_FAIL, E_ABORT, E_ACCESSDENIED, HRESULT_FROM_WIN32(ERROR_DISK_FULL),
                          HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED)})
    EXPECT_TRUE(creation_worth_retrying(failure)) << std::hex << failure;
}

TEST(WebViewHost, EscapeBeforeThePageGoesToTheWindow) {
  namespace wv = vexolin_lib::platform::windows_backend::webview2;
  // The first call meets all three conditions: key down, Escape, and a page not yet loaded. Each
  // later call changes just one of them, and that alone must keep the key from the window.
  EXPECT_TRUE(escape_goes_to_window(wv::kKeyDown, VK_ESCAPE, false));
  EXPECT_FALSE(escape_goes_to_window(wv::kKeyDown, VK_ESCAPE, true));
  EXPECT_FALSE(escape_goes_to_window(1 /* key up */, VK_ESCAPE, false));
  EXPECT_FALSE(escape_goes_to_window(wv::kKeyDown, VK_F5, false));
}

// The popup is see-through where the page is: the compositor's frame over the whole client
// area, and Windows 11's rounded corners.
TEST(WindowsPopup, TheCompositorMakesItSeeThroughWithRoundedCorners) {
  std::vector<MARGINS> extended;
  std::vector<std::pair<DWORD, DWORD>> attributes;
  CompositorCalls compositor;
  compositor.extend_frame = [&](HWND, const MARGINS* margins) {
    // The structure is copied, not its pointer, since the caller's margins need last no longer
    // than the call.
    extended.push_back(*margins);
    return S_OK;
  };
  compositor.set_attribute = [&](HWND, DWORD attribute, const void* value, DWORD size) {
    // The value arrives as an untyped pointer and is read as a DWORD on the next line, so its
    // stated size has to agree.
    EXPECT_EQ(size, sizeof(DWORD));
    attributes.emplace_back(attribute, *static_cast<const DWORD*>(value));
    return S_OK;
  };
  // The handle belongs to no window created here and only fills the parameter; the recording
  // functions ignore it.
  make_see_through(reinterpret_cast<HWND>(1), compositor);
  ASSERT_EQ(extended.size(), 1u);
  // Negative margins are how the compositor is told to extend the frame over the entire client
  // area. A margin of 0 would leave that side without it.
  EXPECT_EQ(extended[0].cxLeftWidth, -1);
  EXPECT_EQ(extended[0].cxRightWidth, -1);
  EXPECT_EQ(extended[0].cyTopHeight, -1);
  EXPECT_EQ(extended[0].cyBottomHeight, -1);
  // Exactly one attribute may be set: the corner preference, number 33, with the value 2 for
  // round. Setting a further attribute makes this comparison fail and calls for a new expected
  // list.
  EXPECT_EQ(attributes, (std::vector<std::pair<DWORD, DWORD>>{{33, 2}})) << "DWMWCP_ROUND";
}

}  // namespace
}  // namespace vexolin_test
