#pragma once
// Our window classes and the way from a window's messages to the object it was made for: the
// object given to CreateWindowExW is kept in the window's user data from WM_NCCREATE on.

#include <windows.h>

namespace vexolin_lib::platform::windows_backend {

// Registers the class for this process's windows; registering a name again changes nothing.
inline void register_window_class(const wchar_t* name, WNDPROC receive, HBRUSH background = nullptr,
                                  HCURSOR cursor = nullptr) {
  WNDCLASSEXW registration{};
  registration.cbSize = sizeof registration;
  registration.lpfnWndProc = receive;
  registration.hInstance = GetModuleHandleW(nullptr);
  registration.hbrBackground = background;
  registration.hCursor = cursor;
  registration.lpszClassName = name;
  RegisterClassExW(&registration);
}

// The object the window was created for; nullptr for the messages that come before it is known.
template <class Owner>
Owner* window_owner(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE)
    SetWindowLongPtrW(
        window, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  return reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace vexolin_lib::platform::windows_backend
