// Composite, Damage and the window tree, as the captures that read windows' own pixmaps use them:
// the window re-capture and the grab below the scrolling capture's overlay.
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "x11_capture_internal.h"
#include "xcb_reply.h"

namespace kelvane::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// After the last repaint event, this long without another means the window is done painting.
constexpr std::chrono::milliseconds kQuietAfterRepaint{40};

}  // namespace

bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension) {
  // The connection's own cache keeps this reply, so it must not be freed and is not held in an
  // XcbReply.
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data != nullptr && data->present;
}

bool compositeUsable(xcb_connection_t* c) {
  if (!hasExtension(c, &xcb_composite_id)) return false;
  XcbReply<xcb_composite_query_version_reply_t> version(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  // Accepts 0.2 and later: 0.1 fails both tests, 0.4 passes by its minor number, 1.0 by its major
  // one. A failed query leaves no reply and counts as unusable.
  return version && (version->major_version > 0 || version->minor_version >= 2);
}

bool compositingManagerRuns(xcb_connection_t* c, int screenNumber) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
  XcbReply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
  if (!atom) return false;
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
  return owner && owner->owner != XCB_NONE;
}

xcb_window_t rootOf(xcb_connection_t* c, int screenNumber) {
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // A number past the last screen runs the iterator out: with one screen, asking for 1 leaves
  // `rem` at 0 and gives XCB_NONE.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  return screens.rem > 0 ? screens.data->root : XCB_NONE;
}

xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
  // Climbs one parent per round trip: for a client inside a frame, the second step finds the root
  // as parent and returns the frame. The root itself has no parent and ends as XCB_NONE, as does a
  // climb of 64 steps.
  for (int depth = 0; depth < 64 && window != XCB_NONE; ++depth) {
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return XCB_NONE;
    if (tree->parent == root) return window;
    window = tree->parent;
  }
  return XCB_NONE;
}

int bitsPerPixel(const xcb_setup_t* setup, std::uint8_t depth) {
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  return 0;
}

std::uint8_t damageNotifyCode(xcb_connection_t* c) {
  if (!hasExtension(c, &xcb_damage_id)) return 0;
  XcbReply<xcb_damage_query_version_reply_t> version(
      xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  if (!version) return 0;
  // The server assigns extension event numbers at run time. 0 can mean "no Damage" because that
  // response type is kept for errors.
  return static_cast<std::uint8_t>(xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY);
}

void waitForRepaint(xcb_connection_t* c, std::uint8_t damageNotify, Clock::time_point deadline) {
  std::optional<Clock::time_point> lastRepaint;
  const int fd = xcb_get_file_descriptor(c);
  for (;;) {
    // The queue must be empty before poll() below, since an event xcb has already read no longer
    // makes the descriptor readable. Events of every kind are dropped here.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if (damageNotify != 0 && (event->response_type & 0x7F) == damageNotify) lastRepaint = Clock::now();
      std::free(event);
    }
    if (xcb_connection_has_error(c)) return;
    const Clock::time_point now = Clock::now();
    // A repaint at 100 ms ends the wait at 140, another at 130 moves that to 170, and a deadline
    // at 150 cuts it to 150. With no repaint seen, the whole time up to the deadline is spent.
    const Clock::time_point until = lastRepaint ? std::min(deadline, *lastRepaint + kQuietAfterRepaint) : deadline;
    if (now >= until) return;
    pollfd ready{fd, POLLIN, 0};
    // The cast cuts 0.4 ms to 0, which would make poll() return at once and the loop spin, hence
    // one more.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    poll(&ready, 1, static_cast<int>(left));
  }
}

}  // namespace kelvane::x11
