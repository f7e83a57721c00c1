#include "blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace kelvane::ui {

namespace {

// Widths of three box filters whose succession approximates a Gaussian of `sigma`.
std::array<int, 3> boxSizes(double sigma) {
  const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double m = std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0));
  std::array<int, 3> sizes{};
  for (int i = 0; i < 3; ++i) sizes[i] = i < m ? lower : upper;
  return sizes;
}

// Division of a box's sum by its width, rounded to the nearest level: a multiplication by a 32-bit
// reciprocal, exact for every sum a box of 8-bit samples can reach when the width is below 4096
// (the error of the reciprocal stays under one width-th over the whole range).
struct BoxDivider {
  int width;
  std::uint64_t reciprocal;
  explicit BoxDivider(int w) : width(w), reciprocal((std::uint64_t{1} << 32) / std::uint64_t(w) + 1) {}
  bool exact() const { return width < 4096; }
  uchar operator()(int sum) const {
    return static_cast<uchar>((std::uint64_t(std::uint32_t(sum + width / 2)) * reciprocal) >> 32);
  }
};

// One box pass along every row, in place, over `Channels` interleaved samples per pixel, all
// channels of a pixel at once; zero beyond both ends of a row, each output rounded to the nearest
// level.
template <int Channels>
void boxRows(uchar* bits, int w, int h, qsizetype stride, int radius, std::vector<uchar>& line) {
  const int width = 2 * radius + 1;
  const BoxDivider divide(width);
  const std::size_t rowBytes = static_cast<std::size_t>(w) * Channels;
  line.resize(rowBytes);
  for (int y = 0; y < h; ++y) {
    uchar* __restrict out = bits + y * stride;
    std::copy_n(out, rowBytes, line.begin());
    const uchar* __restrict in = line.data();
    int sum[Channels] = {};
    for (int i = 0; i <= std::min(radius, w - 1); ++i)
      for (int c = 0; c < Channels; ++c) sum[c] += in[i * Channels + c];
    for (int i = 0; i < w; ++i) {
      for (int c = 0; c < Channels; ++c)
        out[i * Channels + c] = divide.exact() ? divide(sum[c]) : static_cast<uchar>((sum[c] + width / 2) / width);
      const int add = i + radius + 1;
      const int drop = i - radius;
      if (add < w)
        for (int c = 0; c < Channels; ++c) sum[c] += in[add * Channels + c];
      if (drop >= 0)
        for (int c = 0; c < Channels; ++c) sum[c] -= in[drop * Channels + c];
    }
  }
}

// One box pass down every column, in place, a row at a time: running sums for all the columns of
// a row together, so memory is read in order. Zero beyond the top and bottom. The rows a sum still
// has to drop are kept as they were in a ring of `radius + 1` rows.
void boxColumns(uchar* bits, int w, int h, qsizetype stride, int channels, int radius, std::vector<uchar>& ring,
                std::vector<int>& sums) {
  const int width = 2 * radius + 1;
  const BoxDivider divide(width);
  const std::size_t rowBytes = static_cast<std::size_t>(w) * channels;
  const int kept = radius + 1;
  ring.resize(rowBytes * static_cast<std::size_t>(kept));
  sums.assign(rowBytes, 0);
  for (int y = 0; y <= std::min(radius, h - 1); ++y) {
    const uchar* __restrict in = bits + y * stride;
    int* __restrict sum = sums.data();
    for (std::size_t k = 0; k < rowBytes; ++k) sum[k] += in[k];
  }
  for (int y = 0; y < h; ++y) {
    uchar* __restrict row = bits + y * stride;
    uchar* __restrict original = ring.data() + static_cast<std::size_t>(y % kept) * rowBytes;
    std::copy_n(row, rowBytes, original);
    const int* __restrict sum = sums.data();
    if (divide.exact())
      for (std::size_t k = 0; k < rowBytes; ++k) row[k] = divide(sum[k]);
    else
      for (std::size_t k = 0; k < rowBytes; ++k) row[k] = static_cast<uchar>((sum[k] + width / 2) / width);
    const uchar* __restrict add = y + radius + 1 < h ? bits + (y + radius + 1) * stride : nullptr;
    const uchar* __restrict drop =
        y - radius >= 0 ? ring.data() + static_cast<std::size_t>((y - radius) % kept) * rowBytes : nullptr;
    int* __restrict change = sums.data();
    if (add && drop)
      for (std::size_t k = 0; k < rowBytes; ++k) change[k] += int(add[k]) - int(drop[k]);
    else if (add)
      for (std::size_t k = 0; k < rowBytes; ++k) change[k] += add[k];
    else if (drop)
      for (std::size_t k = 0; k < rowBytes; ++k) change[k] -= drop[k];
  }
}

// The maximum over the window of `2 * half + 1` samples centred on each sample of every row (zero
// beyond the ends). The inner loops are plain byte maxima that the compiler vectorises.
std::vector<uchar> rowMaxima(const QImage& source, int half) {
  const int w = source.width(), h = source.height();
  std::vector<uchar> out(static_cast<std::size_t>(w) * h);
  std::vector<uchar> padded(static_cast<std::size_t>(w + 2 * half), 0);
  for (int y = 0; y < h; ++y) {
    std::copy_n(source.constScanLine(y), w, padded.begin() + half);
    uchar* __restrict row = out.data() + static_cast<std::size_t>(y) * w;
    std::copy_n(padded.begin(), w, row);
    for (int k = 1; k <= 2 * half; ++k) {
      const uchar* __restrict shifted = padded.data() + k;
      for (int x = 0; x < w; ++x) row[x] = std::max(row[x], shifted[x]);
    }
  }
  return out;
}

// `source` dilated by a disk of a whole number of pixels: each row of the disk is a horizontal
// window, and the result is the largest over the disk's rows.
QImage dilateWhole(const QImage& source, int reach) {
  QImage out = source.copy();
  if (reach < 1) return out;
  const int w = source.width(), h = source.height();
  std::map<int, std::vector<uchar>> byHalf;
  for (int dy = -reach; dy <= reach; ++dy) {
    const int half = static_cast<int>(std::floor(std::sqrt(double(reach) * reach - double(dy) * dy)));
    auto it = byHalf.find(half);
    if (it == byHalf.end()) it = byHalf.emplace(half, rowMaxima(source, half)).first;
    for (int y = std::max(0, -dy); y < std::min(h, h - dy); ++y) {
      const uchar* __restrict from = it->second.data() + static_cast<std::size_t>(y + dy) * w;
      uchar* __restrict target = out.scanLine(y);
      for (int x = 0; x < w; ++x) target[x] = std::max(target[x], from[x]);
    }
  }
  return out;
}

}  // namespace

void dilateDisk(QImage& mask, double radius) {
  if (mask.isNull() || mask.format() != QImage::Format_Alpha8 || !std::isfinite(radius) || radius <= 0) return;
  const int whole = static_cast<int>(std::floor(std::min(radius, 4096.0)));
  const double fraction = radius - whole;
  const QImage inner = dilateWhole(mask, whole);
  if (fraction < 1.0 / 64) {
    mask = inner;
    return;
  }
  // A fractional radius lies between two whole ones: blended, so thin outlines keep their width.
  const QImage outer = dilateWhole(mask, whole + 1);
  for (int y = 0; y < mask.height(); ++y) {
    const uchar* a = inner.constScanLine(y);
    const uchar* b = outer.constScanLine(y);
    uchar* target = mask.scanLine(y);
    for (int x = 0; x < mask.width(); ++x) target[x] = static_cast<uchar>(std::lround(a[x] + fraction * (b[x] - a[x])));
  }
}

void gaussianBlur(QImage& image, double sigma) {
  if (image.isNull() || sigma <= 0.0) return;
  int channels = 0;
  switch (image.format()) {
    case QImage::Format_Alpha8:
    case QImage::Format_Grayscale8: channels = 1; break;
    case QImage::Format_ARGB32_Premultiplied: channels = 4; break;
    default:
      image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      channels = 4;
      break;
  }
  const int w = image.width();
  const int h = image.height();
  const auto stride = image.bytesPerLine();
  uchar* bits = image.bits();
  std::vector<uchar> line, ring;
  std::vector<int> sums;
  for (int box : boxSizes(sigma)) {
    const int radius = (box - 1) / 2;
    if (radius <= 0) continue;
    if (channels == 4)
      boxRows<4>(bits, w, h, stride, radius, line);
    else
      boxRows<1>(bits, w, h, stride, radius, line);
    boxColumns(bits, w, h, stride, channels, radius, ring, sums);
  }
}

}  // namespace kelvane::ui
