// The scrolling capture on the desktop: the overlay window's shape, the pointer watch, the grab of
// the selection below the overlay, the clipboard, pinned panels and the system's timers.
#include <QAccessible>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <cmath>

#include "l10n.h"
#include "log.h"
#include "overlay_window.h"
#include "pinned_shot.h"
#include "screen_capture.h"
#include "screenshot_output.h"
#include "scroll_capture_controller.h"
#include "scroll_capture_desktop.h"
#include "scroll_capture_overlay.h"
#include "scroll_preview_panel.h"
#include "synthetic_wheel.h"
#include "toast.h"

namespace kelvane {

namespace {

QRect toPixels(const QRectF& points, double scale) {
  const QPointF topLeft = points.topLeft() * scale;
  const QPointF bottomRight = points.bottomRight() * scale;
  return QRect(QPoint(int(std::lround(topLeft.x())), int(std::lround(topLeft.y()))),
               QPoint(int(std::lround(bottomRight.x())) - 1, int(std::lround(bottomRight.y())) - 1));
}

// Qt 6.4 has no announcement request: the text goes into a hidden status label of its own, whose
// change is reported to assistive technology as a name change.
void announceAccessibilityText(const QString& text) {
  static QLabel* label = [] {
    auto* made = new QLabel;
    made->setAccessibleName(QString());
    made->setAttribute(Qt::WA_DontShowOnScreen);
    return made;
  }();
  label->setText(text);
  label->setAccessibleName(text);
  QAccessibleEvent event(label, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

ScrollCaptureServices ScrollCaptureServices::live(KVOverlaySurface* surface) {
  ScrollCaptureServices s;
  s.scheduler = &Scheduler::system();
  s.mediaTime = [] {
    static QElapsedTimer timer = [] {
      QElapsedTimer started;
      started.start();
      return started;
    }();
    return double(timer.nsecsElapsed()) / 1e9;
  };
  auto* windowSurface = dynamic_cast<KVOverlayWindowSurface*>(surface);
  const QPointer<KVOverlayWindow> window = windowSurface != nullptr ? windowSurface->window() : nullptr;
  const QRect frame = surface != nullptr ? surface->frame() : QRect();
  const auto scale = [window] { return window ? window->devicePixelRatioF() : 1.0; };
  s.scale = scale;
  s.pointer = [frame] { return QPointF(QCursor::pos() - frame.topLeft()); };
  s.availableArea = [window] {
    QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? QRectF(screen->availableGeometry()) : QRectF();
  };
  s.setBackdropHole = [window, scale](std::optional<QRectF> hole) {
    if (!window) return;
    const double k = scale();
    setWindowHole(std::uint32_t(window->winId()), (QSizeF(window->size()) * k).toSize(),
                  hole ? std::optional<QRect>(toPixels(*hole, k)) : std::nullopt);
  };
  s.setPassThrough = [window, scale](std::optional<QRectF> area, bool everywhere) {
    if (!window) return;
    const double k = scale();
    setWindowPassThrough(std::uint32_t(window->winId()), (QSizeF(window->size()) * k).toSize(),
                         area ? std::optional<QRect>(toPixels(*area, k)) : std::nullopt, everywhere);
  };
  s.refocus = [window] {
    if (!window) return;
    window->raise();
    window->activateWindow();
    window->takeKeys();
  };
  s.monitor = [](PointerWatch::Handlers handlers) {
    std::unique_ptr<PointerWatch> made = makePointerWatch(std::move(handlers));
    if (!made)
      appLog(KVLogLevel::warn, QStringLiteral("滚动截图无法监听滚轮（XInput 2 不可用）"), QStringLiteral("screenshot"));
    return made;
  };
  // Made as the capture starts, so that windows redirected for it have repainted long before the
  // first grab; then used on the stitch queue alone.
  std::shared_ptr<BelowWindowGrabber> grabber(window ? makeBelowWindowGrabber(std::uint32_t(window->winId()))
                                                     : nullptr);
  if (!grabber)
    appLog(KVLogLevel::warn, QStringLiteral("滚动截图无法读取遮罩下方的窗口"), QStringLiteral("screenshot"));
  else if (!grabber->composes())
    appLog(KVLogLevel::info, QStringLiteral("滚动截图：没有 Composite 扩展，改为读取屏幕"),
           QStringLiteral("screenshot"));
  const double pixelScale = scale();
  const QPointF origin = QPointF(frame.topLeft());
  s.grab = [grabber, pixelScale, origin](const QRectF& selection) {
    if (!grabber) return QImage();
    return grabber->grab(toPixels(selection.translated(origin), pixelScale));
  };
  const auto toast = [](const QString& text) {
    KVScreenshotToast::show(text, nullptr, ScreenshotController::kToastSeconds);
  };
  s.copy = [toast](const QImage& image) {
    if (!screenshotPngData(image)) {
      appLog(KVLogLevel::error, QStringLiteral("滚动截图复制：PNG 编码失败"), QStringLiteral("screenshot"));
      toast(l10n::localizedString(QStringLiteral("desktop.screenshot.toastCopyFailed")));
      return false;
    }
    return copyScreenshotToClipboard(image, toast);
  };
  s.pin = [](const QImage& image, const QRectF& global) { PinnedShotWindowController::shared().pin(image, global); };
  s.announce = &announceAccessibilityText;
  // Frames read from the screen would show a card inside the selection.
  const bool insideAllowed = !grabber || grabber->composes();
  s.makePreviewPanel = [window, frame, insideAllowed](std::shared_ptr<ScrollCaptureModel> scroll,
                                                      ScrollPreviewActions actions) {
    // Below the desktop's top panel when the card goes to the display's top right.
    QScreen* screen = window ? window->screen() : nullptr;
    const double topInset = screen != nullptr ? std::max(0, screen->availableGeometry().top() - frame.top()) : 0;
    auto panel = std::make_unique<ScrollPreviewPanelController>(std::move(scroll), std::move(actions), frame, topInset,
                                                                window ? std::uint32_t(window->winId()) : 0);
    panel->setInsideAllowed(insideAllowed);
    return panel;
  };
  s.dumpDirectory = makeScrollDumpDirectory();

  // Automatic scrolling: XTEST clicks on a connection made when first needed, on this thread.
  s.access = SyntheticInputAccess::live();
  auto wheel = std::make_shared<std::unique_ptr<SyntheticWheel>>();
  const auto ensureWheel = [wheel] {
    if (!*wheel) *wheel = makeSyntheticWheel();
    return wheel->get();
  };
  s.warpPointer = [ensureWheel, origin, scale](QPointF at) {
    SyntheticWheel* poster = ensureWheel();
    const QPointF pixels = (at + origin) * scale();
    return poster != nullptr && poster->warpPointer(QPoint(int(std::lround(pixels.x())), int(std::lround(pixels.y()))));
  };
  s.postWheelClick = [ensureWheel](bool down) {
    SyntheticWheel* poster = ensureWheel();
    return poster != nullptr && poster->click(down);
  };
  s.setOverlayShown = [window](bool shown) {
    if (window) window->setVisible(shown);
  };
  s.guide = ScrollAXGuideServices::live();
  return s;
}

std::shared_ptr<ScrollCaptureController> makeLiveScrollCapture(KVOverlayModel& model, KVOverlaySurface* surface,
                                                               std::function<void(const QImage&, QScreen*)> save,
                                                               std::function<void()> closeAll) {
  // Nothing below the overlay can be read, nor the wheel watched, in a Wayland session.
  if (isWaylandSession()) {
    KVScreenshotToast::show(l10n::localizedString(QStringLiteral("desktop.screenshot.scroll.toast.needsX11")),
                            model.captured.screen, ScreenshotController::kToastSeconds);
    return nullptr;
  }
  const QPointer<QScreen> screen(model.captured.screen);
  // The overlay shows the scroll frame while it is scrolling.
  if (auto* windowSurface = dynamic_cast<KVOverlayWindowSurface*>(surface); windowSurface && windowSurface->window())
    ScrollCaptureOverlay::attach(model, *windowSurface->window());
  return std::make_shared<KVScrollCaptureController>(
      model, ScrollCaptureServices::live(surface),
      [save = std::move(save), screen](const QImage& image) {
        if (save) save(image, screen);
      },
      std::move(closeAll));
}

}  // namespace kelvane
