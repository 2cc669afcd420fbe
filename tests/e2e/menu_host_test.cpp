// The program beside a tray host that opens an item's menu on a left click and sends Activate
// only for a double click, as GNOME Shell's AppIndicator extension does. The program knows that
// host by the process that owns the watcher's name: this test is built under GNOME Shell's
// process name, and its own watcher stands where the extension's would. (The menu's behaviour
// on the real shell is not shown here.)
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "program.hpp"
#include "pulse_server.hpp"
#include "sni_host.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;

const std::string kBinary = VEXOLIN_BINARY;

class MenuOnLeftClickHost : public ::testing::Test {
 protected:
  MenuOnLeftClickHost()
      : server({{"vx_speakers", "Speakers"}, {"vx_hdmi", "HDMI Monitor"}}, "vx_speakers") {}
  void SetUp() override {
    program = std::make_unique<Program>(kBinary);
    ASSERT_TRUE(host.wait_for_item(20s)) << "the tray item registers";
  }
  // The menu once it has the entry that opens the panel: the program asks who the host is
  // after it appears.
  std::vector<MenuEntry> menu_with_entries(std::size_t count) {
    std::vector<MenuEntry> entries;
    eventually(
        [&] {
          try {
            entries = host.menu();
          } catch (const std::exception&) {
            return false;
          }
          return entries.size() == count;
        },
        10s);
    return entries;
  }
  std::optional<WindowGeometry> popup() { return visible_popup(program->pid()); }

  PulseServer server;
  SniHost host;
  std::unique_ptr<Program> program;
};

TEST_F(MenuOnLeftClickHost, TheMenuOpensThePanelAndAMiddleClickTogglesIt) {
  const auto entries = menu_with_entries(5);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].label, "Audio outputs\u2026");
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_EQ(entries[1].label, "Vexolin v" VEXOLIN_VERSION) << "the icon's own entries follow";
  EXPECT_EQ(entries[4].label, "Quit");

  host.click_menu(entries[0].id);
  EXPECT_TRUE(eventually([&] { return popup().has_value(); })) << "the panel shows";
  host.secondary_activate(1500, 1070);
  EXPECT_TRUE(eventually([&] { return !popup().has_value(); })) << "a middle click hides it";
  host.secondary_activate(1500, 1070);
  std::optional<WindowGeometry> shown;
  EXPECT_TRUE(eventually([&] { return (shown = popup()).has_value(); })) << "and shows it";
  if (shown) {
    EXPECT_NEAR(shown->x + shown->width / 2, 1500, shown->width / 2 + 8) << "at the click";
  }

  // Quit is still the menu's last entry, and still quits.
  host.click_menu(entries[4].id);
  EXPECT_EQ(program->wait_exit(5s), std::optional<int>(0));
}

}  // namespace
}  // namespace vexolin_test
