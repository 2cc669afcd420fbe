/*
 * Plays the desktop's side of the tray protocol on the session bus: it answers as the watcher with
 * which a tray item registers, then drives that item as a host would. A thread with its own main
 * loop takes registrations, property reads and icon signals, while the other methods make blocking
 * calls from the caller's thread. The two sides meet in item_, the bus name of the latest item,
 * which mutex_ guards. A caller should see wait_for_item succeed before it reads or clicks
 * anything, since those calls are addressed to that name.
 */
#include "sni_host.hpp"

#include <utility>

#include <future>
#include <stdexcept>

namespace vexolin_test {
namespace {

// GDBus checks incoming calls against this description before the handlers run, so a method or
// property added to them needs an entry here too.
constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)XML";

}  // namespace

SniHost::SniHost(std::chrono::milliseconds answer_after) : answer_after_(answer_after) {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) throw std::runtime_error("no session bus");
  GError* error = nullptr;
  // A private connection, not the process's shared one, so the destructor can close it without
  // cutting off other users of the bus.
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus_) throw std::runtime_error(error->message);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    // GDBus delivers to the context that is the thread's default at registration, so this must
    // come before serve() for the handlers to run on this thread.
    g_main_context_push_thread_default(context_);
    serve();
    ready.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // The thread refers to the local promise, so the constructor must wait for it. Once it returns,
  // the object and the signal subscription are in place.
  started.wait();
}

SniHost::~SniHost() {
  g_main_loop_quit(loop_);
  // Joined before the rest is released, so no handler runs on the loop while its connection and
  // context are taken apart.
  thread_.join();
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void SniHost::serve() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* host = static_cast<SniHost*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          {
            std::lock_guard<std::mutex> held(host->mutex_);
            // An item may register by object path instead of bus name, and is then reached through
            // its sender: "/StatusNotifierItem" from ":1.42" is stored as ":1.42". A later
            // registration replaces the earlier one.
            host->item_ = service && service[0] == '/' ? std::string(sender) : std::string(service);
          }
          ++host->registrations_;
          // A late answer is left to a timer on the same loop. Sleeping here would hold up further
          // registrations, which have to be able to arrive while the first is still unanswered.
          if (host->answer_after_.count() > 0) {
            struct Answer {
              SniHost* host;
              GDBusMethodInvocation* invocation;
            };
            GSource* later = g_timeout_source_new(static_cast<guint>(host->answer_after_.count()));
            g_source_set_callback(
                later,
                +[](gpointer data) -> gboolean {
                  auto* answer = static_cast<Answer*>(data);
                  int unanswered = -1;
                  // The exchange succeeds only while the value is -1, so the first answer alone
                  // records the count. If a second registration comes in before that answer, 2 is
                  // stored, and the second answer leaves it.
                  answer->host->registrations_when_answered_.compare_exchange_strong(
                      unanswered, answer->host->registrations_.load());
                  // Returning a value uses up the invocation's reference. The pointer is cleared
                  // so that the cleanup below, which runs after the timer fires as well, does not
                  // release it again.
                  g_dbus_method_invocation_return_value(std::exchange(answer->invocation, nullptr),
                                                        nullptr);
                  return G_SOURCE_REMOVE;
                },
                new Answer{host, invocation},
                +[](gpointer data) {
                  // A host that ends first leaves the call unanswered.
                  auto* answer = static_cast<Answer*>(data);
                  if (answer->invocation) g_object_unref(answer->invocation);
                  delete answer;
                });
            g_source_attach(later, host->context_);
            g_source_unref(later);
            // Going on would answer the call now and a second time from the timer.
            return;
          }
          int unanswered = -1;
          host->registrations_when_answered_.compare_exchange_strong(unanswered,
                                                                     host->registrations_.load());
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
         GError**, gpointer data) -> GVariant* {
        auto* host = static_cast<SniHost*>(data);
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
          return g_variant_new_boolean(TRUE);
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        std::lock_guard<std::mutex> held(host->mutex_);
        const gchar* items[] = {host->item_.c_str(), nullptr};
        // The strings are copied into the variant, so the lock is needed only until it is built.
        // Without an item the length 0 gives an empty list.
        return g_variant_new_strv(items, host->item_.empty() ? 0 : 1);
      },
      nullptr,
      {}};
  registration_ = g_dbus_connection_register_object(
      bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
  // The registration keeps its own reference to the interface description.
  g_dbus_node_info_unref(node);
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar*, const gchar*,
         GVariant*, gpointer data) {
        auto* host = static_cast<SniHost*>(data);
        ++host->new_icons_;
        if (!host->reads_every_picture_) return;
        // As a desktop's host does: the new picture is read at once, without waiting for it.
        g_dbus_connection_call(
            bus, sender, path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              GVariant* reply =
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
              // A failed read is not counted, so pictures_read_ can stay below new_icons_.
              if (!reply) return;
              g_variant_unref(reply);
              ++static_cast<SniHost*>(data)->pictures_read_;
            },
            host);
      },
      this, nullptr);
  // The name is requested last, so that a client that sees it appear finds the object already
  // there.
  owner_ =
      g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher",
                                   G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
}

bool SniHost::wait_for_item(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The item is looked at before the clock, so one that is already registered gives true even with
  // a limit of zero.
  while (item().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string SniHost::item() const {
  std::lock_guard<std::mutex> held(mutex_);
  return item_;
}

// Blocks the calling thread for up to 5000 ms and throws if no valid reply comes. It takes over
// floating parameters, and the caller must unref the reply. Keep it off the loop's thread, whose
// handlers would stall meanwhile.
GVariant* SniHost::call(const std::string& interface, const std::string& path,
                        const std::string& method, GVariant* parameters,
                        const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item().c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, reply_type,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    // GLib can return null without setting an error when it rejects an argument, such as the blank
    // name in use before an item registers.
    std::string message = error ? error->message : "call failed";
    g_clear_error(&error);
    throw std::runtime_error(method + ": " + message);
  }
  return reply;
}

std::vector<Pixmap> SniHost::icon_pixmaps() {
  // A host reads the picture when it is told of a new one, not in a tight loop: the item
  // refuses a caller that reads more than a hundred a second for long.
  {
    // Held during the sleep, so that callers on several threads queue up and their reads are
    // spaced as well. With 15 ms between reads there are at most about 67 a second; a call 4 ms
    // after the last one sleeps for 11.
    std::lock_guard<std::mutex> held(read_mutex_);
    const auto next = last_picture_read_ + std::chrono::milliseconds(15);
    const auto now = std::chrono::steady_clock::now();
    if (now < next) std::this_thread::sleep_for(next - now);
    // The clock is read again because the sleep may have run longer than asked.
    last_picture_read_ = std::chrono::steady_clock::now();
  }
  GVariant* reply = call("org.freedesktop.DBus.Properties", "/StatusNotifierItem", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"),
                         G_VARIANT_TYPE("(v)"));
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::vector<Pixmap> pixmaps;
  GVariantIter iter;
  g_variant_iter_init(&iter, boxed);
  gint32 width, height;
  GVariant* bytes = nullptr;
  // Each step hands out a new reference to the byte array, which the loop must drop after copying
  // the pixels.
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    pixmaps.push_back({width, height, std::vector<std::uint8_t>(data, data + size)});
    g_variant_unref(bytes);
  }
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return pixmaps;
}

std::string SniHost::string_property(const std::string& name) {
  GVariant* reply = call("org.freedesktop.DBus.Properties", "/StatusNotifierItem", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                         G_VARIANT_TYPE("(v)"));
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::string value;
  // Plain strings and object paths are returned as they are. From a tooltip structure the third
  // field, its title, is taken. A property of another type gives an empty string.
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH))
    value = g_variant_get_string(boxed, nullptr);
  else if (g_variant_is_of_type(boxed, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar* title = nullptr;
    g_variant_get_child(boxed, 2, "&s", &title);
    // The title points into boxed, so it is copied before boxed is released.
    value = title;
  }
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return value;
}

void SniHost::drop_item() {
  std::string item;
  {
    std::lock_guard<std::mutex> held(mutex_);
    // Emptied under the lock and announced afterwards, so wait_for_item called next waits for a
    // new registration and does not find the old one.
    item = std::exchange(item_, {});
  }
  g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher",
                                "org.kde.StatusNotifierWatcher", "StatusNotifierItemUnregistered",
                                g_variant_new("(s)", item.c_str()), nullptr);
  // Emitting only queues the signal; the flush makes sure it is sent before the method returns.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Returns once the item has answered, and throws if it refuses. The reply is only released. The
// two methods below work the same way.
void SniHost::activate(int x, int y) {
  g_variant_unref(call("org.kde.StatusNotifierItem", "/StatusNotifierItem", "Activate",
                       g_variant_new("(ii)", x, y), nullptr));
}

void SniHost::secondary_activate(int x, int y) {
  g_variant_unref(call("org.kde.StatusNotifierItem", "/StatusNotifierItem", "SecondaryActivate",
                       g_variant_new("(ii)", x, y), nullptr));
}

void SniHost::context_menu(int x, int y) {
  g_variant_unref(call("org.kde.StatusNotifierItem", "/StatusNotifierItem", "ContextMenu",
                       g_variant_new("(ii)", x, y), nullptr));
}

std::vector<MenuEntry> SniHost::menu() {
  const gchar* none[] = {nullptr};
  // Asks for everything below the root item 0: depth -1 sets no limit, and an empty name list
  // means all properties. The reply is a revision and then the layout, whose fields are id,
  // properties and children.
  GVariant* reply = call("com.canonical.dbusmenu", "/MenuBar", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none), nullptr);
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::vector<MenuEntry> entries;
  // Only the first level is read, so the children of a submenu are not listed. Each child comes
  // boxed in a variant of its own.
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &entry.id);
    properties = g_variant_get_child_value(child, 1);
    GVariantDict dict;
    g_variant_dict_init(&dict, properties);
    const gchar* text = nullptr;
    // A property the item leaves out keeps the value that MenuEntry starts with.
    if (g_variant_dict_lookup(&dict, "label", "&s", &text)) entry.label = text;
    if (g_variant_dict_lookup(&dict, "type", "&s", &text)) entry.type = text;
    gboolean enabled = TRUE;
    if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) entry.enabled = enabled;
    g_variant_dict_clear(&dict);
    entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

// The id is one that menu() returned. The item gets the click as a dbusmenu event, with a
// placeholder number as its data and 0 as its timestamp.
void SniHost::click_menu(int id) {
  g_variant_unref(call("com.canonical.dbusmenu", "/MenuBar", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                       nullptr));
}

}  // namespace vexolin_test
