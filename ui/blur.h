// The one blur of the UI kit: a Gaussian approximated by three box passes in each direction, over
// every channel of an 8-bit image (Alpha8, Grayscale8, or 32-bit premultiplied ARGB). Shadows blur
// their masks with it; backgrounds and overlays blur their layers with it.
#pragma once

#include <QImage>

namespace kelvane::ui {

// Blurs `image` in place with standard deviation `sigma` in pixels (of the image, so callers scale
// by the device pixel ratio). Pixels beyond the edges count as transparent. Other formats are
// converted to premultiplied ARGB first.
void gaussianBlur(QImage& image, double sigma);

// Grows the coverage of an Alpha8 mask by `radius` pixels in every direction (a grey-level dilation
// with a disk): what a round-joined outline of that half-width adds around a shape. A fractional
// radius blends the two whole radii around it; other formats are left alone.
void dilateDisk(QImage& mask, double radius);

}  // namespace kelvane::ui
