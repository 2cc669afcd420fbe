#include "platform/windows/audio/algorithms/packet_waiter.hpp"

#include <algorithm>

namespace vexolin_lib::platform::windows_audio {

AudioResult<bool> PacketWaiter::packet_ready() {
  auto frames = capture_.next_packet_size();
  if (!frames) return err(frames.error());
  return frames.value() > 0;
}

AudioResult<bool> PacketWaiter::wait_for_packet(std::chrono::milliseconds timeout) {
  using Woken = StreamWakeups::Woken;
  auto ready = packet_ready();
  if (!ready || ready.value()) return ready;
  timeout = std::max(timeout, std::chrono::milliseconds(0));
  // Waits on the event that run out with a packet waiting all the same, several in a row,
  // show a stream that does not signal its packets: from then on it is looked at now and
  // then. One such wait is a packet that landed as the wait ended.
  if (wakeups_.signals_packets() && missed_packets_ < kMissedPacketsBeforeLooking) {
    const Woken woken = wakeups_.wait(timeout, true);
    ready = packet_ready();
    if (woken == Woken::timeout && ready && ready.value())
      ++missed_packets_;
    else if (woken == Woken::packet)
      missed_packets_ = 0;
    return ready;
  }
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return packet_ready();
    const auto slice =
        std::min(std::chrono::ceil<std::chrono::milliseconds>(end - now), kPacketLookPeriod);
    const bool interrupted = wakeups_.wait(slice, false) == Woken::interrupt;
    ready = packet_ready();
    if (interrupted || !ready || ready.value()) return ready;
  }
}

}  // namespace vexolin_lib::platform::windows_audio
