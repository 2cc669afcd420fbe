#pragma once
// The packets a simulated stack's loopback streams hand out, queued by the scenario, with the
// waits for them, their interruptions and the read periods the streams were told.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace vexolin_test {

template <class Packet>
class PacketQueue {
 public:
  void push(Packet packet) {
    std::lock_guard<std::mutex> held(mutex_);
    packets_.push_back(std::move(packet));
    packet_or_interrupt_.notify_all();
  }
  std::optional<Packet> take() {
    std::lock_guard<std::mutex> held(mutex_);
    if (packets_.empty()) return std::nullopt;
    Packet packet = std::move(packets_.front());
    packets_.pop_front();
    return packet;
  }
  enum class Woken { packet, interrupt, timeout };
  // Waits until `interrupted` is set, a packet is queued (when `on_packet`) or `timeout`
  // passed, and takes the interruption back.
  Woken await(std::chrono::milliseconds timeout, std::atomic<bool>& interrupted,
              bool on_packet = true) {
    std::unique_lock<std::mutex> held(mutex_);
    packet_or_interrupt_.wait_for(
        held, timeout, [&] { return (on_packet && !packets_.empty()) || interrupted.load(); });
    const bool was_interrupted = interrupted.exchange(false);
    if (on_packet && !packets_.empty()) return Woken::packet;
    return was_interrupted ? Woken::interrupt : Woken::timeout;
  }
  void interrupt_waits() {
    std::lock_guard<std::mutex> held(mutex_);
    ++interrupts_;
    packet_or_interrupt_.notify_all();
  }
  int interrupts() {
    std::lock_guard<std::mutex> held(mutex_);
    return interrupts_;
  }
  // Whether the packets follow the period from now on.
  bool record_read_period(std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> held(mutex_);
    read_periods_.push_back(period);
    return follow_read_period_;
  }
  void set_follow_read_period(bool follow) {
    std::lock_guard<std::mutex> held(mutex_);
    follow_read_period_ = follow;
  }
  std::vector<std::chrono::milliseconds> read_periods() {
    std::lock_guard<std::mutex> held(mutex_);
    return read_periods_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable packet_or_interrupt_;
  std::deque<Packet> packets_;
  int interrupts_ = 0;
  std::vector<std::chrono::milliseconds> read_periods_;
  bool follow_read_period_ = false;
};

}  // namespace vexolin_test
