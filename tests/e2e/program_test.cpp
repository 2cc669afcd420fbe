// The whole program on a private desktop, D-Bus session and PulseAudio server, driven as its
// users drive it: through the tray host, the mouse and the keyboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "fake_shell.hpp"
#include "program.hpp"
#include "pulse_server.hpp"
#include "shell_host/png_image.hpp"
#include "sni_host.hpp"
#include "tray/tray_meter.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;

const std::string kBinary = VEXOLIN_BINARY;
const std::string kSignalExit = VEXOLIN_SIGNAL_EXIT;

std::vector<std::uint8_t> floor_picture_argb() {
  const auto frame = vexolin_lib::draw_tray_frame(vexolin_lib::layout_of(vexolin_lib::TrayMeter{}));
  std::vector<std::uint8_t> argb(frame.size());
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    argb[i] = frame[i + 3];
    argb[i + 1] = frame[i];
    argb[i + 2] = frame[i + 1];
    argb[i + 3] = frame[i + 2];
  }
  return argb;
}

// How many pixels of the host's first pixmap differ from `picture`; -1 without a pixmap of
// its size.
template <class Pixmaps>
int differing_pixels(const Pixmaps& pixmaps, const std::vector<std::uint8_t>& picture) {
  if (pixmaps.empty() || pixmaps[0].argb.size() != picture.size()) return -1;
  int differing = 0;
  for (std::size_t i = 0; i < picture.size(); i += 4)
    differing += !std::equal(picture.begin() + static_cast<std::ptrdiff_t>(i),
                             picture.begin() + static_cast<std::ptrdiff_t>(i + 4),
                             pixmaps[0].argb.begin() + static_cast<std::ptrdiff_t>(i));
  return differing;
}

class WholeProgram : public ::testing::Test {
 protected:
  WholeProgram()
      : server({{"vx_speakers", "Speakers"},
                {"vx_hdmi", "HDMI Monitor"},
                {"vx_headset", "USB Headset"}},
               "vx_speakers") {}

  void start(std::vector<std::string> environment = {}, const std::string& error_file = {}) {
    const std::string earlier = host.item();  // an instance started before in this test
    program = std::make_unique<vexolin_test::Program>(kBinary, std::move(environment), error_file);
    ASSERT_GT(program->pid(), 0);
    ASSERT_TRUE(eventually([&] { return !host.item().empty() && host.item() != earlier; }))
        << "the tray item registers with the watcher";
  }
  std::optional<WindowGeometry> popup() { return visible_popup(program->pid()); }
  // Clicks the tray icon as a host does and waits for the panel with its list.
  WindowGeometry open_panel(int x = 1500, int y = 1070) {
    host.activate(x, y);
    std::optional<WindowGeometry> shown;
    EXPECT_TRUE(eventually([&] { return (shown = popup()).has_value(); })) << "the panel shows";
    // Keys reach the panel once it has the focus, which a busy window manager gives late.
    EXPECT_TRUE(eventually([&] { return popup_has_focus(program->pid()); })) << "focused";
    std::this_thread::sleep_for(400ms);  // the page loads its list and sizes the window
    shown = popup();
    return shown.value_or(WindowGeometry{});
  }
  // The panel's height once the page sized it to its list, looked at for less than a round of
  // the refresher: a busy machine takes longer than open_panel waits.
  int panel_height_becomes(int expected) {
    int height = 0;
    eventually(
        [&] {
          const auto shown = popup();
          height = shown ? shown->height : 0;
          return height == expected;
        },
        1500ms);
    return height;
  }
  void click(int x, int y) {
    shell_output("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  int pixel_green(int x, int y) {
    const std::string file = server.directory() + "/pixel.png";
    shell_output(std::string(VEXOLIN_SCREENSHOT) + " " + file + " " + std::to_string(x) + " " +
                 std::to_string(y) + " 1 1");
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
    auto image = vexolin_lib::decode_png(png);
    return image && !image.value().rgba.empty() ? image.value().rgba[1] : -1;
  }

  PulseServer server;
  SniHost host;
  std::unique_ptr<vexolin_test::Program> program;
};

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// In a session whose programs speak to screen readers (the accessibility bus): what one finds
// in the open panel.
class ScreenReader : public WholeProgram {
 protected:
  std::string tree() {
    return shell_output(std::string(VEXOLIN_SOURCE_DIR) + "/tests/e2e/accessible-tree vexolin");
  }
};

// The list as the tree gives it: from the list box to its last option.
std::string list_in(const std::string& tree) {
  const auto begin = tree.find("list box");
  if (begin == std::string::npos) return {};
  std::istringstream lines(tree.substr(begin));
  std::string list;
  for (std::string line; std::getline(lines, line);) {
    const auto text = line.find_first_not_of(' ');
    if (!list.empty() && line.compare(text, 9, "list item") != 0) break;
    list += line.substr(text) + "\n";
  }
  return list;
}

TEST_F(ScreenReader, FindsTheOutputsAsAListWithTheDefaultSelected) {
  start();
  const auto panel = open_panel();
  // The kind icons, the markers and the meter's bars are not in it.
  const std::string expected =
      "list box 'Audio outputs'\n"
      "list item 'Speakers, speaker, active output' [selected]\n"
      "list item 'HDMI Monitor, hdmi'\n"
      "list item 'USB Headset, headphone'\n";
  std::string found;
  EXPECT_TRUE(eventually([&] { return list_in(found = tree()) == expected; })) << found;
  // The arrow keys move the focus from option to option, and the tree says where it is.
  shell_output("xdotool key Down Down");
  EXPECT_TRUE(eventually([&] {
    return list_in(found = tree()).find("'HDMI Monitor, hdmi' [focused]") != std::string::npos;
  })) << found;
  // Tab and Shift+Tab go round the cards in the engine the program ships, never out of them.
  for (const auto& [keys, focused] : std::vector<std::pair<std::string, std::string>>{
           {"shift+Tab", "Speakers, speaker, active output' [selected]"},
           {"shift+Tab", "USB Headset, headphone'"},
           {"Tab", "Speakers, speaker, active output' [selected]"},
           {"Tab", "HDMI Monitor, hdmi'"},
       }) {
    shell_output("xdotool key " + keys);
    EXPECT_TRUE(eventually([&] {
      return list_in(found = tree()).find("'" + focused + " [focused]") != std::string::npos;
    })) << keys
        << " to " << focused << ": " << found;
  }
  // And it looks as it always did: the default card green, the others dark.
  EXPECT_TRUE(eventually([&] { return pixel_green(panel.x + 60, panel.y + 20) > 200; }, 5s));
  EXPECT_LT(pixel_green(panel.x + 300, panel.y + 160 + 86), 80);
}

TEST_F(WholeProgram, TrayShowsTheFloorPictureInSilenceAndBarsRiseWithATone) {
  start();
  const auto floor = floor_picture_argb();
  ASSERT_TRUE(eventually([&] {
    auto pixmaps = host.icon_pixmaps();
    return pixmaps.size() == 1 && pixmaps[0].width == 64 && pixmaps[0].argb == floor;
  })) << "the floor picture, pixel for pixel";
  const int updates = host.new_icon_signals();
  std::this_thread::sleep_for(1s);
  // The floor replaced the start-up picture; when the host read it before any announcement
  // had come, the announcement of that same picture may still come now (a busy machine
  // delays it), and nothing after it.
  EXPECT_LE(host.new_icon_signals() - updates, updates == 0 ? 1 : 0)
      << "no picture updates while nothing changes";
  EXPECT_EQ(differing_pixels(host.icon_pixmaps(), floor), 0) << "the floor picture stays";

  server.play_tone("vx_speakers");
  EXPECT_TRUE(eventually([&] {
    auto pixmaps = host.icon_pixmaps();
    return !pixmaps.empty() && pixmaps[0].argb != floor;
  })) << "the bars rise";
  EXPECT_EQ(host.string_property("Id"), "vexolin");
  EXPECT_EQ(host.string_property("ToolTip"), "Vexolin");
}

TEST_F(WholeProgram, ClickShowsThePanelAndAnInactiveCardSwitchesTheOutput) {
  server.play_tone("vx_speakers");
  start();
  const auto panel = open_panel();
  EXPECT_EQ(panel, (WindowGeometry{1212, 795, 576, 282})) << "centred above the click";
  EXPECT_TRUE(eventually([&] { return pixel_green(panel.x + 60, panel.y + 20) > 200; }, 5s))
      << "the default card is green";
  EXPECT_LT(pixel_green(panel.x + 300, panel.y + 160), 80) << "the others are dark";

  const auto clicked = std::chrono::steady_clock::now();
  click(panel.x + 200, panel.y + 13 + 86 + 41);  // the second card: HDMI Monitor
  ASSERT_TRUE(eventually([&] { return server.default_sink() == "vx_hdmi"; }));
  EXPECT_EQ(server.stream_sinks(), std::vector<std::string>{"vx_hdmi"}) << "the tone moves along";
  ASSERT_TRUE(eventually([&] { return !popup(); }));
  const auto hidden_after = std::chrono::steady_clock::now() - clicked;
  EXPECT_GE(hidden_after, 500ms);
  EXPECT_LT(hidden_after, 5000ms) << "hidden by the page's timer, not by anything else";
}

TEST_F(WholeProgram, EscapeSecondClickFocusLossHideAndCloseIsRefused) {
  start();
  open_panel();
  shell_output("xdotool key Escape");
  // A machine busy with other work may take seconds to pass a key through the web view.
  EXPECT_TRUE(eventually([&] { return !popup(); })) << "Escape";

  open_panel();
  host.activate(1500, 1070);
  EXPECT_TRUE(eventually([&] { return !popup(); })) << "a second click";

  open_panel();
  shell_output("xdotool key alt+F4");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(popup().has_value()) << "close requests are refused";

  shell_output("xmessage -geometry +10+10 other >/dev/null 2>&1 & echo $! > " + server.directory() +
               "/other.pid");
  EXPECT_TRUE(eventually([&] { return !popup(); })) << "another window takes the focus";
  shell_output("kill $(cat " + server.directory() + "/other.pid)");
}

// The panel's web process can die (the out-of-memory killer picks it first, being the
// biggest): the page is loaded again, and the next show is drawn and closes on Escape.
TEST_F(WholeProgram, APanelWhoseWebProcessDiedWorksAgain) {
  start();
  auto panel = open_panel();
  ASSERT_TRUE(eventually([&] { return pixel_green(panel.x + 60, panel.y + 20) > 200; }, 5s))
      << "the default card is green";
  shell_output("xdotool key Escape");
  ASSERT_TRUE(eventually([&] { return !popup(); })) << "Escape";
  const std::string kill_web_process =
      "pkill -KILL -P " + std::to_string(program->pid()) + " -f WebKitWebProcess && echo killed";
  ASSERT_NE(shell_output(kill_web_process).find("killed"), std::string::npos);

  panel = open_panel();
  EXPECT_TRUE(eventually([&] { return pixel_green(panel.x + 60, panel.y + 20) > 200; }, 20s))
      << "the page is drawn again";
  shell_output("xdotool key Escape");
  EXPECT_TRUE(eventually([&] { return !popup(); })) << "and Escape closes it";
}

// A web process that does not answer (swapping, stopped in a debugger) holds every key the
// view is given: Escape still closes the panel.
TEST_F(WholeProgram, EscapeClosesThePanelWhileItsWebProcessIsStuck) {
  start();
  open_panel();
  const std::string web_process = "-P " + std::to_string(program->pid()) + " -f WebKitWebProcess";
  ASSERT_EQ(std::system(("pkill -STOP " + web_process).c_str()), 0);
  shell_output("xdotool key Escape");
  EXPECT_TRUE(eventually([&] { return !popup(); }, 3s)) << "Escape";
  std::system(("pkill -CONT " + web_process).c_str());
  open_panel();
  shell_output("xdotool key Escape");
  EXPECT_TRUE(eventually([&] { return !popup(); })) << "and again once it answers";
}

// Hosts that ask the item to show its own menu (ContextMenu) get it at the point they name.
TEST_F(WholeProgram, ContextMenuShowsTheMenuAtThePoint) {
  const std::string errors = server.directory() + "/stderr.log";
  start({}, errors);
  host.context_menu(600, 500);
  std::optional<WindowGeometry> menu;
  EXPECT_TRUE(eventually([&] {
    std::istringstream ids(shell_output("xdotool search --onlyvisible --pid " +
                                        std::to_string(program->pid()) + " 2>/dev/null"));
    for (std::string id; ids >> id;) {
      const auto geometry = window_geometry(id);
      if (geometry.width >= 60 && std::abs(geometry.x - 600) < 40 &&
          std::abs(geometry.y - 500) < 40)
        menu = geometry;
    }
    return menu.has_value();
  })) << "a menu whose corner is at the point";
  shell_output("xdotool key Escape");
  EXPECT_EQ(file_text(errors), "") << "the program has nothing to say about it";
}

// An open panel follows the outputs: a default set elsewhere turns its card green while the
// panel is shown.
TEST_F(WholeProgram, AnOpenPanelFollowsADefaultSetElsewhere) {
  start();
  const auto panel = open_panel();
  const int second_card = panel.y + 13 + 86 + 41;  // HDMI Monitor
  ASSERT_TRUE(eventually([&] { return pixel_green(panel.x + 60, panel.y + 20) > 200; }, 5s));
  ASSERT_LT(pixel_green(panel.x + 60, second_card), 80);
  const auto set = std::chrono::steady_clock::now();
  shell_output("pactl set-default-sink vx_hdmi");
  EXPECT_TRUE(eventually([&] { return pixel_green(panel.x + 60, second_card) > 200; }, 5s))
      << "the new default is green";
  std::printf(
      "[ measured ] the card green %lld ms after the default was set (screen reads "
      "included)\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - set)
                                 .count()));
  EXPECT_LT(pixel_green(panel.x + 60, panel.y + 20), 80) << "the old one is dark";
  EXPECT_TRUE(popup().has_value()) << "and the panel stays open";
}

long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Callers that send many requests, and read none of the answers, must not grow the program for
// good: one connection, or many of one program.
TEST_F(WholeProgram, ABurstOfIconReadsDoesNotGrowTheProgramForGood) {
  start();
  ASSERT_TRUE(eventually([&] { return !host.icon_pixmaps().empty(); }));
  std::this_thread::sleep_for(4s);  // the page and the first pictures settle
  const std::string item = host.item();
  const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  for (const auto& [connections, reads] : {std::pair{1, 20000}, std::pair{100, 200}}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    const long before = resident_kb(program->pid());
    std::vector<GDBusConnection*> buses;
    for (int c = 0; c < connections; ++c) {
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      ASSERT_NE(bus, nullptr);
      buses.push_back(bus);
    }
    for (GDBusConnection* bus : buses)
      for (int i = 0; i < reads; ++i) {
        GDBusMessage* call = g_dbus_message_new_method_call(
            item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
        g_dbus_message_set_body(call,
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
        g_dbus_connection_send_message(bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(call);
      }
    for (GDBusConnection* bus : buses) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // Calls are answered in the order they reached the bus: once this one is, so was the burst.
    EXPECT_TRUE(eventually(
        [&] {
          try {
            return !host.icon_pixmaps().empty();
          } catch (const std::exception&) {
            return false;  // still busy with the burst, or the allowance not yet refilled
          }
        },
        120s));
    const long peak = resident_kb(program->pid());
    // The callers go away with the answers they never read.
    for (GDBusConnection* bus : buses) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    std::this_thread::sleep_for(5s);
    const long after = resident_kb(program->pid());
    std::printf(
        "[ measured ] %d connections x %d reads: resident %ld kB before, %ld kB right after, "
        "%ld kB 5 s after the callers left\n",
        connections, reads, before, peak, after);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in its quarantine: the figure says nothing there.
    (void)before;
    (void)after;
#else
    // Answering all of them kept 520–630 MB for good.
    EXPECT_LT(after - before, 50 * 1024) << "kB kept after the burst";
#endif
  }
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A desktop without any tray host (no StatusNotifierWatcher, no XEmbed tray; stock GNOME is
// one): the program says so once, on standard error and as a desktop notification, and keeps
// running.
TEST(WithoutATrayHost, TheProgramSaysSoOnceAndKeepsRunning) {
  PulseServer server({{"vx_speakers", "Speakers"}}, "vx_speakers");
  const std::string notes = server.directory() + "/notify.log";
  const std::string errors = server.directory() + "/stderr.log";
  shell_output(
      "dbus-monitor --session \"interface='org.freedesktop.Notifications',member='Notify'\" "
      ">" +
      notes + " 2>&1 & echo $! >" + server.directory() + "/monitor.pid");
  Program program(kBinary, {}, errors);
  ASSERT_GT(program.pid(), 0);
  EXPECT_TRUE(
      eventually([&] { return file_text(errors).find("no tray") != std::string::npos; }, 20s))
      << file_text(errors);
  EXPECT_TRUE(eventually([&] { return count_of(file_text(notes), "member=Notify") == 1; }, 10s))
      << file_text(notes);
  EXPECT_NE(file_text(notes).find("AppIndicator"), std::string::npos) << "names what is missing";
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(count_of(file_text(errors), "no tray"), 1u) << "once a start";
  EXPECT_EQ(count_of(file_text(notes), "member=Notify"), 1u) << "once a start";
  EXPECT_TRUE(program.running()) << file_text(errors);
  shell_output("kill $(cat " + server.directory() + "/monitor.pid)");
}

// A host that failed to set the item up drops it and tells the watcher's clients so (GNOME's
// AppIndicator extension does, on a busy machine): the item, alive, registers anew.
TEST_F(WholeProgram, AnItemTheHostDroppedRegistersAgain) {
  start();
  const int before = host.registrations();
  host.drop_item();
  EXPECT_TRUE(eventually([&] { return host.registrations() > before; }, 10s))
      << "the item stayed away";
  EXPECT_TRUE(host.wait_for_item());
}

// A shell still starting answers the item's registration only once it is up, seconds later
// on a busy machine: the item asks once and waits, since a second registration makes the host
// reset the item it is still setting up (GNOME's AppIndicator extension then drops it).
TEST(ASlowTrayHost, IsAskedToShowTheItemOnce) {
  PulseServer server({{"vx_speakers", "Speakers"}}, "vx_speakers");
  SniHost host(3500ms);
  Program program(kBinary);
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(eventually([&] { return host.registrations_when_answered() >= 0; }, 20s))
      << "never answered";
  EXPECT_EQ(host.registrations_when_answered(), 1);
  EXPECT_TRUE(host.wait_for_item());
  EXPECT_TRUE(program.running());
}

// A session whose bus does not answer, or that names none: the program says why it has no tray
// there, stays one instance, and starts no bus of its own.
TEST(WithoutASessionBus, TheProgramSaysSoStaysOneInstanceAndStartsNoBus) {
  PulseServer server({{"vx_speakers", "Speakers"}}, "vx_speakers");
  const std::string dead_bus =
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + server.directory() + "/no-bus";
  const std::string runtime = "XDG_RUNTIME_DIR=" + server.directory();  // no bus socket there
  for (const std::vector<std::string>& environment :
       {std::vector<std::string>{dead_bus},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS", runtime}}) {
    SCOPED_TRACE(environment.front());
    const std::string errors = server.directory() + "/stderr.log";
    vexolin_test::Program first(kBinary, environment, errors);
    EXPECT_TRUE(eventually(
        [&] { return file_text(errors).find("no session bus") != std::string::npos; }, 20s))
        << file_text(errors);
    vexolin_test::Program second(kBinary, environment);
    EXPECT_EQ(second.wait_exit(10s), std::optional<int>(0)) << "a second start ends";
    EXPECT_TRUE(first.running());
    EXPECT_EQ(shell_output("pgrep -P " + std::to_string(first.pid()) + " -f dbus-"), "")
        << "no bus of its own";
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait_exit(5s), std::optional<int>(0));
  }
  EXPECT_EQ(shell_output("ls -A \"$HOME/.dbus\" 2>/dev/null"), "");
}

TEST_F(WholeProgram, MenuLayoutAndQuit) {
  start();
  // The menu's object may come on the bus a moment after the item registers.
  std::vector<MenuEntry> entries;
  ASSERT_TRUE(eventually([&] {
    try {
      entries = host.menu();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  })) << "the menu is served";
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].label, "Vexolin v" VEXOLIN_VERSION);
  EXPECT_FALSE(entries[0].enabled);
  EXPECT_EQ(entries[1].label, "Visit vexolin.quorlane.com");
  EXPECT_TRUE(entries[1].enabled);
  EXPECT_EQ(entries[2].type, "separator");
  EXPECT_EQ(entries[3].label, "Quit");
  host.click_menu(entries[3].id);
  EXPECT_EQ(program->wait_exit(5s), std::optional<int>(0));
}

TEST_F(WholeProgram, SecondStartEndsWithZeroAndTheFirstRunsOn) {
  start();
  vexolin_test::Program second(kBinary);
  EXPECT_EQ(second.wait_exit(10s), std::optional<int>(0));
  EXPECT_TRUE(program->running());
  EXPECT_FALSE(popup().has_value()) << "nothing visible happens";
}

TEST_F(WholeProgram, ExitSignalEndsTheProgramEvenWithThePanelOpen) {
  start();
  open_panel();
  EXPECT_EQ(std::system(kSignalExit.c_str()), 0);
  EXPECT_EQ(program->wait_exit(5s), std::optional<int>(0));
  // The setter is gone and so is the instance: the next start runs normally.
  start();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(program->running());
}

// A log-out, a closed terminal or Ctrl+C: the program ends as Quit ends it.
TEST_F(WholeProgram, EndSignalsEndTheProgramAsQuitDoes) {
  const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/vexolin";
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_number);
    start();
    ::kill(program->pid(), signal_number);
    EXPECT_EQ(program->wait_exit(5s), std::optional<int>(0));
    EXPECT_NE(::access(folder.c_str(), F_OK), 0) << "the exit event's files are gone";
  }
}

TEST_F(WholeProgram, AnotherUserCannotSetTheExitSignal) {
  start();
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // The other user's tool reaches only that user's own event...
  std::system((as_nobody + kSignalExit + " >/dev/null 2>&1").c_str());
  // ...and cannot reach into this user's private folder at all.
  const std::string mark =
      std::string(std::getenv("XDG_RUNTIME_DIR")) + "/vexolin/QUORLANE.Vexolin.Exit.set";
  EXPECT_NE(std::system((as_nobody + "touch " + mark + " 2>/dev/null").c_str()), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(program->running());
}

TEST_F(WholeProgram, ThePanelListsWhatTheServerHasNow) {
  start();
  open_panel();
  EXPECT_EQ(panel_height_becomes(282), 282);
  host.activate(1500, 1070);
  server.pactl(
      "load-module module-null-sink sink_name=vx_usb sink_properties=device.description=Desk");
  std::this_thread::sleep_for(500ms);  // far less than a refresher round
  open_panel();
  EXPECT_EQ(panel_height_becomes(86 * 4 + 24), 86 * 4 + 24) << "an output added";
  host.activate(1500, 1070);

  server.kill_server();
  std::this_thread::sleep_for(500ms);
  open_panel();
  EXPECT_EQ(panel_height_becomes(86 * 1 + 24), 86 * 1 + 24)
      << "a dead server's outputs are not offered";
  host.activate(1500, 1070);

  server.set_sinks({{"vx_dock", "Dock"}, {"vx_speakers", "Speakers"}}, "vx_dock");
  server.start();
  std::this_thread::sleep_for(500ms);
  open_panel();
  EXPECT_EQ(panel_height_becomes(86 * 2 + 24), 86 * 2 + 24) << "the restarted server's outputs";
}

TEST_F(WholeProgram, ExitEventComesBackWhenItsFolderIsRemoved) {
  start();
  const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/vexolin";
  shell_output("rm -rf '" + folder + "'");
  EXPECT_TRUE(eventually(
      [&] { return ::access((folder + "/QUORLANE.Vexolin.Exit.lock").c_str(), F_OK) == 0; }, 5s))
      << "the program makes its event anew";
  EXPECT_EQ(shell_output(kSignalExit),
            "vexolin-signal-exit: the running instance was told to exit\n");
  EXPECT_EQ(program->wait_exit(5s), std::optional<int>(0));
  EXPECT_EQ(shell_output(kSignalExit), "vexolin-signal-exit: no instance was running\n");
  EXPECT_NE(::access(folder.c_str(), F_OK), 0) << "the last holder leaves nothing behind";
}

TEST_F(WholeProgram, ANameAnotherUserTookInTmpDoesNotStopTheStart) {
  // Without a runtime folder the event lives in /tmp, where another user may come first.
  const std::string taken = "/tmp/vexolin-" + std::to_string(::getuid());
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  for (const std::string& take : {"mkdir -m 777 " + taken, "ln -s /tmp " + taken}) {
    shell_output("rm -rf " + taken + " && " + as_nobody + take);
    start({"XDG_RUNTIME_DIR="});
    // The other user takes the name back: the instance's event is found where it lives.
    shell_output(as_nobody + "rm -rf " + taken);
    EXPECT_EQ(shell_output("XDG_RUNTIME_DIR= " + kSignalExit),
              "vexolin-signal-exit: the running instance was told to exit\n")
        << take;
    EXPECT_EQ(program->wait_exit(5s), std::optional<int>(0)) << take;
  }
  shell_output("rm -rf " + taken);
}

TEST_F(WholeProgram, KeepsNoFilesOfItsOwn) {
  // Caches that would otherwise go to the passwd entry's home land in the session's.
  start({"XDG_CACHE_HOME=" + std::string(std::getenv("HOME")) + "/.cache"});
  open_panel();
  host.activate(1500, 1070);
  host.click_menu(host.menu().at(3).id);
  ASSERT_EQ(program->wait_exit(5s), std::optional<int>(0));
  // The desktop's window manager and the audio library keep files of their own there.
  EXPECT_EQ(shell_output("cd \"$HOME\" && find . -type f ! -path './.cache/openbox/*' "
                         "! -path './.config/pulse/*' | sort"),
            "")
      << "files written into the home folder";
  EXPECT_EQ(shell_output("ls -A \"$XDG_RUNTIME_DIR/vexolin\" 2>/dev/null"), "")
      << "the exit event's files are gone";
  EXPECT_EQ(shell_output("test -e \"$XDG_RUNTIME_DIR/vexolin\" && echo kept"), "")
      << "and its folder";
}

TEST_F(WholeProgram, ScaleTwoPlacesThePanelInPhysicalPixels) {
  start({"GDK_SCALE=2"});
  // Work area 1920 × 1080 physical at scale 2: width 320, height 282 logical.
  EXPECT_EQ(open_panel(), (WindowGeometry{1180, 510, 640, 564}));
}

}  // namespace
}  // namespace vexolin_test
