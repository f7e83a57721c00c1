// Smaller copies of large pictures for drawing them zoomed out: scaling 48 megapixels down to a
// window on every repaint costs far more than scaling a copy a power of two smaller. Each picture
// gets a chain of copies, each half the size of the one before; a picture that changed in a few
// rows has only those rows of its copies made again.
#pragma once

#include <QImage>

#include <vector>

#include "editor_composition.h"
#include "editor_types.h"

namespace kelvane::cutout {

// `picture` reduced by `factor` (a power of two, at least 2) on each side, every pixel the mean of
// the block it covers (blocks at the right and bottom edges may be smaller). 32-bit formats only;
// premultiplied pixels average correctly. Premultiplied RGBA comes out as premultiplied ARGB32,
// which the painter draws fastest; other formats stay as they are. Runs over the thread pool.
QImage reducePicture(const QImage& picture, int factor);

class PictureLevels {
 public:
  // The copy to draw at `devicePerPixel` (device pixels per pixel of the picture): the picture
  // itself from 1/sqrt(2) up; from 0.5 to there the half-size copy, the nearer one in scale (drawn
  // up to 1.41 times its size); below 0.5 the picture reduced by the largest power of two that
  // keeps the copy at least as large as it is drawn. Copies are kept per picture (by identity) until a sweep
  // finds the picture unused since the sweep before.
  const QImage& choose(const Picture& picture, double devicePerPixel);
  // What to draw for `picture`: its copy as choose() picks it, or, where it is drawn whole and is
  // premultiplied RGBA, only its `visible` part (in its pixels, with a margin of two pixels for
  // the smoothing) converted to premultiplied ARGB32, which the painter scales several times
  // faster. Each stand-in of a stage lies in its own buffer, valid until the next beginStage().
  PictureStandIn standIn(const Picture& picture, double devicePerPixel, const QRectF& visible);
  // `now` is `previous` changed in rows [firstRow, lastRow] only (or the same picture, changed in
  // place): its copies follow it, remade in those rows.
  void update(const Picture& previous, const Picture& now, int firstRow, int lastRow);
  // `picture` changed everywhere (perhaps in place): its copies are dropped.
  void forget(const Picture& picture);
  void sweep();
  // A stage is about to be drawn: the buffers of the converted cuts are free again.
  void beginStage() { scratchInUse_ = 0; }
  // How many pictures have copies.
  size_t count() const { return chains_.size(); }

 private:
  struct Chain {
    // Not held: a picture its owner changes in place stays its owner's alone. Compared by owner,
    // so a new picture at the address of a dropped one is never taken for it.
    std::weak_ptr<const QImage> source;
    bool isOf(const Picture& picture) const {
      return picture && !source.owner_before(picture) && !picture.owner_before(source);
    }
    // levels[i] is the picture reduced by 2^(i + 1).
    std::vector<QImage> levels;
    bool used = true;
  };
  std::vector<Chain> chains_;
  // Where standIn() converts visible parts, one buffer per picture of a stage, kept from frame to
  // frame (a few megapixels at most when zoomed in).
  std::vector<QImage> scratches_;
  size_t scratchInUse_ = 0;
};

}  // namespace kelvane::cutout
