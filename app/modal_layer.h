// One modal layer of the main window: while its condition holds, a black backdrop at 0.28 over the
// whole window and the layer's card centred above it. A click on the backdrop asks to clear the
// condition; the card comes and goes with opacity and a scale from 0.96, on the shared spring
// (at once when motion is reduced). The layer follows its condition from whatever source it
// changes; it never changes the condition itself except through the backdrop's request.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "theme.h"

namespace kelvane {

class ModalLayer : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kBackdropOpacity = 0.28;

  // `onBackdrop` clears the layer's condition.
  ModalLayer(std::function<void()> onBackdrop, ui::ThemeWatcher* theme, QWidget* parent);

  // Replaces the card (owned by the layer from now on); none leaves the layer empty.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  // Shows or hides the layer, animated unless motion is reduced.
  void setPresented(bool presented);
  bool isPresented() const { return presented_; }
  // 0 hidden .. 1 fully shown; moves along the spring while animating.
  double progress() const { return progress_; }
  bool isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setProgress(double progress);
  void placeContent();
  void finishAnimation();

  std::function<void()> onBackdrop_;
  ui::ThemeWatcher* theme_;
  QPointer<QWidget> content_;
  bool presented_ = false;
  bool backdropPressed_ = false;
  double progress_ = 0.0;
  QPixmap snapshot_;  // the card while it moves
  QVariantAnimation animation_;
};

}  // namespace kelvane
