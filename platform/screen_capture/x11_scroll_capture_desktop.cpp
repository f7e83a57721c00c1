// The scrolling capture's desktop side on X11: the windows below the overlay composed from their
// own pixmaps (Composite, read over MIT-SHM) on a connection of the stitch queue, or the root
// window read through the overlay's hole where the server has no Composite; XInput 2 raw events
// on a connection of the main thread; X Shape regions on Qt's own connection.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegion>
#include <QSocketNotifier>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

#include "scroll_capture_desktop.h"
#include "x11_capture_internal.h"
#include "x11_raw_scroll.h"
#include "x11_redraw_watch.h"
#include "x11_shape.h"
#include "xcb_reply.h"

namespace kelvane {

namespace {

using Clock = std::chrono::steady_clock;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// Reads rectangles of drawables as 32-bit pixels: over MIT-SHM into one segment of its own, reused
// from read to read and grown when a larger rectangle comes, or with a plain GetImage where the
// server has no MIT-SHM.
class DrawableReader {
 public:
  explicit DrawableReader(xcb_connection_t* c) : c_(c), shm_(x11::hasExtension(c, &xcb_shm_id)) {}
  DrawableReader(const DrawableReader&) = delete;
  DrawableReader& operator=(const DrawableReader&) = delete;
  ~DrawableReader() { release(); }

  // Calls `use` with the rectangle's pixels, rows of `rect.width()` pixels one after the other;
  // false when they could not be read (the drawable gone, the rectangle outside it).
  template <class Use>
  bool read(xcb_drawable_t drawable, const QRect& rect, Use&& use) {
    const std::size_t length = std::size_t(rect.width()) * std::size_t(rect.height()) * 4;
    const auto x = std::int16_t(rect.x());
    const auto y = std::int16_t(rect.y());
    const auto w = std::uint16_t(rect.width());
    const auto h = std::uint16_t(rect.height());
    if (shm_ && (!segment_ || segment_->length < length)) {
      release();
      segment_ = x11::attachSharedSegment(c_, length);
    }
    if (segment_) {
      xcb_generic_error_t* error = nullptr;
      XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
          c_, xcb_shm_get_image(c_, drawable, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_->id, 0), &error));
      const bool read = reply && error == nullptr && reply->size >= length;
      std::free(error);
      if (read) use(static_cast<const std::uint8_t*>(segment_->address));
      return read;
    }
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, w, h, ~0u), &error));
    std::free(error);
    if (!reply || std::size_t(xcb_get_image_data_length(reply.get())) < length) return false;
    use(xcb_get_image_data(reply.get()));
    return true;
  }

 private:
  void release() {
    if (!segment_) return;
    xcb_shm_detach(c_, segment_->id);
    xcb_flush(c_);
    shmdt(segment_->address);
    segment_.reset();
  }

  xcb_connection_t* c_;
  bool shm_;
  std::optional<x11::SharedSegment> segment_;
};

// 32-bit pixels of the form 0x__RRGGBB, as both grabs read them.
bool pixelsAre32Bit(const xcb_setup_t* setup, std::uint8_t depth) {
  return setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && x11::bitsPerPixel(setup, depth) == 32;
}

// Without Composite: the root window's pixels, which show the windows below the overlay only
// where the overlay is shaped out, and anything of ours above it.
class X11RootGrabber final : public BelowWindowGrabber {
 public:
  X11RootGrabber(Connection connection, xcb_window_t root)
      : c_(std::move(connection)), root_(root), reader_(c_.get()) {}

  bool composes() const override { return false; }

  QImage grab(const QRect& pixels) override {
    if (pixels.isEmpty() || xcb_connection_has_error(c_.get())) return {};
    QImage image;
    reader_.read(root_, pixels, [&](const std::uint8_t* data) {
      image = x11::imageFromPixels(data, std::size_t(pixels.width()) * std::size_t(pixels.height()) * 4, pixels.size());
    });
    return image;
  }

 private:
  Connection c_;
  xcb_window_t root_;
  DrawableReader reader_;
};

// Copies `rows` of `width` pixels into `to` (bytesPerLine `stride`): opaque ones as they are, the
// premultiplied ones of a 32-bit-deep window laid over what is there, as the server shows them.
void layOver(const std::uint8_t* from, int width, int rows, std::uint8_t* to, qsizetype stride, bool alpha) {
  for (int y = 0; y < rows; ++y) {
    const auto* source = reinterpret_cast<const std::uint32_t*>(from) + std::size_t(y) * std::size_t(width);
    auto* target = reinterpret_cast<std::uint32_t*>(to + y * stride);
    if (!alpha) {
      for (int x = 0; x < width; ++x) target[x] = source[x] | 0xFF000000u;
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const std::uint32_t s = source[x];
      const std::uint32_t a = s >> 24;
      if (a == 255) {
        target[x] = s;
      } else if (a != 0 || (s & 0xFFFFFFu) != 0) {
        const std::uint32_t d = target[x];
        std::uint32_t out = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
          const std::uint32_t channel = ((s >> shift) & 0xFF) + (((d >> shift) & 0xFF) * (255 - a) + 127) / 255;
          out |= std::min<std::uint32_t>(channel, 255) << shift;
        }
        target[x] = out;
      }
    }
  }
}

// With Composite: the top-level windows below the given one, each read from its own pixmap where
// it meets the rectangle and laid over the ones below it, over black. The given window (the
// overlay) and everything above it never show. While no compositing manager runs, every top-level
// window is redirected for as long as the grabber lives (the server keeps drawing them on screen
// as before). A redirected window's pixmap starts as a copy of what the screen showed there (the
// overlay's selection frame and handles) and holds the window's own pixels only once its program
// has drawn it again, which a busy program may take seconds to do: a grab first waits for the
// windows it shows to have drawn since the redirection.
class X11CompositeGrabber final : public BelowWindowGrabber {
 public:
  X11CompositeGrabber(Connection connection, xcb_window_t root, int screenNumber, xcb_window_t above)
      : c_(std::move(connection)), root_(root), above_(above), reader_(c_.get()), redraws_(c_.get()) {
    xcb_connection_t* c = c_.get();
    if (x11::compositingManagerRuns(c, screenNumber)) return;
    // The windows the programs draw into, found first: between the redirection and the start of
    // their watch no round trip may let a program draw unseen.
    std::vector<std::pair<xcb_window_t, xcb_window_t>> watched;
    if (redraws_.usable())
      for (const xcb_window_t top : topLevelsBelow()) watched.emplace_back(top, x11::clientWindowOf(c, top));
    xcb_composite_redirect_subwindows(c, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    for (const auto& [top, drawn] : watched) redraws_.watch(top, drawn);
    redraws_.arm();
    redirectedAt_ = Clock::now();
    xcb_flush(c);
  }

  bool composes() const override { return true; }

  QImage grab(const QRect& pixels) override {
    xcb_connection_t* c = c_.get();
    if (pixels.isEmpty() || xcb_connection_has_error(c)) return {};
    std::optional<std::vector<Layer>> layers = layersBelow(pixels);
    if (layers && awaitRedraws(*layers, pixels)) layers = layersBelow(pixels);
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
    if (!layers) return {};

    QImage canvas(pixels.size(), QImage::Format_RGB32);
    if (canvas.isNull()) return {};
    canvas.fill(Qt::black);
    for (const Layer& layer : *layers) {
      const QRect part = layer.rect.intersected(pixels);
      const xcb_pixmap_t pixmap = xcb_generate_id(c);
      xcb_generic_error_t* error =
          xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, layer.window, pixmap));
      if (error != nullptr) {
        // Unmapped or gone since the list was read: nothing of it shows.
        std::free(error);
        continue;
      }
      const QPoint at = part.topLeft() - pixels.topLeft();
      reader_.read(pixmap, part.translated(-layer.rect.topLeft()), [&](const std::uint8_t* data) {
        layOver(data, part.width(), part.height(), canvas.scanLine(at.y()) + std::size_t(at.x()) * 4,
                canvas.bytesPerLine(), layer.alpha);
      });
      xcb_free_pixmap(c, pixmap);
    }
    return canvas;
  }

 private:
  // The longest the grabs wait for the windows to draw after the redirection: it only bounds a
  // program that never does (one that hangs), whose window is then read as it stands.
  static constexpr std::chrono::seconds kRedrawBound{5};
  // Once they drew, until their drawing has paused this long (a program may clear before it
  // draws), but no longer than the second bound (a window that keeps drawing).
  static constexpr std::chrono::milliseconds kQuietAfterRedraw{40};
  static constexpr std::chrono::milliseconds kLongestQuietWait{400};

  struct Layer {
    xcb_window_t window;
    QRect rect;  // with the border, in root coordinates
    bool alpha;
  };

  // The viewable top-level windows below the overlay, bottom of the stack first.
  std::vector<xcb_window_t> topLevelsBelow() {
    std::vector<xcb_window_t> windows;
    const auto layers = layersBelow(std::nullopt);
    if (layers)
      for (const Layer& layer : *layers) windows.push_back(layer.window);
    return windows;
  }

  // The viewable windows below the overlay that meet `pixels` (all of them without), bottom of the
  // stack first; none when the overlay is gone (nothing tells what was below it).
  std::optional<std::vector<Layer>> layersBelow(std::optional<QRect> pixels) {
    xcb_connection_t* c = c_.get();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    int count = xcb_query_tree_children_length(tree.get());
    if (above_ != XCB_NONE) {
      const xcb_window_t* at = std::find(children, children + count, above_);
      if (at == children + count) return std::nullopt;
      count = int(at - children);
    }
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
    cookies.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
      cookies.emplace_back(xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i]));
    std::vector<Layer> layers;
    const xcb_setup_t* setup = xcb_get_setup(c);
    for (int i = 0; i < count; ++i) {
      XcbReply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(c, cookies[std::size_t(i)].first, nullptr));
      XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, cookies[std::size_t(i)].second, nullptr));
      if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
          attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
        continue;
      // The pixmap holds the window with its border; its origin is the border's outer corner.
      const int outer = 2 * geometry->border_width;
      const QRect rect(geometry->x, geometry->y, geometry->width + outer, geometry->height + outer);
      if ((pixels && !rect.intersects(*pixels)) || (geometry->depth != 24 && geometry->depth != 32) ||
          !pixelsAre32Bit(setup, geometry->depth))
        continue;
      layers.push_back({children[i], rect, geometry->depth == 32});
    }
    return layers;
  }

  // Waits until the windows of `layers` that show inside `pixels` (not wholly under an opaque
  // window above them) have drawn since the redirection, at most until `kRedrawBound` after it;
  // past the bound nothing is awaited any more. True when it waited.
  bool awaitRedraws(const std::vector<Layer>& layers, const QRect& pixels) {
    if (!redraws_.awaitsAny()) return false;
    std::vector<xcb_window_t> shown;
    QRegion covered;
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
      if (!QRegion(layer->rect.intersected(pixels)).subtracted(covered).isEmpty() && redraws_.awaits(layer->window))
        shown.push_back(layer->window);
      if (!layer->alpha) covered += layer->rect;
    }
    const Clock::time_point bound = redirectedAt_ + kRedrawBound;
    if (!shown.empty()) redraws_.wait(shown, bound, kQuietAfterRedraw, kLongestQuietWait);
    if (Clock::now() >= bound) redraws_.forgetAll();
    return !shown.empty();
  }

  Connection c_;
  xcb_window_t root_;
  xcb_window_t above_;
  DrawableReader reader_;
  x11::RedrawWatch redraws_;
  Clock::time_point redirectedAt_;
};

class X11PointerWatch final : public PointerWatch {
 public:
  X11PointerWatch(Connection connection, std::uint8_t opcode, Handlers handlers)
      : c_(std::move(connection)),
        opcode_(opcode),
        dispatch_(std::move(handlers), [c = c_.get()] { return x11::queryScrollAxes(c); }) {
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c_.get()), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
  }

 private:
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_.get())) {
      if ((event->response_type & 0x7F) == XCB_GE_GENERIC) {
        const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        if (generic->extension == opcode_) dispatch_.dispatch(generic);
      }
      std::free(event);
    }
  }

  Connection c_;
  std::uint8_t opcode_;
  x11::RawPointerDispatch dispatch_;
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

std::unique_ptr<BelowWindowGrabber> makeBelowWindowGrabber(std::uint32_t window) {
  int screenNumber = 0;
  Connection c(xcb_connect(nullptr, &screenNumber));
  if (xcb_connection_has_error(c.get())) return nullptr;
  const xcb_window_t root = x11::rootOf(c.get(), screenNumber);
  if (root == XCB_NONE) return nullptr;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  if (!pixelsAre32Bit(xcb_get_setup(c.get()), screens.data->root_depth)) return nullptr;
  if (x11::compositeUsable(c.get())) {
    xcb_window_t above = XCB_NONE;
    if (window != 0) {
      above = x11::topLevelOf(c.get(), window, root);
      if (above == XCB_NONE) return nullptr;
    }
    return std::make_unique<X11CompositeGrabber>(std::move(c), root, screenNumber, above);
  }
  return std::make_unique<X11RootGrabber>(std::move(c), root);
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
  const xcb_window_t root = x11::rootOf(c.get(), screenNumber);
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
