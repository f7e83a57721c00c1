// The scrolling capture's desktop side on X11: rectangles read with GetImage on a connection of
// the stitch queue, XInput 2 raw events on a connection of the main thread, X Shape regions on
// Qt's own connection.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

#include "scroll_capture_desktop.h"
#include "x11_capture_internal.h"
#include "x11_shape.h"
#include "xcb_reply.h"

namespace kelvane {

namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

xcb_window_t rootOf(xcb_connection_t* c, int screenNumber) {
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  return screens.rem > 0 ? screens.data->root : XCB_NONE;
}

class X11BelowWindowGrabber final : public BelowWindowGrabber {
 public:
  X11BelowWindowGrabber(Connection connection, xcb_window_t root) : c_(std::move(connection)), root_(root) {}

  QImage grab(const QRect& pixels) override {
    if (pixels.isEmpty() || xcb_connection_has_error(c_.get())) return {};
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c_.get(),
        xcb_get_image(c_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(pixels.x()),
                      static_cast<std::int16_t>(pixels.y()), static_cast<std::uint16_t>(pixels.width()),
                      static_cast<std::uint16_t>(pixels.height()), ~0u),
        nullptr));
    if (!reply) return {};
    return x11::imageFromPixels(xcb_get_image_data(reply.get()),
                                static_cast<std::size_t>(xcb_get_image_data_length(reply.get())), pixels.size());
  }

 private:
  Connection c_;
  xcb_window_t root_;
};

class X11PointerWatch final : public PointerWatch {
 public:
  X11PointerWatch(Connection connection, std::uint8_t opcode, Handlers handlers)
      : c_(std::move(connection)), opcode_(opcode), handlers_(std::move(handlers)) {
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c_.get()), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
  }

 private:
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_.get())) {
      dispatch(event);
      std::free(event);
    }
  }

  void dispatch(xcb_generic_event_t* event) {
    if ((event->response_type & 0x7F) != XCB_GE_GENERIC) return;
    const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
    if (generic->extension != opcode_) return;
    const auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
    switch (generic->event_type) {
      case XCB_INPUT_RAW_BUTTON_PRESS:
        if (raw->detail < 4 || raw->detail > 7) {
          if (handlers_.pressed) handlers_.pressed(static_cast<int>(raw->detail));
          return;
        }
        // Buttons 4 to 7 are the wheel's clicks: up, down, left, right.
        if (!handlers_.wheel) return;
        if (raw->detail == 4) handlers_.wheel(0, 1);
        if (raw->detail == 5) handlers_.wheel(0, -1);
        if (raw->detail == 6) handlers_.wheel(1, 0);
        if (raw->detail == 7) handlers_.wheel(-1, 0);
        return;
      case XCB_INPUT_RAW_BUTTON_RELEASE:
        if (raw->detail == 1 && handlers_.leftReleased) handlers_.leftReleased();
        return;
      case XCB_INPUT_RAW_MOTION:
        if (handlers_.moved) handlers_.moved();
        return;
      default: return;
    }
  }

  Connection c_;
  std::uint8_t opcode_;
  Handlers handlers_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

xcb_connection_t* qtConnection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

// The window's rectangle less `hole`.
QRegion around(QSize size, const QRect& hole) { return QRegion(QRect(QPoint(0, 0), size)).subtracted(QRegion(hole)); }

}  // namespace

std::unique_ptr<BelowWindowGrabber> makeBelowWindowGrabber() {
  int screenNumber = 0;
  Connection c(xcb_connect(nullptr, &screenNumber));
  if (xcb_connection_has_error(c.get())) return nullptr;
  const xcb_window_t root = rootOf(c.get(), screenNumber);
  if (root == XCB_NONE) return nullptr;
  return std::make_unique<X11BelowWindowGrabber>(std::move(c), root);
}

std::unique_ptr<PointerWatch> makePointerWatch(PointerWatch::Handlers handlers) {
  int screenNumber = 0;
  Connection c(xcb_connect(nullptr, &screenNumber));
  if (xcb_connection_has_error(c.get())) return nullptr;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c.get(), &xcb_input_id);
  if (extension == nullptr || !extension->present) return nullptr;
  XcbReply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(c.get(), xcb_input_xi_query_version(c.get(), 2, 2), nullptr));
  if (!version || version->major_version < 2) return nullptr;
  const xcb_window_t root = rootOf(c.get(), screenNumber);
  if (root == XCB_NONE) return nullptr;
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
              XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                  XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
  xcb_generic_error_t* error =
      xcb_request_check(c.get(), xcb_input_xi_select_events_checked(c.get(), root, 1, &selection.head));
  if (error != nullptr) {
    std::free(error);
    return nullptr;
  }
  return std::make_unique<X11PointerWatch>(std::move(c), extension->major_opcode, std::move(handlers));
}

void setWindowHole(std::uint32_t window, QSize size, std::optional<QRect> hole) {
  if (!hole) return x11_shape::clear(window, x11_shape::Kind::outline);
  x11_shape::set(window, x11_shape::Kind::outline, around(size, *hole));
}

void setWindowPassThrough(std::uint32_t window, QSize size, std::optional<QRect> passThrough, bool everywhere) {
  if (everywhere) return x11_shape::set(window, x11_shape::Kind::input, QRegion());
  if (!passThrough) return x11_shape::clear(window, x11_shape::Kind::input);
  x11_shape::set(window, x11_shape::Kind::input, around(size, *passThrough));
}

void stackWindowAbove(std::uint32_t window, std::uint32_t sibling) {
  xcb_connection_t* c = qtConnection();
  if (c == nullptr || window == 0 || sibling == 0) return;
  const std::uint32_t values[] = {sibling, XCB_STACK_MODE_ABOVE};
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  xcb_flush(c);
}

}  // namespace kelvane
