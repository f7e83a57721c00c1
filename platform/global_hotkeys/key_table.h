// The one table between the virtual key codes of stored combinations (an ANSI keyboard's codes)
// and X keysyms, and what the keymap says about a keysym.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kelvane {

// The keysym of a virtual key code (the unshifted symbol: XKB_KEY_a for code 0); 0 when the code
// is not in the table.
std::uint32_t keysymForKeyCode(std::uint16_t keyCode);
// The virtual key code of a keysym, upper- and lower-case letters alike; none when the key has no
// code in the table.
std::optional<std::uint16_t> keyCodeForKeysym(std::uint32_t keysym);
// The text a keysym types ("a" for XKB_KEY_a); empty for keys that type nothing.
QString keysymCharacters(std::uint32_t keysym);
// The keysym's name ("a", "F5", "Escape"); empty when it has none.
QString keysymName(std::uint32_t keysym);

}  // namespace kelvane
