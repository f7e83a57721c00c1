// What the pointer, the keys and the wheel do on the editor canvas, apart from any widget: the
// canvas feeds it its events in view points (a press is the first change of a drag, at the press
// point) with the geometry of the moment, and draws the drafts and the hover state it keeps.
// Everything it changes in the model goes through the model's operations. Main thread only.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

#include "canvas_geometry.h"
#include "editor_types.h"

namespace kelvane::cutout {

class CutoutEditorModel;

// One pointer drag as the canvas reports it: where the press was and where the pointer is now.
struct CanvasDrag {
  QPointF location;
  QPointF startLocation;
  QPointF translation() const { return location - startLocation; }
};

// A key as the canvas reports it: a Qt::Key and the modifiers held (Ctrl stands where other
// desktops have Command, Alt for Option, Meta for Control).
struct CanvasKey {
  int key = 0;
  Qt::KeyboardModifiers modifiers;
  bool autoRepeat = false;
};

class CanvasInteraction {
 public:
  // What a crop drag does: drag a corner (the opposite one stays), span a new rectangle, move it.
  struct CropDragMode {
    enum class Kind { corner, fresh, move };
    Kind kind = Kind::fresh;
    QPointF fixedCorner;
  };
  // What a move-tool drag does.
  struct MoveDragSession {
    enum class Kind { layerMove, layerScale, idle, pan };
    Kind kind = Kind::idle;
    CutoutLayerTransform base;
    QPointF anchor;
    QSizeF pixelSize;
    double startDistance = 1;
  };

  static constexpr double kCornerHitRadius = 8;
  static constexpr double kPenDragThreshold = 3;
  static constexpr double kWandClickThreshold = 4;
  static constexpr double kPenCloseRadius = 8;
  static constexpr double kMinimumScaleRatio = 0.02;
  static constexpr double kPanMargin = 200;
  static constexpr double kZoomStep = 1.25;
  static constexpr double kPixelWheelFactor = 0.004;
  static constexpr double kNotchWheelFactor = 0.04;

  explicit CanvasInteraction(CutoutEditorModel& model) : model_(model) {}

  // --- Pointer
  void dragChanged(const CanvasDrag& drag, const CanvasGeometry& geometry);
  // `modifiers` are those held at the release (the wand reads them).
  void dragEnded(const CanvasDrag& drag, const CanvasGeometry& geometry, Qt::KeyboardModifiers modifiers);
  void resetDragState();
  // The fixed corner for a scale drag when `viewPoint` lies on a corner of the active layer.
  std::optional<QPointF> layerCornerAnchor(QPointF viewPoint, const CanvasGeometry& geometry) const;
  // The magnification since the pinch began (1 at its start).
  void pinchChanged(double magnification);
  void pinchEnded();
  void hoverMoved(QPointF viewPoint);
  void hoverEnded();

  // --- Keys and wheel; true when the canvas took the event, false when it goes on to the window.
  bool keyPressed(const CanvasKey& key);
  bool keyReleased(const CanvasKey& key);
  // Ctrl+Z, Ctrl+Shift+Z and the zoom keys are the canvas's own even where a shortcut uses them.
  bool claimsShortcut(const CanvasKey& key) const;
  // Vertical deltas: in pixels (touchpads) when not 0, else in eighths of a degree.
  bool wheel(double pixelDeltaY, double angleDeltaY);

  // --- State the canvas draws and reads
  bool revealing = false;
  bool spaceHeld() const { return spaceHeld_; }
  void setSpaceHeld(bool held) { spaceHeld_ = held; }
  bool hovering() const { return hovering_; }
  const std::optional<QPointF>& hoverViewPoint() const { return hoverViewPoint_; }
  const std::optional<QRectF>& marqueeDraft() const { return marqueeDraft_; }
  const std::vector<QPointF>& lassoDraft() const { return lassoDraft_; }
  const MoveDragSession& moveSession() const { return moveSession_; }
  const CropDragMode& cropDragMode() const { return cropDragMode_; }
  bool strokeStarted() const { return strokeStarted_; }
  const std::optional<double>& pinchBase() const { return pinchBase_; }

 private:
  bool ignoringInput() const;
  void fixOrigin(const CanvasDrag& drag, const CanvasGeometry& geometry);
  void cropStart(const CanvasDrag& drag, const CanvasGeometry& geometry);
  void moveStart(const CanvasDrag& drag, const CanvasGeometry& geometry);
  void moveChanged(const CanvasDrag& drag, QPointF p, const CanvasGeometry& geometry);
  void release(const CanvasDrag& drag, const CanvasGeometry& geometry, Qt::KeyboardModifiers modifiers);

  CutoutEditorModel& model_;
  std::optional<QPointF> dragOriginImage_;
  bool strokeStarted_ = false;
  std::optional<QRectF> marqueeDraft_;
  std::vector<QPointF> lassoDraft_;
  std::optional<QSizeF> panBase_;
  std::optional<double> pinchBase_;
  bool penDragMoved_ = false;
  CropDragMode cropDragMode_;
  std::optional<QRectF> cropMoveBase_;
  MoveDragSession moveSession_;
  bool spaceHeld_ = false;
  std::optional<QPointF> hoverViewPoint_;
  bool hovering_ = false;
};

}  // namespace kelvane::cutout
