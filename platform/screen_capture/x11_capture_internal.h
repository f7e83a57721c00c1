// Pieces shared by the X11 display and window capture. Internal to platform/screen_capture.
#pragma once

#include <QImage>
#include <QRect>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kelvane::x11 {

// 32-bit pixels of the form 0xAARRGGBB in this machine's byte order. With `alpha` the top byte is
// the (premultiplied) alpha of a 32-bit-deep drawable; without it the byte is padding, which the
// server leaves undefined, and the image is opaque. Null when `length` is too short.
QImage imageFromPixels(const std::uint8_t* pixels, std::size_t length, QSize size, bool alpha = false);
// The same picture without a copy: 32-bit pixels of the form 0x__RRGGBB, made opaque in place and
// wrapped. `cleanup(info)` runs when the image's last copy goes, at once when it cannot be made
// (`length` too short).
QImage wrapPixels(std::uint8_t* pixels, std::size_t length, QSize size, QImageCleanupFunction cleanup, void* info);

// How long a window that has to be redirected for its picture may take to paint itself again.
inline constexpr std::chrono::milliseconds kRepaintWait{300};

// The pixels of `window`'s top-level window (the window manager's frame around it) within `frame`
// (root coordinates), also where other windows cover it, read from the window's own pixmap
// through the Composite extension on a connection of its own. When a compositing manager runs
// the pixmap is there to read at once; otherwise the top-level window is redirected, given at
// most `repaintWait` to paint itself (its repaints seen through Damage), read and let go again.
// Null when any of it fails: no Composite, the window gone or unmapped, `frame` outside it, or a
// pixel format other than 24 or 32 bits deep in 32-bit pixels.
QImage captureWindowPixels(std::uint32_t window, const QRect& frame, std::chrono::milliseconds repaintWait);

}  // namespace kelvane::x11
