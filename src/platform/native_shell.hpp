#pragma once
// What a desktop backend gives the shell host (src/shell_host): its primitives going down, its
// events coming up. Everything every platform does alike (managed states, the pools, the window and
// tray registries, menu dispatch, window listeners, the page bridge, the texts) is the host's;
// a backend only carries out calls and reports what happened. Calls may come from any thread
// and are carried out on the backend's UI thread; events come up on the UI thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "platform/shell.hpp"
#include "platform/system.hpp"

namespace vexolin_lib::platform {

// What the popup reports.
struct PopupEvents {
  // The focus came or went, or a close was asked for; true when a listener refused the close.
  std::function<bool(WindowEventKind)> window_event;
  // Escape pressed where nothing took it: the page may not have loaded yet, or be gone.
  std::function<void()> escape;
  // One text the page sent.
  std::function<void(std::string)> page_message;
};

// The popup: a hidden, frameless, topmost window without a taskbar entry, holding the web view
// with the page of the config (its content policy, its bridge script). Sizes and
// positions are logical pixels at the scale of the monitor they are meant for; the host has
// checked that a size makes whole pixels. Its events come up through PopupEvents.
class NativePopup : public WindowOperations {
 public:
  // The web host: one text for the page's bridge, or a script run in the page. Both only hand
  // the work to the UI thread and call nothing back.
  virtual Status send_to_page(std::string text) = 0;
  virtual Status run_script(std::string script) = 0;
};

// What the tray icon reports.
struct TrayEvents {
  std::function<void(const TrayEvent&)> event;
  // The menu entry at this index of the icon's menu was chosen.
  std::function<void(std::size_t index)> chosen;
};

class NativeTray {
 public:
  virtual ~NativeTray() = default;
  virtual Status set_image(const Image& image) = 0;
  // Takes the icon away, on the UI thread, before the program ends.
  virtual void remove() = 0;
};

using SecondStart =
    std::function<void(std::vector<std::string> arguments, std::string working_directory)>;

class NativeShell {
 public:
  virtual ~NativeShell() = default;
  virtual System& system() = 0;
  // Runs the UI loop until quit, as the single instance of `config.identifier`: a second start
  // hands its command line to the first one's `second_start` and ends at once with 0. The first
  // start calls `started` on the UI thread once the loop can carry out calls; its error ends
  // the run with that error. The value is the status that quit was given.
  virtual Result<int> run(const AppConfig& config, SecondStart second_start,
                          std::function<Status()> started) = 0;
  // Runs the task on the UI thread soon; a task posted after the loop ended never runs.
  virtual void post(std::function<void()> task) = 0;
  // Ends the loop; on the UI thread.
  virtual void quit(int status) = 0;
  // nullptr where the platform shows no popup.
  virtual Result<std::shared_ptr<NativePopup>> make_popup(const AppConfig& config,
                                                          PopupEvents events) = 0;
  virtual Result<std::shared_ptr<NativeTray>> make_tray(const TrayIconSpec& spec,
                                                        TrayEvents events) = 0;
};

// Defined by the desktop backend the program is linked with. `command_line` is the program's
// own, as its entry point received it (in UTF-8): what a second start hands over.
std::unique_ptr<NativeShell> make_native_shell(std::vector<std::string> command_line);

}  // namespace vexolin_lib::platform
