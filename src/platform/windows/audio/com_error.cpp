#include "platform/windows/audio/com_error.hpp"

#include <oaidl.h>
#include <oleauto.h>

#include "base/unicode_text.hpp"
#include "platform/windows/system/windows_text.hpp"

namespace vexolin_lib::platform::windows_backend {
namespace {

// Takes the thread's error information (GetErrorInfo hands it over and clears it), or nothing.
std::string take_error_description() {
  std::string message;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && description) {
      message =
          trim_white_space(from_wide(std::wstring_view(description, SysStringLen(description))));
      SysFreeString(description);
    }
    info->Release();
  }
  return message;
}

bool supports_error_info(IUnknown* object, const IID& interface_id) {
  if (!object) return false;
  ISupportErrorInfo* support = nullptr;
  if (FAILED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) ||
      !support)
    return false;
  const bool supported = support->InterfaceSupportsErrorInfo(interface_id) == S_OK;
  support->Release();
  return supported;
}

}  // namespace

SystemError com_error(HRESULT result) {
  const auto code = static_cast<std::uint32_t>(result);
  (void)take_error_description();  // whatever it holds is another call's
  return {code, system_message(code)};
}

SystemError com_error(HRESULT result, IUnknown* object, const IID& interface_id) {
  const auto code = static_cast<std::uint32_t>(result);
  std::string message = take_error_description();
  if (!supports_error_info(object, interface_id)) message.clear();
  if (message.empty()) message = system_message(code);
  return {code, std::move(message)};
}

}  // namespace vexolin_lib::platform::windows_backend
