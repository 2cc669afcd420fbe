#include "platform/linux/shell/sni_tray.hpp"

#include <dbus/dbus.h>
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

#include "platform/linux/shell/bus_link.hpp"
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
)XML";

constexpr const char* kItemProperties[] = {"Category",
                                           "Id",
                                           "Title",
                                           "Status",
                                           "WindowId",
                                           "IconThemePath",
                                           "IconName",
                                           "IconPixmap",
                                           "OverlayIconName",
                                           "OverlayIconPixmap",
                                           "AttentionIconName",
                                           "AttentionIconPixmap",
                                           "AttentionMovieName",
                                           "ToolTip",
                                           "ItemIsMenu",
                                           "Menu"};

// An empty a(iiay).
void append_no_pixmap(DBusMessageIter* into) {
  DBusMessageIter array;
  dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, "(iiay)", &array);
  dbus_message_iter_close_container(into, &array);
}

// Queues work on the UI thread's main context from the link's thread, always for later: the
// link's thread never runs UI work itself, not even while no loop owns the context (as when the
// program ends), and so never lets go of the tray's last reference.
void defer_to_ui(std::function<void()> work) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool is_error(DBusMessage* reply) {
  return reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR;
}

bool timed_out(DBusMessage* reply) {
  return !reply || dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY) ||
         dbus_message_is_error(reply, DBUS_ERROR_TIMEOUT);
}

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

  // The link's thread ends before anything it reads goes.
  ~SniTray() override { link_.reset(); }

  Status start() {
    picture_->replace(spec_.image);
    menus_ = std::make_unique<SniMenus>(
        spec_.menu, spec_.panel_entry_label, [this](std::size_t index) { events_.chosen(index); },
        [this] { open_panel_from_menu(); });
    fallback_ = std::make_unique<XEmbedIcon>(
        spec_.tooltip, [this](int x, int y) { click(x, y); }, [this] { menus_->pop_at_pointer(); });
    auto link = BusLink::connect();
    if (!link) {
      // No session bus: the XEmbed icon is the only way into the tray.
      show_fallback(true);
      return {};
    }
    link_ = std::move(link).value();
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    if (auto named = link_->request_name(bus_name_); !named) return err(named.error());
    // A host may drop an item it failed to set up (GNOME's AppIndicator extension does, on a
    // busy machine) while the item lives on: the watcher says so, and the item registers anew.
    for (const std::string& rule :
         {std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop."
                      "DBus',member='NameOwnerChanged',arg0='") +
              kWatcherName + "'",
          std::string("type='signal',sender='") + kWatcherName + "',interface='" +
              kWatcherInterface + "',member='StatusNotifierItemUnregistered',path='" +
              kWatcherPath + "'"})
      if (auto matched = link_->add_match(rule); !matched) return err(matched.error());
    reads_ = std::make_unique<PictureReads>(picture_);
    menus_->export_on(*link_, to_ui());
    link_->start([this](DBusMessage* message) { return on_message(message); });
    exported_ = true;
    ask_for_the_watcher();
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

  // Runs on the caller's thread: a new picture is announced from here, straight to the bus,
  // and only the XEmbed icon, when it is shown, needs the UI thread.
  Status set_image(const Image& image) override {
    picture_->replace(image);
    if (exported_.load()) {
      DBusMessage* signal = dbus_message_new_signal(kItemPath, kItemInterface, "NewIcon");
      link_->send(signal);
      dbus_message_unref(signal);
    }
    if (fallback_shown_.load())
      post_to_ui([self = shared_from_this()] { self->fallback_->draw(self->picture_->image()); });
    return {};
  }

  // The item leaves the bus with the program's connection.
  void remove() override {}

 private:
  // Hands work from the link's thread to the UI thread, where it runs while the tray lives.
  std::function<void(std::function<void()>)> to_ui() {
    return [weak = weak_from_this()](std::function<void()> work) {
      defer_to_ui([weak, work = std::move(work)] {
        if (auto alive = weak.lock()) work();
      });
    };
  }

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

  // A call to the bus daemon or the watcher whose answer is handled on the UI thread; nothing
  // when it could not be sent or was not answered in time.
  void call(const char* destination, const char* path, const char* interface, const char* method,
            std::chrono::milliseconds timeout, const std::function<void(DBusMessage*)>& fill,
            std::function<void(SniTray&, DBusMessage*)> answered) {
    DBusMessage* message = dbus_message_new_method_call(destination, path, interface, method);
    if (fill) fill(message);
    link_->call(message, timeout,
                [weak = weak_from_this(), answered = std::move(answered)](DBusMessage* reply) {
                  std::shared_ptr<DBusMessage> held(reply ? dbus_message_ref(reply) : nullptr,
                                                    [](DBusMessage* kept) {
                                                      if (kept) dbus_message_unref(kept);
                                                    });
                  defer_to_ui([weak, answered, held] {
                    if (auto tray = weak.lock()) answered(*tray, held.get());
                  });
                });
    dbus_message_unref(message);
  }

  void ask_for_the_watcher() {
    const char* watcher = kWatcherName;
    call(
        DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner",
        std::chrono::milliseconds(kRegistrationWaitMs),
        [&](DBusMessage* message) {
          dbus_message_append_args(message, DBUS_TYPE_STRING, &watcher, DBUS_TYPE_INVALID);
        },
        [](SniTray& tray, DBusMessage* reply) {
          const char* owner = nullptr;
          if (reply && !is_error(reply) &&
              dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
            tray.watcher_appeared(owner);
          else
            tray.watcher_vanished();
        });
  }

  // GNOME Shell's AppIndicator extension opens the menu on a left click and sends Activate
  // only for a double click: it is known by the process that owns the watcher's name.
  void recognise_host(const std::string& watcher_owner) {
    const char* owner = watcher_owner.c_str();
    call(
        DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetConnectionUnixProcessID",
        std::chrono::milliseconds(kRegistrationWaitMs),
        [&](DBusMessage* message) {
          dbus_message_append_args(message, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID);
        },
        [](SniTray& tray, DBusMessage* reply) {
          dbus_uint32_t pid = 0;
          if (!reply || is_error(reply) ||
              !dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID))
            return;
          const bool opens_menu = host_opens_menu_on_left_click(pid);
          if (opens_menu == tray.menu_opens_on_left_click_.load()) return;
          tray.menu_opens_on_left_click_ = opens_menu;
          tray.menus_->offer_panel_entry(opens_menu);
        });
  }

  void show_fallback(bool shown) {
    fallback_shown_ = shown;
    if (shown)
      fallback_->show(picture_->image());
    else
      fallback_->hide();
  }

  void register_with_watcher(int attempt) {
    registering_ = true;
    const char* name = bus_name_.c_str();
    call(
        kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
        std::chrono::milliseconds(kRegistrationWaitMs),
        [&](DBusMessage* message) {
          dbus_message_append_args(message, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        },
        [attempt](SniTray& tray, DBusMessage* reply) {
          tray.registering_ = false;
          if (reply && !is_error(reply)) {
            tray.registered_ = true;
            tray.show_fallback(false);
            return;
          }
          // A watcher that has not answered in all that time is hung, not starting: asking
          // again would only queue a second registration behind the first. One that owns its
          // name before its object exists is asked again shortly.
          if (!timed_out(reply) && attempt < 20) {
            struct Attempt {
              std::weak_ptr<SniTray> tray;
              int number;
            };
            g_timeout_add(
                250,
                +[](gpointer data) -> gboolean {
                  std::unique_ptr<Attempt> pending(static_cast<Attempt*>(data));
                  if (auto again = pending->tray.lock())
                    again->register_with_watcher(pending->number);
                  return G_SOURCE_REMOVE;
                },
                new Attempt{tray.weak_from_this(), attempt + 1});
          } else {
            tray.show_fallback(true);
            if (tray.grace_over_) tray.say_if_no_tray_host();
          }
        });
  }

  void item_unregistered(const std::string& item) {
    if (!registered_ || bus_name_ != item) return;
    registered_ = false;
    // Once a second at most: a host that keeps dropping the item is not asked in a loop.
    g_timeout_add_seconds(
        1,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::weak_ptr<SniTray>> pending(
              static_cast<std::weak_ptr<SniTray>*>(data));
          if (auto again = pending->lock(); again && !again->registered_ && !again->registering_)
            again->register_with_watcher(0);
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<SniTray>(weak_from_this()));
  }

  // The watcher's owner as the bus reports it, once for each owner however often it is told.
  void watcher_appeared(const std::string& owner) {
    if (owner.empty()) return watcher_vanished();
    if (watcher_owner_ == owner) return;
    watcher_seen_ = true;
    watcher_owner_ = owner;
    recognise_host(owner);
    register_with_watcher(0);
  }

  void watcher_vanished() {
    if (watcher_seen_ && watcher_owner_.empty()) return;
    watcher_seen_ = true;
    watcher_owner_.clear();
    registered_ = false;
    show_fallback(true);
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
    DBusMessage* notify = dbus_message_new_method_call("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    const char* app = "Vexolin";
    const dbus_uint32_t replaces = 0;
    const char* icon = "vexolin";
    const char* summary = kNoTraySummary;
    const char* body = kNoTrayBody;
    const dbus_int32_t expires = -1;
    DBusMessageIter out, actions, hints;
    dbus_message_iter_init_append(notify, &out);
    dbus_message_iter_append_basic(&out, DBUS_TYPE_STRING, &app);
    dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &replaces);
    dbus_message_iter_append_basic(&out, DBUS_TYPE_STRING, &icon);
    dbus_message_iter_append_basic(&out, DBUS_TYPE_STRING, &summary);
    dbus_message_iter_append_basic(&out, DBUS_TYPE_STRING, &body);
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "s", &actions);
    dbus_message_iter_close_container(&out, &actions);
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &hints);
    dbus_message_iter_close_container(&out, &hints);
    dbus_message_iter_append_basic(&out, DBUS_TYPE_INT32, &expires);
    dbus_message_set_no_reply(notify, TRUE);
    link_->send(notify);
    dbus_message_unref(notify);
  }

  // --- On the link's thread.

  bool on_message(DBusMessage* message) {
    if (reads_->answer(*link_, message) || menus_->handle(message)) return true;
    if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
      const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
      if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                 &old_owner, DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) ||
          std::string(name) != kWatcherName)
        return false;
      to_ui()([this, owner = std::string(new_owner)] { watcher_appeared(owner); });
      return true;
    }
    if (dbus_message_is_signal(message, kWatcherInterface, "StatusNotifierItemUnregistered")) {
      const char* item = nullptr;
      if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &item, DBUS_TYPE_INVALID))
        to_ui()([this, item = std::string(item)] { item_unregistered(item); });
      return true;
    }
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL ||
        !dbus_message_has_path(message, kItemPath))
      return false;
    if (dbus_message_is_method_call(message, DBUS_INTERFACE_PROPERTIES, "Get"))
      return answer_property(message);
    if (dbus_message_is_method_call(message, DBUS_INTERFACE_PROPERTIES, "GetAll"))
      return answer_all_properties(message);
    if (dbus_message_is_method_call(message, DBUS_INTERFACE_INTROSPECTABLE, "Introspect")) {
      answer_introspection(*link_, message, kIntrospection);
      return true;
    }
    return answer_item_call(message);
  }

  // The item's own methods run on the UI thread in the order they came, and each call is
  // answered once its method ran, as a host that waits for the answer expects.
  bool answer_item_call(DBusMessage* message) {
    const char* interface = dbus_message_get_interface(message);
    if (interface && std::string(interface) != kItemInterface) return false;
    const std::string method = dbus_message_get_member(message);
    dbus_int32_t x = 0, y = 0;
    const char* token = nullptr;
    std::function<void()> work;
    if (method == "Activate" || method == "SecondaryActivate" || method == "ContextMenu") {
      if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y,
                                 DBUS_TYPE_INVALID))
        return false;
      work = [this, method, x, y] {
        if (method == "ContextMenu") return menus_->pop_at(x, y);
        // A middle click acts only on the host where a left click opens the menu: the panel.
        if (method == "SecondaryActivate" && !menu_opens_on_left_click_.load()) return;
        const auto [physical_x, physical_y] = physical_activation_point(x, y);
        last_activation_ = std::pair{physical_x, physical_y};
        click(physical_x, physical_y);
      };
    } else if (method == "ProvideXdgActivationToken") {
      // Comes right before the call of the action it is for.
      if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &token, DBUS_TYPE_INVALID))
        return false;
      work = [token = std::string(token)] { offer_activation_token(token); };
    } else if (method == "Scroll") {
      work = [] {};
    } else {
      return false;
    }
    std::shared_ptr<DBusMessage> reply(dbus_message_new_method_return(message),
                                       [](DBusMessage* kept) { dbus_message_unref(kept); });
    to_ui()([this, work = std::move(work), reply] {
      work();
      link_->send(reply.get());
    });
    return true;
  }

  // Writes the property's value as a variant; false for a name the item has not.
  bool append_property(DBusMessageIter* into, const std::string& name) {
    const auto text = [&](const std::string& value) {
      const char* chars = value.c_str();
      append_variant(into, DBUS_TYPE_STRING, &chars);
    };
    if (name == "Category") {
      text("ApplicationStatus");
    } else if (name == "Id") {
      text(spec_.id);
    } else if (name == "Title") {
      text(spec_.tooltip);
    } else if (name == "Status") {
      text("Active");
    } else if (name == "WindowId") {
      const dbus_int32_t none = 0;
      append_variant(into, DBUS_TYPE_INT32, &none);
    } else if (name == "ItemIsMenu") {
      const dbus_bool_t is_menu = spec_.menu_on_left_click ? TRUE : FALSE;
      append_variant(into, DBUS_TYPE_BOOLEAN, &is_menu);
    } else if (name == "Menu") {
      const char* path = kSniMenuPath;
      append_variant(into, DBUS_TYPE_OBJECT_PATH, &path);
    } else if (name == "IconPixmap" || name == "OverlayIconPixmap" ||
               name == "AttentionIconPixmap") {
      DBusMessageIter variant;
      dbus_message_iter_open_container(into, DBUS_TYPE_VARIANT, "a(iiay)", &variant);
      if (name == "IconPixmap")
        picture_->append_pixmap(&variant);
      else
        append_no_pixmap(&variant);
      dbus_message_iter_close_container(into, &variant);
    } else if (name == "ToolTip") {
      DBusMessageIter variant, tip;
      dbus_message_iter_open_container(into, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", &variant);
      dbus_message_iter_open_container(&variant, DBUS_TYPE_STRUCT, nullptr, &tip);
      const char* empty = "";
      const char* title = spec_.tooltip.c_str();
      dbus_message_iter_append_basic(&tip, DBUS_TYPE_STRING, &empty);
      append_no_pixmap(&tip);
      dbus_message_iter_append_basic(&tip, DBUS_TYPE_STRING, &title);
      dbus_message_iter_append_basic(&tip, DBUS_TYPE_STRING, &empty);
      dbus_message_iter_close_container(&variant, &tip);
      dbus_message_iter_close_container(into, &variant);
    } else if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
               name == "AttentionIconName" || name == "AttentionMovieName") {
      text("");
    } else {
      return false;
    }
    return true;
  }

  bool answer_property(DBusMessage* message) {
    const char* interface = nullptr;
    const char* property = nullptr;
    DBusMessage* reply = nullptr;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                               &property, DBUS_TYPE_INVALID) ||
        std::string(interface) != kItemInterface) {
      reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_INTERFACE, "no such interface");
    } else {
      reply = dbus_message_new_method_return(message);
      DBusMessageIter out;
      dbus_message_iter_init_append(reply, &out);
      if (!append_property(&out, property)) {
        dbus_message_unref(reply);
        reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
      }
    }
    link_->send(reply);
    dbus_message_unref(reply);
    return true;
  }

  bool answer_all_properties(DBusMessage* message) {
    const char* interface = nullptr;
    DBusMessage* reply = nullptr;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID) ||
        std::string(interface) != kItemInterface) {
      reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_INTERFACE, "no such interface");
    } else {
      reply = dbus_message_new_method_return(message);
      DBusMessageIter out, dict;
      dbus_message_iter_init_append(reply, &out);
      dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &dict);
      for (const char* name : kItemProperties) {
        DBusMessageIter entry;
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
        append_property(&entry, name);
        dbus_message_iter_close_container(&dict, &entry);
      }
      dbus_message_iter_close_container(&out, &dict);
    }
    link_->send(reply);
    dbus_message_unref(reply);
    return true;
  }

  TrayIconSpec spec_;
  TrayEvents events_;
  std::shared_ptr<Picture> picture_ = std::make_shared<Picture>();
  std::atomic<bool> fallback_shown_{false};
  bool registered_ = false;   // with a watcher, on the UI thread
  bool registering_ = false;  // a registration awaits the watcher's answer
  bool grace_over_ = false;   // the host had its time to appear
  bool said_no_tray_host_ = false;
  std::string watcher_owner_;  // empty while none owns the watcher's name
  bool watcher_seen_ = false;  // whether the bus has said who owns it, or that none does
  std::string bus_name_;
  std::unique_ptr<SniMenus> menus_;
  std::atomic<bool> menu_opens_on_left_click_{false};
  std::optional<std::pair<int, int>> last_activation_;  // physical pixels
  std::unique_ptr<XEmbedIcon> fallback_;
  std::unique_ptr<PictureReads> reads_;
  std::atomic<bool> exported_{false};
  // Last: its thread, which reads everything above, ends first.
  std::unique_ptr<BusLink> link_;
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
