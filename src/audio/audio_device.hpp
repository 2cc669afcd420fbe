#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vexolin_lib {

// One active output endpoint as the panel lists it.
struct AudioDevice {
  std::string id;
  std::string name;
  bool is_default = false;
  std::string device_type;
  bool operator==(const AudioDevice&) const = default;
};

using DeviceList = std::vector<AudioDevice>;

// {"id":…,"name":…,"is_default":…,"device_type":…}, members in this order.
nlohmann::ordered_json device_to_json(const AudioDevice& device);
nlohmann::ordered_json device_list_to_json(const DeviceList& devices);

}  // namespace vexolin_lib
