#include "platform/windows/shell/webview2_runtime.hpp"
#include "platform/windows/system/windows_system.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <iterator>

namespace vexolin_lib::platform::windows_backend {
namespace {

struct Channel {
  const wchar_t* client;  // the updater's id of the channel
  const wchar_t* folder;  // its folder under the programs folder
};

// The runtime first, then the browser's preview channels, which carry the runtime too.
constexpr std::array<Channel, 4> kChannels = {{
    {L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"Microsoft\\EdgeWebView\\Application"},
    {L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", L"Microsoft\\Edge Beta\\Application"},
    {L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"Microsoft\\Edge Dev\\Application"},
    {L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", L"Microsoft\\Edge SxS\\Application"},
}};

constexpr wchar_t kDll[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr wchar_t kPolicies[] = L"SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2\\";

// An override of the loader's: the environment variable, else the policy for this program (by
// its file name, or "*" for every program), the machine's before the user's.
std::optional<std::wstring> loader_override(const RuntimeProbe& probe, const wchar_t* variable,
                                            const wchar_t* policy) {
  if (probe.environment)
    if (auto set = probe.environment(variable); set && !set->empty()) return set;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    for (const std::wstring& name : {probe.executable_name, std::wstring(L"*")}) {
      if (name.empty()) continue;
      if (auto set = probe.registry_text(root, std::wstring(kPolicies) + policy, name);
          set && !set->empty())
        return set;
    }
  return std::nullopt;
}

std::optional<std::array<unsigned long, 4>> parse_version(const std::wstring& text) {
  std::array<unsigned long, 4> parts{};
  const wchar_t* at = text.c_str();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (*at < L'0' || *at > L'9') return std::nullopt;
    wchar_t* end = nullptr;
    parts[i] = std::wcstoul(at, &end, 10);
    at = end;
    if (i + 1 < parts.size()) {
      if (*at != L'.') return std::nullopt;
      ++at;
    }
  }
  if (*at != L'\0') return std::nullopt;
  return parts;
}

std::wstring last_component(const std::wstring& folder) {
  std::wstring trimmed = folder;
  while (!trimmed.empty() && (trimmed.back() == L'\\' || trimmed.back() == L'/'))
    trimmed.pop_back();
  const auto slash = trimmed.find_last_of(L"\\/");
  return slash == std::wstring::npos ? trimmed : trimmed.substr(slash + 1);
}

// A runtime in `folder` (its version folder) of version `version`, when it is usable.
std::optional<WebViewRuntime> usable(const RuntimeProbe& probe, const std::wstring& folder,
                                     const std::wstring& version) {
  const auto newer = compare_versions(version, kMinimumRuntimeVersion);
  if (!newer || *newer < 0) return std::nullopt;
  std::wstring base = folder;
  while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  const std::wstring dll = base + kDll;
  if (!probe.file_exists(dll)) return std::nullopt;
  return WebViewRuntime{dll, version};
}

}  // namespace

std::optional<int> compare_versions(const std::wstring& a, const std::wstring& b) {
  const auto left = parse_version(a), right = parse_version(b);
  if (!left || !right) return std::nullopt;
  return *left < *right ? -1 : *left == *right ? 0 : 1;
}

std::optional<WebViewRuntime> find_webview_runtime(const RuntimeProbe& probe) {
  auto found = find_webview_runtimes(probe);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::vector<WebViewRuntime> find_webview_runtimes(const RuntimeProbe& probe) {
  std::vector<WebViewRuntime> found;
  // One runtime recorded at two places is tried once.
  const auto add = [&found](WebViewRuntime runtime) {
    for (const auto& each : found)
      if (each.dll == runtime.dll) return;
    found.push_back(std::move(runtime));
  };
  // A fixed browser folder is the one place: a runtime missing there is not looked for
  // elsewhere, as the loader fails then too. Its version is its own (a fixed runtime's folder
  // has no version for a name).
  if (auto folder = loader_override(probe, L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                    L"BrowserExecutableFolder")) {
    std::wstring base = *folder;
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    if (probe.file_exists(base + kDll)) found.push_back(WebViewRuntime{base + kDll, L""});
    return found;
  }
  const bool reversed = loader_override(probe, L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                                        L"ReleaseChannelPreference") == std::wstring(L"1");
  auto channels = kChannels;
  if (reversed) std::reverse(channels.begin(), channels.end());
  struct Level {
    HKEY root;
    const wchar_t* updater;  // the updater's key at this level
    const std::wstring& programs;
  };
  const Level levels[] = {
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\",
       probe.machine_programs},
      {HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\", probe.user_programs},
  };
  for (const auto& level : levels) {
    for (const auto& channel : channels) {
      // The folder the updater recorded for the channel's web view, with its version as its
      // last part...
      if (auto folder = probe.registry_text(
              level.root, std::wstring(level.updater) + L"ClientState\\" + channel.client,
              L"EBWebView")) {
        if (auto runtime = usable(probe, *folder, last_component(*folder))) {
          add(std::move(*runtime));
          continue;
        }
      }
      // ...else the channel's installed version in its usual folder.
      auto version = probe.registry_text(
          level.root, std::wstring(level.updater) + L"Clients\\" + channel.client, L"pv");
      if (!version || level.programs.empty()) continue;
      if (auto runtime =
              usable(probe, level.programs + L"\\" + channel.folder + L"\\" + *version, *version))
        add(std::move(*runtime));
    }
  }
  return found;
}

RuntimeProbe system_runtime_probe() {
  RuntimeProbe probe;
  probe.registry_text = [](HKEY root, const std::wstring& key,
                           const std::wstring& value) -> std::optional<std::wstring> {
    wchar_t text[1024] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    if (RegGetValueW(root, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(text);
  };
  probe.file_exists = [](const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  };
  probe.environment = [](const std::wstring& name) -> std::optional<std::wstring> {
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableW(name.c_str(), value, std::size(value));
    if (length == 0 || length >= std::size(value)) return std::nullopt;
    return std::wstring(value, length);
  };
  wchar_t program[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::wstring path(program, length);
  probe.executable_name = path.substr(path.find_last_of(L"\\/") + 1);
  probe.machine_programs = known_folder(FOLDERID_ProgramFilesX86).value_or(L"");
  probe.user_programs = known_folder(FOLDERID_LocalAppData).value_or(L"");
  return probe;
}

}  // namespace vexolin_lib::platform::windows_backend
