/*
 * Joins the features' view of the shell to the calls and events of a native backend.
 * build_and_run() runs the native loop, whose start hook makes the popup and then calls the setup
 * hook. Page texts go from the backend through the popup's bridge to the command handler, and
 * answers come back through send(); tray and menu events reach their handlers through the tray and
 * choose(). The host, the popup and the tray each have a mutex, under which pointers and handlers
 * are copied; handlers run after it is released, so they may call back into the shell. Callbacks
 * given to the backend hold these objects weakly.
 */
#include "shell_host/shell_host.hpp"

#include "shell_host/png_image.hpp"

namespace vexolin_lib {

// The popup as the features see it: the native window's calls, the listeners of its events,
// and the page bridge over its web host.
class ShellHost::Popup : public platform::Window {
 public:
  // The host owns the popup: it outlives it.
  Popup(ShellHost& host, platform::CommandHandler commands, std::string escape_command)
      : host_(host), commands_(std::move(commands)), escape_command_(std::move(escape_command)) {
    bridge_ = std::make_shared<PageBridge>(
        [this](std::string message) { return send(std::move(message)); },
        [this](platform::Invocation invocation) { return dispatch(std::move(invocation)); });
  }

  // Texts for the page from before the window was there (a page that speaks while it is being
  // attached) go out now, in order.
  // Sending only hands a text to the UI thread, so it may happen under the lock, before any
  // text that comes later.
  void attach(std::shared_ptr<platform::NativePopup> native) {
    // send() takes the same mutex to choose between the queue and the window, so a text from
    // another thread is either queued already or waits until the queue has gone out. The mutex is
    // not recursive: send_to_page() must not call back into the popup from here.
    std::lock_guard held(mutex_);
    native_ = std::move(native);
    for (auto& text : early_texts_) (void)native_->send_to_page(std::move(text));
    early_texts_.clear();
  }

  // The popup owns the native window once it is attached, so a strong reference in these callbacks
  // could keep both alive for good. Once the popup is gone, a window event returns false, meaning
  // the close was not refused, and the other two do nothing.
  platform::PopupEvents events(const std::shared_ptr<Popup>& self) {
    std::weak_ptr<Popup> popup = self;
    platform::PopupEvents events;
    events.window_event = [popup](platform::WindowEventKind kind) {
      auto live = popup.lock();
      return live && live->deliver(kind);
    };
    events.escape = [popup] {
      if (auto live = popup.lock()) live->escape();
    };
    events.page_message = [popup](std::string text) {
      if (auto live = popup.lock()) live->bridge_->receive(text, live->app());
    };
    return events;
  }

  Result<double> scale_factor() override {
    auto window = native();
    if (!window) return err(std::string(platform::kWindowMissing));
    return window->scale_factor();
  }
  // A size must make whole pixels, at the monitor's scale and at the toolkit's own.
  Status set_size(platform::LogicalSize size, double scale) override {
    // NaN and infinity fail these comparisons too and are refused. A size of 360 by 282 at scale
    // 1.5 passes with 360, 282, 540 and 423; a width of 0.6 at scale 0.5 gives 0.3 and is refused.
    const auto whole = [](double pixels) { return pixels >= 0.5 && pixels < 1e6; };
    if (!(whole(size.width) && whole(size.height) && whole(size.width * scale) &&
          whole(size.height * scale)))
      return err(std::string(kInvalidWindowSize));
    return call([&](platform::NativePopup& window) { return window.set_size(size, scale); });
  }
  Status set_position(platform::LogicalPoint position, double scale) override {
    return call(
        [&](platform::NativePopup& window) { return window.set_position(position, scale); });
  }
  Status show() override {
    return call([](platform::NativePopup& window) { return window.show(); });
  }
  Status hide() override {
    return call([](platform::NativePopup& window) { return window.hide(); });
  }
  Status focus() override {
    return call([](platform::NativePopup& window) { return window.focus(); });
  }
  Result<bool> is_visible() override {
    auto window = native();
    if (!window) return err(std::string(platform::kWindowMissing));
    return window->is_visible();
  }
  Result<bool> is_focused() override {
    auto window = native();
    if (!window) return err(std::string(platform::kWindowMissing));
    return window->is_focused();
  }
  void listen(platform::WindowEventListener listener) override {
    std::lock_guard held(mutex_);
    listeners_.push_back(std::move(listener));
  }

  // Goes through the bridge to send(), so an event emitted before the window is attached is
  // queued, whereas run_script() returns an error then.
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) {
    return bridge_->emit(event, payload);
  }
  Status run_script(std::string_view script) {
    return call(
        [&](platform::NativePopup& window) { return window.run_script(std::string(script)); });
  }

  // After this dispatch() returns false, so the bridge answers further page requests as commands
  // not found. The native window and the bridge stay usable. A handler already copied for a call
  // still runs to its end.
  void release() {
    std::lock_guard held(mutex_);
    listeners_.clear();
    commands_ = nullptr;
  }

 private:
  // The returned copy keeps the native window alive through the caller's operation, which then
  // runs without the lock.
  std::shared_ptr<platform::NativePopup> native() {
    std::lock_guard held(mutex_);
    return native_;
  }
  // The operation has finished when this returns, which is why callers may capture their arguments
  // by reference.
  Status call(const std::function<Status(platform::NativePopup&)>& operation) {
    auto window = native();
    if (!window) return err(std::string(platform::kWindowMissing));
    return operation(*window);
  }
  // The bridge's way out, for answers and events alike. An empty status before the window is
  // attached means only that the text was queued, not that the page got it.
  Status send(std::string message) {
    std::shared_ptr<platform::NativePopup> window;
    {
      std::lock_guard held(mutex_);
      if (!native_) {
        early_texts_.push_back(std::move(message));
        return {};
      }
      window = native_;
    }
    return window->send_to_page(std::move(message));
  }

  // The handle is taken when it is needed: the host may still be being made when its popup is.
  platform::App app() const { return platform::App(host_.weak_from_this().lock()); }

  // The handler is copied so that a command runs unlocked: one that shows or hides the popup takes
  // this same mutex in native(). False tells the bridge that nobody took the command, and it then
  // answers the page itself.
  bool dispatch(platform::Invocation invocation) {
    platform::CommandHandler commands;
    {
      std::lock_guard held(mutex_);
      commands = commands_;
    }
    return commands && commands(std::move(invocation));
  }

  // Escape closes the panel even before the page has loaded (a busy machine can take seconds
  // to start a web view), with the request the page itself sends.
  void escape() {
    // An empty command name turns the native Escape handling off. The responder below discards the
    // answer, as no page request is waiting for it.
    if (escape_command_.empty()) return;
    (void)dispatch(platform::Invocation{escape_command_, nlohmann::ordered_json::object(), app(),
                                        [](platform::CommandAnswer) {}});
  }

  // Whether a listener refused the close.
  bool deliver(platform::WindowEventKind kind) {
    // Listeners run from a copy, so one may call listen() or use the window without a deadlock; a
    // listener added during an event hears only later ones.
    std::vector<platform::WindowEventListener> listeners;
    {
      std::lock_guard held(mutex_);
      listeners = listeners_;
    }
    // The same event object passes through the listeners in the order they were added, so a
    // refusal set by one is visible to the next and remains unless a later one clears it.
    platform::WindowEvent event{kind, false};
    for (auto& listener : listeners) listener(event);
    return event.close_refused;
  }

  ShellHost& host_;
  // Guards native_, early_texts_, commands_ and listeners_. The bridge is set in the constructor
  // and not replaced, so it is read without the lock.
  std::mutex mutex_;
  std::shared_ptr<platform::NativePopup> native_;
  std::vector<std::string> early_texts_;
  platform::CommandHandler commands_;
  const std::string escape_command_;
  std::vector<platform::WindowEventListener> listeners_;
  std::shared_ptr<PageBridge> bridge_;
};

// The tray icon as the features see it, with the menu its choices are read from.
class ShellHost::Tray : public platform::TrayIcon {
 public:
  Tray(std::string id, std::vector<platform::MenuItem> menu,
       std::function<void(const platform::TrayEvent&)> on_event)
      : id_(std::move(id)), menu_(std::move(menu)), on_event_(std::move(on_event)) {}

  // The event handler is in place from construction, so events that arrive before this are still
  // handled; set_image() fails until it has run.
  void attach(std::shared_ptr<platform::NativeTray> native) {
    std::lock_guard held(mutex_);
    native_ = std::move(native);
  }
  Status set_image(const platform::Image& image) override {
    auto icon = native();
    if (!icon) return err("tray icon missing");
    return icon->set_image(image);
  }
  void event(const platform::TrayEvent& event) {
    std::function<void(const platform::TrayEvent&)> handler;
    {
      std::lock_guard held(mutex_);
      handler = on_event_;
    }
    if (handler) handler(event);
  }
  // The native icon is kept afterwards, so a later call reaches it again: an exit through
  // request_exit() removes it once there and once more when build_and_run() sees the loop end. The
  // backend's remove() has to bear that.
  void remove() {
    if (auto icon = native()) icon->remove();
  }
  void release() {
    std::lock_guard held(mutex_);
    on_event_ = nullptr;
  }
  const std::string& id() const { return id_; }
  const std::vector<platform::MenuItem>& menu() const { return menu_; }

 private:
  std::shared_ptr<platform::NativeTray> native() {
    std::lock_guard held(mutex_);
    return native_;
  }

  const std::string id_;
  // Constant after construction, so menu() can hand out a reference without taking the lock.
  const std::vector<platform::MenuItem> menu_;
  std::mutex mutex_;
  std::function<void(const platform::TrayEvent&)> on_event_;
  std::shared_ptr<platform::NativeTray> native_;
};

ShellHost::ShellHost(std::shared_ptr<platform::NativeShell> native) : native_(std::move(native)) {}

ShellHost::~ShellHost() = default;

std::shared_ptr<platform::Window> ShellHost::window(std::string_view label) {
  std::lock_guard held(mutex_);
  // The popup is stored as the last step of make_popup(), so until then even the right label gives
  // null.
  return popup_ && label == popup_label_ ? popup_ : nullptr;
}

std::shared_ptr<platform::TrayIcon> ShellHost::tray_icon(std::string_view id) {
  std::lock_guard held(mutex_);
  return tray_ && tray_->id() == id ? tray_ : nullptr;
}

Result<platform::Image> ShellHost::image_from_png(std::span<const std::uint8_t> png) {
  return decode_png(png);
}

Status ShellHost::build_tray_icon(platform::TrayIconSpec spec) {
  // The tray takes its own copy of the handler here, before the one in the spec is cleared for the
  // backend.
  auto tray = std::make_shared<Tray>(spec.id, spec.menu, spec.on_event);
  std::weak_ptr<ShellHost> self = weak_from_this();
  std::weak_ptr<Tray> icon = tray;
  platform::TrayEvents events;
  events.event = [icon](const platform::TrayEvent& event) {
    if (auto live = icon.lock()) live->event(event);
  };
  events.chosen = [self](std::size_t index) {
    if (auto host = self.lock()) host->choose(index);
  };
  // The platform reports events through `events`; the handler, which holds the application
  // handle, stays with the host.
  spec.on_event = nullptr;
  // The new tray is stored only after the native icon exists. If making it fails, the error is
  // returned and tray_ keeps what it had.
  auto made = native_->make_tray(spec, std::move(events));
  if (!made) return err(made.error());
  tray->attach(std::move(made).value());
  std::lock_guard held(mutex_);
  tray_ = std::move(tray);
  return {};
}

// The quit entry ends the program; a plain entry that is enabled goes to the menu's handler.
void ShellHost::choose(std::size_t index) {
  std::shared_ptr<Tray> tray;
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard held(mutex_);
    tray = tray_;
    handler = menu_handler_;
  }
  // The index is a position in the menu the tray was built with: with three entries 0 to 2 are
  // accepted and 3 does nothing. The same goes for a choice that arrives before the tray is
  // stored.
  if (!tray || index >= tray->menu().size()) return;
  // Refers into the menu of the tray held by the local pointer, so it stays valid while the
  // handler runs, even if tray_ is replaced meanwhile.
  const auto& item = tray->menu()[index];
  // Applies to the quit entry as well: a disabled one does not end the program.
  if (!item.enabled) return;
  if (item.kind == platform::MenuItemKind::quit)
    request_exit(0);
  else if (item.kind == platform::MenuItemKind::plain && handler)
    handler(item.id);
}

void ShellHost::on_menu_event(std::function<void(std::string_view)> handler) {
  std::lock_guard held(mutex_);
  menu_handler_ = std::move(handler);
}

std::shared_ptr<ShellHost::Popup> ShellHost::popup() {
  std::lock_guard held(mutex_);
  return popup_;
}

Status ShellHost::emit_to_page(std::string_view event, const nlohmann::ordered_json& payload) {
  auto shown = popup();
  if (!shown) return err(std::string(platform::kWindowMissing));
  return shown->emit(event, payload);
}

Status ShellHost::eval_in_page(std::string_view script) {
  auto shown = popup();
  if (!shown) return err(std::string(platform::kWindowMissing));
  return shown->run_script(script);
}

void ShellHost::spawn_async(std::function<void()> task) {
  async_pool_.submit(std::move(task));
}

Status ShellHost::run_blocking(std::function<void()> work) {
  // Waits for the work, unlike spawn_async(). With a pool of its own, the work does not compete
  // for workers with async tasks that may be waiting for it.
  return blocking_pool_.run_and_wait(std::move(work));
}

void ShellHost::request_exit(int status) {
  std::weak_ptr<ShellHost> self = weak_from_this();
  // Removal and quitting go to the native shell as one task, which keeps their order. The weak
  // pointer means a task still pending does not keep the host alive; if the host has gone by then,
  // the task does nothing.
  native_->post([self, status] {
    if (auto host = self.lock()) {
      host->remove_tray();
      host->native_->quit(status);
    }
  });
}

Status ShellHost::make_popup(const platform::AppConfig& config, platform::CommandHandler commands) {
  auto popup = std::make_shared<Popup>(*this, std::move(commands), config.escape_command);
  // The callbacks must exist before the native window does, so the page can already speak during
  // this call; its answers wait in the popup's queue until attach().
  auto made = native_->make_popup(config, popup->events(popup));
  if (!made) return err(made.error());
  // Counts as success but stores no popup: window() then gives null, and page calls return the
  // window-missing error.
  if (!made.value()) return {};  // a platform without a popup
  popup->attach(std::move(made).value());
  std::lock_guard held(mutex_);
  popup_label_ = config.window_label;
  popup_ = std::move(popup);
  return {};
}

void ShellHost::remove_tray() {
  std::shared_ptr<Tray> tray;
  {
    std::lock_guard held(mutex_);
    tray = tray_;
  }
  if (tray) tray->remove();
}

void ShellHost::release_handlers() {
  std::shared_ptr<Popup> popup;
  std::shared_ptr<Tray> tray;
  {
    // The pointers are copied first because release() takes the popup's or the tray's own mutex;
    // this way the host's is not held at the same time.
    std::lock_guard held(mutex_);
    popup = popup_;
    tray = tray_;
    menu_handler_ = nullptr;
  }
  if (popup) popup->release();
  if (tray) tray->release();
}

ShellHostBuilder::ShellHostBuilder(std::shared_ptr<platform::NativeShell> native)
    : ShellHostBuilder(std::make_shared<ShellHost>(native), native) {}

ShellHostBuilder::ShellHostBuilder(std::shared_ptr<ShellHost> host,
                                   std::shared_ptr<platform::NativeShell> native)
    : host_(std::move(host)), native_(std::move(native)) {}

void ShellHostBuilder::single_instance(platform::SecondInstanceHandler handler) {
  second_instance_ = std::move(handler);
}

void ShellHostBuilder::setup(platform::SetupHook hook) {
  setup_ = std::move(hook);
}

void ShellHostBuilder::command_handler(platform::CommandHandler handler) {
  commands_ = std::move(handler);
}

Result<int> ShellHostBuilder::build_and_run(const platform::AppConfig& config) {
  // The native shell keeps the hand-over for as long as it lives: it must not keep the host.
  std::weak_ptr<ShellHost> host = host_;
  // Copied because the callback below may outlive this builder; it must not reach the member
  // through it.
  auto second_instance = second_instance_;
  auto run = native_->run(
      config,
      [host, second_instance](std::vector<std::string> arguments, std::string directory) {
        if (auto live = host.lock(); live && second_instance)
          second_instance(platform::App(live), std::move(arguments), std::move(directory));
      },
      [this, &config]() -> Status {
        // The popup comes before the setup hook, so the hook can already find its window. This
        // callback borrows the builder and the config, so it may be called only while
        // build_and_run() is running. A popup error is passed on as it is; a hook error such as
        // "no icon" becomes "the setup hook failed: no icon".
        if (auto made = host_->make_popup(config, commands_); !made) return made;
        if (!setup_) return {};
        if (auto status = setup_(platform::App(host_)); !status)
          return err(std::string(kSetupFailed) + status.error());
        return {};
      });
  // Whatever ended the loop, the icon does not outlive it.
  host_->remove_tray();
  return run;
}

}  // namespace vexolin_lib
