// Shadow lists: each spec is a colour with a blur radius and an offset (positive y is downwards),
// applied in order under a shape. The radius is a blur extent as style sheets use it: the Gaussian's
// standard deviation is half of it. Widgets draw their shadows inside transparent margins of their
// own (shadowMargins) and keep hit testing to the shape.
#pragma once

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <functional>
#include <vector>

#include "color_value.h"
#include "theme.h"

class QPainter;
class QPainterPath;

namespace kelvane::ui {

struct KVShadowSpec {
  QColor color;
  double radius = 0.0;
  double x = 0.0;
  double y = 0.0;
  bool operator==(const KVShadowSpec&) const = default;
};

using KVShadowList = std::vector<KVShadowSpec>;

// A shadow as the tokens write it, before its colour is resolved.
struct KVShadowValue {
  KVColorValue color;
  double radius = 0.0;
  double x = 0.0;
  double y = 0.0;
};

// Resolves the colours of a written list (GUI thread).
KVShadowList resolveShadows(const std::vector<KVShadowValue>& values);

// The list drawn in `scheme`: in the dark scheme a non-empty list becomes one black shadow at 0.35
// with the geometry of its last spec; otherwise the list as it is.
KVShadowList shadowsForScheme(const KVShadowList& list, ColorScheme scheme);

// Room around a shape that its shadows need, per side, in logical pixels: each spec reaches its
// radius beyond the shape (two standard deviations, past which its alpha is below 1/255 for the
// token opacities), moved by its offset.
QMargins shadowMargins(const KVShadowList& list);

// Paints the shadows of `list` in `scheme` for a rounded rectangle `shape` (corner radius clamped
// to half the shorter side, so a large radius makes a capsule). The first spec ends up nearest the
// shape. Blurred masks are cached per size, corner radius, blur radius, colour and pixel ratio.
void paintTokenShadow(QPainter& painter, const QRectF& shape, double cornerRadius, const KVShadowList& list,
                      ColorScheme scheme);

// A shadow made from any coverage: `paintCoverage` draws the shape (its alpha counts, not its
// colour) into a painter whose units are pixels of a `size` mask; the result is that coverage
// blurred with standard deviation `sigma` pixels and tinted `color`. Wide blurs are computed on a
// reduced mask, which a Gaussian that wide cannot tell apart from the full one, so the image may be
// smaller than the area it covers: draw it (smoothly scaled) into `area(topLeft)`.
struct KVBlurredShadow {
  QImage image;    // premultiplied ARGB
  int pad = 0;     // mask pixels the blur reaches past the mask on every side
  int factor = 1;  // mask pixels per image pixel
  // Where the image goes when the mask's top-left corner lies at `maskTopLeft`.
  QRectF area(QPointF maskTopLeft) const {
    return QRectF(maskTopLeft - QPointF(pad, pad), QSizeF(image.size()) * factor);
  }
};
KVBlurredShadow blurredShadow(QSize size, const std::function<void(QPainter&)>& paintCoverage, double sigma,
                              const QColor& color);

// Drawing in device pixels under whatever transform a painter has: its scale, the device's pixel
// ratio and the part of the device that can show anything.
struct KVDeviceSpace {
  QTransform toDevice;
  double scale = 1;  // device pixels per unit (the mean of the two axes for a non-uniform scale)
  double ratio = 1;
  QRectF visible;  // device pixels: the device cut to the painter's clip

  static KVDeviceSpace of(const QPainter& painter);
  // Draws `image` into `deviceRect` (device pixels), smoothly scaled, whatever the painter's transform.
  void draw(QPainter& painter, const QImage& image, const QRectF& deviceRect) const;
};

// Paints the shadow that `path`, filled in the painter's current coordinates, casts: blur radius
// `radius` (standard deviation half of it) and `offset`, both in those coordinates, so the shadow
// scales with the drawing. It is rendered in device pixels (sharp at any scale) and cut to the
// device and the painter's clip. Nothing for a transparent colour or an empty path.
void paintPathShadow(QPainter& painter, const QPainterPath& path, const QColor& color, double radius, QPointF offset);

// Number of blurred shadow images the cache holds; for tests and the benchmark.
int shadowCacheCount();
void clearShadowCache();

}  // namespace kelvane::ui
