// A photo for the app tests to open from the desktop: 1000×700, red and green rising to the right
// and downwards, blue 160 everywhere (a test can find it on the screen by that blue).
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

namespace kelvane::test {

// Writes the photo to `path` (its folder made first); false when it could not be written.
inline bool writeGradientPhoto(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage picture(1000, 700, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x / 4, y / 3, 160));
  return picture.save(path);
}

}  // namespace kelvane::test
