#pragma once

#include "platform/system.hpp"

namespace vexolin_lib::platform::linux_backend {

// Named events in the user's runtime folder, monitors from GDK, addresses through GIO.
class LinuxSystem : public System {
 public:
  Result<std::shared_ptr<NamedEvent>, SystemError> create_named_event(
      std::string_view name) override;
  std::optional<PhysicalRect> monitor_work_area(std::int32_t x, std::int32_t y) override;
  std::optional<double> monitor_scale(std::int32_t x, std::int32_t y) override;
  // Linux panels sit on any edge, a top bar as often as not (GNOME's only one).
  bool popup_at_the_trays_edge() const override { return true; }
  void open_address(std::string_view address) override;
  void name_current_thread(std::string_view name) override;
  void report_start_failure(std::string_view text) override;
};

}  // namespace vexolin_lib::platform::linux_backend
