#pragma once
// The cached device list: kept fresh by a background refresher and served to the panel.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include "audio/audio_device.hpp"
#include "base/change_signal.hpp"
#include "base/managed_state.hpp"
#include "platform/audio_system.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib {

// The last device list stored; empty means nothing usable is known.
struct AudioCache {
  Guarded<DeviceList> list;
};

inline constexpr std::chrono::milliseconds kCommandEnumerationDeadline{2000};
inline constexpr std::chrono::milliseconds kRefresherEnumerationDeadline{3000};
inline constexpr std::chrono::milliseconds kRefresherPause{2000};
inline constexpr std::chrono::milliseconds kRefresherSettle{20};
// A kept connection can miss a change without a word (session_worker.hpp): the refresher lists
// on a fresh one after the stack's news, and at least this often.
inline constexpr std::chrono::milliseconds kRefresherSessionRenewal{10000};

struct RefresherTiming {
  std::chrono::milliseconds enumeration_deadline = kRefresherEnumerationDeadline;
  std::chrono::milliseconds pause = kRefresherPause;
  std::chrono::milliseconds settle = kRefresherSettle;  // after a change, for its burst to end
  std::chrono::milliseconds session_renewal = kRefresherSessionRenewal;
};

// One enumeration on a worker of the commands' (session_worker.hpp), on a fresh session;
// nothing when it fails or misses the deadline.
std::optional<DeviceList> list_outputs_with_deadline(const platform::AudioBackend& backend,
                                                     std::chrono::milliseconds deadline);

// Thread body: refreshes at once, then after every pause and whenever the stack reports a
// change (that pass on a fresh session, as is one at least every `session_renewal`); a lost
// stack empties the cache at once. A pass left past its deadline keeps the one
// worker, and the next pass starts once it has ended. `on_news` runs whenever what a shown
// list would offer changed (a pass found another list than the pass before, or the stack was
// lost), at most once a second: news within the second is told when the second is over.
// `on_listed` gets every list a pass took, the same or not.
void device_list_refresher(platform::App app, platform::AudioBackend backend,
                           const RefresherTiming& timing = {}, std::stop_token stop = {},
                           std::function<void()> on_news = {},
                           std::function<void(const DeviceList&)> on_listed = {});

// Body of `get_audio_devices`: the cached list, or a fresh one (stored even when empty). The
// error describes blocking work that failed as a whole.
Result<DeviceList> get_audio_devices(const platform::App& app,
                                     const platform::AudioBackend& backend);

// Empties the cache (after a successful switch).
void clear_device_cache(const platform::App& app);

}  // namespace vexolin_lib
