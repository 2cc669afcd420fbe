#pragma once
// The loopback capture of the default output: attempt after attempt for the life of the process,
// following the default output, publishing twelve levels after every read.

#include <chrono>
#include <stop_token>

#include "audio/audio_device.hpp"
#include "platform/audio_system.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib {

// Without sound the levels fall one decay per poll period.
inline constexpr std::chrono::milliseconds kCapturePollPeriod{10};
// While the levels move, a stream that can is asked for packets this long: one for every
// picture of the tray and every look of the page, no more. The whole system pays for each: a
// sound server renders the output in blocks of the latency its streams ask for, and wakes every
// player of that output as often (a player that asked for seconds of buffer is woken 20 times
// a second rather than 50).
inline constexpr std::chrono::milliseconds kSoundPacketPeriod{50};
// While the meter rests and the stream brings only silence, a stream that can is asked for
// packets this long: sound that starts waits no longer than this to be seen, which leaves the
// rise within a third of a second.
inline constexpr std::chrono::milliseconds kSilencePacketPeriod{100};
// A stream that keeps its own rhythm is read this seldom while it brings only silence: it holds
// more than this.
inline constexpr std::chrono::milliseconds kSilenceReadPeriod{50};
// While the meter rests and nothing arrives, the longest wait for a packet: a stream that
// failed without waking the wait is then found out. A new default wakes it at once; each
// look costs the idle program a wake-up.
inline constexpr std::chrono::milliseconds kQuietStreamCheck{5000};
inline constexpr std::chrono::milliseconds kCaptureRestartPause{120};
inline constexpr std::chrono::milliseconds kCaptureFailurePause{1000};
// A bound on the packets read in one poll, so that a stack that never runs dry still lets the
// poll publish and check its target.
inline constexpr int kMaxPacketsPerPoll = 64;

enum class AttemptEnd {
  restart,  // the capture target changed
  failure,  // a step failed
  stopped,  // the stop token was triggered
};

struct CaptureTiming {
  std::chrono::milliseconds poll = kCapturePollPeriod;
  std::chrono::milliseconds restart_pause = kCaptureRestartPause;
  std::chrono::milliseconds failure_pause = kCaptureFailurePause;
};

// One attempt: opens the default output's loopback stream and reads it until the target
// changes or a call fails. While the levels move it waits for each packet, and without sound
// lets them fall one decay per poll period; once they rest it waits for the stream's next
// packet, asking for silence in kSilencePacketPeriod packets (a stream that keeps its own
// rhythm is read every kSilenceReadPeriod instead).
AttemptEnd capture_attempt(const platform::App& app, const platform::AudioBackend& backend,
                           std::chrono::milliseconds poll, const std::stop_token& stop);

// A new capture generation when the capture under way follows another output than the list's
// default: the outputs' watch, not the capture, finds out that the default moved.
void follow_default_output(const platform::App& app, const DeviceList& outputs);

// Thread body: attempts back to back; zeros are published before every pause.
void capture_worker(platform::App app, platform::AudioBackend backend,
                    const CaptureTiming& timing = {}, std::stop_token stop = {});

}  // namespace vexolin_lib
