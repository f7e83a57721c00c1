// What a finished capture turns into: the overlay's action (copy, save through the save dialog,
// pin, text recognition, translation, scrolling capture) carried out on the rendered selection,
// and the delayed capture: the overlays close, a countdown runs, the display is captured again and
// the user lands in annotation with the same selection. Text recognition, translation and the
// scrolling capture are reached through services that later parts of the program fill in; while
// one is missing its action logs a warning and does nothing else. Main thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "screenshot_controller.h"
#include "screenshot_output.h"

class QScreen;

namespace kelvane {

class ScreenshotSaveDialog;

// What the actions call outside the controller; tests pass fakes.
struct ScreenshotActionServices {
  // Puts the image on the clipboard as PNG; false when it could not (already told to the user).
  std::function<bool(const QImage&)> copy;
  // Pins the image over a desktop rectangle.
  std::function<void(const QImage&, const QRectF& global)> pin;
  // The live text recognition and the translation over a desktop rectangle; empty while the
  // program has none.
  std::function<void(const QImage&, QScreen*, const QRectF& global)> recognizeText;
  std::function<void(const QImage&, QScreen*, const QRectF& global)> translate;
  // A scrolling capture over the model's selection, not started yet; `save` hands its long image to
  // the save dialog, `closeAll` ends the capture. Empty while the program has none.
  std::function<std::shared_ptr<ScrollCaptureController>(KVOverlayModel& model, KVOverlaySurface* surface,
                                                         std::function<void(const QImage&, QScreen*)> save,
                                                         std::function<void()> closeAll)>
      makeScrollCapture;
  // Starts a countdown of `seconds` centred on a desktop point; false when one already runs.
  std::function<bool(int seconds, QScreen* screen, QPointF center, std::function<void()> onComplete,
                     std::function<void()> onCancel)>
      startCountdown;
  // One display again; null when it cannot be had.
  std::function<QImage(std::uint32_t displayID)> captureDisplay;
  // The save dialog over `screen` for `image`, with the captured display as its backdrop when
  // given; it answers through the two closures.
  std::function<QWidget*(const QImage& image, QScreen* screen, const QImage& backdrop,
                         std::function<void(const ScreenshotSaveChoice&)> onSave, std::function<void()> onCancel)>
      showSaveDialog;
  // Saves the image as chosen (encoding, writing, the result card).
  std::function<void(const ScreenshotSaveChoice&, const QImage&)> save;
  // A short failure message.
  std::function<void(const QString&)> toast;
  // Starts loading the text recogniser in the background, so that recognition asked for in this
  // capture finds it ready; returns at once. Empty: nothing is loaded ahead.
  std::function<void()> warmUpRecognizer;

  // The clipboard, pinned panels, the countdown, the capture service, the save dialog and output.
  static ScreenshotActionServices live();
};

// The desktop rectangle of a display: its screen's geometry, else its point size at the origin.
QRect capturedScreenFrame(const KVCapturedScreen& captured);

// The selection with every annotation and the watermark, at the display's pixel scale; null when it
// cannot be rendered.
QImage renderFinal(KVOverlayModel& model);
// The selection as it was on the screen, without annotations or watermark; null when it cannot be
// rendered.
QImage renderPlain(KVOverlayModel& model);

class ScreenshotActions : public QObject {
  Q_OBJECT
 public:
  static constexpr double kScrollMinWidth = 120;
  static constexpr double kScrollMinHeight = 100;

  ScreenshotActions(ScreenshotController& controller, ScreenshotActionServices services, QObject* parent = nullptr);
  ~ScreenshotActions() override;

  // Fills the controller's action, delayed-capture and save-dialog services with this object.
  void attach();

  void handleAction(KVOverlayModel& model, ScreenshotAction action);
  void startScroll(KVOverlayModel& model);
  void startDelayedCountdown(KVOverlayModel& model, const QRectF& selection);
  void recaptureAfterCountdown(std::uint32_t displayID, QPointer<QScreen> screen, const QRectF& selection);
  void presentSaveDialog(const QImage& image, QScreen* screen, const QImage& backdrop = {});
  void closeSaveDialog();
  bool saveDialogOpen() const { return !saveDialog_.isNull(); }
  QWidget* saveDialog() const { return saveDialog_; }

 private:
  ScreenshotController& controller_;
  ScreenshotActionServices services_;
  QPointer<QWidget> saveDialog_;
};

// The program's actions over the shared controller, attached on first use.
ScreenshotActions& installScreenshotActions();

}  // namespace kelvane
