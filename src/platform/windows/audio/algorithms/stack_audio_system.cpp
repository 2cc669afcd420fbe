#include "platform/windows/audio/algorithms/stack_audio_system.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/system_error_text.hpp"
#include "base/unicode_text.hpp"
#include "platform/windows/audio/algorithms/apartment.hpp"
#include "platform/windows/audio/algorithms/endpoint_names.hpp"
#include "platform/windows/audio/algorithms/packet_waiter.hpp"

namespace vexolin_lib::platform::windows_audio {
namespace {

constexpr std::uint16_t kFormatIeeeFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The identifier of an endpoint as UTF-8 text.
Result<std::string> endpoint_id_text(Device& device) {
  auto id = device.id();
  if (!id) return err(system_error_text(id.error()));
  return utf16_to_utf8(id.value());
}

std::optional<std::string> default_endpoint_id(DeviceEnumerator& enumerator) {
  auto device = require_object(enumerator.default_render_endpoint());
  if (!device) return std::nullopt;
  auto id = endpoint_id_text(*device.value());
  if (!id) return std::nullopt;
  return std::move(id).value();
}

// The stream of one attempt, holding every object it was made from until it ends: the wake-ups
// and the capture client go first, the enumerator last.
class StackLoopback : public LoopbackStream {
 public:
  StackLoopback(std::unique_ptr<DeviceEnumerator> enumerator, std::unique_ptr<Device> device,
                std::unique_ptr<AudioClient> client, std::unique_ptr<CaptureClient> capture,
                std::unique_ptr<StreamWakeups> wakeups, LoopbackFormat format,
                std::optional<std::string> id)
      : enumerator_(std::move(enumerator)),
        device_(std::move(device)),
        client_(std::move(client)),
        capture_(std::move(capture)),
        wakeups_(std::move(wakeups)),
        waiter_(*capture_, *wakeups_),
        format_(format),
        id_(std::move(id)) {}

  LoopbackFormat format() const override { return format_; }
  std::optional<std::string> output_id() const override { return id_; }
  Result<std::uint32_t> next_packet_size() override {
    auto size = capture_->next_packet_size();
    if (!size) return err(system_error_text(size.error()));
    return size.value();
  }
  Result<LoopbackPacket> read_packet() override {
    auto packet = capture_->get_buffer();
    if (!packet) return err(system_error_text(packet.error()));
    return LoopbackPacket{packet.value().data, packet.value().frames,
                          (packet.value().flags & kBufferFlagSilent) != 0};
  }
  Result<void> release_packet(std::uint32_t frames) override {
    auto released = capture_->release_buffer(frames);
    if (!released) return err(system_error_text(released.error()));
    return {};
  }
  Result<bool> wait_for_packet(std::chrono::milliseconds timeout) override {
    auto waited = waiter_.wait_for_packet(timeout);
    if (!waited) return err(system_error_text(waited.error()));
    return waited.value();
  }
  void interrupt() override { wakeups_->interrupt(); }
  // A shared-mode stream's packets come at the engine's period whatever the reader does.
  bool set_read_period(std::chrono::milliseconds) override { return false; }
  void stop() override { (void)client_->stop(); }

 private:
  std::unique_ptr<DeviceEnumerator> enumerator_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<AudioClient> client_;
  std::unique_ptr<CaptureClient> capture_;
  std::unique_ptr<StreamWakeups> wakeups_;
  PacketWaiter waiter_;
  const LoopbackFormat format_;
  const std::optional<std::string> id_;
};

class StackSession : public AudioSession {
 public:
  StackSession(ApartmentScope apartment, StackParts parts)
      : apartment_(std::move(apartment)), parts_(std::move(parts)) {}

  Result<std::vector<AudioOutput>> list_outputs() override {
    auto enumerator = require_object(parts_.stack->create_enumerator());
    if (!enumerator) return err(system_error_text(enumerator.error()));
    // No default output only means that no output is marked.
    const std::optional<std::string> default_id = default_endpoint_id(*enumerator.value());

    auto collection = require_object(enumerator.value()->active_render_endpoints());
    if (!collection) return err(system_error_text(collection.error()));
    auto count = collection.value()->count();
    if (!count) return err(system_error_text(count.error()));

    std::vector<AudioOutput> outputs;
    outputs.reserve(count.value());
    for (std::uint32_t index = 0; index < count.value(); ++index) {
      auto device = require_object(collection.value()->item(index));
      if (!device) return err(system_error_text(device.error()));
      auto id = endpoint_id_text(*device.value());
      if (!id) return err(id.error());
      AudioOutput output;
      output.name = endpoint_name(*parts_.properties, id.value()).value_or("");
      output.is_default = default_id && *default_id == id.value();
      output.id = std::move(id).value();
      outputs.push_back(std::move(output));
    }
    return outputs;
  }

  Result<void> make_default(const std::string& id) override {
    const std::u16string wide_id = utf8_to_utf16(id);
    auto policy = require_object(parts_.stack->create_policy_config());
    if (!policy) return err(system_error_text(policy.error()));
    for (auto role : {Role::console, Role::multimedia, Role::communications}) {
      auto set = policy.value()->set_default_endpoint(wide_id, role);
      if (!set) return err(system_error_text(set.error()));
    }
    return {};
  }

  Result<std::unique_ptr<LoopbackStream>> open_default_loopback() override {
    auto enumerator = require_object(parts_.stack->create_enumerator());
    if (!enumerator) return err(system_error_text(enumerator.error()));
    auto device = require_object(enumerator.value()->default_render_endpoint());
    if (!device) return err(system_error_text(device.error()));
    // Without an identifier the stream cannot say which output it records.
    std::optional<std::string> id;
    if (auto text = endpoint_id_text(*device.value())) id = std::move(text).value();

    auto client = require_object(device.value()->activate_audio_client());
    if (!client) return err(system_error_text(client.error()));
    auto mix = client.value()->mix_format();
    if (!mix) return err(system_error_text(mix.error()));
    if (mix.value().channels == 0) return err(std::string("The output's format has no channels"));
    const LoopbackFormat format{mix.value().samples_per_second, mix.value().channels,
                                is_float_mix_format(mix.value())};
    if (auto initialized =
            client.value()->initialize_loopback(mix.value(), kLoopbackBufferDuration100ns);
        !initialized)
      return err(system_error_text(initialized.error()));
    auto capture = require_object(client.value()->capture_client());
    if (!capture) return err(system_error_text(capture.error()));
    auto wakeups = require_object(client.value()->stream_wakeups());
    if (!wakeups) return err(system_error_text(wakeups.error()));
    if (auto started = client.value()->start(); !started)
      return err(system_error_text(started.error()));
    return std::unique_ptr<LoopbackStream>(std::make_unique<StackLoopback>(
        std::move(enumerator).value(), std::move(device).value(), std::move(client).value(),
        std::move(capture).value(), std::move(wakeups).value(), format, std::move(id)));
  }

 private:
  ApartmentScope apartment_;  // left after every object above is gone
  StackParts parts_;
};

class StackAudioSystem : public AudioSystem {
 public:
  explicit StackAudioSystem(StackParts parts) : parts_(std::move(parts)) {}

  Result<std::unique_ptr<AudioSession>> open_session() override {
    auto apartment = ApartmentScope::enter(*parts_.stack);
    if (!apartment) return err(apartment.error());
    return std::unique_ptr<AudioSession>(
        std::make_unique<StackSession>(std::move(apartment).value(), parts_));
  }

  Result<std::unique_ptr<OutputWatch>> watch_outputs(OutputChangeHandler handler) override {
    auto watch = parts_.stack->watch_endpoints(std::move(handler));
    if (!watch) return err(system_error_text(watch.error()));
    return std::move(watch).value();
  }

 private:
  StackParts parts_;
};

}  // namespace

bool is_float_mix_format(const MixFormat& format) {
  return (format.format_tag == kFormatIeeeFloat || format.format_tag == kFormatExtensible) &&
         format.bits_per_sample == 32;
}

std::shared_ptr<AudioSystem> make_stack_audio_system(StackParts parts) {
  return std::make_shared<StackAudioSystem>(std::move(parts));
}

}  // namespace vexolin_lib::platform::windows_audio
