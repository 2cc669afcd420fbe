// The Windows program: a windowed program with a Unicode entry point. The command line goes
// to the core in UTF-8, as on every platform.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "platform/windows/system/windows_text.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> command_line;
  for (int i = 0; i < count; ++i)
    command_line.push_back(vexolin_lib::platform::windows_backend::from_wide(arguments[i]));
  LocalFree(arguments);
  const int status = vexolin_lib::run_application(std::move(command_line));
  // Background threads are never joined; ending without static destructors keeps them from
  // touching objects torn down under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
