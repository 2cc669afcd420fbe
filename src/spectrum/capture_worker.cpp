#include "spectrum/capture_worker.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture_generation.hpp"
#include "base/stoppable_sleep.hpp"
#include "spectrum/decay_clock.hpp"
#include "spectrum/spectrum_analyzer.hpp"
#include "spectrum/spectrum_state.hpp"

namespace vexolin_lib {
namespace {

std::uint64_t load_generation(const std::shared_ptr<CaptureGen>& generation) {
  return generation ? generation->value.load(std::memory_order_seq_cst) : 0;
}

void feed_packet(SpectrumAnalyzer& analyzer, const platform::LoopbackPacket& packet,
                 std::uint16_t channels, std::vector<float>& scratch) {
  const std::size_t count = static_cast<std::size_t>(packet.frames) * channels;
  // The stack's buffers are float-aligned in practice; copy when one is not.
  if (reinterpret_cast<std::uintptr_t>(packet.data) % alignof(float) == 0) {
    analyzer.feed({reinterpret_cast<const float*>(packet.data), count}, packet.frames, channels);
  } else {
    scratch.resize(count);
    std::memcpy(scratch.data(), packet.data, count * sizeof(float));
    analyzer.feed(scratch, packet.frames, channels);
  }
}

struct Drained {
  bool read = false;  // a packet came, silent or not
  bool fed = false;   // an audible one reached the analyzer
};

// Reads every packet that is ready, in order, feeding the audible ones to the analyzer:
// reading one packet per read falls behind a stack that hands out packets shorter than the
// time between reads, and the meter then lags the sound by as much as the stream buffers.
Result<Drained> drain_packets(platform::LoopbackStream& capture, SpectrumAnalyzer& analyzer,
                              bool float_input, std::uint16_t channels,
                              std::vector<float>& scratch) {
  Drained drained;
  for (int read = 0; read < kMaxPacketsPerPoll; ++read) {
    auto pending = capture.next_packet_size();
    if (!pending) return err(pending.error());
    if (pending.value() == 0) break;
    auto packet = capture.read_packet();
    if (!packet) return err(packet.error());
    drained.read = true;
    if (float_input && !packet.value().silent && packet.value().frames > 0) {
      feed_packet(analyzer, packet.value(), channels, scratch);
      drained.fed = true;
    }
    if (auto released = capture.release_packet(packet.value().frames); !released)
      return err(released.error());
  }
  return drained;
}

using Clock = std::chrono::steady_clock;

// How the attempt waits before its next read.
enum class Rhythm {
  poll,     // the levels move: for each packet as it comes, or the next decay's time
  silence,  // the levels rest and a stream of its own rhythm brings silence: seldom, in batches
  quiet,    // the levels rest: until the stream's next packet
};

// Waits for the stream's next packet until `end`, or until the capture target changed; false
// when stopped.
Result<bool> wait_for_sound(platform::LoopbackStream& capture,
                            const std::function<bool()>& target_changed,
                            const std::stop_token& stop, Clock::time_point end) {
  for (;;) {
    if (stop.stop_requested()) return false;
    if (target_changed()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return true;
    // Only tests stop the worker; they are looked for now and then (stoppable_sleep.hpp).
    const auto slice = stop.stop_possible() ? std::min(left, kStopCheckPeriod) : left;
    auto waited = capture.wait_for_packet(slice);
    if (!waited) return err(waited.error());
    if (waited.value()) return true;
  }
}

// Registers the attempt as the follower of its generation for as long as it reads, so that a
// new generation wakes its wait; the registration ends before the stream goes.
class FollowerScope {
 public:
  FollowerScope(std::shared_ptr<CaptureGen> generation, CaptureGen::Follower follower)
      : generation_(std::move(generation)) {
    if (!generation_) return;
    if (auto held = generation_->follower.lock()) **held = std::move(follower);
  }
  ~FollowerScope() {
    if (!generation_) return;
    if (auto held = generation_->follower.lock()) (*held)->reset();
  }
  FollowerScope(const FollowerScope&) = delete;
  FollowerScope& operator=(const FollowerScope&) = delete;

 private:
  std::shared_ptr<CaptureGen> generation_;
};

}  // namespace

AttemptEnd capture_attempt(const platform::App& app, const platform::AudioBackend& backend,
                           std::chrono::milliseconds poll, const std::stop_token& stop) {
  auto session = backend.system->open_session();
  if (!session) return AttemptEnd::failure;
  const auto generation = app.state<CaptureGen>();
  const std::uint64_t start_generation = load_generation(generation);

  auto opened = session.value()->open_default_loopback();
  if (!opened || !opened.value()) return AttemptEnd::failure;
  platform::LoopbackStream& stream = *opened.value();
  const platform::LoopbackFormat format = stream.format();
  const std::uint32_t sample_rate = format.samples_per_second;
  const std::uint16_t channels = format.channels;
  const bool float_input = format.float_samples;

  SpectrumAnalyzer analyzer(sample_rate);
  std::vector<float> scratch;
  // Without the output's identifier the default-output check is off for this attempt.
  const FollowerScope follows(
      generation, {start_generation, stream.output_id(), [&stream] { stream.interrupt(); }});
  auto silence_pacer = backend.pacer ? backend.pacer(kSilenceReadPeriod) : nullptr;
  const auto target_changed = [&] { return load_generation(generation) != start_generation; };
  // The levels start at rest, and the stream is asked for silence's long packets.
  Rhythm rhythm = Rhythm::quiet;
  bool silence_follows_period = stream.set_read_period(kSilencePacketPeriod);
  DecayClock decays(poll, kSoundPacketPeriod);
  for (;;) {
    if (rhythm == Rhythm::silence) {
      const bool waited = silence_pacer ? silence_pacer->wait(stop)
                                        : sleep_unless_stopped(stop, kSilenceReadPeriod);
      if (!waited) return AttemptEnd::stopped;
    } else {
      const auto until = rhythm == Rhythm::poll ? decays.next() : Clock::now() + kQuietStreamCheck;
      auto waited = wait_for_sound(stream, target_changed, stop, until);
      if (!waited) return AttemptEnd::failure;
      if (!waited.value()) return AttemptEnd::stopped;
    }
    if (target_changed()) {
      stream.stop();
      return AttemptEnd::restart;
    }
    auto drained = drain_packets(stream, analyzer, float_input, channels, scratch);
    if (!drained) return AttemptEnd::failure;
    const auto now = Clock::now();
    if (drained.value().fed) {
      decays.sound(now);
    } else if (rhythm == Rhythm::poll) {
      // One decay per poll period without sound, however many silent packets came.
      for (auto due = decays.take_due(now); due > 0 && !analyzer.at_rest(); --due) analyzer.decay();
    }
    publish_spectrum(app, analyzer.levels());
    const bool resting = analyzer.at_rest();
    // The stream may bring silence in fewer, larger packets, and sound in shorter ones again.
    if (resting != (rhythm != Rhythm::poll))
      silence_follows_period =
          stream.set_read_period(resting ? kSilencePacketPeriod : kSoundPacketPeriod);
    rhythm = !resting                                          ? Rhythm::poll
             : drained.value().read && !silence_follows_period ? Rhythm::silence
                                                               : Rhythm::quiet;
  }
}

void follow_default_output(const platform::App& app, const DeviceList& outputs) {
  const auto generation = app.state<CaptureGen>();
  if (!generation) return;
  const auto by_default = std::find_if(outputs.begin(), outputs.end(),
                                       [](const AudioDevice& output) { return output.is_default; });
  if (by_default == outputs.end()) return;
  auto held = generation->follower.lock();
  if (!held || !**held) return;
  const CaptureGen::Follower& follower = ***held;
  // A follower of an older generation is on its way out; the next one opens the default anew.
  if (follower.generation != load_generation(generation) || !follower.endpoint_id) return;
  if (*follower.endpoint_id == by_default->id) return;
  held.reset();
  generation->advance();
}

void capture_worker(platform::App app, platform::AudioBackend backend, const CaptureTiming& timing,
                    std::stop_token stop) {
  for (;;) {
    const AttemptEnd end = capture_attempt(app, backend, timing.poll, stop);
    if (end == AttemptEnd::stopped) return;
    publish_spectrum(app, BandLevels{});
    const auto pause = end == AttemptEnd::restart ? timing.restart_pause : timing.failure_pause;
    if (!sleep_unless_stopped(stop, pause)) return;
  }
}

}  // namespace vexolin_lib
