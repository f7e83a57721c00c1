/*
 * Sorts raw pointer events into clicks and drags and hands the outcome to the overlay model. press
 * stores the start point, moveTo decides when the pointer has gone far enough for a drag, and
 * release ends the gesture, so they have to come in that order. The first drag step fixes
 * dragMode_ from the press point, and later steps work from the rectangle stored there. When the
 * purpose is recording, the result leaves through onRecordConfirm instead of being confirmed in
 * the model.
 */
#include "selection_interaction.h"

#include <cmath>

namespace kelvane {

using SubState = KVOverlayModel::SubState;

void SelectionInteraction::hover(std::optional<QPointF> point) {
  if (!model_ || model_->subState() != SubState::framing) return;
  if (model_->mode() == KVCaptureMode::region) handleRegionHover(point);
  if (model_->mode() == KVCaptureMode::window) handleWindowHover(point);
}

void SelectionInteraction::press(QPointF point) {
  pressPoint_ = point;
  dragging_ = false;
}

void SelectionInteraction::moveTo(QPointF point, QSizeF view) {
  if (!model_ || !pressPoint_) return;
  if (!dragging_) {
    const QPointF d = point - *pressPoint_;
    // Straight-line distance from the press: (2, 2) is about 2.83 and still a click, (3, 0) is
    // exactly 3 and starts a drag. Once dragging_ is set, coming back to the start does not undo
    // it.
    if (std::hypot(d.x(), d.y()) < kDragThreshold) return;
    dragging_ = true;
  }
  if (model_->subState() == SubState::annotating) {
    annotateDragChanged(*pressPoint_, point, view);
  } else if (model_->subState() == SubState::framing && model_->mode() == KVCaptureMode::region) {
    regionDragChanged(*pressPoint_, point, view);
  }
}

void SelectionInteraction::release(QPointF point, QSizeF view) {
  if (!pressPoint_) return;
  // The release point counts as a last move, so a quick drag that sent no move event in between is
  // still seen as a drag.
  moveTo(point, view);
  const bool wasDrag = dragging_;
  pressPoint_.reset();
  dragging_ = false;
  if (!model_) return;
  if (!wasDrag) return click(view);
  if (dragMode_ && model_->subState() == SubState::annotating) return annotateDragEnded();
  // A drag while framing in window or full mode leaves dragMode_ empty, so it ends here with no
  // pick and no selection.
  if (dragMode_) regionDragEnded();
}

void SelectionInteraction::click(QSizeF view) {
  if (model_->subState() != SubState::framing) return;
  switch (model_->mode()) {
    case KVCaptureMode::region: return pickWindow(model_->snapWindowCandidate());
    case KVCaptureMode::window: return pickWindow(model_->hoveredWindow());
    case KVCaptureMode::full: return confirmFullScreen(view);
  }
}

std::optional<std::uint32_t> SelectionInteraction::windowAt(QPointF point) const {
  // The first match wins, so where windows overlap the order of the list decides.
  for (const KVCapturedWindow& window : model_->captured.windows)
    if (window.localRect.contains(point)) return window.id;
  return std::nullopt;
}

void SelectionInteraction::handleRegionHover(std::optional<QPointF> point) {
  if (!model_) return;
  if (!point) return model_->setHoveredWindowID(std::nullopt);
  if (model_->subState() != SubState::framing || model_->selection() || model_->delaySeconds != 0 || dragMode_) {
    // Written only when set, so moving over a selection does not republish the model.
    if (model_->hoveredWindowID()) model_->setHoveredWindowID(std::nullopt);
    return;
  }
  model_->setHoveredWindowID(windowAt(*point));
}

void SelectionInteraction::handleWindowHover(std::optional<QPointF> point) {
  if (!model_) return;
  model_->setHoveredWindowID(point ? windowAt(*point) : std::nullopt);
}

void SelectionInteraction::pickWindow(const std::optional<KVCapturedWindow>& window) {
  if (!model_ || !window) return;
  if (model_->purpose() == KVOverlayModel::Purpose::record) {
    if (model_->onRecordConfirm) model_->onRecordConfirm(KVRecordTarget::Window{window->id, window->localRect});
    return;
  }
  if (model_->onWindowPick) model_->onWindowPick(*window);
}

void SelectionInteraction::confirmFullScreen(QSizeF view) {
  if (!model_) return;
  if (model_->purpose() == KVOverlayModel::Purpose::record) {
    if (model_->onRecordConfirm) model_->onRecordConfirm(KVRecordTarget::Full{});
    return;
  }
  model_->confirmSelection(QRectF(QPointF(0, 0), view));
}

std::optional<DragMode> SelectionInteraction::grab(QPointF start, bool moveAllowed) const {
  const auto& selection = model_->selection();
  if (!selection) return std::nullopt;
  if (const auto handle = handleHitTest(start, *selection)) return DragMode{DragMode::Resize{*handle, *selection}};
  if (!moveAllowed || !selection->contains(start)) return std::nullopt;
  const QPointF offset = start - selection->topLeft();
  return DragMode{DragMode::Move{QSizeF(offset.x(), offset.y()), *selection}};
}

void SelectionInteraction::regionDragChanged(QPointF start, QPointF pointer, QSizeF view) {
  if (!model_) return;
  if (!dragMode_) {
    dragMode_ = grab(start, true);
    if (!dragMode_) {
      dragMode_ = DragMode{DragMode::Create{start}};
      model_->setHoveredWindowID(std::nullopt);
    }
  }
  if (const auto rect = applyDrag(*dragMode_, pointer, view)) model_->setSelection(rect);
}

void SelectionInteraction::regionDragEnded() {
  // Read before the reset, which forgets the kind of drag. Only a newly drawn rectangle goes on to
  // the size check and the confirmation; a moved or resized one stays as it is.
  const bool created = dragMode_ && std::holds_alternative<DragMode::Create>(dragMode_->kind);
  dragMode_.reset();
  if (!model_ || !created || !model_->selection()) return;
  const QRectF selection = *model_->selection();
  if (selection.width() < kMinimumRegion || selection.height() < kMinimumRegion) {
    model_->setSelection(std::nullopt);
    return;
  }
  if (model_->purpose() == KVOverlayModel::Purpose::record) {
    if (model_->onRecordConfirm) model_->onRecordConfirm(KVRecordTarget::Region{selection});
    return;
  }
  model_->confirmFraming();
}

void SelectionInteraction::annotateDragChanged(QPointF start, QPointF pointer, QSizeF view) {
  if (!model_) return;
  // A press that grabs nothing is stored as Ignore, so the drag stays without effect to its end
  // instead of trying to grab again at each move. With a tool active only the handles can be
  // grabbed, not the inside of the selection.
  if (!dragMode_) dragMode_ = grab(start, !model_->tool()).value_or(DragMode{DragMode::Ignore{}});
  if (const auto rect = applyDrag(*dragMode_, pointer, view)) model_->setSelection(rect);
}

void SelectionInteraction::annotateDragEnded() { dragMode_.reset(); }

}  // namespace kelvane
