/*
 * Computes where the parts of the overlay go: the selection while it is dragged, its handles, the
 * toolbar and cards beside it, the labels, the spotlight hole and the beautify preview. The
 * functions keep no state; they work from the rectangles or the model passed in and change
 * neither. Coordinates are points from the view's top-left corner with y growing downwards. A drag
 * goes through applyDrag, which rebuilds the rectangle from its starting state and the current
 * pointer on each call.
 */
#include "selection_geometry.h"

#include <algorithm>
#include <cmath>

#include "overlay_model.h"

namespace kelvane {

namespace {

// Sorts the corners, so a drag in any direction gives a rectangle without negative sizes: (30, 10)
// and (10, 40) give left 10, top 10, width 20 and height 30.
QRectF spanning(QPointF a, QPointF b) {
  return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// The toolbar is 72 points high and keeps 16 points from the selection.
constexpr double kToolbarHeight = 72;
constexpr double kToolbarGap = 16;
// Half of the toolbar's width, which makes the whole bar 976 points wide.
constexpr double kToolbarHalfWidth = 488;
constexpr double kSecondaryBarRoom = 62;
constexpr double kColorPanelRoom = 272;

}  // namespace

QPointF handlePosition(Handle handle, const QRectF& r) {
  const QPointF c = r.center();
  switch (handle) {
    case Handle::tl: return {r.left(), r.top()};
    case Handle::tc: return {c.x(), r.top()};
    case Handle::tr: return {r.right(), r.top()};
    case Handle::lc: return {r.left(), c.y()};
    case Handle::rc: return {r.right(), c.y()};
    case Handle::bl: return {r.left(), r.bottom()};
    case Handle::bc: return {c.x(), r.bottom()};
    case Handle::br: return {r.right(), r.bottom()};
  }
  // Reached only by a value outside the enum.
  return r.topLeft();
}

// Moves only the edges the handle owns. Dragging past the opposite edge flips the rectangle: with
// x from 0 to 100, the right handle pulled to -20 gives -20 to 0. Because applyDrag passes the
// rectangle from the drag's start, pulling back undoes the flip.
QRectF handleResize(Handle handle, const QRectF& r, QPointF p) {
  double x0 = r.left(), y0 = r.top(), x1 = r.right(), y1 = r.bottom();
  switch (handle) {
    case Handle::tl: x0 = p.x(), y0 = p.y(); break;
    case Handle::tc: y0 = p.y(); break;
    case Handle::tr: x1 = p.x(), y0 = p.y(); break;
    case Handle::lc: x0 = p.x(); break;
    case Handle::rc: x1 = p.x(); break;
    case Handle::bl: x0 = p.x(), y1 = p.y(); break;
    case Handle::bc: y1 = p.y(); break;
    case Handle::br: x1 = p.x(), y1 = p.y(); break;
  }
  return spanning({x0, y0}, {x1, y1});
}

// On a small selection the hit circles overlap; the first match in the order of kAllHandles wins,
// not the nearest handle.
std::optional<Handle> handleHitTest(QPointF point, const QRectF& rect) {
  for (Handle handle : kAllHandles) {
    const QPointF d = handlePosition(handle, rect) - point;
    if (std::hypot(d.x(), d.y()) <= kHandleHitRadius) return handle;
  }
  return std::nullopt;
}

QRectF clampToView(const QRectF& rect, QSizeF view) {
  const double x0 = std::max(rect.left(), 0.0), y0 = std::max(rect.top(), 0.0);
  const double x1 = std::min(rect.right(), view.width()), y1 = std::min(rect.bottom(), view.height());
  // Cuts the rectangle instead of shifting it. One lying wholly outside would get a negative size,
  // so that is raised to zero.
  return QRectF(x0, y0, std::max(x1 - x0, 0.0), std::max(y1 - y0, 0.0));
}

std::optional<QRectF> applyDrag(const DragMode& mode, QPointF p, QSizeF view) {
  if (const auto* create = std::get_if<DragMode::Create>(&mode.kind))
    return clampToView(spanning(create->start, p), view);
  if (const auto* move = std::get_if<DragMode::Move>(&mode.kind)) {
    const QRectF& r0 = move->start;
    // Moving keeps the size and stops at the edges: in a view 1000 wide, a selection 300 wide held
    // 40 from its left with the pointer at 900 wants 860 and gets 700. The inner maximum pins a
    // selection larger than the view to 0.
    const double x = std::min(std::max(p.x() - move->offset.width(), 0.0), std::max(view.width() - r0.width(), 0.0));
    const double y = std::min(std::max(p.y() - move->offset.height(), 0.0), std::max(view.height() - r0.height(), 0.0));
    return QRectF(QPointF(x, y), r0.size());
  }
  if (const auto* resize = std::get_if<DragMode::Resize>(&mode.kind))
    return clampToView(handleResize(resize->handle, resize->start, p), view);
  return std::nullopt;
}

std::optional<QPointF> cardBeside(const QRectF& target, QSizeF size, const QRectF& bounds, double gap,
                                  std::initializer_list<CardSide> sides) {
  // Centred on the target along the side, then inside the bounds, the near edge last.
  const auto along = [](double centre, double length, double low, double high) {
    // The lower limit is applied last, so a card longer than the bounds starts at their near edge
    // and runs over the far one.
    return std::max(std::min(centre - length / 2, high - length), low);
  };
  const double x = along(target.center().x(), size.width(), bounds.left(), bounds.right());
  const double y = along(target.center().y(), size.height(), bounds.top(), bounds.bottom());
  for (const CardSide side : sides) {
    QPointF at;
    switch (side) {
      case CardSide::below: at = {x, target.bottom() + gap}; break;
      case CardSide::above: at = {x, target.top() - gap - size.height()}; break;
      case CardSide::right: at = {target.right() + gap, y}; break;
      case CardSide::left: at = {target.left() - gap - size.width(), y}; break;
    }
    const bool vertical = side == CardSide::below || side == CardSide::above;
    const double from = vertical ? at.y() : at.x(), length = vertical ? size.height() : size.width();
    // Only the axis pointing away from the target is tested, as the other was already fitted
    // above. The sides are tried in the caller's order and the first with room wins.
    if (from >= (vertical ? bounds.top() : bounds.left()) &&
        from + length <= (vertical ? bounds.bottom() : bounds.right()))
      return at;
  }
  return std::nullopt;
}

ToolbarPlacement toolbarPlacement(const QRectF& s, QSizeF view) {
  const double W = view.width(), H = view.height();
  const double half = kToolbarHeight / 2;
  const QSizeF size(2 * kToolbarHalfWidth, kToolbarHeight);
  // Only the vertical place is used from this answer; x is worked out below as a centre, not as a
  // left edge.
  const auto beside = cardBeside(s, size, QRectF(QPointF(0, 0), view), kToolbarGap, {CardSide::below, CardSide::above});
  // Neither below nor above: inside the selection's bottom.
  const double y = beside ? beside->y() + half : std::min(std::max(s.bottom() - half - 8, 44.0), H - half - 8);
  // In a view narrower than the bar the outer maximum wins, so the bar's left edge stays at 0.
  const double x = std::max(std::min(s.center().x(), W - kToolbarHalfWidth), kToolbarHalfWidth);
  // With a view 1080 high and a selection ending at 800, the bar's centre is at 852 and 208 points
  // remain below: enough for the secondary bar's 62, too few for the colour panel's 272.
  const double roomBelow = H - (y + 20), roomAbove = y - 20;
  ToolbarPlacement placement;
  placement.center = {x, y};
  placement.secondaryBarAbove = roomBelow < kSecondaryBarRoom && roomAbove >= kSecondaryBarRoom;
  // Once the secondary bar is above, the panel goes above as well unless the room there is short
  // of 272.
  placement.colorPanelBelow = placement.secondaryBarAbove ? roomAbove < kColorPanelRoom : roomBelow >= kColorPanelRoom;
  return placement;
}

QString sizeLabelText(QSizeF selection, double scale) {
  // Points become pixels, with halves rounded away from zero: 101 points at scale 1.5 are shown as
  // 152.
  const long long pw = std::llround(selection.width() * scale), ph = std::llround(selection.height() * scale);
  return QStringLiteral("%1 \u00D7 %2").arg(pw).arg(ph);
}

// Above the selection until its top is less than 38 points from the view's top; from there the
// label stays at 18 and overlaps the selection instead of leaving the view.
QPointF sizeLabelCenter(const QRectF& s) { return {s.left() + 62, std::max(s.top() - 20, 18.0)}; }

QPointF windowLabelCenter(const QRectF& r) { return {r.left() + 60, std::max(r.top() - 18, 16.0)}; }

std::optional<QRectF> spotlightHole(const KVOverlayModel& model) {
  if (model.subState() != KVOverlayModel::SubState::framing) return model.selection();
  switch (model.mode()) {
    case KVCaptureMode::region:
      // A selection already drawn takes precedence over the window that would be snapped to. With
      // neither, nullopt means there is no hole.
      if (model.selection()) return model.selection();
      if (const auto window = model.snapWindowCandidate()) return window->localRect;
      return std::nullopt;
    case KVCaptureMode::window:
      if (const auto window = model.hoveredWindow()) return window->localRect;
      return std::nullopt;
    case KVCaptureMode::full: return model.selection();
  }
  return std::nullopt;
}

bool beautifyActive(const KVBeautify& b) { return b.radius > 0 || b.shadow > 0 || b.padding > 0; }

BeautifyPreviewGeometry beautifyPreviewGeometry(const QRectF& s, const KVBeautify& b) {
  BeautifyPreviewGeometry g;
  // The margin must also hold the shadow: padding 10 with shadow 20 gives 30, not 10.
  g.pad = std::max(b.padding, b.shadow > 0 ? 1.5 * b.shadow : 0.0);
  g.expanded = s.adjusted(-g.pad, -g.pad, g.pad, g.pad);
  // Capped at half the shorter side, so a radius of 40 on a 60 by 200 selection becomes 30.
  g.cornerRadius = std::max(0.0, std::min({b.radius, s.width() / 2, s.height() / 2}));
  if (b.shadow > 0) {
    const double grow = b.shadow + g.pad;
    g.shadowFrame = s.adjusted(-grow, -grow, grow, grow);
  }
  g.dashedOutline = g.pad > 0;
  return g;
}

double selectionBorderRadius(const KVOverlayModel& model) {
  const auto& s = model.selection();
  if (model.subState() != KVOverlayModel::SubState::annotating || !s || !beautifyActive(model.beautify())) return 2;
  // The floor of 2 matches the plain border, so beautify with only padding or shadow leaves the
  // corners unchanged.
  return std::max(2.0, std::min({model.beautify().radius, s->width() / 2, s->height() / 2}));
}

// The limits belong to the upper step: a brush of 24 gives blocks of 12, and one of 39 gives 16.
int mosaicBlockPoints(double brush) { return brush < 24 ? 10 : brush < 39 ? 12 : 16; }

}  // namespace kelvane
