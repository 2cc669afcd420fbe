#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/application.hpp"

int main(int argc, char** argv) {
  // The program keeps no file. The web view draws in software, but a GL context made anyway
  // (GTK or the web view's compositor) would keep Mesa's shader cache on disk, in the passwd
  // entry's home whatever HOME says. Its child processes inherit this.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  // The web view's process keeps its own memory in check (popup_window.cpp); the engine's
  // watcher of the whole system's memory would wake this process every few seconds for a page
  // of a few megabytes.
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  const int status = vexolin_lib::run_application(std::vector<std::string>(argv, argv + argc));
  // Background threads are never joined; ending without static destructors keeps them from
  // touching objects torn down under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
