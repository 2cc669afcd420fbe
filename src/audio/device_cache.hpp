#pragma once
// The cached device list: kept fresh by a background refresher and served to the panel.

#include <chrono>
#include <optional>

#include "audio/audio_device.hpp"
#include "platform/audio_stack.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib {

inline constexpr std::chrono::milliseconds kCommandEnumerationDeadline{2000};
inline constexpr std::chrono::milliseconds kRefresherEnumerationDeadline{3000};
inline constexpr std::chrono::milliseconds kRefresherPause{2000};

// One enumeration on a thread of its own; nothing when it fails or misses the deadline.
std::optional<DeviceList> list_outputs_with_deadline(const platform::AudioBackend& backend,
                                                     std::chrono::milliseconds deadline);

// One pass of the refresher: a list that came back, even an empty one, replaces the cache.
void refresh_device_cache(const platform::App& app, const platform::AudioBackend& backend,
                          std::chrono::milliseconds deadline);

// Thread body: refreshes at once, then after every pause, for ever.
void device_list_refresher(platform::App app, platform::AudioBackend backend);

// Body of `get_audio_devices`: the cached list, or a fresh one (stored even when empty). The
// error describes blocking work that failed as a whole.
Result<DeviceList> get_audio_devices(const platform::App& app,
                                     const platform::AudioBackend& backend);

// Empties the cache (after a successful switch).
void clear_device_cache(const platform::App& app);

}  // namespace vexolin_lib
