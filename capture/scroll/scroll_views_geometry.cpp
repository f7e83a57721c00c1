/*
 * Works out geometry and display text for a scrolling capture's views from the sizes passed in:
 * panel placement, pointer hits, preview and review sizes, hint position. The functions keep no
 * state and can be called in any order. Coordinates start at the screen's top left, with y growing
 * downwards.
 */
#include "scroll_views_geometry.h"

#include <algorithm>

#include "scroll_stitcher.h"

namespace kelvane::scroll_views {

ScrollPanelLayout placeScrollPanel(const QRectF& s, QSizeF screen, double topInset, bool insideAllowed) {
  const double w = screen.width();
  const double h = screen.height();
  ScrollPanelLayout out;
  double m = std::min(h - 24, std::max(s.height(), kInsideMinHeight));
  double x = 0;
  double y = 0;
  // Lines the card up with the selection's top, but lifts it so that a card of full height m ends
  // 8 above the screen's bottom: with h 1000 and m 450, a top of 545 becomes 542. It reads m by
  // reference, so m must be final before the call.
  const auto besideTop = [&] { return std::min(std::max(s.top(), 8.0), std::max(8.0, h - 8 - m)); };
  if (w - 8 >= s.right() + 16 + kCardWidth) {
    out.placement = ScrollPanelPlacement::outsideRight;
    x = s.right() + 16;
    y = besideTop();
  } else if (s.left() - 16 - kCardWidth >= 8) {
    out.placement = ScrollPanelPlacement::outsideLeft;
    x = s.left() - 16 - kCardWidth;
    y = besideTop();
  } else if (insideAllowed && s.height() >= kInsideMinHeight) {
    out.placement = ScrollPanelPlacement::insideTopRight;
    x = s.right() - 12 - kCardWidth;
    y = s.top() + 12;
    m = std::min(s.height() - 24, m);
    out.passThrough = true;
  } else {
    out.placement = ScrollPanelPlacement::screenTopRight;
    x = w - 8 - kCardWidth;
    y = topInset + 8;
    // The top inset pushes the card down, so the height is capped again from y.
    m = std::min(h - y - 8, m);
  }
  // A screen too small for any card still gets one of at least a point.
  m = std::max(m, 1.0);
  out.cardTopLeft = QPointF(x, y);
  out.maxHeight = m;
  // Sized for the tallest card, so the card can grow to m without the window moving.
  out.windowFrame = QRectF(x - kWindowMargin, y - kAboveCard, kWindowWidth, m + kWindowExtraHeight);
  return out;
}

QRectF cardRect(QPointF cardTopLeft, double cardHeight) { return QRectF(cardTopLeft, QSizeF(kCardWidth, cardHeight)); }

ScrollPanelHit scrollPanelHit(QPointF p, QPointF cardTopLeft, double cardHeight) {
  const QRectF card = cardRect(cardTopLeft, cardHeight);
  // Edges included, as a closed rectangle.
  if (p.x() < card.left() || p.x() > card.right() || p.y() < card.top() || p.y() > card.bottom())
    return ScrollPanelHit::none;
  // Tested before the toggle band, so the corner wins where the two overlap on cards up to 106
  // high.
  if (p.x() >= card.right() - 30 && p.y() <= card.top() + 30) return ScrollPanelHit::close;
  const double aboveBottom = card.bottom() - p.y();
  if (aboveBottom >= 48 && aboveBottom <= 76) return ScrollPanelHit::autoToggle;
  return ScrollPanelHit::card;
}

PreviewStrip previewStrip(const std::vector<ScrollCaptureModel::PreviewSegment>& segments, double panelMaxHeight,
                          std::optional<size_t> count) {
  double total = 0;
  const size_t n = std::min(segments.size(), count.value_or(segments.size()));
  for (size_t i = 0; i < n; ++i) total += segments[i].displayHeight;
  // The floor keeps a strip even when the panel has less room than the card's chrome.
  const double available =
      std::max(panelMaxHeight - ScrollCaptureModel::kCardChrome, ScrollCaptureModel::kSmallestStrip);
  return {std::min(total, available), total > available};
}

std::pair<QString, QString> previewStatsArguments(int heightPx, int segments) {
  if (segments < 1) return {QStringLiteral("—"), QStringLiteral("—")};
  return {scrollHeightText(heightPx), QString::number(segments)};
}

// Fits the image to the card's width and gives the area the room left, at least 140 but never more
// than the image plus 24. Pixels of 1000 x 5000 in a 532 wide card become 500 x 2500; a maximum of
// 800 with 50 and 60 for header and footer leaves an area of 690.
ReviewLayout reviewLayout(QSizeF pixels, double cardWidth, double maxHeight, double headerHeight, double footerHeight) {
  ReviewLayout out;
  const double width = cardWidth - 32;
  const double height = pixels.width() > 0 ? pixels.height() * width / pixels.width() : 0;
  out.image = QSizeF(width, height);
  out.areaHeight = std::min(std::max(maxHeight - headerHeight - footerHeight, 140.0), height + 24);
  out.cardHeight = headerHeight + out.areaHeight + footerHeight;
  return out;
}

QString reviewSizeText(QSizeF pixels) {
  return scrollHeightText(qRound64(pixels.width())) + QStringLiteral(" × ") +
         scrollHeightText(qRound64(pixels.height())) + QStringLiteral(" px");
}

double reviewCardWidth(double selectionWidth) { return std::clamp(selectionWidth, 320.0, 560.0); }

// Prefers below the selection, then above, then inside its bottom edge. The centre stays 200 from
// both sides; screens narrower than 400 get x = 200.
QPointF hintCenter(const QRectF& s, QSizeF screen) {
  double y = s.bottom() - 29;
  if (screen.height() >= s.bottom() + 56)
    y = s.bottom() + 29;
  else if (s.top() - 56 >= 0)
    y = s.top() - 29;
  const double x = std::min(std::max(200.0, screen.width() - 200), std::max(s.center().x(), 200.0));
  return {x, y};
}

QRectF clampToScreen(const QRectF& r, QSizeF screen) {
  const double x = std::max(r.left(), 0.0);
  const double y = std::max(r.top(), 0.0);
  // Measured from the moved corner, so a left of -50 and width of 200 give 150.
  const double width = std::max(std::min(r.right(), screen.width()) - x, 1.0);
  const double height = std::max(std::min(r.bottom(), screen.height()) - y, 1.0);
  return {x, y, width, height};
}

}  // namespace kelvane::scroll_views
