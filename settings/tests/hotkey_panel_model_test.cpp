// The recorder's rules, its timers and its key filter, over the fake hot-key backend and in
// virtual time.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "desktop_testing.h"
#include "fake_global_hotkeys.h"
#include "hotkey_panel_model.h"
#include "l10n.h"
#include "preferences.h"
#include "settings_testing.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using A = KVHotKeyAction;
using Tag = KVHotKeyBubbleKind::Tag;

// Named after the stored bits, not the keys of the keyboard: as the last test shows, Qt's Ctrl
// maps to kCommand, Alt to kOption and Meta to kControl. The case names below speak of the
// keyboard, so "Ctrl-Alt-4" is kCommand | kOption, 0x180000.
constexpr std::uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;
constexpr std::uint64_t kCapsLock = 0x10000;

// The code is the stored key code and the keysym is the XKB symbol of the same key. Code 0 is a
// real key, the letter A, so a zero never means "no key" here.
KVRecordedKey key(std::uint16_t code, std::uint32_t keysym, std::uint64_t flags) { return {{code, keysym}, flags}; }
const KVRecordedKey kEscape = key(53, XKB_KEY_Escape, 0);

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Each test starts from the default combinations: stored ones are removed before registerAll()
// binds anything. The model refers to the registry and the clock, so it is declared after both and
// destroyed before them.
class HotKeyPanelModelTest : public ::testing::Test {
 protected:
  HotKeyPanelModelTest() {
    test::programHome();
    for (A action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
    auto fake = std::make_unique<FakeGlobalHotKeyBackend>();
    // Taken before the move: the registry owns the backend from then on, and fake_ is valid for as
    // long as registry_ lives.
    fake_ = fake.get();
    registry_ = std::make_unique<KVGlobalHotKey>(std::move(fake), KVHotKeyServices{});
    registry_->registerAll();
    model_ =
        std::make_unique<KVHotKeyPanelModel>(*registry_, clock_, [this](const QString& text) { announced_ << text; });
    model_->reload();
  }
  std::optional<KVHotKeyPref> stored(A action) const { return KVHotKeyPref::load(action); }
  // Tag(-1) stands for "no bubble", so a comparison fails with a message and an empty optional is
  // not dereferenced.
  Tag bubbleTag() const { return model_->bubble() ? model_->bubble()->kind.tag : Tag(-1); }
  // The log grows across cases and tests. A position from logSize() cuts off what was there
  // before; both count QString characters, not bytes of the log.
  QString logSince(qsizetype start) const { return test::loggedText(test::programHome()).mid(start); }
  qsizetype logSize() const { return test::loggedText(test::programHome()).size(); }

  VirtualClock clock_{WallTime{}};
  FakeGlobalHotKeyBackend* fake_ = nullptr;
  std::unique_ptr<KVGlobalHotKey> registry_;
  std::unique_ptr<KVHotKeyPanelModel> model_;
  QStringList announced_;
};

// Sends one press per case through a fresh recording and checks every visible result. The table
// fixes the limits of the rules: Escape cancels only without modifiers, Shift alone is too weak,
// an action may keep its own combination, and Caps Lock is dropped, so 0x190000 is saved as
// 0x180000.
TEST_F(HotKeyPanelModelTest, RecordingRules) {
  const QString reserved = text("desktop.settings.hotkeys.systemReserved");
  const QString needModifier = text("desktop.settings.hotkeys.needModifier");
  const QString conflictRegion = l10n::localizedString(QStringLiteral("desktop.settings.hotkeys.conflict"),
                                                       {text("desktop.settings.hotkeys.regionCapture")});
  struct Case {
    const char* name;
    A action;
    KVRecordedKey press;
    std::optional<Tag> bubble;  // none: recording ended without a bubble
    // Empty when no refusal is expected; the checks of the announcement and the ghost are then
    // skipped.
    QString reason;
    std::optional<KVKeyCombo> saved;
    // Empty means the log is not compared, except for the case without a bubble, which must log
    // nothing.
    QString log;
  } cases[] = {
      {"Escape alone", A::colorPick, kEscape, std::nullopt, {}, {}, {}},
      {"Shift-Escape",
       A::colorPick,
       key(53, XKB_KEY_Escape, kShift),
       Tag::rejected,
       needModifier,
       {},
       QStringLiteral("热键录制拒绝（缺强修饰键）：colorPick 按下=⇧esc")},
      {"Shift-A",
       A::colorPick,
       key(0, XKB_KEY_a, kShift),
       Tag::rejected,
       needModifier,
       {},
       QStringLiteral("热键录制拒绝（缺强修饰键）：colorPick 按下=⇧A")},
      {"Ctrl-Shift-4",
       A::windowCapture,
       key(21, XKB_KEY_4, kCommand | kShift),
       Tag::rejected,
       reserved,
       {},
       QStringLiteral("热键录制拒绝（系统占用）：windowCapture 按下=⇧⌘4")},
      {"Ctrl-Space",
       A::windowCapture,
       key(49, XKB_KEY_space, kCommand),
       Tag::rejected,
       reserved,
       {},
       QStringLiteral("热键录制拒绝（系统占用）：windowCapture 按下=⌘Space")},
      {"Ctrl-Alt-4",
       A::windowCapture,
       key(21, XKB_KEY_4, kCommand | kOption),
       Tag::saved,
       {},
       KVKeyCombo{21, kCommand | kOption, QStringLiteral("4")},
       QStringLiteral("热键存储：windowCapture = ⌥⌘4")},
      {"Super-Ctrl-Q",
       A::record,
       key(12, XKB_KEY_q, kCommand | kControl),
       Tag::saved,
       {},
       KVKeyCombo{12, kCommand | kControl, QStringLiteral("Q")},
       {}},
      {"Ctrl-Shift-H",
       A::record,
       key(4, XKB_KEY_h, kCommand | kShift),
       Tag::saved,
       {},
       KVKeyCombo{4, kCommand | kShift, QStringLiteral("H")},
       {}},
      {"a default's combination",
       A::colorPick,
       key(0, XKB_KEY_a, kOption | kShift),
       Tag::rejected,
       conflictRegion,
       {},
       QStringLiteral("热键录制拒绝（与 regionCapture 冲突）：colorPick 按下=⌥⇧A")},
      {"Alt-A is not Alt-Shift-A",
       A::colorPick,
       key(0, XKB_KEY_a, kOption),
       Tag::saved,
       {},
       KVKeyCombo{0, kOption, QStringLiteral("A")},
       {}},
      {"the action's own combination",
       A::regionCapture,
       key(0, XKB_KEY_a, kOption | kShift),
       Tag::saved,
       {},
       KVKeyCombo{0, kOption | kShift, QStringLiteral("A")},
       {}},
      {"Caps Lock held",
       A::delayed,
       key(40, XKB_KEY_k, kCommand | kOption | kCapsLock),
       Tag::saved,
       {},
       KVKeyCombo{40, kCommand | kOption, QStringLiteral("K")},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With storage cleared, what stored() returns after the press comes from this case alone,
    // although several cases use the same action.
    for (A action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
    announced_.clear();
    // Taken before recording starts, so the check for an empty log covers the start as well as the
    // press.
    const qsizetype logStart = logSize();
    model_->startRecording(c.action);
    // A failure here ends the whole test, the remaining cases included, because a press without a
    // recording would prove nothing.
    ASSERT_EQ(bubbleTag(), Tag::recording);
    model_->handleRecordedKey(c.press, c.action);

    EXPECT_EQ(model_->recording(), std::nullopt);
    EXPECT_FALSE(model_->monitoring());
    EXPECT_EQ(model_->bubble().has_value(), c.bubble.has_value());
    if (c.bubble) {
      EXPECT_EQ(bubbleTag(), *c.bubble);
      EXPECT_EQ(model_->bubble()->action, hotkeys::rawValue(c.action));
    }
    if (!c.reason.isEmpty()) {
      EXPECT_EQ(model_->bubble()->kind.reason, c.reason);
      EXPECT_EQ(announced_, QStringList{c.reason});
      // The ghost keeps the refused combination for display, although nothing of it is stored.
      EXPECT_EQ(model_->rejectedGhost()->combo.keyCode, c.press.key.keyCode);
    }
    EXPECT_EQ(stored(c.action).has_value(), c.saved.has_value());
    if (c.saved) {
      EXPECT_EQ(stored(c.action)->combo, c.saved);
      EXPECT_EQ(model_->combos().at(hotkeys::rawValue(c.action)), *c.saved);
      // Comparing the whole list also proves that the result was announced exactly once.
      EXPECT_EQ(announced_,
                QStringList{text("desktop.settings.hotkeys.bubble.saved") + QLatin1Char(' ') + c.saved->displayText()});
      // Registered again with the new combination.
      EXPECT_TRUE(
          std::ranges::any_of(fake_->bound(), [&](const HotKeyRequest& r) { return r.chord == c.saved->chord(); }));
    }
    const QString log = logSince(logStart);
    if (!c.log.isEmpty()) {
      EXPECT_TRUE(log.contains(c.log)) << log.toStdString();
    }
    if (!c.bubble) {
      EXPECT_TRUE(log.isEmpty()) << log.toStdString();
    }
    // Longer than the lifetimes tested below, 0.6 s to 5 s, so no timer of one case can fall due
    // in the next.
    clock_.advance(10s);
  }
}

// Tells the two stored forms apart: no entry means the default applies, while an entry without a
// combination means the user cleared it. Clearing regionCapture therefore frees Alt+Shift+A for
// colorPick.
TEST_F(HotKeyPanelModelTest, AConflictEndsWhenTheOtherActionIsClearedAndResetBringsTheDefaultBack) {
  const KVRecordedKey optionShiftA = key(0, XKB_KEY_a, kOption | kShift);
  model_->startRecording(A::colorPick);
  model_->handleRecordedKey(optionShiftA, A::colorPick);
  EXPECT_EQ(bubbleTag(), Tag::rejected);
  EXPECT_EQ(stored(A::colorPick), std::nullopt);

  model_->clearCombo(A::regionCapture);
  EXPECT_EQ(stored(A::regionCapture), KVHotKeyPref{});
  EXPECT_FALSE(model_->combos().contains(QStringLiteral("regionCapture")));
  model_->startRecording(A::colorPick);
  model_->handleRecordedKey(optionShiftA, A::colorPick);
  EXPECT_EQ(bubbleTag(), Tag::saved);
  // at() throws for a missing entry, so the expected 0, the code of A, cannot be mistaken for an
  // absent combination.
  EXPECT_EQ(model_->combos().at(QStringLiteral("colorPick")).keyCode, 0);

  // Back to Alt+Shift+A, which colorPick holds now: the registry refuses the second binding.
  model_->resetToDefault(A::regionCapture);
  EXPECT_EQ(stored(A::regionCapture), std::nullopt);
  EXPECT_EQ(model_->combos().at(QStringLiteral("regionCapture")).keyCode, 0);
  // The action that loses the binding is colorPick, though it held the combination before the
  // reset.
  EXPECT_EQ(model_->regOK().at(QStringLiteral("colorPick")), false);
}

TEST_F(HotKeyPanelModelTest, BubblesAndTheRefusedCombinationExpireByTheirOwnTimersOnly) {
  const KVRecordedKey shiftA = key(0, XKB_KEY_a, kShift);
  const KVRecordedKey shiftB = key(11, XKB_KEY_b, kShift);
  model_->startRecording(A::record);
  model_->handleRecordedKey(shiftA, A::record);
  // The first refusal is at 0 ms and its ghost is due at 600; the second, at 400 ms, is due at
  // 1000. The checks fall at 700, 999 and 1000 ms.
  clock_.advance(400ms);
  model_->startRecording(A::record);
  model_->handleRecordedKey(shiftB, A::record);
  // The first refusal's timer falls due now: the second ghost stays its full 0.6 s.
  clock_.advance(300ms);
  ASSERT_TRUE(model_->rejectedGhost());
  // The label is compared because the mere presence of a ghost would not show which of the two it
  // is.
  EXPECT_EQ(model_->rejectedGhost()->combo.keyLabel, QStringLiteral("B"));
  clock_.advance(299ms);
  EXPECT_TRUE(model_->rejectedGhost());
  clock_.advance(1ms);
  EXPECT_FALSE(model_->rejectedGhost());

  // A new recording 1 s after a refusal outlives the refusal's 4-second timer.
  model_->startRecording(A::record);
  model_->handleRecordedKey(shiftA, A::record);
  clock_.advance(1s);
  model_->startRecording(A::delayed);
  // Six seconds after the refusal its timer is long past, and the recording bubble, which has no
  // lifetime of its own, must still be there.
  clock_.advance(5s);
  EXPECT_EQ(model_->bubble(), (KVHotKeyBubble{QStringLiteral("delayed"), KVHotKeyBubbleKind::recording()}));

  // Starting another row replaces the recording bubble; stopping removes it.
  model_->startRecording(A::record);
  EXPECT_EQ(model_->bubble()->action, QStringLiteral("record"));
  model_->stopRecording();
  EXPECT_FALSE(model_->bubble());

  // saved lasts 2.5 s.
  model_->startRecording(A::record);
  model_->handleRecordedKey(key(40, XKB_KEY_k, kCommand | kOption), A::record);
  // The two steps, 2499 ms and 1 ms, pin the limit from both sides; a single longer step would
  // also accept a shorter lifetime.
  clock_.advance(2499ms);
  EXPECT_EQ(bubbleTag(), Tag::saved);
  clock_.advance(1ms);
  EXPECT_FALSE(model_->bubble());
}

TEST_F(HotKeyPanelModelTest, AnOccupiedCombinationIsStoredAndSaidToBeOccupied) {
  // Must come before the recording, since the combination is tried with the backend as soon as it
  // is saved.
  fake_->occupy({37, kCommand | kOption});
  model_->startRecording(A::record);
  model_->handleRecordedKey(key(37, XKB_KEY_l, kCommand | kOption), A::record);
  EXPECT_EQ(bubbleTag(), Tag::savedOccupied);
  EXPECT_EQ(stored(A::record)->combo->keyCode, 37);
  EXPECT_EQ(model_->regOK().at(QStringLiteral("record")), false);
  EXPECT_EQ(announced_, QStringList{text("desktop.settings.hotkeys.bubble.savedOccupied")});
  clock_.advance(4999ms);
  EXPECT_EQ(bubbleTag(), Tag::savedOccupied);
  clock_.advance(1ms);
  EXPECT_FALSE(model_->bubble());

  // Translation is not available, so its combination is not attempted: saved, not occupied.
  fake_->occupy({17, kCommand | kOption});
  model_->startRecording(A::translateCapture);
  model_->handleRecordedKey(key(17, XKB_KEY_t, kCommand | kOption), A::translateCapture);
  EXPECT_EQ(bubbleTag(), Tag::saved);
  // regOK has three answers: true, false for a refused binding, and no entry when none was
  // attempted. Hence contains() and not a comparison with false.
  EXPECT_FALSE(model_->regOK().contains(QStringLiteral("translateCapture")));
}

TEST_F(HotKeyPanelModelTest, WhileRecordingTheFilterTakesKeyPressesAndTheGrabsAreReleased) {
  QLineEdit edit;
  edit.show();
  edit.setFocus();
  // Without grabs at the start, the empty list after startRecording would say nothing about their
  // release.
  ASSERT_FALSE(fake_->bound().empty());
  model_->startRecording(A::fullscreenCapture);
  EXPECT_TRUE(fake_->bound().empty());

  // A modifier alone passes; the combination is recorded and never typed.
  QTest::keyClick(&edit, Qt::Key_Shift);
  EXPECT_TRUE(model_->recording());
  QTest::keyClick(&edit, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(edit.text(), QString());
  EXPECT_FALSE(model_->recording());
  EXPECT_EQ(stored(A::fullscreenCapture)->combo, (KVKeyCombo{40, kCommand | kOption, QStringLiteral("K")}));
  // The grabs are back, the new one with them.
  EXPECT_EQ(fake_->bound().size(), 4u);

  // Not recording: keys reach the window again.
  QTest::keyClick(&edit, Qt::Key_X);
  EXPECT_EQ(edit.text(), QStringLiteral("x"));

  // A recording that is stopped brings the grabs back too; so does the model's end.
  model_->startRecording(A::colorPick);
  model_->stopRecording();
  // Still 4: a stopped recording stores nothing, so the same combinations are bound as before it.
  EXPECT_EQ(fake_->bound().size(), 4u);
  model_->startRecording(A::colorPick);
  // The model is destroyed in the middle of a recording, and its end alone must resume the
  // registry.
  model_.reset();
  EXPECT_EQ(fake_->bound().size(), 4u);
  EXPECT_FALSE(registry_->suspended());
}

TEST(RecordedKey, QtKeysBecomeTheStoredKeyCodesAndModifierBits) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    // Empty for a key without a stored code, such as é; recordedKeyOf then returns nothing, and
    // the flags and label of that case are not looked at.
    std::optional<std::uint16_t> code;
    std::uint64_t flags;
    QString label;
  } cases[] = {
      {Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, 40, kCommand | kOption, QStringLiteral("K")},
      {Qt::Key_4, Qt::MetaModifier | Qt::ShiftModifier, 21, kControl | kShift, QStringLiteral("4")},
      {Qt::Key_Escape, Qt::NoModifier, 53, 0, QStringLiteral("esc")},
      {Qt::Key_F5, Qt::ControlModifier, 96, kCommand, QStringLiteral("F5")},
      {Qt::Key_Eacute, Qt::ControlModifier, std::nullopt, 0, {}},
  };
  for (const Case& c : cases) {
    // The event carries no text and no native codes, so the result can rest only on the Qt key and
    // the modifiers.
    const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
    const auto recorded = recordedKeyOf(event);
    // Must stop the test on a mismatch, as the lines below dereference both optionals.
    ASSERT_EQ(recorded.has_value(), c.code.has_value()) << c.key;
    if (!recorded) continue;
    EXPECT_EQ(recorded->key.keyCode, *c.code);
    EXPECT_EQ(recorded->modifierFlags, c.flags);
    EXPECT_EQ(KVKeyCombo::keyLabelFor(recorded->key), c.label);
  }
}

}  // namespace
}  // namespace kelvane
