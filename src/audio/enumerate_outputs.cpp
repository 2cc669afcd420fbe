/*
 * Lists the active outputs as plain records. One pass enters an apartment, creates an enumerator,
 * asks it for the default endpoint and then walks the collection, deriving each record's name from
 * its identifier and its kind from that name. An error during the walk abandons the whole list
 * rather than returning part of it.
 */
#include "audio/enumerate_outputs.hpp"

#include <optional>

#include "audio/apartment.hpp"
#include "audio/device_kind.hpp"
#include "audio/endpoint_names.hpp"
#include "base/unicode_text.hpp"

namespace vexolin_lib {

// The strict conversion rejects an unpaired surrogate; with replacement characters, two different
// identifiers could turn into the same text.
Result<std::string> endpoint_id_text(platform::Device& device) {
  auto id = device.id();
  if (!id) return err(system_error_text(id.error()));
  return utf16_to_utf8(id.value());
}

namespace {

std::optional<std::string> default_endpoint_id(platform::DeviceEnumerator& enumerator) {
  auto device = require_object(enumerator.default_render_endpoint());
  if (!device) return std::nullopt;
  auto id = endpoint_id_text(*device.value());
  if (!id) return std::nullopt;
  return std::move(id).value();
}

}  // namespace

Result<DeviceList> enumerate_outputs(const platform::AudioBackend& backend) {
  // Declared before the stack's objects, so it is destroyed after them: they are released while
  // the apartment is still entered.
  auto apartment = ApartmentScope::enter(*backend.stack);
  if (!apartment) return err(apartment.error());

  auto enumerator = require_object(backend.stack->create_enumerator());
  if (!enumerator) return err(system_error_text(enumerator.error()));

  // No default output only means that no record is marked.
  const std::optional<std::string> default_id = default_endpoint_id(*enumerator.value());

  auto collection = require_object(enumerator.value()->active_render_endpoints());
  if (!collection) return err(system_error_text(collection.error()));
  auto count = collection.value()->count();
  if (!count) return err(system_error_text(count.error()));

  DeviceList devices;
  devices.reserve(count.value());
  for (std::uint32_t index = 0; index < count.value(); ++index) {
    auto device = require_object(collection.value()->item(index));
    if (!device) return err(system_error_text(device.error()));
    auto id = endpoint_id_text(*device.value());
    if (!id) return err(id.error());
    AudioDevice record;
    record.name = endpoint_display_name(*backend.properties, id.value(), index + 1);
    record.is_default = default_id && *default_id == id.value();
    record.device_type = classify_device_kind(record.name);
    // Moved last, because the name and the default mark above still read the identifier.
    record.id = std::move(id).value();
    devices.push_back(std::move(record));
  }
  return devices;
}

}  // namespace vexolin_lib
