/*
 * Takes pictures of the displays through one replaceable backend and joins each picture with the
 * windows lying on that display, in the display's own points. The displays are listed first, then
 * the windows, then the pixels are grabbed, and a screen may vanish in between, so screens are
 * checked again before they are asked for anything. One full capture gives all displays or
 * nothing, the other keeps whatever succeeded. The backend is made on first use and shared by
 * every call here.
 */
#include "capture_service.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include "log.h"

namespace kelvane {

namespace {

std::unique_ptr<ScreenCaptureBackend>& backendSlot() {
  static std::unique_ptr<ScreenCaptureBackend> slot;
  return slot;
}

void warn(const QString& message) { appLog(KVLogLevel::warn, message, QStringLiteral("screenshot")); }

// A window with no known pid or opacity is not rejected for that; only a known value can rule it
// out.
bool countsAsWindow(const CaptureWindowRecord& w, std::int64_t ownPid) {
  if (w.overrideRedirect || w.type == CaptureWindowType::other) return false;
  if (w.pid && *w.pid == ownPid) return false;
  if (w.opacity && *w.opacity <= 0.05) return false;
  if (w.hidden || w.otherDesktop) return false;
  return !w.frame.isEmpty();
}

// Widened to 64 bits before multiplying, so large rectangles cannot overflow int.
std::int64_t overlapArea(const QRect& a, const QRect& b) {
  const QRect i = a.intersected(b);
  return i.isEmpty() ? 0 : static_cast<std::int64_t>(i.width()) * i.height();
}

// A display without a screen object counts as present, since there is nothing to look up.
bool stillThere(const CaptureDisplay& d) {
  return d.screen == nullptr || QGuiApplication::screens().contains(d.screen);
}

// A screen that went away is not asked anything.
double scaleOf(const CaptureDisplay& d) {
  return d.screen != nullptr && stillThere(d) ? d.screen->devicePixelRatio() : 1.0;
}

std::vector<KVDisplayArea> areasOf(const std::vector<CaptureDisplay>& displays) {
  std::vector<KVDisplayArea> areas;
  for (const CaptureDisplay& d : displays) areas.push_back({d.id, d.pixelRect, scaleOf(d)});
  return areas;
}

std::map<std::uint32_t, std::vector<KVCapturedWindow>> windowsOn(const std::vector<CaptureDisplay>& displays) {
  return assignWindows(areasOf(displays), KVScreenCapture::backend().windows(), QCoreApplication::applicationPid());
}

// Moves the display's window list out of `windows`, so call it once per display id. Without a live
// screen the size stays in pixels and the scale is 1, which keeps the two consistent.
KVCapturedScreen makeScreen(const CaptureDisplay& d, QImage image,
                            std::map<std::uint32_t, std::vector<KVCapturedWindow>>& windows) {
  KVCapturedScreen screen;
  screen.screen = d.screen;
  screen.displayID = d.id;
  screen.image = std::move(image);
  screen.pointSize =
      d.screen != nullptr && stillThere(d) ? QSizeF(d.screen->geometry().size()) : QSizeF(d.pixelRect.size());
  screen.scale = scaleOf(d);
  if (const auto it = windows.find(d.id); it != windows.end()) screen.windows = std::move(it->second);
  return screen;
}

}  // namespace

// Gives each window to the one display it overlaps most; on a tie the earlier display keeps it,
// and a window that overlaps none is dropped. The order of `windows` is kept within each display,
// and a display with no windows gets no entry.
std::map<std::uint32_t, std::vector<KVCapturedWindow>> assignWindows(const std::vector<KVDisplayArea>& displays,
                                                                     const std::vector<CaptureWindowRecord>& windows,
                                                                     std::int64_t ownPid) {
  std::map<std::uint32_t, std::vector<KVCapturedWindow>> result;
  for (const CaptureWindowRecord& w : windows) {
    if (!countsAsWindow(w, ownPid)) continue;
    const KVDisplayArea* best = nullptr;
    std::int64_t bestArea = 0;
    for (const KVDisplayArea& d : displays)
      if (const std::int64_t area = overlapArea(w.frame, d.pixelRect); area > bestArea) {
        best = &d;
        bestArea = area;
      }
    if (best == nullptr) continue;
    const double s = best->scale > 0 ? best->scale : 1.0;
    // Pixels of the whole desktop become points from the display's corner: at scale 2 on a display
    // starting at x = 1920, a frame at x = 2120 and 800 wide becomes x = 100 and 400 wide. The
    // frame is not clipped, so a window hanging over the left edge has a negative x.
    const QRectF local((w.frame.x() - best->pixelRect.x()) / s, (w.frame.y() - best->pixelRect.y()) / s,
                       w.frame.width() / s, w.frame.height() / s);
    // Compared after the division, so the limit is in points and not pixels.
    if (local.width() < kMinimumWindowPoints || local.height() < kMinimumWindowPoints) continue;
    // A window without an id is listed under 0, so 0 does not identify a window.
    result[best->id].push_back({w.id.value_or(0), w.ownerName, local});
  }
  return result;
}

ScreenCaptureBackend& KVScreenCapture::backend() {
  auto& slot = backendSlot();
  if (!slot) {
    slot = makeScreenCaptureBackend();
    // The session's backend works on the application's display connection: it goes first.
    if (QCoreApplication* app = QCoreApplication::instance())
      QObject::connect(app, &QObject::destroyed, [] { backendSlot().reset(); });
  }
  return *slot;
}

// Destroys the previous backend, so references obtained from backend() must not be kept across
// this call. Passing null makes the next backend() create a new one.
void KVScreenCapture::useBackend(std::unique_ptr<ScreenCaptureBackend> backend) { backendSlot() = std::move(backend); }

bool KVScreenCapture::preflight() { return backend().preflight(); }

void KVScreenCapture::openScreenCapturePrivacySettings() {
  appLog(KVLogLevel::info, QStringLiteral("此桌面没有屏幕录制权限设置页，未打开任何设置"),
         QStringLiteral("screenshot"));
}

// All or nothing: one missing picture or vanished screen discards the rest and returns an empty
// list. The plain path is not tried here; that is left to the caller.
std::vector<KVCapturedScreen> KVScreenCapture::captureAllSCK() {
  ScreenCaptureBackend& b = backend();
  if (!b.sharedMemoryAvailable()) {
    warn(QStringLiteral("SCK 可共享内容枚举失败，回退 CG 捕获路径"));
    return {};
  }
  const std::vector<CaptureDisplay> displays = b.displays();
  auto windows = windowsOn(displays);
  for (const CaptureDisplay& d : displays)
    if (!stillThere(d)) {
      warn(QStringLiteral("SCK 内容缺显示器 %1，回退 CG 捕获路径").arg(d.id));
      return {};
    }
  std::vector<QImage> images = b.captureAll(displays, CapturePath::sharedMemory);
  std::vector<KVCapturedScreen> screens;
  screens.reserve(displays.size());
  for (std::size_t i = 0; i < displays.size(); ++i) {
    // Pictures are matched to displays by index, so a list that is too short counts as a failed
    // capture.
    if (i >= images.size() || images[i].isNull()) {
      warn(QStringLiteral("SCK 显示器 %1 捕获失败，回退 CG 捕获路径").arg(displays[i].id));
      return {};
    }
    screens.push_back(makeScreen(displays[i], std::move(images[i]), windows));
  }
  return screens;
}

// Leaves out a display that fails and goes on, so the result can be shorter than the display list;
// match entries by displayID, not by position.
std::vector<KVCapturedScreen> KVScreenCapture::captureAllCG() {
  ScreenCaptureBackend& b = backend();
  const std::vector<CaptureDisplay> displays = b.displays();
  auto windows = windowsOn(displays);
  std::vector<QImage> images = b.captureAll(displays, CapturePath::plain);
  std::vector<KVCapturedScreen> screens;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (i >= images.size() || images[i].isNull() || !stillThere(displays[i])) {
      warn(QStringLiteral("显示器 %1 截屏失败（可能未授予屏幕录制权限）").arg(displays[i].id));
      continue;
    }
    screens.push_back(makeScreen(displays[i], std::move(images[i]), windows));
  }
  return screens;
}

QImage KVScreenCapture::captureDisplay(std::uint32_t displayID) {
  ScreenCaptureBackend& b = backend();
  for (const CaptureDisplay& d : b.displays()) {
    if (d.id != displayID) continue;
    // Falls through to the plain path when shared memory is unavailable or yields a null image; an
    // unknown id gives a null image.
    if (b.sharedMemoryAvailable())
      if (QImage image = b.capture(d, CapturePath::sharedMemory); !image.isNull()) return image;
    return b.capture(d, CapturePath::plain);
  }
  return {};
}

std::map<std::uint32_t, std::vector<KVCapturedWindow>> KVScreenCapture::windowsByDisplay() {
  return windowsOn(backend().displays());
}

QImage KVScreenCapture::captureWindow(std::uint32_t window) { return backend().captureWindow(window); }

std::optional<std::int32_t> KVScreenCapture::ownerPID(std::uint32_t window) { return backend().ownerPid(window); }

// The second argument is ignored; the window id alone picks what is raised.
void KVScreenCapture::raiseWindow(std::uint32_t window, std::int32_t) { backend().raise(window); }

}  // namespace kelvane
