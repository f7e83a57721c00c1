// Helpers of the canvas tests: pixels of premultiplied pictures and the independent Pillow check.
#pragma once

#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "editor_types.h"
#include "locations.h"

namespace kelvane::cutout::test {

// Channels of a pixel (premultiplied bytes as stored, R G B A).
struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};

inline Rgba pixelAt(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  // pixelColor unpremultiplies; compare opaque pixels through it, transparent ones by alpha.
  return {c.red(), c.green(), c.blue(), c.alpha()};
}

inline ::testing::AssertionResult near(const QImage& image, int x, int y, QColor expected, int tolerance = 2) {
  const QColor c = image.pixelColor(x, y);
  const int d = std::max({std::abs(c.red() - expected.red()), std::abs(c.green() - expected.green()),
                          std::abs(c.blue() - expected.blue()), std::abs(c.alpha() - expected.alpha())});
  if (d <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                       << c.name(QColor::HexArgb).toStdString() << ", expected "
                                       << expected.name(QColor::HexArgb).toStdString();
}

inline Picture solid(int width, int height, QColor colour) {
  auto image = std::make_shared<QImage>(width, height, QImage::Format_RGBA8888_Premultiplied);
  image->fill(colour);
  return image;
}

// Runs tests/flatten_check.py on a scene description and a flattened PNG; its output on failure.
inline ::testing::AssertionResult pillowAgrees(const QJsonObject& scene, const QString& scenePath,
                                               const QString& flattenedPath) {
  QFile file(scenePath);
  if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(scene).toJson()) < 0) {
    return ::testing::AssertionFailure() << "cannot write " << scenePath.toStdString();
  }
  file.close();
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"), {QString::fromUtf8(kelvane::test::location("KELVANE_SOURCE_DIR")) +
                                                        QStringLiteral("/cutout/canvas/tests/flatten_check.py"),
                                                    scenePath, flattenedPath});
  if (!python.waitForFinished(120000)) return ::testing::AssertionFailure() << "the Pillow check did not finish";
  const QString out = QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError()).trimmed();
  if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
    return ::testing::AssertionFailure() << out.toStdString();
  }
  return ::testing::AssertionSuccess() << out.toStdString();
}

}  // namespace kelvane::cutout::test
