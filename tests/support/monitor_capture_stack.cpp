/*
 * Wraps an audio stack so that recording the default output reads from a capture endpoint, a
 * monitor found by its friendly name, instead of from the output itself. Each layer wraps what the
 * layer below returns: the stack makes the enumerator, which makes the device, then the client,
 * then the capture client and wake-ups. The monitor's name travels down as far as the device,
 * where activation opens it. One StreamCalls object is shared by all layers, and the innermost two
 * count calls in it. The remaining calls are forwarded unchanged.
 */
#include "monitor_capture_stack.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <mmdeviceapi.h>

#include "platform/windows/audio/com_audio_stack.hpp"
#include "platform/windows/audio/com_ref.hpp"
#include "windows_defaults.hpp"

namespace vexolin_test {
namespace {

namespace platform = vexolin_lib::platform;
using platform::windows_audio::AudioResult;
using platform::windows_backend::ComRef;

// PKEY_Device_FriendlyName
constexpr PROPERTYKEY kFriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

// The active capture endpoint with that friendly name, with a reference for the caller.
IMMDevice* find_capture_endpoint(const std::wstring& name) {
  // CoCreateInstance needs COM initialised on the calling thread, so the apartment must be entered
  // before a search.
  ComRef<IMMDeviceEnumerator> enumerator;
  ComRef<IMMDeviceCollection> collection;
  UINT count = 0;
  // Each step uses the pointer the previous one filled in, so the order of the || chain matters. A
  // failure gives nullptr, which the caller cannot tell from a name that was not found.
  if (FAILED(CoCreateInstance(platform::windows_backend::kDeviceEnumeratorClass, nullptr,
                              CLSCTX_ALL, platform::windows_backend::kDeviceEnumeratorInterface,
                              enumerator.put_void())) ||
      FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.put())) ||
      FAILED(collection->GetCount(&count)))
    return nullptr;
  for (UINT i = 0; i < count; ++i) {
    ComRef<IMMDevice> device;
    ComRef<IPropertyStore> properties;
    // An endpoint that cannot be opened is skipped, so one bad device does not end the search for
    // the others.
    if (FAILED(collection->Item(i, device.put())) ||
        FAILED(device->OpenPropertyStore(STGM_READ, properties.put())))
      continue;
    PROPVARIANT value;
    PropVariantInit(&value);
    // The type is checked before pwszVal is read, because a property that is not set still
    // succeeds, with VT_EMPTY and no string. The comparison is exact, including case.
    const bool match = SUCCEEDED(properties->GetValue(kFriendlyName, &value)) &&
                       value.vt == VT_LPWSTR && name == value.pwszVal;
    // Frees the string that pwszVal points to, so the match has to be decided before this and the
    // value cleared on both paths.
    PropVariantClear(&value);
    if (match) {
      IMMDevice* found = device.get();
      // The local reference is released when this scope ends; the extra one keeps the endpoint
      // alive for the caller. With duplicate names the first endpoint wins.
      found->AddRef();
      return found;
    }
  }
  return nullptr;
}

using StreamCalls = MonitorCaptureStack::StreamCalls;

// The stream's own capture client, its calls counted.
class CountedCapture : public platform::windows_audio::CaptureClient {
 public:
  CountedCapture(std::unique_ptr<platform::windows_audio::CaptureClient> capture,
                 std::shared_ptr<StreamCalls> calls)
      : capture_(std::move(capture)), calls_(std::move(calls)) {}
  AudioResult<std::uint32_t> next_packet_size() override {
    auto size = capture_->next_packet_size();
    ++calls_->sizes;
    // A failed result holds no value, so success is tested first. Results of 480, 0 and an error
    // add three to sizes and one to empty_sizes.
    if (size && size.value() == 0) ++calls_->empty_sizes;
    return size;
  }
  AudioResult<platform::windows_audio::CapturePacket> get_buffer() override {
    // Counted before the call, so attempts that fail are included.
    ++calls_->packets;
    return capture_->get_buffer();
  }
  AudioResult<void> release_buffer(std::uint32_t frames) override {
    return capture_->release_buffer(frames);
  }

 private:
  std::unique_ptr<platform::windows_audio::CaptureClient> capture_;
  std::shared_ptr<StreamCalls> calls_;
};

// The stream's own wake-ups, its waits counted.
class CountedWakeups : public platform::windows_audio::StreamWakeups {
 public:
  CountedWakeups(std::unique_ptr<platform::windows_audio::StreamWakeups> wakeups,
                 std::shared_ptr<StreamCalls> calls)
      : wakeups_(std::move(wakeups)), calls_(std::move(calls)) {}
  bool signals_packets() const override { return wakeups_->signals_packets(); }
  Woken wait(std::chrono::milliseconds timeout, bool on_packet) override {
    // Counted before blocking, so a wait still in progress is already in the number.
    ++calls_->waits;
    return wakeups_->wait(timeout, on_packet);
  }
  void interrupt() override { wakeups_->interrupt(); }

 private:
  std::unique_ptr<platform::windows_audio::StreamWakeups> wakeups_;
  std::shared_ptr<StreamCalls> calls_;
};

// Puts the counting wrappers around the capture client and the wake-ups as they are handed out.
class CountedClient : public platform::windows_audio::AudioClient {
 public:
  CountedClient(std::unique_ptr<platform::windows_audio::AudioClient> client,
                std::shared_ptr<StreamCalls> calls)
      : client_(std::move(client)), calls_(std::move(calls)) {}
  AudioResult<platform::windows_audio::MixFormat> mix_format() override {
    return client_->mix_format();
  }
  AudioResult<void> initialize_loopback(const platform::windows_audio::MixFormat& format,
                                        std::int64_t buffer_duration_100ns) override {
    return client_->initialize_loopback(format, buffer_duration_100ns);
  }
  AudioResult<std::unique_ptr<platform::windows_audio::CaptureClient>> capture_client() override {
    auto capture = client_->capture_client();
    // An error or a null pointer goes back as it came, since the wrapper dereferences its inner
    // object without a check.
    if (!capture || !capture.value()) return capture;
    return std::unique_ptr<platform::windows_audio::CaptureClient>(
        std::make_unique<CountedCapture>(std::move(capture.value()), calls_));
  }
  AudioResult<std::unique_ptr<platform::windows_audio::StreamWakeups>> stream_wakeups() override {
    auto wakeups = client_->stream_wakeups();
    if (!wakeups || !wakeups.value()) return wakeups;
    return std::unique_ptr<platform::windows_audio::StreamWakeups>(
        std::make_unique<CountedWakeups>(std::move(wakeups.value()), calls_));
  }
  AudioResult<void> start() override { return client_->start(); }
  AudioResult<void> stop() override { return client_->stop(); }

 private:
  std::unique_ptr<platform::windows_audio::AudioClient> client_;
  std::shared_ptr<StreamCalls> calls_;
};

// The monitor that records what the output of that id plays: its sink's, by the output's name.
// Wine's own endpoint "PulseAudio" stands for the server's default sink, whose monitor the
// stack was given.
std::wstring monitor_of(const std::u16string& id, const std::wstring& server_default) {
  // Both strings hold 16-bit units on Windows, so copying unit by unit keeps the id intact.
  const auto name = endpoint_friendly_name(std::wstring(id.begin(), id.end()));
  if (!name || *name == L"PulseAudio") return server_default;
  // An output named "Speakers" gives "Monitor of Speakers", which must equal the capture
  // endpoint's friendly name exactly.
  return L"Monitor of " + *name;
}

// The default output under its own id, recorded from the monitor.
class MonitoredDevice : public platform::windows_audio::Device {
 public:
  MonitoredDevice(std::unique_ptr<platform::windows_audio::Device> output, std::wstring monitor,
                  std::shared_ptr<StreamCalls> calls)
      : output_(std::move(output)), monitor_(std::move(monitor)), calls_(std::move(calls)) {}
  AudioResult<std::u16string> id() override { return output_->id(); }
  AudioResult<std::unique_ptr<platform::windows_audio::AudioClient>> activate_audio_client()
      override {
    // Looked up at each activation, so the monitor must be active at that moment, not when the
    // device was made.
    IMMDevice* found = find_capture_endpoint(monitor_);
    // Also reached when the enumeration itself failed. Recording never falls back to another
    // endpoint.
    if (!found) return vexolin_lib::err(platform::SystemError{0x80070490, "no such monitor"});
    // Passes on the reference that the search added, so it is not released here.
    auto client = platform::windows_backend::adopt_endpoint(
                      found, platform::windows_backend::EndpointFlow::capture)
                      ->activate_audio_client();
    if (!client || !client.value()) return client;
    return std::unique_ptr<platform::windows_audio::AudioClient>(
        std::make_unique<CountedClient>(std::move(client.value()), calls_));
  }

 private:
  std::unique_ptr<platform::windows_audio::Device> output_;
  std::wstring monitor_;
  std::shared_ptr<StreamCalls> calls_;
};

// Asks for the default output anew on each call, so the monitor chosen follows a change of
// default.
class MonitoringEnumerator : public platform::windows_audio::DeviceEnumerator {
 public:
  MonitoringEnumerator(std::unique_ptr<platform::windows_audio::DeviceEnumerator> enumerator,
                       std::wstring monitor, std::shared_ptr<StreamCalls> calls)
      : enumerator_(std::move(enumerator)),
        monitor_(std::move(monitor)),
        calls_(std::move(calls)) {}
  AudioResult<std::unique_ptr<platform::windows_audio::Device>> default_render_endpoint() override {
    auto output = enumerator_->default_render_endpoint();
    if (!output || !output.value()) return output;
    // Read before the output is moved into the wrapper below; without an id the whole lookup
    // fails.
    auto id = output.value()->id();
    if (!id) return vexolin_lib::err(id.error());
    std::wstring monitor = monitor_of(id.value(), monitor_);
    return std::unique_ptr<platform::windows_audio::Device>(
        std::make_unique<MonitoredDevice>(std::move(output.value()), std::move(monitor), calls_));
  }
  AudioResult<std::unique_ptr<platform::windows_audio::DeviceCollection>> active_render_endpoints()
      override {
    // These devices are not wrapped: activating one opens the output itself, and its calls are not
    // counted.
    return enumerator_->active_render_endpoints();
  }

 private:
  std::unique_ptr<platform::windows_audio::DeviceEnumerator> enumerator_;
  std::wstring monitor_;
  std::shared_ptr<StreamCalls> calls_;
};

}  // namespace

MonitorCaptureStack::MonitorCaptureStack(std::shared_ptr<platform::windows_audio::AudioStack> stack,
                                         std::wstring monitor)
    : stack_(std::move(stack)), monitor_(std::move(monitor)) {}

AudioResult<std::uint32_t> MonitorCaptureStack::enter_apartment() {
  return stack_->enter_apartment();
}

void MonitorCaptureStack::leave_apartment() {
  stack_->leave_apartment();
}

AudioResult<std::unique_ptr<platform::windows_audio::DeviceEnumerator>>
MonitorCaptureStack::create_enumerator() {
  // Counts attempts, including those that fail.
  ++enumerators;
  auto enumerator = stack_->create_enumerator();
  if (!enumerator) return enumerator;
  // Every enumerator gets the same counters, so the numbers add up over all streams opened through
  // this stack.
  return std::unique_ptr<platform::windows_audio::DeviceEnumerator>(
      std::make_unique<MonitoringEnumerator>(std::move(enumerator.value()), monitor_, calls));
}

AudioResult<std::unique_ptr<platform::windows_audio::PolicyConfig>>
MonitorCaptureStack::create_policy_config() {
  return stack_->create_policy_config();
}

AudioResult<std::unique_ptr<platform::OutputWatch>> MonitorCaptureStack::watch_endpoints(
    platform::OutputChangeHandler handler) {
  return stack_->watch_endpoints(std::move(handler));
}

}  // namespace vexolin_test
