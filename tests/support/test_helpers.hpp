#pragma once
// Small helpers shared by the tests: waiting for a condition, running a shell command.

#include <chrono>
#include <string>
#include <thread>

namespace vexolin_test {

// Waits until `predicate` holds or the limit passes; whether it held.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// Runs a shell command; its standard output.
std::string shell_output(const std::string& command);

}  // namespace vexolin_test
