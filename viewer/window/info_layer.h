// What the information panel stands in while it is open: a clear layer over the window below its
// top bar (the root view places it) that closes the panel when clicked beside it, and the panel at
// the layer's top-trailing corner, 12 px from the edges, clipped to a rounded rectangle with a
// hairline rim and the overlay shadow. It comes in and goes out fading while it slides from the
// trailing edge; on its way out it takes no clicks and deletes itself at the end.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "viewer_state.h"

class QGraphicsOpacityEffect;

namespace kelvane {

class ViewerInfoLayer : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMargin = 12;
  static constexpr int kCornerRadius = 12;
  static constexpr int kPanelWidth = 300;
  static constexpr int kTransitionMs = 220;
  static constexpr int kSlide = 28;

  // Takes `panel` as its child.
  ViewerInfoLayer(ViewerState* state, QWidget* panel, QWidget* parent);

  QWidget* panel() const { return panel_; }
  // Where the panel rests once it has come in.
  QRect panelRect() const;
  // 0 when out of sight, 1 in place.
  double progress() const { return progress_; }
  bool leaving() const { return leaving_; }
  // Goes out and deletes itself.
  void dismiss();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void setProgress(double progress);
  void place();

  QPointer<ViewerState> state_;
  QWidget* frame_;
  QWidget* panel_;
  QWidget* rim_;
  QGraphicsOpacityEffect* opacity_;
  QVariantAnimation transition_;
  double progress_ = 0;
  bool leaving_ = false;
};

}  // namespace kelvane
