#include "audio/default_switch.hpp"

#include <mutex>

#include "audio/apartment.hpp"
#include "audio/capture_generation.hpp"
#include "audio/device_cache.hpp"
#include "base/deadline.hpp"
#include "base/unicode_text.hpp"

namespace vexolin_lib {
namespace {

// Switches run one at a time. A switch is more than its calls: the stack may move the playing
// streams along with the default, and two switches interleaved could leave the default on one
// output and the streams on another. One at a time, the last switch wins both.
std::mutex& switch_in_progress() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Status switch_default_output(const platform::AudioBackend& backend, const std::string& id) {
  std::lock_guard<std::mutex> one_at_a_time(switch_in_progress());
  auto apartment = ApartmentScope::enter(*backend.stack);
  if (!apartment) return err(apartment.error());
  const std::u16string wide_id = utf8_to_utf16(id);
  auto policy = require_object(backend.stack->create_policy_config());
  if (!policy) return err(system_error_text(policy.error()));
  for (auto role :
       {platform::Role::console, platform::Role::multimedia, platform::Role::communications}) {
    auto set = policy.value()->set_default_endpoint(wide_id, role);
    if (!set) return err(system_error_text(set.error()));
  }
  return {};
}

Status set_default_device(const platform::App& app, const platform::AudioBackend& backend,
                          const std::string& id, std::chrono::milliseconds deadline) {
  Status outcome = err(std::string(kSwitchTimedOut));
  auto work = app->run_blocking([&] {
    auto switched = run_with_deadline<Status>(
        [backend, id] { return switch_default_output(backend, id); }, deadline);
    if (switched)
      outcome = std::move(switched).value();
    else if (switched.error().reason == DeadlineMiss::Reason::no_worker)
      outcome = err(switched.error().detail);
  });
  if (!work) return work;
  if (!outcome) return outcome;

  clear_device_cache(app);
  if (auto generation = app.state<CaptureGen>()) generation->advance();
  return {};
}

}  // namespace vexolin_lib
