#pragma once
// The policy-configuration class double (tests/doubles/policy_config_double.cpp) registered
// under the class's id for as long as this object lives, in the classes root (which Wine keeps
// for the machine), with its log and script files in the temporary folder. The program's
// processes started meanwhile inherit where the files are.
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
    const std::wstring key = std::wstring(kClassKey) + L"\\InprocServer32";
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, path.c_str(),
                    static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), L"ThreadingModel", REG_SZ, L"Both",
                    sizeof L"Both");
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
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);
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
  static constexpr wchar_t kClassKey[] = L"CLSID\\{870AF99C-171D-4F9E-AF0D-E63DF40C2BC9}";
  std::wstring log_, script_;
};

}  // namespace vexolin_test
