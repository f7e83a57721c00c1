#include "modal_layer.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "modal_card.h"
#include "spring.h"

namespace kelvane {

ModalLayer::ModalLayer(std::function<void()> onBackdrop, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), onBackdrop_(std::move(onBackdrop)), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setObjectName(QStringLiteral("modalLayer"));
  setAttribute(Qt::WA_NoSystemBackground);
  ui::appSpringAnimation().applyTo(animation_);
  connect(&animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { setProgress(v.toDouble()); });
  connect(&animation_, &QVariantAnimation::finished, this, &ModalLayer::finishAnimation);
  hide();
}

void ModalLayer::setContent(QWidget* content) {
  if (content_ == content) return;
  delete content_;
  content_ = content;
  if (content_) {
    content_->setParent(this);
    content_->setVisible(presented_ && !isAnimating());
    placeContent();
  }
  snapshot_ = {};
  update();
}

void ModalLayer::setPresented(bool presented) {
  if (presented_ == presented) return;
  presented_ = presented;
  if (parentWidget()) setGeometry(parentWidget()->rect());
  show();
  if (theme_->reduceMotion() || !isVisibleTo(window()) || !window()->isVisible()) {
    animation_.stop();
    setProgress(presented ? 1.0 : 0.0);
    finishAnimation();
    return;
  }
  // The card moves as a picture; it is a live widget again once the spring settles.
  if (content_) {
    placeContent();
    snapshot_ = content_->grab();
    content_->hide();
  }
  const double from = progress_;
  animation_.stop();
  animation_.setStartValue(from);
  animation_.setEndValue(presented ? 1.0 : 0.0);
  animation_.start();
}

void ModalLayer::setProgress(double progress) {
  progress_ = progress;
  update();
}

void ModalLayer::finishAnimation() {
  snapshot_ = {};
  progress_ = presented_ ? 1.0 : 0.0;
  if (content_) content_->setVisible(presented_);
  setVisible(presented_);
  update();
}

void ModalLayer::placeContent() {
  if (!content_) return;
  const QSize size = content_->sizeHint().isValid() ? content_->sizeHint() : content_->size();
  const QSize bounded = size.boundedTo(this->size());
  content_->setGeometry(QRect(QPoint((width() - bounded.width()) / 2, (height() - bounded.height()) / 2), bounded));
}

void ModalLayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeContent();
}

void ModalLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The spring overshoots a little; the backdrop and the card's opacity stay within range.
  const double shown = std::clamp(progress_, 0.0, 1.0);
  p.fillRect(rect(), QColor(0, 0, 0, qRound(255 * kBackdropOpacity * shown)));
  if (content_) ui::paintMovingCard(p, snapshot_, content_->geometry(), progress_);
}

void ModalLayer::mousePressEvent(QMouseEvent* event) {
  // Clicks on the card are the card's; everything else is the backdrop.
  const bool onCard = content_ && content_->geometry().contains(event->position().toPoint());
  backdropPressed_ = event->button() == Qt::LeftButton && presented_ && !onCard;
  event->accept();
}

void ModalLayer::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      backdropPressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  backdropPressed_ = false;
  event->accept();
  if (click && onBackdrop_) onBackdrop_();
}

}  // namespace kelvane
