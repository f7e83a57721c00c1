// Another X client for the hot-key tests: grabs one key combination on the root window, the way a
// second program holding a shortcut would, and keeps it until stdin closes or it is terminated.
//   kelvane_key_grabber LETTER MODIFIERS   (e.g. "c" "alt+shift")
// Prints "ready" once the grab is held, "refused <X error>" when another client holds it (then
// exits 3).
#include <xcb/xcb.h>

#include "x11_keymap.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || std::strlen(argv[1]) != 1) {
    std::fprintf(stderr, "usage: %s LETTER alt+shift|ctrl|...\n", argv[0]);
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  std::uint16_t mods = 0;
  const std::string modifiers = argv[2];
  if (modifiers.find("shift") != std::string::npos) mods |= XCB_MOD_MASK_SHIFT;
  if (modifiers.find("ctrl") != std::string::npos) mods |= XCB_MOD_MASK_CONTROL;
  if (modifiers.find("alt") != std::string::npos) mods |= XCB_MOD_MASK_1;
  if (modifiers.find("super") != std::string::npos) mods |= XCB_MOD_MASK_4;
  const xcb_keycode_t keycode = kelvane::X11Keymap(c).keycodeOf(static_cast<unsigned char>(argv[1][0]));
  if (keycode == 0) return 2;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_grab_key_checked(c, 0, root, mods, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  if (error != nullptr) {
    std::printf("refused %d\n", error->error_code);
    std::fflush(stdout);
    return 3;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
