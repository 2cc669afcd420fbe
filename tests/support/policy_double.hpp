#pragma once
// The audio policy double (tests/doubles/policy_config_double.cpp) registered for as long as
// this object lives, in the classes root (which Wine keeps for the machine): under the
// policy-configuration class's id, and under the device enumerator's, whose Wine registration
// it puts back at the end. Its log and script files are in the temporary folder; the program's
// processes started meanwhile inherit where they are. The defaults it made go with it.
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace vexolin_test {

class PolicyDouble {
 public:
  // `server`: the double's DLL, as a path of the build machine.
  explicit PolicyDouble(const std::string& server) {
    const std::wstring path = L"Z:" + std::wstring(server.begin(), server.end());
    wchar_t system[MAX_PATH] = {};
    DWORD bytes = sizeof system - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, kEnumeratorServerKey, nullptr, RRF_RT_REG_SZ, nullptr,
                     system, &bytes) == ERROR_SUCCESS)
      system_enumerator_ = system;
    serve(kPolicyServerKey, path);
    serve(kEnumeratorServerKey, path);
    RegDeleteTreeW(HKEY_CURRENT_USER, kDefaultsKey);
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    log_ = std::wstring(folder) + L"vexolin-policy.log";
    script_ = std::wstring(folder) + L"vexolin-policy.script";
    DeleteFileW(log_.c_str());
    DeleteFileW(script_.c_str());
    SetEnvironmentVariableW(L"VEXOLIN_POLICY_LOG", log_.c_str());
    SetEnvironmentVariableW(L"VEXOLIN_POLICY_SCRIPT", script_.c_str());
  }
  ~PolicyDouble() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{870AF99C-171D-4F9E-AF0D-E63DF40C2BC9}");
    if (!system_enumerator_.empty()) serve(kEnumeratorServerKey, system_enumerator_);
    RegDeleteTreeW(HKEY_CURRENT_USER, kDefaultsKey);
    SetEnvironmentVariableW(L"VEXOLIN_POLICY_LOG", nullptr);
    SetEnvironmentVariableW(L"VEXOLIN_POLICY_SCRIPT", nullptr);
    DeleteFileW(log_.c_str());
    DeleteFileW(script_.c_str());
  }
  PolicyDouble(const PolicyDouble&) = delete;
  PolicyDouble& operator=(const PolicyDouble&) = delete;

  // How the double answers from now on: "fail <role> <HRESULT in hex>", "hang", or nothing.
  void script(const std::string& line) { std::ofstream(script_.c_str()) << line << "\n"; }
  // Its calls so far, "<endpoint id> <role>" each.
  std::vector<std::string> calls() const {
    std::ifstream in(log_.c_str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static void serve(const wchar_t* key, const std::wstring& path) {
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key, nullptr, REG_SZ, path.c_str(),
                    static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key, L"ThreadingModel", REG_SZ, L"Both", sizeof L"Both");
  }

  static constexpr wchar_t kPolicyServerKey[] =
      L"CLSID\\{870AF99C-171D-4F9E-AF0D-E63DF40C2BC9}\\InprocServer32";
  static constexpr wchar_t kEnumeratorServerKey[] =
      L"CLSID\\{BCDE0395-E52F-467C-8E3D-C4579291692E}\\InprocServer32";
  static constexpr wchar_t kDefaultsKey[] = L"Software\\Vexolin test doubles\\Audio policy";
  std::wstring system_enumerator_, log_, script_;
};

}  // namespace vexolin_test
