// The live text overlay: after text recognition is picked for a capture, a panel lies exactly
// over the captured area, shows the capture with a scan line while recognition runs, then lets the
// user select and copy the recognised words. It closes with its close button, Esc, its menu, any
// press outside it, or the next presentation; when nothing is recognised it closes by itself and a
// toast says so. One shared controller for the process; main thread only.
#pragma once

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "key_panel.h"
#include "live_text_model.h"
#include "ocr_result.h"

namespace kelvane {

class OCRLiveView;

// One watcher of presses outside the panel; destroying it removes it.
class OCRClickMonitor {
 public:
  virtual ~OCRClickMonitor() = default;
};

struct OCRLiveOverlayServices {
  // Recognises the capture; the future may finish on any thread.
  std::function<QFuture<KVOCRResult>(const QImage&)> recognize;
  // Reports presses of any pointer button anywhere on the desktop with the pointer's global
  // position, also those that go to other programs; null when the desktop cannot tell.
  std::function<std::unique_ptr<OCRClickMonitor>(std::function<void(QPoint global)>)> watchDesktopPresses;
  std::function<void(const QString& text, QScreen* screen, double seconds)> toast;
  // The clipboard and toasts of each panel's model.
  OCRLiveModelServices model;
  // Whether transparent pixels show the desktop (the margin and the shadow); none asks the desktop.
  std::optional<bool> compositing;
  // Whether a window can place itself on the desktop (X11); none asks the platform. Without it the
  // panel fills the capture's screen and draws the image where the capture was.
  std::optional<bool> placesItself;
  // Reduce motion (no scan line); none asks the desktop.
  std::optional<bool> reduceMotion;

  // Tesseract, the X input monitor, the capture toasts and the system clipboard.
  static OCRLiveOverlayServices live();
};

// The panel: a frameless window over the capture that takes the keys without a window manager.
class OCRLivePanel : public KVKeyPanel {
  Q_OBJECT
 public:
  OCRLivePanel(OCRLiveModel* model, QRect frame, QRectF imageRect, bool compositing, bool reduceMotion,
               bool closeOnMargin, std::function<void()> onClose);
  OCRLiveModel* model() const { return model_; }
  OCRLiveView* view() const { return view_; }

 private:
  // Grows the window by `height` above the image, or below it when the screen has no room above,
  // so the toolbar can sit outside the image.
  void growForToolbar(int height);

  OCRLiveModel* model_;
  OCRLiveView* view_;
  bool compositing_;
};

class OCRLiveOverlayController : public QObject {
  Q_OBJECT
 public:
  // Transparent room around the image on every side, for its shadow.
  static constexpr double kShadowMargin = 18;
  static constexpr double kToastSeconds = 3;

  // The program's controller, created on first use.
  static OCRLiveOverlayController& shared();

  explicit OCRLiveOverlayController(OCRLiveOverlayServices services, QObject* parent = nullptr);
  ~OCRLiveOverlayController() override;

  // Closes any open panel, then shows `image` (the capture, in device pixels) over `rect` (global,
  // logical, y downward) on `screen` and starts recognising it. A rectangle under 1 in either
  // direction shows nothing.
  void present(const QImage& image, QScreen* screen, const QRectF& rect);
  // Removes the monitors and closes the panel; safe when nothing is open.
  void dismiss();
  void installOutsideClickMonitors();

  OCRLivePanel* panel() const { return panel_; }
  std::size_t outsideClickMonitorCount() const { return outsideClickMonitors_.size(); }

 signals:
  // The panel was closed (by any path).
  void dismissed();

 private:
  void recognized(const QPointer<OCRLivePanel>& presented, const KVOCRResult& result);
  void dismissLater();

  OCRLiveOverlayServices services_;
  QPointer<OCRLivePanel> panel_;
  std::vector<std::unique_ptr<OCRClickMonitor>> outsideClickMonitors_;
};

}  // namespace kelvane
