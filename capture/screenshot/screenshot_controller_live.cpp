// The screenshot controller's desktop side: kept apart so the controller itself needs no widgets.
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "overlay_window.h"
#include "screenshot_controller.h"
#include "toast.h"

namespace kelvane {

// Fields not assigned here stay empty, and calling an empty std::function throws
// std::bad_function_call, so each must be filled in or tested before it is called.
ScreenshotControllerServices ScreenshotControllerServices::live() {
  ScreenshotControllerServices s;
  s.preflight = &KVScreenCapture::preflight;
  s.openPrivacySettings = &KVScreenCapture::openScreenCapturePrivacySettings;
  s.captureAll = &KVScreenCapture::captureAllSCK;
  s.captureAllFallback = &KVScreenCapture::captureAllCG;
  s.makeSurface = [](KVOverlayModel& model) -> std::unique_ptr<KVOverlaySurface> {
    // A screen's geometry includes its place on the whole desktop. Without a screen the overlay
    // sits at the desktop origin and takes its size from the capture in points, not from the
    // image's pixels.
    const QRect frame = model.captured.screen ? model.captured.screen->geometry()
                                              : QRect(QPoint(0, 0), model.captured.pointSize.toSize());
    // On X11 the windows are kept between captures; a Wayland compositor gets fresh ones.
    const bool keep = QGuiApplication::platformName() == QStringLiteral("xcb");
    return std::make_unique<KVOverlayWindowSurface>(model, frame, keep ? &KVOverlayWindowPool::shared() : nullptr);
  };
  // This asks the capture backend, not the Qt platform name that decides on the window pool above,
  // so the two tests are independent of each other.
  s.windowCaptureAvailable = [] { return KVScreenCapture::backend().kind() == QStringLiteral("x11"); };
  // Recording reads X11 frames only.
  s.recordingAvailable = [] { return KVScreenCapture::backend().kind() == QStringLiteral("x11"); };
  s.cursorPosition = [] { return QCursor::pos(); };
  s.toast = [](const QString& text, double seconds) { KVScreenshotToast::show(text, nullptr, seconds); };
  s.captureWindow = &KVScreenCapture::captureWindow;
  s.ownerPID = &KVScreenCapture::ownerPID;
  s.raiseWindow = &KVScreenCapture::raiseWindow;
  s.ownPid = QCoreApplication::applicationPid();
  s.scheduler = &Scheduler::system();
  s.overlayServices = &KVOverlayServices::live;
  return s;
}

// The first call builds the controller together with its live services. It is held by a plain
// pointer that nothing here deletes, so its destructor does not run during static teardown at
// exit.
ScreenshotController& ScreenshotController::shared() {
  static ScreenshotController* controller = new ScreenshotController(ScreenshotControllerServices::live());
  return *controller;
}

}  // namespace kelvane
