/*
 * Turns a failed HRESULT into an error value; it reads the thread's COM error information, so call
 * it before another COM call on that thread can replace it.
 */
#include "platform/windows/com_error.hpp"

#include <oleauto.h>

#include "base/unicode_text.hpp"
#include "platform/windows/windows_text.hpp"

namespace vexolin_lib::platform::windows_backend {

SystemError com_error(HRESULT result) {
  const auto code = static_cast<std::uint32_t>(result);
  std::string message;
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands the information over and clears it: the next failure starts afresh.
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && description) {
      message =
          trim_white_space(from_wide(std::wstring_view(description, SysStringLen(description))));
      SysFreeString(description);
    }
    info->Release();
  }
  // Empty when there was no information, no description, or one of white space alone.
  if (message.empty()) message = system_message(code);
  return {code, std::move(message)};
}

}  // namespace vexolin_lib::platform::windows_backend
