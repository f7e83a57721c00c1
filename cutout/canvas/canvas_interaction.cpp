/*
 * Turns drags, pinches, keys and wheel turns into calls on the editor model. The first change of a
 * drag fixes its origin in canvas pixels and, for crop and move, picks what the drag does; later
 * changes work from that stored start. dragEnded() lets release() finish the stroke, selection,
 * wand click or pen anchor and then clears the per-drag state. Distances that tell a hit or a
 * click are measured in view points, so they feel the same at any zoom. While ignoringInput()
 * holds, a stroke already started can still end, but new drags, pinches, key presses and wheel
 * turns do nothing.
 */
#include "canvas_interaction.h"

#include <QLineF>

#include <algorithm>
#include <array>
#include <cmath>

#include "editor_model.h"

namespace kelvane::cutout {

namespace {

double length(QPointF v) { return std::hypot(v.x(), v.y()); }

// The rectangle spanned by two points: the smaller corner and the absolute size.
QRectF spanned(QPointF a, QPointF b) {
  return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()), std::abs(b.y() - a.y())};
}

// Corners in the order they are tried: top-left, top-right, bottom-left, bottom-right.
std::array<QPointF, 4> corners(const QRectF& r) {
  return {QPointF(r.left(), r.top()), QPointF(r.right(), r.top()), QPointF(r.left(), r.bottom()),
          QPointF(r.right(), r.bottom())};
}

// The opposite corner of the first corner of `r` within the hit radius of `viewPoint`.
std::optional<QPointF> oppositeOfHitCorner(const QRectF& r, QPointF viewPoint, const CanvasGeometry& geometry) {
  for (const QPointF c : corners(r)) {
    if (length(geometry.viewPoint(c) - viewPoint) <= CanvasInteraction::kCornerHitRadius) {
      // Mirrors the corner through the centre of the rectangle: with x from 10 to 50, a hit at 10
      // gives 10 + 50 - 10 = 50.
      return QPointF(r.left() + r.right() - c.x(), r.top() + r.bottom() - c.y());
    }
  }
  return std::nullopt;
}

}  // namespace

bool CanvasInteraction::ignoringInput() const { return revealing || model_.interactionSuspended; }

void CanvasInteraction::hoverMoved(QPointF viewPoint) {
  hovering_ = true;
  hoverViewPoint_ = viewPoint;
}

void CanvasInteraction::hoverEnded() {
  hovering_ = false;
  hoverViewPoint_.reset();
}

// An empty dragOriginImage_ is what marks the next change as the first of a new drag, so this has
// to run when a drag is over.
void CanvasInteraction::resetDragState() {
  dragOriginImage_.reset();
  panBase_.reset();
  cropMoveBase_.reset();
  penDragMoved_ = false;
  strokeStarted_ = false;
  cropDragMode_ = {};
  moveSession_ = {};
}

std::optional<QPointF> CanvasInteraction::layerCornerAnchor(QPointF viewPoint, const CanvasGeometry& geometry) const {
  const auto frame = model_.layerFrame(model_.activeLayer());
  if (!frame) {
    return std::nullopt;
  }
  return oppositeOfHitCorner(*frame, viewPoint, geometry);
}

void CanvasInteraction::fixOrigin(const CanvasDrag& drag, const CanvasGeometry& geometry) {
  dragOriginImage_ = geometry.canvasPoint(drag.startLocation);
}

// Needs dragOriginImage_, so fixOrigin() comes first. A corner of the draft wins over its inside;
// a press elsewhere, or without a draft, keeps the default mode and spans a new rectangle.
void CanvasInteraction::cropStart(const CanvasDrag& drag, const CanvasGeometry& geometry) {
  cropDragMode_ = {};
  cropMoveBase_.reset();
  if (const auto draft = model_.cropDraft()) {
    if (const auto fixed = oppositeOfHitCorner(*draft, drag.startLocation, geometry)) {
      cropDragMode_ = {CropDragMode::Kind::corner, *fixed};
    } else if (draft->contains(*dragOriginImage_)) {
      cropDragMode_.kind = CropDragMode::Kind::move;
      // The draft as it was at the press. The move adds the whole distance to this copy, not to
      // the draft it keeps replacing.
      cropMoveBase_ = draft;
    }
  }
}

// Tries the choices in order: held space pans, a corner of the active layer scales it, a layer
// under the press moves, and a press on no layer pans when zoomed in. At a zoom of 1 or less that
// last case stays idle. Needs dragOriginImage_.
void CanvasInteraction::moveStart(const CanvasDrag& drag, const CanvasGeometry& geometry) {
  moveSession_ = {};
  if (spaceHeld_) {
    moveSession_.kind = MoveDragSession::Kind::pan;
    panBase_ = model_.panOffset();
    return;
  }
  if (const auto anchor = layerCornerAnchor(drag.startLocation, geometry)) {
    // Pushed once at the press, before the transform changes; moveChanged() pushes nothing, so a
    // drag does not fill the history with its steps.
    model_.pushUndo();
    // The start distance is held at 1 canvas pixel or more, because moveChanged() divides by it.
    moveSession_ = {MoveDragSession::Kind::layerScale, model_.activeTransform(), *anchor, model_.activeLayerPixelSize(),
                    std::max(length(*dragOriginImage_ - *anchor), 1.0)};
    return;
  }
  if (const auto hit = model_.hitTestLayer(*dragOriginImage_)) {
    // The hit layer becomes active first, so that the transform read below is its own and not that
    // of the layer active before.
    model_.setActiveLayer(*hit);
    model_.pushUndo();
    moveSession_.kind = MoveDragSession::Kind::layerMove;
    moveSession_.base = model_.activeTransform();
    return;
  }
  if (model_.zoomFactor() > 1) {
    moveSession_.kind = MoveDragSession::Kind::pan;
    panBase_ = model_.panOffset();
  }
}

// Works each time from the values stored at the press, not from the last change, so rounding does
// not build up during a long drag.
void CanvasInteraction::moveChanged(const CanvasDrag& drag, QPointF p, const CanvasGeometry& geometry) {
  const QPointF origin = *dragOriginImage_;
  const auto& session = moveSession_;
  switch (session.kind) {
    case MoveDragSession::Kind::layerMove:
      model_.setActiveTransform(session.base.offset + (p - origin), session.base.scale);
      break;
    case MoveDragSession::Kind::layerScale: {
      // Twice the start distance from the anchor doubles the scale. The floor of 0.02 keeps the
      // layer from shrinking to nothing when the pointer reaches the anchor.
      const double ratio = std::max(length(p - session.anchor) / session.startDistance, kMinimumScaleRatio);
      const double scaled = session.base.scale * ratio;
      const QSizeF size = session.pixelSize;
      // u and v are the anchor's place as fractions of the layer's size, needed to keep it still.
      // With offset 100, scale 0.5 and width 400, an anchor at 300 has u = 200 / 200 = 1. At ratio
      // 2 the scale is 1 and the new offset 300 - 1 * 400 * 1 = -100, so the right edge stays at
      // 300.
      const double u =
          size.width() > 0 ? (session.anchor.x() - session.base.offset.x()) / (session.base.scale * size.width()) : 0;
      const double v =
          size.height() > 0 ? (session.anchor.y() - session.base.offset.y()) / (session.base.scale * size.height()) : 0;
      model_.setActiveTransform(
          QPointF(session.anchor.x() - u * size.width() * scaled, session.anchor.y() - v * size.height() * scaled),
          scaled);
      break;
    }
    case MoveDragSession::Kind::idle: break;
    case MoveDragSession::Kind::pan: {
      const QSizeF base = panBase_.value_or(QSizeF(0, 0));
      const QPointF t = drag.translation();
      // Pan is counted from the centred position: a picture shown 800 wide can go 400 + 200 = 600
      // view points to either side.
      const double limitX = geometry.displayRect.width() * 0.5 + kPanMargin;
      const double limitY = geometry.displayRect.height() * 0.5 + kPanMargin;
      model_.setPanOffset(QSizeF(std::clamp(base.width() + t.x(), -limitX, limitX),
                                 std::clamp(base.height() + t.y(), -limitY, limitY)));
      break;
    }
  }
}

void CanvasInteraction::dragChanged(const CanvasDrag& drag, const CanvasGeometry& geometry) {
  if (ignoringInput()) {
    return;
  }
  hoverMoved(drag.location);
  const CutoutEditorTool tool = model_.tool();
  const QPointF p = geometry.canvasPoint(drag.location);
  // Has to be read before fixOrigin() fills the origin. The brush tools go by strokeStarted_
  // instead.
  const bool first = !dragOriginImage_.has_value();
  switch (tool) {
    case CutoutEditorTool::restore:
    case CutoutEditorTool::erase:
      if (!strokeStarted_) {
        strokeStarted_ = true;
        // Begins at the press point, even if the pointer has already moved on by this change; the
        // current point is added right after.
        model_.beginStroke(geometry.canvasPoint(drag.startLocation));
      }
      model_.continueStroke(p);
      return;
    case CutoutEditorTool::wand: return;
    case CutoutEditorTool::rectSelect:
      if (first) fixOrigin(drag, geometry);
      marqueeDraft_ = spanned(*dragOriginImage_, p);
      return;
    case CutoutEditorTool::lasso:
      if (first) {
        fixOrigin(drag, geometry);
        lassoDraft_ = {*dragOriginImage_};
      }
      lassoDraft_.push_back(p);
      return;
    case CutoutEditorTool::pen: {
      if (first) {
        fixOrigin(drag, geometry);
        penDragMoved_ = false;
      }
      // Up to 3 view points may still be a click, which release() turns into an anchor without a
      // handle.
      if (length(drag.translation()) <= kPenDragThreshold) {
        return;
      }
      // The anchor is added once, at the press point. Later changes only pull its handle, given
      // relative to that point.
      if (!penDragMoved_) {
        penDragMoved_ = true;
        auto anchors = model_.penAnchors();
        anchors.push_back({*dragOriginImage_, std::nullopt});
        model_.setPenAnchors(std::move(anchors));
      }
      model_.setLastPenAnchorHandle(p - *dragOriginImage_);
      return;
    }
    case CutoutEditorTool::crop: {
      if (first) {
        fixOrigin(drag, geometry);
        cropStart(drag, geometry);
      }
      const QRectF canvas(0, 0, model_.canvasWidth(), model_.canvasHeight());
      switch (cropDragMode_.kind) {
        case CropDragMode::Kind::corner:
          // spanned() puts the corners in order, so dragging across the fixed corner flips the
          // rectangle and never gives it a negative size.
          model_.setCropDraft(spanned(cropDragMode_.fixedCorner, p).intersected(canvas));
          break;
        case CropDragMode::Kind::fresh: model_.setCropDraft(spanned(*dragOriginImage_, p).intersected(canvas)); break;
        case CropDragMode::Kind::move: {
          if (!cropMoveBase_) break;
          const QRectF r = cropMoveBase_->translated(p - *dragOriginImage_);
          // Keeps the size and limits the position: a draft 300 wide on a canvas of 1000 has its
          // left edge held between 0 and 700. The inner maximum keeps that upper limit from going
          // below 0 for a draft wider than the canvas.
          const double x = std::min(std::max(r.left(), 0.0), std::max(canvas.width() - r.width(), 0.0));
          const double y = std::min(std::max(r.top(), 0.0), std::max(canvas.height() - r.height(), 0.0));
          model_.setCropDraft(QRectF(x, y, r.width(), r.height()));
          break;
        }
      }
      return;
    }
    case CutoutEditorTool::move:
      if (first) {
        fixOrigin(drag, geometry);
        moveStart(drag, geometry);
      }
      moveChanged(drag, p, geometry);
      return;
  }
}

void CanvasInteraction::release(const CanvasDrag& drag, const CanvasGeometry& geometry,
                                Qt::KeyboardModifiers modifiers) {
  switch (model_.tool()) {
    case CutoutEditorTool::restore:
    case CutoutEditorTool::erase: model_.endStroke(); return;
    case CutoutEditorTool::rectSelect:
      if (marqueeDraft_) model_.selectRect(*marqueeDraft_);
      marqueeDraft_.reset();
      return;
    case CutoutEditorTool::lasso:
      model_.selectLasso(lassoDraft_);
      lassoDraft_.clear();
      return;
    case CutoutEditorTool::wand: {
      // Only a click selects; a release more than 4 view points from the press does nothing.
      if (length(drag.translation()) > kWandClickThreshold) return;
      // Shift is tested first, so it wins when Alt is held as well.
      const CutoutWandMode mode = modifiers.testFlag(Qt::ShiftModifier) ? CutoutWandMode::add
                                  : modifiers.testFlag(Qt::AltModifier) ? CutoutWandMode::subtract
                                                                        : CutoutWandMode::replace;
      model_.wandSelect(geometry.canvasPoint(drag.location), mode);
      return;
    }
    case CutoutEditorTool::pen: {
      // The drag has already added its anchor, so the release must not add a second one.
      if (penDragMoved_) return;
      const QPointF p = geometry.canvasPoint(drag.location);
      const auto& anchors = model_.penAnchors();
      // Closing takes at least three anchors and a click near the first. The canvas distance is
      // turned into view points: 10 pixels at a scale of 0.5 are 5, inside the radius of 8.
      if (anchors.size() >= 3 && length(p - anchors.front().point) * geometry.viewScale() < kPenCloseRadius) {
        model_.commitPenPath();
        return;
      }
      auto next = anchors;
      next.push_back({dragOriginImage_.value_or(p), std::nullopt});
      model_.setPenAnchors(std::move(next));
      return;
    }
    // Their changes reached the model during the drag, so nothing is left to commit.
    case CutoutEditorTool::crop:
    case CutoutEditorTool::move: return;
  }
}

void CanvasInteraction::dragEnded(const CanvasDrag& drag, const CanvasGeometry& geometry,
                                  Qt::KeyboardModifiers modifiers) {
  if (ignoringInput()) {
    // Ending a stroke is no new input: its last dabs are composed, so a save made now has them.
    if (strokeStarted_) model_.endStroke();
  } else {
    release(drag, geometry, modifiers);
  }
  // Comes last, because release() still reads the origin and penDragMoved_.
  resetDragState();
}

void CanvasInteraction::pinchChanged(double magnification) {
  if (ignoringInput()) {
    return;
  }
  if (!pinchBase_) {
    pinchBase_ = model_.zoomFactor();
  }
  // The magnification counts from the start of the pinch, so it multiplies the stored base. From
  // zoom 2, reports of 1.1 and 1.2 ask for 2.2 and then 2.4; multiplying the current zoom would
  // compound them to 2.64.
  model_.setZoom(magnification * *pinchBase_);
}

void CanvasInteraction::pinchEnded() { pinchBase_.reset(); }

// --- Keys and wheel

namespace {

// Matches with Shift held too; keyPressed() then tells redo from undo.
bool isCtrlZ(const CanvasKey& k) { return k.modifiers.testFlag(Qt::ControlModifier) && k.key == Qt::Key_Z; }
bool isZoomIn(const CanvasKey& k) {
  // The equals key counts as well, so zooming in needs no Shift on layouts where plus shares that
  // key.
  return k.modifiers.testFlag(Qt::ControlModifier) && (k.key == Qt::Key_Plus || k.key == Qt::Key_Equal);
}
bool isZoomOut(const CanvasKey& k) {
  return k.modifiers.testFlag(Qt::ControlModifier) && (k.key == Qt::Key_Minus || k.key == Qt::Key_Underscore);
}

}  // namespace

bool CanvasInteraction::claimsShortcut(const CanvasKey& key) const {
  return !ignoringInput() && (isCtrlZ(key) || isZoomIn(key) || isZoomOut(key));
}

// The release is recorded even while input is ignored; otherwise space would still count as held
// afterwards and the next move drag would pan.
bool CanvasInteraction::keyReleased(const CanvasKey& key) {
  if (key.key == Qt::Key_Space) {
    // A repeating key sends releases flagged as repeats between its presses: the key is still down.
    if (!key.autoRepeat) spaceHeld_ = false;
    return !ignoringInput();
  }
  return false;
}

bool CanvasInteraction::keyPressed(const CanvasKey& key) {
  if (ignoringInput()) {
    return false;
  }
  const auto mods = key.modifiers;
  if (isCtrlZ(key)) {
    if (mods.testFlag(Qt::ShiftModifier)) {
      model_.redo();
    } else {
      model_.undo();
    }
    return true;
  }
  if (isZoomIn(key)) {
    model_.setZoom(model_.zoomFactor() * kZoomStep);
    return true;
  }
  if (isZoomOut(key)) {
    model_.setZoom(model_.zoomFactor() / kZoomStep);
    return true;
  }
  switch (key.key) {
    case Qt::Key_Space:
      if (!key.autoRepeat) spaceHeld_ = true;
      return true;
    case Qt::Key_Escape:
      // Each press drops one thing: the open pen path, else the crop draft, else the selection.
      // With none of them the key goes on to the window.
      if (!model_.penAnchors().empty()) {
        model_.setPenAnchors({});
      } else if (model_.cropDraft()) {
        model_.setCropDraft(std::nullopt);
      } else if (model_.selection()) {
        model_.setSelection(std::nullopt);
      } else {
        return false;
      }
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (model_.tool() == CutoutEditorTool::pen && model_.penAnchors().size() >= 3) {
        model_.commitPenPath();
        return true;
      }
      if (model_.tool() == CutoutEditorTool::crop && model_.cropDraft()) {
        model_.applyCrop();
        return true;
      }
      return false;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      // With Ctrl held, or without a selection, the key is left to the window.
      if (!mods.testFlag(Qt::ControlModifier) && model_.selection()) {
        model_.deleteSelection();
        return true;
      }
      return false;
    default: break;
  }
  // Keeps combinations such as Ctrl+C from picking a tool. Shift is not in the mask, so a shifted
  // letter still works.
  if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
    return false;
  }
  static constexpr std::array<std::pair<int, CutoutEditorTool>, 8> kToolKeys = {{
      {Qt::Key_V, CutoutEditorTool::move},
      {Qt::Key_R, CutoutEditorTool::restore},
      {Qt::Key_E, CutoutEditorTool::erase},
      {Qt::Key_M, CutoutEditorTool::rectSelect},
      {Qt::Key_L, CutoutEditorTool::lasso},
      {Qt::Key_W, CutoutEditorTool::wand},
      {Qt::Key_P, CutoutEditorTool::pen},
      {Qt::Key_C, CutoutEditorTool::crop},
  }};
  for (const auto& [code, tool] : kToolKeys) {
    if (key.key == code) {
      model_.selectTool(tool);
      return true;
    }
  }
  return false;
}

bool CanvasInteraction::wheel(double pixelDeltaY, double angleDeltaY) {
  if (ignoringInput() || !hovering_) {
    return false;
  }
  const bool precise = pixelDeltaY != 0;
  const double d = precise ? pixelDeltaY : angleDeltaY / 120;
  if (d == 0 || !std::isfinite(d)) {
    return false;
  }
  // One wheel notch of 120 gives d = 1 and a factor of 1.04; a touchpad delta of 10 pixels gives
  // 10 * 0.004 + 1 = 1.04 too.
  const double f = precise ? kPixelWheelFactor : kNotchWheelFactor;
  model_.setZoom((d * f + 1) * model_.zoomFactor());
  return true;
}

}  // namespace kelvane::cutout
