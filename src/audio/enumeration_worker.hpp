#pragma once
// Enumerations for the refresher on one long-lived thread that keeps its apartment, and with
// it the stack's connection, from pass to pass: no thread, apartment or connection is made
// for a pass. A pass that misses its deadline is left to finish alone and the next pass gets a
// new worker; a pass that failed makes the worker enter a fresh apartment for the next one.

#include <chrono>
#include <memory>
#include <optional>

#include "audio/audio_device.hpp"
#include "platform/audio_stack.hpp"

namespace vexolin_lib {

class EnumerationWorker {
 public:
  explicit EnumerationWorker(platform::AudioBackend backend);
  ~EnumerationWorker();
  EnumerationWorker(const EnumerationWorker&) = delete;
  EnumerationWorker& operator=(const EnumerationWorker&) = delete;

  // One enumeration; nothing when it fails or misses the deadline.
  std::optional<DeviceList> list(std::chrono::milliseconds deadline);

  struct Shared;

 private:
  bool ensure_idle_worker();

  platform::AudioBackend backend_;
  std::shared_ptr<Shared> worker_;
};

}  // namespace vexolin_lib
