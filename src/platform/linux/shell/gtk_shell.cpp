#include "platform/linux/shell/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/shell/popup_window.hpp"
#include "platform/linux/shell/sni_tray.hpp"
#include "platform/linux/system/linux_system.hpp"
#include "platform/linux/system/named_event.hpp"
#include "platform/linux/system/ui_thread.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

// Without a session bus address GIO would start a bus of its own for the program (its
// "autolaunch"), which outlives it and writes under the home folder. A session's bus is named
// by the variable or lives at $XDG_RUNTIME_DIR/bus; with neither, the address names a
// transport that does not exist, and the program runs without a bus.
void refuse_bus_autolaunch() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    struct stat info;
    const std::string socket = std::string(runtime) + "/bus";
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

class GtkShell : public NativeShell {
 public:
  explicit GtkShell(std::vector<std::string> command_line)
      : command_line_(std::move(command_line)) {}

  System& system() override { return system_; }

  Result<int> run(const AppConfig& config, SecondStart second_start,
                  std::function<Status()> started) override {
    // A Wayland compositor places windows itself, and the panel must open at the click: the
    // compositor's X11 layer (XWayland) lets it, so it comes first where there is one. Only
    // Wayland is left otherwise; GDK_BACKEND still decides for those who set it.
    gdk_set_allowed_backends("x11,*");
    refuse_bus_autolaunch();
    if (!gtk_init_check(nullptr, nullptr)) return err("the display cannot be opened");
    // GDK ends the program on an X error that no trap of its own expects, and a tray that
    // crashes hands out such errors: the windows our icon was embedded in are gone while GTK
    // still writes to them. One trap under all of GDK's own, never popped, takes what they do
    // not, so that a crashed panel never takes the program with it.
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display))
      gdk_x11_display_error_trap_push(display);
    second_start_ = std::move(second_start);
    started_ = std::move(started);
    application_id_ = config.identifier;
    GtkApplication* application =
        gtk_application_new(config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), this);
    std::vector<char*> argv;
    for (auto& argument : command_line_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(application),
                                         static_cast<int>(argv.size() - 1), argv.data());
    // The application object lives on with the process: background threads may still use it.
    if (instance_) instance_->release();
    if (!start_error_.empty()) return err(start_error_);
    return primary_ ? exit_status_.load() : status;
  }

  void post(std::function<void()> task) override { post_to_ui(std::move(task)); }

  void quit(int status) override {
    exit_status_ = status;
    post_to_ui([] {
      if (GApplication* application = g_application_get_default()) g_application_quit(application);
    });
  }

  Result<std::shared_ptr<NativePopup>> make_popup(const AppConfig& config,
                                                  PopupEvents events) override {
    return std::shared_ptr<NativePopup>(
        std::make_shared<GtkPopupWindow>(config.window_size, config.page, std::move(events)));
  }

  Result<std::shared_ptr<NativeTray>> make_tray(const TrayIconSpec& spec,
                                                TrayEvents events) override {
    return make_tray_icon(spec, std::move(events));
  }

 private:
  static void on_startup(GApplication* application, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!g_application_get_dbus_connection(application) && !self->only_instance_without_bus()) {
      // Another instance runs: a second start without a bus ends as one with a bus does.
      self->exit_status_ = 0;
      return;
    }
    self->primary_ = true;
    g_application_hold(application);
    // A log-out or a terminal that closes ends the program as Quit does: the tray item is
    // withdrawn and the exit event's files go with it.
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT})
      g_unix_signal_add(signal_number, on_end_signal, self);
    if (auto status = self->started_(); !status) {
      self->start_error_ = status.error();
      g_application_quit(application);
    }
  }

  // The bus makes the application unique; without one, a lock that every instance of this
  // user holds in the private folder of the exit event does. False when another holds it.
  bool only_instance_without_bus() {
    auto opened = open_named_event_reporting("Local\\" + application_id_ + ".Instance");
    if (opened && opened.value().others_hold_it) {
      opened.value().event->release();
      return false;
    }
    if (opened) instance_ = opened.value().event;  // else nothing to tell by: run, as before
    std::fprintf(stderr,
                 "vexolin: there is no session bus: no tray host can be reached over it, only an "
                 "XEmbed tray can show the icon\n");
    return true;
  }

  static gboolean on_end_signal(gpointer data) {
    static_cast<GtkShell*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!g_application_command_line_get_is_remote(command_line)) return 0;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (self->second_start_) self->second_start_(std::move(arguments), cwd ? cwd : "");
    return 0;
  }

  std::vector<std::string> command_line_;
  LinuxSystem system_;
  SecondStart second_start_;
  std::function<Status()> started_;
  std::string start_error_;
  std::string application_id_;
  std::shared_ptr<NamedEvent> instance_;  // held while this runs as the only instance, busless
  bool primary_ = false;
  std::atomic<int> exit_status_{0};
};

}  // namespace

std::unique_ptr<NativeShell> make_gtk_shell(std::vector<std::string> command_line) {
  return std::make_unique<GtkShell>(std::move(command_line));
}

}  // namespace vexolin_lib::platform::linux_backend

namespace vexolin_lib::platform {

std::unique_ptr<NativeShell> make_native_shell(std::vector<std::string> command_line) {
  return linux_backend::make_gtk_shell(std::move(command_line));
}

}  // namespace vexolin_lib::platform
