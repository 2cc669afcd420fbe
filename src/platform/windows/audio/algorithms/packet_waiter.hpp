#pragma once
// The wait for a loopback stream's next packet: on the stream's event while the stream keeps
// its word, by looking at the stream now and then once it does not.

#include <chrono>

#include "platform/windows/audio/algorithms/audio_stack.hpp"

namespace vexolin_lib::platform::windows_audio {

// While a stream's packets come without its event (loopback before Windows 10 is documented
// to do this), its reader looks for packets this often instead.
inline constexpr std::chrono::milliseconds kPacketLookPeriod{10};
// A wait on the stream's event can run out just as a packet lands; only this many such waits
// in a row show a stream that does not signal its packets.
inline constexpr int kMissedPacketsBeforeLooking = 3;

class PacketWaiter {
 public:
  // Both outlive the waiter.
  PacketWaiter(CaptureClient& capture, StreamWakeups& wakeups)
      : capture_(capture), wakeups_(wakeups) {}

  // Waits until a packet is ready, `timeout` has passed or the wake-ups were interrupted;
  // whether a packet is ready.
  AudioResult<bool> wait_for_packet(std::chrono::milliseconds timeout);

 private:
  AudioResult<bool> packet_ready();

  CaptureClient& capture_;
  StreamWakeups& wakeups_;
  int missed_packets_ = 0;  // in a row
};

}  // namespace vexolin_lib::platform::windows_audio
