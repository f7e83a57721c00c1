// A window's own pixels on X11 through the Composite extension. The work runs on a connection of
// its own: the wait for a repaint reads Damage events there without touching Qt's event queue, and
// should the program end half-way the server drops the redirection with the connection.
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "x11_capture_internal.h"
#include "xcb_reply.h"

namespace kelvane::x11 {

namespace {

using Clock = std::chrono::steady_clock;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
template <class T>
using Reply = XcbReply<T>;

}  // namespace

QImage captureWindowPixels(std::uint32_t window, const QRect& frame, std::chrono::milliseconds repaintWait) {
  if (frame.isEmpty()) return {};
  int screenNumber = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, &screenNumber));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c)) return {};
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return {};
  const xcb_window_t root = screens.data->root;

  if (!compositeUsable(c)) return {};

  const xcb_window_t top = topLevelOf(c, window, root);
  if (top == XCB_NONE) return {};
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr));
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, top), nullptr));
  if (!geometry || !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return {};
  // The pixmap holds the window with its border; its origin is the border's outer corner.
  const int outer = 2 * geometry->border_width;
  const QRect pixmapRect(geometry->x, geometry->y, geometry->width + outer, geometry->height + outer);
  if (!pixmapRect.contains(frame)) return {};
  if ((geometry->depth != 24 && geometry->depth != 32) || bitsPerPixel(setup, geometry->depth) != 32 ||
      setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return {};

  const bool redirect = !compositingManagerRuns(c, screenNumber);
  if (redirect) {
    const Clock::time_point deadline = Clock::now() + repaintWait;
    // The server hands the window an off-screen pixmap and asks it to paint what was covered; the
    // reports of that painting are watched from after the redirection, so that the server's own
    // background fill is not taken for it.
    xcb_composite_redirect_window(c, top, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    const std::uint8_t damageNotify = damageNotifyCode(c);
    if (damageNotify != 0) xcb_damage_create(c, xcb_generate_id(c), top, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_flush(c);
    waitForRepaint(c, damageNotify, deadline);
  }

  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_generic_error_t* error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top, pixmap));
  QImage image;
  if (error == nullptr) {
    Reply<xcb_get_image_reply_t> pixels(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<std::int16_t>(frame.x() - pixmapRect.x()),
                      static_cast<std::int16_t>(frame.y() - pixmapRect.y()), static_cast<std::uint16_t>(frame.width()),
                      static_cast<std::uint16_t>(frame.height()), ~0u),
        nullptr));
    if (pixels)
      image = imageFromPixels(xcb_get_image_data(pixels.get()),
                              static_cast<std::size_t>(xcb_get_image_data_length(pixels.get())), frame.size(),
                              geometry->depth == 32);
    xcb_free_pixmap(c, pixmap);
  }
  std::free(error);
  // Letting go of the connection also ends the redirection and the damage report.
  if (redirect) xcb_composite_unredirect_window(c, top, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c);
  return image;
}

}  // namespace kelvane::x11
