/*
 * Holds the state of one scrolling capture and signals each change to whoever listens. Setters for
 * lasting state compare first and stay silent when the value is unchanged, while new slices,
 * toasts, hint flashes, bounces and review images are announced on each call. Fields are written
 * before their signal goes out, so a directly connected slot already reads the new value.
 */
#include "scroll_capture_model.h"

#include <algorithm>

namespace kelvane {

ScrollCaptureModel::ScrollCaptureModel(QObject* parent) : QObject(parent) {}

double ScrollCaptureModel::previewCardHeight() const {
  double content = kEmptyStrip;
  if (!segments_.empty()) {
    double sum = 0;
    for (const PreviewSegment& segment : segments_) sum += segment.displayHeight;
    // The cap is what the maximum leaves after the chrome, but at least kSmallestStrip. With a
    // maximum of 320 the cap is 176, so 500 points of thumbnails give a strip of 176, while 50
    // points stay 50.
    content = std::min(sum, std::max(panelMaxHeight_ - kCardChrome, kSmallestStrip));
  }
  // The outer limit matters for a low maximum: at 180 the strip may still be 60, which makes 204
  // with the chrome, and the card is cut back to 180.
  return std::min(panelMaxHeight_, content + kCardChrome);
}

void ScrollCaptureModel::setPhase(Phase value) {
  if (phase_ == value) return;
  phase_ = value;
  emit phaseChanged();
}

void ScrollCaptureModel::setHintOverride(std::optional<HintOverride> value) {
  if (hintOverride_ == value) return;
  hintOverride_ = value;
  emit hintOverrideChanged();
}

void ScrollCaptureModel::setStats(int heightPx, int segments) {
  if (statsHeightPx_ == heightPx && statsSegments_ == segments) return;
  statsHeightPx_ = heightPx;
  statsSegments_ = segments;
  emit statsChanged();
}

void ScrollCaptureModel::appendSegment(PreviewSegment segment) {
  segments_.push_back(std::move(segment));
  emit segmentsChanged();
}

void ScrollCaptureModel::setFlashSegmentID(std::optional<QUuid> value) {
  if (flashSegmentID_ == value) return;
  flashSegmentID_ = value;
  emit flashSegmentIDChanged();
}

// There is no equality check, so setting the same toast twice notifies twice.
void ScrollCaptureModel::setToast(std::optional<ToastKind> value) {
  toast_ = value;
  emit toastChanged();
}

void ScrollCaptureModel::flashHint() {
  ++hintFlashTick_;
  emit hintFlashTickChanged();
}

void ScrollCaptureModel::bounceBottom() {
  ++bottomBounceTick_;
  emit bottomBounceTickChanged();
}

void ScrollCaptureModel::setPanelHovered(bool value) {
  if (panelHovered_ == value) return;
  panelHovered_ = value;
  emit panelHoveredChanged();
}

void ScrollCaptureModel::setPanelMaxHeight(double value) {
  if (panelMaxHeight_ == value) return;
  panelMaxHeight_ = value;
  emit panelMaxHeightChanged();
}

void ScrollCaptureModel::setPanelPlacement(ScrollPanelPlacement value) {
  if (panelPlacement_ == value) return;
  panelPlacement_ = value;
  emit panelPlacementChanged();
}

// One signal follows both assignments, so a listener never sees the new image with the old size.
void ScrollCaptureModel::setReview(QImage image, QSizeF pixelSize) {
  reviewImage_ = std::move(image);
  reviewPixelSize_ = pixelSize;
  emit reviewChanged();
}

void ScrollCaptureModel::setUnsavedBubbleVisible(bool value) {
  if (unsavedBubbleVisible_ == value) return;
  unsavedBubbleVisible_ = value;
  emit unsavedBubbleVisibleChanged();
}

void ScrollCaptureModel::setAutoScrolling(bool value) {
  if (autoScrolling_ == value) return;
  autoScrolling_ = value;
  emit autoScrollingChanged();
}

}  // namespace kelvane
