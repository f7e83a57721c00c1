/*
 * Shows a live child at full opacity and a snapshot of it below that. Each method that changes
 * content, opacity or size keeps three things in step: the child's visibility, the snapshot and
 * the geometry.
 */
#include "ai_fade_host.h"

#include <QPainter>

#include <algorithm>

namespace kelvane {

AIFadeHost::AIFadeHost(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground); }

void AIFadeHost::setContent(QWidget* content) {
  if (content_ == content) return;
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = content;
  picture_ = {};
  if (!content_) return;
  content_->setParent(this);
  content_->setGeometry(rect());
  content_->setVisible(opacity_ >= 1.0);
  if (opacity_ < 1.0) picture_ = content_->grab();
  update();
}

void AIFadeHost::setOpacity(double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity == opacity_) return;
  // Grabbed on the first step below 1 and reused for later steps, so a fade renders the child
  // once.
  if (opacity < 1.0 && picture_.isNull() && content_) {
    content_->setGeometry(rect());
    picture_ = content_->grab();
  }
  opacity_ = opacity;
  if (content_) content_->setVisible(opacity_ >= 1.0);
  if (opacity_ >= 1.0) picture_ = {};
  update();
}

void AIFadeHost::paintEvent(QPaintEvent*) {
  if (picture_.isNull() || opacity_ >= 1.0) return;
  QPainter p(this);
  p.setOpacity(opacity_);
  p.drawPixmap(QRectF(rect()), picture_, QRectF(picture_.rect()));
}

void AIFadeHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!content_) return;
  content_->setGeometry(rect());
  // A new grab at the new size; the old one would be drawn stretched.
  if (!picture_.isNull()) picture_ = content_->grab();
}

}  // namespace kelvane
