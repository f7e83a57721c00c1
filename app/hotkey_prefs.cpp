#include "hotkey_prefs.h"

#include <QJsonValue>

#include <cmath>
#include <utility>

#include "key_table.h"
#include "log.h"
#include "preferences.h"

namespace kelvane {

namespace {

constexpr std::array<KVHotKeyAction, 9> kAllCases{
    KVHotKeyAction::regionCapture,    KVHotKeyAction::finderCompress, KVHotKeyAction::fullscreenCapture,
    KVHotKeyAction::windowCapture,    KVHotKeyAction::record,         KVHotKeyAction::delayed,
    KVHotKeyAction::translateCapture, KVHotKeyAction::colorPick,      KVHotKeyAction::scrollCapture,
};

constexpr std::array<const char*, 9> kRawValues{
    "regionCapture", "finderCompress",   "fullscreenCapture", "windowCapture", "record",
    "delayed",       "translateCapture", "colorPick",         "scrollCapture",
};

// The title keys, written out so that the string-table check sees each of them.
constexpr std::array<const char*, 9> kTitleKeys{
    "desktop.settings.hotkeys.regionCapture",
    "desktop.settings.hotkeys.finderCompress",
    "desktop.settings.hotkeys.fullscreenCapture",
    "desktop.settings.hotkeys.windowCapture",
    "desktop.settings.hotkeys.record",
    "desktop.settings.hotkeys.delayed",
    "desktop.settings.hotkeys.translateCapture",
    "desktop.settings.hotkeys.colorPick",
    "desktop.settings.hotkeys.scrollCapture",
};

// The modifiers in the order of the glyphs, with the desktop's name of each.
struct Modifier {
  std::uint64_t bit;
  const char16_t* glyph;
};
constexpr std::array<Modifier, 4> kGlyphOrder{{
    {kModifierControl, u"⌃"},
    {kModifierOption, u"⌥"},
    {kModifierShift, u"⇧"},
    {kModifierCommand, u"⌘"},
}};
// Ctrl (Command), Alt (Option), Shift, Super (Control): the order desktop shortcut texts use.
constexpr std::array<std::pair<std::uint64_t, const char*>, 4> kDesktopOrder{{
    {kModifierCommand, "Ctrl"},
    {kModifierOption, "Alt"},
    {kModifierShift, "Shift"},
    {kModifierControl, "Super"},
}};

const std::pair<std::uint16_t, const char16_t*> kSpecialKeyLabels[] = {
    {49, u"Space"}, {36, u"↩"},  {48, u"⇥"},   {53, u"esc"}, {51, u"⌫"},    {123, u"←"},   {124, u"→"},
    {126, u"↑"},    {125, u"↓"}, {122, u"F1"}, {120, u"F2"}, {99, u"F3"},   {118, u"F4"},  {96, u"F5"},
    {97, u"F6"},    {98, u"F7"}, {100, u"F8"}, {101, u"F9"}, {109, u"F10"}, {103, u"F11"}, {111, u"F12"},
};

const QString kCategory = QStringLiteral("screenshot");

std::optional<std::uint64_t> wholeNumber(const QJsonValue& value, double max) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  if (!(d >= 0) || d > max || std::floor(d) != d) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

QString comboText(const std::optional<KVKeyCombo>& combo, const QString& none) {
  return combo ? combo->glyphText() : none;
}

}  // namespace

namespace hotkeys {

const std::array<KVHotKeyAction, 9>& allCases() { return kAllCases; }

QString rawValue(KVHotKeyAction action) { return QString::fromLatin1(kRawValues[static_cast<std::size_t>(action)]); }

std::optional<KVHotKeyAction> actionFromRawValue(const QString& raw) {
  for (KVHotKeyAction action : kAllCases)
    if (rawValue(action) == raw) return action;
  return std::nullopt;
}

QString title(KVHotKeyAction action) { return QString::fromLatin1(kTitleKeys[static_cast<std::size_t>(action)]); }

std::optional<KVKeyCombo> defaultCombo(KVHotKeyAction action) {
  constexpr std::uint64_t optionShift = kModifierOption | kModifierShift;
  switch (action) {
    case KVHotKeyAction::regionCapture: return KVKeyCombo{0, optionShift, QStringLiteral("A")};
    case KVHotKeyAction::finderCompress: return KVKeyCombo{8, optionShift, QStringLiteral("C")};
    case KVHotKeyAction::colorPick: return KVKeyCombo{35, optionShift, QStringLiteral("P")};
    default: return std::nullopt;
  }
}

}  // namespace hotkeys

QString KVKeyCombo::glyphText() const {
  QString text;
  for (const Modifier& m : kGlyphOrder)
    if (modifierFlagsRaw & m.bit) text += QString::fromUtf16(m.glyph);
  return text + keyLabel;
}

QStringList KVKeyCombo::displayParts() const {
  QStringList parts;
  for (const auto& [bit, name] : kDesktopOrder)
    if (modifierFlagsRaw & bit) parts << QString::fromLatin1(name);
  return parts << keyLabel;
}

QJsonObject KVKeyCombo::toJson() const {
  return {{QStringLiteral("keyCode"), keyCode},
          {QStringLiteral("modifierFlagsRaw"), static_cast<double>(modifierFlagsRaw)},
          {QStringLiteral("keyLabel"), keyLabel}};
}

std::optional<KVKeyCombo> KVKeyCombo::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const auto code = wholeNumber(object.value(QStringLiteral("keyCode")), 65535);
  // Beyond 2^53 a JSON number no longer holds every whole number exactly.
  const auto modifiers = wholeNumber(object.value(QStringLiteral("modifierFlagsRaw")), 9007199254740992.0);
  const QJsonValue label = object.value(QStringLiteral("keyLabel"));
  if (!code || !modifiers || !label.isString()) return std::nullopt;
  return KVKeyCombo{static_cast<std::uint16_t>(*code), *modifiers, label.toString()};
}

QString KVKeyCombo::keyLabelFor(const KVKeyEvent& event) {
  for (const auto& [code, label] : kSpecialKeyLabels)
    if (code == event.keyCode) return QString::fromUtf16(label);
  const QString characters = keysymCharacters(event.keysym);
  if (!characters.isEmpty()) {
    const char32_t first = characters.toUcs4().value(0);
    switch (QChar::category(first)) {
      case QChar::Letter_Uppercase:
      case QChar::Letter_Lowercase:
      case QChar::Letter_Titlecase:
      case QChar::Letter_Modifier:
      case QChar::Letter_Other:
      case QChar::Mark_NonSpacing:
      case QChar::Mark_SpacingCombining:
      case QChar::Mark_Enclosing:
      case QChar::Number_DecimalDigit:
      case QChar::Number_Letter:
      case QChar::Number_Other:
      case QChar::Punctuation_Connector:
      case QChar::Punctuation_Dash:
      case QChar::Punctuation_Open:
      case QChar::Punctuation_Close:
      case QChar::Punctuation_InitialQuote:
      case QChar::Punctuation_FinalQuote:
      case QChar::Punctuation_Other:
      case QChar::Symbol_Math:
      case QChar::Symbol_Currency:
      case QChar::Symbol_Modifier:
      case QChar::Symbol_Other: return characters.toUpper();
      default: break;
    }
  }
  return QStringLiteral("Key") + QString::number(event.keyCode);
}

QString KVHotKeyPref::storageKey(KVHotKeyAction action) {
  return QStringLiteral("ai.kelvane.hotkey.") + hotkeys::rawValue(action) + QStringLiteral(".v1");
}

std::optional<KVHotKeyPref> KVHotKeyPref::load(KVHotKeyAction action) {
  const auto stored = Preferences::standard().json(storageKey(action));
  if (!stored || !stored->isObject()) return std::nullopt;
  // A missing or null "combo" is the cleared state; one that does not decode spoils the whole value.
  const QJsonValue combo = stored->toObject().value(QStringLiteral("combo"));
  if (combo.isUndefined() || combo.isNull()) return KVHotKeyPref{};
  auto decoded = KVKeyCombo::fromJson(combo);
  if (!decoded) return std::nullopt;
  return KVHotKeyPref{std::move(decoded)};
}

std::optional<KVKeyCombo> KVHotKeyPref::effectiveCombo(KVHotKeyAction action) {
  if (const auto pref = load(action)) return pref->combo;
  return hotkeys::defaultCombo(action);
}

void KVHotKeyPref::save(const std::optional<KVKeyCombo>& combo, KVHotKeyAction action) {
  QJsonObject object;
  if (combo) object.insert(QStringLiteral("combo"), combo->toJson());
  Preferences::standard().setJson(storageKey(action), object);
  appLog(KVLogLevel::info,
         QStringLiteral("热键存储：") + hotkeys::rawValue(action) + QStringLiteral(" = ") +
             comboText(combo, QStringLiteral("已清除")),
         kCategory);
}

void KVHotKeyPref::restoreDefault(KVHotKeyAction action) {
  Preferences::standard().remove(storageKey(action));
  appLog(KVLogLevel::info,
         QStringLiteral("热键恢复默认：") + hotkeys::rawValue(action) + QStringLiteral(" → ") +
             comboText(hotkeys::defaultCombo(action), QStringLiteral("未设置")),
         kCategory);
}

std::optional<KVHotKeyAction> KVHotKeyPref::conflictingAction(std::uint16_t keyCode, std::uint64_t modifiers,
                                                              KVHotKeyAction excluding) {
  const KeyChord asked{keyCode, modifiers & kModifierMask};
  for (KVHotKeyAction action : hotkeys::allCases()) {
    if (action == excluding) continue;
    if (const auto combo = effectiveCombo(action); combo && combo->chord() == asked) return action;
  }
  return std::nullopt;
}

}  // namespace kelvane
