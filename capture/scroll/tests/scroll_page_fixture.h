// A seeded tall page and the frames a scrolling view of it shows: random text-like lines on a light
// background, optional fixed top and bottom bars, sub-row offsets, noise of one grey level and
// lazily loaded blocks. Shared by the stitcher tests and the benchmark.
#pragma once

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kelvane::test {

struct ScrollPage {
  int width = 240;
  int viewHeight = 300;
  int headerRows = 0;
  int footerRows = 0;
  QImage page;    // the scrolling content, every row of it
  QImage header;  // the fixed bars
  QImage footer;
  // Page rows that show a placeholder until `lazyShownFrom` frames were taken.
  int lazyFrom = -1;
  int lazyTo = -1;

  int contentRows() const { return viewHeight - headerRows - footerRows; }

  static QImage texture(int width, int height, std::uint32_t seed, QColor background) {
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    int y = 0;
    while (y < height) {
      const int band = 6 + int(random() % 14);
      const bool blank = random() % 4 == 0;
      if (!blank) {
        // A line of "words": dark spans of random length and tone, on a random indent.
        int x = 4 + int(random() % 30);
        const int ink = 20 + int(random() % 120);
        const int glyphRows = std::max(3, band - 3);
        while (x < width - 8) {
          const int word = 6 + int(random() % 40);
          // Glyph strokes run down a column from a random top to a random bottom, as letters do.
          for (int c = x; c < std::min(width, x + word); ++c) {
            if (random() % 3 == 0) continue;
            const int from = int(random() % 3);
            const int to = glyphRows - int(random() % 3);
            const QRgb colour = qRgb(ink, ink + int(random() % 30), ink + 40);
            for (int r = from; r < to && y + r < height; ++r)
              reinterpret_cast<QRgb*>(image.scanLine(y + r))[c] = colour;
          }
          x += word + 4 + int(random() % 8);
        }
      }
      y += band;
    }
    return image;
  }

  static ScrollPage make(int width, int pageRows, int viewHeight, int headerRows, int footerRows, std::uint32_t seed) {
    ScrollPage p;
    p.width = width;
    p.viewHeight = viewHeight;
    p.headerRows = headerRows;
    p.footerRows = footerRows;
    p.page = texture(width, pageRows, seed, QColor(246, 246, 244));
    if (headerRows > 0) p.header = texture(width, headerRows, seed + 1, QColor(40, 90, 180));
    if (footerRows > 0) p.footer = texture(width, footerRows, seed + 2, QColor(60, 60, 70));
    return p;
  }

  // The view with its content's top at page row `top` (+ `fraction` of a row, blended), after
  // `frameIndex` frames, with `noise` grey levels of random jitter.
  QImage frame(int top, double fraction = 0, int frameIndex = 1000, int noise = 0, std::uint32_t seed = 7) const {
    QImage out(width, viewHeight, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(seed + std::uint32_t(top) * 31u + std::uint32_t(frameIndex));
    for (int y = 0; y < viewHeight; ++y) {
      auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
      if (y < headerRows) {
        std::copy_n(reinterpret_cast<const QRgb*>(header.constScanLine(y)), width, line);
      } else if (y >= viewHeight - footerRows) {
        std::copy_n(reinterpret_cast<const QRgb*>(footer.constScanLine(y - (viewHeight - footerRows))), width, line);
      } else {
        const int row = top + (y - headerRows);
        const int next = std::min(row + 1, page.height() - 1);
        const auto* a = reinterpret_cast<const QRgb*>(page.constScanLine(std::clamp(row, 0, page.height() - 1)));
        const auto* b = reinterpret_cast<const QRgb*>(page.constScanLine(next));
        const bool placeholder = placeholderAt(row, frameIndex);
        for (int x = 0; x < width; ++x) {
          if (placeholder) {
            line[x] = kPlaceholder;
            continue;
          }
          const auto mix = [&](int ca, int cb) { return int(std::lround((1 - fraction) * ca + fraction * cb)); };
          line[x] = qRgb(mix(qRed(a[x]), qRed(b[x])), mix(qGreen(a[x]), qGreen(b[x])), mix(qBlue(a[x]), qBlue(b[x])));
        }
      }
      if (noise > 0)
        for (int x = 0; x < width; ++x) {
          const int d = int(random() % unsigned(2 * noise + 1)) - noise;
          const QRgb p = line[x];
          line[x] = qRgb(std::clamp(qRed(p) + d, 0, 255), std::clamp(qGreen(p) + d, 0, 255),
                         std::clamp(qBlue(p) + d, 0, 255));
        }
    }
    return out;
  }

  // What a perfect stitch of views from the top down to content top `lastTop` gives.
  QImage truth(int lastTop) const {
    const int rows = headerRows + lastTop + contentRows() + footerRows;
    QImage out(width, rows, QImage::Format_ARGB32_Premultiplied);
    int y = 0;
    const auto copy = [&](const QImage& from, int first, int count) {
      for (int r = 0; r < count; ++r, ++y)
        std::copy_n(reinterpret_cast<const QRgb*>(from.constScanLine(first + r)), width,
                    reinterpret_cast<QRgb*>(out.scanLine(y)));
    };
    if (headerRows > 0) copy(header, 0, headerRows);
    copy(page, 0, lastTop + contentRows());
    if (footerRows > 0) copy(footer, 0, footerRows);
    return out;
  }

  // What the best stitch can give when the page changed while it was grabbed: every page row as
  // the last frame that showed it showed it (`lastShown[row]`, the frame's index; rows no frame
  // showed, or beyond the list, are taken as loaded).
  QImage truthAsLastShown(int lastTop, const std::vector<int>& lastShown) const {
    QImage out = truth(lastTop);
    for (int row = std::max(lazyFrom, 0); row < std::min({lazyTo, lastTop + contentRows(), int(lastShown.size())});
         ++row)
      if (lastShown[std::size_t(row)] >= 0 && placeholderAt(row, lastShown[std::size_t(row)]))
        std::fill_n(reinterpret_cast<QRgb*>(out.scanLine(headerRows + row)), width, kPlaceholder);
    return out;
  }

  // Whether page row `row` still shows the lazily loaded block's placeholder in frame `frameIndex`.
  bool placeholderAt(int row, int frameIndex) const {
    return row >= lazyFrom && row < lazyTo && frameIndex < lazyShownFrom;
  }

  static constexpr QRgb kPlaceholder = qRgb(220, 220, 220);
  int lazyShownFrom = 0;
};

// Rows of `a` and `b` whose pixels differ by more than `tolerance` in any channel; -1 for a
// different size.
inline int differingRows(const QImage& a, const QImage& b, int tolerance = 0) {
  if (a.size() != b.size()) return -1;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int rows = 0;
  for (int r = 0; r < x.height(); ++r) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
    for (int c = 0; c < x.width(); ++c)
      if (std::abs(qRed(p[c]) - qRed(q[c])) > tolerance || std::abs(qGreen(p[c]) - qGreen(q[c])) > tolerance ||
          std::abs(qBlue(p[c]) - qBlue(q[c])) > tolerance) {
        ++rows;
        break;
      }
  }
  return rows;
}

}  // namespace kelvane::test
