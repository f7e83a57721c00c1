#include "x11_frame_source.h"

#include <QPainter>
#include <QRegion>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "screen_capture.h"
#include "xcb_reply.h"

namespace kelvane {

namespace {

template <class T>
using Reply = XcbReply<T>;

struct ConnectionClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

class X11FrameSource final : public KVFrameSource {
 public:
  X11FrameSource(xcb_connection_t* c, int screenNumber, KVRecordTarget target, KVRecordSizes sizes, Config config,
                 const Clock& clock)
      : c_(c), target_(std::move(target)), sizes_(sizes), config_(std::move(config)), clock_(clock) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    rootSize_ = QSize(it.data->width_in_pixels, it.data->height_in_pixels);
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    hasShm_ = shm != nullptr && shm->present;
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (fixes != nullptr && fixes->present)
      free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    hasFixes_ = fixes != nullptr && fixes->present;
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
    hasComposite_ = composite != nullptr && composite->present;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    hasShape_ = shape != nullptr && shape->present;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (damage != nullptr && damage->present) {
      free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
      damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
      hasDamage_ = true;
    }
    if (hasFixes_) cursorEvent_ = fixes->first_event + XCB_XFIXES_CURSOR_NOTIFY;
  }

  ~X11FrameSource() override {
    stop();
    if (segment_.attached) {
      xcb_shm_detach(c_.get(), segment_.id);
      shmdt(segment_.address);
    }
  }

  std::expected<void, KVRecordError> start(FrameHandler onFrame, StopHandler onStop) override {
    const auto origin = targetOrigin();
    if (!origin) return std::unexpected(KVRecordError{KVRecordError::Kind::unsupported, origin.error()});
    if ((!config_.excludedWindows.empty() || windowTarget()) && hasComposite_) {
      free(xcb_composite_query_version_reply(c_.get(), xcb_composite_query_version(c_.get(), 0, 4), nullptr));
      // The server keeps drawing the screen itself; each window gets a picture of its own that we
      // read under our panels. Undone when our connection closes.
      xcb_composite_redirect_subwindows(c_.get(), root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      if (const auto* window = std::get_if<KVRecordTarget::Window>(&target_.kind)) {
        // A window's new picture starts as a copy of the screen, covered parts included: ask the
        // window and its frame to draw themselves again, and grab only once the window has (a busy
        // program may take seconds to answer; one that never does is grabbed as it stands).
        xcb_clear_area(c_.get(), 1, window->id, 0, 0, 0, 0);
        if (const xcb_window_t top = topLevelOf(window->id); top != XCB_NONE && top != window->id)
          xcb_clear_area(c_.get(), 1, top, 0, 0, 0, 0);
        if (hasDamage_) {
          // Each change of the window's picture is reported as a rectangle, with the window's place
          // on the screen at that moment. A new damage report starts with the whole window damaged:
          // that first report is dropped after a round trip, so what is awaited is drawing.
          RedrawWatch watch;
          watch.damage = xcb_generate_id(c_.get());
          xcb_damage_create(c_.get(), watch.damage, window->id, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
          Reply<xcb_get_geometry_reply_t> geometry(
              xcb_get_geometry_reply(c_.get(), xcb_get_geometry(c_.get(), window->id), nullptr));
          while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c_.get())) free(event);
          if (const auto at = windowOrigin(window->id); at && geometry) {
            watch.at = *at;
            watch.size = QSize(geometry->width, geometry->height);
            redrawAwaited_ = watch;
          } else {
            xcb_damage_destroy(c_.get(), watch.damage);
          }
        }
        repaintWait_ = redrawAwaited_ ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(150);
      }
      xcb_flush(c_.get());
    }
    onFrame_ = std::move(onFrame);
    onStop_ = std::move(onStop);
    worker_ = std::thread([this] { run(); });
    return {};
  }

  double averageGrabMs() const override {
    std::lock_guard guard(lock_);
    return grabs_ > 0 ? grabMs_ / grabs_ : -1;
  }

  long sparedGrabs() const override {
    std::lock_guard guard(lock_);
    return spared_;
  }

  void stop() override {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

 private:
  struct Segment {
    std::uint32_t id = 0;
    std::uint8_t* address = nullptr;
    std::size_t size = 0;
    bool attached = false;
  };

  // The display's rectangle on the root for its RandR output; an error when it has gone.
  std::expected<QRect, QString> displayRect() {
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        c_.get(), xcb_randr_get_screen_resources_current(c_.get(), root_), nullptr));
    if (!resources) return QRect(QPoint(0, 0), rootSize_);  // no RandR: the one screen
    Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        c_.get(), xcb_randr_get_output_info(c_.get(), target_.captured.displayID, resources->config_timestamp),
        nullptr));
    if (!info || info->crtc == XCB_NONE) {
      if (target_.captured.displayID == 0) return QRect(QPoint(0, 0), rootSize_);
      return std::unexpected(QStringLiteral("display %1 is not connected").arg(target_.captured.displayID));
    }
    Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        c_.get(), xcb_randr_get_crtc_info(c_.get(), info->crtc, resources->config_timestamp), nullptr));
    if (!crtc || crtc->width == 0) return std::unexpected(QStringLiteral("display is off"));
    return QRect(crtc->x, crtc->y, crtc->width, crtc->height);
  }

  // The window's origin on the root; an error once it has gone.
  std::expected<QPoint, QString> windowOrigin(std::uint32_t window) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_translate_coordinates_reply_t> reply(
        xcb_translate_coordinates_reply(c_.get(), xcb_translate_coordinates(c_.get(), window, root_, 0, 0), &error));
    free(error);
    if (!reply) return std::unexpected(QStringLiteral("window %1 was closed").arg(window));
    return QPoint(reply->dst_x, reply->dst_y);
  }

  // Where the grab starts on the root at start time; for a window, also the offset from the
  // window's own origin to the recorded rectangle (its frame), kept while it moves.
  std::expected<QPoint, QString> targetOrigin() {
    const auto display = displayRect();
    if (!display) return std::unexpected(display.error());
    if (const auto* window = std::get_if<KVRecordTarget::Window>(&target_.kind)) {
      const auto origin = windowOrigin(window->id);
      if (!origin) return std::unexpected(origin.error());
      const QPoint framePx(static_cast<int>(std::lround(window->rect.x() * target_.captured.scale)),
                           static_cast<int>(std::lround(window->rect.y() * target_.captured.scale)));
      frameOffset_ = display->topLeft() + framePx - *origin;
      return *origin + frameOffset_;
    }
    return display->topLeft();
  }

  std::expected<QRect, QString> grabRect() {
    if (const auto* window = std::get_if<KVRecordTarget::Window>(&target_.kind)) {
      const auto origin = windowOrigin(window->id);
      if (!origin) return std::unexpected(origin.error());
      return QRect(*origin + frameOffset_, QSize(sizes_.captureW, sizes_.captureH));
    }
    const auto display = displayRect();
    if (!display) return std::unexpected(display.error());
    return QRect(display->topLeft(), QSize(sizes_.captureW, sizes_.captureH));
  }

  bool holdSegment(std::size_t size) {
    if (segment_.attached && segment_.size >= size) return true;
    if (segment_.attached) {
      xcb_shm_detach(c_.get(), segment_.id);
      shmdt(segment_.address);
      segment_ = {};
    }
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return false;
    segment_.id = xcb_generate_id(c_.get());
    xcb_shm_attach(c_.get(), segment_.id, static_cast<std::uint32_t>(id), 0);
    segment_.address = static_cast<std::uint8_t*>(address);
    segment_.size = size;
    segment_.attached = true;
    return true;
  }

  // `area` of `drawable` (its own coordinates) into `frame` at `to`; false when the server refused.
  bool readInto(xcb_drawable_t drawable, const QRect& area, QImage& frame, QPoint to) {
    const std::size_t rowBytes = static_cast<std::size_t>(area.width()) * 4;
    const std::uint8_t* pixels = nullptr;
    Reply<xcb_get_image_reply_t> plain;
    xcb_generic_error_t* error = nullptr;
    if (hasShm_ && holdSegment(rowBytes * static_cast<std::size_t>(area.height()))) {
      Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
          c_.get(),
          xcb_shm_get_image(c_.get(), drawable, static_cast<std::int16_t>(area.x()),
                            static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                            static_cast<std::uint16_t>(area.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.id, 0),
          &error));
      free(error);
      if (reply) pixels = segment_.address;
    }
    if (pixels == nullptr) {
      plain.reset(xcb_get_image_reply(
          c_.get(),
          xcb_get_image(c_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(area.x()),
                        static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                        static_cast<std::uint16_t>(area.height()), ~0u),
          &error));
      free(error);
      if (!plain || static_cast<std::size_t>(xcb_get_image_data_length(plain.get())) <
                        rowBytes * static_cast<std::size_t>(area.height()))
        return false;
      pixels = xcb_get_image_data(plain.get());
    }
    // The columns that land inside the frame, found once: the rows then copy in one tight loop.
    const int first = std::max(0, -to.x());
    const int last = std::min(area.width(), frame.width() - to.x());
    for (int y = 0; y < area.height() && first < last; ++y) {
      const int row = to.y() + y;
      if (row < 0 || row >= frame.height()) continue;
      const auto* from = reinterpret_cast<const std::uint32_t*>(pixels + rowBytes * static_cast<std::size_t>(y));
      auto* into = reinterpret_cast<std::uint32_t*>(frame.scanLine(row)) + to.x();
      for (int x = first; x < last; ++x) into[x] = from[x] | 0xFF000000u;
    }
    return true;
  }

  // The child of the root that holds `window` (its window manager frame, or itself).
  xcb_window_t topLevelOf(xcb_window_t window) {
    for (int depth = 0; depth < 16; ++depth) {
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_.get(), xcb_query_tree(c_.get(), window), nullptr));
      if (!tree) return XCB_NONE;
      if (tree->parent == root_ || tree->parent == XCB_NONE) return window;
      window = tree->parent;
    }
    return XCB_NONE;
  }

  // What `panel` draws on the root: its outline shape where it has one (a frame of brackets around
  // the region covers nothing inside it), else its whole rectangle `outer`.
  QRegion drawnArea(xcb_window_t panel, const QRect& outer) {
    if (!hasShape_) return outer;
    const auto origin = windowOrigin(panel);
    Reply<xcb_shape_get_rectangles_reply_t> shape(xcb_shape_get_rectangles_reply(
        c_.get(), xcb_shape_get_rectangles(c_.get(), panel, XCB_SHAPE_SK_BOUNDING), nullptr));
    if (!origin || !shape) return outer;
    QRegion drawn;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(shape.get());
    for (int i = 0, n = xcb_shape_get_rectangles_rectangles_length(shape.get()); i < n; ++i)
      drawn += QRect(origin->x() + r[i].x, origin->y() + r[i].y, r[i].width, r[i].height);
    return drawn.intersected(outer);
  }

  // Paints the parts of `frame` (grabbed at `grab` on the root) that our panels draw on with the
  // windows below the lowest of them, bottom first; black where no window is.
  void cutOutPanels(QImage& frame, const QRect& grab) {
    if (config_.excludedWindows.empty() || !hasComposite_) return;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_.get(), xcb_query_tree(c_.get(), root_), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    QRegion covered;
    int lowest = count;
    for (std::uint32_t panel : config_.excludedWindows) {
      const xcb_window_t top = topLevelOf(panel);
      const auto at = std::find(children, children + count, top);
      if (at == children + count) continue;
      Reply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(c_.get(), xcb_get_window_attributes(c_.get(), top), nullptr));
      Reply<xcb_get_geometry_reply_t> geometry(
          xcb_get_geometry_reply(c_.get(), xcb_get_geometry(c_.get(), top), nullptr));
      if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      const QRect outer(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                        geometry->height + 2 * geometry->border_width);
      const QRegion area = drawnArea(panel, outer).intersected(grab);
      if (area.isEmpty()) continue;
      covered += area;
      lowest = std::min(lowest, static_cast<int>(at - children));
    }
    if (covered.isEmpty()) return;
    QPainter painter(&frame);
    for (const QRect& area : covered) painter.fillRect(area.translated(-grab.topLeft()), Qt::black);
    painter.end();
    for (int i = 0; i < lowest; ++i) {
      Reply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(c_.get(), xcb_get_window_attributes(c_.get(), children[i]), nullptr));
      if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
          attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
        continue;
      Reply<xcb_get_geometry_reply_t> geometry(
          xcb_get_geometry_reply(c_.get(), xcb_get_geometry(c_.get(), children[i]), nullptr));
      if (!geometry) continue;
      const QRect outer(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                        geometry->height + 2 * geometry->border_width);
      const xcb_pixmap_t pixmap = xcb_generate_id(c_.get());
      xcb_void_cookie_t named = xcb_composite_name_window_pixmap_checked(c_.get(), children[i], pixmap);
      if (xcb_generic_error_t* error = xcb_request_check(c_.get(), named)) {
        free(error);
        continue;
      }
      for (const QRect& part : covered.intersected(outer))
        readInto(pixmap, part.translated(-outer.topLeft()), frame, part.topLeft() - grab.topLeft());
      xcb_free_pixmap(c_.get(), pixmap);
    }
  }

  bool windowTarget() const { return std::holds_alternative<KVRecordTarget::Window>(target_.kind); }

  // The window's own picture with its frame, read from its Composite pixmap: what covers it stays
  // out and its moves need no following. Returns where the picture stands on the root; a window
  // that is not shown (minimised) gives an empty rectangle and keeps the last frame.
  std::expected<QRect, QString> windowPicture(QImage& frame) {
    const auto id = std::get<KVRecordTarget::Window>(target_.kind).id;
    const xcb_window_t top = topLevelOf(id);
    const auto origin = top != XCB_NONE ? windowOrigin(top) : std::expected<QPoint, QString>();
    if (top == XCB_NONE || !origin) return std::unexpected(QStringLiteral("window %1 was closed").arg(id));
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c_.get(), xcb_get_geometry(c_.get(), top), nullptr));
    if (!geometry) return std::unexpected(QStringLiteral("window %1 was closed").arg(id));
    const xcb_pixmap_t pixmap = xcb_generate_id(c_.get());
    if (xcb_generic_error_t* error =
            xcb_request_check(c_.get(), xcb_composite_name_window_pixmap_checked(c_.get(), top, pixmap))) {
      free(error);
      frame = last_;
      return QRect();
    }
    const QRect area(0, 0, std::min<int>(geometry->width + 2 * geometry->border_width, sizes_.captureW),
                     std::min<int>(geometry->height + 2 * geometry->border_width, sizes_.captureH));
    const bool read = readInto(pixmap, area, frame, QPoint(0, 0));
    xcb_free_pixmap(c_.get(), pixmap);
    if (!read) frame = last_;
    return QRect(*origin - QPoint(geometry->border_width, geometry->border_width), frame.size());
  }

  // Damage reports on the root (what the screen shows) and, for a window, on its top-level (its own
  // picture, covered or not); the pointer's moves and shape changes when it is drawn.
  void watchChanges() {
    if (!hasDamage_) return;
    const auto watch = [this](xcb_drawable_t drawable) {
      const xcb_damage_damage_t damage = xcb_generate_id(c_.get());
      xcb_damage_create(c_.get(), damage, drawable, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      damages_.push_back(damage);
    };
    watch(root_);
    if (const auto* window = std::get_if<KVRecordTarget::Window>(&target_.kind))
      if (const xcb_window_t top = topLevelOf(window->id); top != XCB_NONE) watch(top);
    if (config_.showsCursor && hasFixes_)
      xcb_xfixes_select_cursor_input(c_.get(), root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    xcb_flush(c_.get());
  }

  // Reads the events that came in; true when one of them reports a change of the picture or of the
  // pointer's shape.
  bool drainReports() {
    bool seen = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_.get())) {
      const std::uint8_t type = event->response_type & 0x7f;
      if ((hasDamage_ && type == damageEvent_) || (hasFixes_ && type == cursorEvent_)) seen = true;
      free(event);
    }
    return seen;
  }

  void clearReports() {
    for (const xcb_damage_damage_t damage : damages_) xcb_damage_subtract(c_.get(), damage, XCB_NONE, XCB_NONE);
  }

  // Whether the picture may have changed since the last grab: damage reported, the pointer moved or
  // changed shape (when drawn), or no damage reports to go by. Clears the reports it read.
  bool changedSinceLastGrab() {
    bool changed = std::exchange(lateReport_, false);
    changed = drainReports() || changed || damages_.empty();
    if (config_.showsCursor) {
      Reply<xcb_query_pointer_reply_t> pointer(
          xcb_query_pointer_reply(c_.get(), xcb_query_pointer(c_.get(), root_), nullptr));
      const QPoint at = pointer ? QPoint(pointer->root_x, pointer->root_y) : QPoint();
      if (at != pointer_) changed = true;
      pointer_ = at;
    }
    if (changed) clearReports();
    return changed;
  }

  // The target is still there (its window open, its display connected).
  std::expected<void, QString> targetPresent() {
    if (const auto* window = std::get_if<KVRecordTarget::Window>(&target_.kind)) {
      const auto origin = windowOrigin(window->id);
      if (!origin) return std::unexpected(origin.error());
      return {};
    }
    const auto rect = grabRect();
    if (!rect) return std::unexpected(rect.error());
    return {};
  }

  void drawCursor(QImage& frame, const QRect& grab) {
    if (!config_.showsCursor || !hasFixes_ || frame.isNull() || grab.isEmpty()) return;
    Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
        xcb_xfixes_get_cursor_image_reply(c_.get(), xcb_xfixes_get_cursor_image(c_.get()), nullptr));
    if (!cursor || cursor->width == 0 || cursor->height == 0) return;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    // XFixes gives premultiplied ARGB, one 32-bit value a pixel.
    const QImage image(reinterpret_cast<const uchar*>(pixels), cursor->width, cursor->height, cursor->width * 4,
                       QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&frame);
    painter.drawImage(QPoint(cursor->x - cursor->xhot, cursor->y - cursor->yhot) - grab.topLeft(), image);
  }

  // Waits until the window asked to draw itself again has drawn all of itself, at most
  // `repaintWait_`; without damage reports it waits all of it. A move is reported as damage of the
  // whole window too (its picture went elsewhere on the screen) but draws nothing: a report made at
  // a new place is taken as the move and not counted. False when stopped meanwhile.
  bool awaitRedraws() {
    const auto deadline = std::chrono::steady_clock::now() + repaintWait_;
    const bool reported = redrawAwaited_.has_value();
    while (!reported || redrawAwaited_) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_.get())) {
        if (redrawAwaited_ && (event->response_type & 0x7f) == damageEvent_) {
          const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
          RedrawWatch& watch = *redrawAwaited_;
          const QPoint at(notify->geometry.x, notify->geometry.y);
          if (notify->damage == watch.damage && at != watch.at) {
            // The window moved: the move's report may come in several rectangles, all sent before
            // the answer to a request made now. Drawing done meanwhile is not counted either, which
            // only means waiting for more.
            watch.at = at;
            free(xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
            while (xcb_generic_event_t* queued = xcb_poll_for_queued_event(c_.get())) free(queued);
          } else if (notify->damage == watch.damage) {
            watch.size = QSize(notify->geometry.width, notify->geometry.height);
            watch.drawn += QRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height);
            if (watch.drawn.contains(QRect(QPoint(0, 0), watch.size))) {
              xcb_damage_destroy(c_.get(), watch.damage);
              redrawAwaited_.reset();
            }
          }
        }
        free(event);
      }
      const auto now = std::chrono::steady_clock::now();
      if ((reported && !redrawAwaited_) || now >= deadline) break;
      std::unique_lock wait(lock_);
      if (wake_.wait_until(wait, std::min(deadline, now + std::chrono::milliseconds(10)), [this] { return stopping_; }))
        return false;
    }
    if (redrawAwaited_) xcb_damage_destroy(c_.get(), redrawAwaited_->damage);
    redrawAwaited_.reset();
    xcb_flush(c_.get());
    return true;
  }

  void run() {
    const auto interval = std::chrono::microseconds(1'000'000 / std::max(1, config_.fps));
    if (!awaitRedraws()) return;
    auto due = std::chrono::steady_clock::now();
    watchChanges();
    int unchecked = config_.fps;  // the first grab is always taken
    while (true) {
      const WallTime grabbedAt = clock_.now();
      const auto started = std::chrono::steady_clock::now();
      // Without damage nothing changed: no grab, only the check that the target is still there.
      // Once a second a grab is taken anyway; when it finds a change that nothing reported, the
      // reports are not to be trusted on this desktop and every grab is taken from then on.
      const bool reported = changedSinceLastGrab();
      if (!reported && ++unchecked < config_.fps) {
        if (const auto present = targetPresent(); !present) {
          if (onStop_) onStop_(present.error());
          return;
        }
        {
          std::lock_guard guard(lock_);
          ++spared_;
        }
        if (!waitFor(due, interval)) return;
        continue;
      }
      unchecked = 0;
      QImage frame(sizes_.captureW, sizes_.captureH, QImage::Format_RGB32);
      std::expected<QRect, QString> rect;
      if (windowTarget() && hasComposite_) {
        frame.fill(Qt::black);
        rect = windowPicture(frame);
      } else {
        rect = grabRect();
        const QRect visible = rect ? rect->intersected(QRect(QPoint(0, 0), rootSize_)) : QRect();
        // Only what lies off the screen stays black; a grab that covers the frame writes every pixel.
        if (!rect || visible != *rect) frame.fill(Qt::black);
        if (rect && !visible.isEmpty() && !readInto(root_, visible, frame, visible.topLeft() - rect->topLeft()))
          rect = std::unexpected(QStringLiteral("the X server refused the picture"));
        if (rect) cutOutPanels(frame, *rect);
      }
      if (!rect) {
        if (onStop_) onStop_(rect.error());
        return;
      }
      drawCursor(frame, *rect);
      {
        std::lock_guard guard(lock_);
        grabMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        ++grabs_;
      }
      if (!frame.isNull() && frame != last_) {
        if (!reported && !damages_.empty() && !last_.isNull()) {
          if (drainReports()) {
            lateReport_ = true;  // reported while the grab was on its way: cleared by the next grab
          } else {
            // A change nobody reported: stop relying on the reports.
            for (const xcb_damage_damage_t damage : damages_) xcb_damage_destroy(c_.get(), damage);
            damages_.clear();
          }
        }
        last_ = frame;
        onFrame_(KVScreenFrame{frame, grabbedAt});
      }
      if (!waitFor(due, interval)) return;
    }
  }

  // Waits until the next grab is due; false once stopped.
  bool waitFor(std::chrono::steady_clock::time_point& due, std::chrono::microseconds interval) {
    due += interval;
    const auto now = std::chrono::steady_clock::now();
    if (due < now) due = now;  // a slow grab: the next one right away, none made up for
    std::unique_lock wait(lock_);
    return !wake_.wait_until(wait, due, [this] { return stopping_; });
  }

  std::unique_ptr<xcb_connection_t, ConnectionClose> c_;
  KVRecordTarget target_;
  KVRecordSizes sizes_;
  Config config_;
  const Clock& clock_;
  xcb_window_t root_ = XCB_NONE;
  QSize rootSize_;
  bool hasShm_ = false, hasFixes_ = false, hasComposite_ = false, hasDamage_ = false, hasShape_ = false;
  std::uint8_t damageEvent_ = 0, cursorEvent_ = 0;
  std::vector<xcb_damage_damage_t> damages_;
  QPoint pointer_{-1, -1};
  bool lateReport_ = false;
  QPoint frameOffset_;
  std::chrono::milliseconds repaintWait_{0};  // at most, before the first grab
  // The window asked to draw itself again: its damage report, where it stands, its size, and the
  // part of it drawn since.
  struct RedrawWatch {
    xcb_damage_damage_t damage = XCB_NONE;
    QPoint at;
    QSize size;
    QRegion drawn;
  };
  std::optional<RedrawWatch> redrawAwaited_;
  Segment segment_;
  QImage last_;
  FrameHandler onFrame_;
  StopHandler onStop_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  double grabMs_ = 0;
  long grabs_ = 0;
  long spared_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::expected<std::unique_ptr<KVFrameSource>, KVRecordError> makeX11FrameSource(const KVRecordTarget& target,
                                                                                const KVRecordSizes& sizes,
                                                                                const KVFrameSource::Config& config,
                                                                                const Clock& clock) {
  if (isWaylandSession())
    return std::unexpected(
        KVRecordError{KVRecordError::Kind::unsupported, QStringLiteral("screen recording needs an X11 session")});
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (c == nullptr || xcb_connection_has_error(c) != 0) {
    if (c != nullptr) xcb_disconnect(c);
    return std::unexpected(KVRecordError{KVRecordError::Kind::unsupported, QStringLiteral("no X display to record")});
  }
  return std::make_unique<X11FrameSource>(c, screenNumber, target, sizes, config, clock);
}

}  // namespace kelvane
