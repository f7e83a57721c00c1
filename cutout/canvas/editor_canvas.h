// The cut-out editor's canvas: one painted widget showing a CutoutEditorModel fitted into its
// content, zoomed and panned by the model, over the checkerboard, with the overlays on top, and
// taking the pointer, the wheel and (within its window) the keys. The picture under the overlays
// (backdrop, checkerboard, background, subject, layers) is kept as an image at view resolution and
// built again only when the model or the geometry changes; the overlays are painted over it on
// every repaint. A new model plays a short reveal once: the original wiped away from right to left.
//
// The model must outlive the canvas. The widget keeps room for its card shadow around the content;
// view points are relative to contentRect().
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

#include "canvas_geometry.h"
#include "canvas_interaction.h"
#include "picture_levels.h"
#include "theme.h"

namespace kelvane {
class Scheduler;
}

namespace kelvane::cutout {

class CutoutEditorModel;

class CutoutEditorCanvas : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRevealMilliseconds = 1200;
  static constexpr int kRevealEndMilliseconds = 1300;
  static constexpr int kDashIntervalMilliseconds = 50;
  static constexpr double kCornerRadius = 16;

  // `scheduler` times the end of the reveal (the system's when null); it must outlive the canvas.
  explicit CutoutEditorCanvas(CutoutEditorModel& model, QWidget* parent = nullptr, ui::ThemeWatcher* theme = nullptr,
                              Scheduler* scheduler = nullptr);
  ~CutoutEditorCanvas() override;

  // The content's rectangle in the widget (the widget less its shadow's room).
  QRect contentRect() const;
  CanvasGeometry geometry() const;
  CanvasInteraction& interaction() { return interaction_; }
  const CanvasInteraction& interaction() const { return interaction_; }

  double revealProgress() const { return revealProgress_; }
  bool revealing() const { return interaction_.revealing; }
  // The sweep's animation, so that a test can hold it at a point of its curve.
  QVariantAnimation& revealAnimation() { return reveal_; }
  bool dashesMoving() const { return dashTimer_.isActive(); }
  bool keyFilterInstalled() const { return filterInstalled_; }
  // How many times the stage picture was built; for tests and the benchmark.
  int stageBuilds() const { return stageBuilds_; }
  // How many times a pan moved the stage picture instead of drawing it again.
  int stageScrolls() const { return stageScrolls_; }
  // The cursor the canvas asks for; none leaves the window's own.
  std::optional<Qt::CursorShape> currentCursor() const;

  QSize sizeHint() const override { return {720, 540}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointF toView(QPointF widgetPoint) const;
  void startReveal();
  void revealEnded();
  void refreshState();
  void updateCursor();
  void updateDashTimer();
  bool filterKey(QObject* watched, QEvent* event);
  void buildStage(const CanvasGeometry& geometry, double dpr);
  // Draws the stage again within `clip` (view points), or wholly without one.
  void drawStage(const CanvasGeometry& geometry, const std::optional<QRectF>& clip);
  void paintReveal(QPainter& painter, const CanvasGeometry& geometry, double dpr);

  CutoutEditorModel& model_;
  ui::ThemeWatcher* theme_;
  Scheduler* scheduler_;
  CanvasInteraction interaction_;
  double revealProgress_ = 1;
  QVariantAnimation reveal_;
  QTimer dashTimer_;
  bool filterInstalled_ = false;
  std::optional<QPointF> dragStart_;
  double pinchMagnification_ = 1;

  // The stage picture and what it was built from.
  struct StageKey {
    QRectF displayRect;
    QSize pixels;
    double dpr = 1;
    ui::ColorScheme scheme = ui::ColorScheme::light;
    uint64_t revision = 0;
    bool operator==(const StageKey&) const = default;
  };
  // The stage built for `key` moved as a pan moves it from what stageKey_ describes, and only the
  // uncovered strips drawn; false (nothing done) unless the two differ by a move of whole device
  // pixels smaller than the stage.
  bool scrollStage(const CanvasGeometry& geometry, const StageKey& key);
  QImage stage_;
  std::optional<StageKey> stageKey_;
  uint64_t stageRevision_ = 0;
  // Rows of the subject changed since the stage was built (a brush stroke), and the subject
  // picture the stage shows: the stage and the smaller copies are remade in those rows only.
  // The canvas reads the subject only while it builds the stage and hears of every change to
  // it, so it does not hold the picture: a model alone with it patches it in place during a
  // stroke instead of copying it whole.
  std::optional<std::pair<int, int>> dirtySubjectRows_;
  std::weak_ptr<const QImage> shownSubject_;
  int stageBuilds_ = 0;
  int stageScrolls_ = 0;
  PictureLevels levels_;
  QImage sweep_;
};

}  // namespace kelvane::cutout
