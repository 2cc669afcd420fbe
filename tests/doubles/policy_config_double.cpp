// A double of the Windows audio stack's policy-configuration class, which Wine does not have:
// an in-process COM server that a test registers under the class's id, so that the program's
// own switch creates it and calls it as it would the system's. Each SetDefaultEndpoint call is
// written to the file VEXOLIN_POLICY_LOG names, as "<endpoint id> <role>"; the file
// VEXOLIN_POLICY_SCRIPT names, read at each call, says how to answer:
//   fail <role> <HRESULT in hex>   that role's call fails with the result
//   hang                           every call waits 10 s before it answers
// Otherwise it acts as the system's class: it refuses an endpoint the system does not know
// (with the system's own result) or one that is not active, and makes an active one the
// default of its flow for the role. The same module serves the device enumerator in the
// test's processes (device_enumerator_double.cpp), which then names that default and tells
// every registered notification client of the change. Never shipped.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "audio_policy_state.hpp"
#include "com_counted.hpp"
#include "device_enumerator_double.hpp"
#include "platform/windows/audio/com_audio_stack.hpp"
#include "platform/windows/audio/com_ref.hpp"
#include "platform/windows/audio/policy_config.hpp"

namespace {

using vexolin_lib::platform::windows_backend::ComRef;
using vexolin_lib::platform::windows_backend::kPolicyConfigClass;
using vexolin_lib::platform::windows_backend::kPolicyConfigInterface;
using vexolin_lib::platform::windows_backend::PolicyConfigInterface;
using vexolin_test::audio_policy::live_objects;

std::wstring variable(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

std::string script_line() {
  const std::wstring path = variable(L"VEXOLIN_POLICY_SCRIPT");
  if (path.empty()) return {};
  std::ifstream in(path.c_str());
  std::string line;
  std::getline(in, line);
  return line;
}

void note(const std::wstring& endpoint, int role) {
  const std::wstring path = variable(L"VEXOLIN_POLICY_LOG");
  if (path.empty()) return;
  char id[512] = {};
  WideCharToMultiByte(CP_UTF8, 0, endpoint.c_str(), -1, id, sizeof id - 1, nullptr, nullptr);
  std::ofstream(path.c_str(), std::ios::app) << id << " " << role << "\n";
}

class PolicyDouble final : public vexolin_test::Counted<PolicyConfigInterface> {
 public:
  PolicyDouble() : Counted(kPolicyConfigInterface) { ++live_objects(); }
  HRESULT STDMETHODCALLTYPE unused_slot_3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE unused_slot_4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE unused_slot_5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE unused_slot_6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE unused_slot_7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE unused_slot_8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE unused_slot_9() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE unused_slot_10() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE unused_slot_11() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE unused_slot_12() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(PCWSTR endpoint, ERole role) override {
    if (!endpoint) return E_POINTER;
    note(endpoint, static_cast<int>(role));
    std::istringstream script(script_line());
    std::string verb;
    script >> verb;
    if (verb == "hang") Sleep(10000);  // and then it answers as it would have
    int failing_role = -1;
    std::string result;
    if (verb == "fail" && script >> failing_role >> result && failing_role == role)
      return static_cast<HRESULT>(std::stoul(result, nullptr, 16));
    return make_default(endpoint, role);
  }

 private:
  ~PolicyDouble() override { --live_objects(); }

  static HRESULT make_default(PCWSTR endpoint, ERole role) {
    if (role < eConsole || role > eCommunications) return E_INVALIDARG;
    ComRef<IMMDeviceEnumerator> system(vexolin_test::audio_policy::system_enumerator());
    if (!system) return REGDB_E_CLASSNOTREG;
    ComRef<IMMDevice> device;
    if (const HRESULT found = system->GetDevice(endpoint, device.put()); FAILED(found))
      return found;
    DWORD state = 0;
    ComRef<IMMEndpoint> kind;
    EDataFlow flow = eRender;
    if (FAILED(device->GetState(&state)) || state != DEVICE_STATE_ACTIVE) return E_INVALIDARG;
    if (FAILED(device->QueryInterface(__uuidof(IMMEndpoint), kind.put_void())) ||
        FAILED(kind->GetDataFlow(&flow)))
      return E_UNEXPECTED;
    return vexolin_test::audio_policy::store_default(flow, role, endpoint);
  }
};

HRESULT make_policy_config(REFIID iid, void** object) {
  auto* made = new PolicyDouble;
  const HRESULT result = made->QueryInterface(iid, object);
  made->Release();
  return result;
}

// The class factory of one class, which lives with the module.
template <HRESULT (*make)(REFIID, void**)>
class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return make(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory<make_policy_config> g_policy_factory;
Factory<vexolin_test::audio_policy::make_enumerator> g_enumerator_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    DllGetClassObject(REFCLSID id, REFIID iid, void** object) {
  if (IsEqualCLSID(id, kPolicyConfigClass)) return g_policy_factory.QueryInterface(iid, object);
  if (IsEqualCLSID(id, vexolin_lib::platform::windows_backend::kDeviceEnumeratorClass))
    return g_enumerator_factory.QueryInterface(iid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return live_objects() == 0 ? S_OK : S_FALSE;
}
