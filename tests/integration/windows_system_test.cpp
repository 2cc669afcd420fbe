// The Windows system services as a Windows program under Wine, in a private desktop session:
// the named exit event and its watcher, the single-instance hand-over across processes, the
// system's error texts, thread names, and the work area under a point.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/exit_signal.hpp"
#include "fake_shell.hpp"
#include "platform/windows/system/single_instance.hpp"
#include "platform/windows/system/windows_system.hpp"
#include "platform/windows/system/windows_text.hpp"
#include "test_helpers.hpp"
#include "windows_child_process.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using vexolin_lib::platform::WaitOutcome;
using vexolin_lib::platform::windows_backend::claim_single_instance;
using vexolin_lib::platform::windows_backend::make_windows_system;
using vexolin_lib::platform::windows_backend::to_wide;

// Runs this program again with `arguments`; its exit status. Window messages sent to this
// thread meanwhile are delivered.
DWORD run_again(const std::string& arguments) {
  // 1000 stands for a program that did not start. It lies outside the 0, 1 and 2 that the helper
  // modes in main() end with.
  HANDLE process = start_this_program(to_wide(arguments));
  if (!process) return 1000;
  const auto deadline = GetTickCount64() + 60'000;
  // Only the end of the process gives WAIT_OBJECT_0. An arriving message gives WAIT_OBJECT_0 + 1
  // and a quiet 100 ms gives WAIT_TIMEOUT, and both go round again, so the deadline is looked at
  // even when nothing happens.
  while (GetTickCount64() < deadline &&
         MsgWaitForMultipleObjects(1, &process, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
    // PeekMessageW also delivers messages sent from other threads. Without this loop, a child
    // blocked in a send to a window of this thread would wait until the deadline.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  // 1001 remains if the status cannot be read. A child still running at the deadline reports
  // STILL_ACTIVE, 259, so neither case passes for an expected 0 or 2.
  DWORD status = 1001;
  GetExitCodeProcess(process, &status);
  CloseHandle(process);
  return status;
}

TEST(WindowsNamedEvent, SetInAnotherProcessWakesTheWaiterAndStaysSet) {
  auto system = make_windows_system();
  // The process id keeps runs side by side from sharing an event. The name goes unquoted onto the
  // child's command line, so it must hold no spaces.
  const std::string name = "Local\\QUORLANE.Vexolin.Test." + std::to_string(GetCurrentProcessId());
  auto event = system->create_named_event(name);
  ASSERT_TRUE(event);
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = event.value()->wait() == WaitOutcome::signalled; });
  // Gives the waiter time to reach its wait: an event that was created set would have let it
  // through by now.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(woke.load()) << "created not set";

  EXPECT_EQ(run_again("--set-event " + name), 0u);
  waiter.join();
  EXPECT_TRUE(woke.load());
  // The waiter has already used the signal once. With an automatic reset, this second wait on the
  // same name would block instead of returning.
  auto again = system->create_named_event(name);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value()->wait(), WaitOutcome::signalled) << "manual reset: it stays set";
}

TEST(WindowsExitSignal, SetByAnotherProcessTheWatcherAsksForExitWithZero) {
  Harness h;
  const std::string name = "Local\\QUORLANE.Vexolin.Exit." + std::to_string(GetCurrentProcessId());
  auto event = make_windows_system()->create_named_event(name);
  ASSERT_TRUE(event);
  // The thread borrows h and event by reference, so it is joined before they leave scope.
  std::thread watcher([&] { vexolin_lib::exit_signal_watcher(h.app, event.value()); });
  EXPECT_EQ(run_again("--set-event " + name), 0u);
  // A negative exit_status means that no exit has been asked for yet, so the test waits for it to
  // reach 0 or more and then checks the exact value.
  EXPECT_TRUE(eventually([&] { return h.shell->exit_status.load() >= 0; }));
  EXPECT_EQ(h.shell->exit_status.load(), 0);
  watcher.join();
}

TEST(WindowsSingleInstance, ASecondStartHandsOverAndEndsAndTheNextAfterTheFirstIsFirst) {
  const std::string identifier =
      "com.quorlane.Vexolin.Test." + std::to_string(GetCurrentProcessId());
  // Declared before the claim, so that they outlive it: its callback writes to both by reference.
  std::vector<std::vector<std::string>> handed;
  std::vector<std::string> directories;
  auto claim = claim_single_instance(identifier, {"first"}, "C:\\",
                                     [&](std::vector<std::string> arguments, std::string cwd) {
                                       handed.push_back(std::move(arguments));
                                       directories.push_back(std::move(cwd));
                                     });
  ASSERT_TRUE(claim) << claim.error().message;
  ASSERT_TRUE(claim.value().first) << "the first start";

  // The quotes keep the last two words one argument. The child hands over its whole argv: program,
  // --claim, identifier, --tray, two words. So --tray is the last but one of five.
  EXPECT_EQ(run_again("--claim " + identifier + " --tray \"two words\""), 0u) << "ends with 0";
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].back(), "two words");
  EXPECT_EQ(handed[0][handed[0].size() - 2], "--tray");
  EXPECT_FALSE(directories[0].empty());

  // Gives up the claim while the test still runs. The child then finds no first instance and ends
  // with 2 instead of 0.
  claim.value().first.reset();
  EXPECT_EQ(run_again("--claim " + identifier), 2u) << "the next start is a first one again";
}

TEST(WindowsNamedEvent, AFailureCarriesTheCodeAndTheSystemsText) {
  auto failed = make_windows_system()->create_named_event("NoSuchNamespace\\Vexolin");
  ASSERT_FALSE(failed);
  // An HRESULT made from a Win32 error: 0x8007 marks the Win32 facility and the low part, 3, is
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(failed.error().code, 0x80070003u);  // the path was not found
  EXPECT_FALSE(failed.error().message.empty());
}

TEST(WindowsThreadName, NamesTheCallingThread) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time because older systems lack the function, and a direct import would keep
  // the whole program from starting there.
  auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get) GTEST_SKIP() << "this system has no thread descriptions";
  // A thread of its own keeps the name off the test runner's thread. A failed ASSERT leaves only
  // the lambda, so the join still happens.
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

// The program is also its own helper: the tests start it again with one of these options. They are
// handled before GoogleTest starts, so a helper runs no tests and its exit status is its answer.
int main(int argc, char** argv) {
  // A start claiming the instance: 0 when it handed over as a second start, 2 when it was first.
  if (argc >= 3 && std::string(argv[1]) == "--claim") {
    wchar_t directory[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, directory);
    // The hand-over callback is left empty, since this process ends right after the claim and has
    // no use for later starts.
    auto claim = vexolin_lib::platform::windows_backend::claim_single_instance(
        argv[2], std::vector<std::string>(argv, argv + argc),
        vexolin_lib::platform::windows_backend::from_wide(directory), {});
    if (!claim) return 1;
    return claim.value().first ? 2 : 0;
  }
  // The work area of the monitor under a point: 0 when it is the expected rectangle.
  //   --work-area X Y LEFT TOP RIGHT BOTTOM
  if (argc == 8 && std::string(argv[1]) == "--work-area") {
    auto area = vexolin_test::make_windows_system()->monitor_work_area(std::atoi(argv[2]),
                                                                       std::atoi(argv[3]));
    if (!area) return 1;
    std::printf("work area %g,%g,%g,%g\n", area->left, area->top, area->right, area->bottom);
    // Compared exactly, without tolerance: 1040 matches "1040" but not "1039.5". The line printed
    // before shows the actual values when they differ.
    return area->left == std::atof(argv[4]) && area->top == std::atof(argv[5]) &&
                   area->right == std::atof(argv[6]) && area->bottom == std::atof(argv[7])
               ? 0
               : 1;
  }
  // The scale of the monitor under a point: 0 when it is the expected one.
  //   --scale X Y SCALE
  if (argc == 5 && std::string(argv[1]) == "--scale") {
    auto scale =
        vexolin_test::make_windows_system()->monitor_scale(std::atoi(argv[2]), std::atoi(argv[3]));
    if (!scale) return 1;
    std::printf("scale %g\n", *scale);
    return *scale == std::atof(argv[4]) ? 0 : 1;
  }
  if (argc == 3 && std::string(argv[1]) == "--set-event") {
    // Asking for a name that exists gives the existing event, which is how the set reaches the
    // waiting process.
    auto event = vexolin_test::make_windows_system()->create_named_event(argv[2]);
    return event && event.value()->set() ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
