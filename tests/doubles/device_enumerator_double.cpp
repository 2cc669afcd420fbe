// The system's device enumerator as the policy double leaves it: every call goes to Wine's
// own enumerator, except that the default endpoint of a flow and role is the one the policy
// class made the default (Wine's stays its "PulseAudio" endpoint whatever the server's default
// is), and that notification clients also hear of every default the policy class changed.
#include "device_enumerator_double.hpp"

#include "audio_policy_state.hpp"
#include "com_counted.hpp"
#include "platform/windows/audio/com_audio_stack.hpp"
#include "platform/windows/audio/com_ref.hpp"

namespace vexolin_test::audio_policy {
namespace {

using vexolin_lib::platform::windows_backend::ComRef;

class EnumeratorDouble final : public Counted<IMMDeviceEnumerator> {
 public:
  explicit EnumeratorDouble(IMMDeviceEnumerator* system)
      : Counted(vexolin_lib::platform::windows_backend::kDeviceEnumeratorInterface),
        system_(system) {
    ++live_objects();
  }

  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD states,
                                               IMMDeviceCollection** devices) override {
    return system_->EnumAudioEndpoints(flow, states, devices);
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                    IMMDevice** endpoint) override {
    if (!endpoint) return E_POINTER;
    // A default that has gone since is replaced by the system's, as Windows picks another.
    if (const auto made = stored_default(flow, role)) {
      ComRef<IMMDevice> device;
      DWORD state = 0;
      if (SUCCEEDED(system_->GetDevice(made->c_str(), device.put())) &&
          SUCCEEDED(device->GetState(&state)) && state == DEVICE_STATE_ACTIVE) {
        *endpoint = device.get();
        (*endpoint)->AddRef();
        return S_OK;
      }
    }
    return system_->GetDefaultAudioEndpoint(flow, role, endpoint);
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
    return system_->GetDevice(id, device);
  }
  HRESULT STDMETHODCALLTYPE
  RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (!client) return E_POINTER;
    const HRESULT registered = system_->RegisterEndpointNotificationCallback(client);
    if (SUCCEEDED(registered)) add_client(client);
    return registered;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (!client) return E_POINTER;
    remove_client(client);
    return system_->UnregisterEndpointNotificationCallback(client);
  }

 private:
  ~EnumeratorDouble() override { --live_objects(); }
  ComRef<IMMDeviceEnumerator> system_;
};

}  // namespace

HRESULT make_enumerator(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IMMDeviceEnumerator* system = system_enumerator();
  if (!system) return REGDB_E_CLASSNOTREG;
  // Outside a test's processes the system's own serves.
  if (!in_a_test()) {
    const HRESULT result = system->QueryInterface(iid, object);
    system->Release();
    return result;
  }
  auto* made = new EnumeratorDouble(system);
  const HRESULT result = made->QueryInterface(iid, object);
  made->Release();
  return result;
}

}  // namespace vexolin_test::audio_policy
