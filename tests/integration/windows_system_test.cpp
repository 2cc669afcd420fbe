// The Windows system services as a Windows program under Wine: the named exit event across
// processes, the system's error texts, thread names.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/windows/windows_system.hpp"
#include "platform/windows/windows_text.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using vexolin_lib::platform::WaitOutcome;
using vexolin_lib::platform::windows_backend::make_windows_system;
using vexolin_lib::platform::windows_backend::to_wide;

// Runs this program again as a second process that opens the event and sets it.
DWORD set_from_another_process(const std::string& name) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(path) + L"\" --set-event " + to_wide(name);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return 1000;
  WaitForSingleObject(process.hProcess, 60'000);
  DWORD status = 1001;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

TEST(WindowsNamedEvent, SetInAnotherProcessWakesTheWaiterAndStaysSet) {
  auto system = make_windows_system();
  const std::string name = "Local\\QUORLANE.Vexolin.Test." + std::to_string(GetCurrentProcessId());
  auto event = system->create_named_event(name);
  ASSERT_TRUE(event);
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = event.value()->wait() == WaitOutcome::signalled; });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(woke.load()) << "created not set";

  EXPECT_EQ(set_from_another_process(name), 0u);
  waiter.join();
  EXPECT_TRUE(woke.load());
  auto again = system->create_named_event(name);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value()->wait(), WaitOutcome::signalled) << "manual reset: it stays set";
}

TEST(WindowsNamedEvent, AFailureCarriesTheCodeAndTheSystemsText) {
  auto failed = make_windows_system()->create_named_event("NoSuchNamespace\\Vexolin");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 0x80070003u);  // the path was not found
  EXPECT_FALSE(failed.error().message.empty());
}

TEST(WindowsThreadName, NamesTheCallingThread) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get) GTEST_SKIP() << "this system has no thread descriptions";
  std::thread([get] {
    make_windows_system()->name_current_thread("capture");
    PWSTR description = nullptr;
    ASSERT_TRUE(SUCCEEDED(get(GetCurrentThread(), &description)));
    EXPECT_EQ(std::wstring(description), L"capture");
    LocalFree(description);
  }).join();
}

}  // namespace
}  // namespace vexolin_test

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--set-event") {
    auto event = vexolin_test::make_windows_system()->create_named_event(argv[2]);
    return event && event.value()->set() ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
