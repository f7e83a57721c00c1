// What a scrolling capture needs of the desktop beyond a screenshot:
//   - the pixels of a rectangle as the windows below our own overlay show it, read again for every
//     frame while the user scrolls the page under it;
//   - the user's own wheel steps and clicks anywhere on the desktop, while they go to other
//     programs' windows;
//   - an overlay window with a hole through which the page is seen (its drawn region), and an area
//     where the pointer reaches the windows below (its input region).
// X11 only: a Wayland session has none of these, and the functions report so.
#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelvane {

// Reads rectangles of the screen as the top-level windows stacked below a given window (the
// capture's overlay) show them, on an X connection of its own; for one thread at a time (the
// capture's stitch queue). With Composite each window is read from its own pixmap and laid over
// the ones below it, over black: the overlay and whatever is above it (the preview panel, hints)
// never show. Without Composite the screen itself is read, so the overlay must be shaped out of
// the rectangle (setWindowHole) and nothing of ours may lie over it.
class BelowWindowGrabber {
 public:
  virtual ~BelowWindowGrabber() = default;
  // `pixels` in root-window (device) pixels; null when it cannot be read.
  virtual QImage grab(const QRect& pixels) = 0;
  // True when the windows are composed from their own pixmaps, false for the screen's pixels.
  virtual bool composes() const = 0;
};
// The windows below `window` (any window of ours; its top-level window counts), or every window
// when `window` is 0. None without an X display, or when `window` is gone.
std::unique_ptr<BelowWindowGrabber> makeBelowWindowGrabber(std::uint32_t window);

// The user's pointer on the whole desktop, from XInput 2 raw events on a connection of its own,
// read on the thread that made it (which must run an event loop). Raw events come from the
// devices, so the pointer's own window does not matter.
class PointerWatch {
 public:
  struct Handlers {
    // Wheel steps in clicks: dy +1 up, -1 down; dx +1 left, -1 right. `wheel` gets the whole clicks
    // of a wheel that turns in clicks (buttons 4 to 7, also the ones posted through XTEST);
    // `fineWheel` the scroll valuators of a touchpad or a fine wheel, in fractions of a click as far
    // as they moved.
    std::function<void(double dx, double dy)> wheel;
    std::function<void(double dx, double dy)> fineWheel;
    std::function<void()> moved;
    std::function<void()> leftReleased;
    // Any button pressed (1 left, 2 middle, 3 right; the wheel's clicks are 4 to 7 and go to
    // `wheel` alone): the live text overlay closes on presses outside it.
    std::function<void(int button)> pressed;
  };
  virtual ~PointerWatch() = default;
};
// None without an X display with XInput 2.
std::unique_ptr<PointerWatch> makePointerWatch(PointerWatch::Handlers handlers);

// The drawn (bounding) region of a top-level window, in the window's device pixels: the whole
// window less `hole`, or the whole window again when none.
void setWindowHole(std::uint32_t window, QSize size, std::optional<QRect> hole);
// The input region: the whole window less `passThrough`; none gives the whole window; `everywhere`
// lets every event through.
void setWindowPassThrough(std::uint32_t window, QSize size, std::optional<QRect> passThrough, bool everywhere);
// Restacks an override-redirect window directly above `sibling` (the capture overlay's window).
void stackWindowAbove(std::uint32_t window, std::uint32_t sibling);

}  // namespace kelvane
