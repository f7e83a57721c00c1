#include "long_shot_review_bands.h"

#include <QPainter>

#include <cmath>
#include <cstring>

namespace kelvane::scroll_views {

void ScaledBands::reset(const QImage& source, QSize pixels) {
  // The bands may share the old source's rows: they go first.
  bands_.clear();
  source_ = QImage();
  pixels_ = QSize();
  if (source.isNull() || pixels.isEmpty()) return;
  source_ = source;
  pixels_ = pixels;
  const int rows = pixels.height();
  const int sourceRows = source.height();
  // An enlarged row blends with its neighbours on both sides, which a band cannot see past; a short
  // copy gains nothing from bands.
  if (sourceRows <= rows || rows <= 2 * kBandRows) {
    bands_.push_back({});
    return;
  }
  const double step = double(sourceRows) / rows;
  const auto miss = [step](int row) {
    const double at = row * step;
    return std::abs(at - std::round(at));
  };
  bands_.push_back({});
  int top = 0;
  // The last band takes what is left once that is at most one and a half bands.
  while (rows - top > kBandRows + kBandRows / 2) {
    const int target = top + kBandRows;
    int best = target;
    for (int row = target - kBandRows / 4; row <= target + kBandRows / 4; ++row) {
      const double m = miss(row), b = miss(best);
      if (m < b - 1e-9 || (m <= b + 1e-9 && std::abs(row - target) < std::abs(best - target))) best = row;
    }
    top = best;
    bands_.push_back({top, int(std::lround(top * step)), {}});
  }
}

int ScaledBands::bandsMade() const {
  int made = 0;
  for (const Band& band : bands_) made += band.image.isNull() ? 0 : 1;
  return made;
}

std::vector<int> ScaledBands::bandTops() const {
  std::vector<int> tops;
  for (const Band& band : bands_) tops.push_back(band.top);
  if (!bands_.empty()) tops.push_back(pixels_.height());
  return tops;
}

const QImage& ScaledBands::make(size_t index) {
  Band& band = bands_[index];
  if (!band.image.isNull()) return band.image;
  const bool last = index + 1 == bands_.size();
  const int bottom = last ? pixels_.height() : bands_[index + 1].top;
  const int sourceBottom = last ? source_.height() : bands_[index + 1].sourceTop;
  if (bands_.size() == 1 && pixels_ == source_.size()) {
    band.image = source_;
    return band.image;
  }
  // The band's source rows where they lie: no copy.
  QImage rows(source_.constBits() + qsizetype(band.sourceTop) * source_.bytesPerLine(), source_.width(),
              sourceBottom - band.sourceTop, source_.bytesPerLine(), source_.format());
  if (!source_.colorTable().isEmpty()) rows.setColorTable(source_.colorTable());
  band.image = rows.scaled(pixels_.width(), bottom - band.top, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // A band as large as its rows would still point into the source.
  if (band.image.constBits() == rows.constBits()) band.image = rows.copy();
  return band.image;
}

void ScaledBands::draw(QPainter& painter, QPointF topLeft, double ratio, const QRectF& visible) {
  if (bands_.empty() || ratio <= 0) return;
  const double width = pixels_.width() / ratio;
  for (size_t i = 0; i < bands_.size(); ++i) {
    const double top = bands_[i].top / ratio;
    const double bottom = (i + 1 < bands_.size() ? bands_[i + 1].top : pixels_.height()) / ratio;
    const QRectF rect(topLeft.x(), topLeft.y() + top, width, bottom - top);
    if (!rect.intersects(visible)) continue;
    const QImage& image = make(i);
    painter.drawImage(rect, image, QRectF(image.rect()));
  }
}

QImage ScaledBands::stitched() {
  if (bands_.empty()) return {};
  QImage out(pixels_, QImage::Format_ARGB32_Premultiplied);
  for (size_t i = 0; i < bands_.size(); ++i) {
    const QImage band = make(i).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < band.height(); ++y)
      std::memcpy(out.scanLine(bands_[i].top + y), band.constScanLine(y), size_t(band.bytesPerLine()));
  }
  return out;
}

}  // namespace kelvane::scroll_views
