/*
 * Translates between stored key codes and X keysyms by scanning one constant table in either
 * direction, and asks xkbcommon for a keysym's text and name. Nothing is cached or changed between
 * calls. Both scans stop at the first match, so each code and each keysym must appear once in the
 * table for a translation there and back to give the same key.
 */
#include "key_table.h"

#include <xkbcommon/xkbcommon.h>

#include <utility>

namespace kelvane {

namespace {

// Virtual key code → keysym, for every key of an ANSI keyboard that has a code.
constexpr std::pair<std::uint16_t, std::uint32_t> kKeys[] = {
    {0, XKB_KEY_a},
    {1, XKB_KEY_s},
    {2, XKB_KEY_d},
    {3, XKB_KEY_f},
    {4, XKB_KEY_h},
    {5, XKB_KEY_g},
    {6, XKB_KEY_z},
    {7, XKB_KEY_x},
    {8, XKB_KEY_c},
    {9, XKB_KEY_v},
    {11, XKB_KEY_b},
    {12, XKB_KEY_q},
    {13, XKB_KEY_w},
    {14, XKB_KEY_e},
    {15, XKB_KEY_r},
    {16, XKB_KEY_y},
    {17, XKB_KEY_t},
    {18, XKB_KEY_1},
    {19, XKB_KEY_2},
    {20, XKB_KEY_3},
    {21, XKB_KEY_4},
    {22, XKB_KEY_6},
    {23, XKB_KEY_5},
    {24, XKB_KEY_equal},
    {25, XKB_KEY_9},
    {26, XKB_KEY_7},
    {27, XKB_KEY_minus},
    {28, XKB_KEY_8},
    {29, XKB_KEY_0},
    {30, XKB_KEY_bracketright},
    {31, XKB_KEY_o},
    {32, XKB_KEY_u},
    {33, XKB_KEY_bracketleft},
    {34, XKB_KEY_i},
    {35, XKB_KEY_p},
    {36, XKB_KEY_Return},
    {37, XKB_KEY_l},
    {38, XKB_KEY_j},
    {39, XKB_KEY_apostrophe},
    {40, XKB_KEY_k},
    {41, XKB_KEY_semicolon},
    {42, XKB_KEY_backslash},
    {43, XKB_KEY_comma},
    {44, XKB_KEY_slash},
    {45, XKB_KEY_n},
    {46, XKB_KEY_m},
    {47, XKB_KEY_period},
    {48, XKB_KEY_Tab},
    {49, XKB_KEY_space},
    {50, XKB_KEY_grave},
    {51, XKB_KEY_BackSpace},
    {53, XKB_KEY_Escape},
    {54, XKB_KEY_Super_R},
    {55, XKB_KEY_Super_L},
    {56, XKB_KEY_Shift_L},
    {57, XKB_KEY_Caps_Lock},
    {58, XKB_KEY_Alt_L},
    {59, XKB_KEY_Control_L},
    {60, XKB_KEY_Shift_R},
    {61, XKB_KEY_Alt_R},
    {62, XKB_KEY_Control_R},
    {64, XKB_KEY_F17},
    {65, XKB_KEY_KP_Decimal},
    {67, XKB_KEY_KP_Multiply},
    {69, XKB_KEY_KP_Add},
    {71, XKB_KEY_Num_Lock},
    {72, XKB_KEY_XF86AudioRaiseVolume},
    {73, XKB_KEY_XF86AudioLowerVolume},
    {74, XKB_KEY_XF86AudioMute},
    {75, XKB_KEY_KP_Divide},
    {76, XKB_KEY_KP_Enter},
    {78, XKB_KEY_KP_Subtract},
    {79, XKB_KEY_F18},
    {80, XKB_KEY_F19},
    {81, XKB_KEY_KP_Equal},
    {82, XKB_KEY_KP_0},
    {83, XKB_KEY_KP_1},
    {84, XKB_KEY_KP_2},
    {85, XKB_KEY_KP_3},
    {86, XKB_KEY_KP_4},
    {87, XKB_KEY_KP_5},
    {88, XKB_KEY_KP_6},
    {89, XKB_KEY_KP_7},
    {90, XKB_KEY_F20},
    {91, XKB_KEY_KP_8},
    {92, XKB_KEY_KP_9},
    {96, XKB_KEY_F5},
    {97, XKB_KEY_F6},
    {98, XKB_KEY_F7},
    {99, XKB_KEY_F3},
    {100, XKB_KEY_F8},
    {101, XKB_KEY_F9},
    {103, XKB_KEY_F11},
    {105, XKB_KEY_F13},
    {106, XKB_KEY_F16},
    {107, XKB_KEY_F14},
    {109, XKB_KEY_F10},
    {111, XKB_KEY_F12},
    {113, XKB_KEY_F15},
    {114, XKB_KEY_Insert},
    {115, XKB_KEY_Home},
    {116, XKB_KEY_Prior},
    {117, XKB_KEY_Delete},
    {118, XKB_KEY_F4},
    {119, XKB_KEY_End},
    {120, XKB_KEY_F2},
    {121, XKB_KEY_Next},
    {122, XKB_KEY_F1},
    {123, XKB_KEY_Left},
    {124, XKB_KEY_Right},
    {125, XKB_KEY_Down},
    {126, XKB_KEY_Up},
};

}  // namespace

// A result of 0 can stand for a missing code because no keysym in the table is 0. Code 0 itself is
// a real key and gives XKB_KEY_a, while code 10 is not listed and gives 0.
std::uint32_t keysymForKeyCode(std::uint16_t keyCode) {
  for (const auto& [code, keysym] : kKeys)
    if (code == keyCode) return keysym;
  return 0;
}

// Absence needs an optional here, since 0 is the valid code of the letter a. Callers must test for
// a value, not for a non-zero code.
std::optional<std::uint16_t> keyCodeForKeysym(std::uint32_t keysym) {
  // The table lists letters in lower case only, so XKB_KEY_A is lowered to XKB_KEY_a and gives 0.
  // Shifted symbols have no such fallback: XKB_KEY_exclam finds nothing, although its key is
  // listed as XKB_KEY_1.
  const std::uint32_t lower = xkb_keysym_to_lower(keysym);
  for (const auto& [code, sym] : kKeys)
    if (sym == keysym || sym == lower) return code;
  return std::nullopt;
}

QString keysymCharacters(std::uint32_t keysym) {
  // xkbcommon answers 0 for a keysym without a character, such as F5 or Left. Return and Tab do
  // have one, a control character, so text that is not empty need not be printable.
  const std::uint32_t ucs = xkb_keysym_to_utf32(keysym);
  if (ucs == 0) return {};
  const char32_t text[1] = {ucs};
  // The length is passed because the array has no terminating zero. A character beyond U+FFFF
  // becomes two QChars, so the string can be longer than 1.
  return QString::fromUcs4(text, 1);
}

QString keysymName(std::uint32_t keysym) {
  char name[64];
  // The length leaves out the terminating zero and is -1 for an invalid keysym. It can also exceed
  // the buffer when a name is cut short, so the buffer must stay larger than the longest name.
  const int length = xkb_keysym_get_name(keysym, name, sizeof name);
  return length > 0 ? QString::fromLatin1(name, length) : QString();
}

}  // namespace kelvane
