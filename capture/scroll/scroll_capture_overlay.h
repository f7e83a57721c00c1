// The scroll frame: what the capture overlay shows over the whole display while a scrolling capture
// runs. Around the selection, a frame in the brand colour with L-shaped corner marks that glow and
// breathe while frames are being captured; the eight resize handles while the capture is armed
// (dragging one resizes the selection); a hint bubble beside the selection whose text and colour
// follow the capture. In review, instead, the review card in the middle of the display and, after
// the size limit ended the capture, a toast near the top. A child of the overlay window over its
// whole area, so the overlay keeps the keyboard; it writes only the overlay model's selection.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "overlay_model.h"
#include "scroll_capture_model.h"
#include "scroll_views_paint.h"
#include "selection_geometry.h"
#include "theme.h"

namespace kelvane {

class LongShotReviewPanel;

class ScrollCaptureOverlay : public QWidget {
 public:
  ScrollCaptureOverlay(KVOverlayModel& model, std::shared_ptr<ScrollCaptureModel> scroll, QWidget* parent);

  // Shows the frame on `overlay` whenever its model is scrolling with a session; once per window.
  static void attach(KVOverlayModel& model, QWidget& overlay);
  // The frame shown on `overlay` now, if any.
  static ScrollCaptureOverlay* on(QWidget& overlay);

  // The hint's text key and colour for the model's state.
  static const char* hintKey(const ScrollCaptureModel& scroll);
  static QColor hintColor(const ScrollCaptureModel& scroll);

  struct ResizeDrag {
    Handle handle;
    QRectF start;
  };
  const std::optional<ResizeDrag>& resizeDrag() const { return resizeDrag_; }
  bool breathing() const { return breathing_->state() == QAbstractAnimation::Running; }
  bool hintDimmed() const { return hintDimmed_; }
  QRectF hintRect() const;
  LongShotReviewPanel* reviewPanel() const { return review_; }
  bool limitToastShown() const { return limitToast_->level() > 0; }
  void setScheme(ui::ColorScheme scheme);
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void phaseChanged();
  void flashHint();
  void placeReview();
  void paintFrame(QPainter& p, const QRectF& s) const;
  void paintHint(QPainter& p, const QRectF& s) const;

  QPointer<KVOverlayModel> model_;
  std::shared_ptr<ScrollCaptureModel> scroll_;
  ui::ColorScheme scheme_;
  bool reduceMotion_;
  std::optional<ResizeDrag> resizeDrag_;
  std::optional<QPointF> pressAt_;
  bool dragIgnored_ = false;
  scroll_views::LevelAnimation* breathing_;
  scroll_views::LevelAnimation* dim_;
  scroll_views::LevelAnimation* limitToast_;
  bool hintDimmed_ = false;
  int flashToken_ = 0;
  LongShotReviewPanel* review_ = nullptr;
};

}  // namespace kelvane
