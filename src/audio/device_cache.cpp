#include "audio/device_cache.hpp"

#include <thread>

#include "app/states.hpp"
#include "audio/deadline.hpp"
#include "audio/enumerate_outputs.hpp"

namespace vexolin_lib {
namespace {

void store_device_list(const platform::App& app, const DeviceList& devices) {
  if (auto cache = app.state<AudioCache>())
    if (auto list = cache->list.lock()) **list = devices;
}

}  // namespace

std::optional<DeviceList> list_outputs_with_deadline(const platform::AudioBackend& backend,
                                                     std::chrono::milliseconds deadline) {
  auto outcome = run_with_deadline<Result<DeviceList>>(
      [backend] { return enumerate_outputs(backend); }, deadline);
  if (!outcome || !outcome.value()) return std::nullopt;
  return std::move(outcome.value().value());
}

void refresh_device_cache(const platform::App& app, const platform::AudioBackend& backend,
                          std::chrono::milliseconds deadline) {
  if (auto devices = list_outputs_with_deadline(backend, deadline))
    store_device_list(app, *devices);
}

void device_list_refresher(platform::App app, platform::AudioBackend backend) {
  for (;;) {
    refresh_device_cache(app, backend, kRefresherEnumerationDeadline);
    std::this_thread::sleep_for(kRefresherPause);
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
