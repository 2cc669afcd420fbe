#pragma once
// A per-user named event with manual reset, made of files in the user's private runtime
// folder: every handle holds a shared lock on "<name>.lock", and the event is set while
// "<name>.set" exists. The first handle of a generation (nobody else holds the lock) clears a
// stale mark, so the event vanishes with its last handle just as a kernel event does: a setter
// that is gone never makes later starts exit. Waiting uses inotify, not polling.

#include <memory>
#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace vexolin_lib::platform::linux_backend {

// The folder that holds the user's event `stem`: $XDG_RUNTIME_DIR/vexolin, or /tmp/vexolin-<uid>,
// or when another user holds that name, ~/.cache/vexolin-<uid>; created with mode 0700 and
// refused when another user owns it or others may enter it. Without a runtime folder, an event
// that someone holds is found where it is, in /tmp or at home, whatever happened to the other
// place since. A waiting handle whose folder is removed makes it anew.
Result<std::string, SystemError> event_folder(std::string_view stem);

// "Local\QUORLANE.Vexolin.Exit" → "QUORLANE.Vexolin.Exit": the session prefix is dropped and
// anything but letters, digits, '.', '-' and '_' becomes '_'.
std::string event_file_stem(std::string_view name);

Result<std::shared_ptr<NamedEvent>, SystemError> open_named_event(std::string_view name);

struct OpenedEvent {
  std::shared_ptr<NamedEvent> event;
  bool others_hold_it = false;  // another handle was open: someone is there to see it set
};
Result<OpenedEvent, SystemError> open_named_event_reporting(std::string_view name);

}  // namespace vexolin_lib::platform::linux_backend
