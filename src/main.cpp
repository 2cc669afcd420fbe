#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/application.hpp"

int main(int argc, char** argv) {
  const int status = vexolin_lib::run_application(std::vector<std::string>(argv, argv + argc));
  // Background threads are never joined; ending without static destructors keeps them from
  // touching objects torn down under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
