/*
 * Checks how the tray is set up and how clicks on it reach the popup, by feeding events to the
 * program's handlers and reading back what a fake shell recorded. The first test takes the icon
 * and menu from the recorded tray description, then chooses entries by position. The click tests
 * look at two traces: the popup's visible flag and the shell's log, which has to be cleared
 * between clicks if only the latest one is to be judged. The last test runs with no popup and
 * reads the stored anchor instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/application.hpp"
#include "fake_shell.hpp"
#include "popup/popup_window.hpp"
#include "tray/tray_icon.hpp"

namespace vexolin_test {
namespace {

using ::testing::ElementsAre;
using vexolin_lib::handle_tray_event;

// Each event carries the same position, 1500, 1070, which the anchor test later expects back
// unchanged.
TrayEvent click(MouseButton button, ButtonState state, TrayEventKind kind = TrayEventKind::click) {
  return {kind, button, state, {1500, 1070}};
}

TEST(TraySetup, MenuIconAndHandlers) {
  Harness h;
  ASSERT_TRUE(vexolin_lib::setup_tray(h.app, vexolin_lib::product_facts()));
  ASSERT_TRUE(h.shell->tray_spec);
  const auto& spec = *h.shell->tray_spec;
  EXPECT_EQ(spec.id, "vexolin");
  EXPECT_EQ(spec.tooltip, "Vexolin");
  EXPECT_FALSE(spec.menu_on_left_click);
  EXPECT_EQ(spec.image.width, 512u);
  EXPECT_EQ(spec.image.height, 512u);
  EXPECT_EQ(spec.image.rgba[3], 0) << "transparent outside the rounded square";
  // Alpha of the centre pixel: row 256, column 256 of a 512-wide picture with four bytes per
  // pixel. Index 3 above is the alpha of the top left corner.
  EXPECT_EQ(spec.image.rgba[(256 * 512 + 256) * 4 + 3], 255);
  using K = MenuItemKind;
  EXPECT_THAT(
      spec.menu,
      ElementsAre(MenuItem{K::plain, "_ver", "Vexolin v" VEXOLIN_VERSION, false},
                  MenuItem{K::plain, "_link", "Visit vexolin.quorlane.com", true},
                  MenuItem{K::separator, "", "", true}, MenuItem{K::quit, "", "Quit", true}));
  // The entries chosen as the tray reports them: the link opens the web page, the disabled title
  // does nothing, the quit entry ends the program.
  h.shell->tray->choose(1);
  h.shell->tray->choose(0);
  EXPECT_THAT(h.shell->system_.opened_addresses, ElementsAre("https://vexolin.quorlane.com"));
  EXPECT_EQ(h.shell->exit_status.load(), -1);
  h.shell->tray->choose(3);
  EXPECT_EQ(h.shell->exit_status.load(), 0);
  EXPECT_EQ(h.shell->tray->removals.load(), 1) << "the icon goes before the loop ends";
  vexolin_lib::handle_menu_event(h.app, "anything", "https://vexolin.quorlane.com");
  EXPECT_EQ(h.shell->system_.opened_addresses.size(), 1u) << "an unknown id does nothing";
}

TEST(TrayEvents, OnlyLeftReleaseTogglesThePopup) {
  Harness h;
  auto& window = *h.shell->popup;
  // Each entry departs from the one accepted event, a left release of kind click, in its button,
  // its state or its kind.
  const TrayEvent ignored[] = {
      click(MouseButton::left, ButtonState::pressed),
      click(MouseButton::right, ButtonState::released),
      click(MouseButton::middle, ButtonState::released),
      click(MouseButton::left, ButtonState::released, TrayEventKind::double_click),
      click(MouseButton::left, ButtonState::released, TrayEventKind::enter),
      click(MouseButton::left, ButtonState::released, TrayEventKind::move),
      click(MouseButton::left, ButtonState::released, TrayEventKind::leave),
  };
  for (const auto& event : ignored) handle_tray_event(h.app, event);
  EXPECT_TRUE(h.shell->log->entries().empty());

  handle_tray_event(h.app, click(MouseButton::left, ButtonState::released));
  EXPECT_TRUE(window.visible);
  h.shell->log->clear();
  handle_tray_event(h.app, click(MouseButton::left, ButtonState::released));
  EXPECT_FALSE(window.visible);
  EXPECT_THAT(h.shell->log->entries(), ElementsAre("hide")) << "hidden, not shown again";
}

TEST(TrayEvents, FailedVisibilityQueryCountsAsHidden) {
  Harness h;
  // The window really is visible, so an answered query would lead to a hide; only the failed query
  // makes the click show it.
  h.shell->popup->visible = true;
  h.shell->popup->fail({"is_visible"});
  handle_tray_event(h.app, click(MouseButton::left, ButtonState::released));
  EXPECT_THAT(h.shell->log->entries(), ::testing::Contains("show"));
}

TEST(TrayEvents, WithoutWindowTheClickOnlyRecordsTheAnchor) {
  auto shell = std::make_shared<FakeShell>(false);
  register_states(shell->states());
  App app(shell);
  handle_tray_event(app, click(MouseButton::left, ButtonState::released));
  // The copy is taken within this one statement, so the lock is not held during the checks below.
  auto anchor = **app.state<vexolin_lib::LastAnchor>()->point.lock();
  ASSERT_TRUE(anchor);
  EXPECT_EQ(*anchor, (PhysicalPoint{1500, 1070}));
  EXPECT_TRUE(shell->log->entries().empty());
}

}  // namespace
}  // namespace vexolin_test
