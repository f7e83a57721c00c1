/*
 * Renders the selection of an overlay, closes the overlays and passes the image to injected
 * services. Control comes in through the closures that attach() places in the controller. A
 * delayed capture goes from startDelayedCountdown() through the countdown service to
 * recaptureAfterCountdown(), with the controller marked busy meanwhile. Save and scrolling capture
 * both end in presentSaveDialog(), which keeps at most one dialog. Closures handed out hold a
 * QPointer to the actions object and do nothing once it is gone.
 */
#include "screenshot_actions.h"

#include <QScreen>

#include "anno_renderer.h"
#include "l10n.h"
#include "log.h"

namespace kelvane {

namespace {

void log(KVLogLevel level, const QString& message) { appLog(level, message, QStringLiteral("screenshot")); }

// The part both renderings share. Annotations and watermark are left out here, which is how
// renderPlain() comes to have none. A missing selection becomes an empty rectangle.
KVRenderInput renderInput(KVOverlayModel& model) {
  KVRenderInput input;
  input.image = model.captured.image;
  input.mosaicGrid = model.mosaicGridLookup();
  input.pointWidth = model.captured.pointSize.width();
  input.pointHeight = model.captured.pointSize.height();
  input.selection = model.selection().value_or(QRectF());
  input.scale = model.captured.scale;
  return input;
}

// The overlay goes on to annotation when a scrolling capture asked for from the start cannot run.
void fallBackToAnnotating(KVOverlayModel& model) {
  // An overlay already past framing keeps its state, so a refused scrolling capture does not
  // disturb annotation under way.
  if (model.subState() != KVOverlayModel::SubState::framing) return;
  model.directAction.reset();
  model.setSubState(KVOverlayModel::SubState::annotating);
  if (model.onEnterAnnotate) model.onEnterAnnotate();
  model.scanQRCodesOnce();
}

}  // namespace

// Without a screen, a point size of 1440 x 900 gives the rectangle 0, 0, 1440 x 900; fractions are
// rounded.
QRect capturedScreenFrame(const KVCapturedScreen& captured) {
  if (captured.screen) return captured.screen->geometry();
  return QRect(QPoint(0, 0), captured.pointSize.toSize());
}

QImage renderFinal(KVOverlayModel& model) {
  KVRenderInput input = renderInput(model);
  input.items = model.items();
  input.watermark = model.watermark();
  input.spotlightDim = model.spotlightDim();
  return renderAnnotatedImage(input);
}

QImage renderPlain(KVOverlayModel& model) {
  KVRenderInput input = renderInput(model);
  input.spotlightDim = 0.5;
  return renderAnnotatedImage(input);
}

// The controller is held by reference and must outlive this object.
ScreenshotActions::ScreenshotActions(ScreenshotController& controller, ScreenshotActionServices services,
                                     QObject* parent)
    : QObject(parent), controller_(controller), services_(std::move(services)) {}

// An open dialog would otherwise stay on screen with closures that no longer do anything.
ScreenshotActions::~ScreenshotActions() { closeSaveDialog(); }

// Writes straight into the controller's own services, so until this has run the controller cannot
// reach these actions.
void ScreenshotActions::attach() {
  const QPointer<ScreenshotActions> self(this);
  ScreenshotControllerServices& s = controller_.services();
  s.handleAction = [self](KVOverlayModel& model, ScreenshotAction action) {
    if (self) self->handleAction(model, action);
  };
  s.startDelayedCountdown = [self](KVOverlayModel& model, const QRectF& selection) {
    if (self) self->startDelayedCountdown(model, selection);
  };
  s.saveDialogOpen = [self] { return self && self->saveDialogOpen(); };
  s.captureOpened = [self] {
    if (self && self->services_.warmUpRecognizer) self->services_.warmUpRecognizer();
  };
}

void ScreenshotActions::handleAction(KVOverlayModel& model, ScreenshotAction action) {
  // Scrolling works on the live overlay, so it leaves before anything is rendered or closed.
  if (action == ScreenshotAction::scroll) return startScroll(model);
  // Rendered for every remaining action, text recognition included, so a failure here ends the
  // capture whichever was chosen.
  const QImage annotated = renderFinal(model);
  if (annotated.isNull()) {
    reportScreenshotRenderFailure(services_.toast);
    controller_.closeAll();
    return;
  }
  // Rectangle and screen are read from the model now, because most cases below use them only after
  // closeAll().
  const QRectF global = overlayToGlobal(capturedScreenFrame(model.captured), model.selection().value_or(QRectF()));
  QScreen* screen = model.captured.screen;
  switch (action) {
    case ScreenshotAction::complete: {
      const QImage framed = model.beautify().apply(annotated, model.captured.scale);
      if (services_.copy) services_.copy(framed);
      controller_.closeAll();
      return;
    }
    // The framed image and the backdrop are taken first, then the overlays close, and only then
    // does the dialog appear.
    case ScreenshotAction::save: {
      const QImage framed = model.beautify().apply(annotated, model.captured.scale);
      const QImage backdrop = model.captured.image;
      controller_.closeAll();
      presentSaveDialog(framed, screen, backdrop);
      return;
    }
    // Pins the annotated image without the beautify step that copy and save apply.
    case ScreenshotAction::pin:
      controller_.closeAll();
      if (services_.pin) services_.pin(annotated, global);
      return;
    case ScreenshotAction::ocr:
    case ScreenshotAction::translate: {
      const bool ocr = action == ScreenshotAction::ocr;
      const auto& service = ocr ? services_.recognizeText : services_.translate;
      // Checked before closeAll(), so the overlay stays open with its annotations when the service
      // is missing.
      if (!service) {
        log(KVLogLevel::warn, ocr ? QStringLiteral("文字识别功能不可用，截图保持原样")
                                  : QStringLiteral("截图翻译功能不可用，截图保持原样"));
        return;
      }
      // Recognition and translation see the screen as it was, without the annotations.
      const QImage plain = renderPlain(model);
      // `annotated` is known not to be null here, so the service gets a picture even if the plain
      // rendering fails.
      const QImage image = plain.isNull() ? annotated : plain;
      controller_.closeAll();
      service(image, screen, global);
      return;
    }
    case ScreenshotAction::scroll: return;
  }
}

void ScreenshotActions::startScroll(KVOverlayModel& model) {
  KVOverlaySurface* surface = nullptr;
  // Kept apart from `surface`, which may be null for an overlay that was found. A model that
  // belongs to no overlay is ignored.
  bool found = false;
  for (const ScreenshotController::Overlay& overlay : controller_.overlays())
    if (overlay.model.get() == &model) {
      surface = overlay.surface.get();
      found = true;
    }
  if (!found) return;
  const QRectF selection = model.selection().value_or(QRectF());
  // 120 x 100 passes and 119.5 x 100 does not. Written as a negated >=, the test also refuses a
  // size that is not a number.
  if (!(selection.width() >= kScrollMinWidth && selection.height() >= kScrollMinHeight)) {
    model.showNotice(
        l10n::localizedString(QStringLiteral("desktop.screenshot.scroll.toast.tooSmall"),
                              {QString::number(int(kScrollMinWidth)), QString::number(int(kScrollMinHeight))}));
    fallBackToAnnotating(model);
    return;
  }
  if (!services_.makeScrollCapture) {
    log(KVLogLevel::warn, QStringLiteral("滚动截图功能不可用，截图转入标注"));
    fallBackToAnnotating(model);
    return;
  }
  const QPointer<ScreenshotActions> self(this);
  // On save the overlays close before the dialog opens, and no backdrop is passed.
  auto scroll = services_.makeScrollCapture(
      model, surface,
      [self](const QImage& image, QScreen* screen) {
        if (!self) return;
        self->controller_.closeAll();
        self->presentSaveDialog(image, screen);
      },
      [self] {
        if (self) self->controller_.closeAll();
      });
  if (!scroll) return;
  // The model shares ownership before start(), so the capture outlives this function.
  model.scrollController = scroll;
  scroll->start();
}

// Closes the overlays, then waits for the countdown. Its centre is worked out in desktop points: a
// screen at 1920, 0 and a selection centred on 300, 250 give 2220, 250.
void ScreenshotActions::startDelayedCountdown(KVOverlayModel& model, const QRectF& selection) {
  const std::uint32_t displayID = model.captured.displayID;
  const QPointer<QScreen> screen(model.captured.screen);
  const int seconds = model.delaySeconds;
  const QRect frame = capturedScreenFrame(model.captured);
  const QPointF center = frame.topLeft() + selection.center();
  controller_.closeAll();
  // Stays set during the countdown. Cancelling, failing to start and failing to recapture each
  // clear it; after a good recapture presentRecaptured() takes over.
  controller_.setBusy(true);
  const QPointer<ScreenshotActions> self(this);
  // A missing countdown service counts as one that did not start.
  const bool started = services_.startCountdown && services_.startCountdown(
                                                       seconds, screen, center,
                                                       [self, displayID, screen, selection] {
                                                         if (self)
                                                           self->recaptureAfterCountdown(displayID, screen, selection);
                                                       },
                                                       [self] {
                                                         if (self) self->controller_.setBusy(false);
                                                       });
  // A countdown that cannot start must not leave the controller refusing every later capture.
  if (!started) {
    log(KVLogLevel::warn, QStringLiteral("延迟截图倒计时未能开始"));
    controller_.setBusy(false);
  }
}

void ScreenshotActions::recaptureAfterCountdown(std::uint32_t displayID, QPointer<QScreen> screen,
                                                const QRectF& selection) {
  // `screen` turns null if the display goes away during the countdown; no capture is tried then.
  const QImage image = screen && services_.captureDisplay ? services_.captureDisplay(displayID) : QImage();
  if (image.isNull()) {
    log(KVLogLevel::warn, QStringLiteral("延迟截图重截失败（displayID=%1）").arg(displayID));
    controller_.setBusy(false);
    return;
  }
  KVCapturedScreen captured;
  captured.screen = screen;
  captured.displayID = displayID;
  captured.image = image;
  // Size and scale are read afresh from the screen, as they may have changed during the countdown.
  captured.pointSize = QSizeF(screen->geometry().size());
  captured.scale = screen->devicePixelRatio();
  controller_.presentRecaptured(std::move(captured), selection);
}

void ScreenshotActions::presentSaveDialog(const QImage& image, QScreen* screen, const QImage& backdrop) {
  closeSaveDialog();
  if (!services_.showSaveDialog) return;
  const QPointer<ScreenshotActions> self(this);
  // The save closure keeps its own copy of the image, since the answer can come long after this
  // call returns.
  saveDialog_ = services_.showSaveDialog(
      image, screen, backdrop,
      [self, image](const ScreenshotSaveChoice& choice) {
        if (!self) return;
        self->closeSaveDialog();
        if (self->services_.save) self->services_.save(choice, image);
      },
      [self] {
        if (self) self->closeSaveDialog();
      });
}

// The pointer is cleared before hide(), so saveDialogOpen() is false at once and a call coming
// back in from hide() finds nothing to close.
void ScreenshotActions::closeSaveDialog() {
  if (QWidget* dialog = saveDialog_.data()) {
    saveDialog_.clear();
    dialog->hide();
    // The dialog may be answering from inside its own event handler.
    dialog->deleteLater();
  }
}

}  // namespace kelvane
