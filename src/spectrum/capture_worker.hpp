#pragma once
// The loopback capture of the default output: attempt after attempt for the life of the process,
// following the default output, publishing twelve levels after every poll.

#include <chrono>
#include <stop_token>

#include "platform/audio_stack.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib {

inline constexpr std::chrono::milliseconds kCapturePollPeriod{10};
inline constexpr std::chrono::milliseconds kCaptureRestartPause{120};
inline constexpr std::chrono::milliseconds kCaptureFailurePause{1000};
inline constexpr int kPollsPerDefaultCheck = 20;
inline constexpr std::int64_t kLoopbackBufferDuration100ns = 100000;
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

// One attempt: opens the default output's loopback stream and polls it until the target
// changes or a call fails.
AttemptEnd capture_attempt(const platform::App& app, const platform::AudioBackend& backend,
                           std::chrono::milliseconds poll, const std::stop_token& stop);

// Thread body: attempts back to back; zeros are published before every pause.
void capture_worker(platform::App app, platform::AudioBackend backend,
                    const CaptureTiming& timing = {}, std::stop_token stop = {});

// 32-bit IEEE float, plainly or through the extensible format (its sub-format is not examined).
bool is_float_mix_format(const platform::MixFormat& format);

}  // namespace vexolin_lib
