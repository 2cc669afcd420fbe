#include "audio/device_cache.hpp"

#include <atomic>
#include <optional>
#include <thread>

#include "audio/enumerate_outputs.hpp"
#include "audio/session_worker.hpp"
#include "base/stoppable_sleep.hpp"

namespace vexolin_lib {
namespace {

void store_device_list(const platform::App& app, const DeviceList& devices) {
  if (auto cache = app.state<AudioCache>())
    if (auto list = cache->list.lock()) **list = devices;
}

// One listing by `worker`; nothing when it fails or misses the deadline.
template <class Worker>
std::optional<DeviceList> list_on(Worker&& run, std::chrono::milliseconds deadline) {
  // Written by the job, which may finish after the caller has stopped waiting.
  auto listed = std::make_shared<DeviceList>();
  auto outcome = run(
      [listed](platform::AudioSession& session) -> Status {
        auto devices = enumerate_outputs(session);
        if (!devices) return err(devices.error());
        *listed = std::move(devices).value();
        return {};
      },
      deadline);
  if (!outcome || !*outcome) return std::nullopt;
  return std::move(*listed);
}

}  // namespace

std::optional<DeviceList> list_outputs_with_deadline(const platform::AudioBackend& backend,
                                                     std::chrono::milliseconds deadline) {
  return list_on(
      [&](SessionWorker::Job job, std::chrono::milliseconds d) {
        return command_sessions().run(backend, std::move(job), d);
      },
      deadline);
}

void device_list_refresher(platform::App app, platform::AudioBackend backend,
                           const RefresherTiming& timing, std::stop_token stop,
                           std::function<void()> on_news,
                           std::function<void(const DeviceList&)> on_listed) {
  auto changes = std::make_shared<ChangeSignal>();
  auto losses = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Without a watch the refresher still polls; with one it also follows the stack at once.
  auto watch = backend.system->watch_outputs(
      [app, changes, losses, on_news](platform::EndpointChange change) {
        // A stack that is gone takes its outputs with it: the panel must not offer them.
        if (change == platform::EndpointChange::lost) {
          losses->fetch_add(1);
          clear_device_cache(app);
          if (on_news) on_news();
        }
        changes->notify();
      });
  SessionWorker worker(backend);
  std::optional<DeviceList> last_listed;
  // A loss emptied what a shown panel offers: the next list is news even when it is the same
  // as the one before the loss (a server that came back with the same outputs).
  std::uint64_t losses_at_last_list = 0;
  while (!stop.stop_requested()) {
    const std::uint64_t seen = changes->count();
    const std::uint64_t losses_seen = losses->load();
    auto devices = list_on(
        [&](SessionWorker::Job job, std::chrono::milliseconds deadline) {
          return worker.run(std::move(job), deadline);
        },
        timing.enumeration_deadline);
    // A list taken from a stack that was lost meanwhile is not brought back; a change during
    // the pass only makes the next pass come at once.
    if (devices && losses->load() == losses_seen) {
      store_device_list(app, *devices);
      const bool news =
          (last_listed && *last_listed != *devices) || losses_seen != losses_at_last_list;
      last_listed = *devices;
      losses_at_last_list = losses_seen;
      if (news && on_news) on_news();
      if (on_listed) on_listed(*devices);
    }
    if (changes->wait(seen, timing.pause, stop)) {
      // Changes come in bursts (a card brings several sinks): take them in one pass.
      if (!sleep_unless_stopped(stop, timing.settle)) return;
    }
  }
}

Result<DeviceList> get_audio_devices(const platform::App& app,
                                     const platform::AudioBackend& backend) {
  if (auto cache = app.state<AudioCache>())
    if (auto list = cache->list.lock(); list && !(*list)->empty()) return **list;

  DeviceList devices;
  auto work = app->run_blocking([&] {
    devices =
        list_outputs_with_deadline(backend, kCommandEnumerationDeadline).value_or(DeviceList{});
  });
  if (!work) return err(work.error());
  store_device_list(app, devices);
  return devices;
}

void clear_device_cache(const platform::App& app) {
  if (auto cache = app.state<AudioCache>())
    if (auto list = cache->list.lock()) (*list)->clear();
}

}  // namespace vexolin_lib
