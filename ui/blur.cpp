#include "blur.h"

#include <algorithm>
#include <array>
#include <cmath>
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

}  // namespace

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
