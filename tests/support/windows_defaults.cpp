/*
 * Finds render endpoints by id, role or friendly name through COM, and changes the default one.
 * Each public function enters an Apartment, makes an enumerator and takes its devices from it. The
 * lookups end in name_of; the setter compares names, then passes the matching endpoint's id to the
 * policy object. A failed COM call comes back as nullopt or false.
 */
#include "windows_defaults.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <mmdeviceapi.h>

#include "platform/windows/audio/com_audio_stack.hpp"
#include "platform/windows/audio/com_ref.hpp"
#include "platform/windows/audio/policy_config.hpp"

namespace vexolin_test {
namespace {

namespace windows = vexolin_lib::platform::windows_backend;
using windows::ComRef;

// PKEY_Device_FriendlyName
constexpr PROPERTYKEY kFriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

class Apartment {
 public:
  // CoInitializeEx also succeeds with S_FALSE when the thread is already initialized, and that
  // success needs its own CoUninitialize. A failure, such as a thread already in another apartment
  // model, must not be balanced, hence the flag.
  Apartment() : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~Apartment() {
    if (entered_) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  bool entered_;
};

ComRef<IMMDeviceEnumerator> make_enumerator() {
  ComRef<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(windows::kDeviceEnumeratorClass, nullptr, CLSCTX_ALL,
                              windows::kDeviceEnumeratorInterface, enumerator.put_void())))
    enumerator.reset();
  // Empty when creation failed, so callers test it before use.
  return enumerator;
}

std::optional<std::wstring> name_of(IMMDevice& device) {
  ComRef<IPropertyStore> properties;
  if (FAILED(device.OpenPropertyStore(STGM_READ, properties.put()))) return std::nullopt;
  PROPVARIANT value;
  PropVariantInit(&value);
  std::optional<std::wstring> name;
  // GetValue can succeed and still hand back an empty variant when the property is absent, so the
  // type is checked before the string is read.
  if (SUCCEEDED(properties->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR)
    name = value.pwszVal;
  // The clear frees pwszVal; name already holds its own copy.
  PropVariantClear(&value);
  return name;
}

std::optional<std::wstring> id_of(IMMDevice& device) {
  LPWSTR id = nullptr;
  if (FAILED(device.GetId(&id)) || !id) return std::nullopt;
  std::wstring text(id);
  // GetId allocates the string for the caller, who frees it once it is copied.
  CoTaskMemFree(id);
  return text;
}

}  // namespace

std::optional<std::wstring> endpoint_friendly_name(const std::wstring& id) {
  // Declared first so that it is destroyed last, after the COM pointers below it.
  Apartment apartment;
  auto enumerator = make_enumerator();
  ComRef<IMMDevice> device;
  if (!enumerator || FAILED(enumerator->GetDevice(id.c_str(), device.put()))) return std::nullopt;
  return name_of(*device.get());
}

std::optional<std::wstring> default_output_name() {
  Apartment apartment;
  auto enumerator = make_enumerator();
  ComRef<IMMDevice> device;
  if (!enumerator ||
      FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, device.put())))
    return std::nullopt;
  return name_of(*device.get());
}

bool make_default_output(const std::wstring& name) {
  Apartment apartment;
  auto enumerator = make_enumerator();
  ComRef<IMMDeviceCollection> outputs;
  UINT count = 0;
  if (!enumerator ||
      FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, outputs.put())) ||
      FAILED(outputs->GetCount(&count)))
    return false;
  std::optional<std::wstring> id;
  // Stops at the first endpoint of that name whose id could be read. An endpoint without a
  // readable name compares unequal to every name and is passed over.
  for (UINT i = 0; i < count && !id; ++i) {
    ComRef<IMMDevice> device;
    if (SUCCEEDED(outputs->Item(i, device.put())) && name_of(*device.get()) == name)
      id = id_of(*device.get());
  }
  ComRef<windows::PolicyConfigInterface> policy;
  if (!id || FAILED(CoCreateInstance(windows::kPolicyConfigClass, nullptr, CLSCTX_ALL,
                                     windows::kPolicyConfigInterface, policy.put_void())))
    return false;
  // The roles are set one after another: if eMultimedia is refused, eConsole has already been
  // changed and eCommunications is not tried.
  for (const ERole role : {eConsole, eMultimedia, eCommunications})
    if (FAILED(policy->SetDefaultEndpoint(id->c_str(), role))) return false;
  return true;
}

}  // namespace vexolin_test
