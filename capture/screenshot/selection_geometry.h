// The geometry of a capture overlay's selection, free of any widget: the eight handles, how a drag
// turns into a new selection, where the toolbar, the size label and the window label go, which
// rectangle the scrim leaves clear and the measures of the beautify preview. Coordinates are
// overlay points: origin at the display's top-left corner, y downwards.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <initializer_list>
#include <optional>
#include <variant>

#include "anno_model.h"

namespace kelvane {

class KVOverlayModel;

// The selection's handles; this order is the drawing and the hit-testing order.
enum class Handle { tl, tc, tr, lc, rc, bl, bc, br };
inline constexpr std::array<Handle, 8> kAllHandles = {Handle::tl, Handle::tc, Handle::tr, Handle::lc,
                                                      Handle::rc, Handle::bl, Handle::bc, Handle::br};

// A press within this distance of a handle's point grabs it.
inline constexpr double kHandleHitRadius = 12;

QPointF handlePosition(Handle handle, const QRectF& rect);
// The rectangle after `handle` is dragged to `point`: the handle's edges move, the others stay;
// normalised, so dragging past the opposite edge flips it.
QRectF handleResize(Handle handle, const QRectF& rect, QPointF point);
// The first handle, in order, within kHandleHitRadius of `point`.
std::optional<Handle> handleHitTest(QPointF point, const QRectF& rect);

// The drag in progress on the selection.
struct DragMode {
  struct Create {
    QPointF start;
  };
  struct Move {
    QSizeF offset;  // from the selection's origin to the press point
    QRectF start;
  };
  struct Resize {
    Handle handle;
    QRectF start;
  };
  struct Ignore {};
  std::variant<Create, Move, Resize, Ignore> kind;
};

// `rect` cut to the view (never shifted); empty sizes stay at zero.
QRectF clampToView(const QRectF& rect, QSizeF view);
// The selection a drag gives with the pointer at `pointer`; none for a drag that is ignored. The
// rectangle at the press is the base of every step.
std::optional<QRectF> applyDrag(const DragMode& mode, QPointF pointer, QSizeF view);

// The sides of a rectangle a card may stand on, outside it.
enum class CardSide { below, above, right, left };

// Where a card of `size` goes beside `target` without covering it: `gap` away from it on the first
// of `sides` where the card stays inside `bounds` across that side, centred on the target along it
// and pushed back inside `bounds` there (the near edge wins when the card is the longer). None when
// no side has room. The capture's cards share this rule: the toolbar, the recording settings.
std::optional<QPointF> cardBeside(const QRectF& target, QSizeF size, const QRectF& bounds, double gap,
                                  std::initializer_list<CardSide> sides);

// Where the annotation toolbar sits for a selection, and where its bars open.
struct ToolbarPlacement {
  QPointF center;
  bool secondaryBarAbove = false;
  bool colorPanelBelow = false;
};
ToolbarPlacement toolbarPlacement(const QRectF& selection, QSizeF view);

// "W × H" in the capture's pixels (halves rounded away from zero).
QString sizeLabelText(QSizeF selection, double scale);
// The centres of the size label over a selection and of the label over a window's outline.
QPointF sizeLabelCenter(const QRectF& selection);
QPointF windowLabelCenter(const QRectF& window);

// The rectangle the scrim leaves clear for the model's state; none dims the whole display.
std::optional<QRectF> spotlightHole(const KVOverlayModel& model);

// True when any beautify setting adds a frame.
bool beautifyActive(const KVBeautify& beautify);

// The measures of the beautify preview around a selection.
struct BeautifyPreviewGeometry {
  double pad = 0;   // how far the frame reaches outside the selection
  QRectF expanded;  // the selection grown by pad
  double cornerRadius = 0;
  QRectF shadowFrame;  // where the shadow group is composited; empty without a shadow
  bool dashedOutline = false;
};
BeautifyPreviewGeometry beautifyPreviewGeometry(const QRectF& selection, const KVBeautify& beautify);

// The corner radius of the selection border: the beautify radius (at least 2) while annotating
// with a frame, else 2.
double selectionBorderRadius(const KVOverlayModel& model);

// The mosaic block in points the canvas is given for a brush.
int mosaicBlockPoints(double brush);

}  // namespace kelvane
