#include "blur.h"

#include <algorithm>
#include <array>
#include <cmath>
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

// One box pass, in place, along a line of `count` samples `step` bytes apart; zero beyond both ends.
void boxLine(uchar* data, int count, qsizetype step, int radius, std::vector<int>& line) {
  line.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) line[i] = data[i * step];
  const int width = 2 * radius + 1;
  int sum = 0;
  for (int i = 0; i <= std::min(radius, count - 1); ++i) sum += line[i];
  for (int i = 0; i < count; ++i) {
    data[i * step] = static_cast<uchar>((sum + width / 2) / width);
    const int add = i + radius + 1;
    const int drop = i - radius;
    if (add < count) sum += line[add];
    if (drop >= 0) sum -= line[drop];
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
  std::vector<int> line;
  for (int box : boxSizes(sigma)) {
    const int radius = (box - 1) / 2;
    if (radius <= 0) continue;
    for (int y = 0; y < h; ++y)
      for (int c = 0; c < channels; ++c) boxLine(bits + y * stride + c, w, channels, radius, line);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) boxLine(bits + x * channels + c, h, stride, radius, line);
  }
}

}  // namespace kelvane::ui
