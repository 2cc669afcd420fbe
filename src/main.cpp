#include <cstdio>
#include <cstdlib>

#include "app/application.hpp"

int main() {
  const int status = vexolin_lib::run_application();
  // Background threads are never joined; ending without static destructors keeps them from
  // touching objects torn down under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
