// Smaller copies of large pictures for drawing them zoomed out: scaling 48 megapixels down to a
// window on every repaint costs far more than scaling a copy a power of two smaller.
#pragma once

#include <QImage>

#include <vector>

#include "editor_types.h"

namespace kelvane::cutout {

// `picture` reduced by `factor` (a power of two, at least 2) on each side, every pixel the mean of
// the block it covers (blocks at the right and bottom edges may be smaller). 32-bit formats only;
// premultiplied pixels average correctly. Runs over the thread pool.
QImage reducePicture(const QImage& picture, int factor);

class PictureLevels {
 public:
  // The copy to draw at `devicePerPixel` (device pixels per pixel of the picture): the picture
  // itself from 0.5 up, else the picture reduced by the largest power of two that keeps the copy
  // at least as large as it is drawn. Copies are kept per picture (by identity) until sweep().
  const QImage& choose(const Picture& picture, double devicePerPixel);
  // Forgets the copies not chosen since the last sweep.
  void sweep();
  size_t count() const { return entries_.size(); }

 private:
  struct Entry {
    Picture source;
    int factor = 1;
    QImage image;
    bool used = true;
  };
  std::vector<Entry> entries_;
};

}  // namespace kelvane::cutout
