// main() of the tests that need a desktop: unless they already run inside one, they start
// over inside tests/session/with-desktop, which gives them a private X server, window manager,
// compositor, D-Bus session and runtime folder. VEXOLIN_SESSION_OPTIONS passes options to it
// (--wayland for a Wayland session).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing && !std::getenv("VEXOLIN_SESSION_DIR")) {
    std::vector<std::string> options;
    std::istringstream words(
        std::getenv("VEXOLIN_SESSION_OPTIONS") ? std::getenv("VEXOLIN_SESSION_OPTIONS") : "");
    for (std::string word; words >> word;) options.push_back(word);
    std::vector<char*> command{const_cast<char*>(VEXOLIN_WITH_DESKTOP)};
    for (auto& option : options) command.push_back(option.data());
    command.push_back(const_cast<char*>("--"));
    for (int i = 0; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);
    execv(command[0], command.data());
    return 127;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
