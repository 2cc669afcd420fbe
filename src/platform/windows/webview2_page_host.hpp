#pragma once
// The page host of the program: the Edge web view (WebView2) that Windows 11 ships, found the
// way its published loader finds it, showing the embedded page from memory on a private origin.
// It takes the keyboard when its window does, makes its environment a second time when the
// first attempt fails, and heals when its browser or page process dies.

#include "platform/windows/page_host.hpp"

namespace vexolin_lib::platform::windows_backend {

// The page's own address: a private origin that no network request can reach.
inline constexpr wchar_t kWebViewPageUri[] = L"https://panel.vexolin.invalid/index.html";

// What the host does when one of the web view's processes fails: a page process that died or
// hangs is loaded again; a dead browser process takes the whole web view with it, which is
// made anew the next time the popup is shown; other helpers recover by themselves.
enum class ProcessFailureResponse { none, reload, recreate };
ProcessFailureResponse respond_to_process_failure(int failed_kind);

// Whether a key the web view saw before its page goes to the window as Escape that no page
// took: Escape going down while the page has not spoken yet (not loaded, or lost). A loaded
// page takes Escape itself.
bool escape_goes_to_window(int key_event_kind, unsigned virtual_key, bool page_ready);

// The text that tells the user the web view runtime is missing, and where it comes from.
std::wstring missing_runtime_message();

// Fails, after telling the user in a message box, when no usable web view runtime is
// installed (for this user or the machine).
Result<std::unique_ptr<PageHost>> make_webview2_page_host();

}  // namespace vexolin_lib::platform::windows_backend
