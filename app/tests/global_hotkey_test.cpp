// The hot-key registry over the fake backend: what is attempted, what a press runs, the log.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "desktop_testing.h"
#include "fake_global_hotkeys.h"
#include "global_hotkey.h"
#include "notification_hub.h"
#include "preferences.h"

namespace kelvane {
namespace {

using A = KVHotKeyAction;
// The modifier mask that the log writes as ⌥⇧. With key codes 0, 8 and 35 it makes the three
// default chords, logged as A, C and P.
constexpr std::uint64_t kOptionShift = 0xA0000;
const KeyChord kOptionShiftA{0, kOptionShift};
const KeyChord kOptionShiftC{8, kOptionShift};
const KeyChord kOptionShiftP{35, kOptionShift};

// What the services were asked to do, one word per call.
struct Recorder {
  QStringList calls;
  // Read anew at every query, so a test can change it after the registry has been built.
  KVTranslateCapability capability;

  // The functions capture this recorder, so it must outlive the registry that holds them.
  KVHotKeyServices services() {
    return {
        .startScreenshot =
            [this](KVCaptureMode mode, bool record, int delay, std::optional<ScreenshotAction> action) {
              // Mode, record flag, delay and action, with "-" for no action: "shot 0 0 3 -" is
              // mode 0, not recording, delay 3.
              calls << QStringLiteral("shot %1 %2 %3 %4")
                           .arg(int(mode))
                           .arg(record)
                           .arg(delay)
                           .arg(!action                                  ? QStringLiteral("-")
                                : *action == ScreenshotAction::translate ? QStringLiteral("translate")
                                : *action == ScreenshotAction::scroll    ? QStringLiteral("scroll")
                                                                         : QString::number(int(*action)));
            },
        .startColorPick = [this] { calls << QStringLiteral("pick"); },
        .translateCapability = [this] { return capability; },
    };
  }
};

// Each test gets a fresh registry over a fake backend, with no stored combinations. A test sets
// preferences or occupies chords, calls registerAll(), and then checks what the backend holds,
// what a press runs and what was logged.
class GlobalHotKeyTest : public ::testing::Test {
 protected:
  GlobalHotKeyTest() {
    for (KVHotKeyAction action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
    logStart_ = test::loggedText(home()).size();
    auto fake = std::make_unique<FakeGlobalHotKeyBackend>();
    // Ownership moves to the registry on the next line. The plain pointer is kept to steer the
    // fake and is valid as long as registry_ is.
    fake_ = fake.get();
    registry_ = std::make_unique<KVGlobalHotKey>(std::move(fake), recorder_.services());
    // The handler is static and outlives a test. It is cleared here and in the destructor, because
    // the ones installed below capture the fixture.
    KVGlobalHotKey::onFinderCompress = nullptr;
  }
  ~GlobalHotKeyTest() override { KVGlobalHotKey::onFinderCompress = nullptr; }

  // Presses and lets the event loop deliver; the calls the press made.
  QStringList press(const KeyChord& chord) {
    recorder_.calls.clear();
    fake_->press(chord);
    // A press is delivered through the event loop and not inside the fake's call, so without this
    // line the result would be empty.
    QCoreApplication::processEvents();
    return std::exchange(recorder_.calls, {});
  }
  // Picks the new lines of one level in the screenshot category and returns what follows the
  // category: "[INFO] [screenshot] text" gives "text".
  QStringList logMessages(const QString& level) {
    QStringList out;
    for (const QString& line : newLog().split(QLatin1Char('\n')))
      if (line.contains(QStringLiteral(" [") + level + QStringLiteral("] [screenshot] ")))
        out << line.section(QStringLiteral("[screenshot] "), 1);
    return out;
  }
  // The chords in the order they were bound, which is why tests can compare whole lists.
  std::vector<KeyChord> boundChords() const {
    std::vector<KeyChord> chords;
    for (const HotKeyRequest& r : fake_->bound()) chords.push_back(r.chord);
    return chords;
  }

  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  // Declared before registry_, so the application is still there when the registry is destroyed.
  QCoreApplication app_{argc_, argv_};
  // Each test starts with no hot-key preferences and reads only the log lines written since.
  static test::TemporaryHome& home() { return test::programHome(); }
  QString newLog() { return test::loggedText(home()).mid(logStart_); }

  qsizetype logStart_ = 0;
  Recorder recorder_;
  FakeGlobalHotKeyBackend* fake_ = nullptr;
  std::unique_ptr<KVGlobalHotKey> registry_;
};

TEST_F(GlobalHotKeyTest, AFreshInstallBindsTheThreeDefaults) {
  registry_->registerAll();
  // The order is that of the actions: region capture, compression, color pick.
  EXPECT_EQ(boundChords(), (std::vector<KeyChord>{kOptionShiftA, kOptionShiftC, kOptionShiftP}));
  EXPECT_EQ(registry_->registrationOK(),
            (std::map<A, bool>{{A::regionCapture, true}, {A::finderCompress, true}, {A::colorPick, true}}));
  EXPECT_EQ(
      logMessages("INFO"),
      (QStringList{QStringLiteral("全局热键已重载（成功 3 个）：regionCapture=⌥⇧A finderCompress=⌥⇧C colorPick=⌥⇧P")}));
  EXPECT_TRUE(logMessages("WARN").isEmpty());
  // The portal would show the titles.
  EXPECT_EQ(fake_->bound()[0].name, QStringLiteral("regionCapture"));
  EXPECT_EQ(fake_->bound()[0].description, QStringLiteral("区域截图"));
}

TEST_F(GlobalHotKeyTest, SuspendingReleasesEveryKeyUntilResumed) {
  // One refused key makes the outcomes a mix of true and false, so the comparison after suspending
  // says more than an all-true map would.
  fake_->occupy(kOptionShiftP);
  registry_->registerAll();
  const auto outcomes = registry_->registrationOK();
  registry_->suspend();
  EXPECT_TRUE(fake_->bound().empty());
  EXPECT_TRUE(press(kOptionShiftA).isEmpty());
  // What the settings show stays the last registration's.
  EXPECT_EQ(registry_->registrationOK(), outcomes);

  // A change while suspended takes effect on resuming, and only then.
  KVHotKeyPref::save(KVKeyCombo{40, 0x180000, QStringLiteral("K")}, A::regionCapture);
  // While suspended this must leave the backend alone; the new combination waits in the
  // preferences.
  registry_->registerAll();
  EXPECT_TRUE(fake_->bound().empty());
  const int calls = fake_->bindCalls();
  // Suspending twice is allowed, and the second call does not reach the backend.
  registry_->suspend();
  EXPECT_EQ(fake_->bindCalls(), calls);

  registry_->resume();
  // The refused chord is missing from the backend's list but stays in the outcomes as false.
  EXPECT_EQ(boundChords(), (std::vector<KeyChord>{{40, 0x180000}, kOptionShiftC}));
  EXPECT_EQ(registry_->registrationOK(),
            (std::map<A, bool>{{A::regionCapture, true}, {A::finderCompress, true}, {A::colorPick, false}}));
  EXPECT_EQ(press({40, 0x180000}), QStringList{QStringLiteral("shot 0 0 0 -")});
  registry_->resume();
  // The first resume bound the whole set in one call, and resuming again adds none.
  EXPECT_EQ(fake_->bindCalls(), calls + 1);
}

TEST_F(GlobalHotKeyTest, ClearedStoredAndForeignBitsShapeWhatIsAttempted) {
  // Saving no combination is not the same as having no preference: it turns the default off, and
  // Alt+Shift+P starts nothing below.
  KVHotKeyPref::save(std::nullopt, A::colorPick);
  // Caps Lock and the function-key bit in a stored combination are dropped.
  KVHotKeyPref::save(KVKeyCombo{96, 0x100000 | 0x10000 | 0x800000, QStringLiteral("F5")}, A::windowCapture);
  // Translation is not decided: a stored combination is not attempted.
  KVHotKeyPref::save(KVKeyCombo{17, kOptionShift, QStringLiteral("T")}, A::translateCapture);
  registry_->registerAll();

  ASSERT_EQ(fake_->bound().size(), 3u);
  EXPECT_EQ(fake_->bound()[2].chord.keyCode, 96);
  // Of 0x100000, 0x10000 and 0x800000 just the first is left.
  EXPECT_EQ(fake_->bound()[2].chord.modifiers, 0x100000u);
  // The stored translation chord has no entry at all, neither true nor false, because it was not
  // attempted.
  EXPECT_EQ(registry_->registrationOK(),
            (std::map<A, bool>{{A::regionCapture, true}, {A::finderCompress, true}, {A::windowCapture, true}}));
  EXPECT_EQ(logMessages("INFO").last(),
            QStringLiteral("全局热键已重载（成功 3 个）：regionCapture=⌥⇧A finderCompress=⌥⇧C windowCapture=⌘F5"));
  EXPECT_TRUE(press(kOptionShiftP).isEmpty());

  // Translation becomes available: the capability notification registers it.
  registry_->followTranslationCapability();
  // Set before the notification is posted, since the registry asks for the capability again when
  // it reacts.
  recorder_.capability = {.choice = KVTranslateEngineChoice::system, .systemTranslationAvailable = true};
  NotificationHub::shared().post(QString::fromLatin1(kTranslateCapabilityDidChange));
  QCoreApplication::processEvents();
  EXPECT_EQ(registry_->registrationOK().count(A::translateCapture), 1u);
  EXPECT_EQ(press({17, kOptionShift}), (QStringList{QStringLiteral("shot 0 0 0 translate")}));
}

TEST_F(GlobalHotKeyTest, ARefusedCombinationIsLoggedAndMarkedWhileTheOthersWork) {
  fake_->occupy(kOptionShiftC);
  registry_->registerAll();
  // False means attempted and refused. An action that was not attempted has no entry.
  EXPECT_EQ(registry_->registrationOK().at(A::finderCompress), false);
  // Guards the access on the next line.
  ASSERT_TRUE(registry_->refusal(A::finderCompress).has_value());
  EXPECT_EQ(registry_->refusal(A::finderCompress)->refusal, HotKeyRefusal::occupied);
  EXPECT_EQ(logMessages("WARN"),
            (QStringList{QStringLiteral("全局热键注册失败 finderCompress status=10（可能被其他 App 占用）")}));
  // The count covers the successes, while the list names each attempted action and marks the
  // refused one.
  EXPECT_EQ(logMessages("INFO").last(),
            QStringLiteral("全局热键已重载（成功 2 个）：regionCapture=⌥⇧A finderCompress=⌥⇧C✗被占用 colorPick=⌥⇧P"));
  EXPECT_EQ(press(kOptionShiftA), (QStringList{QStringLiteral("shot 0 0 0 -")}));
  EXPECT_EQ(press(kOptionShiftP), (QStringList{QStringLiteral("pick")}));
}

TEST_F(GlobalHotKeyTest, EachActionStartsWhatItNames) {
  // The first number tells the capture modes apart: 0 region, 1 window, 2 full screen. Delayed
  // capture is mode 0 with a delay of 3.
  const std::pair<A, const char*> cases[] = {
      {A::regionCapture, "shot 0 0 0 -"},
      {A::fullscreenCapture, "shot 2 0 0 -"},
      {A::windowCapture, "shot 1 0 0 -"},
      {A::record, "shot 0 1 0 -"},
      {A::delayed, "shot 0 0 3 -"},
      {A::translateCapture, "shot 0 0 0 translate"},
      {A::scrollCapture, "shot 0 0 0 scroll"},
      {A::colorPick, "pick"},
  };
  for (const auto& [action, call] : cases) {
    recorder_.calls.clear();
    // Runs the action without a chord or a binding, so those with no default combination are
    // covered as well.
    registry_->perform(action);
    EXPECT_EQ(recorder_.calls, QStringList{QString::fromLatin1(call)}) << hotkeys::rawValue(action).toStdString();
  }
  // The compression of the selection does nothing until the application installs it.
  registry_->registerAll();
  EXPECT_TRUE(press(kOptionShiftC).isEmpty());
  KVGlobalHotKey::onFinderCompress = [this] { recorder_.calls << QStringLiteral("compress"); };
  // The handler is looked up at the time of the press, so installing it needs no new registration.
  EXPECT_EQ(press(kOptionShiftC), QStringList{QStringLiteral("compress")});
}

TEST_F(GlobalHotKeyTest, RebuildingReplacesEveryBindingAndForgetsPressesOfTheOldOnes) {
  registry_->registerAll();
  registry_->registerAll();
  // Three and not six: the second registration replaced the first.
  EXPECT_EQ(fake_->bound().size(), 3u);
  EXPECT_EQ(press(kOptionShiftA).size(), 1);

  // A press queued before a rebuild belongs to a binding that no longer exists.
  recorder_.calls.clear();
  // Goes to the fake directly, because the press() helper would deliver the event before the
  // rebuild.
  fake_->press(kOptionShiftA);
  registry_->registerAll();
  QCoreApplication::processEvents();
  EXPECT_TRUE(recorder_.calls.isEmpty());

  KVHotKeyPref::save(std::nullopt, A::regionCapture);
  registry_->registerAll();
  EXPECT_TRUE(press(kOptionShiftA).isEmpty());
  // A cleared action leaves the outcomes entirely instead of staying there as false.
  EXPECT_EQ(registry_->registrationOK().count(A::regionCapture), 0u);
}

TEST_F(GlobalHotKeyTest, AnEscHeldByAnotherProgramIsOneWarningForTheWholeSession) {
  const KeyChord esc{53, 0};
  // Occupied beforehand, so both attempts to bind Esc below are refused by the backend.
  fake_->occupy(esc);
  registry_->registerAll();
  // A recording session binds Esc for its setup, then again for the recording.
  const auto setup = registry_->pushTemporaryKey(esc, [] {});
  registry_->removeTemporaryKey(setup);
  const auto recording = registry_->pushTemporaryKey(esc, [] {});
  // Two refused attempts must give one line, so the registry has to remember the warning between
  // the two keys.
  EXPECT_EQ(
      logMessages("WARN"),
      (QStringList{QStringLiteral("临时 Esc 热键注册失败 status=10（可能被其他 App 占用），请用面板上的按钮结束")}));
  // A refused temporary key still counts as present, and while it does the actions' own keys start
  // nothing.
  EXPECT_EQ(press(kOptionShiftA), QStringList()) << "the session's key still takes every press";
  // A handle comes back for a refused key too, and it must be removed like one that was bound.
  registry_->removeTemporaryKey(recording);
}

TEST_F(GlobalHotKeyTest, TemporaryKeysAreSearchedFirstNewestOnTop) {
  registry_->registerAll();
  const KeyChord esc{53, 0};
  const auto first = registry_->pushTemporaryKey(esc, [this] { recorder_.calls << QStringLiteral("esc1"); });
  EXPECT_EQ(press(esc), QStringList{QStringLiteral("esc1")});
  const auto second = registry_->pushTemporaryKey(esc, [this] { recorder_.calls << QStringLiteral("esc2"); });
  const auto over = registry_->pushTemporaryKey(kOptionShiftA, [this] { recorder_.calls << QStringLiteral("over"); });
  // Both Esc keys are present and the newest one answers; the older is reached again once the
  // newer has been removed.
  EXPECT_EQ(press(esc), QStringList{QStringLiteral("esc2")});
  EXPECT_EQ(press(kOptionShiftA), QStringList{QStringLiteral("over")});
  // The actions' own bindings are untouched, and no reload line is written for temporary keys.
  EXPECT_EQ(registry_->registrationOK().size(), 3u);
  // The single line is the one from registerAll() at the top.
  EXPECT_EQ(logMessages("INFO").size(), 1);

  registry_->removeTemporaryKey(over);
  registry_->removeTemporaryKey(second);
  // While a temporary key is bound the registry's own keys start nothing: neither Alt+Shift+A nor
  // Alt+Shift+C, the second action, which runs neither itself nor the Esc key.
  KVGlobalHotKey::onFinderCompress = [this] { recorder_.calls << QStringLiteral("compress"); };
  EXPECT_TRUE(press(kOptionShiftA).isEmpty());
  EXPECT_TRUE(press(kOptionShiftC).isEmpty());
  EXPECT_EQ(press(esc), QStringList{QStringLiteral("esc1")});
  registry_->removeTemporaryKey(first);
  // Removing a key that is already gone must do nothing.
  registry_->removeTemporaryKey(first);
  EXPECT_TRUE(press(esc).isEmpty());
  EXPECT_EQ(press(kOptionShiftA), QStringList{QStringLiteral("shot 0 0 0 -")});
  EXPECT_EQ(press(kOptionShiftC), QStringList{QStringLiteral("compress")});
}

TEST(ScreenshotTranslation, AvailableOnlyWithADecidedAndReadyEngine) {
  using C = KVTranslateEngineChoice;
  // Without a choice the result is false even when everything is ready. The system engine needs
  // just its own flag and does not borrow the local engine's. The local engine needs all three of
  // its flags, and the last three rows drop one of them each.
  const std::pair<KVTranslateCapability, bool> cases[] = {
      {{}, false},
      {{.choice = std::nullopt,
        .systemTranslationAvailable = true,
        .localTranslatorLoaded = true,
        .languagePacksStarted = true,
        .baseLanguageReady = true},
       false},
      {{.choice = C::system, .systemTranslationAvailable = true}, true},
      {{.choice = C::system, .localTranslatorLoaded = true, .languagePacksStarted = true, .baseLanguageReady = true},
       false},
      {{.choice = C::local, .localTranslatorLoaded = true, .languagePacksStarted = true, .baseLanguageReady = true},
       true},
      {{.choice = C::local, .localTranslatorLoaded = true, .languagePacksStarted = true}, false},
      {{.choice = C::local, .localTranslatorLoaded = true, .baseLanguageReady = true}, false},
      {{.choice = C::local, .languagePacksStarted = true, .baseLanguageReady = true}, false},
  };
  int i = 0;
  for (const auto& [capability, available] : cases)
    EXPECT_EQ(screenshotTranslationAvailable(capability), available) << i++;
}

}  // namespace
}  // namespace kelvane
