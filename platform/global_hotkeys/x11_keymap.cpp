/*
 * Copies the X server's keysym table and modifier map when constructed, then answers lookups from
 * those copies, so a later keymap change needs a new object. Both tables must be filled before Num
 * Lock, Alt and Super are resolved, because that search runs through them. If a reply fails, its
 * table stays empty: lookups find nothing, and Alt and Super fall back to Mod1 and Mod4.
 */
#include "x11_keymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <QGuiApplication>

#include <algorithm>

#include "global_hotkeys.h"

namespace kelvane {

X11Keymap::X11Keymap(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  minKeycode_ = setup->min_keycode;
  // Both ends count: keycodes 8 to 255 make 248, which still fits the request's one-byte count.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto mapping = ownReply(xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
  auto modmap = ownReply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (mapping) {
    perKeycode_ = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
  }
  if (modmap) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modmap.get());
    const int per = modmap->keycodes_per_modifier;
    // Rows run Shift, Lock, Control, Mod1 to Mod5, so row 3 gives 1 << 3 = 8, the Mod1 mask. Zero
    // entries are empty slots.
    for (int row = 0; row < 8; ++row)
      for (int i = 0; i < per; ++i)
        if (codes[row * per + i] != 0) modifierOf_[codes[row * per + i]] = static_cast<std::uint16_t>(1u << row);
  }
  numLock_ = modifierOfKeysym(XKB_KEY_Num_Lock).value_or(0);
  alt_ = modifierOfKeysym(XKB_KEY_Alt_L).value_or(XCB_MOD_MASK_1);
  super_ = modifierOfKeysym(XKB_KEY_Super_L).value_or(XCB_MOD_MASK_4);
}

xcb_keycode_t X11Keymap::keycodeOf(std::uint32_t keysym) const {
  if (perKeycode_ == 0 || keysym == 0) return 0;
  const std::size_t keys = keysyms_.size() / perKeycode_;
  // Level is the outer loop so that a key typing the keysym unshifted wins over a lower keycode
  // that needs Shift.
  for (int level = 0; level < std::min(2, perKeycode_); ++level)
    for (std::size_t k = 0; k < keys; ++k)
      if (keysyms_[k * perKeycode_ + level] == keysym) return static_cast<xcb_keycode_t>(minKeycode_ + k);
  return 0;
}

std::uint16_t X11Keymap::modifiersOf(std::uint64_t bits) const {
  std::uint16_t mods = 0;
  if (bits & kModifierShift) mods |= XCB_MOD_MASK_SHIFT;
  if (bits & kModifierCommand) mods |= XCB_MOD_MASK_CONTROL;
  if (bits & kModifierOption) mods |= alt_;
  if (bits & kModifierControl) mods |= super_;
  return mods;
}

std::optional<std::uint16_t> X11Keymap::modifierOfKeysym(std::uint32_t keysym) const {
  const xcb_keycode_t code = keycodeOf(keysym);
  const auto it = modifierOf_.find(code);
  if (code == 0 || it == modifierOf_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t X11Keymap::baseKeysymOf(xcb_keycode_t keycode) const {
  if (perKeycode_ == 0 || keycode < minKeycode_) return 0;
  // With 4 keysyms per keycode and a minimum of 8, keycode 10 starts at index 8.
  const std::size_t index = std::size_t(keycode - minKeycode_) * perKeycode_;
  return index < keysyms_.size() ? keysyms_[index] : 0;
}

std::uint32_t x11BaseKeysym(std::uint32_t keycode) {
  auto* app = qobject_cast<QGuiApplication*>(QGuiApplication::instance());
  auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // The range check precedes the narrowing cast, which would turn 264 into keycode 8.
  if (x11 == nullptr || x11->connection() == nullptr || keycode > 255) return 0;
  // Read anew: the keymap may change while the program runs, and a recording is rare.
  return X11Keymap(x11->connection()).baseKeysymOf(static_cast<xcb_keycode_t>(keycode));
}

}  // namespace kelvane
