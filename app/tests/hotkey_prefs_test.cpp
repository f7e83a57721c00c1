// Hot-key preferences: the stored format, the defaults, conflict search and the texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>

#include <xkbcommon/xkbcommon-keysyms.h>

#include "desktop_testing.h"
#include "hotkey_prefs.h"
#include "l10n.h"
#include "preferences.h"

namespace kelvane {
namespace {

using A = KVHotKeyAction;
// Option (0x80000) plus Shift (0x20000). The JSON texts further down write the same value in
// decimal, 655360.
constexpr std::uint64_t kOptionShift = 0xA0000;

class HotKeyPrefsTest : public ::testing::Test {
 protected:
  // The log position is taken after the preferences are removed, so anything written up to that
  // point stays out of newLog().
  HotKeyPrefsTest() {
    for (KVHotKeyAction action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
    logStart_ = test::loggedText(home()).size();
  }
  // Writes the raw text under the action's key without going through KVHotKeyPref::save, so a test
  // can plant values that save would not produce.
  void store(A action, const QString& text) {
    Preferences::standard().setString(KVHotKeyPref::storageKey(action), text);
  }
  // Skipping empty parts drops the piece after the final newline, so an empty list means that
  // nothing was logged.
  QStringList logLines() { return newLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

  // Each test starts with no hot-key preferences and reads only the log lines written since.
  static test::TemporaryHome& home() { return test::programHome(); }
  // Relies on the log growing at its end during a test; a log cut shorter would make the saved
  // position wrong.
  QString newLog() { return test::loggedText(home()).mid(logStart_); }

  // Counted in elements of the text that loggedText() returns, the unit that mid() takes.
  qsizetype logStart_ = 0;
};

// The raw name is part of the storage key, so renaming an action would leave a user's saved
// combination under a key that is no longer read.
TEST_F(HotKeyPrefsTest, ActionsKeepTheirOrderNamesKeysAndTexts) {
  QStringList raws;
  for (A action : hotkeys::allCases()) {
    raws << hotkeys::rawValue(action);
    EXPECT_EQ(hotkeys::actionFromRawValue(hotkeys::rawValue(action)), action);
    EXPECT_TRUE(l10n::hasKey(hotkeys::title(action))) << hotkeys::title(action).toStdString();
  }
  // The order matters beyond display: conflictingAction reports the earlier of two matching
  // actions.
  EXPECT_EQ(raws.join(QLatin1Char(',')), QStringLiteral("regionCapture,finderCompress,fullscreenCapture,windowCapture,"
                                                        "record,delayed,translateCapture,colorPick,scrollCapture"));
  // The lookup is case-sensitive, and an unknown name gives no action instead of a fallback.
  EXPECT_EQ(hotkeys::actionFromRawValue(QStringLiteral("RegionCapture")), std::nullopt);
  EXPECT_EQ(hotkeys::title(A::colorPick), QStringLiteral("desktop.settings.hotkeys.colorPick"));
  EXPECT_EQ(KVHotKeyPref::storageKey(A::regionCapture), QStringLiteral("ai.kelvane.hotkey.regionCapture.v1"));

  // Three defaults, Option-Shift with A, C and P; none for the others.
  std::map<A, QString> defaults;
  // Actions without a default stay out of the map, so comparing the whole map also proves that the
  // other six have none.
  for (A action : hotkeys::allCases())
    if (const auto combo = hotkeys::defaultCombo(action)) defaults[action] = combo->glyphText();
  EXPECT_EQ(defaults, (std::map<A, QString>{{A::regionCapture, QStringLiteral("⌥⇧A")},
                                            {A::finderCompress, QStringLiteral("⌥⇧C")},
                                            {A::colorPick, QStringLiteral("⌥⇧P")}}));
  EXPECT_EQ(hotkeys::defaultCombo(A::finderCompress), (KVKeyCombo{8, kOptionShift, QStringLiteral("C")}));
}

TEST_F(HotKeyPrefsTest, CombinationTextsInGlyphsForTheLogAndDesktopNamesForUsers) {
  // 0x1E0000 is all four modifiers: Control 0x40000, Option 0x80000, Shift 0x20000 and Command
  // 0x100000. Both texts list them in a fixed order, whatever their bit values.
  const KVKeyCombo all{35, 0x1E0000, QStringLiteral("P")};
  EXPECT_EQ(all.glyphText(), QStringLiteral("⌃⌥⇧⌘P"));
  EXPECT_EQ(all.displayText(), QStringLiteral("Ctrl+Alt+Shift+Super+P"));
  // The raw flags come to 0x8B0000: Option-Shift plus two bits that are not among the four
  // modifiers. The texts leave those two out, and chord() masks the value back to 0xA0000, while
  // the combination itself keeps them.
  const KVKeyCombo regional{0, kOptionShift | 0x10000 | 0x800000, QStringLiteral("A")};
  EXPECT_EQ(regional.glyphText(), QStringLiteral("⌥⇧A"));
  EXPECT_EQ(regional.displayParts(),
            (QStringList{QStringLiteral("Alt"), QStringLiteral("Shift"), QStringLiteral("A")}));
  EXPECT_EQ(regional.chord().modifiers, kOptionShift);
  // The label takes part in equality.
  EXPECT_NE(regional, (KVKeyCombo{0, regional.modifierFlagsRaw, QStringLiteral("a")}));
}

TEST_F(HotKeyPrefsTest, KeyLabels) {
  // The label follows the keysym first: code 0 gives "A" or "Ä" depending on the layout's symbol.
  // Letters are shown in upper case, and a keysym without a label of its own, or none at all,
  // falls back to "Key" and the code, as in Key93.
  const struct {
    std::uint16_t code;
    std::uint32_t keysym;
    const char* label;
  } cases[] = {
      {53, XKB_KEY_Escape, "esc"},
      {49, XKB_KEY_space, "Space"},
      {36, XKB_KEY_Return, "↩"},
      {111, XKB_KEY_F12, "F12"},
      {12, XKB_KEY_q, "Q"},
      {0, XKB_KEY_a, "A"},
      {18, XKB_KEY_1, "1"},
      {43, XKB_KEY_comma, ","},
      {24, XKB_KEY_equal, "="},
      {10, XKB_KEY_section, "§"},
      {71, XKB_KEY_Num_Lock, "Key71"},
      {115, XKB_KEY_Home, "Key115"},
      {93, 0, "Key93"},
      {0, XKB_KEY_adiaeresis, "Ä"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KVKeyCombo::keyLabelFor({c.code, c.keysym}), QString::fromUtf8(c.label)) << c.code;
}

TEST_F(HotKeyPrefsTest, SaveClearAndRestoreStoreTheStatesAndLogThem) {
  // Nothing stored is one of three states: load returns no value and the default applies.
  EXPECT_EQ(KVHotKeyPref::load(A::regionCapture), std::nullopt);
  EXPECT_EQ(KVHotKeyPref::effectiveCombo(A::regionCapture), hotkeys::defaultCombo(A::regionCapture));

  KVHotKeyPref::save(std::nullopt, A::regionCapture);
  EXPECT_EQ(Preferences::standard().string(KVHotKeyPref::storageKey(A::regionCapture)), QStringLiteral("{}"));
  // Two optionals are nested here. The outer one says that an entry is stored, the inner one
  // whether it holds a combination; stored but empty means cleared, which must not bring the
  // default back.
  ASSERT_TRUE(KVHotKeyPref::load(A::regionCapture).has_value());
  EXPECT_EQ(KVHotKeyPref::load(A::regionCapture)->combo, std::nullopt);
  EXPECT_EQ(KVHotKeyPref::effectiveCombo(A::regionCapture), std::nullopt);

  KVHotKeyPref::restoreDefault(A::regionCapture);
  // Restoring removes the entry instead of storing a copy of the default.
  EXPECT_FALSE(Preferences::standard().contains(KVHotKeyPref::storageKey(A::regionCapture)));
  EXPECT_EQ(KVHotKeyPref::effectiveCombo(A::regionCapture), hotkeys::defaultCombo(A::regionCapture));

  const KVKeyCombo controlOptionP{35, 0x40000 | 0x80000, QStringLiteral("P")};
  KVHotKeyPref::save(controlOptionP, A::colorPick);
  EXPECT_EQ(KVHotKeyPref::load(A::colorPick)->combo, controlOptionP);
  const auto stored = Preferences::standard().json(KVHotKeyPref::storageKey(A::colorPick));
  ASSERT_TRUE(stored.has_value());
  // Control 0x40000 and Option 0x80000 combine to 0xC0000, stored as a plain JSON number.
  EXPECT_EQ(stored->toObject().value("combo").toObject().value("modifierFlagsRaw").toDouble(), 0xC0000);
  EXPECT_EQ(stored->toObject().value("combo").toObject().value("keyLabel").toString(), QStringLiteral("P"));

  // This action has no default and nothing stored, yet restoring it still logs a line, with the
  // text for "not set".
  KVHotKeyPref::restoreDefault(A::scrollCapture);
  KVHotKeyPref::save(std::nullopt, A::scrollCapture);

  QStringList messages;
  for (const QString& line : logLines()) {
    EXPECT_TRUE(line.contains(QStringLiteral(" [INFO] [screenshot] "))) << line.toStdString();
    // Keeps what follows the first marker, dropping the part of the line that varies between runs.
    messages << line.section(QStringLiteral("[screenshot] "), 1);
  }
  // Five messages for five changes, in call order; the load and effectiveCombo calls in between
  // log nothing.
  EXPECT_EQ(messages, (QStringList{
                          QStringLiteral("热键存储：regionCapture = 已清除"),
                          QStringLiteral("热键恢复默认：regionCapture → ⌥⇧A"),
                          QStringLiteral("热键存储：colorPick = ⌃⌥P"),
                          QStringLiteral("热键恢复默认：scrollCapture → 未设置"),
                          QStringLiteral("热键存储：scrollCapture = 已清除"),
                      }));
}

TEST_F(HotKeyPrefsTest, StoredValuesThatDoNotDecodeCountAsAbsent) {
  // In turn: text that is not JSON, JSON that is not an object, a combination of the wrong type,
  // key codes outside 0 to 65535, a fractional code, a code given as a string, negative flags, and
  // a missing label.
  const char* spoiled[] = {
      "not json",
      "[1]",
      "\"text\"",
      R"({"combo":5})",
      R"({"combo":{"keyCode":-1,"modifierFlagsRaw":0,"keyLabel":"A"}})",
      R"({"combo":{"keyCode":65536,"modifierFlagsRaw":0,"keyLabel":"A"}})",
      R"({"combo":{"keyCode":1.5,"modifierFlagsRaw":0,"keyLabel":"A"}})",
      R"({"combo":{"keyCode":"0","modifierFlagsRaw":0,"keyLabel":"A"}})",
      R"({"combo":{"keyCode":0,"modifierFlagsRaw":-655360,"keyLabel":"A"}})",
      R"({"combo":{"keyCode":0,"modifierFlagsRaw":655360}})",
  };
  for (const char* text : spoiled) {
    store(A::finderCompress, QString::fromUtf8(text));
    EXPECT_EQ(KVHotKeyPref::load(A::finderCompress), std::nullopt) << text;
    // A value that fails to decode must not act like a cleared one, or a damaged entry would
    // silently switch the hot key off.
    EXPECT_EQ(KVHotKeyPref::effectiveCombo(A::finderCompress), hotkeys::defaultCombo(A::finderCompress)) << text;
  }
  // A null combination is the cleared state; unknown keys are ignored.
  store(A::finderCompress, QStringLiteral(R"({"combo":null,"other":1})"));
  EXPECT_EQ(KVHotKeyPref::effectiveCombo(A::finderCompress), std::nullopt);
  store(A::finderCompress,
        QStringLiteral(R"({"other":1,"combo":{"keyLabel":"F5","modifierFlagsRaw":1048576,"keyCode":96}})"));
  // 1048576 is 0x100000, Command alone; the order of the JSON members makes no difference.
  EXPECT_EQ(KVHotKeyPref::effectiveCombo(A::finderCompress), (KVKeyCombo{96, 0x100000, QStringLiteral("F5")}));
  // Nothing was logged for the spoiled values.
  EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(HotKeyPrefsTest, ConflictSearchFollowsTheActionOrderAndTheFourModifiers) {
  // Code 35 with Option-Shift is the default of colorPick, so defaults take part in the search
  // even when nothing is stored.
  EXPECT_EQ(KVHotKeyPref::conflictingAction(35, kOptionShift, A::regionCapture), A::colorPick);
  // The action being edited is left out, so its own combination is no conflict.
  EXPECT_EQ(KVHotKeyPref::conflictingAction(35, kOptionShift, A::colorPick), std::nullopt);
  // Caps Lock and the function-key bit do not hide a conflict; another modifier set is no conflict.
  EXPECT_EQ(KVHotKeyPref::conflictingAction(35, kOptionShift | 0x10000 | 0x800000, A::scrollCapture), A::colorPick);
  EXPECT_EQ(KVHotKeyPref::conflictingAction(35, 0x80000, A::scrollCapture), std::nullopt);

  // Two other actions with the same combination: the earlier one is reported; labels do not count.
  KVHotKeyPref::save(KVKeyCombo{35, kOptionShift, QStringLiteral("p")}, A::windowCapture);
  // windowCapture comes before colorPick in the action order, and its label "p" still matches "P".
  // Excluding it on the next line uncovers colorPick.
  EXPECT_EQ(KVHotKeyPref::conflictingAction(35, kOptionShift, A::regionCapture), A::windowCapture);
  EXPECT_EQ(KVHotKeyPref::conflictingAction(35, kOptionShift, A::windowCapture), A::colorPick);

  KVHotKeyPref::save(std::nullopt, A::colorPick);
  KVHotKeyPref::restoreDefault(A::windowCapture);
  // colorPick is cleared and windowCapture is back to having no default, so no action holds the
  // combination, whichever one is excluded.
  for (A excluding : hotkeys::allCases())
    EXPECT_EQ(KVHotKeyPref::conflictingAction(35, kOptionShift, excluding), std::nullopt);
  // A spoiled entry compares with the default.
  store(A::colorPick, QStringLiteral("{"));
  EXPECT_EQ(KVHotKeyPref::conflictingAction(35, kOptionShift, A::regionCapture), A::colorPick);
}

}  // namespace
}  // namespace kelvane
