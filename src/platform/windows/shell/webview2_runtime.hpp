#pragma once
// Finding the installed Edge web view (WebView2) runtime as its published loader does: machine
// level before user level, each level's channels in the order the runtime, Beta, Dev, Canary;
// a candidate counts only when its EmbeddedBrowserWebView.dll is there and its version is at
// least the one our interfaces need, else the search goes on to the next. What the loader lets
// a machine's owner override is honoured too: a browser folder named by
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER or by the BrowserExecutableFolder policy is the only place
// looked at, and WEBVIEW2_RELEASE_CHANNEL_PREFERENCE or the ReleaseChannelPreference policy set
// to 1 reverses the channels' order.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexolin_lib::platform::windows_backend {

// The oldest runtime that has every interface the page host relies on (the first release).
inline constexpr wchar_t kMinimumRuntimeVersion[] = L"86.0.616.0";
// Where a user without the runtime gets it.
inline constexpr wchar_t kRuntimeDownloadAddress[] =
    L"https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// What the search reads: registry strings and whether a file exists, with the two folders
// runtimes are installed under.
struct RuntimeProbe {
  std::function<std::optional<std::wstring>(HKEY root, const std::wstring& key,
                                            const std::wstring& value)>
      registry_text;
  std::function<bool(const std::wstring& path)> file_exists;
  std::function<std::optional<std::wstring>(const std::wstring& name)> environment;
  std::wstring executable_name;   // the program's file name, which names it in the policies
  std::wstring machine_programs;  // Program Files (x86)
  std::wstring user_programs;     // the user's local application data
};

struct WebViewRuntime {
  std::wstring dll;  // ...\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::wstring version;
};

// Every usable runtime in the order the loader tries them (a fixed browser folder is the only
// one), and the first of them.
std::vector<WebViewRuntime> find_webview_runtimes(const RuntimeProbe& probe);
std::optional<WebViewRuntime> find_webview_runtime(const RuntimeProbe& probe);
// The probe of this machine.
RuntimeProbe system_runtime_probe();

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`; nothing when either is not
// four dot-separated numbers.
std::optional<int> compare_versions(const std::wstring& a, const std::wstring& b);

}  // namespace vexolin_lib::platform::windows_backend
