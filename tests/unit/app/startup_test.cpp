/*
 * Runs the whole application start against a fake shell and a simulated audio system, then
 * inspects what it left behind. Each test scripts its failures on the builder, its shell or the
 * audio system before run_application_with, because start-up happens inside that call. Afterwards
 * the return status, the shell's log and its recorded start failures tell how the run went. Work
 * done on background threads is polled with eventually, since it may lag behind the return.
 */
#include <chrono>
#include <thread>
#include <typeindex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/exit_signal.hpp"
#include "audio/capture_generation.hpp"
#include "audio/device_cache.hpp"
#include "fake_shell.hpp"
#include "popup/popup_window.hpp"
#include "spectrum/spectrum_state.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using namespace vexolin_lib;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An output with an empty name is enough for a listing of one record, and the failing loopback
// shows that start-up returns 0 without a working capture.
TEST(Startup, RegistersStatesThenSetsUpInOrder) {
  FakeShellBuilder builder;
  auto audio = SimulatedAudioSystem::create();
  audio->add_output({"{0.0.0.00000000}.{A}", ""});
  audio->set_default("{0.0.0.00000000}.{A}");
  audio->fail(AudioCall::open_loopback, "wrong type");  // the capture worker keeps retrying

  EXPECT_EQ(run_application_with(builder, audio->backend()), 0);
  ASSERT_TRUE(builder.native.second_start) << "the single-instance facility is claimed";
  auto& shell = *builder.shell;
  // ElementsAre fixes the order as well as the set, so a state added or moved in start-up must be
  // changed here too.
  EXPECT_THAT(
      shell.states().registration_order(),
      ElementsAre(std::type_index(typeid(AudioCache)), std::type_index(typeid(LastAnchor)),
                  std::type_index(typeid(SpectrumState)), std::type_index(typeid(CaptureGen)),
                  std::type_index(typeid(ExitSignal))));
  // The exit event comes before the tray icon, and nothing else may be logged.
  EXPECT_THAT(shell.log->entries(),
              ElementsAre("create_named_event Local\\QUORLANE.Vexolin.Exit", "build_tray_icon"));
  EXPECT_TRUE(shell.popup->deliver(WindowEventKind::close_requested))
      << "the popup's listener refuses closes";
  ASSERT_TRUE(builder.native.config);
  EXPECT_EQ(builder.native.config->product_name, "Vexolin");
  EXPECT_EQ(builder.native.config->version, VEXOLIN_VERSION);

  // The three loops run: capture attempts, tray frames, and the refresher's first pass.
  EXPECT_TRUE(eventually([&] { return audio->calls(AudioCall::open_loopback) >= 1; }));
  // The capture, tray and refresher loops run on their own threads, so each check gets up to ten
  // seconds.
  EXPECT_TRUE(eventually([&] { return !shell.tray->images().empty(); }));
  EXPECT_TRUE(eventually([&] {
    auto list = shell.states().get<AudioCache>()->list.lock();
    return list && (*list)->size() == 1;
  }));
  // Each long-lived thread goes by a name of its own.
  EXPECT_TRUE(eventually([&] {
    // Threads may still be adding their names, so the list is read under its mutex. Order is free,
    // but a fifth name would fail the match as surely as a missing one.
    std::lock_guard<std::mutex> held(shell.system_.mutex);
    return ::testing::Matches(::testing::UnorderedElementsAre(
        "installer-exit", "capture", "tray-meter", "device-list"))(shell.system_.thread_names);
  }));
  shell.release_handlers();
}

// The matcher takes exactly one entry, so reporting the failure twice fails the test, as does
// leaving out the prefix before the builder's own text.
TEST(Startup, ShellThatCannotBeBuiltIsFatal) {
  FakeShellBuilder builder;
  builder.native.build_error = "display unavailable";
  const int status = run_application_with(builder, SimulatedAudioSystem::create()->backend());
  EXPECT_NE(status, 0);
  // Told once, where the platform shows it (a windowed program has no standard error).
  EXPECT_THAT(builder.shell->system_.start_failures,
              ElementsAre("Vexolin failed to start: display unavailable"));
}

TEST(Startup, SetupFailuresAreFatal) {
  struct Case {
    const char* name;
    std::function<void(FakeShell&)> arrange;
    const char* message;
  };
  // The exit event's case also pins how a system error is worded: code 5 with "Access is
  // denied.\r\n" becomes "Access is denied. (0x00000005)", the line break dropped and the code
  // added as eight hex digits.
  const Case cases[] = {
      {"exit event",
       [](FakeShell& s) {
         s.system_.event_failure = SystemError{5, "Access is denied.\r\n"};
       },
       "Access is denied. (0x00000005)"},
      {"tray icon", [](FakeShell& s) { s.fail({"build_tray_icon"}); },
       "tray icon could not be built"},
      {"start-up image", [](FakeShell& s) { s.fail({"image"}); }, "image decoding failed"},
  };
  for (const auto& c : cases) {
    FakeShellBuilder builder;
    // The builder's shell exists before the run, so the failure is in place when start-up reaches
    // that step.
    c.arrange(*builder.shell);
    const int status = run_application_with(builder, SimulatedAudioSystem::create()->backend());
    EXPECT_NE(status, 0) << c.name;
    // One report per failed start; the size is asserted first because the next line reads element
    // 0.
    ASSERT_EQ(builder.shell->system_.start_failures.size(), 1u) << c.name;
    EXPECT_THAT(builder.shell->system_.start_failures[0], HasSubstr(c.message)) << c.name;
    builder.shell->release_handlers();
  }
}

// The log must equal that of a start with a popup: its absence neither adds nor skips a step. The
// refused audio session is not fatal either.
TEST(Startup, WithoutAPopupTheTrayStillComesUp) {
  FakeShellBuilder builder(false);
  auto audio = SimulatedAudioSystem::create();
  audio->fail(AudioCall::open_session, "wrong thread");
  EXPECT_EQ(run_application_with(builder, audio->backend()), 0);
  EXPECT_TRUE(builder.shell->tray_spec.has_value());
  EXPECT_THAT(builder.shell->log->entries(),
              ElementsAre("create_named_event Local\\QUORLANE.Vexolin.Exit", "build_tray_icon"));
  builder.shell->release_handlers();
}

// The test creates and sets the event under the same name that start-up uses, so the program finds
// it already raised and must notice a signal given before it began to wait.
TEST(Startup, RaisedExitSignalEndsTheRunWithZero) {
  FakeShellBuilder builder;
  // Twice the five seconds allowed below, so a run that ended only by this timeout would fail the
  // test.
  builder.native.loop_timeout = 10s;
  auto audio = SimulatedAudioSystem::create();
  audio->fail(AudioCall::open_session, "wrong thread");
  // An installer holds the event set before the program starts.
  auto event = builder.shell->system_.create_named_event("Local\\QUORLANE.Vexolin.Exit");
  ASSERT_TRUE(event);
  ASSERT_TRUE(event.value()->set());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_application_with(builder, audio->backend()), 0);
  // The status passed to the shell is checked apart from the one returned by the run.
  EXPECT_EQ(builder.shell->exit_status.load(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  builder.shell->release_handlers();
}

}  // namespace
}  // namespace vexolin_test
