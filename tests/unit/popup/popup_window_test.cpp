#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "popup/popup_window.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A show sizes, places, shows and focuses the window, then tells the page, in that order, and
// whatever fails on the way; a monitor or window that cannot be read gives the fallbacks.
TEST(ShowPopup, OrderOfOperationsWithAndWithoutFailures) {
  const struct {
    const char* what;
    bool failing;
    PhysicalPoint anchor;
    const char* position;
  } cases[] = {
      {"all goes well", false, {1500.7, 1070.2}, "set_position 1212.7,755"},
      // The monitor cannot be read: 1920 × 1040 at (0, 0); the window's scale neither.
      {"every operation fails", true, {960, 1070}, "set_position 672,755"},
  };
  for (const auto& c : cases) {
    Harness h;
    if (c.failing) {
      h.shell->popup->fail({"set_size", "show", "set_position", "focus"});
      h.shell->fail({"emit", "eval"});
      h.shell->popup->scale.reset();
      h.shell->system_.work_area.reset();
    }
    vexolin_lib::show_popup(h.app, c.anchor);
    EXPECT_THAT(h.shell->log->entries(),
                ElementsAre("set_size 576x282", c.position, "show", "focus", "emit audio-show null",
                            "eval window.loadDevices && window.loadDevices()"))
        << c.what;
    EXPECT_EQ(**h.app.state<vexolin_lib::LastAnchor>()->point.lock(), c.anchor) << c.what;
    EXPECT_THAT(
        h.shell->system_.monitor_queries,
        ::testing::Each(std::pair{static_cast<int>(c.anchor.x), static_cast<int>(c.anchor.y)}))
        << c.what;
  }
}

// A click on a monitor at scale 2 while the window still sits on one at scale 1: sizes and
// place are worked out at the anchor's monitor's scale, and the window is told that scale.
TEST(ShowPopup, TheMonitorUnderTheAnchorGivesTheScale) {
  Harness h;
  h.shell->system_.scale = 2.0;
  h.shell->system_.work_area = PhysicalRect{1920, 0, 5760, 2080};
  vexolin_lib::show_popup(h.app, {5600, 2140});
  ASSERT_TRUE(vexolin_lib::resize_selector(h.app, 1));
  EXPECT_THAT(h.shell->log->entries(),
              ElementsAre("set_size 576x282 @2", "set_position 2296,755 @2", "show", "focus",
                          "emit audio-show null", "eval window.loadDevices && window.loadDevices()",
                          "set_size 576x110 @2", "set_position 2296,927 @2"));
}

// An open panel lists the outputs again when they change; a hidden one waits for its show.
TEST(ReloadShownPopup, OnlyAShownPopupIsToldToReload) {
  Harness h;
  vexolin_lib::reload_shown_popup(h.app);
  EXPECT_THAT(h.shell->log->entries(), ::testing::IsEmpty()) << "hidden";
  h.shell->popup->visible = true;
  vexolin_lib::reload_shown_popup(h.app);
  EXPECT_THAT(h.shell->log->entries(),
              ElementsAre("eval window.loadDevices && window.loadDevices()"));
}

TEST(ResizeSelector, UsesTheLastAnchorOrTheDefault) {
  Harness h;
  ASSERT_TRUE(vexolin_lib::resize_selector(h.app, 2));
  EXPECT_THAT(h.shell->log->entries(), ElementsAre("set_size 576x196", "set_position 672,841"));
  EXPECT_THAT(h.shell->system_.monitor_queries, ::testing::Each(std::pair{960, 1040}));

  vexolin_lib::show_popup(h.app, {100, 1070});
  h.shell->log->clear();
  ASSERT_TRUE(vexolin_lib::resize_selector(h.app, 0));
  EXPECT_THAT(h.shell->log->entries(), ElementsAre("set_size 576x80", "set_position 8,957"));
}

TEST(ResizeSelector, FailedResizeIsReportedAndNotPlaced) {
  Harness h;
  h.shell->popup->fail({"set_size"});
  auto resized = vexolin_lib::resize_selector(h.app, 3);
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error(), "set_size failed");
  EXPECT_THAT(h.shell->log->entries(), ElementsAre("set_size 576x282"));
}

class WindowEvents : public ::testing::Test {
 protected:
  // No grace: the check follows the focus loss at once, and what it found is all that counts.
  void SetUp() override {
    vexolin_lib::install_popup_window_listener(h.app, *h.app->window("main"), 0ms);
    h.shell->popup->visible = true;
  }
  // Delivers a focus loss and waits until its check, on a thread of its own, has asked for the
  // focus. Under Wine on a loaded machine a check has been seen to ask only after more than
  // 10 s (each time as the last test of a parallel run): the wait is for the check, not a
  // limit on it.
  void lose_focus() {
    auto& window = *h.shell->popup;
    const int asked = window.focus_queries;
    window.deliver(WindowEventKind::focus_lost);
    ASSERT_TRUE(eventually([&] { return window.focus_queries > asked; }, 60s));
  }
  Harness h;
};

TEST_F(WindowEvents, CloseRequestsAreRefused) {
  EXPECT_TRUE(h.shell->popup->deliver(WindowEventKind::close_requested));
  EXPECT_FALSE(h.shell->popup->deliver(WindowEventKind::focus_gained));
  EXPECT_THAT(h.shell->log->entries(), ::testing::IsEmpty()) << "nothing hides or closes it";
}

TEST_F(WindowEvents, FocusLossHidesUnlessTheFocusCameBack) {
  auto& window = *h.shell->popup;
  window.focused = false;
  lose_focus();
  EXPECT_TRUE(eventually([&] { return !window.visible; }));

  window.visible = true;
  window.focused = true;  // focus came back within the grace
  lose_focus();
  EXPECT_TRUE(window.visible);

  window.focused = false;
  window.fail({"is_focused"});
  lose_focus();
  EXPECT_TRUE(window.visible) << "a failed focus query hides nothing";
  EXPECT_EQ(h.shell->log->entries(), (std::vector<std::string>{"hide"}));
}

TEST(WindowEventsOfAnEarlierShow, FocusCheckSparesAShowThatCameAfterIt) {
  Harness h;
  auto& window = *h.shell->popup;
  vexolin_lib::install_popup_window_listener(h.app, *h.app->window("main"), 2s);
  window.visible = true;
  window.focused = false;
  window.deliver(WindowEventKind::focus_lost);  // Escape hid the panel, say
  window.visible = false;
  // A click shows the panel again before the check; its focus has not arrived yet.
  vexolin_lib::show_popup(h.app, {1500, 1070});
  window.focused = false;
  ASSERT_TRUE(eventually([&] { return window.focus_queries > 0; }, 10s));
  EXPECT_TRUE(window.visible) << "the check of the earlier focus loss hid the new show";
}

}  // namespace
}  // namespace vexolin_test
