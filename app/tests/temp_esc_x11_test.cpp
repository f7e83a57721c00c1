// The countdown's temporary Esc on the X display of scripts/x11-session: xdotool's Escape reaches
// the grab and cancels the countdown; while it is bound Alt+Shift+A starts nothing; once it is
// gone another client can grab Escape and receives it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "countdown_controller.h"
#include "desktop_testing.h"
#include "global_hotkey.h"
#include "preferences.h"
#include "x11_keymap.h"

namespace kelvane {
namespace {

// Another X client that grabs Escape on the root window and counts the presses it receives.
class EscClient {
 public:
  EscClient() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    key_ = X11Keymap(c_).keycodeOf(XKB_KEY_Escape);
  }
  ~EscClient() { xcb_disconnect(c_); }
  // True when the grab was granted (no other client holds Escape).
  bool grab() {
    xcb_generic_error_t* error =
        xcb_request_check(c_, xcb_grab_key_checked(c_, 0, root_, 0, key_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return error == nullptr;
  }
  int presses() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) ++presses_;
      std::free(event);
    }
    return presses_;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_keycode_t key_ = 0;
  int presses_ = 0;
};

void settle(int ms = 300) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

class TempEscX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool");
    for (KVHotKeyAction action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
    registry_ = std::make_unique<KVGlobalHotKey>(
        makeGlobalHotKeyBackend(),
        KVHotKeyServices{
            .startScreenshot = [this](KVCaptureMode, bool, int,
                                      std::optional<ScreenshotAction>) { calls_ << QStringLiteral("shot"); },
            .startColorPick = {},
            .translateCapability = {}});
    ASSERT_EQ(registry_->backend().kind(), QStringLiteral("x11"));
    registry_->hostTemporaryEscKeys();
    registry_->registerAll();
  }
  void TearDown() override {
    countdown_.reset();
    registry_.reset();
    KVTempEscHotKey::installHost({});
  }

  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QApplication app_{argc_, argv_};
  std::unique_ptr<KVGlobalHotKey> registry_;
  std::unique_ptr<KVCountdownController> countdown_;
  QStringList calls_;
};

TEST_F(TempEscX11Test, EscCancelsTheCountdownAndIsFreeAgainAfterwards) {
  countdown_ = std::make_unique<KVCountdownController>(KVCountdownServices::live());
  QStringList events;
  ASSERT_TRUE(countdown_->start(
      30, QGuiApplication::primaryScreen(), QPointF(400, 300), [&] { events << QStringLiteral("done"); },
      [&] { events << QStringLiteral("cancelled"); }));
  settle();
  EscClient other;
  EXPECT_FALSE(other.grab());  // the countdown holds Escape

  // The registry's own keys start nothing meanwhile.
  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+a")}));
  settle();
  EXPECT_TRUE(calls_.isEmpty());

  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(test::waitUntil([&] { return !events.isEmpty(); }));
  EXPECT_EQ(events, QStringList{QStringLiteral("cancelled")});
  EXPECT_FALSE(countdown_->running());
  EXPECT_FALSE(registry_->hasTemporaryKeys());

  // Escape reaches other programs again, and the registry's keys work again.
  ASSERT_TRUE(other.grab());
  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  EXPECT_TRUE(test::waitUntil([&] { return other.presses() == 1; }));
  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+a")}));
  settle();
  EXPECT_EQ(calls_, QStringList{QStringLiteral("shot")});
  EXPECT_EQ(events.size(), 1);
}

TEST_F(TempEscX11Test, TheGrabHoldsWithCapsAndNumLockToo) {
  KVTempEscHotKey esc;
  int presses = 0;
  esc.registerKey([&] { ++presses; });
  ASSERT_TRUE(esc.registered());
  settle(100);
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QString::fromLatin1(lock)}));
    const int before = presses;
    ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(test::waitUntil([&] { return presses == before + 1; })) << lock;
    ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QString::fromLatin1(lock)}));
  }
  esc.unregisterKey();
  esc.unregisterKey();
  EscClient other;
  EXPECT_TRUE(other.grab());
}

}  // namespace
}  // namespace kelvane
