/*
 * Turns a selection rectangle into the preview window's desktop geometry and keeps the window's
 * shape in step with the card drawn in it. place() computes the layout, publishes placement and
 * maximum height to the shared scroll model, moves the window and reshapes it. Model signals and
 * the card's own growth steps lead back to applyShape(). The hit tests use the card position
 * stored by the latest place(), so a placement has to come first.
 */
#include "scroll_preview_panel.h"

#include <QPainterPath>
#include <QRegion>

#include <cmath>

#include "floating_panel.h"
#include "scroll_capture_desktop.h"

namespace kelvane {

namespace {

using namespace scroll_views;

QRect pixelsOf(const QRectF& r) {
  // Position and size are rounded separately, so the size doesn't vary with the position: left
  // 10.4 and width 20.4 give 10 and 20, though the right edge, 30.8, would round to 31.
  return QRect(int(std::lround(r.left())), int(std::lround(r.top())), int(std::lround(r.width())),
               int(std::lround(r.height())));
}

}  // namespace

ScrollPreviewPanelController::ScrollPreviewPanelController(std::shared_ptr<ScrollCaptureModel> scroll,
                                                           ScrollPreviewActions actions, QRect display, double topInset,
                                                           std::uint32_t overlayWindow)
    : scroll_(std::move(scroll)), display_(display), topInset_(topInset), overlayWindow_(overlayWindow) {
  auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                          Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                                          Qt::NoDropShadowWindowHint);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setFocusPolicy(Qt::NoFocus);
  window_ = window;
  compositing_ = floating_panel::compositorActive();
  const ui::ThemeWatcher& theme = ui::ThemeWatcher::shared();
  view_ = new ScrollPreviewPanelView(scroll_, std::move(actions), theme.scheme(), theme.reduceMotion(), window);
  view_->setCompositing(compositing_);
  // Captures the view, not the controller: this connection stays in place until the view is
  // deleted, which happens after the controller is gone.
  QObject::connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, view_, [view = view_] {
    view->setScheme(ui::ThemeWatcher::shared().scheme());
    view->setReduceMotion(ui::ThemeWatcher::shared().reduceMotion());
  });
  for (const auto signal : {&ScrollCaptureModel::segmentsChanged, &ScrollCaptureModel::panelMaxHeightChanged,
                            &ScrollCaptureModel::toastChanged})
    QObject::connect(scroll_.get(), signal, view_, [this] { applyShape(); });
  // The card grows in steps when slices arrive; the shape follows each.
  view_->setOnCardResized([this] { applyShape(); });
  move_.setDuration(220);
  move_.setEasingCurve(QEasingCurve::InOutQuad);
  QObject::connect(&move_, &QVariantAnimation::valueChanged, view_, [this](const QVariant& value) {
    // Values emitted while the animation is stopped are ignored, so setting its start and end in
    // place() can't move the window.
    if (window_ && move_.state() == QAbstractAnimation::Running) window_->setGeometry(value.toRect());
  });
}

ScrollPreviewPanelController::~ScrollPreviewPanelController() {
  move_.stop();
  if (!window_) return;
  // The window goes later: a click on the card may be ending the capture from inside its handler.
  QObject::disconnect(scroll_.get(), nullptr, view_, nullptr);
  // The view outlives this object until the deferred deletion, and the callback holds `this`.
  view_->setOnCardResized({});
  window_->hide();
  window_->deleteLater();
}

void ScrollPreviewPanelController::place(const QRectF& selection, bool animated) {
  if (!window_) return;
  const ScrollPanelLayout layout = placeScrollPanel(selection, QSizeF(display_.size()), topInset_, insideAllowed_);
  cardTopLeft_ = layout.cardTopLeft;
  // Read before the model is overwritten below; the animation depends on the old placement.
  const ScrollPanelPlacement previous = scroll_->panelPlacement();
  scroll_->setPanelPlacement(layout.placement);
  scroll_->setPanelMaxHeight(layout.maxHeight);
  const bool passChanged = isPassThrough_ != layout.passThrough;
  isPassThrough_ = layout.passThrough;
  // updateHover() does nothing outside pass-through, so a hover left from that mode would
  // otherwise stick.
  if (!isPassThrough_) scroll_->setPanelHovered(false);
  target_ = pixelsOf(layout.windowFrame.translated(display_.topLeft()));
  move_.stop();
  if (animated && previous != layout.placement && window_->isVisible()) {
    // Starting from the current geometry lets an interrupted move continue from where it stands.
    move_.setStartValue(window_->geometry());
    move_.setEndValue(target_);
    move_.start();
  } else {
    window_->setGeometry(target_);
  }
  view_->setGeometry(QRect(QPoint(0, 0), target_.size()));
  const bool wasVisible = window_->isVisible();
  if (!wasVisible) window_->show();
  if (!wasVisible || passChanged) {
    // The size is scaled to device pixels: 300×400 at a ratio of 2 is passed as 600×800.
    setWindowPassThrough(std::uint32_t(window_->winId()), target_.size() * window_->devicePixelRatioF(), std::nullopt,
                         isPassThrough_);
  }
  applyShape();
  view_->update();
}

void ScrollPreviewPanelController::applyShape() {
  if (!window_) return;
  // The window takes clicks only on the card and the toast while one is up: its margin lies over
  // the selection's handles. Without a compositor transparent pixels would show black, so the
  // window is cut to the same shape.
  QPainterPath path;
  path.addRoundedRect(view_->cardRect(), 12, 12);
  if (scroll_->toast() == ScrollCaptureModel::ToastKind::mismatch) path.addRoundedRect(view_->toastRect(), 10, 10);
  const QRegion region(path.toFillPolygon().toPolygon());
  // With a compositor, a pass-through window is left alone here: the card's outline as input
  // region would catch clicks meant for the page.
  if (!compositing_)
    window_->setMask(region);
  else if (!isPassThrough_ && window_->windowHandle())
    floating_panel::setInputRegion(window_->windowHandle(), region);
}

void ScrollPreviewPanelController::updateHover(QPointF overlayPoint) {
  if (!isPassThrough_) return;
  scroll_->setPanelHovered(hitTest(overlayPoint) != ScrollPanelHit::none);
}

ScrollPanelHit ScrollPreviewPanelController::hitTest(QPointF overlayPoint) const {
  // Tests against the card's destination, even while the window is still sliding there.
  return scrollPanelHit(overlayPoint, cardTopLeft_, scroll_->previewCardHeight());
}

void ScrollPreviewPanelController::orderAboveOverlay() {
  if (!window_ || !window_->isVisible() || overlayWindow_ == 0) return;
  stackWindowAbove(std::uint32_t(window_->winId()), overlayWindow_);
}

void ScrollPreviewPanelController::orderOut() {
  // A move still running would go on changing the hidden window's geometry.
  move_.stop();
  if (window_) window_->hide();
}

}  // namespace kelvane
