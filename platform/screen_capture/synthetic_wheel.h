// Wheel clicks the program posts itself (automatic scrolling of a scrolling capture), and whether
// it may post them. On X11 the clicks go through the XTEST extension on a connection of their own,
// to the window under the pointer: X11 has no wheel in pixel units, a click moves the page as far
// as the program below decides. X11 asks no permission: posting is allowed, and the program is
// trusted, exactly when the server has XTEST. A Wayland session posts nothing.
#pragma once

#include <QPoint>

#include <functional>
#include <memory>
#include <optional>

namespace kelvane {

// The access checks of synthetic input; tests pass fakes.
struct SyntheticInputAccess {
  // The posting check: may events be posted now.
  std::function<bool()> postingAllowed;
  // The trust check: is the program trusted to drive other programs.
  std::function<bool()> trusted;
  // Asks the system for access; the immediate answer. X11 has nothing to ask: false.
  std::function<bool()> request;

  // The session's: XTEST on the display. Builds with tests honour KELVANE_TEST_DENY_SYNTHETIC_INPUT=1,
  // which answers no to both checks (the tools that drive the tests need XTEST themselves).
  static SyntheticInputAccess live();
};

// True when the X display (`display`, or $DISPLAY when null) has the XTEST extension.
bool xtestPresent(const char* display = nullptr);

class SyntheticWheel {
 public:
  virtual ~SyntheticWheel() = default;
  // Moves the pointer to a point of the root window (device pixels); false when it failed.
  virtual bool warpPointer(QPoint pixels) = 0;
  // One click, press and release, of wheel button 5 (down) or 4 (up), sent to the window under
  // the pointer and flushed; false when it could not be sent.
  virtual bool click(bool down) = 0;
};

// None without an X display with XTEST.
std::unique_ptr<SyntheticWheel> makeSyntheticWheel(const char* display = nullptr);

}  // namespace kelvane
