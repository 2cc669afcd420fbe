#pragma once
// Services of the operating system that the core needs beside the shell: the named exit event,
// the work area of a monitor, opening a web address, naming threads, and a pacer that keeps a
// period finer than the system's plain sleep.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "base/system_error.hpp"

namespace vexolin_lib::platform {

// Paces a polling worker one period at a time. A system whose plain sleep is coarser than the
// period (Windows' sleeps end on a 15.6 ms tick) gives one that keeps it.
class Pacer {
 public:
  virtual ~Pacer() = default;
  // Waits one period; false, at once, when a stop was requested before or during the wait.
  virtual bool wait(const std::stop_token& stop) = 0;
};
using PacerFactory = std::function<std::unique_ptr<Pacer>(std::chrono::nanoseconds period)>;

enum class WaitOutcome { signalled, failed };

// A per-user named event with manual reset: once set it stays set.
class NamedEvent {
 public:
  virtual ~NamedEvent() = default;
  // Blocks until the event is set (signalled) or the wait cannot go on (failed).
  virtual WaitOutcome wait() = 0;
  virtual Result<void, SystemError> set() = 0;
  // The program is ending: lets go of the event now, as closing the handle would (a program
  // that ends without its destructors would not); a wait still in progress fails.
  virtual void release() {}
};

class System {
 public:
  virtual ~System() = default;
  // Opens the event of that name, creating it not set if it does not exist yet.
  virtual Result<std::shared_ptr<NamedEvent>, SystemError> create_named_event(
      std::string_view name) = 0;
  // Work rectangle of the monitor nearest to an integer physical point; nothing if unreadable.
  virtual std::optional<PhysicalRect> monitor_work_area(std::int32_t x, std::int32_t y) = 0;
  // Scale of the monitor nearest to an integer physical point; nothing if unreadable.
  virtual std::optional<double> monitor_scale(std::int32_t x, std::int32_t y) = 0;
  // Whether the popup opens against the edge of the work area that holds the tray's panel
  // (desktops whose panels sit on any edge), rather than always above its bottom (a taskbar at
  // the bottom, as Windows has it).
  virtual bool popup_at_the_trays_edge() const { return false; }
  // Opens the address with the desktop's default handler ("open"); the outcome is not reported.
  virtual void open_address(std::string_view address) = 0;
  virtual void name_current_thread(std::string_view name) = 0;
  // Tells the user once why the program could not start, where they will see it: a windowed
  // program has no console.
  virtual void report_start_failure(std::string_view text) = 0;
};

}  // namespace vexolin_lib::platform
