/*
 * Sends window shapes to the X server as lists of rectangles and reads them back, over the
 * connection that Qt already holds. set and clear queue a request and flush it without waiting,
 * while get waits for the server's answer. The two conversions are plain arithmetic and need no X
 * server.
 */
#include "x11_shape.h"

#include <QGuiApplication>
#include <QtMath>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace kelvane::x11_shape {

namespace {

xcb_connection_t* connection() {
  auto* app = qGuiApp;
  if (app == nullptr) return nullptr;
  // Qt gives no X11 interface on other platforms, and the null returned then is what makes set,
  // clear and get return early.
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_shape_kind_t xcbKind(Kind kind) { return kind == Kind::input ? XCB_SHAPE_SK_INPUT : XCB_SHAPE_SK_BOUNDING; }

}  // namespace

void set(std::uint32_t window, Kind kind, const QRegion& region) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == 0) return;
  // The protocol's rectangles have 16-bit fields, so the region's coordinates and sizes must fit
  // them.
  std::vector<xcb_rectangle_t> rectangles;
  rectangles.reserve(static_cast<std::size_t>(region.rectCount()));
  for (const QRect& r : region)
    rectangles.push_back({static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
                          static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, xcbKind(kind), XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                       static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
  // xcb buffers requests, so without the flush the new shape could wait until something else is
  // sent.
  xcb_flush(c);
}

void clear(std::uint32_t window, Kind kind) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == 0) return;
  // A mask of XCB_NONE takes the shape away, whereas an empty rectangle list in set leaves a shape
  // that covers nothing.
  xcb_shape_mask(c, XCB_SHAPE_SO_SET, xcbKind(kind), window, 0, 0, XCB_NONE);
  xcb_flush(c);
}

QRegion get(std::uint32_t window, Kind kind) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == 0) return {};
  xcb_shape_get_rectangles_reply_t* reply =
      xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, xcbKind(kind)), nullptr);
  QRegion region;
  // With no error pointer given, a failed request, such as one for a window already destroyed,
  // shows up as a null reply and gives an empty region.
  if (reply == nullptr) return region;
  const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply);
  for (int i = 0, n = xcb_shape_get_rectangles_rectangles_length(reply); i < n; ++i)
    region += QRect(r[i].x, r[i].y, r[i].width, r[i].height);
  std::free(reply);
  return region;
}

// QRect's right and bottom are inclusive, hence the +1 before scaling and the -1 after. At ratio
// 1.5 a one-point rectangle at x = 1 spans 1.5 to 3.0, which becomes pixels 1 to 2.
QRegion toDevicePixels(const QRegion& points, double ratio) {
  QRegion out;
  for (const QRect& r : points)
    out += QRect(QPoint(qFloor(r.left() * ratio), qFloor(r.top() * ratio)),
                 QPoint(qCeil((r.right() + 1) * ratio) - 1, qCeil((r.bottom() + 1) * ratio) - 1));
  return out;
}

QRegion toPoints(const QRegion& devicePixels, double ratio) {
  QRegion out;
  for (const QRect& r : devicePixels)
    out += QRect(qFloor(r.x() / ratio), qFloor(r.y() / ratio), qCeil(r.width() / ratio), qCeil(r.height() / ratio));
  return out;
}

}  // namespace kelvane::x11_shape
