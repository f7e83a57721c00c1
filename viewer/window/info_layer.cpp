/*
 * Brings a panel in over the window with a fade and a slide, and takes it out again. One progress
 * value from 0 to 1 drives it all: the animation feeds setProgress(), which sets the frame's
 * opacity, has place() shift the frame and repaints the shadow. The panel and its rim sit in a
 * masked frame, while the layer itself draws the shadow, which the mask would cut off. dismiss()
 * runs the progress back to 0 and ends in deletion.
 */
#include "info_layer.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "shadow.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane {

namespace {

QPainterPath roundedShape(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// The hairline along the panel's rounded edge, over the panel and deaf to the pointer.
class Rim : public QWidget {
 public:
  explicit Rim(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::currentScheme() == ui::ColorScheme::dark;
    p.setPen(QPen(dark ? QColor::fromRgbF(0.94, 0.94, 0.94, 0.1) : QColor("#E9EEF5"), 1));
    p.setBrush(Qt::NoBrush);
    // Half a pixel in, the 1 px line falls wholly inside the widget; the radius shrinks with it,
    // from 12 to 11.5, to stay concentric.
    p.drawPath(roundedShape(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ViewerInfoLayer::kCornerRadius - 0.5));
  }
};

// Holds the panel; presses on the panel that nothing inside took end here, not in the layer.
class PanelFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

ViewerInfoLayer::ViewerInfoLayer(ViewerState* state, QWidget* panel, QWidget* parent)
    : QWidget(parent), state_(state), panel_(panel) {
  frame_ = new PanelFrame(this);
  panel_->setParent(frame_);
  rim_ = new Rim(frame_);
  opacity_ = new QGraphicsOpacityEffect(frame_);
  frame_->setGraphicsEffect(opacity_);
  transition_.setDuration(kTransitionMs);
  transition_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&transition_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setProgress(value.toDouble()); });
  connect(&transition_, &QVariantAnimation::finished, this, [this] {
    // This also fires when the panel has come in; just the way out ends in deletion.
    if (leaving_) deleteLater();
  });
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, [this] { update(); });
  if (parent) setGeometry(parent->rect());
  place();
  if (ui::ThemeWatcher::shared().reduceMotion()) {
    setProgress(1);
  } else {
    setProgress(0);
    transition_.setStartValue(0.0);
    transition_.setEndValue(1.0);
    transition_.start();
  }
}

QRect ViewerInfoLayer::panelRect() const {
  // In a layer of 800 by 600 the panel is 300 wide at x 488 and 576 high; in one 200 wide it
  // narrows to 176. Below 24 px the size stops at zero instead of going negative.
  const int w = std::min(kPanelWidth, std::max(0, width() - 2 * kMargin));
  return {width() - kMargin - w, kMargin, w, std::max(0, height() - 2 * kMargin)};
}

void ViewerInfoLayer::dismiss() {
  if (leaving_) return;
  leaving_ = true;
  setAttribute(Qt::WA_TransparentForMouseEvents);
  frame_->setAttribute(Qt::WA_TransparentForMouseEvents);
  panel_->setEnabled(false);
  transition_.stop();
  if (ui::ThemeWatcher::shared().reduceMotion() || progress_ <= 0) {
    deleteLater();
    return;
  }
  // Starts from the current progress, so a panel dismissed at 0.4 while coming in fades from 0.4
  // instead of jumping to 1 first.
  transition_.setStartValue(progress_);
  transition_.setEndValue(0.0);
  transition_.start();
}

void ViewerInfoLayer::setProgress(double progress) {
  progress_ = progress;
  opacity_->setOpacity(progress);
  place();
  update();
}

void ViewerInfoLayer::place() {
  const QRect rest = panelRect();
  // At progress 0 the frame stands 28 px to the right of its resting place, at 0.5 it is 14 px
  // off, and at 1 it is there.
  frame_->setGeometry(rest.translated(static_cast<int>(std::lround((1 - progress_) * kSlide)), 0));
  panel_->setGeometry(frame_->rect());
  rim_->setGeometry(frame_->rect());
  rim_->raise();
  frame_->setMask(QRegion(roundedShape(QRectF(frame_->rect()), kCornerRadius).toFillPolygon().toPolygon()));
}

void ViewerInfoLayer::resizeEvent(QResizeEvent*) { place(); }

void ViewerInfoLayer::paintEvent(QPaintEvent*) {
  if (progress_ <= 0) return;
  QPainter p(this);
  p.setOpacity(progress_);
  ui::paintTokenShadow(p, QRectF(frame_->geometry()), kCornerRadius, ui::overlayShadow(), ui::currentScheme());
}

void ViewerInfoLayer::mousePressEvent(QMouseEvent* event) {
  // A click beside the panel closes it; the click goes no further.
  event->accept();
  // Only the state is changed here; the layer does not call dismiss() itself.
  if (state_ && !leaving_) state_->setShowInfo(false);
}

}  // namespace kelvane
