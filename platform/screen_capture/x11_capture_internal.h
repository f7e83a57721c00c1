// Pieces shared by the X11 display and window capture. Internal to platform/screen_capture.
#pragma once

#include <QImage>
#include <QRect>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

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

// Composite and its neighbours, for the captures that read windows' own pixmaps on a connection of
// their own (x11_composite.cpp).
bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension);
// Composite 0.2 or later, which names a window's pixmap; asks the version, as the extension
// wants before any other request.
bool compositeUsable(xcb_connection_t* c);
// A compositing manager owns _NET_WM_CM_S<screen>: it redirects the windows itself.
bool compositingManagerRuns(xcb_connection_t* c, int screenNumber);
xcb_window_t rootOf(xcb_connection_t* c, int screenNumber);
// The child of the root window that holds `window` (the window manager's frame, or the window
// itself when nothing framed it); none when the window is gone.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window, xcb_window_t root);
// Bits per pixel of the server's Z format at `depth`; 0 when it has none.
int bitsPerPixel(const xcb_setup_t* setup, std::uint8_t depth);
// The event code of a Damage report after asking the extension's version; 0 without Damage.
std::uint8_t damageNotifyCode(xcb_connection_t* c);
// Returns once a window has repainted (a Damage report with the code `damageNotify`) and then
// stayed quiet for a moment, or at `deadline`; with `damageNotify` 0 only the deadline counts.
// Reads and drops every event of the connection.
void waitForRepaint(xcb_connection_t* c, std::uint8_t damageNotify, std::chrono::steady_clock::time_point deadline);

// A private MIT-SHM segment attached on both sides, marked for removal at once so that it goes
// with the last detach even when the program crashes.
struct SharedSegment {
  void* address = nullptr;
  std::size_t length = 0;
  xcb_shm_seg_t id = 0;
};
std::optional<SharedSegment> attachSharedSegment(xcb_connection_t* c, std::size_t length);

}  // namespace kelvane::x11
