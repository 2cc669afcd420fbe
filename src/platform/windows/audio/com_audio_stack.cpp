#include "platform/windows/audio/com_audio_stack.hpp"

#include <audioclient.h>

#include <algorithm>
#include <cstdint>

#include "platform/windows/audio/com_error.hpp"
#include "platform/windows/audio/com_ref.hpp"
#include "platform/windows/audio/policy_config.hpp"
#include "platform/windows/system/windows_text.hpp"

namespace vexolin_lib::platform::windows_backend {

// What the Windows audio algorithms run over, given here over COM.
using namespace windows_audio;
namespace {

// A call that succeeded without handing back an object counts as failed.
SystemError no_object() {
  return {codes::pointer, system_message(codes::pointer)};
}

using SharedHandle = std::shared_ptr<void>;

SharedHandle make_event() {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event) return nullptr;
  return SharedHandle(event, CloseHandle);
}

class ComCaptureClient : public CaptureClient {
 public:
  explicit ComCaptureClient(ComRef<IAudioCaptureClient> client) : client_(std::move(client)) {}

  AudioResult<std::uint32_t> next_packet_size() override {
    UINT32 frames = 0;
    if (const HRESULT hr = client_->GetNextPacketSize(&frames); FAILED(hr))
      return err(com_error(hr, client_.get()));
    return frames;
  }

  AudioResult<CapturePacket> get_buffer() override {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    // Success includes AUDCLNT_S_BUFFER_EMPTY: no frames, nothing to read.
    if (const HRESULT hr = client_->GetBuffer(&data, &frames, &flags, nullptr, nullptr); FAILED(hr))
      return err(com_error(hr, client_.get()));
    return CapturePacket{data, frames, static_cast<std::uint32_t>(flags)};
  }

  AudioResult<void> release_buffer(std::uint32_t frames) override {
    if (const HRESULT hr = client_->ReleaseBuffer(frames); FAILED(hr))
      return err(com_error(hr, client_.get()));
    return {};
  }

 private:
  ComRef<IAudioCaptureClient> client_;
};

// The stream's event, where the engine was given one, and the reader's own interrupt: two
// auto-reset events. Without an interrupt event (the system had none to give) a wait cannot be
// ended early.
class ComStreamWakeups : public StreamWakeups {
 public:
  explicit ComStreamWakeups(SharedHandle packet_event)
      : packet_event_(std::move(packet_event)), interrupt_event_(make_event()) {}

  bool signals_packets() const override { return packet_event_ != nullptr; }

  Woken wait(std::chrono::milliseconds timeout, bool on_packet) override {
    const DWORD limit = static_cast<DWORD>(std::max<std::int64_t>(timeout.count(), 0));
    if (on_packet && packet_event_) {
      HANDLE waited_on[] = {packet_event_.get(), interrupt_event_.get()};
      const DWORD woken = WaitForMultipleObjects(interrupt_event_ ? 2 : 1, waited_on, FALSE, limit);
      if (woken == WAIT_OBJECT_0) return Woken::packet;
      return woken == WAIT_OBJECT_0 + 1 ? Woken::interrupt : Woken::timeout;
    }
    if (!interrupt_event_) {
      Sleep(limit);
      return Woken::timeout;
    }
    return WaitForSingleObject(interrupt_event_.get(), limit) == WAIT_OBJECT_0 ? Woken::interrupt
                                                                               : Woken::timeout;
  }

  void interrupt() override {
    if (interrupt_event_) SetEvent(interrupt_event_.get());
  }

 private:
  SharedHandle packet_event_;
  SharedHandle interrupt_event_;
};

class ComAudioClient : public AudioClient {
 public:
  // `device` is the endpoint the client was activated on: a client whose Initialize failed is
  // replaced by a new one of it.
  ComAudioClient(ComRef<IAudioClient> client, ComRef<IMMDevice> device, EndpointFlow flow)
      : client_(std::move(client)), device_(std::move(device)), flow_(flow) {}
  ~ComAudioClient() override { free_mix_format(); }
  ComAudioClient(const ComAudioClient&) = delete;
  ComAudioClient& operator=(const ComAudioClient&) = delete;

  AudioResult<MixFormat> mix_format() override {
    free_mix_format();
    if (const HRESULT hr = client_->GetMixFormat(&mix_); FAILED(hr))
      return err(com_error(hr, client_.get()));
    if (!mix_) return err(no_object());
    return MixFormat{mix_->wFormatTag, mix_->nChannels,
                     static_cast<std::uint32_t>(mix_->nSamplesPerSec), mix_->wBitsPerSample};
  }

  AudioResult<void> initialize_loopback(const MixFormat& format,
                                        std::int64_t buffer_duration_100ns) override {
    // The stream is opened with the mix format exactly as the stack gave it (an extensible
    // format carries more than the core keeps); one made from the core's copy serves a caller
    // that never asked for it.
    WAVEFORMATEX plain{};
    const WAVEFORMATEX* used = mix_;
    if (!used) {
      plain.wFormatTag = format.format_tag;
      plain.nChannels = format.channels;
      plain.nSamplesPerSec = format.samples_per_second;
      plain.wBitsPerSample = format.bits_per_sample;
      plain.nBlockAlign = static_cast<WORD>(format.channels * format.bits_per_sample / 8);
      plain.nAvgBytesPerSec = plain.nSamplesPerSec * plain.nBlockAlign;
      used = &plain;
    }
    const DWORD flags = flow_ == EndpointFlow::render ? kLoopbackStreamFlag : 0;
    // The stream signals its packets where it can; a stack that refuses that still records,
    // and its reader then looks for packets now and then. A shared-mode stream that signals
    // its packets is given neither a buffer duration nor a period: the engine sizes both.
    SharedHandle event = make_event();
    if (event) {
      const HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags | kEventStreamFlag, 0,
                                             0, used, nullptr);
      if (SUCCEEDED(hr)) {
        const HRESULT handed = client_->SetEventHandle(event.get());
        if (SUCCEEDED(handed)) packet_event_ = std::move(event);
        free_mix_format();
        if (FAILED(handed)) return err(com_error(handed, client_.get()));
        return {};
      }
      // A client whose Initialize failed may refuse every later one (E_ALREADY_INITIALIZED):
      // the plain stream is asked of a new client of the same endpoint.
      auto fresh = activate(device_);
      if (!fresh) {
        free_mix_format();
        return err(fresh.error());
      }
      client_ = std::move(fresh.value());
    }
    const HRESULT hr =
        client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags,
                            static_cast<REFERENCE_TIME>(buffer_duration_100ns), 0, used, nullptr);
    free_mix_format();
    if (FAILED(hr)) return err(com_error(hr, client_.get()));
    return {};
  }

  static AudioResult<ComRef<IAudioClient>> activate(const ComRef<IMMDevice>& device) {
    ComRef<IAudioClient> client;
    if (const HRESULT hr =
            device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
        FAILED(hr))
      return err(com_error(hr, device.get()));
    if (!client) return err(no_object());
    return client;
  }

  AudioResult<std::unique_ptr<CaptureClient>> capture_client() override {
    ComRef<IAudioCaptureClient> capture;
    if (const HRESULT hr = client_->GetService(__uuidof(IAudioCaptureClient), capture.put_void());
        FAILED(hr))
      return err(com_error(hr, client_.get()));
    if (!capture) return err(no_object());
    return std::unique_ptr<CaptureClient>(std::make_unique<ComCaptureClient>(std::move(capture)));
  }

  AudioResult<std::unique_ptr<StreamWakeups>> stream_wakeups() override {
    return std::unique_ptr<StreamWakeups>(std::make_unique<ComStreamWakeups>(packet_event_));
  }

  AudioResult<void> start() override {
    if (const HRESULT hr = client_->Start(); FAILED(hr)) return err(com_error(hr, client_.get()));
    return {};
  }

  AudioResult<void> stop() override {
    if (const HRESULT hr = client_->Stop(); FAILED(hr)) return err(com_error(hr, client_.get()));
    return {};
  }

 private:
  void free_mix_format() {
    if (mix_) CoTaskMemFree(std::exchange(mix_, nullptr));
  }

  ComRef<IAudioClient> client_;
  ComRef<IMMDevice> device_;
  EndpointFlow flow_;
  WAVEFORMATEX* mix_ = nullptr;
  SharedHandle packet_event_;
};

class ComDevice : public Device {
 public:
  ComDevice(ComRef<IMMDevice> device, EndpointFlow flow)
      : device_(std::move(device)), flow_(flow) {}

  AudioResult<std::u16string> id() override {
    LPWSTR text = nullptr;
    if (const HRESULT hr = device_->GetId(&text); FAILED(hr))
      return err(com_error(hr, device_.get()));
    if (!text) return err(no_object());
    std::u16string units(reinterpret_cast<const char16_t*>(text));
    CoTaskMemFree(text);
    return units;
  }

  AudioResult<std::unique_ptr<AudioClient>> activate_audio_client() override {
    auto client = ComAudioClient::activate(device_);
    if (!client) return err(client.error());
    return std::unique_ptr<AudioClient>(
        std::make_unique<ComAudioClient>(std::move(client.value()), device_.share(), flow_));
  }

 private:
  ComRef<IMMDevice> device_;
  EndpointFlow flow_;
};

class ComDeviceCollection : public DeviceCollection {
 public:
  explicit ComDeviceCollection(ComRef<IMMDeviceCollection> collection)
      : collection_(std::move(collection)) {}

  AudioResult<std::uint32_t> count() override {
    UINT count = 0;
    if (const HRESULT hr = collection_->GetCount(&count); FAILED(hr))
      return err(com_error(hr, collection_.get()));
    return static_cast<std::uint32_t>(count);
  }

  AudioResult<std::unique_ptr<Device>> item(std::uint32_t index) override {
    ComRef<IMMDevice> device;
    if (const HRESULT hr = collection_->Item(index, device.put()); FAILED(hr))
      return err(com_error(hr, collection_.get()));
    if (!device) return err(no_object());
    return std::unique_ptr<Device>(
        std::make_unique<ComDevice>(std::move(device), EndpointFlow::render));
  }

 private:
  ComRef<IMMDeviceCollection> collection_;
};

class ComDeviceEnumerator : public DeviceEnumerator {
 public:
  explicit ComDeviceEnumerator(ComRef<IMMDeviceEnumerator> enumerator)
      : enumerator_(std::move(enumerator)) {}

  AudioResult<std::unique_ptr<Device>> default_render_endpoint() override {
    ComRef<IMMDevice> device;
    if (const HRESULT hr = enumerator_->GetDefaultAudioEndpoint(eRender, eMultimedia, device.put());
        FAILED(hr))
      return err(com_error(hr, enumerator_.get()));
    if (!device) return err(no_object());
    return std::unique_ptr<Device>(
        std::make_unique<ComDevice>(std::move(device), EndpointFlow::render));
  }

  AudioResult<std::unique_ptr<DeviceCollection>> active_render_endpoints() override {
    ComRef<IMMDeviceCollection> collection;
    if (const HRESULT hr =
            enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put());
        FAILED(hr))
      return err(com_error(hr, enumerator_.get()));
    if (!collection) return err(no_object());
    return std::unique_ptr<DeviceCollection>(
        std::make_unique<ComDeviceCollection>(std::move(collection)));
  }

 private:
  ComRef<IMMDeviceEnumerator> enumerator_;
};

class ComPolicyConfig : public platform::windows_audio::PolicyConfig {
 public:
  explicit ComPolicyConfig(ComRef<PolicyConfigInterface> policy) : policy_(std::move(policy)) {}

  AudioResult<void> set_default_endpoint(std::u16string_view id, Role role) override {
    const std::wstring terminated(id.begin(), id.end());  // c_str() adds the one NUL
    const HRESULT hr = policy_->SetDefaultEndpoint(terminated.c_str(), static_cast<ERole>(role));
    if (FAILED(hr)) return err(com_error(hr, policy_.get(), kPolicyConfigInterface));
    return {};
  }

 private:
  ComRef<PolicyConfigInterface> policy_;
};

class ComAudioStack : public AudioStack {
 public:
  AudioResult<std::uint32_t> enter_apartment() override {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return err(com_error(hr));
    return hr == S_FALSE ? codes::already_entered : codes::ok;
  }

  void leave_apartment() override { CoUninitialize(); }

  AudioResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() override {
    ComRef<IMMDeviceEnumerator> enumerator;
    if (const HRESULT hr = CoCreateInstance(kDeviceEnumeratorClass, nullptr, CLSCTX_ALL,
                                            kDeviceEnumeratorInterface, enumerator.put_void());
        FAILED(hr))
      return err(com_error(hr));
    if (!enumerator) return err(no_object());
    return std::unique_ptr<DeviceEnumerator>(
        std::make_unique<ComDeviceEnumerator>(std::move(enumerator)));
  }

  AudioResult<std::unique_ptr<platform::windows_audio::PolicyConfig>> create_policy_config()
      override {
    ComRef<PolicyConfigInterface> policy;
    if (const HRESULT hr = CoCreateInstance(kPolicyConfigClass, nullptr, CLSCTX_ALL,
                                            kPolicyConfigInterface, policy.put_void());
        FAILED(hr))
      return err(com_error(hr));
    if (!policy) return err(no_object());
    return std::unique_ptr<platform::windows_audio::PolicyConfig>(
        std::make_unique<ComPolicyConfig>(std::move(policy)));
  }

  AudioResult<std::unique_ptr<OutputWatch>> watch_endpoints(OutputChangeHandler handler) override {
    return watch_render_endpoints(std::move(handler));
  }
};

}  // namespace

std::shared_ptr<AudioStack> make_com_audio_stack() {
  return std::make_shared<ComAudioStack>();
}

std::unique_ptr<Device> adopt_endpoint(IMMDevice* endpoint, EndpointFlow flow) {
  return std::make_unique<ComDevice>(ComRef<IMMDevice>(endpoint), flow);
}

}  // namespace vexolin_lib::platform::windows_backend
