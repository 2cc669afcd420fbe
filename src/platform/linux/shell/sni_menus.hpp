#pragma once
// The tray item's menu, twice: as com.canonical.dbusmenu (`dbus_menu.*`) for a host that draws it,
// and as a GTK menu for a host that asks the item to show its own (and for the XEmbed icon). On a
// host whose left click opens the menu, the exported one begins with an entry that opens the panel.
// Lives on the UI thread.

#include <dbus/dbus.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/shell/dbus_menu.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib::platform::linux_backend {

class SniMenus {
 public:
  // `chosen` is told the index of the icon's entry chosen; `open_panel` that the entry that
  // opens the panel was.
  SniMenus(std::vector<MenuItem> entries, std::string panel_entry_label,
           std::function<void(std::size_t)> chosen, std::function<void()> open_panel);
  ~SniMenus();
  SniMenus(const SniMenus&) = delete;
  SniMenus& operator=(const SniMenus&) = delete;

  // Exports the menu at kSniMenuPath on the link; the link's thread then hands it the calls.
  // What a host's click does is handed to `to_ui`, which runs it on the UI thread while the
  // menus live.
  void export_on(BusLink& link, std::function<void(std::function<void()>)> to_ui);
  // On the link's thread: whether the message was the exported menu's, now answered.
  bool handle(DBusMessage* message);
  // Whether the exported menu begins with the entry that opens the panel.
  void offer_panel_entry(bool offered);

  void pop_at_pointer();
  // At a point a host gave, in the screen's physical pixels.
  void pop_at(int x, int y);

 private:
  void build_own();
  static void attach_index(GObject* entry, std::size_t index);
  void choose_attached(GObject* entry);

  std::vector<MenuItem> entries_;
  std::string panel_entry_label_;
  std::function<void(std::size_t)> chosen_;
  std::function<void()> open_panel_;
  bool panel_entry_offered_ = false;
  std::unique_ptr<DbusMenu> exported_;  // read by the link's thread once exported
  GtkWidget* own_ = nullptr;
};

}  // namespace vexolin_lib::platform::linux_backend
