// The installer as a Windows program under Wine: a silent install per user, a second install
// that first ends the running instance through the exit event, and a silent uninstall that
// leaves nothing behind. A stand-in holds the instance (Wine has no web view runtime, so the
// program itself cannot stay running): it claims the single instance and ends when the exit
// event is set, as the program does.
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "platform/windows/system/single_instance.hpp"
#include "platform/windows/system/windows_system.hpp"
#include "platform/windows/system/windows_text.hpp"
#include "test_helpers.hpp"
#include "windows_child_process.hpp"

namespace vexolin_test {

constexpr wchar_t kStandInReady[] = L"Local\\QUORLANE.Vexolin.Test.StandInReady";

namespace {

using namespace std::chrono_literals;
using vexolin_lib::platform::windows_backend::from_wide;
using vexolin_lib::platform::windows_backend::to_wide;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vexolin";

HANDLE start(const std::wstring& program, const std::wstring& arguments) {
  return start_process(program, arguments);
}

DWORD finish(HANDLE process, DWORD milliseconds = 60000) {
  const DWORD status = exit_status_within(process, milliseconds);
  CloseHandle(process);
  return status;
}

std::wstring environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  GetEnvironmentVariableW(name, value, MAX_PATH);
  return value;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::wstring> registry_text(const wchar_t* key, const wchar_t* name) {
  wchar_t value[512] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(value);
}

bool instance_running() {
  const std::string name = std::string(vexolin_lib::config::kApplicationId) + "-sim";
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, to_wide(name).c_str());
  if (mutex) CloseHandle(mutex);
  return mutex != nullptr;
}

std::wstring self() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

TEST(WindowsInstaller, InstallsReplacesARunningInstanceAndUninstallsCleanly) {
  const std::wstring setup = L"Z:" + to_wide(VEXOLIN_SETUP);
  const std::wstring folder = environment(L"LOCALAPPDATA") + L"\\Programs\\Vexolin";
  const std::wstring shortcut =
      environment(L"APPDATA") + L"\\Microsoft\\Windows\\Start Menu\\Programs\\Vexolin.lnk";

  ASSERT_EQ(finish(start(setup, L"/S")), 0u);
  for (const wchar_t* file : {L"vexolin.exe", L"vexolin-signal-exit.exe", L"LICENSE.txt",
                              L"THIRD-PARTY-NOTICES.md", L"uninstall.exe"})
    EXPECT_TRUE(exists(folder + L"\\" + file)) << from_wide(file);
  EXPECT_TRUE(exists(shortcut));
  EXPECT_EQ(registry_text(kRunKey, L"Vexolin"), L"\"" + folder + L"\\vexolin.exe\"");
  EXPECT_EQ(registry_text(kUninstallKey, L"DisplayVersion"), L"" VEXOLIN_VERSION);
  EXPECT_EQ(registry_text(kUninstallKey, L"UninstallString"),
            L"\"" + folder + L"\\uninstall.exe\"");

  // Installing again while an instance runs ends that instance first, and waits for its
  // process, which lives on for a while after it let its single instance go (as the program
  // does while it ends): the installer replaces no file that is still in use. (The program the
  // installer would start cannot stay under Wine, which has no web view runtime: the
  // installer starts no program without it, and stand-ins play the instances.)
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kStandInReady);
  HANDLE instance = start(self(), L"--stand-in --linger-ms 3000");
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  ASSERT_TRUE(instance_running());
  ASSERT_EQ(finish(start(setup, L"/S")), 0u);
  EXPECT_EQ(WaitForSingleObject(instance, 0), WAIT_OBJECT_0)
      << "the old process ended before the installer went on";
  EXPECT_EQ(finish(instance, 30000), 0u) << "the instance ended itself with 0";

  // The next instance starts afresh: the exit event that ended the old one is gone with it.
  ResetEvent(ready);
  HANDLE next = start(self(), L"--stand-in");
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  CloseHandle(ready);
  EXPECT_EQ(WaitForSingleObject(next, 2000), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the new instance keeps running";
  ASSERT_EQ(finish(start(folder + L"\\vexolin-signal-exit.exe", L"")), 0u);
  EXPECT_EQ(finish(next, 30000), 0u);

  // The web view's profile, as the program leaves it, goes with the uninstaller.
  const std::wstring profile = environment(L"LOCALAPPDATA") + L"\\Vexolin";
  ASSERT_EQ(SHCreateDirectoryExW(nullptr, (profile + L"\\WebView2\\Default").c_str(), nullptr),
            ERROR_SUCCESS);
  CloseHandle(CreateFileW((profile + L"\\WebView2\\Local State").c_str(), GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));

  // The uninstaller runs from a copy of itself and returns at once: its work is awaited.
  ASSERT_EQ(finish(start(folder + L"\\uninstall.exe", L"/S")), 0u);
  EXPECT_TRUE(eventually([&] { return !exists(folder + L"\\vexolin.exe"); }, 30s));
  EXPECT_TRUE(eventually([&] { return !exists(folder); }, 30s)) << "the folder is gone";
  EXPECT_TRUE(eventually([&] { return !exists(shortcut); }, 30s)) << "the menu entry is gone";
  EXPECT_TRUE(eventually([] { return !registry_text(kRunKey, L"Vexolin"); }, 30s));
  EXPECT_TRUE(eventually([] { return !registry_text(kUninstallKey, L"DisplayName"); }, 30s));
  EXPECT_TRUE(eventually([&] { return !exists(profile); }, 30s)) << "the profile is gone";
}

// A copy installed where its user chose is where the next version goes: an upgrade replaces
// it, and leaves no second copy in the default folder.
TEST(WindowsInstaller, AnUpgradeReplacesTheCopyWhereItsUserPutIt) {
  const std::wstring setup = L"Z:" + to_wide(VEXOLIN_SETUP);
  const std::wstring chosen = environment(L"LOCALAPPDATA") + L"\\Chosen place\\Vexolin";
  const std::wstring usual = environment(L"LOCALAPPDATA") + L"\\Programs\\Vexolin";
  ASSERT_EQ(finish(start(setup, L"/S /D=" + chosen)), 0u);
  ASSERT_TRUE(exists(chosen + L"\\vexolin.exe"));
  ASSERT_TRUE(DeleteFileW((chosen + L"\\LICENSE.txt").c_str()));  // put back by the upgrade

  ASSERT_EQ(finish(start(setup, L"/S")), 0u);
  EXPECT_TRUE(exists(chosen + L"\\LICENSE.txt")) << "the upgrade went elsewhere";
  EXPECT_FALSE(exists(usual)) << "a second copy";
  EXPECT_EQ(registry_text(kUninstallKey, L"InstallLocation"), chosen);

  ASSERT_EQ(finish(start(chosen + L"\\uninstall.exe", L"/S")), 0u);
  EXPECT_TRUE(eventually([&] { return !exists(chosen); }, 30s)) << "the folder is gone";
}

// An instance found by its mutex alone (starting, or ending after its window went) lets the
// mutex go before its process ends: the installer waits for the process that runs the
// program's file, and replaces the file only after it.
TEST(WindowsInstaller, AnInstanceFoundByItsMutexAloneIsAwaitedToItsEnd) {
  const std::wstring setup = L"Z:" + to_wide(VEXOLIN_SETUP);
  const std::wstring folder = environment(L"LOCALAPPDATA") + L"\\Programs\\Vexolin";
  ASSERT_EQ(finish(start(setup, L"/S")), 0u);
  // The stand-in runs as the installed program's file.
  ASSERT_TRUE(CopyFileW(self().c_str(), (folder + L"\\vexolin.exe").c_str(), FALSE));
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kStandInReady);
  HANDLE instance = start(folder + L"\\vexolin.exe", L"--stand-in --mutex-only --linger-ms 3000");
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  CloseHandle(ready);
  ASSERT_TRUE(instance_running());
  ASSERT_EQ(finish(start(setup, L"/S")), 0u);
  EXPECT_EQ(WaitForSingleObject(instance, 0), WAIT_OBJECT_0)
      << "the old process ended before the installer went on";
  EXPECT_EQ(finish(instance, 30000), 0u);
  ASSERT_EQ(finish(start(folder + L"\\uninstall.exe", L"/S")), 0u);
  EXPECT_TRUE(eventually([&] { return !exists(folder); }, 30s)) << "uninstalled";
}

// A runtime of another channel than the runtime's own (here the browser's Beta, for this user,
// with the web view double as its DLL) is one the program takes: the installer starts it.
TEST(WindowsInstaller, StartsTheProgramOverTheBrowsersBetaChannel) {
  static constexpr wchar_t kBeta[] =
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
  const std::wstring runtime = environment(L"LOCALAPPDATA") + L"\\Microsoft\\Edge Beta";
  const std::wstring dll_folder = runtime + L"\\Application\\121.0.0.2\\EBWebView\\x64";
  ASSERT_EQ(SHCreateDirectoryExW(nullptr, dll_folder.c_str(), nullptr), ERROR_SUCCESS);
  ASSERT_TRUE(CopyFileW((L"Z:" + to_wide(VEXOLIN_WEBVIEW_DOUBLE)).c_str(),
                        (dll_folder + L"\\EmbeddedBrowserWebView.dll").c_str(), FALSE));
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, kBeta, L"pv", REG_SZ, L"121.0.0.2", sizeof L"121.0.0.2"),
      ERROR_SUCCESS);
  const std::wstring setup = L"Z:" + to_wide(VEXOLIN_SETUP);
  const std::wstring folder = environment(L"LOCALAPPDATA") + L"\\Programs\\Vexolin";
  ASSERT_EQ(finish(start(setup, L"/S")), 0u);
  EXPECT_TRUE(eventually(instance_running, 60s)) << "the installed program runs";
  // Ended with a wait long enough for a busy machine (the uninstaller gives it 10 s).
  EXPECT_EQ(finish(start(folder + L"\\vexolin-signal-exit.exe", L"--wait-ms 60000"), 90000), 0u);
  EXPECT_FALSE(instance_running()) << "it ended when told";
  ASSERT_EQ(finish(start(folder + L"\\uninstall.exe", L"/S")), 0u);
  EXPECT_TRUE(eventually([&] { return !exists(folder); }, 30s)) << "uninstalled";
  RegDeleteTreeW(HKEY_CURRENT_USER, kBeta);
}

// An instance that does not end when told (hung, or a stand-in that ignores the event) is
// never overwritten: the setup stops, and says why (silently it stops with a failure status).
// The uninstaller waits a little for a profile that the runtime's processes still hold.
TEST(WindowsInstaller, StopsBeforeAnInstanceThatWouldNotEndAndWaitsForTheProfile) {
  const std::wstring setup = L"Z:" + to_wide(VEXOLIN_SETUP);
  const std::wstring folder = environment(L"LOCALAPPDATA") + L"\\Programs\\Vexolin";
  ASSERT_EQ(finish(start(setup, L"/S")), 0u);
  WIN32_FILE_ATTRIBUTE_DATA before{};
  ASSERT_TRUE(
      GetFileAttributesExW((folder + L"\\vexolin.exe").c_str(), GetFileExInfoStandard, &before));

  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kStandInReady);
  HANDLE stuck = start(self(), L"--stand-in --ignore-exit");
  ASSERT_NE(stuck, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  CloseHandle(ready);
  Sleep(1100);  // a replaced file would show a later write time
  EXPECT_NE(finish(start(setup, L"/S"), 60000), 0u) << "the setup stopped";
  WIN32_FILE_ATTRIBUTE_DATA after{};
  ASSERT_TRUE(
      GetFileAttributesExW((folder + L"\\vexolin.exe").c_str(), GetFileExInfoStandard, &after));
  EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0)
      << "the running program's file was left alone";
  EXPECT_EQ(WaitForSingleObject(stuck, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(stuck, 0);
  CloseHandle(stuck);

  // A file of the profile held for two seconds more, as a browser process lets go late.
  const std::wstring profile = environment(L"LOCALAPPDATA") + L"\\Vexolin";
  ASSERT_EQ(SHCreateDirectoryExW(nullptr, (profile + L"\\WebView2").c_str(), nullptr),
            ERROR_SUCCESS);
  HANDLE held = CreateFileW((profile + L"\\WebView2\\lockfile").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread letting_go([held] {
    Sleep(2000);
    CloseHandle(held);
  });
  ASSERT_EQ(finish(start(folder + L"\\uninstall.exe", L"/S")), 0u);
  EXPECT_TRUE(eventually([&] { return !exists(folder); }, 30s)) << "uninstalled";
  letting_go.join();
  EXPECT_TRUE(eventually([&] { return !exists(profile); }, 30s)) << "the profile is gone";
}

}  // namespace
}  // namespace vexolin_test

int main(int argc, char** argv) {
  // The stand-in instance: claims the program's single instance and ends with 0 when the exit
  // event is set.
  // --linger-ms N: the time its process lives on after it let the instance go.
  // --mutex-only: an instance that holds the single instance's mutex and has no window yet.
  if (argc >= 2 && std::string(argv[1]) == "--stand-in") {
    const std::vector<std::string> flags(argv + 2, argv + argc);
    const auto flag = [&](const std::string& name) {
      return std::find(flags.begin(), flags.end(), name) != flags.end();
    };
    DWORD linger_ms = 0;
    for (std::size_t i = 0; i + 1 < flags.size(); ++i)
      if (flags[i] == "--linger-ms") linger_ms = std::stoul(flags[i + 1]);
    std::unique_ptr<vexolin_lib::platform::windows_backend::SingleInstance> claimed;
    HANDLE mutex = nullptr;
    for (int attempt = 0; attempt < 300 && !claimed && !mutex; ++attempt) {
      if (flag("--mutex-only")) {
        const std::string name = std::string(vexolin_lib::config::kApplicationId) + "-sim";
        mutex = CreateMutexW(nullptr, TRUE,
                             vexolin_lib::platform::windows_backend::to_wide(name).c_str());
        if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
          CloseHandle(mutex);
          mutex = nullptr;
        }
      } else {
        auto claim = vexolin_lib::platform::windows_backend::claim_single_instance(
            std::string(vexolin_lib::config::kApplicationId), {"--stand-in"}, "", {});
        if (claim && claim.value().first) claimed = std::move(claim.value().first);
      }
      if (!claimed && !mutex) Sleep(100);
    }
    if (!claimed && !mutex) return 3;
    if (HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, vexolin_test::kStandInReady))
      SetEvent(ready);
    auto event = vexolin_lib::platform::windows_backend::make_windows_system()->create_named_event(
        vexolin_lib::config::kExitEventName);
    if (!event) return 4;
    // --ignore-exit: a hung instance, which never answers the event.
    if (flag("--ignore-exit")) Sleep(INFINITE);
    if (event.value()->wait() != vexolin_lib::platform::WaitOutcome::signalled) return 5;
    claimed.reset();
    if (mutex) {
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    }
    Sleep(linger_ms);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
