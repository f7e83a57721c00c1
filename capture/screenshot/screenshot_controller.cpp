/*
 * Runs a capture from request to end: it checks whether one may start, takes the pictures, puts a
 * model and a surface over each display, and answers what the models report through their
 * callbacks. The pairs live in overlays_, and busy_ keeps start() from beginning another capture
 * meanwhile. closeAll() ends the overlays, whether the user cancels, recording takes over or the
 * controller is destroyed. The functions in services_ may be unset; each is tested before its
 * call, and an unset availability check counts as available.
 */
#include "screenshot_controller.h"

#include <QPainter>
#include <QPointer>

#include "l10n.h"
#include "log.h"

namespace kelvane {

namespace {

void log(KVLogLevel level, const QString& message) { appLog(level, message, QStringLiteral("screenshot")); }

}  // namespace

// A shift without scaling: on a display whose frame starts at (1920, 0), local (10, 20) becomes
// (1930, 20). Displays with a negative origin work the same way.
QRectF overlayToGlobal(const QRect& screenFrame, const QRectF& local) {
  return local.translated(screenFrame.topLeft());
}

// Returns a new image and leaves `display` as it was; a null result tells the caller that nothing
// could be composed.
QImage compositeWindow(const QImage& display, const QImage& window, const QRectF& localRect, double scale) {
  if (display.isNull() || window.isNull()) return {};
  QImage result = display.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (result.isNull()) return {};
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // `localRect` is in the display's logical units and the image in device pixels: at scale 2,
  // (100, 50, 400 x 300) becomes (200, 100, 800 x 600). A window picture of another size is
  // stretched to fit.
  const QRectF target(localRect.x() * scale, localRect.y() * scale, localRect.width() * scale,
                      localRect.height() * scale);
  painter.drawImage(target, window);
  painter.end();
  return result;
}

ScreenshotController::ScreenshotController(ScreenshotControllerServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

// Closes while the members still exist, so a callback that arrives during it finds a complete
// controller.
ScreenshotController::~ScreenshotController() { closeAll(); }

void ScreenshotController::start(KVCaptureMode mode, bool record, int delaySeconds,
                                 std::optional<ScreenshotAction> directAction) {
  // Requests that collide with something already open are dropped silently; the refusals further
  // down, which the user can't see the reason for, show a toast.
  if (busy_) return;
  if (!overlays_.empty() || (services_.saveDialogOpen && services_.saveDialogOpen())) return;
  if (services_.recording && !services_.recording->idle()) return;
  if (services_.colorPickerBusy && services_.colorPickerBusy()) return;
  if (mode == KVCaptureMode::window && !windowModeAvailable()) {
    if (services_.toast)
      services_.toast(l10n::localizedString(QStringLiteral("desktop.screenshot.windowNeedsX11")), kToastSeconds);
    log(KVLogLevel::info, QStringLiteral("当前会话无法区分窗口，窗口截图未开始"));
    return;
  }
  if (record && !recordingAvailable()) {
    if (services_.toast)
      services_.toast(l10n::localizedString(QStringLiteral("desktop.record.needsX11")), kToastSeconds);
    log(KVLogLevel::warn, QStringLiteral("当前会话无法录屏（需要 X11 会话），录屏未开始"));
    return;
  }
  if (services_.preflight && !services_.preflight()) {
    if (services_.openPrivacySettings) services_.openPrivacySettings();
    if (services_.toast)
      services_.toast(l10n::localizedString(QStringLiteral("desktop.screenshot.permissionHint")), kToastSeconds);
    log(KVLogLevel::info, QStringLiteral("屏幕录制权限缺失，已引导用户前往系统设置"));
    return;
  }
  // Set before the pictures are taken, so that a second request arriving meanwhile is turned away.
  busy_ = true;
  captureAndPresent(mode, record, delaySeconds, directAction);
}

void ScreenshotController::captureAndPresent(KVCaptureMode mode, bool record, int delaySeconds,
                                             std::optional<ScreenshotAction> directAction) {
  std::vector<KVCapturedScreen> screens;
  if (services_.captureAll) screens = services_.captureAll();
  // The fallback runs only when the first way gave no screen at all; a partial result is used as
  // it is.
  if (screens.empty() && services_.captureAllFallback) screens = services_.captureAllFallback();
  if (screens.empty()) {
    log(KVLogLevel::warn, QStringLiteral("截图捕获得到空结果（无可用显示器或权限异常）"));
    // Without this reset, one failed capture would block every later start().
    busy_ = false;
    if (services_.toast)
      services_.toast(l10n::localizedString(QStringLiteral("desktop.screenshot.permissionHint")), kToastSeconds);
    return;
  }
  const auto purpose = record ? KVOverlayModel::Purpose::record : KVOverlayModel::Purpose::screenshot;
  const int total = int(screens.size());
  // Every overlay is built before any is shown, so none shows a half-made capture.
  for (int i = 0; i < total; ++i) {
    Overlay overlay;
    overlay.model.reset(
        new KVOverlayModel(std::move(screens[i]), i, total, mode, purpose,
                           services_.overlayServices ? services_.overlayServices() : KVOverlayServices::live()));
    overlay.model->delaySeconds = delaySeconds;
    overlay.model->directAction = directAction;
    overlay.model->windowModeAvailable = windowModeAvailable();
    overlay.model->recordingAvailable = recordingAvailable();
    wireCallbacks(*overlay.model);
    if (services_.makeSurface) overlay.surface = services_.makeSurface(*overlay.model);
    // The model is held by pointer, so its address survives this move and later growth of the
    // vector; the callbacks and surfaceOf() rely on that.
    overlays_.push_back(std::move(overlay));
  }
  for (Overlay& overlay : overlays_)
    if (overlay.surface) overlay.surface->present();
  // One overlay gets the keyboard, after all are shown: the first whose frame holds the pointer.
  // Without a cursor service the point is (0, 0).
  const QPoint cursor = services_.cursorPosition ? services_.cursorPosition() : QPoint();
  KVOverlaySurface* keyed = nullptr;
  for (Overlay& overlay : overlays_) {
    if (overlay.surface && overlay.surface->frame().contains(cursor)) {
      keyed = overlay.surface.get();
      break;
    }
  }
  // The pointer may be on no overlay, for instance in the gap beside a smaller display. The first
  // overlay then takes the keys, if it has a surface.
  if (!keyed) keyed = overlays_.front().surface.get();
  if (keyed) keyed->takeKeys();
  if (!record && services_.captureOpened) services_.captureOpened();
}

// The callbacks are stored in the model and may run late, so they hold both it and the controller
// weakly and do nothing once either is gone. Cancelling on one display closes the overlays on all
// of them.
void ScreenshotController::wireCallbacks(KVOverlayModel& model) {
  const QPointer<ScreenshotController> self(this);
  const QPointer<KVOverlayModel> weak(&model);
  model.onCancel = [self] {
    if (self) self->closeAll();
  };
  model.onModeChange = [self, weak](KVCaptureMode mode) {
    if (self && weak) self->syncFramingMode(weak, mode);
  };
  model.onPurposeChange = [self, weak](KVOverlayModel::Purpose purpose) {
    if (self && weak) self->syncFramingPurpose(weak, purpose);
  };
  model.onRecordConfirm = [self, weak](const KVRecordTarget::Kind& kind) {
    if (self && weak) self->confirmRecord(*weak, kind);
  };
  model.onDelayedConfirm = [self, weak](const QRectF& selection) {
    if (self && weak && self->services_.startDelayedCountdown) self->services_.startDelayedCountdown(*weak, selection);
  };
  model.onAction = [self, weak](ScreenshotAction action) {
    if (self && weak && self->services_.handleAction) self->services_.handleAction(*weak, action);
  };
  model.onWindowPick = [self, weak](const KVCapturedWindow& window) {
    if (self && weak) self->recaptureWindow(*weak, window);
  };
}

// Keeps the displays in step while the user is still framing. The overlay that reported the change
// is skipped, and one that has left framing keeps its mode.
void ScreenshotController::syncFramingMode(const KVOverlayModel* from, KVCaptureMode mode) {
  for (Overlay& overlay : overlays_)
    if (overlay.model.get() != from && overlay.model->subState() == KVOverlayModel::SubState::framing)
      overlay.model->setMode(mode);
}

void ScreenshotController::syncFramingPurpose(const KVOverlayModel* from, KVOverlayModel::Purpose purpose) {
  for (Overlay& overlay : overlays_)
    if (overlay.model.get() != from && overlay.model->subState() == KVOverlayModel::SubState::framing)
      overlay.model->setPurpose(purpose);
}

// The overlays are destroyed when `closing` goes out of scope, so a caller must not use a model of
// theirs after this returns.
void ScreenshotController::closeAll() {
  // Taken out first: tearing down may call back in here.
  std::vector<Overlay> closing = std::move(overlays_);
  overlays_.clear();
  for (Overlay& overlay : closing) {
    KVOverlayModel& model = *overlay.model;
    model.setColorPicking(false);
    // The copied pointer keeps the scroll controller alive through teardown() and while its owner
    // drops its own reference.
    if (const std::shared_ptr<ScrollCaptureController> scroll = model.scrollController) {
      scroll->teardown();
      if (KVOverlayModel* owner = scroll->model) {
        owner->setScrollSession(nullptr);
        owner->scrollController.reset();
      }
    }
    if (overlay.surface) overlay.surface->dismiss();
  }
  busy_ = false;
}

bool ScreenshotController::windowModeAvailable() const {
  return !services_.windowCaptureAvailable || services_.windowCaptureAvailable();
}

bool ScreenshotController::recordingAvailable() const {
  return !services_.recordingAvailable || services_.recordingAvailable();
}

KVOverlaySurface* ScreenshotController::surfaceOf(const KVOverlayModel& model) const {
  for (const Overlay& overlay : overlays_)
    if (overlay.model.get() == &model) return overlay.surface.get();
  return nullptr;
}

// Pastes a fresh picture of the picked window into the frozen image. If that fails, the frozen
// image stays and the window's rectangle is still selected from it.
void ScreenshotController::recaptureWindow(KVOverlayModel& model, const KVCapturedWindow& window) {
  const QImage picture = services_.captureWindow ? services_.captureWindow(window.id) : QImage();
  const QImage composed = compositeWindow(model.captured.image, picture, window.localRect, model.captured.scale);
  if (composed.isNull()) {
    log(KVLogLevel::warn, QStringLiteral("窗口 %1 按 ID 抓图失败，回退整屏裁剪").arg(window.id));
  } else {
    // Surface and model must get the same picture, or the user would see one image and save
    // another. The mosaic cache came from the old image, so it goes too, all before the selection
    // is confirmed.
    if (KVOverlaySurface* surface = surfaceOf(model)) surface->setBackground(composed);
    model.captured.image = composed;
    model.clearMosaicCache();
  }
  model.confirmSelection(window.localRect);
}

// Opens a single overlay for a picture taken earlier and goes straight to its selection. It does
// not pass through start(), so it sets busy_ itself.
void ScreenshotController::presentRecaptured(KVCapturedScreen captured, const QRectF& selection) {
  busy_ = true;
  Overlay overlay;
  overlay.model.reset(
      new KVOverlayModel(std::move(captured), 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot,
                         services_.overlayServices ? services_.overlayServices() : KVOverlayServices::live()));
  overlay.model->windowModeAvailable = windowModeAvailable();
  overlay.model->recordingAvailable = recordingAvailable();
  wireCallbacks(*overlay.model);
  if (services_.makeSurface) overlay.surface = services_.makeSurface(*overlay.model);
  // Taken before the move below, which empties `overlay` but leaves the objects it pointed to in
  // place.
  KVOverlayModel& model = *overlay.model;
  KVOverlaySurface* surface = overlay.surface.get();
  overlays_.push_back(std::move(overlay));
  if (surface) {
    surface->present();
    surface->takeKeys();
  }
  model.confirmSelection(selection);
}

void ScreenshotController::confirmRecord(KVOverlayModel& model, const KVRecordTarget::Kind& kind) {
  // Copied before closeAll(), because the model goes away with its overlay.
  const KVRecordTarget target{model.captured, kind};
  closeAll();
  const auto* window = std::get_if<KVRecordTarget::Window>(&kind);
  if (!window) {
    if (services_.recording) services_.recording->begin(target);
    return;
  }
  // closeAll() has just cleared the flag; it is set again so that no capture starts between
  // raising the window and recording it.
  busy_ = true;
  const std::optional<std::int32_t> pid = services_.ownerPID ? services_.ownerPID(window->id) : std::nullopt;
  // A window of this very process is not raised, nor one whose owner is unknown.
  if (pid && *pid != services_.ownPid && services_.raiseWindow) services_.raiseWindow(window->id, *pid);
  const QPointer<ScreenshotController> self(this);
  // The task may run after the controller is gone, so it holds it weakly and carries its own copy
  // of the target. busy_ is cleared just before begin(); from then on start() relies on the
  // recording's idle().
  auto begin = [self, target] {
    if (!self) return;
    self->busy_ = false;
    if (self->services_.recording) self->services_.recording->begin(target);
  };
  if (services_.scheduler) {
    services_.scheduler->schedule(kRaiseDelay, begin);
  } else {
    begin();
  }
}

}  // namespace kelvane
