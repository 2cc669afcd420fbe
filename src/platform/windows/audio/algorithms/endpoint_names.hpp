#pragma once
// Display names of endpoints, read from the endpoint property store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/audio/algorithms/audio_stack.hpp"

namespace vexolin_lib::platform::windows_audio {

// The values a name is made of. The friendly name is whole ("Speakers (Realtek(R) Audio)"),
// but many machines do not store it; they store the endpoint's own description ("Speakers")
// and its adapter's name ("Realtek(R) Audio"), from which Windows composes the friendly name.
inline constexpr std::string_view kFriendlyNameValue = "{a45c254e-df1c-4efd-8020-67d146a850e0},14";
inline constexpr std::string_view kEndpointDescriptionValue =
    "{a45c254e-df1c-4efd-8020-67d146a850e0},2";
inline constexpr std::string_view kDeviceDescriptionValue =
    "{b3f8fa53-0004-438e-9003-51a46e139bfc},6";

// A string value (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) as UTF-8; nothing for any other type or
// an unreadable value.
std::optional<std::string> read_registry_string(PropertyKey& key, std::string_view value_name);

// The first of: the friendly name; "description (adapter)"; the description alone; the adapter
// alone; each trimmed, a blank one counting as absent. Nothing when the endpoint's key cannot be
// opened or holds none of them (the key is the part of the id after its last dot).
std::optional<std::string> endpoint_name(EndpointPropertyStore& store, std::string_view id);

}  // namespace vexolin_lib::platform::windows_audio
