#pragma once
// The page host of the program: the Edge web view (WebView2) that Windows 11 ships, found the
// way its official loader finds it, showing the embedded page from memory on a private origin.

#include "platform/windows/page_host.hpp"

namespace vexolin_lib::platform::windows_backend {

// The page's own address: a private origin that no network request can reach.
inline constexpr wchar_t kWebViewPageUri[] = L"https://panel.vexolin.invalid/index.html";

// Fails at attach when no web view runtime is installed (for this user or the machine).
std::unique_ptr<PageHost> make_webview2_page_host();

}  // namespace vexolin_lib::platform::windows_backend
