// The global hot keys for real on the X display of scripts/x11-session: key grabs, presses sent
// with xdotool, lock keys, key repeat, another client holding a combination, and presses held as
// long as a hand holds them while a window of ours takes the keyboard (screens under
// build/screenshots/hotkeys/).
#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "color_pick_controller.h"
#include "desktop_testing.h"
#include "global_hotkey.h"
#include "locations.h"
#include "preferences.h"
#include "screenshot_controller.h"
#include "x11_input.h"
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

// Another client at the keyboard: key presses and releases through XTEST, and the input focus on
// a small window of its own, which listens to no keys (a release that goes there is lost to us).
class KeyboardClient {
 public:
  KeyboardClient() : c_(xcb_connect(nullptr, nullptr)), keymap_(c_) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~KeyboardClient() { xcb_disconnect(c_); }
  KeyboardClient(const KeyboardClient&) = delete;
  KeyboardClient& operator=(const KeyboardClient&) = delete;

  xcb_keycode_t key(std::uint32_t keysym) const { return keymap_.keycodeOf(keysym); }
  void focusOwnWindow() {
    const xcb_window_t window = xcb_generate_id(c_);
    const std::uint32_t values[] = {1};  // override-redirect: no window manager in between
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, 1500, 1000, 40, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window);
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
  }
  // Presses `keys` in order.
  void press(std::initializer_list<xcb_keycode_t> keys) {
    for (xcb_keycode_t k : keys) xcb_test_fake_input(c_, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
  }
  // Releases `keys` in order, the first `afterMs` from now: the server holds back this client's
  // requests that long.
  void release(std::initializer_list<xcb_keycode_t> keys, int afterMs = 0) {
    std::uint32_t delay = static_cast<std::uint32_t>(afterMs);
    for (xcb_keycode_t k : keys) {
      xcb_test_fake_input(c_, XCB_KEY_RELEASE, k, delay, XCB_NONE, 0, 0, 0);
      delay = XCB_CURRENT_TIME;
    }
    xcb_flush(c_);
  }
  void tap(xcb_keycode_t k) {
    press({k});
    release({k});
  }
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
  X11Keymap keymap_;
  xcb_window_t root_ = 0;
};

// What the X server sends this program, seen before Qt handles it: each key release with the window
// it went to, and the windows that a keyboard grab moved the focus to.
class KeyTraffic : public QAbstractNativeEventFilter {
 public:
  explicit KeyTraffic(QCoreApplication& app) : app_(app) { app_.installNativeEventFilter(this); }
  ~KeyTraffic() override { app_.removeNativeEventFilter(this); }
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_KEY_RELEASE) {
      const auto* key = reinterpret_cast<const xcb_key_release_event_t*>(event);
      releases.emplace_back(key->event, key->detail);
    } else if (kind == XCB_FOCUS_IN) {
      const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
      if (focus->mode == XCB_NOTIFY_MODE_GRAB) grabbedFocus.push_back(focus->event);
    }
    return false;
  }
  // True when the release of `key` went to `window` (any window of ours when 0).
  bool released(xcb_keycode_t key, xcb_window_t window = 0) const {
    return std::any_of(releases.begin(), releases.end(),
                       [&](const auto& r) { return r.second == key && (window == 0 || r.first == window); });
  }
  void clear() {
    releases.clear();
    grabbedFocus.clear();
  }
  std::vector<std::pair<xcb_window_t, xcb_keycode_t>> releases;
  std::vector<xcb_window_t> grabbedFocus;

 private:
  QCoreApplication& app_;
};

xcb_connection_t* ownConnection() { return qApp->nativeInterface<QNativeInterface::QX11Application>()->connection(); }

// Everything this program has asked of the X server so far is done.
void syncWithServer() {
  std::free(xcb_get_input_focus_reply(ownConnection(), xcb_get_input_focus(ownConnection()), nullptr));
}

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

// The key's release goes to the window that took the keyboard while the key was down, or, when
// that window let the keyboard go again at once, to another program's window; either way the next
// press is a press of its own. Rounds alternate the capture and pick keys.
TEST_F(GlobalHotKeyX11Test, APressAfterAKeyboardGrabTookTheReleaseStillRuns) {
  QWidget grabber;
  grabber.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  grabber.setGeometry(40, 40, 160, 100);
  grabber.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grabber, 60000));
  bool letGoAtOnce = false;
  bool grabbed = false;
  const auto takeKeyboard = [&] {
    grabbed = grabber.windowHandle()->setKeyboardGrabEnabled(true);
    if (letGoAtOnce) grabber.windowHandle()->setKeyboardGrabEnabled(false);
    syncWithServer();
  };
  registry_ = std::make_unique<KVGlobalHotKey>(
      makeGlobalHotKeyBackend(), KVHotKeyServices{.startScreenshot =
                                                      [&](KVCaptureMode, bool, int, std::optional<ScreenshotAction>) {
                                                        calls << QStringLiteral("region");
                                                        takeKeyboard();
                                                      },
                                                  .startColorPick =
                                                      [&] {
                                                        calls << QStringLiteral("pick");
                                                        takeKeyboard();
                                                      },
                                                  .translateCapability = [] { return KVTranslateCapability{}; }});
  registry_->registerAll();
  KeyboardClient keyboard;
  keyboard.focusOwnWindow();
  const xcb_keycode_t alt = keyboard.key(XKB_KEY_Alt_L), shift = keyboard.key(XKB_KEY_Shift_L),
                      a = keyboard.key(XKB_KEY_a), p = keyboard.key(XKB_KEY_p);
  const auto window = static_cast<xcb_window_t>(grabber.winId());
  KeyTraffic traffic(app_);

  for (const bool letGo : {false, true}) {
    letGoAtOnce = letGo;
    for (const int holdMs : {40, 70, 120}) {
      for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(testing::Message() << (letGo ? "grab let go at once" : "grab kept") << ", held " << holdMs
                                        << " ms, round " << round);
        const bool capture = round % 2 == 0;
        const xcb_keycode_t key = capture ? a : p;
        calls.clear();
        traffic.clear();
        grabbed = false;
        keyboard.press({alt, shift, key});
        ASSERT_TRUE(test::waitUntil([&] { return !calls.isEmpty(); }, 5000)) << "the press did nothing";
        EXPECT_EQ(calls, QStringList{capture ? QStringLiteral("region") : QStringLiteral("pick")});
        ASSERT_TRUE(grabbed);
        keyboard.release({key, shift, alt}, holdMs);
        if (letGo) continue;
        // The releases reach the window under its grab; then it lets go, as an overlay closing.
        ASSERT_TRUE(test::waitUntil([&] { return traffic.released(alt, window); }, 5000));
        EXPECT_TRUE(traffic.released(key, window));
        grabber.windowHandle()->setKeyboardGrabEnabled(false);
        syncWithServer();
      }
    }
  }
  // The last releases have arrived: nothing ran on its own meanwhile.
  keyboard.sync();
  calls.clear();
  QCoreApplication::processEvents();
  EXPECT_TRUE(calls.isEmpty());
}

// As a user meets it: Alt+Shift+A opens the capture overlay, which takes the keyboard while the
// key is still down, and Esc closes it; Alt+Shift+P opens the picker, closed by Return or Esc.
// Every press opens its overlay again.
TEST_F(GlobalHotKeyX11Test, TheCaptureAndPickKeysOpenTheirOverlaysAtEveryPress) {
  KELVANE_REQUIRE_TOOLS("import");
  registry_ = std::make_unique<KVGlobalHotKey>(makeGlobalHotKeyBackend(), KVHotKeyServices::live());
  registry_->registerAll();
  ScreenshotController& capture = ScreenshotController::shared();
  ColorPickController& picker = ColorPickController::shared();
  KeyboardClient keyboard;
  const xcb_keycode_t alt = keyboard.key(XKB_KEY_Alt_L), shift = keyboard.key(XKB_KEY_Shift_L),
                      a = keyboard.key(XKB_KEY_a), p = keyboard.key(XKB_KEY_p), esc = keyboard.key(XKB_KEY_Escape),
                      enter = keyboard.key(XKB_KEY_Return);
  KeyTraffic traffic(app_);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(ownConnection())).data->root;
  const auto captureOpen = [&] { return !capture.overlays().empty() && capture.overlays()[0].model != nullptr; };
  const auto pickerOpen = [&] { return !picker.overlays().empty() && picker.overlays()[0].panel->isVisible(); };

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (const bool capturing : {true, false}) {
      SCOPED_TRACE(capturing ? "capture" : "pick");
      const xcb_keycode_t key = capturing ? a : p;
      traffic.clear();
      keyboard.press({alt, shift, key});
      ASSERT_TRUE(test::waitUntil(capturing ? std::function<bool()>(captureOpen) : pickerOpen, 8000))
          << "the press opened nothing";
      // Held until the overlay has the keyboard, then 70 ms more, as a hand holds a key.
      ASSERT_TRUE(test::waitUntil([&] { return !traffic.grabbedFocus.empty(); }, 5000));
      keyboard.release({key, shift, alt}, 70);
      ASSERT_TRUE(test::waitUntil([&] { return traffic.released(alt); }, 5000));
      EXPECT_FALSE(traffic.released(key, root)) << "the release went to the root, not to the overlay";
      if (round == 0) {
        const QString name = capturing ? QStringLiteral("capture-overlay") : QStringLiteral("picker");
        EXPECT_FALSE(test::dumpRoot(QStringLiteral("hotkeys"), name).isNull());
      }
      keyboard.tap(capturing || round % 2 == 0 ? esc : enter);
      ASSERT_TRUE(test::waitUntil(
          [&] {
            return capturing ? capture.overlays().empty() && !capture.busy()
                             : picker.overlays().empty() && !picker.busy();
          },
          8000));
    }
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace kelvane
