// What the pointer does on a capture overlay, without the widget: hover outlines a window, a
// click picks a window or the whole display, a drag draws, moves or resizes the selection. The
// overlay widget forwards its pointer events here in overlay points; everything lands in the
// display's overlay model and its callbacks. Main thread only.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QSizeF>

#include <optional>

#include "overlay_model.h"
#include "selection_geometry.h"

namespace kelvane {

class SelectionInteraction {
 public:
  // A press released before moving this far is a click, never a drag.
  static constexpr double kDragThreshold = 3;
  // A new rectangle smaller than this on either side is dropped on release.
  static constexpr double kMinimumRegion = 6;

  explicit SelectionInteraction(KVOverlayModel* model) : model_(model) {}

  // --- Pointer events; `view` is the overlay's size in points.
  // The pointer moved without a button (none: it left the overlay).
  void hover(std::optional<QPointF> point);
  void press(QPointF point);
  void moveTo(QPointF point, QSizeF view);
  void release(QPointF point, QSizeF view);

  // --- The single steps, by state.
  void handleRegionHover(std::optional<QPointF> point);
  void handleWindowHover(std::optional<QPointF> point);
  void pickWindow(const std::optional<KVCapturedWindow>& window);
  void confirmFullScreen(QSizeF view);
  void regionDragChanged(QPointF start, QPointF pointer, QSizeF view);
  void regionDragEnded();
  void annotateDragChanged(QPointF start, QPointF pointer, QSizeF view);
  void annotateDragEnded();

  const std::optional<DragMode>& dragMode() const { return dragMode_; }

 private:
  std::optional<std::uint32_t> windowAt(QPointF point) const;
  void click(QSizeF view);
  // A handle of the selection, else (when allowed) the selection itself under the press point.
  std::optional<DragMode> grab(QPointF start, bool moveAllowed) const;

  QPointer<KVOverlayModel> model_;
  std::optional<DragMode> dragMode_;
  std::optional<QPointF> pressPoint_;
  bool dragging_ = false;
};

}  // namespace kelvane
