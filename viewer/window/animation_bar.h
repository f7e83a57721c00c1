// The capsule of playback controls an animated picture gets at the bottom of the canvas: play and
// pause, one frame back and forward with the frame counter between them, the playback speed and
// saving the frame shown. It keeps no state of its own; everything follows the window's
// ViewerState, and every button calls one of its playback operations.
#pragma once

#include <QPointer>
#include <QWidget>

#include "viewer_state.h"

class QLabel;

namespace kelvane {

class ViewerHUDButton;

// "3 / 12": the frame shown (counted from 1) of at least one frame.
QString viewerFrameCounterText(int frameIndex, int frameCount);
// "1×", "2×", "0.5×": whole speeds without decimals, others in their shortest form.
QString viewerSpeedText(double speed);

class ViewerAnimationBar : public QWidget {
  Q_OBJECT
 public:
  // Distance of the bar from the canvas's bottom edge: a single picture, or room for the filmstrip.
  static constexpr int kBottomMarginSingle = 16;
  static constexpr int kBottomMarginSequence = 76;

  explicit ViewerAnimationBar(ViewerState* state, QWidget* parent = nullptr);

  // The distance from the canvas's bottom for the window's sequence.
  int bottomMargin() const;

  ViewerHUDButton* playButton() const { return play_; }
  ViewerHUDButton* backwardButton() const { return backward_; }
  ViewerHUDButton* forwardButton() const { return forward_; }
  ViewerHUDButton* speedButton() const { return speed_; }
  ViewerHUDButton* saveFrameButton() const { return saveFrame_; }
  QString counterText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  QPointer<ViewerState> state_;
  ViewerHUDButton* play_;
  ViewerHUDButton* backward_;
  QLabel* counter_;
  ViewerHUDButton* forward_;
  ViewerHUDButton* speed_;
  ViewerHUDButton* saveFrame_;
};

}  // namespace kelvane
