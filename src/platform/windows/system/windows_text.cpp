/*
 * Converts text between UTF-8 and UTF-16 and turns the thread's last error into a code with
 * readable text, which passes through system_message and from_wide.
 */
#include "platform/windows/system/windows_text.hpp"

#include <windows.h>

#include "base/unicode_text.hpp"

namespace vexolin_lib::platform::windows_backend {

std::wstring to_wide(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string from_wide(std::wstring_view text) {
  return utf16_to_utf8_lossy(std::u16string(text.begin(), text.end()));
}

std::string system_message(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || !buffer) return {};
  // The text is copied before LocalFree, since FormatMessageW allocated the buffer.
  std::string message = from_wide(std::wstring_view(buffer, length));
  LocalFree(buffer);
  return message;
}

SystemError last_error() {
  // Read before system_message runs, whose own calls can overwrite the error. Error 5, for
  // example, becomes 0x80070005, while 0 stays 0.
  auto code = static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError()));
  // A call that failed without saying why must not read as success.
  if (code == 0) code = static_cast<std::uint32_t>(E_FAIL);
  return {code, system_message(code)};
}

}  // namespace vexolin_lib::platform::windows_backend
