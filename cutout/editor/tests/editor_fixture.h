// Small editor models for the tests: an original of one colour and a mask given per pixel, and a
// clock the test moves by hand.
#pragma once

#include <QImage>

#include <functional>
#include <memory>

#include "editor_model.h"

namespace kelvane::cutout::test {

struct ManualClock {
  std::shared_ptr<double> now = std::make_shared<double>(100.0);
  SecondsClock clock() const {
    return [now = now] { return *now; };
  }
};

// Premultiplied RGBA picture of one colour.
inline Picture solidPicture(int width, int height, QColor colour) {
  auto image = std::make_shared<QImage>(width, height, QImage::Format_RGBA8888_Premultiplied);
  image->fill(colour);
  return image;
}

// A subject picture whose alpha at (x, y) is alpha(x, y).
inline QImage alphaPicture(int width, int height, const std::function<int(int, int)>& alpha) {
  QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < height; ++y) {
    uchar* row = image.scanLine(y);
    for (int x = 0; x < width; ++x) {
      const int a = alpha(x, y);
      row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = uchar(a);
      row[x * 4 + 3] = uchar(a);
    }
  }
  return image;
}

inline std::unique_ptr<CutoutEditorModel> makeModel(int width, int height, int maskValue, const ManualClock& clock = {},
                                                    QColor colour = QColor(200, 100, 50)) {
  return CutoutEditorModel::create(solidPicture(width, height, colour),
                                   alphaPicture(width, height, [&](int, int) { return maskValue; }), clock.clock());
}

}  // namespace kelvane::cutout::test
