#pragma once
// The tray item's menu as com.canonical.dbusmenu (protocol version 3), for hosts that draw it:
// a flat menu of the icon's entries (labelled, greyed where disabled, separators) and, where
// offered, first an entry that opens the panel. Served on the bus link's thread.

#include <dbus/dbus.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace vexolin_lib::platform::linux_backend {

inline constexpr const char* kSniMenuPath = "/MenuBar";

class BusLink;

class DbusMenu {
 public:
  // `chosen` is told the index of the icon's entry a host clicked; `open_panel` that the entry
  // that opens the panel was, with the click's time. Both run through `to_ui`, on the UI
  // thread, and the host's call is answered once they ran.
  DbusMenu(BusLink& link, std::vector<MenuItem> entries, std::string panel_entry_label,
           std::function<void(std::function<void()>)> to_ui,
           std::function<void(std::size_t)> chosen, std::function<void(std::uint32_t)> open_panel);

  // On the link's thread: whether the message was a call of the menu's, now answered.
  bool handle(DBusMessage* message);
  // Any thread: the menu begins with the entry that opens the panel, or not; hosts hear of the
  // new layout.
  void offer_panel_entry(bool offered);

 private:
  struct Entry;
  std::vector<Entry> layout() const;
  void answer_layout(DBusMessage* call);
  void answer_group_properties(DBusMessage* call);
  void answer_property(DBusMessage* call);
  void answer_event(DBusMessage* call);
  void answer_event_group(DBusMessage* call);
  void answer_about_to_show(DBusMessage* call, bool group);
  void answer_menu_properties(DBusMessage* call, bool all);
  // What a click on the entry does; nothing for an id the menu has not.
  std::optional<std::function<void()>> click(std::int32_t id, std::uint32_t timestamp);
  // Runs the clicks on the UI thread, then answers the call with `reply`.
  void click_then_answer(std::vector<std::function<void()>> clicks, DBusMessage* reply);

  BusLink& link_;
  const std::vector<MenuItem> entries_;
  const std::string panel_entry_label_;
  std::function<void(std::function<void()>)> to_ui_;
  std::function<void(std::size_t)> chosen_;
  std::function<void(std::uint32_t)> open_panel_;
  std::atomic<bool> panel_entry_offered_{false};
  std::atomic<std::uint32_t> revision_{1};
};

}  // namespace vexolin_lib::platform::linux_backend
