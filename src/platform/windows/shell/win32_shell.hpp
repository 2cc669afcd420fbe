#pragma once
// The native shell on Windows: the message loop on the UI thread, the popup with its page
// host, the notification-area icon and the single-instance facility.

#include <memory>
#include <string>
#include <vector>

#include "platform/native_shell.hpp"
#include "platform/windows/shell/notification_icon.hpp"
#include "platform/windows/shell/page_host.hpp"

namespace vexolin_lib::platform::windows_backend {

// `command_line` is the program's own (UTF-8), handed over by a second start; `page_host`
// makes what shows the page; `notify` stands in for Shell_NotifyIconW when given.
std::unique_ptr<NativeShell> make_win32_shell(std::vector<std::string> command_line,
                                              PageHostFactory page_host, NotifyCall notify = {});

}  // namespace vexolin_lib::platform::windows_backend
