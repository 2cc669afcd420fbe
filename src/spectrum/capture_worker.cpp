#include "spectrum/capture_worker.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/states.hpp"
#include "app/stoppable_sleep.hpp"
#include "audio/apartment.hpp"
#include "audio/enumerate_outputs.hpp"
#include "spectrum/spectrum_analyzer.hpp"

namespace vexolin_lib {
namespace {

constexpr std::uint16_t kFormatIeeeFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint64_t load_generation(const std::shared_ptr<CaptureGen>& generation) {
  return generation ? generation->value.load(std::memory_order_seq_cst) : 0;
}

// True when the enumerator names another default endpoint than `id`; failures count as "same".
bool default_endpoint_changed(platform::DeviceEnumerator& enumerator, const std::string& id) {
  auto device = require_object(enumerator.default_render_endpoint());
  if (!device) return false;
  auto current = endpoint_id_text(*device.value());
  return current && current.value() != id;
}

void feed_packet(SpectrumAnalyzer& analyzer, const platform::CapturePacket& packet,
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

// Reads every packet that is ready, in order, feeding the audible ones to the analyzer:
// reading one packet per poll falls behind a stack that hands out packets shorter than the
// poll period, and the meter then lags the sound by as much as the stream buffers. Whether
// any packet was fed.
platform::AudioResult<bool> drain_packets(platform::CaptureClient& capture,
                                          SpectrumAnalyzer& analyzer, bool float_input,
                                          std::uint16_t channels, std::vector<float>& scratch) {
  bool fed = false;
  for (int read = 0; read < kMaxPacketsPerPoll; ++read) {
    auto pending = capture.next_packet_size();
    if (!pending) return err(pending.error());
    if (pending.value() == 0) break;
    auto packet = capture.get_buffer();
    if (!packet) return err(packet.error());
    if (float_input && !(packet.value().flags & platform::kBufferFlagSilent) &&
        packet.value().frames > 0) {
      feed_packet(analyzer, packet.value(), channels, scratch);
      fed = true;
    }
    if (auto released = capture.release_buffer(packet.value().frames); !released)
      return err(released.error());
  }
  return fed;
}

}  // namespace

bool is_float_mix_format(const platform::MixFormat& format) {
  return (format.format_tag == kFormatIeeeFloat || format.format_tag == kFormatExtensible) &&
         format.bits_per_sample == 32;
}

AttemptEnd capture_attempt(const platform::App& app, const platform::AudioBackend& backend,
                           std::chrono::milliseconds poll, const std::stop_token& stop) {
  auto apartment = ApartmentScope::enter(*backend.stack);
  if (!apartment) return AttemptEnd::failure;
  const auto generation = app.state<CaptureGen>();
  const std::uint64_t start_generation = load_generation(generation);

  auto enumerator = require_object(backend.stack->create_enumerator());
  if (!enumerator) return AttemptEnd::failure;
  auto device = require_object(enumerator.value()->default_render_endpoint());
  if (!device) return AttemptEnd::failure;
  // Without an identifier the default-device check is off for this attempt.
  std::optional<std::string> endpoint_id;
  if (auto id = endpoint_id_text(*device.value())) endpoint_id = std::move(id).value();

  auto client = require_object(device.value()->activate_audio_client());
  if (!client) return AttemptEnd::failure;
  auto format = client.value()->mix_format();
  if (!format || format.value().channels == 0) return AttemptEnd::failure;
  const std::uint32_t sample_rate = format.value().samples_per_second;
  const std::uint16_t channels = format.value().channels;
  const bool float_input = is_float_mix_format(format.value());
  if (!client.value()->initialize_loopback(format.value(), kLoopbackBufferDuration100ns))
    return AttemptEnd::failure;
  auto capture = require_object(client.value()->capture_client());
  if (!capture) return AttemptEnd::failure;
  if (!client.value()->start()) return AttemptEnd::failure;

  SpectrumAnalyzer analyzer(sample_rate);
  std::vector<float> scratch;
  auto pacer = backend.pacer ? backend.pacer(poll) : nullptr;
  int polls = 0;
  for (;;) {
    if (!(pacer ? pacer->wait(stop) : sleep_unless_stopped(stop, poll))) return AttemptEnd::stopped;
    if (load_generation(generation) != start_generation) {
      (void)client.value()->stop();
      return AttemptEnd::restart;
    }
    if (++polls == kPollsPerDefaultCheck) {
      polls = 0;
      if (endpoint_id && default_endpoint_changed(*enumerator.value(), *endpoint_id)) {
        (void)client.value()->stop();
        return AttemptEnd::restart;
      }
    }
    auto drained = drain_packets(*capture.value(), analyzer, float_input, channels, scratch);
    if (!drained) return AttemptEnd::failure;
    // A poll in which nothing audible arrived lets the levels fall, once per poll whatever the
    // number of silent packets, so the fall keeps its pace.
    if (!drained.value()) analyzer.decay();
    publish_spectrum(app, analyzer.levels());
  }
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
