// The Linux shell backend in this process, on a private desktop session: the page bridge in a
// real WebKit view, the popup window's settings, the tray item as a host sees it, and the
// named exit event.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/application.hpp"
#include "platform/linux/shell/gtk_shell.hpp"
#include "platform/linux/shell/popup_window.hpp"
#include "platform/linux/shell/sni_tray.hpp"
#include "platform/linux/system/named_event.hpp"
#include "program.hpp"
#include "shell_host/shell_host.hpp"
#include "sni_host.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using namespace vexolin_lib::platform;
using namespace vexolin_lib::platform::linux_backend;
using vexolin_lib::err;

// Runs the main loop until `predicate` holds.
template <class Predicate>
bool spin_until(Predicate predicate, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Turns this thread's UI loop for a while, as a program's loop turns on its own: GTK lays out
// and paints over several turns, some of them on its frame clock's timer.
void turn_loop_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(1ms);
  }
}

// Runs an async function body in the page and returns its result as JSON text.
std::string run_in_page(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          o->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          o->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        o->done = true;
      },
      &outcome);
  spin_until([&] { return outcome.done; });
  return outcome.text;
}

// The GTK shell, keeping the popup it makes so that the test can reach its widgets.
class KeepingShell : public NativeShell {
 public:
  System& system() override { return gtk_->system(); }
  vexolin_lib::Result<int> run(const AppConfig& config, SecondStart second,
                               std::function<vexolin_lib::Status()> started) override {
    return gtk_->run(config, std::move(second), std::move(started));
  }
  void post(std::function<void()> task) override { gtk_->post(std::move(task)); }
  void quit(int status) override { gtk_->quit(status); }
  vexolin_lib::Result<std::shared_ptr<NativePopup>> make_popup(const AppConfig& config,
                                                               PopupEvents events) override {
    auto made = gtk_->make_popup(config, std::move(events));
    if (made) popup = std::dynamic_pointer_cast<GtkPopupWindow>(made.value());
    return made;
  }
  vexolin_lib::Result<std::shared_ptr<NativeTray>> make_tray(const TrayIconSpec& spec,
                                                             TrayEvents events) override {
    return gtk_->make_tray(spec, std::move(events));
  }
  std::shared_ptr<GtkPopupWindow> popup;

 private:
  std::unique_ptr<NativeShell> gtk_ = make_gtk_shell({"shell_test"});
};

// The popup through the shell host, as the program has it.
class PageBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  PageBridge() {
    AppConfig config = vexolin_lib::application_config();  // the program's page
    config.window_label = "main";
    config.window_size = {400, 282};
    const auto made = host->make_popup(config, [this](Invocation invocation) {
      ++dispatched;
      if (invocation.name == "echo") {
        invocation.respond(nlohmann::ordered_json{{"got", invocation.arguments}});
      } else if (invocation.name == "later") {
        std::thread([invocation] {
          std::this_thread::sleep_for(50ms);
          invocation.respond(nlohmann::ordered_json::array({1, 2, 3}));
        }).detach();
      } else if (invocation.name == "fail") {
        invocation.respond(err("set_default timed out"));
      } else if (invocation.name == "hide_selector") {
        ++hide_requests;
        invocation.respond(nlohmann::ordered_json(nullptr));
      } else if (invocation.name == "drop") {
        // never answered: the bridge must still settle the page's promise
      } else {
        return false;
      }
      return true;
    });
    EXPECT_TRUE(made) << made.error();
    native_window = native->popup.get();
    window = host->window("main");
    spin_until([&] { return !webkit_web_view_is_loading(native_window->view()); });
  }
  ~PageBridge() override { host->release_handlers(); }

  std::shared_ptr<KeepingShell> native = std::make_shared<KeepingShell>();
  std::shared_ptr<vexolin_lib::ShellHost> host = std::make_shared<vexolin_lib::ShellHost>(native);
  GtkPopupWindow* native_window = nullptr;
  std::shared_ptr<Window> window;
  std::atomic<int> dispatched{0};
  std::atomic<int> hide_requests{0};
};

void press_key(GtkWidget* window, guint keyval) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  key->key.keyval = keyval;
  key->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
  key->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(key);
  gdk_event_free(key);
  g_free(keys);
}

TEST_F(PageBridge, CommandsResolveWithJsonAndRejectWithTheBareString) {
  EXPECT_EQ(run_in_page(native_window->view(),
                        "return await window.__VEXOLIN__.invoke('echo', {rows: 3});"),
            R"({"got":{"rows":3}})");
  EXPECT_EQ(
      run_in_page(native_window->view(), "return await window.__VEXOLIN_IPC__.invoke('echo');"),
      R"({"got":{}})")
      << "no arguments arrive as an empty object";
  EXPECT_EQ(run_in_page(native_window->view(), "return await window.__VEXOLIN__.invoke('later');"),
            "[1,2,3]")
      << "answered later from another thread";
  const std::string rejected =
      "try { await window.__VEXOLIN__.invoke(NAME); return 'resolved'; }"
      " catch (e) { return typeof e + ': ' + e; }";
  auto with = [&](const std::string& name) {
    std::string body = rejected;
    body.replace(body.find("NAME"), 4, "'" + name + "'");
    return run_in_page(native_window->view(), body);
  };
  EXPECT_EQ(with("fail"), "\"string: set_default timed out\"");
  EXPECT_EQ(with("Echo"), "\"string: command Echo not found\"");
  EXPECT_EQ(with("drop"), "\"string: the command was dropped\"");
}

TEST_F(PageBridge, EventsReachListenersAndNavigationAwayIsRefused) {
  run_in_page(native_window->view(),
              "window.__seen = []; await window.__VEXOLIN__.listen('audio-show', (e) => "
              "window.__seen.push(e.payload)); return 0;");
  ASSERT_TRUE(host->emit_to_page("audio-show", nullptr));
  spin_until(
      [&] { return run_in_page(native_window->view(), "return window.__seen.length;") == "1"; },
      3s);
  EXPECT_EQ(run_in_page(native_window->view(), "return window.__seen;"), "[null]");

  run_in_page(native_window->view(), "window.location.href = 'https://example.com/'; return 0;");
  run_in_page(native_window->view(), "return window.open('vexolin://app/index.html') === null;");
  turn_loop_for(300ms);
  EXPECT_STREQ(webkit_web_view_get_uri(native_window->view()), "vexolin://app/index.html");
  EXPECT_EQ(run_in_page(native_window->view(), "return typeof window.__VEXOLIN__.invoke;"),
            "\"function\"");
}

// Escape asks once to hide the panel, whether the page takes the key or leaves it alone (as it
// does before it has loaded).
TEST_F(PageBridge, EscapeAsksOnceToHideWithOrWithoutThePage) {
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->focus());
  for (const bool page_takes_it : {true, false}) {
    SCOPED_TRACE(page_takes_it ? "the page takes Escape" : "the page leaves it alone");
    if (!page_takes_it)
      run_in_page(native_window->view(),
                  "window.addEventListener('keydown', (e) => e.stopImmediatePropagation(), true);"
                  " return 0;");
    hide_requests = 0;
    press_key(native_window->widget(), GDK_KEY_Escape);
    EXPECT_TRUE(spin_until([&] { return hide_requests.load() > 0; }, 5s));
    spin_until([] { return false; }, 300ms);
    EXPECT_EQ(hide_requests.load(), 1);
  }
  hide_requests = 0;
  press_key(native_window->widget(), GDK_KEY_Tab);
  spin_until([] { return false; }, 300ms);
  EXPECT_EQ(hide_requests.load(), 0) << "other keys are not a request to hide";
}

TEST_F(PageBridge, WindowSettingsAndRefusedClose) {
  GtkWindow* gtk = GTK_WINDOW(native_window->widget());
  EXPECT_FALSE(gtk_window_get_decorated(gtk));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gtk));
  EXPECT_FALSE(gtk_widget_get_visible(native_window->widget())) << "hidden at creation";

  window->listen([](WindowEvent& event) {
    if (event.kind == WindowEventKind::close_requested) event.close_refused = true;
  });
  // Calls from another thread are carried out on this one.
  std::atomic<bool> done{false};
  std::atomic<int> succeeded{0};
  std::thread caller([&] {
    succeeded += window->set_size({320, 196}, 1).ok();
    succeeded += window->show().ok();
    succeeded += window->set_position({100, 200}, 1).ok();
    done = true;
  });
  ASSERT_TRUE(spin_until([&] { return done.load(); }));
  caller.join();
  EXPECT_EQ(succeeded, 3);
  ASSERT_TRUE(gtk_widget_get_visible(native_window->widget()));
  spin_until([&] {
    int w = 0, h = 0;
    gtk_window_get_size(gtk, &w, &h);
    return w == 320 && h == 196;
  });
  int width = 0, height = 0;
  gtk_window_get_size(gtk, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 196);
  EXPECT_TRUE(window->set_size({400, 368}, 1)) << "and it grows again";

  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(native_window->widget())));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_TRUE(gtk_widget_get_visible(native_window->widget())) << "a close request is refused";
  // The page's meter rests while the window is hidden: the page must be told.
  const auto visibility = [&] {
    return run_in_page(native_window->view(), "return document.visibilityState;");
  };
  EXPECT_TRUE(spin_until([&] { return visibility() == "\"visible\""; }, 5s));
  EXPECT_TRUE(window->hide());
  EXPECT_FALSE(window->is_visible().value());
  EXPECT_TRUE(spin_until([&] { return visibility() == "\"hidden\""; }, 5s));
}

class Tray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }
  std::shared_ptr<NativeTray> make(std::vector<TrayEvent>& events,
                                   std::vector<std::size_t>& chosen) {
    TrayIconSpec spec;
    spec.id = "vexolin";
    spec.tooltip = "Vexolin";
    spec.image = {2, 1, {255, 0, 0, 255, 0, 255, 0, 128}};
    spec.menu = {{MenuItemKind::plain, "_ver", "Vexolin v" VEXOLIN_VERSION, false},
                 {MenuItemKind::plain, "_link", "Visit vexolin.quorlane.com", true},
                 {MenuItemKind::separator, "", "", true},
                 {MenuItemKind::quit, "", "Quit", true}};
    auto tray =
        make_tray_icon(spec, {[&events](const TrayEvent& event) { events.push_back(event); },
                              [&chosen](std::size_t index) { chosen.push_back(index); }});
    EXPECT_TRUE(tray);
    return tray ? tray.value() : nullptr;
  }
};

// The host calls block on replies that this thread's main loop produces: run them beside it.
template <class Call>
auto beside_loop(Call call) {
  auto done = std::async(std::launch::async, call);
  while (done.wait_for(1ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
  return done.get();
}

TEST_F(Tray, HostReadsThePictureDrivesTheItemAndTheMenu) {
  auto host = std::make_unique<SniHost>();
  std::vector<TrayEvent> events;
  std::vector<std::size_t> chosen;
  auto tray = make(events, chosen);
  ASSERT_TRUE(spin_until([&] { return !host->item().empty(); }));

  auto pixmaps = beside_loop([&] { return host->icon_pixmaps(); });
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].argb, (std::vector<std::uint8_t>{255, 255, 0, 0, 128, 0, 255, 0}))
      << "ARGB in network byte order";

  // A new picture is announced and read back while this thread's main loop stands still: a
  // host that reads every frame never wakes the UI thread.
  const Image next{1, 1, {1, 2, 3, 4}};
  ASSERT_TRUE(tray->set_image(next));
  EXPECT_TRUE(eventually([&] { return host->new_icon_signals() >= 1; }, 3s));
  pixmaps = host->icon_pixmaps();
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].argb, (std::vector<std::uint8_t>{4, 1, 2, 3}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host->new_icon_signals(), 1) << "one announcement a picture";

  beside_loop([&] {
    host->activate(1500, 1070);
    return 0;
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, TrayEventKind::click);
  EXPECT_EQ(events[0].button, MouseButton::left);
  EXPECT_EQ(events[0].state, ButtonState::released);
  EXPECT_EQ(events[0].position, (PhysicalPoint{1500, 1070}));

  auto menu = beside_loop([&] { return host->menu(); });
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].label, "Vexolin v" VEXOLIN_VERSION);
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_EQ(menu[2].type, "separator");
  // Each entry reports its place in the icon's menu; what it does is the shell host's.
  beside_loop([&] {
    host->click_menu(menu[1].id);
    return 0;
  });
  EXPECT_TRUE(spin_until([&] { return chosen == std::vector<std::size_t>{1}; }, 3s));
  beside_loop([&] {
    host->click_menu(menu[3].id);
    return 0;
  });
  EXPECT_TRUE(spin_until([&] { return chosen == std::vector<std::size_t>{1, 3}; }, 3s));

  // A watcher that restarts gets the item registered again.
  host.reset();
  host = std::make_unique<SniHost>();
  EXPECT_TRUE(spin_until([&] { return !host->item().empty(); }));
}

// What hosts ask of the menu beside its layout and clicks: its own properties, an entry's
// properties by name, the group calls (several entries at once) and a layout below the root;
// an id the menu has not is refused, in a group as on its own.
TEST_F(Tray, TheMenuAnswersItsPropertiesAndTheGroupCalls) {
  SniHost host;
  std::vector<TrayEvent> events;
  std::vector<std::size_t> chosen;
  auto tray = make(events, chosen);
  ASSERT_TRUE(spin_until([&] { return !host.item().empty(); }));
  const auto entries = beside_loop([&] { return host.menu(); });
  ASSERT_EQ(entries.size(), 4u);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const std::string item = host.item();
  // The call's reply, or the error's name.
  const auto call = [&](const char* interface, const char* method, GVariant* parameters,
                        std::string* error_name = nullptr) {
    return beside_loop([&]() -> GVariant* {
      GError* error = nullptr;
      GVariant* reply =
          g_dbus_connection_call_sync(bus, item.c_str(), "/MenuBar", interface, method, parameters,
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (error && error_name) {
        gchar* name = g_dbus_error_get_remote_error(error);
        *error_name = name ? name : "";
        g_free(name);
      }
      g_clear_error(&error);
      return reply;
    });
  };

  GVariant* version = call("org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"));
  ASSERT_NE(version, nullptr);
  GVariant* value = nullptr;
  g_variant_get(version, "(v)", &value);
  EXPECT_EQ(g_variant_get_uint32(value), 3u);
  g_variant_unref(value);
  g_variant_unref(version);
  GVariant* all = call("org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "com.canonical.dbusmenu"));
  ASSERT_NE(all, nullptr);
  GVariant* properties = g_variant_get_child_value(all, 0);
  GVariantDict dict;
  g_variant_dict_init(&dict, properties);
  const gchar* text = nullptr;
  EXPECT_TRUE(g_variant_dict_lookup(&dict, "TextDirection", "&s", &text) &&
              std::string(text) == "ltr");
  EXPECT_TRUE(g_variant_dict_lookup(&dict, "Status", "&s", &text) && std::string(text) == "normal");
  g_variant_dict_clear(&dict);
  g_variant_unref(properties);
  g_variant_unref(all);

  // Two entries' labels, asked by id and name: the separator has none.
  const gint32 asked[] = {entries[1].id, entries[2].id};
  const gchar* label_only[] = {"label", nullptr};
  GVariant* group =
      call("com.canonical.dbusmenu", "GetGroupProperties",
           g_variant_new("(@ai^as)",
                         g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, asked, 2, sizeof(gint32)),
                         label_only));
  ASSERT_NE(group, nullptr);
  GVariant* answered = g_variant_get_child_value(group, 0);
  ASSERT_EQ(g_variant_n_children(answered), 2u);
  for (gsize i = 0; i < 2; ++i) {
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(answered, i, "(i@a{sv})", &id, &props);
    GVariantDict entry;
    g_variant_dict_init(&entry, props);
    EXPECT_EQ(id, asked[i]);
    EXPECT_EQ(g_variant_dict_contains(&entry, "label"), i == 0) << "entry " << id;
    EXPECT_FALSE(g_variant_dict_contains(&entry, "type")) << "only the names asked for";
    g_variant_dict_clear(&entry);
    g_variant_unref(props);
  }
  g_variant_unref(answered);
  g_variant_unref(group);

  // A click in a group, beside an id the menu has not, which comes back refused.
  GVariantBuilder events_sent;
  g_variant_builder_init(&events_sent, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events_sent, "(isvu)", entries[3].id, "clicked", g_variant_new_int32(0),
                        0u);
  g_variant_builder_add(&events_sent, "(isvu)", 999, "clicked", g_variant_new_int32(0), 0u);
  GVariant* refused =
      call("com.canonical.dbusmenu", "EventGroup", g_variant_new("(a(isvu))", &events_sent));
  ASSERT_NE(refused, nullptr);
  GVariant* refused_ids = g_variant_get_child_value(refused, 0);
  ASSERT_EQ(g_variant_n_children(refused_ids), 1u);
  gint32 refused_id = 0;
  g_variant_get_child(refused_ids, 0, "i", &refused_id);
  EXPECT_EQ(refused_id, 999);
  g_variant_unref(refused_ids);
  g_variant_unref(refused);
  EXPECT_EQ(chosen, std::vector<std::size_t>{3}) << "the group's click was done when it answered";

  const gint32 root[] = {0};
  GVariant* shown =
      call("com.canonical.dbusmenu", "AboutToShowGroup",
           g_variant_new("(@ai)",
                         g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, root, 1, sizeof(gint32))));
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(g_variant_get_type_string(shown), "(aiai)");
  g_variant_unref(shown);

  const gchar* none[] = {nullptr};
  GVariant* below = call("com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", entries[1].id, -1, none));
  ASSERT_NE(below, nullptr);
  gint32 below_id = 0;
  GVariant* layout = g_variant_get_child_value(below, 1);
  g_variant_get_child(layout, 0, "i", &below_id);
  EXPECT_EQ(below_id, entries[1].id);
  g_variant_unref(layout);
  g_variant_unref(below);

  std::string error;
  EXPECT_EQ(call("com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", 999, "clicked", g_variant_new_int32(0), 0u), &error),
            nullptr);
  EXPECT_EQ(error, "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(call("org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "com.canonical.dbusmenu", "Colour"), &error),
            nullptr);
  EXPECT_EQ(error, "org.freedesktop.DBus.Error.UnknownProperty");
  g_object_unref(bus);
}

// Hosts send Activate's point in physical pixels (most) or logical ones (XFCE's notification
// area at a scale above 1): either way the click is reported where the pointer is, in the
// screen's pixels. Run at the scale GDK_SCALE sets.
TEST_F(Tray, ActivateInEitherUnitIsReportedInTheScreensPixels) {
  SniHost host;
  std::vector<TrayEvent> events;
  std::vector<std::size_t> chosen;
  auto tray = make(events, chosen);
  ASSERT_TRUE(spin_until([&] { return !host.item().empty(); }));
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  // The icon at the right end of a bottom panel, where placement tells the units apart.
  shell_output("xdotool mousemove 1751 1061");
  struct Case {
    int x, y;
    const char* unit;
  };
  for (const Case sent :
       {Case{1751, 1061, "physical"}, Case{1751 / scale, 1061 / scale, "logical"}}) {
    SCOPED_TRACE(sent.unit);
    events.clear();
    beside_loop([&] {
      host.activate(sent.x, sent.y);
      return 0;
    });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NEAR(events[0].position.x, 1751, scale);
    EXPECT_NEAR(events[0].position.y, 1061, scale);
  }
}

// A 64 × 64 picture, black inside a magenta frame 8 pixels wide.
Image framed_picture() {
  Image image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool frame = x < 8 || y < 8 || x >= 56 || y >= 56;
      std::uint8_t* pixel = &image.rgba[(y * 64 + x) * 4];
      pixel[0] = frame ? 255 : 0, pixel[1] = 0, pixel[2] = frame ? 255 : 0, pixel[3] = 255;
    }
  return image;
}

// Without a watcher the icon goes into an X11 tray (XEmbed). Run at the scale GDK_SCALE sets:
// at any scale the whole picture fits the slot the tray gives, and a click reports the screen's
// pixels.
TEST_F(Tray, WithoutAWatcherAnXEmbedIconTakesItsPlace) {
  const std::string dir = std::getenv("VEXOLIN_SESSION_DIR");
  ASSERT_EQ(std::system(("trayer --expand false --widthtype pixel --width 64 --height 24 >" + dir +
                         "/trayer.log 2>&1 & echo $! > " + dir + "/trayer.pid")
                            .c_str()),
            0);
  std::this_thread::sleep_for(500ms);
  std::vector<TrayEvent> events;
  std::vector<std::size_t> chosen;
  auto tray = make(events, chosen);
  // The embedded icon is a small visible window of this process inside the tray.
  std::string icon;
  ASSERT_TRUE(spin_until([&] {
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    icon = shell_output("xdotool search --onlyvisible --pid " + std::to_string(getpid()) +
                        " 2>/dev/null | head -n1");
    return !icon.empty();
  }));
  icon.erase(icon.find_last_not_of('\n') + 1);

  ASSERT_TRUE(tray->set_image(framed_picture()));
  const std::string shot = dir + "/icon.png";
  // The picture is scaled once to the slot: its frame runs along all four sides of a square
  // as large as the slot's shorter side. A picture drawn larger is cut to its black middle.
  // Each look takes the icon where the tray has it now (the tray may still be laying out its
  // slots) after the loop has had its turns: a screenshot on a busy machine takes seconds.
  struct Bounds {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  };
  Bounds magenta;
  int x = 0, y = 0, width = 0, height = 0;
  const bool framed = spin_until(
      [&] {
        turn_loop_for(100ms);
        const auto slot = window_geometry(icon);
        x = slot.x, y = slot.y, width = slot.width, height = slot.height;
        if (width <= 0 || height <= 0) return false;
        shell_output("GDK_SCALE=1 " + std::string(VEXOLIN_SCREENSHOT) + " " + shot + " " +
                     std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) +
                     " " + std::to_string(height));
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
        if (!pixbuf) return false;
        magenta = {};
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        for (int row = 0; row < gdk_pixbuf_get_height(pixbuf); ++row)
          for (int column = 0; column < gdk_pixbuf_get_width(pixbuf); ++column) {
            const guchar* p = pixels + row * stride + column * channels;
            if (p[0] > 200 && p[1] < 60 && p[2] > 200) {
              magenta.left = std::min(magenta.left, column);
              magenta.top = std::min(magenta.top, row);
              magenta.right = std::max(magenta.right, column);
              magenta.bottom = std::max(magenta.bottom, row);
            }
          }
        g_object_unref(pixbuf);
        return magenta.right >= 0 &&
               std::min(magenta.right - magenta.left, magenta.bottom - magenta.top) + 1 >=
                   std::min(width, height) - 1;
      },
      15s);
  EXPECT_TRUE(framed) << "the picture's frame spans columns " << magenta.left << " to "
                      << magenta.right << " and rows " << magenta.top << " to " << magenta.bottom
                      << " of a slot " << width << " × " << height << " at " << x << ", " << y;
  EXPECT_NEAR(magenta.right - magenta.left, magenta.bottom - magenta.top, 1) << "square";

  // A click in the middle of the icon reports that point in the screen's pixels.
  const int cx = x + width / 2, cy = y + height / 2;
  shell_output("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click 1");
  ASSERT_TRUE(spin_until([&] { return !events.empty(); }, 5s));
  EXPECT_EQ(events.back().kind, TrayEventKind::click);
  EXPECT_NEAR(events.back().position.x, cx, 1);
  EXPECT_NEAR(events.back().position.y, cy, 1);
  std::system(("kill $(cat " + dir + "/trayer.pid)").c_str());
}

TEST(NamedEvent, ManualResetSharedByNameAndGoneWithItsLastHandle) {
  const std::string name = "Local\\QUORLANE.Vexolin.Test";
  auto first = open_named_event(name);
  ASSERT_TRUE(first);
  auto second = open_named_event(name);
  ASSERT_TRUE(second);
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = first.value()->wait() == WaitOutcome::signalled; });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(woke);
  ASSERT_TRUE(second.value()->set());
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(first.value()->wait(), WaitOutcome::signalled) << "it stays set";
  EXPECT_EQ(open_named_event(name).value()->wait(), WaitOutcome::signalled)
      << "a new handle while others are open sees it set";

  first.value().reset();
  second.value().reset();
  auto fresh = open_named_event(name);
  ASSERT_TRUE(fresh);
  std::atomic<bool> fired{false};
  std::thread late([&] { fired = fresh.value()->wait() == WaitOutcome::signalled; });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(fired) << "with its last handle gone the event started anew, not set";
  ASSERT_TRUE(fresh.value()->set());
  late.join();
}

// With no runtime folder, /tmp's name taken by another user and no usable home, the event
// cannot be made: the error says where it looked, not a bare "No such file or directory".
TEST(NamedEvent, WithNowhereToLiveTheErrorSaysWhy) {
  const std::string taken = "/tmp/vexolin-" + std::to_string(::getuid());
  shell_output("rm -rf " + taken +
               " && setpriv --reuid=65534 --regid=65534 --clear-groups mkdir -m 777 " + taken);
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("HOME", "/nonexistent/home", 1);
  auto opened = open_named_event("Local\\QUORLANE.Vexolin.Test.Nowhere");
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  shell_output("rm -rf " + taken);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("no private folder for the exit event"), std::string::npos)
      << opened.error().message;
  EXPECT_NE(opened.error().message.find("/nonexistent/home/.cache"), std::string::npos)
      << opened.error().message;
}

// A runtime folder that is no folder is passed over as a missing one; a runtime folder whose
// place for the event is taken is named in the error.
TEST(NamedEvent, AnUnusableRuntimeFolderIsPassedOverOrNamed) {
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  const std::string scratch = shell_output("mktemp -d");
  const std::string file = scratch.substr(0, scratch.find('\n')) + "/runtime-file";
  const std::string folder = scratch.substr(0, scratch.find('\n')) + "/runtime";
  shell_output("touch " + file + " && mkdir -m 700 " + folder + " && touch " + folder + "/vexolin");
  const std::string name = "Local\\QUORLANE.Vexolin.Test.Runtime";

  ::setenv("XDG_RUNTIME_DIR", file.c_str(), 1);
  auto beside_a_file = open_named_event(name);
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  auto taken = open_named_event(name);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  ASSERT_TRUE(beside_a_file) << beside_a_file.error().message;
  EXPECT_EQ(::access(("/tmp/vexolin-" + std::to_string(::getuid()) +
                      "/QUORLANE.Vexolin.Test.Runtime.lock")
                         .c_str(),
                     F_OK),
            0)
      << "the event lives where it does without a runtime folder";
  beside_a_file.value().reset();
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message,
            "the exit event's folder " + folder + "/vexolin cannot be used: Permission denied");
  shell_output("rm -rf " + scratch);
}

TEST(NamedEvent, NamesMapToPlainFileStems) {
  EXPECT_EQ(event_file_stem("Local\\QUORLANE.Vexolin.Exit"), "QUORLANE.Vexolin.Exit");
  EXPECT_EQ(event_file_stem("../../etc/passwd"), "_.._.._etc_passwd");
  EXPECT_EQ(event_file_stem("a/b\\c d"), "a_b_c_d");
}

}  // namespace
}  // namespace vexolin_test
