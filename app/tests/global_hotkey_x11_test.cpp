// The global hot keys for real on the X display of scripts/x11-session: key grabs, presses sent
// with xdotool, lock keys, key repeat, and another client holding a combination.
#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "color_pick_controller.h"
#include "desktop_testing.h"
#include "global_hotkey.h"
#include "locations.h"
#include "preferences.h"
#include "screenshot_controller.h"
#include "x11_keymap.h"

namespace kelvane {
namespace {

using A = KVHotKeyAction;

// The modifier and lock state of the core keyboard, as another client sees it.
std::uint16_t keyboardState() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
  const std::uint16_t mask = reply != nullptr ? reply->mask : 0;
  std::free(reply);
  xcb_disconnect(c);
  return mask;
}

// Alt+Shift+A pressed and released `count` times in one burst through XTest.
void sendQuickPresses(int count) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const X11Keymap keymap(c);
  const xcb_keycode_t keys[] = {keymap.keycodeOf(XKB_KEY_Alt_L), keymap.keycodeOf(XKB_KEY_Shift_L)};
  const xcb_keycode_t a = keymap.keycodeOf(XKB_KEY_a);
  const auto fake = [&](std::uint8_t type, xcb_keycode_t key) {
    xcb_test_fake_input(c, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  };
  for (xcb_keycode_t key : keys) fake(XCB_KEY_PRESS, key);
  for (int i = 0; i < count; ++i) {
    fake(XCB_KEY_PRESS, a);
    fake(XCB_KEY_RELEASE, a);
  }
  for (xcb_keycode_t key : keys) fake(XCB_KEY_RELEASE, key);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

bool autoRepeatOn() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_get_keyboard_control_reply_t* reply = xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr);
  const bool on = reply != nullptr && reply->global_auto_repeat == XCB_AUTO_REPEAT_MODE_ON;
  std::free(reply);
  xcb_disconnect(c);
  return on;
}

// Counts the key presses the X server sends this program, repeats included, before the backend
// sees them.
class PressCounter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type == "xcb_generic_event_t" &&
        (static_cast<xcb_generic_event_t*>(message)->response_type & 0x7f) == XCB_KEY_PRESS)
      ++presses;
    return false;
  }
  int presses = 0;
};

class GlobalHotKeyX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool");
    for (A action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
    logStart_ = test::loggedText(test::programHome()).size();
    registry_ = std::make_unique<KVGlobalHotKey>(makeGlobalHotKeyBackend(), services());
    ASSERT_EQ(registry_->backend().kind(), QStringLiteral("x11"));
  }
  void TearDown() override {
    registry_.reset();
    // Leave the locks off for the next test.
    const std::uint16_t state = keyboardState();
    if (state & XCB_MOD_MASK_LOCK) test::xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
    if (state & XCB_MOD_MASK_2) test::xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")});
  }

  KVHotKeyServices services() {
    return {
        .startScreenshot =
            [this](KVCaptureMode mode, bool, int, std::optional<ScreenshotAction>) {
              calls << (mode == KVCaptureMode::region ? QStringLiteral("region") : QStringLiteral("other"));
            },
        .startColorPick = [this] { calls << QStringLiteral("pick"); },
        .translateCapability = [] { return KVTranslateCapability{}; },
    };
  }

  // Sends the xdotool command, then lets presses arrive; the actions they ran.
  QStringList send(const QStringList& xdotoolArguments) {
    calls.clear();
    EXPECT_TRUE(test::xdotool(xdotoolArguments));
    settle();
    return std::exchange(calls, {});
  }
  static void settle(int ms = 300) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
  }
  QString newLog() { return test::loggedText(test::programHome()).mid(logStart_); }

  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QApplication app_{argc_, argv_};
  QStringList calls;
  std::unique_ptr<KVGlobalHotKey> registry_;
  qsizetype logStart_ = 0;
};

const QStringList kAltShiftA{QStringLiteral("key"), QStringLiteral("alt+shift+a")};

TEST_F(GlobalHotKeyX11Test, OnePressRunsTheActionOnceWhateverTheLocksAndHowLongItIsHeld) {
  registry_->registerAll();
  EXPECT_EQ(registry_->registrationOK(),
            (std::map<A, bool>{{A::regionCapture, true}, {A::finderCompress, true}, {A::colorPick, true}}));
  EXPECT_EQ(send(kAltShiftA), QStringList{QStringLiteral("region")});
  // Presses in quick succession each count, also when one shares its release's millisecond.
  calls.clear();
  sendQuickPresses(3);
  settle();
  EXPECT_EQ(calls, (QStringList{QStringLiteral("region"), QStringLiteral("region"), QStringLiteral("region")}));
  // Without a modifier, or with another set, the key is not ours.
  EXPECT_TRUE(send({QStringLiteral("key"), QStringLiteral("alt+a")}).isEmpty());

  send({QStringLiteral("key"), QStringLiteral("Num_Lock")});
  ASSERT_TRUE(keyboardState() & XCB_MOD_MASK_2) << "Num Lock did not lock";
  EXPECT_EQ(send(kAltShiftA), QStringList{QStringLiteral("region")});
  send({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
  ASSERT_TRUE(keyboardState() & XCB_MOD_MASK_LOCK) << "Caps Lock did not lock";
  EXPECT_EQ(send(kAltShiftA), QStringList{QStringLiteral("region")});
  send({QStringLiteral("key"), QStringLiteral("Num_Lock")});
  EXPECT_EQ(send({QStringLiteral("key"), QStringLiteral("alt+shift+p")}), QStringList{QStringLiteral("pick")});

  // Held for a second: the server repeats the key, the action runs once.
  ASSERT_TRUE(autoRepeatOn());
  PressCounter counter;
  app_.installNativeEventFilter(&counter);
  calls.clear();
  ASSERT_TRUE(test::xdotool({QStringLiteral("keydown"), QStringLiteral("alt+shift+a")}));
  settle(1000);
  ASSERT_TRUE(test::xdotool({QStringLiteral("keyup"), QStringLiteral("alt+shift+a")}));
  settle();
  app_.removeNativeEventFilter(&counter);
  EXPECT_GT(counter.presses, 3) << "no key repeat arrived";
  EXPECT_EQ(calls, QStringList{QStringLiteral("region")});
}

TEST_F(GlobalHotKeyX11Test, ACombinationAnotherClientHoldsIsRefusedAndTheOthersStillWork) {
  test::KeyGrabber grabber(QString::fromUtf8(kelvane::test::location("KELVANE_KEY_GRABBER")), QStringLiteral("c"),
                           QStringLiteral("alt+shift"));
  ASSERT_EQ(grabber.answer(), QByteArray("ready"));
  registry_->registerAll();
  EXPECT_EQ(registry_->registrationOK(),
            (std::map<A, bool>{{A::regionCapture, true}, {A::finderCompress, false}, {A::colorPick, true}}));
  const QString log = newLog();
  EXPECT_TRUE(log.contains(
      QStringLiteral("[WARN] [screenshot] 全局热键注册失败 finderCompress status=10（可能被其他 App 占用）\n")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral(
      "[INFO] [screenshot] 全局热键已重载（成功 2 个）：regionCapture=⌥⇧A finderCompress=⌥⇧C✗被占用 colorPick=⌥⇧P\n")))
      << log.toStdString();
  EXPECT_EQ(send(kAltShiftA), QStringList{QStringLiteral("region")});
  EXPECT_EQ(send({QStringLiteral("key"), QStringLiteral("alt+shift+p")}), QStringList{QStringLiteral("pick")});

  // Our grabs hold off another client in turn, with every lock state.
  test::KeyGrabber late(QString::fromUtf8(kelvane::test::location("KELVANE_KEY_GRABBER")), QStringLiteral("a"),
                        QStringLiteral("alt+shift"));
  EXPECT_EQ(late.answer(), QByteArray("refused 10"));
}

TEST_F(GlobalHotKeyX11Test, RebuildingKeepsOneGrabPerActionAndAClearedKeyIsReleased) {
  registry_->registerAll();
  registry_->registerAll();
  EXPECT_EQ(send(kAltShiftA), QStringList{QStringLiteral("region")});

  KVHotKeyPref::save(std::nullopt, A::regionCapture);
  registry_->registerAll();
  EXPECT_TRUE(send(kAltShiftA).isEmpty());
  // The key is free again for other programs.
  test::KeyGrabber other(QString::fromUtf8(kelvane::test::location("KELVANE_KEY_GRABBER")), QStringLiteral("a"),
                         QStringLiteral("alt+shift"));
  EXPECT_EQ(other.answer(), QByteArray("ready"));
}

TEST_F(GlobalHotKeyX11Test, AKeyTheLayoutLacksIsRefusedNeverGrabbedAsAnyKey) {
  KVHotKeyPref::save(KVKeyCombo{93, 0xA0000, QStringLiteral("Key93")}, A::scrollCapture);
  registry_->registerAll();
  EXPECT_EQ(registry_->registrationOK().at(A::scrollCapture), false);
  EXPECT_EQ(registry_->refusal(A::scrollCapture)->refusal, HotKeyRefusal::noSuchKey);
  EXPECT_TRUE(newLog().contains(
      QStringLiteral("[WARN] [screenshot] 全局热键注册失败 scrollCapture status=-1（当前键盘布局中没有这个键）\n")));
  // Some other key with the same modifiers stays with whoever has focus.
  EXPECT_TRUE(send({QStringLiteral("key"), QStringLiteral("alt+shift+z")}).isEmpty());
  test::KeyGrabber other(QString::fromUtf8(kelvane::test::location("KELVANE_KEY_GRABBER")), QStringLiteral("z"),
                         QStringLiteral("alt+shift"));
  EXPECT_EQ(other.answer(), QByteArray("ready"));
}

TEST_F(GlobalHotKeyX11Test, TheColourPickKeyStartsThePickerAndEscEndsIt) {
  registry_ = std::make_unique<KVGlobalHotKey>(makeGlobalHotKeyBackend(), KVHotKeyServices::live());
  registry_->registerAll();
  EXPECT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+p")}));
  ColorPickController& picker = ColorPickController::shared();
  ASSERT_TRUE(test::waitUntil([&] { return !picker.overlays().empty() && picker.overlays()[0].panel->isVisible(); }));
  // A capture does not start beside it.
  EXPECT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+a")}));
  settle();
  EXPECT_TRUE(ScreenshotController::shared().overlays().empty());
  EXPECT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(test::waitUntil([&] { return !picker.busy(); }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace kelvane
