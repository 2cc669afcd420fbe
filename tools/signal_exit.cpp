// Sets the exit event of the running Vexolin instance of this user, as an installer does:
// It says whether an instance was there to see it; either way its exit status is 0.
//   vexolin-signal-exit          set it and leave
//   vexolin-signal-exit --hold   set it and keep a handle open until standard input closes
// While a handle stays open the event stays set, so starts in that time exit at once.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "app/config.hpp"
#include "platform/linux/system/named_event.hpp"

int main(int argc, char** argv) {
  const bool hold = argc > 1 && std::strcmp(argv[1], "--hold") == 0;
  auto opened = vexolin_lib::platform::linux_backend::open_named_event_reporting(
      vexolin_lib::config::kExitEventName);
  if (!opened) {
    std::fprintf(stderr, "vexolin-signal-exit: %s\n", opened.error().message.c_str());
    return 1;
  }
  if (auto set = opened.value().event->set(); !set) {
    std::fprintf(stderr, "vexolin-signal-exit: %s\n", set.error().message.c_str());
    return 1;
  }
  // Both are success: an installer only needs no instance left running.
  std::puts(opened.value().others_hold_it
                ? "vexolin-signal-exit: the running instance was told to exit"
                : "vexolin-signal-exit: no instance was running");
  std::fflush(stdout);
  if (hold)
    for (std::string line; std::getline(std::cin, line);) {
    }
  return 0;
}
