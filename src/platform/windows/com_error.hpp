#pragma once
// A failed COM or system call as the core's SystemError: the description the call left in the
// thread's COM error information when there is one, the system's message for the code
// otherwise.

#include <windows.h>

#include "platform/system.hpp"

namespace vexolin_lib::platform::windows_backend {

SystemError com_error(HRESULT result);

}  // namespace vexolin_lib::platform::windows_backend
