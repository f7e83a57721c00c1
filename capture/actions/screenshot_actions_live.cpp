// The actions' desktop side: the clipboard, pinned panels, the countdown, the capture service, the
// save dialog and the screenshot output.
#include <QScreen>

#include "countdown_controller.h"
#include "live_text_overlay.h"
#include "ocr_recognizer.h"
#include "pinned_shot.h"
#include "save_dialog.h"
#include "screenshot_actions.h"
#include "scroll_capture_controller.h"
#include "toast.h"
#include "translate_controller.h"

namespace kelvane {

ScreenshotActionServices ScreenshotActionServices::live() {
  ScreenshotActionServices s;
  const auto toast = [](const QString& text) {
    KVScreenshotToast::show(text, nullptr, ScreenshotController::kToastSeconds);
  };
  s.toast = toast;
  s.copy = [toast](const QImage& image) { return copyScreenshotToClipboard(image, toast); };
  s.pin = [](const QImage& image, const QRectF& global) { PinnedShotWindowController::shared().pin(image, global); };
  s.startCountdown = [](int seconds, QScreen* screen, QPointF center, std::function<void()> onComplete,
                        std::function<void()> onCancel) {
    return KVCountdownController::shared().start(seconds, screen, center, std::move(onComplete), std::move(onCancel));
  };
  s.recognizeText = [](const QImage& image, QScreen* screen, const QRectF& global) {
    OCRLiveOverlayController::shared().present(image, screen, global);
  };
  s.translate = [](const QImage& image, QScreen* screen, const QRectF& global) {
    TranslateController::shared().show(image, screen, global);
  };
  // Loading the recogniser takes over a second; it runs on its own queue while the user selects,
  // and a recogniser already loaded is kept, so later captures find it at once.
  s.warmUpRecognizer = [] { KVOCR::warmUp(KVOCRPlan::automatic()); };
  s.captureDisplay = &KVScreenCapture::captureDisplay;
  s.makeScrollCapture = &makeLiveScrollCapture;
  s.showSaveDialog = [](const QImage& image, QScreen* screen, const QImage& backdrop,
                        std::function<void(const ScreenshotSaveChoice&)> onSave,
                        std::function<void()> onCancel) -> QWidget* {
    auto* dialog = new ScreenshotSaveDialog(image, ScreenshotSaveDialog::defaultDirectory(), true, true);
    if (!backdrop.isNull()) dialog->setBackdropImage(backdrop);
    dialog->onSave = std::move(onSave);
    dialog->onCancel = std::move(onCancel);
    dialog->presentOn(screen);
    return dialog;
  };
  s.save = [](const ScreenshotSaveChoice& choice, const QImage& image) {
    // Runs to its end on its own: the result card or the failure toast reports it.
    saveScreenshot(choice, image, ScreenshotOutputServices::live());
  };
  return s;
}

ScreenshotActions& installScreenshotActions() {
  static ScreenshotActions* actions = [] {
    auto* made = new ScreenshotActions(ScreenshotController::shared(), ScreenshotActionServices::live());
    made->attach();
    // The translate overlay copies, saves and pins the image it shows as a capture's are.
    TranslateController::shared().setImageActions(
        [](const QImage& image) { return copyScreenshotToClipboard(image, {}); },
        [made](const QImage& image, QScreen* screen) { made->presentSaveDialog(image, screen); },
        ScreenshotActionServices::live().pin);
    return made;
  }();
  return *actions;
}

}  // namespace kelvane
