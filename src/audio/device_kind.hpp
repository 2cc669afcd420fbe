#pragma once

#include <string>
#include <string_view>

namespace vexolin_lib {

// "hdmi", "headphone" or "speaker", from keywords in the display name.
std::string classify_device_kind(std::string_view name);

}  // namespace vexolin_lib
