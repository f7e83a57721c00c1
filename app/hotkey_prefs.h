// The global hot keys' vocabulary and their stored preferences: the nine actions in their fixed
// order, one key combination, each action's preference under "ai.kelvane.hotkey.<raw>.v1", the
// three built-in defaults, conflict search and the texts of a combination.
//
// A combination keeps the stored format: an ANSI keyboard's virtual key code and the key-event
// modifier bits (Control 0x40000, Option 0x80000, Shift 0x20000, Command 0x100000). Log lines write
// it with the modifier glyphs ("⌥⇧A"); texts for users use the desktop's names, Option as Alt,
// Command as Ctrl and Control as Super ("Alt+Shift+A").
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

#include "global_hotkeys.h"

namespace kelvane {

enum class KVHotKeyAction {
  regionCapture,
  finderCompress,
  fullscreenCapture,
  windowCapture,
  record,
  delayed,
  translateCapture,
  colorPick,
  scrollCapture,
};

namespace hotkeys {

// The nine actions in the order of registration, conflict search and the registry's log.
const std::array<KVHotKeyAction, 9>& allCases();
QString rawValue(KVHotKeyAction action);
std::optional<KVHotKeyAction> actionFromRawValue(const QString& raw);
// The localisation key of the action's title, desktop.settings.hotkeys.<raw value>.
QString title(KVHotKeyAction action);

}  // namespace hotkeys

// The key of a key-down event, as a recorder sees it: the virtual key code and the keysym it typed
// with no modifier (0 when none).
struct KVKeyEvent {
  std::uint16_t keyCode = 0;
  std::uint32_t keysym = 0;
};

struct KVKeyCombo {
  std::uint16_t keyCode = 0;
  std::uint64_t modifierFlagsRaw = 0;
  QString keyLabel;

  bool operator==(const KVKeyCombo&) const = default;

  KeyChord chord() const { return {keyCode, modifierFlagsRaw & kModifierMask}; }

  // The glyphs of the set modifiers (Control, Option, Shift, Command), then the label: "⌥⇧A".
  QString glyphText() const;
  // One key cap per part, in the desktop's names and order: {"Alt", "Shift", "A"}.
  QStringList displayParts() const;
  // The parts joined with "+": "Alt+Shift+A".
  QString displayText() const { return displayParts().join(QLatin1Char('+')); }

  QJsonObject toJson() const;
  // None unless the value is an object with a key code (0..65535), modifier bits (a whole number
  // from 0) and a label.
  static std::optional<KVKeyCombo> fromJson(const QJsonValue& value);

  // The label of a pressed key: the special-key table, else the key's character upper-cased when
  // it is a letter, digit, punctuation or symbol, else "Key" followed by the code.
  static QString keyLabelFor(const KVKeyEvent& event);
};

namespace hotkeys {

// The built-in combination of an action: Option-Shift-A, -C and -P for regionCapture,
// finderCompress and colorPick; none for the six others.
std::optional<KVKeyCombo> defaultCombo(KVHotKeyAction action);

}  // namespace hotkeys

// The stored preference of one action: absent means never customised (the default applies), a
// preference without a combination means cleared by the user.
struct KVHotKeyPref {
  std::optional<KVKeyCombo> combo;

  bool operator==(const KVHotKeyPref&) const = default;

  static QString storageKey(KVHotKeyAction action);
  // None when nothing is stored or what is stored does not decode. Reads the preferences anew.
  static std::optional<KVHotKeyPref> load(KVHotKeyAction action);
  // The combination that applies: the stored one, none when cleared, else the default.
  static std::optional<KVKeyCombo> effectiveCombo(KVHotKeyAction action);
  // Stores `combo` (none stores the cleared state) and logs it.
  static void save(const std::optional<KVKeyCombo>& combo, KVHotKeyAction action);
  // Forgets the stored preference, so that the default applies again, and logs it.
  static void restoreDefault(KVHotKeyAction action);
  // The first other action, in allCases() order, whose combination has the same key and the same
  // four modifier bits.
  static std::optional<KVHotKeyAction> conflictingAction(std::uint16_t keyCode, std::uint64_t modifiers,
                                                         KVHotKeyAction excluding);
};

}  // namespace kelvane
