// The coordinator of every screenshot: it refuses to start beside another capture, a recording
// being set up or the colour picker, takes every display, opens one overlay per display, keeps
// the framing overlays on the same mode and purpose, re-captures a picked window whole, hands a
// recording target on, and closes all overlays when the capture ends. Main thread only.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture_neighbours.h"
#include "capture_types.h"
#include "clock.h"
#include "overlay_model.h"

namespace kelvane {

// One overlay window over one display, as the controller drives it.
class KVOverlaySurface {
 public:
  virtual ~KVOverlaySurface() = default;
  // The display's rectangle on the desktop, in Qt's global coordinates.
  virtual QRect frame() const = 0;
  // Shown above everything, once its first frame is ready.
  virtual void present() = 0;
  // Takes the keyboard.
  virtual void takeKeys() = 0;
  // Shows a new frozen image (a window re-captured whole).
  virtual void setBackground(const QImage& image) = 0;
  // Hides it and lets the keyboard go.
  virtual void dismiss() = 0;
};

// Everything the controller calls outside itself; the live set talks to the desktop.
struct ScreenshotControllerServices {
  std::function<bool()> preflight;
  std::function<void()> openPrivacySettings;
  std::function<std::vector<KVCapturedScreen>()> captureAll;
  std::function<std::vector<KVCapturedScreen>()> captureAllFallback;
  std::function<std::unique_ptr<KVOverlaySurface>(KVOverlayModel&)> makeSurface;
  std::function<QPoint()> cursorPosition;
  // A short message on the main screen.
  std::function<void(const QString& text, double seconds)> toast;
  std::function<bool()> colorPickerBusy;
  // True where windows can be told apart and captured alone (X11); window mode needs it.
  std::function<bool()> windowCaptureAvailable;
  std::function<bool()> saveDialogOpen;
  KVRecordingService* recording = nullptr;
  // The window's own pixels, also where other windows cover it; null when they cannot be read.
  std::function<QImage(std::uint32_t window)> captureWindow;
  std::function<std::optional<std::int32_t>(std::uint32_t window)> ownerPID;
  std::function<void(std::uint32_t window, std::int32_t pid)> raiseWindow;
  std::int64_t ownPid = 0;
  Scheduler* scheduler = nullptr;
  std::function<KVOverlayServices()> overlayServices;
  // The chosen action and the delayed capture, carried out by the output side.
  std::function<void(KVOverlayModel&, ScreenshotAction)> handleAction;
  std::function<void(KVOverlayModel&, const QRectF&)> startDelayedCountdown;
  // Called once the overlays of a screenshot (not of a recording) are up, while the user is still
  // selecting: the actions start loading the text recogniser there.
  std::function<void()> captureOpened;
  // True where the screen can be recorded (X11); a recording asked for elsewhere is refused at once,
  // before its region and settings are chosen, and a screenshot's overlays cannot switch to
  // recording. Unset: available.
  std::function<bool()> recordingAvailable;

  // The desktop's: the capture service, overlay windows, the pointer, toasts, the system
  // scheduler. The neighbours' parts (recording, colour picker, save dialog, actions) are left
  // for them to fill in.
  static ScreenshotControllerServices live();
};

// A rectangle of an overlay (points from the display's top-left corner) on the whole desktop.
QRectF overlayToGlobal(const QRect& screenFrame, const QRectF& local);

// The display image with a window's own picture drawn over the window's place; null when the
// window picture is null.
QImage compositeWindow(const QImage& display, const QImage& window, const QRectF& localRect, double scale);

class ScreenshotController : public QObject {
  Q_OBJECT

 public:
  static constexpr double kToastSeconds = 6;
  static constexpr std::chrono::milliseconds kRaiseDelay{120};

  explicit ScreenshotController(ScreenshotControllerServices services, QObject* parent = nullptr);
  ~ScreenshotController() override;

  // The program's one controller, over the live services; made on first use.
  static ScreenshotController& shared();
  ScreenshotControllerServices& services() { return services_; }

  // Models are closed from inside their own callbacks (Esc, an action), so they go once the event
  // loop runs again.
  struct LaterDelete {
    void operator()(QObject* object) const { object->deleteLater(); }
  };
  struct Overlay {
    std::unique_ptr<KVOverlayModel, LaterDelete> model;
    std::unique_ptr<KVOverlaySurface> surface;
  };

  // Asks for a capture; ignored while another one, a recording setup or the colour picker runs.
  void start(KVCaptureMode mode, bool record = false, int delaySeconds = 0,
             std::optional<ScreenshotAction> directAction = std::nullopt);
  // Closes every overlay and ends the capture.
  void closeAll();

  bool busy() const { return busy_; }
  void setBusy(bool value) { busy_ = value; }
  const std::vector<Overlay>& overlays() const { return overlays_; }

  // The steps behind the overlay models' callbacks.
  void syncFramingMode(const KVOverlayModel* from, KVCaptureMode mode);
  void syncFramingPurpose(const KVOverlayModel* from, KVOverlayModel::Purpose purpose);
  void confirmRecord(KVOverlayModel& model, const KVRecordTarget::Kind& kind);
  void recaptureWindow(KVOverlayModel& model, const KVCapturedWindow& window);
  // One overlay over a display captured again after a countdown, in region mode, with `selection`
  // already confirmed, so the user lands in annotation.
  void presentRecaptured(KVCapturedScreen captured, const QRectF& selection);

 private:
  void captureAndPresent(KVCaptureMode mode, bool record, int delaySeconds,
                         std::optional<ScreenshotAction> directAction);
  void wireCallbacks(KVOverlayModel& model);
  KVOverlaySurface* surfaceOf(const KVOverlayModel& model) const;
  bool windowModeAvailable() const;
  bool recordingAvailable() const;

  ScreenshotControllerServices services_;
  std::vector<Overlay> overlays_;
  bool busy_ = false;
};

}  // namespace kelvane
