#include "tray/tray_icon.hpp"

#include "app/config.hpp"
#include "popup/popup_window.hpp"
#include "tray/startup_image.hpp"

namespace vexolin_lib {
namespace {

std::string_view without_scheme(std::string_view address) {
  const auto separator = address.find("://");
  return separator == std::string_view::npos ? address : address.substr(separator + 3);
}

}  // namespace

std::vector<platform::MenuItem> tray_menu_items() {
  using platform::MenuItemKind;
  return {
      {MenuItemKind::plain, std::string(kVersionItemId),
       std::string(config::kProductName) + " v" + std::string(config::kVersion), false},
      {MenuItemKind::plain, std::string(kLinkItemId),
       "Visit " + std::string(without_scheme(config::kWebPageAddress)), true},
      {MenuItemKind::separator, "", "", true},
      {MenuItemKind::quit, "", "Quit", true},
  };
}

Status setup_tray(const platform::App& app) {
  auto image = app->image_from_png(startup_image_png());
  if (!image) return err(image.error());
  platform::TrayIconSpec spec;
  spec.id = std::string(config::kTrayIconId);
  spec.image = std::move(image).value();
  spec.tooltip = std::string(config::kProductName);
  spec.menu = tray_menu_items();
  spec.menu_on_left_click = false;
  spec.on_event = [app](const platform::TrayEvent& event) { handle_tray_event(app, event); };
  if (auto built = app->build_tray_icon(std::move(spec)); !built) return built;
  app->on_menu_event([app](std::string_view id) { handle_menu_event(app, id); });
  return {};
}

void handle_tray_event(const platform::App& app, const platform::TrayEvent& event) {
  if (event.kind != platform::TrayEventKind::click || event.button != platform::MouseButton::left ||
      event.state != platform::ButtonState::released)
    return;
  auto window = app->window(config::kMainWindow);
  if (!window) {
    show_popup(app, event.position);
    return;
  }
  auto visible = window->is_visible();
  if (visible && visible.value())
    (void)window->hide();
  else
    show_popup(app, event.position);
}

void handle_menu_event(const platform::App& app, std::string_view id) {
  if (id == kLinkItemId) app->system().open_address(config::kWebPageAddress);
}

}  // namespace vexolin_lib
