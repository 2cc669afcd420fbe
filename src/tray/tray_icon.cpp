/*
 * Builds the tray icon and its menu from the product's facts, and answers the clicks and menu
 * choices that follow. setup_tray hands the icon one callback and the app another; both only pass
 * their event on to a handler below. The menu items and the handler are tied together by the id
 * constants alone.
 */
#include "tray/tray_icon.hpp"

#include "popup/popup_window.hpp"
#include "tray/startup_image.hpp"

namespace vexolin_lib {
namespace {

// The result is a view into the argument and must not outlive it. With the separator at index 5
// the text from index 8 on is kept.
std::string_view without_scheme(std::string_view address) {
  const auto separator = address.find("://");
  return separator == std::string_view::npos ? address : address.substr(separator + 3);
}

}  // namespace

std::vector<platform::MenuItem> tray_menu_items(const ProductFacts& product) {
  using platform::MenuItemKind;
  return {
      {MenuItemKind::plain, std::string(kVersionItemId), product.name + " v" + product.version,
       false},
      {MenuItemKind::plain, std::string(kLinkItemId),
       "Visit " + std::string(without_scheme(product.web_address)), true},
      {MenuItemKind::separator, "", "", true},
      {MenuItemKind::quit, "", "Quit", true},
  };
}

Status setup_tray(const platform::App& app, const ProductFacts& product) {
  auto image = app->image_from_png(startup_image_png());
  if (!image) return err(image.error());
  platform::TrayIconSpec spec;
  spec.id = std::string(kTrayIconId);
  spec.image = std::move(image).value();
  spec.tooltip = product.name;
  spec.menu = tray_menu_items(product);
  spec.menu_on_left_click = false;
  spec.panel_entry_label = std::string(kPanelEntryLabel);
  spec.on_event = [app](const platform::TrayEvent& event) { handle_tray_event(app, event); };
  if (auto built = app->build_tray_icon(std::move(spec)); !built) return built;
  // The address is copied into the callback, which can run after the caller's product is gone.
  app->on_menu_event([app, address = product.web_address](std::string_view id) {
    handle_menu_event(app, id, address);
  });
  return {};
}

void handle_tray_event(const platform::App& app, const platform::TrayEvent& event) {
  if (event.kind != platform::TrayEventKind::click || event.button != platform::MouseButton::left ||
      event.state != platform::ButtonState::released)
    return;
  auto window = app->window(kPopupWindow);
  if (!window) {
    show_popup(app, event.position);
    return;
  }
  // A failed visibility query counts as hidden, so the click still shows the popup.
  auto visible = window->is_visible();
  if (visible && visible.value())
    (void)window->hide();
  else
    show_popup(app, event.position);
}

void handle_menu_event(const platform::App& app, std::string_view id,
                       std::string_view web_address) {
  if (id == kLinkItemId) app->system().open_address(web_address);
}

}  // namespace vexolin_lib
