#include "audio/default_switch.hpp"

#include <mutex>

#include "audio/capture_generation.hpp"
#include "audio/device_cache.hpp"
#include "audio/session_worker.hpp"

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

Status switch_default_output(platform::AudioSession& session, const std::string& id) {
  std::lock_guard<std::mutex> one_at_a_time(switch_in_progress());
  return session.make_default(id);
}

Status switch_default_output(const platform::AudioBackend& backend, const std::string& id) {
  auto session = backend.system->open_session();
  if (!session) return err(session.error());
  return switch_default_output(*session.value(), id);
}

Status set_default_device(const platform::App& app, const platform::AudioBackend& backend,
                          const std::string& id, std::chrono::milliseconds deadline) {
  Status outcome = err(std::string(kSwitchTimedOut));
  auto work = app->run_blocking([&] {
    // On a kept worker's session: the stack is reached on a connection already open.
    auto switched = command_sessions().run(
        backend,
        [id](platform::AudioSession& session) { return switch_default_output(session, id); },
        deadline);
    if (switched) outcome = std::move(*switched);
  });
  if (!work) return work;
  if (!outcome) return outcome;

  clear_device_cache(app);
  if (auto generation = app.state<CaptureGen>()) generation->advance();
  return {};
}

}  // namespace vexolin_lib
