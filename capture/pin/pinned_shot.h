// Pinned captures: an image floating above other windows in a small borderless panel placed exactly
// over the region it was captured from, on every desktop and out of the taskbar, never focused.
// Dragging the image moves the panel, the eight grips in its margin resize it (never below its
// minimum), and a close button shows while the pointer is over the image. One controller owns
// every open panel until its close button is pressed. Main thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "pinned_geometry.h"

class QTimer;
class QVariantAnimation;

namespace kelvane {

class Scheduler;
class PinnedResizeGrip;

class PinnedShotView : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kCorner = 6;
  static constexpr int kCloseSize = 22;
  static constexpr int kCloseInset = kPinMargin + 6;
  static constexpr int kFadeMs = 140;
  static constexpr int kHoverPollMs = 150;
  // How long the size must hold still after a resize step before the image is drawn smoothly again.
  static constexpr int kSettleMs = 150;

  // `display` is the pinned rectangle's size in points; the image keeps its own pixels. With
  // `compositing` the margin shows a shadow, else the panel is cut to the image's rounded shape.
  PinnedShotView(const QImage& image, QSizeF display, QSize minimumFrame, bool compositing, QWidget* parent = nullptr);

  std::function<void()> onClose;

  // The image's place inside the panel.
  QRectF imageRect() const;
  QRect closeButtonRect() const;
  bool hovering() const { return hovering_; }
  double closeOpacity() const { return closeOpacity_; }
  const std::vector<PinnedResizeGrip*>& grips() const { return grips_; }
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateHover();
  void setHovering(bool value);
  // Once the panel is on the screen: Qt is told where the X server has it, should they differ.
  void adoptServerPlace();
  void layOutGrips();
  void updateMask();
  // The squares at the image's four corners that its rounding cuts into.
  static QRegion cornerSquares(const QRectF& area);

  QImage image_;
  bool compositing_;
  std::vector<PinnedResizeGrip*> grips_;
  bool hovering_ = false;
  // Whether the panel's place was compared with the server's since it was last shown.
  bool placeAdopted_ = false;
  double closeOpacity_ = 0;
  QVariantAnimation* closeFade_;
  QTimer* hoverPoll_;
  // Runs while the panel is being resized: until it ends the image is drawn without smoothing.
  QTimer* settle_;
  // What a paint left out because no screen showed it; drawn when a move may bring it into view.
  QRegion unpainted_;
  QWidget* closeButton_ = nullptr;
  // Where the pointer holds the panel while the image is dragged (X11).
  std::optional<QPointF> dragOffset_;
};

// One of the eight grips: a strip along an edge or a square at a corner.
class PinnedResizeGrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHit = 26;
  static constexpr int kCornerHit = 36;
  static constexpr int kCloseCornerHit = 24;

  PinnedResizeGrip(PinnedResizeEdges edges, QSize minimumFrame, QWidget* parent);
  PinnedResizeEdges edges() const { return edges_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  PinnedResizeEdges edges_;
  QSize minimumFrame_;
  std::optional<QRect> startFrame_;
  std::optional<QPointF> startMouse_;
};

class PinnedShotWindowController : public QObject {
  Q_OBJECT
 public:
  static PinnedShotWindowController& shared();
  // `scheduler` ends the fades (the system one when null); `compositing` none asks the desktop.
  explicit PinnedShotWindowController(Scheduler* scheduler = nullptr, std::optional<bool> compositing = std::nullopt,
                                      QObject* parent = nullptr);
  ~PinnedShotWindowController() override;

  // Shows `image` over `rect` (desktop points) in a new panel in front of the others; nothing when a
  // side is below 1 point or not a number. Returns the panel.
  PinnedShotView* pin(const QImage& image, const QRectF& rect);
  // Takes the panel off the list and fades it out; a panel not listed is left alone.
  void close(PinnedShotView* panel);

  // The open panels, oldest first.
  const std::vector<PinnedShotView*>& panels() const { return panels_; }

 private:
  Scheduler& scheduler() const;
  bool compositing() const;

  Scheduler* scheduler_;
  std::optional<bool> compositing_;
  std::vector<PinnedShotView*> panels_;
  // Panels fading out, deleted with the controller if it goes first.
  std::vector<QPointer<PinnedShotView>> closing_;
};

}  // namespace kelvane
