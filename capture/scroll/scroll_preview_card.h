// The live preview card: the content of the preview panel window beside the selection. It shows
// the capture as it grows (a status dot and title, a close button, the stitched slices as a strip
// of thumbnails with the newest at the bottom, the stitched height and slice count, the button that
// starts or stops automatic scrolling and the Done button) and, above the card, a warning when a
// frame could not be matched. It follows the scroll model and reports its buttons through three
// callbacks; the window's size comes from the panel's placement alone.
#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "scroll_capture_model.h"
#include "scroll_views_geometry.h"
#include "scroll_views_paint.h"
#include "theme.h"

namespace kelvane {

struct ScrollPreviewActions {
  std::function<void()> onComplete;
  std::function<void()> onCancel;
  std::function<void()> onToggleAuto;
};

class ScrollPreviewPanelView : public QWidget {
 public:
  ScrollPreviewPanelView(std::shared_ptr<ScrollCaptureModel> scroll, ScrollPreviewActions actions,
                         ui::ColorScheme scheme, bool reduceMotion, QWidget* parent = nullptr);

  // The parts of the card a pointer can be over.
  enum class Part { none, close, strip, autoToggle, done, card };

  // The card's rectangle inside the view (below the toast slot).
  QRectF cardRect() const;
  QRectF closeRect() const;
  QRectF stripRect() const;
  QRectF autoRect() const;
  QRectF doneRect() const;
  QRectF toastRect() const;
  Part partAt(QPointF point) const;
  // What the view shows now; for tests.
  bool toastShown() const;
  bool stripFadeShown() const;
  Part hovered() const { return hovered_; }
  bool dotPulsing() const { return dot_->state() == QAbstractAnimation::Running; }
  double bounceScale() const { return bounceScale_; }
  double cardOpacity() const;
  QString statsText() const;
  void setScheme(ui::ColorScheme scheme);
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
  // Without a compositor the window is cut to the card and drawn without its shadow.
  void setCompositing(bool compositing);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void phaseChanged();
  void flashChanged();
  void toastChanged();
  void bounce();
  void setHovered(Part part);
  void paintToast(QPainter& p) const;
  void paintCard(QPainter& p) const;
  void paintStrip(QPainter& p, const QRectF& strip) const;
  void paintEmpty(QPainter& p, const QRectF& strip) const;
  void paintButtons(QPainter& p) const;

  std::shared_ptr<ScrollCaptureModel> scroll_;
  ScrollPreviewActions actions_;
  ui::ColorScheme scheme_;
  bool reduceMotion_;
  bool compositing_ = true;
  Part hovered_ = Part::none;
  Part pressed_ = Part::none;
  double bounceScale_ = 1.0;
  scroll_views::LevelAnimation* dot_;
  scroll_views::LevelAnimation* flash_;
  scroll_views::LevelAnimation* toast_;
  scroll_views::LevelAnimation* auto_;
  QVariantAnimation* bounce_;
  // The slice the flash colour is on (it stays while the flash fades).
  std::optional<QUuid> flashID_;
  // The toast being shown or fading out.
  bool toastMismatch_ = false;
};

}  // namespace kelvane
