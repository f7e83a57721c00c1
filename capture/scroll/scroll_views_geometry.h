// Geometry of the scrolling capture's views, as plain functions of their inputs: where the live
// preview panel goes beside a selection and what a point on its card hits, the height of the
// card's thumbnail strip, the review card's image and scroll area, the hint bubble's place and the
// selection after a resize drag. Every rectangle and point is in the overlay's top-down points
// (origin at the top-left of the display); `overlayFromGlobal` is the one conversion from the
// desktop's coordinates.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

#include "scroll_capture_model.h"

namespace kelvane {

// What a point on the preview card hits.
enum class ScrollPanelHit { none, card, close, autoToggle };

namespace scroll_views {

inline constexpr double kCardWidth = 148;
inline constexpr double kCardPadding = 10;
inline constexpr double kThumbWidth = 124;
// The window's transparent inset around the card and the toast slot above it.
inline constexpr double kWindowMargin = 18;
inline constexpr double kToastSlot = 64;
inline constexpr double kToastSpacing = 8;
inline constexpr double kWindowWidth = kCardWidth + 2 * kWindowMargin;
// Above the card: the margin, the toast slot and its spacing; below it: the margin.
inline constexpr double kAboveCard = kWindowMargin + kToastSlot + kToastSpacing;
inline constexpr double kWindowExtraHeight = kAboveCard + kWindowMargin;
// A selection at least this high has room for the card inside it.
inline constexpr double kInsideMinHeight = 220;

struct ScrollPanelLayout {
  ScrollPanelPlacement placement = ScrollPanelPlacement::outsideRight;
  QPointF cardTopLeft;
  // The tallest card the placement allows.
  double maxHeight = 0;
  // The panel lets the mouse through to the page (inside the selection).
  bool passThrough = false;
  // The panel window's rectangle.
  QRectF windowFrame;
  bool operator==(const ScrollPanelLayout&) const = default;
};

// The card beside `selection` on a display of `screen` size whose usable area starts `topInset`
// below its top edge (the desktop's top panel). Without `insideAllowed` (the frames are read from
// the screen, where a card inside the selection would be captured) a selection with no room
// beside it has the card at the screen's top right.
ScrollPanelLayout placeScrollPanel(const QRectF& selection, QSizeF screen, double topInset, bool insideAllowed = true);

// The card's rectangle for its top-left corner and height.
QRectF cardRect(QPointF cardTopLeft, double cardHeight);
// In order: outside the card, the 30 x 30 close square at its top-right corner, the band of the
// automatic-scrolling button (48 to 76 pt above the bottom edge, both included), the rest.
ScrollPanelHit scrollPanelHit(QPointF point, QPointF cardTopLeft, double cardHeight);

// A desktop point (Qt's global, top-down) in the overlay of the display whose frame starts at
// `displayTopLeft`.
inline QPointF overlayFromGlobal(QPointF global, QPointF displayTopLeft) { return global - displayTopLeft; }

// The thumbnail strip: the sum of the slices' heights, at most the room the card leaves (never
// below 60); it overflows when the slices are taller.
struct PreviewStrip {
  double height = 0;
  bool overflows = false;
};
// Of the first `count` slices when given.
PreviewStrip previewStrip(const std::vector<ScrollCaptureModel::PreviewSegment>& segments, double panelMaxHeight,
                          std::optional<size_t> count = std::nullopt);

// The two arguments of the stats line: dashes before the first slice.
std::pair<QString, QString> previewStatsArguments(int heightPx, int segments);

// The review card: the image fitted to the card's width less 32, the scroll area below its header
// and above its footer (at least 140 high, at most the image and its 24 pt of padding).
struct ReviewLayout {
  QSizeF image;
  double areaHeight = 0;
  double cardHeight = 0;
};
ReviewLayout reviewLayout(QSizeF pixelSize, double cardWidth, double maxHeight, double headerHeight,
                          double footerHeight);
// "1 200 × 12 480 px".
QString reviewSizeText(QSizeF pixelSize);
// The review card's width for a selection: its width kept between 320 and 560.
double reviewCardWidth(double selectionWidth);

// The centre of the hint bubble for selection `s` on a screen of `screen` size.
QPointF hintCenter(const QRectF& s, QSizeF screen);
// A resized selection kept on the screen and at least 1 x 1.
QRectF clampToScreen(const QRectF& r, QSizeF screen);

}  // namespace scroll_views
}  // namespace kelvane
