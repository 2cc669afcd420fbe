/*
 * Starts a thread that nobody joins, turning a failure to create it into an error value instead of
 * an exception.
 */
#include "base/detached_thread.hpp"

#include <string>
#include <system_error>
#include <thread>

namespace vexolin_lib {

Status start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& failure) {
    return err(std::string("failed to spawn thread: ") + failure.what());
  }
  return {};
}

}  // namespace vexolin_lib
