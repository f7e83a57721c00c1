// Halved copies of a picture, made once away from the GUI thread, so that drawing a large picture
// small (fitting, zooming out, panning) reads a copy near the shown size instead of rescaling all
// of its pixels on every paint.
#pragma once

#include <QImage>

#include <memory>
#include <vector>

namespace kelvane {

class KVScaledPicture {
 public:
  // Copies are halved down to this many pixels on the longer side.
  static constexpr int kSmallestSide = 256;

  // The picture (shared, not copied) and its halved copies; slow for large pictures, so call it
  // away from the GUI thread.
  static std::shared_ptr<const KVScaledPicture> make(const QImage& picture);

  const std::vector<QImage>& levels() const { return levels_; }
  const QImage& full() const { return levels_.front(); }
  // The smallest copy that still has at least one pixel for each device pixel when the full
  // picture is drawn at `scale` device pixels per picture pixel.
  const QImage& levelFor(double scale) const;

 private:
  std::vector<QImage> levels_;
};

// `image` at half its size (rounded up), each pixel the mean of the 2 × 2 it covers; opaque
// pictures stay RGB32, others become premultiplied ARGB.
QImage halvedImage(const QImage& image);

}  // namespace kelvane
