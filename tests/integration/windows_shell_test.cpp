// Parts of the Win32 shell, and the program's resources, as a Windows program under Wine.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/icon_image.hpp"
#include "platform/windows/windows_text.hpp"

namespace vexolin_test {
namespace {

using vexolin_lib::platform::Image;
using vexolin_lib::platform::windows_backend::icon_from_image;

// The icon's colour bitmap read back, top-down, as RGBA.
std::vector<std::uint8_t> icon_pixels(HICON icon, int width, int height) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  HDC screen = GetDC(nullptr);
  const int rows =
      GetDIBits(screen, info.hbmColor, 0, height, bgra.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (rows != height) return {};
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  return bgra;
}

TEST(WindowsTrayIcon, FramePixelsBecomeTheIconsPixelsWithTheirAlpha) {
  Image frame{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      auto* p = &frame.rgba[(y * 64 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);  // red grows to the right
      p[1] = static_cast<std::uint8_t>(y * 4);  // green grows downwards
      p[2] = 0x5A;
      p[3] = x < 32 ? 0xFF : static_cast<std::uint8_t>(y * 4);  // opaque left half
    }
  HICON icon = icon_from_image(frame);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon_pixels(icon, 64, 64), frame.rgba) << "rows from the top, RGBA kept";
  DestroyIcon(icon);
}

TEST(WindowsTrayIcon, AnImageWithoutPixelsMakesNoIcon) {
  EXPECT_EQ(icon_from_image(Image{}), nullptr);
  EXPECT_EQ(icon_from_image(Image{64, 64, std::vector<std::uint8_t>(10)}), nullptr);
}

// vexolin.exe as Wine sees it.
std::wstring program_path() {
  return L"Z:" + vexolin_lib::platform::windows_backend::to_wide(VEXOLIN_PROGRAM);
}

#pragma pack(push, 2)
struct IconGroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
struct IconGroup {
  WORD reserved, type, count;
  IconGroupEntry entries[1];
};
#pragma pack(pop)

TEST(WindowsProgramResources, IconGroupVersionBlockAndManifest) {
  HMODULE program = LoadLibraryExW(program_path().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);

  HRSRC group = FindResourceW(program, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));
  ASSERT_NE(group, nullptr) << "icon group 32512";
  const auto* icons = static_cast<const IconGroup*>(LockResource(LoadResource(program, group)));
  ASSERT_EQ(icons->count, 6);
  std::vector<int> sizes;
  for (int i = 0; i < icons->count; ++i) {
    sizes.push_back(icons->entries[i].width == 0 ? 256 : icons->entries[i].width);
    EXPECT_EQ(icons->entries[i].bits, 32);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  HRSRC manifest = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  const std::string text(static_cast<const char*>(LockResource(LoadResource(program, manifest))),
                         SizeofResource(program, manifest));
  EXPECT_NE(text.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
            std::string::npos);
  EXPECT_NE(text.find("PerMonitorV2"), std::string::npos);
  FreeLibrary(program);

  DWORD ignored = 0;
  std::vector<BYTE> version(GetFileVersionInfoSizeW(program_path().c_str(), &ignored));
  ASSERT_FALSE(version.empty());
  ASSERT_TRUE(GetFileVersionInfoW(program_path().c_str(), 0, static_cast<DWORD>(version.size()),
                                  version.data()));
  for (auto [name, expected] :
       {std::pair{L"ProductName", L"Vexolin"}, std::pair{L"ProductVersion", L"5.0.70"}}) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    ASSERT_TRUE(
        VerQueryValueW(version.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), expected);
  }
}

// Wine has no web view runtime: the program fails to start, as a shell that cannot be built
// does, and ends with a failure status instead of running without its panel.
TEST(WindowsProgramResources, WithoutAWebViewRuntimeTheProgramFailsToStart) {
  std::wstring command = L"\"" + program_path() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  EXPECT_EQ(status, 1u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace
}  // namespace vexolin_test
