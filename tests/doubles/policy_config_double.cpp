// A double of the Windows audio stack's policy-configuration class, which Wine does not have:
// an in-process COM server that a test registers under the class's id, so that the program's
// own switch creates it and calls it as it would the system's. Each SetDefaultEndpoint call is
// written to the file VEXOLIN_POLICY_LOG names, as "<endpoint id> <role>"; the file
// VEXOLIN_POLICY_SCRIPT names, read at each call, says how to answer:
//   fail <role> <HRESULT in hex>   that role's call fails with the result
//   hang                           every call waits 10 s before it answers S_OK
// Never shipped.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "com_counted.hpp"
#include "platform/windows/policy_config.hpp"

namespace {

using vexolin_lib::platform::windows_backend::kPolicyConfigClass;
using vexolin_lib::platform::windows_backend::kPolicyConfigInterface;
using vexolin_lib::platform::windows_backend::PolicyConfigInterface;

std::atomic<long> g_objects{0};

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
  PolicyDouble() : Counted(kPolicyConfigInterface) { ++g_objects; }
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
    if (verb == "hang") {
      Sleep(10000);
      return S_OK;
    }
    int failing_role = -1;
    std::string result;
    if (verb == "fail" && script >> failing_role >> result && failing_role == role)
      return static_cast<HRESULT>(std::stoul(result, nullptr, 16));
    return S_OK;
  }

 private:
  ~PolicyDouble() override { --g_objects; }
};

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
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives with the module
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* made = new PolicyDouble;
    const HRESULT result = made->QueryInterface(iid, object);
    made->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    DllGetClassObject(REFCLSID id, REFIID iid, void** object) {
  if (!IsEqualCLSID(id, kPolicyConfigClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return g_objects == 0 ? S_OK : S_FALSE;
}
