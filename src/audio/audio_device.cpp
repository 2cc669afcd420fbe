/*
 * Turns device records into JSON for the page, using the ordered type so that members keep their
 * insertion order.
 */
#include "audio/audio_device.hpp"

#include <nlohmann/json.hpp>

namespace vexolin_lib {

nlohmann::ordered_json device_to_json(const AudioDevice& device) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["id"] = device.id;
  record["name"] = device.name;
  record["is_default"] = device.is_default;
  record["device_type"] = device.device_type;
  return record;
}

nlohmann::ordered_json device_list_to_json(const DeviceList& devices) {
  // Starting from an explicit array makes an empty list come out as [] instead of null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& device : devices) list.push_back(device_to_json(device));
  return list;
}

}  // namespace vexolin_lib
