#pragma once
// Text at the edge of the Windows API: UTF-8 inside the program, UTF-16 in every W call, and
// the system's own message for a result code.

#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace vexolin_lib::platform::windows_backend {

std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
// The system's text for a result code (FormatMessageW), empty when it has none.
std::string system_message(std::uint32_t code);
// GetLastError as a result code (HRESULT_FROM_WIN32) with the system's text for it; E_FAIL
// when the failed call left no error.
SystemError last_error();

}  // namespace vexolin_lib::platform::windows_backend
