// The X server's current keymap as the hot keys need it: the keycode that types a keysym and the
// modifier bits of Num Lock, Alt and Super, read once when made.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "xcb_reply.h"

namespace kelvane {

template <typename T>
XcbReply<T> ownReply(T* reply) {
  return XcbReply<T>(reply);
}

class X11Keymap {
 public:
  explicit X11Keymap(xcb_connection_t* c);

  // The first keycode whose first group types `keysym` (either level), or 0.
  xcb_keycode_t keycodeOf(std::uint32_t keysym) const;
  // The keysym `keycode` types without modifiers (its first level), or 0.
  std::uint32_t baseKeysymOf(xcb_keycode_t keycode) const;
  // The modifier bit Num Lock sets; 0 when it is on no modifier.
  std::uint16_t numLock() const { return numLock_; }
  // The X modifier bits of key-event modifier bits: Option is Alt, Shift is Shift, Command is
  // Ctrl, Control is Super.
  std::uint16_t modifiersOf(std::uint64_t bits) const;

 private:
  std::optional<std::uint16_t> modifierOfKeysym(std::uint32_t keysym) const;

  xcb_keycode_t minKeycode_ = 8;
  int perKeycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  std::map<xcb_keycode_t, std::uint16_t> modifierOf_;
  std::uint16_t numLock_ = 0;
  std::uint16_t alt_ = XCB_MOD_MASK_1;
  std::uint16_t super_ = XCB_MOD_MASK_4;
};

// The keysym that the key of X keycode `keycode` types without modifiers on the application's X
// display; 0 when the application does not run on X11 or the key types nothing.
std::uint32_t x11BaseKeysym(std::uint32_t keycode);

}  // namespace kelvane
