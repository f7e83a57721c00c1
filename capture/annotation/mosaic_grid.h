// The mosaic: an image cut into square blocks with one averaged colour each, the grid cells that a
// mosaic item covers (a brush stroke or a rectangle), filling those cells, and the round brush
// cursor. Item geometry and cells use points, top-left origin; grid row 0 is the image's top row.
#pragma once

#include <QColor>
#include <QColorSpace>
#include <QCursor>
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "anno_model.h"

class QPainter;

namespace kelvane {

// The grey of cells without a grid colour, "#C4CCD8".
QColor mosaicPlaceholderColor();

class KVMosaicGrid {
 public:
  // Averages `image` in blocks of `blockPx` pixels, in strips of at most 256 rows (one block row
  // for larger blocks) so that only one strip buffer is allocated. None for a block below 1 or an
  // empty image. Touches nothing shared: any thread.
  static std::unique_ptr<KVMosaicGrid> make(const QImage& image, int blockPx);

  int blockPx() const { return blockPx_; }
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  const QColorSpace& colorSpace() const { return colorSpace_; }
  // Red, green, blue (not premultiplied), alpha per cell, row-major.
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }

  // The drawing colour of cell `index` (row x cols + col), made on first use and cached. The
  // cache is not locked: one thread uses a grid at a time. The index must be a cell of this grid.
  QColor color(std::int64_t index);

 private:
  KVMosaicGrid() = default;
  int blockPx_ = 0;
  int cols_ = 0;
  int rows_ = 0;
  QColorSpace colorSpace_;
  std::vector<std::uint8_t> rgba_;
  std::vector<std::optional<QColor>> colorCache_;
};

// The cells (row x cols + col) that a mosaic item covers, each once, in discovery order. An item
// without points covers the cells of its standardised rectangle (a rectangle ending exactly on a
// cell border does not take the next cell); a stroke covers the cells within the brush radius of
// each segment and those holding a point. Empty for a cell size that is not positive, an empty
// grid, or geometry that is not finite.
std::vector<std::int64_t> mosaicCellsForStroke(const KVAnnoItem& item, int cols, int rows, double cellSize,
                                               double width, double height);

// How a drawing finds the grid for a block size: usually the overlay model's cache, reached
// through a weak reference (none once the model is gone or no grid can be built).
using MosaicGridLookup = std::function<KVMosaicGrid*(int blockPx)>;

// The block size in pixels that an item of `mosaicBlock` points draws with at `scale`:
// round(mosaicBlock x scale), halves away from zero, at least 2. None when that is not finite or
// not a sensible size.
std::optional<int> mosaicBlockPixels(double mosaicBlock, double scale);

// Fills the item's cells with the grid's colours (the placeholder grey without a grid), with
// antialiasing off and source composition. `width` and `height` are the canvas in points, `scale`
// pixels per point; the painter draws in points.
void drawMosaicItem(const KVAnnoItem& item, QPainter& painter, const MosaicGridLookup& gridFor, double width,
                    double height, double scale);
// The same cells, every one in the placeholder grey, with cell counts from the canvas size.
void drawMosaicPlaceholder(const KVAnnoItem& item, QPainter& painter, double width, double height, double scale);

// The round brush cursor for a diameter in points: the diameter rounded (halves away from zero)
// and raised to 6, the image 4 points larger, hot spot at its centre, drawn at `devicePixelRatio`
// (the screen's, by default the primary screen's). Made once per rounded diameter and ratio.
// GUI thread.
QCursor mosaicBrushCursor(double diameter, std::optional<double> devicePixelRatio = std::nullopt);

}  // namespace kelvane
