#include "platform/linux/shell/sni_tray.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/shell/sni_host_facts.hpp"
#include "platform/linux/shell/sni_menus.hpp"
#include "platform/linux/shell/sni_picture.hpp"
#include "platform/linux/shell/user_activation.hpp"
#include "platform/linux/shell/xembed_icon.hpp"
#include "platform/linux/system/ui_thread.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// How long a desktop has to show a tray host before the user is told there is none.
constexpr guint kTrayHostGraceSeconds = 5;
// A shell answers a registration once it has started up (GNOME's AppIndicator extension waits
// for that), seconds later on a busy machine: the bus's own default wait.
constexpr int kRegistrationWaitMs = 25000;
constexpr char kNoTraySummary[] = "Vexolin has no tray to show its icon in.";
constexpr char kNoTrayBody[] =
    "This desktop has no StatusNotifierItem host (on GNOME, the AppIndicator extension) and no "
    "XEmbed tray. Vexolin keeps running and shows its icon as soon as a tray appears.";

class SniTray : public NativeTray, public std::enable_shared_from_this<SniTray> {
 public:
  SniTray(TrayIconSpec spec, TrayEvents events)
      : spec_(std::move(spec)), events_(std::move(events)) {}

  ~SniTray() override {
    if (!bus_) return;
    if (filter_) g_dbus_connection_remove_filter(bus_, filter_);
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (owner_) g_bus_unown_name(owner_);
    if (watcher_) g_bus_unwatch_name(watcher_);
    if (dropped_) g_dbus_connection_signal_unsubscribe(bus_, dropped_);
    g_object_unref(bus_);
  }

  Status start() {
    picture_->replace(spec_.image);
    menus_ = std::make_unique<SniMenus>(
        spec_.menu, spec_.panel_entry_label, [this](std::size_t index) { events_.chosen(index); },
        [this] { open_panel_from_menu(); });
    fallback_ = std::make_unique<XEmbedIcon>(
        spec_.tooltip, [this](int x, int y) { click(x, y); }, [this] { menus_->pop_at_pointer(); });
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      // No session bus: the XEmbed icon is the only way into the tray.
      g_clear_error(&error);
      show_fallback(true);
      return {};
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{
        &SniTray::on_method, &SniTray::on_get_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable,
                                                      this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration_) {
      std::string message = error ? error->message : "the tray item could not be exported";
      g_clear_error(&error);
      return err(message);
    }
    filter_ = answer_picture_reads_on_the_bus_thread(bus_, picture_);
    menus_->export_on_the_bus();
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
    // A host may drop an item it failed to set up (GNOME's AppIndicator extension does, on a
    // busy machine) while the item lives on: the watcher says so, and the item registers anew.
    dropped_ = g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, kWatcherInterface, "StatusNotifierItemUnregistered", kWatcherPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SniTray::on_item_unregistered, this, nullptr);
    watcher_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              &SniTray::on_watcher_appeared,
                                              &SniTray::on_watcher_vanished, this, nullptr);
    std::weak_ptr<SniTray> self = weak_from_this();
    g_timeout_add_seconds(
        kTrayHostGraceSeconds,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::weak_ptr<SniTray>> pending(
              static_cast<std::weak_ptr<SniTray>*>(data));
          if (auto tray = pending->lock()) tray->say_if_no_tray_host();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<SniTray>(self));
    return {};
  }

  // Runs on the caller's thread: a new picture is announced from here, and only the XEmbed
  // icon, when it is shown, needs the UI thread.
  Status set_image(const Image& image) override {
    picture_->replace(image);
    if (registration_)
      g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, "NewIcon", nullptr,
                                    nullptr);
    if (fallback_shown_.load())
      post_to_ui([self = shared_from_this()] { self->fallback_->draw(self->picture_->image()); });
    return {};
  }

  // The item leaves the bus with the program's connection.
  void remove() override {}

 private:
  void click(int x, int y) {
    events_.event({TrayEventKind::click,
                   MouseButton::left,
                   ButtonState::released,
                   {static_cast<double>(x), static_cast<double>(y)}});
  }

  // The panel opens as a click on the icon opens it, anchored where the host last said the
  // icon is, else at the pointer (the menu was just chosen from beside the icon).
  void open_panel_from_menu() {
    if (last_activation_) {
      click(last_activation_->first, last_activation_->second);
      return;
    }
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* root = gdk_get_default_root_window();
    const int scale = std::max(1, gdk_window_get_scale_factor(root));
    // The X11 layer of a Wayland session knows the pointer only over its own windows, and the
    // menu was chosen in the shell's: there the top right of the primary monitor, in the bar
    // just above its work area, where GNOME Shell keeps the items, stands for the icon.
    if (g_getenv("WAYLAND_DISPLAY")) {
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      if (!monitor) monitor = gdk_display_get_monitor(display, 0);
      if (monitor) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        click((area.x + area.width - 1) * scale, area.y * scale - 1);
        return;
      }
    }
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    click(x * scale, y * scale);
  }

  // GNOME Shell's AppIndicator extension opens the menu on a left click and sends Activate
  // only for a double click: it is known by the process that owns the watcher's name.
  void recognise_host(const gchar* watcher_owner) {
    std::weak_ptr<SniTray>* self = new std::weak_ptr<SniTray>(weak_from_this());
    g_dbus_connection_call(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", watcher_owner), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* bus, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::weak_ptr<SniTray>> pending(
              static_cast<std::weak_ptr<SniTray>*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
          if (!reply) return;
          guint32 pid = 0;
          g_variant_get(reply, "(u)", &pid);
          g_variant_unref(reply);
          auto tray = pending->lock();
          if (!tray) return;
          const bool opens_menu = host_opens_menu_on_left_click(pid);
          if (opens_menu == tray->menu_opens_on_left_click_) return;
          tray->menu_opens_on_left_click_ = opens_menu;
          tray->menus_->offer_panel_entry(opens_menu);
        },
        self);
  }

  void show_fallback(bool shown) {
    fallback_shown_ = shown;
    if (shown)
      fallback_->show(picture_->image());
    else
      fallback_->hide();
  }

  void register_with_watcher(int attempt) {
    struct Attempt {
      std::weak_ptr<SniTray> tray;
      int number;
    };
    registering_ = true;
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kRegistrationWaitMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          auto tray = attempt->tray.lock();
          if (!tray) return;
          tray->registering_ = false;
          if (reply) {
            g_variant_unref(reply);
            tray->registered_ = true;
            tray->show_fallback(false);
            return;
          }
          // A watcher that has not answered in all that time is hung, not starting: asking
          // again would only queue a second registration behind the first.
          const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
          g_clear_error(&error);
          // The watcher may own its name before its object exists: try again shortly.
          if (!timed_out && attempt->number < 20) {
            auto next = std::weak_ptr<SniTray>(tray);
            const int number = attempt->number + 1;
            g_timeout_add(
                250,
                +[](gpointer d) -> gboolean {
                  std::unique_ptr<Attempt> pending(static_cast<Attempt*>(d));
                  if (auto t = pending->tray.lock()) t->register_with_watcher(pending->number);
                  return G_SOURCE_REMOVE;
                },
                new Attempt{next, number});
          } else {
            tray->show_fallback(true);
            if (tray->grace_over_) tray->say_if_no_tray_host();
          }
        },
        new Attempt{weak_from_this(), attempt});
  }

  static void on_item_unregistered(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer self) {
    auto& tray = *static_cast<SniTray*>(self);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
    const gchar* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    if (!tray.registered_ || !item || tray.bus_name_ != item) return;
    tray.registered_ = false;
    // Once a second at most: a host that keeps dropping the item is not asked in a loop.
    std::weak_ptr<SniTray> weak = tray.weak_from_this();
    g_timeout_add_seconds(
        1,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::weak_ptr<SniTray>> pending(
              static_cast<std::weak_ptr<SniTray>*>(data));
          if (auto again = pending->lock(); again && !again->registered_ && !again->registering_)
            again->register_with_watcher(0);
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<SniTray>(weak));
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer self) {
    static_cast<SniTray*>(self)->recognise_host(owner);
    static_cast<SniTray*>(self)->register_with_watcher(0);
  }
  // A desktop without any tray host (stock GNOME without its AppIndicator extension) would
  // show nothing of the program: say so, once a start, on standard error and as a desktop
  // notification. The program keeps running: a host that comes later gets the icon.
  void say_if_no_tray_host() {
    grace_over_ = true;
    // A watcher still starting has not answered yet: its answer decides.
    if (registered_ || registering_ || fallback_->embedded() || said_no_tray_host_) return;
    said_no_tray_host_ = true;
    std::fprintf(stderr, "vexolin: %s %s\n", kNoTraySummary, kNoTrayBody);
    g_dbus_connection_call(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "Vexolin", 0u, "vexolin",
                                         kNoTraySummary, kNoTrayBody, nullptr, nullptr, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<SniTray*>(self)->registered_ = false;
    static_cast<SniTray*>(self)->show_fallback(true);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    if (g_strcmp0(method, "Activate") == 0) {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      const auto [physical_x, physical_y] = physical_activation_point(x, y);
      tray->last_activation_ = std::pair{physical_x, physical_y};
      tray->click(physical_x, physical_y);
    } else if (g_strcmp0(method, "SecondaryActivate") == 0 && tray->menu_opens_on_left_click_) {
      // A middle click, on the host where a left click opens the menu: the panel.
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      const auto [physical_x, physical_y] = physical_activation_point(x, y);
      tray->last_activation_ = std::pair{physical_x, physical_y};
      tray->click(physical_x, physical_y);
    } else if (g_strcmp0(method, "ProvideXdgActivationToken") == 0) {
      // Comes right before the call of the action it is for.
      const gchar* token = nullptr;
      g_variant_get(parameters, "(&s)", &token);
      if (token) offer_activation_token(token);
    } else if (g_strcmp0(method, "ContextMenu") == 0) {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      tray->menus_->pop_at(x, y);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray->spec_.id.c_str());
    if (name == "Title") return g_variant_new_string(tray->spec_.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "ItemIsMenu") return g_variant_new_boolean(tray->spec_.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(kSniMenuPath);
    if (name == "IconPixmap") return tray->picture_->pixmap();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tray->spec_.tooltip.c_str(), "");
    return g_variant_new_string("");
  }

  TrayIconSpec spec_;
  TrayEvents events_;
  std::shared_ptr<Picture> picture_ = std::make_shared<Picture>();
  std::atomic<bool> fallback_shown_{false};
  bool registered_ = false;   // with a watcher, on the UI thread
  bool registering_ = false;  // a registration awaits the watcher's answer
  bool grace_over_ = false;   // the host had its time to appear
  bool said_no_tray_host_ = false;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint filter_ = 0;
  guint owner_ = 0;
  guint watcher_ = 0;
  guint dropped_ = 0;  // the watcher's news of items it no longer shows
  std::string bus_name_;
  std::unique_ptr<SniMenus> menus_;
  bool menu_opens_on_left_click_ = false;
  std::optional<std::pair<int, int>> last_activation_;  // physical pixels
  std::unique_ptr<XEmbedIcon> fallback_;
};

}  // namespace

Result<std::shared_ptr<NativeTray>> make_tray_icon(const TrayIconSpec& spec, TrayEvents events) {
  return on_ui<Result<std::shared_ptr<NativeTray>>>([&]() -> Result<std::shared_ptr<NativeTray>> {
    auto tray = std::make_shared<SniTray>(spec, std::move(events));
    if (auto started = tray->start(); !started) return err(started.error());
    return std::shared_ptr<NativeTray>(tray);
  });
}

}  // namespace vexolin_lib::platform::linux_backend
