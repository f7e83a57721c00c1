/*
 * Keeps small windows above the rest by talking to the X server over Qt's own xcb connection,
 * which connection() looks up anew on each use. Before a window is mapped, prepare writes its
 * properties directly; once it is shown, reassert sends the same wishes as messages to the root
 * window, where the window manager picks them up. Both take their atoms from one process-wide
 * cache and end with a flush, since xcb otherwise keeps requests in its own buffer. The remaining
 * functions read back position, compositor and click region, converting between device pixels and
 * points.
 */
#include "floating_panel.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "x11_shape.h"
#include "xcb_reply.h"

namespace kelvane::floating_panel {

namespace {

xcb_connection_t* connection() {
  auto* app = qGuiApp;
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// Atoms live as long as the X server: each is asked for once, so that showing a panel waits on no
// round trip behind the requests still queued (a large window's map can hold the server a while).
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // The connection is part of the key because an atom number means something only to the server
  // that issued it. Nothing locks the map, so callers must stay on one thread.
  static std::map<std::pair<xcb_connection_t*, std::string>, xcb_atom_t> known;
  const auto key = std::make_pair(c, std::string(name));
  if (const auto it = known.find(key); it != known.end()) return it->second;
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  // The request lets the server create a missing atom, so none here means that the reply failed.
  // That result is not cached, and the next call asks again.
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t a = reply->atom;
  std::free(reply);
  known.emplace(key, a);
  return a;
}

// reassert sends these by index, 0 with 1 and 2 with 3, while prepare loops over the whole array.
// A fifth state would need another message there.
constexpr const char* kStates[] = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                   "_NET_WM_STATE_SKIP_PAGER"};
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

xcb_window_t rootOf(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  return it.rem ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace

bool onX11() { return connection() != nullptr; }

void prepare(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  const auto w = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t netState = atom(c, "_NET_WM_STATE");

  std::vector<xcb_atom_t> states;
  // The length 1024 counts 4-byte units. A property that was never written comes back with format
  // 0, fails the check below and leaves the list empty.
  const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, w, netState, XCB_ATOM_ATOM, 0, 1024);
  if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
      const auto* existing = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      // The value length is in bytes: 16 bytes make 4 atoms. They are copied because the pointer
      // leads into the reply, which is freed next.
      states.assign(existing, existing + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
  }
  for (const char* name : kStates) {
    const xcb_atom_t a = atom(c, name);
    if (a != XCB_ATOM_NONE && std::find(states.begin(), states.end(), a) == states.end()) states.push_back(a);
  }
  // Replacing is right only because the list now holds the earlier states too; appending blindly
  // could write one twice.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netState, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(states.size()),
                      states.data());

  const xcb_atom_t utility = atom(c, "_NET_WM_WINDOW_TYPE_UTILITY");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &utility);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
  xcb_flush(c);
}

void reassert(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  const auto w = static_cast<xcb_window_t>(window->winId());
  const xcb_window_t root = rootOf(c);
  const auto send = [&](xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = 1;  // a normal application
    // The event goes to the root window with these masks because that is where a window manager
    // listens; sent to the window itself, it would not reach it.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  };
  const xcb_atom_t netState = atom(c, "_NET_WM_STATE");
  constexpr uint32_t kAdd = 1;
  // Two states per message, as the protocol allows.
  send(netState, kAdd, atom(c, kStates[0]), atom(c, kStates[1]));
  send(netState, kAdd, atom(c, kStates[2]), atom(c, kStates[3]));
  send(atom(c, "_NET_WM_DESKTOP"), kAllDesktops, 0, 0);
  xcb_flush(c);
}

std::optional<QPoint> serverPosition(QWindow* window) {
  xcb_connection_t* c = connection();
  // handle() is tested before winId(), which would create the native window as a side effect of a
  // mere question.
  if (!c || !window || !window->handle()) return std::nullopt;
  const xcb_window_t root = rootOf(c);
  if (root == XCB_WINDOW_NONE) return std::nullopt;
  const auto w = static_cast<xcb_window_t>(window->winId());
  const XcbReply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
  if (!origin) return std::nullopt;
  const double ratio = window->devicePixelRatio();
  // Rounds to the nearest point: 301 device pixels at ratio 1.5 are 200.67, so 201.
  return QPoint(int(std::lround(origin->dst_x / ratio)), int(std::lround(origin->dst_y / ratio)));
}

bool compositorActive() {
  xcb_connection_t* c = connection();
  if (!c) return true;
  const xcb_atom_t selection = atom(c, "_NET_WM_CM_S0");
  if (selection == XCB_ATOM_NONE) return false;
  const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(c, selection);
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, cookie, nullptr);
  // A failed reply counts as no compositor, just like a selection without an owner; free accepts
  // the null reply.
  const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
  std::free(reply);
  return owned;
}

void setInputRegion(QWindow* window, const QRegion& region) {
  if (!window) return;
  x11_shape::set(std::uint32_t(window->winId()), x11_shape::Kind::input,
                 x11_shape::toDevicePixels(region, window->devicePixelRatio()));
}

QRegion inputRegion(QWindow* window) {
  if (!window) return {};
  const auto id = std::uint32_t(window->winId());
  // Clicks land only where both the input shape and the window's outline allow.
  return x11_shape::toPoints(x11_shape::get(id, x11_shape::Kind::input) & x11_shape::get(id, x11_shape::Kind::outline),
                             window->devicePixelRatio());
}

}  // namespace kelvane::floating_panel
