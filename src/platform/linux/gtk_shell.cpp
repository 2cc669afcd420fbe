/*
 * Runs the application on GTK's main loop and gives the rest of the program its window, tray icon,
 * page events and work pools. The builder collects the hooks, then build_and_run starts the
 * GtkApplication; its startup signal creates the window and calls the setup hook, in that order. A
 * later start of the same application id ends up in the command-line handler of the first process.
 * Quitting goes through request_exit, whose status build_and_run returns once the main loop has
 * ended.
 */
#include "platform/linux/gtk_shell.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <future>

#include "base/work_pool.hpp"
#include "platform/linux/linux_system.hpp"
#include "platform/linux/popup_window.hpp"
#include "platform/linux/sni_tray.hpp"
#include "platform/linux/ui_thread.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

// Decodes a complete PNG held in memory into tightly packed RGBA rows, four bytes to a pixel.
Result<Image> decode_png(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return err("no PNG loader");
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  // The loader owns this pixbuf, so the loader has to stay referenced until the pixels are copied.
  GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    // Copied before g_clear_error frees the text it comes from.
    std::string message = error ? error->message : "the image could not be decoded";
    g_clear_error(&error);
    g_object_unref(loader);
    return err(message);
  }
  // Both branches yield a reference of our own, so one unref below fits either. FALSE means that
  // no colour is turned transparent: an image without alpha comes out opaque.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  // Rows may be padded, so each is found by the stride but only width * 4 bytes are copied: 12
  // bytes for a width of 3, whatever the stride.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y)
    image.rgba.insert(image.rgba.end(), pixels + y * stride, pixels + y * stride + image.width * 4);
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

// Has to be owned by a shared_ptr, because weak_from_this supplies the callbacks with their
// reference. mutex_ guards the tray, its id and the menu handler; popup_ is set outside it, during
// startup and before the setup hook runs.
class GtkShell : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  ManagedStates& states() override { return states_; }
  System& system() override { return system_; }

  std::shared_ptr<Window> window(std::string_view label) override {
    return label == "main" ? popup_ : nullptr;
  }
  std::shared_ptr<TrayIcon> tray_icon(std::string_view id) override {
    std::lock_guard<std::mutex> held(mutex_);
    return tray_ && tray_id_ == id ? tray_ : nullptr;
  }
  Result<Image> image_from_png(std::span<const std::uint8_t> png) override {
    return decode_png(png);
  }

  Status build_tray_icon(TrayIconSpec spec) override {
    // Copied first, since spec is moved into the tray below.
    const std::string id = spec.id;
    // The shell owns the tray, so its callbacks hold the shell weakly; a shared reference here
    // would form a cycle that keeps both alive.
    std::weak_ptr<GtkShell> self = weak_from_this();
    auto tray = make_tray_icon(
        std::move(spec),
        [self](std::string_view item) {
          if (auto shell = self.lock()) shell->menu_event(item);
        },
        [self] {
          if (auto shell = self.lock()) shell->request_exit(0);
        });
    if (!tray) return err(tray.error());
    // Taken only once the tray exists, so the lock is not held while it is built. A second call
    // replaces the earlier tray and its id.
    std::lock_guard<std::mutex> held(mutex_);
    tray_ = tray.value();
    tray_id_ = id;
    return {};
  }

  void on_menu_event(std::function<void(std::string_view)> handler) override {
    std::lock_guard<std::mutex> held(mutex_);
    menu_handler_ = std::move(handler);
  }

  Status emit_to_page(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (!popup_) return err("window missing");
    popup_->emit(event, payload);
    return {};
  }
  Status eval_in_page(std::string_view script) override {
    if (!popup_) return err("window missing");
    popup_->evaluate(std::string(script));
    return {};
  }

  void spawn_async(std::function<void()> task) override { async_pool_.submit(std::move(task)); }

  Status run_blocking(std::function<void()> work) override {
    return blocking_pool_.run_and_wait(std::move(work));
  }

  void request_exit(int status) override {
    // Stored before the quit is posted, so that the status is in place when the main loop ends and
    // build_and_run reads it.
    exit_status_ = status;
    post_to_ui([] {
      if (GApplication* application = g_application_get_default()) g_application_quit(application);
    });
  }

  void create_window(const AppConfig& config, CommandHandler handler) {
    std::weak_ptr<GtkShell> self = weak_from_this();
    // The shell owns the window too, so this callback is weak for the same reason as the tray's.
    // After the shell is gone it yields an App around a null pointer.
    popup_ = std::make_shared<GtkPopupWindow>(config.window_size, std::move(handler),
                                              [self] { return App(self.lock()); });
  }

  int exit_status() const { return exit_status_; }

 private:
  void menu_event(std::string_view item) {
    std::function<void(std::string_view)> handler;
    {
      std::lock_guard<std::mutex> held(mutex_);
      // Copied under the lock and called outside it: the handler may call on_menu_event or
      // tray_icon, which lock the same non-recursive mutex.
      handler = menu_handler_;
    }
    if (handler) handler(item);
  }

  ManagedStates states_;
  LinuxSystem system_;
  // Separate pools, so that a task from spawn_async can wait in run_blocking without needing a
  // worker of the pool it occupies.
  WorkPool async_pool_;
  WorkPool blocking_pool_;
  std::shared_ptr<GtkPopupWindow> popup_;
  std::mutex mutex_;
  std::shared_ptr<TrayIcon> tray_;
  std::string tray_id_;
  std::function<void(std::string_view)> menu_handler_;
  std::atomic<int> exit_status_{0};
};

// Hooks have to be registered before build_and_run, because startup reads them during that call.
// The signals carry a plain pointer to this builder, which therefore has to outlive the run.
class GtkShellBuilder : public ShellBuilder {
 public:
  explicit GtkShellBuilder(std::vector<std::string> command_line)
      : shell_(std::make_shared<GtkShell>()), command_line_(std::move(command_line)) {}
  void single_instance(SecondInstanceHandler handler) override {
    second_instance_ = std::move(handler);
  }
  ManagedStates& states() override { return shell_->states(); }
  void setup(SetupHook hook) override { setup_ = std::move(hook); }
  void command_handler(CommandHandler handler) override { handler_ = std::move(handler); }

  Result<int> build_and_run(const AppConfig& config) override {
    // A Wayland compositor places windows itself, and the panel must open at the click: the
    // compositor's X11 layer (XWayland) lets it, so it comes first where there is one. Only
    // Wayland is left otherwise; GDK_BACKEND still decides for those who set it.
    gdk_set_allowed_backends("x11,*");
    // Reports a missing display as a failure, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return err("the display cannot be opened");
    config_ = config;
    // The flag routes each start's arguments to the command-line signal, which is raised in the
    // first process even for a later start.
    GtkApplication* application =
        gtk_application_new(config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), this);
    std::vector<char*> argv;
    // These pointers lead into command_line_, which must not change during the run. The closing
    // null is not counted: two arguments make three entries and an argc of 2.
    for (auto& argument : command_line_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(application),
                                         static_cast<int>(argv.size() - 1), argv.data());
    // The application object lives on with the process: background threads may still use it.
    if (!setup_error_.empty()) return err(setup_error_);
    // Startup runs only in the first process, so primary_ tells it from a later start, which
    // returns the status it got back from the first.
    return primary_ ? shell_->exit_status() : status;
  }

 private:
  static void on_startup(GApplication* application, gpointer data) {
    auto* self = static_cast<GtkShellBuilder*>(data);
    self->primary_ = true;
    // Keeps the main loop running without a window registered with the application; it ends by
    // g_application_quit.
    g_application_hold(application);
    // Created before the setup hook, so that the hook can already reach the window and emit to the
    // page.
    self->shell_->create_window(self->config_, self->handler_);
    if (self->setup_) {
      auto status = self->setup_(App(self->shell_));
      if (!status) {
        // A signal handler cannot return the error, so it is kept here for build_and_run.
        self->setup_error_ = "the setup hook failed: " + status.error();
        g_application_quit(application);
      }
    }
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<GtkShellBuilder*>(data);
    // The first process gets its own command line through this signal too; only one from another
    // process counts as a second start.
    if (!g_application_command_line_get_is_remote(command_line)) return 0;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (self->second_instance_)
      self->second_instance_(App(self->shell_), std::move(arguments), cwd ? cwd : "");
    return 0;
  }

  std::shared_ptr<GtkShell> shell_;
  std::vector<std::string> command_line_;
  AppConfig config_;
  SecondInstanceHandler second_instance_;
  SetupHook setup_;
  CommandHandler handler_;
  std::string setup_error_;
  bool primary_ = false;
};

}  // namespace

std::unique_ptr<ShellBuilder> make_gtk_shell_builder(std::vector<std::string> command_line) {
  return std::make_unique<GtkShellBuilder>(std::move(command_line));
}

}  // namespace vexolin_lib::platform::linux_backend

namespace vexolin_lib::platform {

std::unique_ptr<ShellBuilder> make_shell_builder(std::vector<std::string> command_line) {
  return linux_backend::make_gtk_shell_builder(std::move(command_line));
}

}  // namespace vexolin_lib::platform
