// Screen pictures and the window list on X11, on Qt's own connection. A display is a RandR output
// with a CRTC, matched to Qt's screen of the same name. Pictures are the output's rectangle of the
// root window: over MIT-SHM into a private segment, or with a plain GetImage. Neither includes the
// pointer, and neither is copied: the image wraps the segment (or the reply) it was read into. The window list is the
// window manager's stacking list, front first; the children of the root window stand in for it when no window manager
// keeps one. Every per-window request of the list is sent before the first reply is read, so the list costs a single
// round trip (two when some windows need X-Resource for their process).
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "screen_capture.h"
#include "x11_capture_internal.h"
#include "xcb_reply.h"

namespace kelvane {

namespace {

template <class T>
using Reply = XcbReply<T>;

enum Atom : std::size_t {
  clientListStacking,
  wmWindowType,
  typeNormal,
  typeDialog,
  typeUtility,
  wmState,
  stateHidden,
  wmDesktop,
  currentDesktop,
  wmPid,
  windowOpacity,
  frameExtents,
  gtkFrameExtents,
  activeWindow,
  supportingWmCheck,
  atomCount,
};

// How long a shared-memory segment waits for the next capture before it is released: as long as
// the capture overlay keeps its windows for the next capture.
constexpr std::chrono::milliseconds kSegmentIdle{30000};

// The shared-memory segments pictures are read into. A picture wraps its segment, which comes back
// here when the picture's last copy goes; a segment that came back is reused by the captures that
// follow within kSegmentIdle of its return or of the last capture (the displays of the next
// capture, the frames of a scrolling capture): a fresh 4K segment costs a page fault per page on
// both sides, most of a capture's time. Then it goes, so that no copy of the screen stays behind.
// Pictures may go on any thread: xcb and the list here are thread-safe.
class SegmentPool {
 public:
  using Segment = x11::SharedSegment;

  explicit SegmentPool(xcb_connection_t* c) : c_(c) {}

  // A segment of at least `length` bytes attached on both sides; none when it cannot be made.
  std::optional<Segment> take(std::size_t length) {
    {
      const std::lock_guard lock(mutex_);
      lastUse_ = std::chrono::steady_clock::now();
      // The smallest that fits; the others stay for the other displays.
      auto best = free_.end();
      for (auto it = free_.begin(); it != free_.end(); ++it)
        if (it->length >= length && (best == free_.end() || it->length < best->length)) best = it;
      if (best != free_.end()) {
        const Segment segment = *best;
        free_.erase(best);
        lent_.push_back(segment);
        return segment;
      }
    }
    const std::optional<Segment> made = x11::attachSharedSegment(c_, length);
    if (!made) return std::nullopt;
    const std::lock_guard lock(mutex_);
    lent_.push_back(*made);
    return *made;
  }

  // Called on the main thread when a segment comes back there, so that the idle time is counted
  // from then on; the backend restarts its release timer.
  void setWake(std::function<void()> wake) {
    const std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }

  // A segment back from its picture (or from a capture that failed). On the main thread it waits
  // kSegmentIdle from now; on another one (where the timer cannot be restarted) it is kept only
  // while the last capture is that recent.
  void giveBack(const Segment& segment) {
    const std::lock_guard lock(mutex_);
    std::erase_if(lent_, [&](const Segment& s) { return s.address == segment.address; });
    const auto now = std::chrono::steady_clock::now();
    const QCoreApplication* app = QCoreApplication::instance();
    if (c_ != nullptr && wake_ && app != nullptr && QThread::currentThread() == app->thread()) {
      lastUse_ = now;
      free_.push_back(segment);
      wake_();
    } else if (c_ != nullptr && now - lastUse_ < kSegmentIdle) {
      free_.push_back(segment);
    } else {
      release(segment);
    }
  }

  // Releases the segments waiting for reuse.
  void releaseFree() {
    const std::lock_guard lock(mutex_);
    for (const Segment& segment : free_) release(segment);
    free_.clear();
  }

  // The connection is no longer ours: everything waiting is released, the server lets go of the
  // segments pictures still hold, and those pictures only unmap theirs when they go.
  void close() {
    releaseFree();
    const std::lock_guard lock(mutex_);
    wake_ = nullptr;
    if (c_ == nullptr) return;
    for (const Segment& segment : lent_) xcb_shm_detach(c_, segment.id);
    xcb_flush(c_);
    c_ = nullptr;
  }

 private:
  // With the mutex held.
  void release(const Segment& segment) {
    if (c_ != nullptr) {
      xcb_shm_detach(c_, segment.id);
      xcb_flush(c_);
    }
    shmdt(segment.address);
  }

  mutable std::mutex mutex_;
  xcb_connection_t* c_;
  std::vector<Segment> free_;
  std::vector<Segment> lent_;
  std::chrono::steady_clock::time_point lastUse_;
  std::function<void()> wake_;
};

// What a picture over shared memory keeps of its segment until it goes.
struct SegmentLoan {
  std::weak_ptr<SegmentPool> pool;
  SegmentPool::Segment segment;
  // The server side of a segment whose pool has gone was detached with the pool's connection.
  static void end(void* info) {
    const std::unique_ptr<SegmentLoan> loan(static_cast<SegmentLoan*>(info));
    if (const std::shared_ptr<SegmentPool> pool = loan->pool.lock())
      pool->giveBack(loan->segment);
    else
      shmdt(loan->segment.address);
  }
};

constexpr std::array<const char*, atomCount> kAtomNames = {
    "_NET_CLIENT_LIST_STACKING",   "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_STATE",       "_NET_WM_STATE_HIDDEN",       "_NET_WM_DESKTOP",
    "_NET_CURRENT_DESKTOP",        "_NET_WM_PID",         "_NET_WM_WINDOW_OPACITY",     "_NET_FRAME_EXTENTS",
    "_GTK_FRAME_EXTENTS",          "_NET_ACTIVE_WINDOW",  "_NET_SUPPORTING_WM_CHECK",
};

// Cardinal values of a 32-bit property; empty when the window lacks it.
std::vector<std::uint32_t> cardinals(xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  return {values, values + xcb_get_property_value_length(reply) / 4};
}

// Per-window requests of one list, sent together.
struct WindowCookies {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  xcb_get_property_cookie_t type, state, desktop, pid, opacity, extents, gtkExtents, wmClass;
};

class X11ScreenCapture final : public ScreenCaptureBackend {
 public:
  explicit X11ScreenCapture(xcb_connection_t* c) : c_(c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    root_ = screen->root;
    rootDepth_ = screen->root_depth;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
      if (it.data->depth == rootDepth_) rootBitsPerPixel_ = it.data->bits_per_pixel;
    littleEndian_ = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0; xcb_depth_next(&depth))
      for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem > 0; xcb_visualtype_next(&visual))
        if (visual.data->visual_id == screen->root_visual) redMask_ = visual.data->red_mask;

    std::array<xcb_intern_atom_cookie_t, atomCount> cookies{};
    for (std::size_t i = 0; i < atomCount; ++i)
      cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (std::size_t i = 0; i < atomCount; ++i) {
      Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
      atoms_[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    hasShm_ = shm != nullptr && shm->present;
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    hasRes_ = res != nullptr && res->present;
    releaseTimer_.setSingleShot(true);
    releaseTimer_.callOnTimeout([this] { segments_->releaseFree(); });
    segments_->setWake([this] { releaseTimer_.start(kSegmentIdle); });
  }

  ~X11ScreenCapture() override {
    releaseTimer_.stop();
    segments_->close();
  }

  QString kind() const override { return QStringLiteral("x11"); }
  bool preflight() override { return true; }
  bool sharedMemoryAvailable() const override { return hasShm_; }

  std::vector<CaptureDisplay> displays() override {
    std::map<QString, std::pair<std::uint32_t, QRect>> outputs = randrOutputs();
    std::vector<CaptureDisplay> result;
    for (QScreen* screen : QGuiApplication::screens()) {
      const auto it = outputs.find(screen->name());
      if (it == outputs.end()) continue;
      result.push_back({screen, it->second.first, it->second.second});
    }
    return result;
  }

  QImage capture(const CaptureDisplay& display, CapturePath path) override {
    if (display.pixelRect.isEmpty() || !pixelsAreXrgb()) return {};
    return path == CapturePath::sharedMemory ? captureShared(display.pixelRect) : capturePlain(display.pixelRect);
  }

  std::vector<CaptureWindowRecord> windows() override {
    std::vector<xcb_window_t> list = stackingList();
    std::vector<WindowCookies> cookies;
    cookies.reserve(list.size());
    const xcb_get_property_cookie_t current =
        xcb_get_property(c_, 0, root_, atoms_[currentDesktop], XCB_ATOM_CARDINAL, 0, 1);
    for (xcb_window_t w : list) cookies.push_back(askAbout(w));
    std::optional<std::uint32_t> currentDesk;
    if (Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c_, current, nullptr));
        !cardinals(reply.get()).empty())
      currentDesk = cardinals(reply.get()).front();

    std::vector<CaptureWindowRecord> records;
    records.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) records.push_back(readRecord(list[i], cookies[i], currentDesk));

    // A second round for the windows that do not name their process.
    std::vector<std::pair<std::size_t, xcb_res_query_client_ids_cookie_t>> resCookies;
    for (std::size_t i = 0; i < records.size(); ++i)
      if (!records[i].pid && hasRes_) resCookies.emplace_back(i, queryClientPid(list[i]));
    for (const auto& [i, cookie] : resCookies) records[i].pid = clientPid(cookie);
    return records;
  }

  QImage captureWindow(std::uint32_t window) override {
    // The rectangle the window list gives it, so that the picture fits the window's place.
    const CaptureWindowRecord record = readRecord(window, askAbout(window), std::nullopt);
    if (record.hidden || record.frame.isEmpty()) return {};
    return x11::captureWindowPixels(window, record.frame, x11::kRepaintWait);
  }

  std::optional<std::int32_t> ownerPid(std::uint32_t window) override {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atoms_[wmPid], XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (const auto values = cardinals(reply.get()); !values.empty()) return static_cast<std::int32_t>(values.front());
    if (!hasRes_) return std::nullopt;
    return clientPid(queryClientPid(window));
  }

  void raise(std::uint32_t window) override {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atoms_[activeWindow];
    event.data.data32[0] = 2;  // asked for by a pager: window managers follow it without a user time
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c_);
  }

 private:
  WindowCookies askAbout(xcb_window_t w) {
    const auto property = [this](xcb_window_t window, xcb_atom_t atom, xcb_atom_t type, std::uint32_t length) {
      return xcb_get_property(c_, 0, window, atom, type, 0, length);
    };
    return {
        .attributes = xcb_get_window_attributes(c_, w),
        .geometry = xcb_get_geometry(c_, w),
        .origin = xcb_translate_coordinates(c_, w, root_, 0, 0),
        .type = property(w, atoms_[wmWindowType], XCB_ATOM_ATOM, 16),
        .state = property(w, atoms_[wmState], XCB_ATOM_ATOM, 32),
        .desktop = property(w, atoms_[wmDesktop], XCB_ATOM_CARDINAL, 1),
        .pid = property(w, atoms_[wmPid], XCB_ATOM_CARDINAL, 1),
        .opacity = property(w, atoms_[windowOpacity], XCB_ATOM_CARDINAL, 1),
        .extents = property(w, atoms_[frameExtents], XCB_ATOM_CARDINAL, 4),
        .gtkExtents = property(w, atoms_[gtkFrameExtents], XCB_ATOM_CARDINAL, 4),
        .wmClass = property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256),
    };
  }

  // Output name to (output id, CRTC rectangle) for every output that shows something.
  std::map<QString, std::pair<std::uint32_t, QRect>> randrOutputs() {
    std::map<QString, std::pair<std::uint32_t, QRect>> result;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c_, &xcb_randr_id);
    if (randr == nullptr || !randr->present) return result;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(c_, xcb_randr_get_screen_resources_current(c_, root_), nullptr));
    if (!resources) return result;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
      Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
          c_, xcb_randr_get_output_info(c_, outputs[i], resources->config_timestamp), nullptr));
      if (!info || info->crtc == XCB_NONE) continue;
      Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
          c_, xcb_randr_get_crtc_info(c_, info->crtc, resources->config_timestamp), nullptr));
      if (!crtc || crtc->width == 0 || crtc->height == 0) continue;
      const QString name = QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                             xcb_randr_get_output_info_name_length(info.get()));
      result[name] = {outputs[i], QRect(crtc->x, crtc->y, crtc->width, crtc->height)};
    }
    return result;
  }

  // 32-bit pixels of the form 0x00RRGGBB in this machine's byte order: what QImage::Format_RGB32 is.
  bool pixelsAreXrgb() const {
    return (rootDepth_ == 24 || rootDepth_ == 32) && rootBitsPerPixel_ == 32 && littleEndian_ && redMask_ == 0xFF0000;
  }

  QImage captureShared(const QRect& rect) {
    if (!hasShm_) return {};
    const std::size_t length = static_cast<std::size_t>(rect.width()) * static_cast<std::size_t>(rect.height()) * 4;
    releaseTimer_.start(kSegmentIdle);
    const std::optional<SegmentPool::Segment> segment = segments_->take(length);
    if (!segment) return {};
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c_,
        xcb_shm_get_image(c_, root_, static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                          static_cast<std::uint16_t>(rect.width()), static_cast<std::uint16_t>(rect.height()), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, 0),
        &error));
    const bool read = reply && error == nullptr;
    std::free(error);
    if (!read) {
      segments_->giveBack(*segment);
      return {};
    }
    auto* loan = new SegmentLoan{segments_, *segment};
    return x11::wrapPixels(static_cast<std::uint8_t*>(segment->address), length, rect.size(), &SegmentLoan::end, loan);
  }

  QImage capturePlain(const QRect& rect) {
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(c_,
                            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(rect.x()),
                                          static_cast<std::int16_t>(rect.y()), static_cast<std::uint16_t>(rect.width()),
                                          static_cast<std::uint16_t>(rect.height()), ~0u),
                            nullptr);
    if (reply == nullptr) return {};
    // The picture keeps the reply it was read into.
    return x11::wrapPixels(xcb_get_image_data(reply), static_cast<std::size_t>(xcb_get_image_data_length(reply)),
                           rect.size(), &std::free, reply);
  }

  std::vector<xcb_window_t> stackingList() {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, atoms_[clientListStacking], XCB_ATOM_WINDOW, 0, 4096), nullptr));
    std::vector<xcb_window_t> list;
    if (reply && reply->format == 32 && hasWindowManager()) {
      const auto* values = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
      list.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
    } else {
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
      if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        list.assign(children, children + xcb_query_tree_children_length(tree.get()));
      }
    }
    // Both lists run from the bottom of the stack to the top.
    std::reverse(list.begin(), list.end());
    return list;
  }

  bool hasWindowManager() {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, atoms_[supportingWmCheck], XCB_ATOM_WINDOW, 0, 1), nullptr));
    return reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4;
  }

  CaptureWindowRecord readRecord(xcb_window_t w, const WindowCookies& cookie,
                                 std::optional<std::uint32_t> currentDesk) {
    CaptureWindowRecord record;
    record.id = w;
    const auto get = [this](xcb_get_property_cookie_t c) {
      return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c_, c, nullptr));
    };
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c_, cookie.attributes, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c_, cookie.geometry, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c_, cookie.origin, nullptr));
    const auto type = get(cookie.type);
    const auto state = get(cookie.state);
    const auto desktop = get(cookie.desktop);
    const auto pid = get(cookie.pid);
    const auto opacity = get(cookie.opacity);
    const auto extents = get(cookie.extents);
    const auto gtkExtents = get(cookie.gtkExtents);
    const auto wmClass = get(cookie.wmClass);
    if (!attributes || !geometry || !origin) {
      // Gone while we asked: nothing of it can be shown.
      record.hidden = true;
      return record;
    }
    record.overrideRedirect = attributes->override_redirect != 0;
    record.hidden = attributes->map_state != XCB_MAP_STATE_VIEWABLE;

    if (const auto types = cardinals(type.get()); !types.empty()) {
      record.type = types.front() == atoms_[typeNormal]    ? CaptureWindowType::normal
                    : types.front() == atoms_[typeDialog]  ? CaptureWindowType::dialog
                    : types.front() == atoms_[typeUtility] ? CaptureWindowType::utility
                                                           : CaptureWindowType::other;
    }
    for (std::uint32_t s : cardinals(state.get()))
      if (s == atoms_[stateHidden]) record.hidden = true;
    if (const auto desk = cardinals(desktop.get()); !desk.empty() && currentDesk)
      record.otherDesktop = desk.front() != 0xFFFFFFFFu && desk.front() != *currentDesk;
    if (const auto values = cardinals(pid.get()); !values.empty())
      record.pid = static_cast<std::int32_t>(values.front());
    if (const auto values = cardinals(opacity.get()); !values.empty())
      record.opacity = static_cast<double>(values.front()) / 4294967295.0;

    QRect frame(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    if (const auto e = cardinals(extents.get()); e.size() == 4)  // left, right, top, bottom
      frame.adjust(-static_cast<int>(e[0]), -static_cast<int>(e[2]), static_cast<int>(e[1]), static_cast<int>(e[3]));
    if (const auto e = cardinals(gtkExtents.get()); e.size() == 4)  // shadows drawn by the client itself
      frame.adjust(static_cast<int>(e[0]), static_cast<int>(e[2]), -static_cast<int>(e[1]), -static_cast<int>(e[3]));
    record.frame = frame;

    if (wmClass && wmClass->format == 8) {
      // Two strings, each ended by a zero byte: the instance, then the class.
      const QByteArray value(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
                             xcb_get_property_value_length(wmClass.get()));
      const QList<QByteArray> parts = value.split('\0');
      if (parts.size() >= 2 && !parts.at(1).isEmpty()) record.ownerName = QString::fromUtf8(parts.at(1));
    }
    return record;
  }

  xcb_res_query_client_ids_cookie_t queryClientPid(xcb_window_t w) {
    const xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return xcb_res_query_client_ids(c_, 1, &spec);
  }

  std::optional<std::int32_t> clientPid(xcb_res_query_client_ids_cookie_t cookie) {
    Reply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(c_, cookie, nullptr));
    if (!reply) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
          xcb_res_client_id_value_value_length(it.data) < 1)
        continue;
      return static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
    }
    return std::nullopt;
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_NONE;
  std::uint8_t rootDepth_ = 0;
  std::uint8_t rootBitsPerPixel_ = 0;
  bool littleEndian_ = false;
  std::uint32_t redMask_ = 0;
  bool hasShm_ = false;
  bool hasRes_ = false;
  std::shared_ptr<SegmentPool> segments_ = std::make_shared<SegmentPool>(c_);
  QTimer releaseTimer_;
  std::array<xcb_atom_t, atomCount> atoms_{};
};

}  // namespace

namespace x11 {

QImage imageFromPixels(const std::uint8_t* pixels, std::size_t length, QSize size, bool alpha) {
  const std::size_t rowBytes = static_cast<std::size_t>(size.width()) * 4;
  if (length < rowBytes * static_cast<std::size_t>(size.height())) return {};
  QImage image(size, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (image.isNull()) return {};
  const std::uint32_t opaque = alpha ? 0u : 0xFF000000u;
  for (int y = 0; y < size.height(); ++y) {
    const auto* from = reinterpret_cast<const std::uint32_t*>(pixels + rowBytes * static_cast<std::size_t>(y));
    auto* to = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) to[x] = from[x] | opaque;
  }
  return image;
}

std::optional<SharedSegment> attachSharedSegment(xcb_connection_t* c, std::size_t length) {
  const int id = shmget(IPC_PRIVATE, length, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  void* address = shmat(id, nullptr, 0);
  const xcb_shm_seg_t segment = xcb_generate_id(c);
  xcb_generic_error_t* error = address == reinterpret_cast<void*>(-1)
                                   ? nullptr
                                   : xcb_request_check(c, xcb_shm_attach_checked(c, segment, id, 0));
  // Marked for removal now: the segment goes when both sides have detached, even if we crash.
  shmctl(id, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void*>(-1)) return std::nullopt;
  if (error != nullptr) {
    std::free(error);
    shmdt(address);
    return std::nullopt;
  }
  return SharedSegment{address, length, segment};
}

QImage wrapPixels(std::uint8_t* pixels, std::size_t length, QSize size, QImageCleanupFunction cleanup, void* info) {
  const std::size_t rowBytes = static_cast<std::size_t>(size.width()) * 4;
  const std::size_t count = static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height());
  if (size.isEmpty() || length < rowBytes * static_cast<std::size_t>(size.height())) {
    cleanup(info);
    return {};
  }
  // The padding byte made opaque where it lies, in place.
  auto* words = reinterpret_cast<std::uint32_t*>(pixels);
  for (std::size_t i = 0; i < count; ++i) words[i] |= 0xFF000000u;
  QImage image(pixels, size.width(), size.height(), static_cast<qsizetype>(rowBytes), QImage::Format_RGB32, cleanup,
               info);
  if (image.isNull()) cleanup(info);
  return image;
}

}  // namespace x11

std::unique_ptr<ScreenCaptureBackend> makeX11ScreenCaptureBackend() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  return std::make_unique<X11ScreenCapture>(x11->connection());
}

bool desktopCompositing() {
  if (isWaylandSession()) return true;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = app == nullptr ? nullptr : app->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return true;
  xcb_connection_t* c = x11->connection();
  const QByteArray name = "_NET_WM_CM_S0";
  Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.constData()), nullptr));
  if (!atom) return false;
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
  return owner && owner->owner != XCB_NONE;
}

}  // namespace kelvane
