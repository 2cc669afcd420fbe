#pragma once
// The page host of the program: the Edge web view (WebView2) that Windows 11 ships, found the
// way its published loader finds it, showing the embedded page from memory on a private origin.
// It takes the keyboard when its window does, makes its environment a second time when the
// first attempt fails, makes the whole web view again (runtime search included) when it could
// not be made or its browser process died, and reloads a page whose process died.

#include <windows.h>

#include <optional>

#include "platform/windows/shell/page_host.hpp"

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

// Whether a failure to make the web view is worth the timed attempts below. The runtime's
// documentation asks to retry every failure but ERROR_INVALID_STATE (another web view of the
// same profile runs with other options), which the same attempt would meet again; such a
// failure waits for the next show.
bool creation_worth_retrying(HRESULT failure);

// When a web view could not be made (an upgrade's old browser processes may still hold the
// profile, a runtime may be broken or being replaced): the next attempts come after 0.5, 1, 2
// and 4 s, and after those at each show of the popup.
class CreationRetry {
 public:
  static constexpr int kTimedAttempts = 4;
  static constexpr DWORD kFirstDelayMs = 500;
  // After a failure: how long until the next attempt, or nothing when it waits for a show.
  std::optional<DWORD> failed() {
    if (failures_ >= kTimedAttempts) return std::nullopt;
    return kFirstDelayMs << failures_++;
  }
  void succeeded() { failures_ = 0; }

 private:
  int failures_ = 0;
};

// The text that tells the user the web view runtime is missing, and where it comes from.
std::wstring missing_runtime_message();
// The text shown in the popup's place when the installed runtime gave no web view (`failure`)
// after every attempt, and where the runtime comes from.
std::wstring no_page_message(HRESULT failure);

// Fails, with the text that tells the user, when no usable web view runtime is installed (for
// this user or the machine).
Result<std::unique_ptr<PageHost>> make_webview2_page_host();

}  // namespace vexolin_lib::platform::windows_backend
