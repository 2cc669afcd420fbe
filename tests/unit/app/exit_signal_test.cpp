/*
 * Checks that setting a named event makes the shell exit with status 0, that a failed wait
 * requests no exit, and that an event that cannot be created is reported as an error. The tests
 * install the signal on a harness, and the outcome is read from the shell's exit_status or from
 * the returned error.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/exit_signal.hpp"
#include "fake_shell.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;

// Call this after a successful install: at() throws when no event of that name exists.
std::shared_ptr<FakeNamedEvent> exit_event(FakeShell& shell) {
  std::lock_guard<std::mutex> held(shell.system_.mutex);
  return shell.system_.events.at("Local\\QUORLANE.Vexolin.Exit");
}

// A negative status means that no exit was requested yet.
bool exit_requested_within(FakeShell& shell, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (shell.exit_status < 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  return shell.exit_status >= 0;
}

TEST(ExitSignal, SettingTheEventRequestsExitWithZero) {
  Harness h;
  ASSERT_TRUE(vexolin_lib::install_exit_signal(h.app));
  ASSERT_NE(h.app.state<vexolin_lib::ExitSignal>(), nullptr);
  EXPECT_FALSE(exit_requested_within(*h.shell, 50ms)) << "armed, not fired";
  ASSERT_TRUE(exit_event(*h.shell)->set());
  ASSERT_TRUE(exit_requested_within(*h.shell, 5s));
  EXPECT_EQ(h.shell->exit_status.load(), 0);
}

TEST(ExitSignal, FailedWaitEndsTheWatcherQuietly) {
  Harness h;
  ASSERT_TRUE(vexolin_lib::install_exit_signal(h.app));
  exit_event(*h.shell)->fail_waits();
  // Absence can only be shown by waiting, so this test takes the full 200 ms when it passes.
  EXPECT_FALSE(exit_requested_within(*h.shell, 200ms));
}

TEST(ExitSignal, EventThatCannotBeCreatedFailsWithTheSystemErrorText) {
  Harness h;
  h.shell->system_.event_failure = vexolin_lib::platform::SystemError{0x80070005, ""};
  auto installed = vexolin_lib::install_exit_signal(h.app);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "0x80070005") << "no message: the code alone";
  EXPECT_EQ(h.app.state<vexolin_lib::ExitSignal>(), nullptr);
}

}  // namespace
}  // namespace vexolin_test
