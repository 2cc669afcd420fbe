#include "audio/enumerate_outputs.hpp"

#include "audio/device_kind.hpp"
#include "base/unicode_text.hpp"

namespace vexolin_lib {

Result<DeviceList> enumerate_outputs(platform::AudioSession& session) {
  auto outputs = session.list_outputs();
  if (!outputs) return err(outputs.error());
  DeviceList devices;
  devices.reserve(outputs.value().size());
  std::size_t position = 0;
  for (auto& output : outputs.value()) {
    ++position;
    AudioDevice record;
    record.name = trim_white_space(output.name);
    if (record.name.empty()) record.name = "Output " + std::to_string(position);
    record.is_default = output.is_default;
    record.device_type = classify_device_kind(record.name);
    record.id = std::move(output.id);
    devices.push_back(std::move(record));
  }
  return devices;
}

Result<DeviceList> enumerate_outputs(const platform::AudioBackend& backend) {
  auto session = backend.system->open_session();
  if (!session) return err(session.error());
  return enumerate_outputs(*session.value());
}

}  // namespace vexolin_lib
