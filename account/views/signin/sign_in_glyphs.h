// The marks on the sign-in pane's provider buttons, drawn as vector paths: the four-colour Google
// G and the one-colour GitHub mark in a colour of the caller's. Both are laid out in a design box
// of 24 by 24 units (y downwards) and drawn in the largest square that fits the space given,
// centred in it, at min(width, height) / 24 per unit; every path is filled with the non-zero rule.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <vector>

class QPainter;

namespace kelvane {

struct GlyphPart {
  QPainterPath path;  // in design units
  QColor fill;
};

// The Google G: the right side with the bar, the bottom, the left side and the top, in the order
// they are drawn.
std::vector<GlyphPart> googleGlyphParts();
// The GitHub mark: the circle with the figure cut out, as one path.
QPainterPath gitHubGlyphPath();

// The square a glyph takes in `space` and its units' scale.
QRectF glyphSquare(const QRectF& space);

void paintGoogleGlyph(QPainter& painter, const QRectF& space);
void paintGitHubGlyph(QPainter& painter, const QRectF& space, const QColor& tint);

// A path from SVG path data (M, L, H, V, C, S, Q, T, A and Z, absolute and relative); what cannot
// be read ends the path there.
QPainterPath pathFromSvgData(const QString& data);

}  // namespace kelvane
