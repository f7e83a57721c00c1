// The observable state of one scrolling capture: its phase, the hint that stands in for the
// phase's own, statistics, the thumbnails of the stitched slices, toasts, the preview panel's
// placement and the finished image under review. The controller writes it (the preview panel its
// three panel fields, the review panel the discard bubble); the capture's views follow it.
// Main thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QUuid>

#include <optional>
#include <vector>

namespace kelvane {

class KVScrollCaptureController;

// Where the preview card sits beside the selection.
enum class ScrollPanelPlacement { outsideRight, outsideLeft, insideTopRight, screenTopRight };

class ScrollCaptureModel : public QObject {
  Q_OBJECT

 public:
  enum class Phase { armed, capturing, paused, bottom, review };
  // `upReview`: the user scrolled up; `fixedHeader`: frames kept failing to match.
  enum class HintOverride { upReview, fixedHeader };
  enum class ToastKind { mismatch, maxReached };

  // One thumbnail of a stitched slice, 124 points wide.
  struct PreviewSegment {
    QUuid id;
    QImage thumb;
    double displayHeight = 0;
  };

  // The card's fixed header and footer, and the strip while it is empty or at its smallest.
  static constexpr double kCardChrome = 144;
  static constexpr double kEmptyStrip = 132;
  static constexpr double kSmallestStrip = 60;

  explicit ScrollCaptureModel(QObject* parent = nullptr);

  // The live preview card's height in points: the chrome plus the strip, capped by the panel.
  double previewCardHeight() const;

  Phase phase() const { return phase_; }
  void setPhase(Phase value);
  const std::optional<HintOverride>& hintOverride() const { return hintOverride_; }
  void setHintOverride(std::optional<HintOverride> value);
  int statsHeightPx() const { return statsHeightPx_; }
  int statsSegments() const { return statsSegments_; }
  void setStats(int heightPx, int segments);
  const std::vector<PreviewSegment>& segments() const { return segments_; }
  void appendSegment(PreviewSegment segment);
  const std::optional<QUuid>& flashSegmentID() const { return flashSegmentID_; }
  void setFlashSegmentID(std::optional<QUuid> value);
  const std::optional<ToastKind>& toast() const { return toast_; }
  void setToast(std::optional<ToastKind> value);
  int hintFlashTick() const { return hintFlashTick_; }
  void flashHint();
  int bottomBounceTick() const { return bottomBounceTick_; }
  void bounceBottom();
  bool panelHovered() const { return panelHovered_; }
  void setPanelHovered(bool value);
  double panelMaxHeight() const { return panelMaxHeight_; }
  void setPanelMaxHeight(double value);
  ScrollPanelPlacement panelPlacement() const { return panelPlacement_; }
  void setPanelPlacement(ScrollPanelPlacement value);
  // The reduced copy shown in review (at most 1400 pixels wide) and the full image's pixel size.
  const QImage& reviewImage() const { return reviewImage_; }
  QSizeF reviewPixelSize() const { return reviewPixelSize_; }
  void setReview(QImage image, QSizeF pixelSize);
  bool unsavedBubbleVisible() const { return unsavedBubbleVisible_; }
  void setUnsavedBubbleVisible(bool value);
  bool autoScrolling() const { return autoScrolling_; }
  void setAutoScrolling(bool value);

  // The controller of this capture; the views reach its operations through it and do nothing
  // once it is gone.
  QPointer<KVScrollCaptureController> controller;

 signals:
  void phaseChanged();
  void hintOverrideChanged();
  void statsChanged();
  void segmentsChanged();
  void flashSegmentIDChanged();
  void toastChanged();
  void hintFlashTickChanged();
  void bottomBounceTickChanged();
  void panelHoveredChanged();
  void panelMaxHeightChanged();
  void panelPlacementChanged();
  void reviewChanged();
  void unsavedBubbleVisibleChanged();
  void autoScrollingChanged();

 private:
  Phase phase_ = Phase::armed;
  std::optional<HintOverride> hintOverride_;
  int statsHeightPx_ = 0;
  int statsSegments_ = 0;
  std::vector<PreviewSegment> segments_;
  std::optional<QUuid> flashSegmentID_;
  std::optional<ToastKind> toast_;
  int hintFlashTick_ = 0;
  int bottomBounceTick_ = 0;
  bool panelHovered_ = false;
  double panelMaxHeight_ = 320;
  ScrollPanelPlacement panelPlacement_ = ScrollPanelPlacement::outsideRight;
  QImage reviewImage_;
  QSizeF reviewPixelSize_;
  bool unsavedBubbleVisible_ = false;
  bool autoScrolling_ = false;
};

}  // namespace kelvane
