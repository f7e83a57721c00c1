// Pictures for the tests of saving delivered images, made and encoded here, and a runner for the
// independent tools that check what was written.
#pragma once

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace kelvane::test {

struct Run {
  int exitCode = -1;
  QString output;  // standard output and error
};

inline Run run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(120000)) return {};
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
}

// A picture with fine detail (so that compression has something to gain) or one flat colour.
inline QImage picture(int width, int height, bool detailed) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator noise(7);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, detailed ? qRgb((x * 3 + y) % 256, (y * 5) % 256, noise.bounded(256)) : qRgb(40, 90, 200));
  return image;
}

// quality: -1 the writer's default (for PNG, 0 is the strongest compression).
inline QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  return bytes;
}

}  // namespace kelvane::test
