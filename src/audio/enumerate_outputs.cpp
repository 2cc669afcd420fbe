#include "audio/enumerate_outputs.hpp"

#include "audio/device_kind.hpp"
#include "base/unicode_text.hpp"

namespace vexolin_lib {
namespace {

// Far more than a card shows; a name the size of a page goes no further than this.
constexpr std::size_t kLongestName = 256;

}  // namespace

Result<DeviceList> enumerate_outputs(platform::AudioSession& session) {
  auto outputs = session.list_outputs();
  if (!outputs) return err(outputs.error());
  DeviceList devices;
  devices.reserve(outputs.value().size());
  std::size_t position = 0;
  for (auto& output : outputs.value()) {
    ++position;
    AudioDevice record;
    // Names come from outside (a remote device names itself): made valid UTF-8 and cut to what
    // a card can show, before anything else sees them.
    record.name = first_characters(trim_white_space(utf8_lossy(output.name)), kLongestName);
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
