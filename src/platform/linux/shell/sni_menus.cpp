/*
 * Keeps one list of entries in two forms: a GTK menu built in the constructor and a D-Bus menu
 * made by the first export_on. A choice in either form ends in the same chosen_ callback, with the
 * entry's index in that list. The panel entry belongs to the exported form alone and ends in
 * open_panel_.
 */
#include "platform/linux/shell/sni_menus.hpp"

#include <algorithm>
#include <utility>

#include "platform/linux/shell/user_activation.hpp"

namespace vexolin_lib::platform::linux_backend {

SniMenus::SniMenus(std::vector<MenuItem> entries, std::string panel_entry_label,
                   std::function<void(std::size_t)> chosen, std::function<void()> open_panel)
    : entries_(std::move(entries)),
      panel_entry_label_(std::move(panel_entry_label)),
      chosen_(std::move(chosen)),
      open_panel_(std::move(open_panel)) {
  build_own();
}

SniMenus::~SniMenus() {
  if (own_) g_object_unref(own_);
}

// The host's clicks come on the link's thread; what they do happens on the UI thread.
void SniMenus::export_on(BusLink& link, std::function<void(std::function<void()>)> to_ui) {
  // The first link stays in use; a later call changes nothing.
  if (exported_) return;
  exported_ = std::make_unique<DbusMenu>(
      link, entries_, panel_entry_label_, std::move(to_ui),
      [this](std::size_t index) { chosen_(index); },
      [this](std::uint32_t timestamp) {
        // The click's time is offered before the panel opens, because the popup takes the user's
        // activation while it is being shown.
        offer_action_time(timestamp);
        open_panel_();
      });
  // The offer may have been made before the export, when only the flag could record it.
  exported_->offer_panel_entry(panel_entry_offered_);
}

bool SniMenus::handle(DBusMessage* message) {
  return exported_ && exported_->handle(message);
}

void SniMenus::offer_panel_entry(bool offered) {
  if (offered == panel_entry_offered_) return;
  panel_entry_offered_ = offered;
  if (exported_) exported_->offer_panel_entry(offered);
}

// Each entry of the menu carries its index in the icon's menu.
void SniMenus::attach_index(GObject* entry, std::size_t index) {
  // Stored one higher, since missing data reads back as null: entry 0 is kept as 1, and 0 means no
  // index.
  g_object_set_data(entry, "vexolin-item", GSIZE_TO_POINTER(index + 1));
}

void SniMenus::choose_attached(GObject* entry) {
  const gsize index = GPOINTER_TO_SIZE(g_object_get_data(entry, "vexolin-item"));
  if (index > 0) chosen_(index - 1);
}

void SniMenus::build_own() {
  own_ = gtk_menu_new();
  // Turns the new menu's floating reference into one owned here, which the destructor gives back.
  g_object_ref_sink(own_);
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    const auto& item = entries_[index];
    GtkWidget* entry = item.kind == MenuItemKind::separator
                           ? gtk_separator_menu_item_new()
                           : gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    // Separators get no handler but still use up an index: with a separator at 1, the entry after
    // it reports 2.
    if (item.kind != MenuItemKind::separator) {
      attach_index(G_OBJECT(entry), index);
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer self) {
                         static_cast<SniMenus*>(self)->choose_attached(G_OBJECT(widget));
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(own_), entry);
  }
  gtk_widget_show_all(own_);
}

void SniMenus::pop_at_pointer() {
  gtk_menu_popup_at_pointer(GTK_MENU(own_), nullptr);
}

// There is no pointer event to place the menu by, and the menu takes the pointer and the
// keyboard from the event that opens it: a right click is made for it, on the seat's pointer.
void SniMenus::pop_at(int x, int y) {
  GdkWindow* root = gdk_get_default_root_window();
  const int scale = std::max(1, gdk_window_get_scale_factor(root));
  // GDK's root coordinates are logical pixels: at scale 2, the physical point (301, 40) becomes
  // (150, 20).
  GdkRectangle at{x / scale, y / scale, 1, 1};
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // The event owns a reference to its window, and gdk_event_free drops it.
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  trigger->button.x = trigger->button.x_root = at.x;
  trigger->button.y = trigger->button.y_root = at.y;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root)))
    gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  gtk_menu_popup_at_rect(GTK_MENU(own_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
  gdk_event_free(trigger);
}

}  // namespace vexolin_lib::platform::linux_backend
