// The keyboard of a fresh desktop session (scripts/x11-session) as desktop tests type on it: the
// first key typed changes the server's keyboard, and test::windowManagerKeysReady() leaves no such
// change for a later key, whose window manager binding would otherwise race the window manager's
// new key grabs.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "desktop_testing.h"

namespace kelvane {
namespace {

const bool kApplication = test::addApplicationEnvironment<QCoreApplication>("kelvane-window-manager-keys-test");

// A connection of its own that counts the keyboard changes the server announces to every client.
class KeyboardChanges {
 public:
  KeyboardChanges() : connection_(xcb_connect(nullptr, nullptr), &xcb_disconnect) {}
  bool connected() const { return xcb_connection_has_error(connection_.get()) == 0; }
  // The keyboard mapping notifications received since the last call. The server sends them while
  // it handles the typed key, so once xdotool has ended they precede the reply to a request sent now.
  int sinceLastAsked() {
    xcb_connection_t* c = connection_.get();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    int changes = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      changes += (event->response_type & 0x7f) == XCB_MAPPING_NOTIFY;
      std::free(event);
    }
    return changes;
  }

 private:
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
};

TEST(WindowManagerKeys, OnlyTheFirstTypedKeyChangesTheKeyboardAndTheWaitTakesThatChange) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  KeyboardChanges changes;
  ASSERT_TRUE(changes.connected());
  ASSERT_EQ(changes.sinceLastAsked(), 0);

  ASSERT_TRUE(test::windowManagerKeysReady());
  EXPECT_GT(changes.sinceLastAsked(), 0) << "the session's first typed key announced no keyboard change";
  // Keys typed after it, a window manager binding among them, change nothing the window manager
  // would answer by taking its grabs again.
  for (const char* keys : {"shift", "alt+F4", "ctrl+alt+a"}) {
    ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QString::fromLatin1(keys)}));
    EXPECT_EQ(changes.sinceLastAsked(), 0) << keys;
  }
  // Asked again, it still answers.
  EXPECT_TRUE(test::windowManagerKeysReady());
}

}  // namespace
}  // namespace kelvane
