// A window's own pixels on X11 through the Composite extension. The work runs on a connection of
// its own: the wait for a repaint reads Damage events there without touching Qt's event queue, and
// should the program end half-way the server drops the redirection with the connection.
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>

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

// After the last repaint event, this long without another means the window is done painting.
constexpr std::chrono::milliseconds kQuietAfterRepaint{40};

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
template <class T>
using Reply = XcbReply<T>;

// The child of the root window that holds `window` (the window manager's frame, or the window
// itself when nothing framed it); none when the window is gone.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
  for (int depth = 0; depth < 64 && window != XCB_NONE; ++depth) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return XCB_NONE;
    if (tree->parent == root) return window;
    window = tree->parent;
  }
  return XCB_NONE;
}

// A compositing manager owns _NET_WM_CM_S<screen>.
bool compositingManagerRuns(xcb_connection_t* c, int screenNumber) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
  Reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
  if (!atom) return false;
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
  return owner && owner->owner != XCB_NONE;
}

bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data != nullptr && data->present;
}

// Returns once the window has repainted and then stayed quiet for kQuietAfterRepaint, or at
// `deadline`. `damageNotify` is the event code of a Damage report; 0 when Damage is missing,
// which leaves only the deadline.
void waitForRepaint(xcb_connection_t* c, std::uint8_t damageNotify, Clock::time_point deadline) {
  std::optional<Clock::time_point> lastRepaint;
  const int fd = xcb_get_file_descriptor(c);
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if (damageNotify != 0 && (event->response_type & 0x7F) == damageNotify) lastRepaint = Clock::now();
      std::free(event);
    }
    if (xcb_connection_has_error(c)) return;
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = lastRepaint ? std::min(deadline, *lastRepaint + kQuietAfterRepaint) : deadline;
    if (now >= until) return;
    pollfd ready{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    poll(&ready, 1, static_cast<int>(left));
  }
}

// Bits per pixel of the server's Z format at `depth`.
int bitsPerPixel(const xcb_setup_t* setup, std::uint8_t depth) {
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  return 0;
}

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

  // Composite 0.2 names a window's pixmap; the version has to be asked before any request.
  if (!hasExtension(c, &xcb_composite_id)) return {};
  Reply<xcb_composite_query_version_reply_t> version(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  if (!version || (version->major_version == 0 && version->minor_version < 2)) return {};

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
    std::uint8_t damageNotify = 0;
    if (hasExtension(c, &xcb_damage_id)) {
      Reply<xcb_damage_query_version_reply_t> damageVersion(
          xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
      if (damageVersion) {
        xcb_damage_create(c, xcb_generate_id(c), top, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        damageNotify =
            static_cast<std::uint8_t>(xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY);
      }
    }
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
