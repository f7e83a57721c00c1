// Another X client for the hot-key tests: grabs one key combination on the root window, the way a
// second program holding a shortcut would, and keeps it until stdin closes or it is terminated.
//   kelvane_key_grabber KEYSYM-NAME MODIFIERS   (e.g. "c" "alt+shift")
// Prints "ready" once the grab is held, "refused" when another client holds it (then exits 3).
#include <xcb/xcb.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The keycode whose first level is `keysym`, from the server's keyboard mapping; 0 when none.
xcb_keycode_t keycodeOf(xcb_connection_t* c, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  if (reply == nullptr) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  xcb_keycode_t found = 0;
  for (int k = 0; k < count && found == 0; ++k)
    if (syms[k * reply->keysyms_per_keycode] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + k);
  std::free(reply);
  return found;
}

}  // namespace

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
  const xcb_keycode_t keycode = keycodeOf(c, static_cast<unsigned char>(argv[1][0]));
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
