/*
 * Runs a command through popen and gathers its standard output, which stays empty when the pipe
 * cannot be opened.
 */
#include "test_helpers.hpp"

#include <cstdio>

namespace vexolin_test {

std::string shell_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

}  // namespace vexolin_test
