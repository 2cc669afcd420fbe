#pragma once
// A failed COM or system call as the core's SystemError. The thread's COM error information is
// read only for a method of an object that says it supports it for that interface
// (ISupportErrorInfo); any other failure, or one whose object says nothing, gets the system's
// message for the code, and information some other call left behind is dropped, never shown.

#include <unknwn.h>
#include <windows.h>

#include "platform/system.hpp"

namespace vexolin_lib::platform::windows_backend {

// A failure of a call that has no object behind it (CoInitializeEx, CoCreateInstance, …).
SystemError com_error(HRESULT result);
// A failure of a method of `object` called through `interface_id`.
SystemError com_error(HRESULT result, IUnknown* object, const IID& interface_id);

template <class Interface>
SystemError com_error(HRESULT result, Interface* object) {
  return com_error(result, object, __uuidof(Interface));
}

}  // namespace vexolin_lib::platform::windows_backend
