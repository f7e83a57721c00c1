/*
 * Tells when windows have drawn, through one Damage object for each watched key. Windows are first
 * added with watch(), then arm() clears the reports their new objects cause, and only then do
 * take() or wait() count drawings. Both read the same table of watched windows, and wait() removes
 * its keys from it at the end. A separate search finds the program's own window inside a window
 * manager's frame.
 */
#include "x11_redraw_watch.h"

#include <xcb/damage.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "x11_capture_internal.h"
#include "xcb_reply.h"

namespace kelvane::x11 {

RedrawWatch::RedrawWatch(xcb_connection_t* c) : c_(c), notifyCode_(damageNotifyCode(c)) {}

RedrawWatch::~RedrawWatch() {
  // On a broken connection no request can reach the server, which frees a client's Damage objects
  // itself when the connection closes.
  if (xcb_connection_has_error(c_)) return;
  forgetAll();
}

void RedrawWatch::watch(xcb_window_t key, xcb_window_t drawn) {
  if (!usable() || watched_.contains(key)) return;
  const std::uint32_t damage = xcb_generate_id(c_);
  // At this level the server reports only when the damage goes from empty to non-empty, then stays
  // silent until it is subtracted. That is why both arm() and take() subtract.
  xcb_damage_create(c_, damage, drawn, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  watched_.emplace(key, Watched{damage, false, {}});
  unarmed_.push_back(damage);
}

void RedrawWatch::arm() {
  if (unarmed_.empty()) return;
  for (const std::uint32_t damage : unarmed_) xcb_damage_subtract(c_, damage, XCB_NONE, XCB_NONE);
  unarmed_.clear();
  // Only the round trip matters, not the focus: the server answers in order, so events caused by
  // the requests above are queued before this reply arrives. The drain below then takes what is
  // queued without reading further.
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c_)) std::free(event);
}

bool RedrawWatch::take(const xcb_generic_event_t* event) {
  if (!usable() || (event->response_type & 0x7F) != notifyCode_) return false;
  const auto* report = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
  // Events name the Damage object while the table is keyed by window, hence the search. A late
  // report for a forgotten window finds nothing and is not counted.
  const auto found = std::find_if(watched_.begin(), watched_.end(),
                                  [&](const auto& entry) { return entry.second.damage == report->damage; });
  if (found == watched_.end()) return false;
  found->second.drawn = true;
  found->second.lastDrawn = Clock::now();
  // Emptied, the report speaks again at the window's next drawing.
  xcb_damage_subtract(c_, report->damage, XCB_NONE, XCB_NONE);
  return true;
}

bool RedrawWatch::awaits(xcb_window_t key) const {
  const auto found = watched_.find(key);
  return found != watched_.end() && !found->second.drawn;
}

bool RedrawWatch::awaitsAny() const {
  return std::any_of(watched_.begin(), watched_.end(), [](const auto& entry) { return !entry.second.drawn; });
}

bool RedrawWatch::wait(const std::vector<xcb_window_t>& keys, Clock::time_point deadline,
                       std::chrono::milliseconds quiet, std::chrono::milliseconds longestQuiet) {
  const int fd = xcb_get_file_descriptor(c_);
  std::optional<Clock::time_point> allDrawnAt;
  bool drawn = false;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      take(event);
      std::free(event);
    }
    if (xcb_connection_has_error(c_)) break;
    const Clock::time_point now = Clock::now();
    Clock::time_point until = deadline;
    drawn = std::none_of(keys.begin(), keys.end(), [&](xcb_window_t key) { return awaits(key); });
    if (drawn) {
      if (!allDrawnAt) allDrawnAt = now;
      // Starting `quiet` back lets keys with no recorded drawing finish at once. With quiet 40 and
      // longestQuiet 200, all drawn at 100 ms ends the wait at 140; another drawing at 130 moves
      // it to 170, but never past 300.
      Clock::time_point last = *allDrawnAt - quiet;
      for (const xcb_window_t key : keys)
        if (const auto found = watched_.find(key); found != watched_.end())
          last = std::max(last, found->second.lastDrawn);
      until = std::min({deadline, last + quiet, *allDrawnAt + longestQuiet});
    }
    if (now >= until) break;
    // take() only queues its subtract requests; unsent, they would keep the server from reporting
    // the next drawing while this thread sleeps.
    xcb_flush(c_);
    pollfd ready{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    poll(&ready, 1, static_cast<int>(left));
  }
  for (const xcb_window_t key : keys) forget(key);
  return drawn;
}

void RedrawWatch::forget(xcb_window_t key) {
  const auto found = watched_.find(key);
  if (found == watched_.end()) return;
  xcb_damage_destroy(c_, found->second.damage);
  // Otherwise a later arm() would subtract from an object that no longer exists.
  std::erase(unarmed_, found->second.damage);
  watched_.erase(found);
  xcb_flush(c_);
}

void RedrawWatch::forgetAll() {
  for (const auto& [key, entry] : watched_) xcb_damage_destroy(c_, entry.damage);
  watched_.clear();
  unarmed_.clear();
  xcb_flush(c_);
}

xcb_window_t clientWindowOf(xcb_connection_t* c, xcb_window_t top) {
  static constexpr char kName[] = "WM_STATE";
  XcbReply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(kName) - 1, kName), nullptr));
  if (!atom || atom->atom == XCB_NONE) return top;
  std::vector<xcb_window_t> level{top};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(level.size());
    // The whole level is asked before the first reply is read, so it costs one round trip however
    // many windows it has. Length 0 suffices, as only the property's type is looked at.
    for (const xcb_window_t window : level)
      cookies.push_back(xcb_get_property(c, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    std::optional<xcb_window_t> client;
    // Runs on after a match so that every reply is collected and freed; `!client` keeps the first
    // one.
    for (std::size_t i = 0; i < level.size(); ++i) {
      XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(c, cookies[i], nullptr));
      if (!client && property && property->type != XCB_NONE) client = level[i];
    }
    if (client) return *client;
    // Children of the third level down would not be examined, so they are not asked for.
    if (depth == 3) break;
    std::vector<xcb_query_tree_cookie_t> trees;
    trees.reserve(level.size());
    for (const xcb_window_t window : level) trees.push_back(xcb_query_tree(c, window));
    std::vector<xcb_window_t> next;
    for (const xcb_query_tree_cookie_t cookie : trees) {
      XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookie, nullptr));
      if (!tree) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    level = std::move(next);
  }
  return top;
}

}  // namespace kelvane::x11
