// What the save dialogue tests share: pictures made here (detailed or flat), encoded by Qt, with an
// XMP packet written by exiftool; independent checks of written files; and a page over the fake
// cloud image service that delivers such a picture under one image record.
#pragma once

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "../../session/tests/ai_delivered_fixture.h"
#include "../../session/tests/ai_image_fixtures.h"
#include "ai_save_dialog_model.h"
#include "preferences.h"

namespace kelvane::test {

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The bytes with the XMP description "test", written by exiftool.
inline QByteArray withXMP(const QByteArray& bytes, const QString& extension) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("xmp.") + extension);
  EXPECT_TRUE(writeFile(path, bytes));
  const Run tagged = run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                      QStringLiteral("-XMP-dc:Description=test"), path});
  EXPECT_EQ(tagged.exitCode, 0) << tagged.output.toStdString();
  return readFile(path);
}

// The written file passes the independent reader of its format: dwebp decodes a WebP, pngcheck
// checks a PNG, djpeg decodes a JPEG.
inline ::testing::AssertionResult independentlyDecodes(const QString& path) {
  QTemporaryDir scratch;
  Run checked;
  if (path.endsWith(QLatin1String(".webp")))
    checked = run(QStringLiteral("dwebp"),
                  {QStringLiteral("-quiet"), path, QStringLiteral("-o"), scratch.filePath(QStringLiteral("x.png"))});
  else if (path.endsWith(QLatin1String(".png")))
    checked = run(QStringLiteral("pngcheck"), {path});
  else if (path.endsWith(QLatin1String(".jpg")))
    checked =
        run(QStringLiteral("djpeg"), {QStringLiteral("-outfile"), scratch.filePath(QStringLiteral("x.ppm")), path});
  else
    return ::testing::AssertionFailure() << "no reader for " << path.toStdString();
  if (checked.exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path.toStdString() << ": " << checked.output.toStdString();
}

// The XMP description as exiftool reads it from a file.
inline QString xmpDescription(const QString& path) {
  return run(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-XMP-dc:Description"), path})
      .output.trimmed();
}

// The page over the fake service; the image record "img 7" delivers `bytes` as `format`.
struct SavePage : Delivered {
  AIImageInfo delivered(const QByteArray& bytes, const char* format, const char* file = "shot") {
    serve(file, bytes, std::strcmp(format, "png") == 0 ? "image/png" : "image/jpeg");
    AIImageInfo image = record("img 7", address(file), kNow + 600);
    image.format = QString::fromLatin1(format);
    image.width = 64;
    image.height = 48;
    return image;
  }
};

// Runs the event loop until `done` holds; false after a minute.
template <class F>
bool waitFor(F done) {
  return QTest::qWaitFor(done, 60000);
}

}  // namespace kelvane::test
