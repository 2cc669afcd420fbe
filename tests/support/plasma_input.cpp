// Clicks and keys in a KWin session, through its fake-input protocol, as a user's pointer
// and keyboard give them:
//   plasma-input click <x> <y> [left|middle|right]
//   plasma-input move <x> <y>
//   plasma-input key <Linux key code>
// The pointer moves to the point first (in the compositor's coordinates), so the surface
// there has it before the button goes down.

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fake-input-client-protocol.h"

namespace {

struct Globals {
  org_kde_kwin_fake_input* input = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0) return;
  // Absolute motion came with version 3, keys with 4.
  if (version < 4) return;
  static_cast<Globals*>(data)->input = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

int usage() {
  std::fprintf(stderr,
               "usage: plasma-input click <x> <y> [left|middle|right]\n"
               "       plasma-input move <x> <y>\n"
               "       plasma-input key <Linux key code>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string action = argv[1];
  std::uint32_t button = BTN_LEFT;
  if (action == "click") {
    if (argc < 4 || argc > 5) return usage();
    if (argc == 5) {
      const std::string name = argv[4];
      if (name == "middle")
        button = BTN_MIDDLE;
      else if (name == "right")
        button = BTN_RIGHT;
      else if (name != "left")
        return usage();
    }
  } else if (action == "move") {
    if (argc != 4) return usage();
  } else if (action != "key" || argc != 3) {
    return usage();
  }

  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "plasma-input: no Wayland display\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  if (!globals.input) {
    std::fprintf(stderr, "plasma-input: the compositor offers no fake input (version 4)\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(globals.input, "vexolin tests", "clicks of the tests");
  // Each step is seen by the compositor before the next is sent.
  auto step = [&] { return wl_display_roundtrip(display) >= 0; };
  bool delivered = step();
  if (action == "click" || action == "move") {
    org_kde_kwin_fake_input_pointer_motion_absolute(globals.input,
                                                    wl_fixed_from_int(std::atoi(argv[2])),
                                                    wl_fixed_from_int(std::atoi(argv[3])));
    delivered = delivered && step();
  }
  if (action == "click") {
    // As a hand does, the pointer rests on the point a moment before the button goes down:
    // a shell's items take a press only where they saw the pointer arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    org_kde_kwin_fake_input_button(globals.input, button, WL_POINTER_BUTTON_STATE_PRESSED);
    delivered = delivered && step();
    org_kde_kwin_fake_input_button(globals.input, button, WL_POINTER_BUTTON_STATE_RELEASED);
  } else if (action == "key") {
    const auto key = static_cast<std::uint32_t>(std::atoi(argv[2]));
    org_kde_kwin_fake_input_keyboard_key(globals.input, key, WL_KEYBOARD_KEY_STATE_PRESSED);
    delivered = delivered && step();
    org_kde_kwin_fake_input_keyboard_key(globals.input, key, WL_KEYBOARD_KEY_STATE_RELEASED);
  }
  delivered = delivered && step();
  org_kde_kwin_fake_input_destroy(globals.input);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!delivered) std::fprintf(stderr, "plasma-input: the compositor went away\n");
  return delivered ? 0 : 1;
}
