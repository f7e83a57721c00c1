/*
 * Runs the standalone colour pick from permission check to closing, and connects colour picking to
 * the screenshot feature. start() leads through beginPick to showLoupes, which covers each
 * captured display with a panel showing its frozen picture and a loupe view on top. The views
 * report back through callbacks: a cancel tears the panels down at once, a pick copies the colour
 * and does so after a delay. Delayed work checks that the controller still exists and that the
 * session is the one it was scheduled for.
 */
#include "color_pick_controller.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include "capture_color_pick_host.h"
#include "clock.h"
#include "keyboard_grab.h"
#include "l10n.h"
#include "log.h"
#include "overlay_window.h"
#include "screenshot_controller.h"
#include "theme.h"
#include "toast.h"
#include "window_chrome.h"

namespace kelvane {

namespace {

QString category() { return QStringLiteral("colorpicker"); }

}  // namespace

ColorLoupePanel::ColorLoupePanel(const QImage& picture, double scale, QRect frame)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
      picture_(picture),
      scale_(scale) {
  setObjectName(QStringLiteral("colorLoupePanel"));
  // close() therefore destroys the panel together with its loupe view, which is why later users
  // hold QPointers.
  setAttribute(Qt::WA_DeleteOnClose);
  // Qt does not clear the background first, so paintEvent has to fill what was exposed.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setGeometry(frame);
}

void ColorLoupePanel::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Only what was exposed (where the loupe was and is, as it follows the pointer), drawn at the
  // display's ratio so that it lands 1:1 on device pixels; the picture is shared with the capture,
  // never copied (setting its ratio would detach it).
  const QRectF whole(0, 0, picture_.width() / scale_, picture_.height() / scale_);
  const QRectF exposed = QRectF(event->rect()) & whole;
  if (exposed.isEmpty()) return;
  // At a ratio of 1.5, an exposed part starting at x = 10 maps to pixel 15 and is copied as it is;
  // one starting at 11 maps to 16.5, and the whole picture is drawn instead.
  const QRectF source(exposed.topLeft() * scale_, exposed.size() * scale_);
  // At a fractional ratio a part may not start on a device pixel: the whole picture is drawn
  // (under the painter's clip) rather than stretched by a fraction of a pixel.
  if (QRectF(source.toRect()) == source)
    painter.drawImage(exposed, picture_, source);
  else
    painter.drawImage(whole, picture_);
}

void ColorLoupePanel::keyPressEvent(QKeyEvent* event) {
  if (content && content->handleKey(event->key())) return;
  QWidget::keyPressEvent(event);
}

// A window that bypasses the window manager is not given the keyboard by it, so the panel
// activates itself and grabs the keys.
void ColorLoupePanel::takeKeys() {
  raise();
  activateWindow();
  if (content) content->setFocus(Qt::OtherFocusReason);
  grabKeyboardWithRetries(this);
}

void ColorLoupePanel::hideEvent(QHideEvent* event) {
  // Gives the keyboard back to the desktop. There is no handle if the native window was never
  // created.
  if (windowHandle()) windowHandle()->setKeyboardGrabEnabled(false);
  QWidget::hideEvent(event);
}

// The controller checks each function before calling it, so any of them may be left empty; the
// scheduler is used unchecked and has to be set.
ColorPickServices ColorPickServices::live() {
  ColorPickServices s;
  s.preflight = &KVScreenCapture::preflight;
  s.openPrivacySettings = &KVScreenCapture::openScreenCapturePrivacySettings;
  // The route of a screenshot: the first way, else the fallback. Only the first way reaches the
  // desktop portal under Wayland; the fallback alone gave no picture there.
  s.captureAll = [] {
    std::vector<KVCapturedScreen> screens = KVScreenCapture::captureAllSCK();
    return screens.empty() ? KVScreenCapture::captureAllCG() : screens;
  };
  s.toast = [](const QString& text, double seconds) { KVScreenshotToast::show(text, nullptr, seconds); };
  s.screenshotBusy = [] {
    const ScreenshotController& c = ScreenshotController::shared();
    const ScreenshotControllerServices& cs = ScreenshotController::shared().services();
    return c.busy() || !c.overlays().empty() || (cs.saveDialogOpen && cs.saveDialogOpen());
  };
  s.cursorPosition = [] { return QCursor::pos(); };
  s.reduceMotion = [] { return ui::ThemeWatcher::shared().reduceMotion(); };
  s.scheduler = &Scheduler::system();
  return s;
}

ColorPickController::ColorPickController(ColorPickServices services) : services_(std::move(services)) {}

ColorPickController::~ColorPickController() {
  // Panels are deleted directly, without a fade. A close still scheduled finds alive_ expired and
  // does nothing.
  for (const Overlay& o : overlays_) {
    if (o.content) o.content->showCursor();
    delete o.panel;
  }
}

ColorPickController& ColorPickController::shared() {
  // Never deleted, so its destructor does not run at exit, when the application object and its
  // widgets may be gone.
  static ColorPickController* controller = new ColorPickController(ColorPickServices::live());
  return *controller;
}

// A missing preflight counts as permission granted. When permission is refused the call ends after
// the hint, and the pick has to be started again.
void ColorPickController::start() {
  if (busy_ || !overlays_.empty()) return;
  if (services_.screenshotBusy && services_.screenshotBusy()) return;
  if (!services_.preflight || services_.preflight()) {
    beginPick();
    return;
  }
  if (services_.openPrivacySettings) services_.openPrivacySettings();
  if (services_.toast)
    services_.toast(l10n::localizedString(QStringLiteral("desktop.colorpicker.permissionHint")), kToastSeconds);
  appLog(KVLogLevel::info, QStringLiteral("取色缺屏幕录制权限，已引导用户前往系统设置"), category());
}

void ColorPickController::beginPick() {
  // Captured before a panel exists, so the picker does not appear in its own picture.
  const std::vector<KVCapturedScreen> screens =
      services_.captureAll ? services_.captureAll() : std::vector<KVCapturedScreen>{};
  if (screens.empty()) {
    appLog(KVLogLevel::warn, QStringLiteral("取色捕获得到空结果（无可用显示器或权限异常）"), category());
    if (services_.toast)
      services_.toast(l10n::localizedString(QStringLiteral("desktop.colorpicker.permissionHint")), kToastSeconds);
    return;
  }
  showLoupes(screens);
}

void ColorPickController::showLoupes(const std::vector<KVCapturedScreen>& screens) {
  busy_ = true;
  picking_ = false;
  // Makes a close still scheduled from an earlier session stale.
  ++session_;
  for (const KVCapturedScreen& captured : screens) {
    auto sampler = KVColorSampler::make(captured.image, captured.scale);
    // A display that gives no sampler is left uncovered; the others can still be picked from.
    if (!sampler) continue;
    const QRect frame =
        captured.screen ? captured.screen->geometry() : QRect(QPoint(0, 0), captured.pointSize.toSize());
    auto* panel = new ColorLoupePanel(captured.image, captured.scale, frame);
    auto* content = new ColorLoupeContentView(std::move(sampler), standaloneHintText(), frame, panel);
    // takeKeys and keyPressEvent reach the view through this pointer, so it is set before the
    // panel is shown.
    panel->content = content;
    QPointer<ColorLoupePanel> weakPanel(panel);
    QPointer<ColorLoupeContentView> weakContent(content);
    std::weak_ptr<int> alive = alive_;
    content->onCursorEntered = [weakPanel] {
      if (weakPanel) weakPanel->takeKeys();
    };
    content->onCancel = [this, alive] {
      if (!alive.expired()) teardown(false);
    };
    content->onPick = [this, alive, weakContent](const KVColorSample& sample) {
      if (!alive.expired() && weakContent) handlePick(sample, weakContent);
    };
    overlays_.push_back({panel, content});
    ui::showCoveringDisplay(panel);
  }
  // No display could be sampled: without this reset, start() would refuse from then on.
  if (overlays_.empty()) {
    busy_ = false;
    return;
  }
  const QPoint pointer = services_.cursorPosition ? services_.cursorPosition() : QPoint();
  // The first panel takes the keyboard when the pointer is over none of them.
  ColorLoupePanel* key = overlays_.front().panel;
  for (const Overlay& o : overlays_)
    if (o.panel->geometry().contains(pointer)) {
      key = o.panel;
      break;
    }
  key->takeKeys();
  // Show the loupe where the pointer already is, without waiting for it to move.
  for (const Overlay& o : overlays_)
    if (o.panel->geometry().contains(pointer))
      o.content->trackCursor(o.content->pointerGlobal(QPointF(pointer) + QPointF(0.5, 0.5)));
}

void ColorPickController::handlePick(const KVColorSample& sample, ColorLoupeContentView* from) {
  // One pick per session: a click on a second display during the closing delay is ignored.
  if (picking_ || from == nullptr) return;
  picking_ = true;
  // copyPickedColor freezes just the view that was picked from. Letting the mouse through keeps
  // the other views from tracking and blanking the pointer again.
  for (const Overlay& o : overlays_) {
    if (o.content) {
      o.content->setAttribute(Qt::WA_TransparentForMouseEvents);
      o.content->showCursor();
    }
  }
  copyPickedColor(sample, *from);
  std::weak_ptr<int> alive = alive_;
  const int session = session_;
  // If this session is torn down and another begun within the delay, the number has moved on, say
  // from 3 to 4, and the new panels stay open.
  services_.scheduler->schedule(kCloseDelay, [this, alive, session] {
    if (!alive.expired() && session == session_ && busy_) teardown(true);
  });
}

void ColorPickController::teardown(bool animated) {
  for (const Overlay& o : overlays_)
    if (o.content) o.content->showCursor();
  // Moved out of overlays_ and the flags reset before anything closes, so a new pick can start
  // while the old panels are still fading.
  std::vector<QPointer<ColorLoupePanel>> panels;
  for (const Overlay& o : overlays_) panels.push_back(o.panel);
  overlays_.clear();
  busy_ = false;
  picking_ = false;
  const bool fade = animated && !(services_.reduceMotion && services_.reduceMotion());
  // close() deletes the panel later, from the event loop, so the view whose key handler led here
  // outlives this call.
  if (!fade) {
    for (const auto& panel : panels)
      if (panel) panel->close();
    return;
  }
  for (const auto& panel : panels) {
    if (!panel) continue;
    // A child of the panel, so it ends with it, and the raw pointer in the connection is not used
    // after the panel is gone.
    auto* animation = new QVariantAnimation(panel);
    animation->setDuration(int(kFade.count()));
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, panel,
                     [p = panel.data()](const QVariant& v) { p->setWindowOpacity(v.toDouble()); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }
  // Captures the panels but not the controller, so they are closed even if it is destroyed during
  // the fade.
  services_.scheduler->schedule(kFade, [panels] {
    for (const auto& panel : panels)
      if (panel) panel->close();
  });
}

void installColorPicking() {
  // The counterpart of screenshotBusy: it lets the screenshot side ask whether a pick is running.
  // The shared controller is looked up when asked, not here.
  ScreenshotController::shared().services().colorPickerBusy = [] { return ColorPickController::shared().busy(); };
  KVOverlayWindow::colorPickHostFactory = [](KVOverlayModel& model, KVOverlayWindow& window) {
    // Owned by the window, so each overlay's host goes with its overlay.
    auto* host = new ScreenshotColorPickHost(&model, &window, &Scheduler::system(), &window);
    // The key handler holds the host weakly; once the host is gone it answers false, and the key
    // counts as unused.
    window.keyHost().colorPickKey = [weak = QPointer<ScreenshotColorPickHost>(host)](const OverlayKey& key) {
      return weak && weak->handleKey(key.qtKey);
    };
  };
}

}  // namespace kelvane
