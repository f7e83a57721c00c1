// The review card's drawn copy of the long image: smoothly scaled to the card's image size, made in
// bands of rows as they first come into view and kept from then on, so the first paint scales only
// what the card shows and scrolling never scales a row twice. Each band is the plain smooth scaling
// of its own source rows; a band starts at the scaled row, within a quarter band of its nominal
// place, whose edge falls nearest a whole source row, so the seams match one scaling of the whole
// to within a few levels.
#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>

#include <vector>

class QPainter;

namespace kelvane::scroll_views {

class ScaledBands {
 public:
  // About this many scaled rows to a band.
  static constexpr int kBandRows = 256;

  // Forgets the bands; nothing is scaled until a band is drawn. An empty `pixels` or a null
  // `source` draws nothing.
  void reset(const QImage& source, QSize pixels);
  bool isNull() const { return bands_.empty(); }
  // The scaled copy's size in pixels.
  QSize pixels() const { return pixels_; }
  const QImage& source() const { return source_; }

  // Draws the copy with its top-left corner at `topLeft` and `ratio` pixels to a point, making the
  // bands that meet `visible` (the painter's coordinates) first.
  void draw(QPainter& painter, QPointF topLeft, double ratio, const QRectF& visible);

  int bandCount() const { return int(bands_.size()); }
  int bandsMade() const;
  // The first scaled row of every band, and past the last one the copy's height.
  std::vector<int> bandTops() const;
  // The whole copy, every band made; for tests.
  QImage stitched();

 private:
  struct Band {
    int top = 0;        // first scaled row
    int sourceTop = 0;  // first source row
    QImage image;       // null until first drawn
  };
  const QImage& make(size_t index);

  QImage source_;
  QSize pixels_;
  std::vector<Band> bands_;
};

}  // namespace kelvane::scroll_views
