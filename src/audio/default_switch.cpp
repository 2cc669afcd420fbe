#include "audio/default_switch.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "audio/capture_generation.hpp"
#include "audio/device_cache.hpp"
#include "audio/session_worker.hpp"

namespace vexolin_lib {
namespace {

using Clock = std::chrono::steady_clock;

// Switches run one at a time. A switch is more than its calls: the stack may move the playing
// streams along with the default, and two switches interleaved could leave the default on one
// output and the streams on another. One at a time, the last switch wins both.
//
// The turn is taken by the caller, within its deadline, before the switch is handed to a
// worker, and given back when the switch's job is let go: after it ran, or when it was dropped
// unstarted. A switch that cannot have its turn by the deadline is never handed over.
class SwitchTurn {
 public:
  // The turn once the switch before it is over, or nothing when that is not by `due`.
  static std::shared_ptr<SwitchTurn> take_until(Clock::time_point due) {
    auto& gate = the_gate();
    std::unique_lock<std::mutex> held(gate.mutex);
    if (!gate.free.wait_until(held, due, [&] { return !gate.taken; })) return nullptr;
    return taken(gate);
  }
  // The turn once the switch before it is over, however long that takes.
  static std::shared_ptr<SwitchTurn> take() {
    auto& gate = the_gate();
    std::unique_lock<std::mutex> held(gate.mutex);
    gate.free.wait(held, [&] { return !gate.taken; });
    return taken(gate);
  }
  ~SwitchTurn() {
    auto& gate = the_gate();
    std::lock_guard<std::mutex> held(gate.mutex);
    gate.taken = false;
    gate.free.notify_one();
  }
  SwitchTurn(const SwitchTurn&) = delete;
  SwitchTurn& operator=(const SwitchTurn&) = delete;

 private:
  SwitchTurn() = default;
  struct Gate {
    std::mutex mutex;
    std::condition_variable free;
    bool taken = false;
  };
  static std::shared_ptr<SwitchTurn> taken(Gate& gate) {
    gate.taken = true;
    return std::shared_ptr<SwitchTurn>(new SwitchTurn());
  }
  // Never destroyed: a switch past its deadline may still be letting its turn go on a worker
  // while the process ends.
  static Gate& the_gate() {
    static Gate& gate = *new Gate;
    return gate;
  }
};

// What a switch changed for the rest of the program: the cached list is no longer the
// system's, and the capture follows the new default.
void after_switch(const platform::App& app) {
  clear_device_cache(app);
  if (auto generation = app.state<CaptureGen>()) generation->advance();
}

}  // namespace

Status switch_default_output(platform::AudioSession& session, const std::string& id) {
  const auto turn = SwitchTurn::take();
  return session.make_default(id);
}

Status switch_default_output(const platform::AudioBackend& backend, const std::string& id) {
  auto session = backend.system->open_session();
  if (!session) return err(session.error());
  return switch_default_output(*session.value(), id);
}

Status set_default_device(const platform::App& app, const platform::AudioBackend& backend,
                          const std::string& id, std::chrono::milliseconds deadline,
                          const std::function<void(const Status&)>& answer) {
  const auto due = Clock::now() + deadline;
  Status outcome = err(std::string(kSwitchTimedOut));
  // The turn of a switch that ended in time, held until it is answered.
  std::shared_ptr<SwitchTurn> held;
  auto work = app->run_blocking([&] {
    auto turn = SwitchTurn::take_until(due);
    if (!turn) return;
    // On a kept worker's session: the stack is reached on a connection already open.
    auto switched = command_sessions().run(
        backend,
        [app, id, turn](platform::AudioSession& session) -> Status {
          Status made = session.make_default(id);
          // Made, in time or not: a switch that ends after its caller gave up is still the
          // change it is.
          if (made) after_switch(app);
          return made;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()));
    if (!switched) return;
    outcome = std::move(*switched);
    held = std::move(turn);
  });
  if (!work) outcome = std::move(work);
  if (answer) answer(outcome);
  return outcome;
}

}  // namespace vexolin_lib
