// Synthetic wheel clicks through XTEST on a connection of their own.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstdlib>

#include "synthetic_wheel.h"
#include "xcb_reply.h"

namespace kelvane {

namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

bool hasXtest(xcb_connection_t* c) {
  if (xcb_connection_has_error(c)) return false;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_test_id);
  return extension != nullptr && extension->present;
}

bool sessionDeniedForTests() {
#ifdef KELVANE_TEST_SWITCHES
  return qgetenv("KELVANE_TEST_DENY_SYNTHETIC_INPUT") == "1";
#else
  return false;
#endif
}

class X11SyntheticWheel final : public SyntheticWheel {
 public:
  X11SyntheticWheel(Connection c, xcb_window_t root) : c_(std::move(c)), root_(root) {}

  bool warpPointer(QPoint pixels) override {
    xcb_warp_pointer(c_.get(), XCB_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(pixels.x()),
                     static_cast<std::int16_t>(pixels.y()));
    return sync();
  }

  bool click(bool down) override {
    const std::uint8_t button = down ? 5 : 4;
    xcb_test_fake_input(c_.get(), XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_.get(), XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    return sync();
  }

 private:
  // A round trip: the server has handled everything sent before it returns.
  bool sync() {
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
    return reply != nullptr && !xcb_connection_has_error(c_.get());
  }

  Connection c_;
  xcb_window_t root_;
};

}  // namespace

bool xtestPresent(const char* display) {
  Connection c(xcb_connect(display, nullptr));
  return hasXtest(c.get());
}

SyntheticInputAccess SyntheticInputAccess::live() {
  SyntheticInputAccess access;
  const auto allowed = [] { return !sessionDeniedForTests() && xtestPresent(); };
  access.postingAllowed = allowed;
  access.trusted = allowed;
  access.request = [] { return false; };
  return access;
}

std::unique_ptr<SyntheticWheel> makeSyntheticWheel(const char* display) {
  if (sessionDeniedForTests()) return nullptr;
  int screenNumber = 0;
  Connection c(xcb_connect(display, &screenNumber));
  if (!hasXtest(c.get())) return nullptr;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return nullptr;
  const xcb_window_t root = screens.data->root;
  return std::make_unique<X11SyntheticWheel>(std::move(c), root);
}

}  // namespace kelvane
