#include "live_text_overlay.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

#include "app_press_watch.h"
#include "floating_panel.h"
#include "future_result.h"
#include "l10n.h"
#include "live_text_view.h"
#include "ocr_recognizer.h"
#include "screen_capture.h"
#include "scroll_capture_desktop.h"
#include "theme.h"
#include "toast.h"
#include "window_chrome.h"

namespace kelvane {

namespace {

// Presses in this program's own windows other than the panel: the panel closes, and the press
// still does its work where it landed. Popups (the panel's menu) keep it open.
class AppPressMonitor final : public OCRClickMonitor {
 public:
  AppPressMonitor(QPointer<OCRLivePanel> panel, std::function<void()> onOutside)
      : watch_([panel = std::move(panel), onOutside = std::move(onOutside)](QWindow* window, QWidget*, QPoint) {
          if (window == nullptr || window->type() == Qt::Popup) return;
          if (panel && window == panel->windowHandle()) return;
          onOutside();
        }) {}

 private:
  ui::AppPressWatch watch_;
};

// Presses anywhere on the desktop from XInput 2 raw events; those outside the panel's rectangle
// close it. A popup of ours open at the time is what the press is about.
class DesktopPressMonitor final : public OCRClickMonitor {
 public:
  explicit DesktopPressMonitor(std::unique_ptr<PointerWatch> watch) : watch_(std::move(watch)) {}

 private:
  std::unique_ptr<PointerWatch> watch_;
};

}  // namespace

OCRLiveOverlayServices OCRLiveOverlayServices::live() {
  OCRLiveOverlayServices s;
  s.recognize = [](const QImage& image) { return KVOCR::recognize(image, KVOCRPlan::automatic()); };
  s.watchDesktopPresses = [](std::function<void(QPoint)> onPress) -> std::unique_ptr<OCRClickMonitor> {
    PointerWatch::Handlers handlers;
    handlers.pressed = [onPress = std::move(onPress)](int) { onPress(QCursor::pos()); };
    std::unique_ptr<PointerWatch> watch = makePointerWatch(std::move(handlers));
    if (!watch) return nullptr;
    return std::make_unique<DesktopPressMonitor>(std::move(watch));
  };
  s.toast = [](const QString& text, QScreen* screen, double seconds) {
    KVScreenshotToast::show(text, screen, seconds);
  };
  s.model = OCRLiveModelServices::live();
  return s;
}

OCRLivePanel::OCRLivePanel(OCRLiveModel* model, QRect frame, QRectF imageRect, bool compositing, bool reduceMotion,
                           bool closeOnMargin, std::function<void()> onClose)
    : KVKeyPanel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                              Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
      model_(model),
      compositing_(compositing) {
  setObjectName(QStringLiteral("ocrLivePanel"));
  model_->setParent(this);
  if (compositing)
    setAttribute(Qt::WA_TranslucentBackground);
  else
    setAttribute(Qt::WA_NoSystemBackground);
  setGeometry(frame);
  view_ = new OCRLiveView(model, imageRect, compositing, reduceMotion, std::move(onClose), closeOnMargin, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  // Without a compositor the margin would show black: the window is the image alone (and the
  // toolbar when it lies outside), unshadowed.
  if (!compositing) setMask(view_->windowShape());
  connect(view_, &OCRLiveView::toolbarMoved, this, [this] {
    if (!compositing_) setMask(view_->windowShape());
  });
  connect(view_, &OCRLiveView::toolbarRoomWanted, this, &OCRLivePanel::growForToolbar);
  setFocusProxy(view_);
}

void OCRLivePanel::growForToolbar(int height) {
  const QRect frame = geometry();
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  const QRect desktop = screen ? screen->geometry() : frame;
  QRectF image = view_->imageRect();
  QRect grown;
  if (frame.top() - height >= desktop.top()) {
    grown = frame.adjusted(0, -height, 0, 0);
    image.translate(0, height);
  } else if (frame.bottom() + height <= desktop.bottom()) {
    grown = frame.adjusted(0, 0, 0, height);
  } else {
    return;  // The toolbar keeps the corner where it hides least.
  }
  setGeometry(grown);
  view_->setGeometry(QRect(QPoint(0, 0), grown.size()));
  view_->setImageRect(image);
}

OCRLiveOverlayController& OCRLiveOverlayController::shared() {
  static auto* controller = new OCRLiveOverlayController(OCRLiveOverlayServices::live());
  return *controller;
}

OCRLiveOverlayController::OCRLiveOverlayController(OCRLiveOverlayServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

OCRLiveOverlayController::~OCRLiveOverlayController() {
  outsideClickMonitors_.clear();
  delete panel_.data();
}

void OCRLiveOverlayController::present(const QImage& image, QScreen* screen, const QRectF& rect) {
  dismiss();
  if (!(rect.width() >= 1 && rect.height() >= 1)) return;

  const bool compositing = services_.compositing.value_or(desktopCompositing());
  const bool placesItself = services_.placesItself.value_or(floating_panel::onX11());
  const bool reduceMotion = services_.reduceMotion.value_or(ui::ThemeWatcher::shared().reduceMotion());
  QRect frame;
  if (placesItself || !screen) {
    const double m = kShadowMargin;
    frame = QRect(QPoint(int(std::floor(rect.left() - m)), int(std::floor(rect.top() - m))),
                  QPoint(int(std::ceil(rect.right() + m)) - 1, int(std::ceil(rect.bottom() + m)) - 1));
  } else {
    frame = screen->geometry();
  }
  const QRectF imageRect = rect.translated(-QPointF(frame.topLeft()));

  auto* model = new OCRLiveModel(image, rect.size(), screen, services_.model);
  const QPointer<OCRLiveOverlayController> self(this);
  auto* panel = new OCRLivePanel(model, frame, imageRect, compositing, reduceMotion, !placesItself, [self] {
    if (self) self->dismissLater();
  });
  panel_ = panel;
  // Where the desktop places windows (Wayland) the panel is a full-screen window on its output, so
  // that the capture is drawn where it was taken rather than where the compositor tiles a window.
  if (!placesItself) ui::showCoveringDisplay(panel);
  panel->makeKeyAndOrderFront();
  panel->view()->setFocus(Qt::ActiveWindowFocusReason);
  installOutsideClickMonitors();

  if (!services_.recognize) return;
  const QPointer<OCRLivePanel> presented(panel);
  // A result arriving after the controller is gone reaches nobody.
  whenResult(this, services_.recognize(image),
             [this, presented](const KVOCRResult& result) { recognized(presented, result); });
}

void OCRLiveOverlayController::recognized(const QPointer<OCRLivePanel>& presented, const KVOCRResult& result) {
  // A later present or a dismiss has replaced or closed the panel this result was for.
  if (!presented || panel_ != presented) return;
  if (result.paragraphs.empty()) {
    QScreen* screen = presented->model()->screen();
    dismiss();
    if (services_.toast)
      services_.toast(l10n::localizedString(QStringLiteral("desktop.screenshot.ocr.empty")), screen, kToastSeconds);
    return;
  }
  presented->model()->apply(result);
}

void OCRLiveOverlayController::installOutsideClickMonitors() {
  if (!panel_) return;
  const QPointer<OCRLiveOverlayController> self(this);
  const QPointer<OCRLivePanel> panel(panel_);
  outsideClickMonitors_.push_back(std::make_unique<AppPressMonitor>(panel, [self] {
    if (self) self->dismissLater();
  }));
  if (!services_.watchDesktopPresses) return;
  auto desktop = services_.watchDesktopPresses([self, panel](QPoint global) {
    if (!self || !panel || panel != self->panel_) return;
    if (QApplication::activePopupWidget() != nullptr) return;
    if (panel->frameGeometry().contains(global)) return;
    self->dismissLater();
  });
  if (desktop) outsideClickMonitors_.push_back(std::move(desktop));
}

void OCRLiveOverlayController::dismissLater() {
  // From the event loop: the press or the menu action that asked is still being delivered.
  const QPointer<OCRLiveOverlayController> self(this);
  const QPointer<OCRLivePanel> panel(panel_);
  QTimer::singleShot(0, this, [self, panel] {
    if (self && panel && self->panel_ == panel) self->dismiss();
  });
}

void OCRLiveOverlayController::dismiss() {
  outsideClickMonitors_.clear();
  if (!panel_) return;
  OCRLivePanel* panel = panel_;
  panel_ = nullptr;
  panel->hide();
  panel->deleteLater();
  emit dismissed();
}

}  // namespace kelvane
