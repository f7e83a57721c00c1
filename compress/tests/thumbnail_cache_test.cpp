/*
 * Checks how thumbnails are made from picture files and how the cache hands them out. Generated
 * pictures with known colours are saved to a temporary folder and scaled directly through
 * makeThumbnail, which shows size, orientation and refusals without an event loop. The cache
 * itself is asked through callbacks: a miss is answered later through the event loop, a hit within
 * the call. The store behind it is tested alone for its limit and its order of eviction.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "desktop_testing.h"
#include "qt_test_files.h"
#include "thumbnail_cache.h"

namespace kelvane {
namespace {

// QCoreApplication keeps references to argc and argv for its whole life, so they are globals and
// not locals of app().
int argc = 1;
char name[] = "thumbnail-cache-test";
char* argv[] = {name, nullptr};

// Created on first use and then shared, since a process may hold one application object at a time.
// The thread that calls this first becomes the GUI thread.
QCoreApplication& app() {
  static QCoreApplication instance(argc, argv);
  return instance;
}

// Left half red, right half blue.
QImage halves(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // With an odd width the middle column falls to the blue half, because the division rounds
    // down.
    for (int x = 0; x < width; ++x) line[x] = x < width / 2 ? qRgb(230, 20, 20) : qRgb(20, 20, 230);
  }
  return image;
}

// The big-endian CRC-32 of a PNG chunk's type and data.
QByteArray crc32(const QByteArray& bytes) {
  std::uint32_t c = 0xffffffffu;
  for (const char b : bytes) {
    c ^= static_cast<std::uint8_t>(b);
    // 0u - (c & 1u) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is mixed in just for set bits, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  c ^= 0xffffffffu;
  // Padding to eight digits keeps leading zero bytes: 0x1234 becomes "00001234" and so four bytes,
  // highest first, as PNG stores them.
  return QByteArray::fromHex(QByteArray::number(c, 16).rightJustified(8, '0'));
}

// The limits are wide because JPEG, WebP and HEIC shift colours a little; the painted red is (230,
// 20, 20).
bool reddish(QRgb c) { return qRed(c) > 150 && qBlue(c) < 100; }
bool bluish(QRgb c) { return qBlue(c) > 150 && qRed(c) < 100; }

class ThumbnailCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { app(); }
  // A null format lets Qt choose the encoder by the file's suffix, and quality -1 means the
  // encoder's default.
  QString save(const QString& file, const QImage& image, const char* format = nullptr, int quality = -1) {
    const QString path = dir.filePath(file);
    EXPECT_TRUE(image.save(path, format, quality)) << qPrintable(path);
    return path;
  }
  static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

  QTemporaryDir dir;
};

TEST_F(ThumbnailCacheTest, SizesFollowTheLongerSideAndTheColoursStayInPlace) {
  struct Case {
    QString file;
    QSize source;
    QSize expected;
  };
  // The longer side becomes 80 and the other shrinks by the same factor: 8000 x 1000 is divided by
  // 100 and gives 80 x 10.
  const std::vector<Case> cases = {
      {"wide.png", {8000, 1000}, {80, 10}}, {"tall.jpg", {1000, 8000}, {10, 80}},
      {"small.png", {50, 20}, {50, 20}},  // never enlarged
      {"bitmap.bmp", {400, 200}, {80, 40}}, {"lossy.webp", {300, 300}, {80, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const QString path = save(c.file, halves(c.source.width(), c.source.height()));
    const QImage thumb = KVThumbnailCache::makeThumbnail(url(path), 80);
    ASSERT_EQ(thumb.size(), c.expected);
    if (c.expected.width() >= 10) {
      // Samples one pixel in from the border. In the thumbnail 10 pixels wide that is x = 1 and x
      // = 8, clear of the seam at 5 where scaling blends the colours.
      EXPECT_TRUE(reddish(thumb.pixel(1, thumb.height() / 2)));
      EXPECT_TRUE(bluish(thumb.pixel(thumb.width() - 2, thumb.height() / 2)));
    }
  }
}

TEST_F(ThumbnailCacheTest, AVeryWidePngIsAveragedRowByRow) {
  // 30,000 pixels across: the streamed reader keeps one row, and the box average of a transparent
  // half and an opaque half gives a half-transparent column where they meet.
  QImage image(30000, 300, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < 15000; ++x) line[x] = qRgba(0, 200, 0, 255);
  }
  const QString path = save("panorama.png", image);
  const QImage thumb = KVThumbnailCache::makeThumbnail(url(path), 80);
  // 30,000 / 80 makes 375 source pixels per column, and 300 / 375 = 0.8 still has to give one row,
  // not none.
  ASSERT_EQ(thumb.size(), QSize(80, 1));
  const QImage plain = thumb.convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(plain.pixel(0, 0), qRgba(0, 200, 0, 255));
  EXPECT_EQ(qAlpha(plain.pixel(79, 0)), 0);
  // The opaque half ends at 15,000 = 40 x 375, exactly between columns 39 and 40, so 39 is fully
  // opaque and 40 fully transparent.
  EXPECT_EQ(plain.pixel(39, 0), qRgba(0, 200, 0, 255));
  EXPECT_EQ(qAlpha(plain.pixel(40, 0)), 0);
}

TEST_F(ThumbnailCacheTest, APhotoTaggedAsTurnedComesOutUpright) {
  KELVANE_REQUIRE_TOOLS("exiftool");
  const QString path = save("turned.jpg", halves(200, 100), "JPEG", 95);
  ASSERT_EQ(QProcess::execute("exiftool", {"-q", "-overwrite_original", "-Orientation=6", "-n", path}), 0);
  // The limit applies to the turned picture: 200 x 100 becomes 100 x 200 upright and then 40 x 80.
  const QImage thumb = KVThumbnailCache::makeThumbnail(url(path), 80);
  // Turned a quarter clockwise: the left (red) half is now on top.
  ASSERT_EQ(thumb.size(), QSize(40, 80));
  EXPECT_TRUE(reddish(thumb.pixel(20, 5)));
  EXPECT_TRUE(bluish(thumb.pixel(20, 75)));
}

TEST_F(ThumbnailCacheTest, HeicAndAvifThroughLibheif) {
  KELVANE_REQUIRE_TOOLS("heif-enc");
  const QString source = save("source.png", halves(400, 200));
  // -A makes heif-enc write AV1, so the same source goes through both formats.
  for (const QStringList& encode : {QStringList{"-q", "60"}, QStringList{"-A", "-q", "60"}}) {
    const QString path = dir.filePath(encode.contains("-A") ? "photo.avif" : "photo.heic");
    SCOPED_TRACE(path.toStdString());
    ASSERT_EQ(QProcess::execute("heif-enc", encode + QStringList{"-o", path, source}), 0);
    const QImage thumb = KVThumbnailCache::makeThumbnail(url(path), 80);
    ASSERT_EQ(thumb.size(), QSize(80, 40));
    EXPECT_TRUE(reddish(thumb.pixel(5, 20)));
    EXPECT_TRUE(bluish(thumb.pixel(75, 20)));
  }
}

TEST_F(ThumbnailCacheTest, WhatGivesNoThumbnail) {
  test::writeFile(dir.filePath("notes.png"), "this is text, not a picture");
  test::writeFile(dir.filePath("cut.png"), test::readFile(save("whole.png", halves(300, 300))).left(400));
  // A PNG header that claims 20,000 x 20,000 pixels: over the decoding cap, so nothing is decoded.
  QByteArray huge = test::readFile(save("tiny.png", halves(2, 2)));
  // Width and height sit at bytes 16 to 23, after the 8-byte signature and the chunk's length and
  // type; 0x4e20 is 20,000.
  huge.replace(16, 8, QByteArray::fromHex("00004e2000004e20"));
  // The checksum covers the 4 type bytes and 13 data bytes starting at 12. Without a matching one
  // the file would be refused as damaged, and the size limit would go untested.
  huge.replace(29, 4, crc32(huge.mid(12, 17)));
  test::writeFile(dir.filePath("huge.png"), huge);
  for (const char* file : {"notes.png", "cut.png", "huge.png", "missing.png"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(KVThumbnailCache::makeThumbnail(url(dir.filePath(file)), 80).isNull());
  }
}

TEST_F(ThumbnailCacheTest, AMissAnswersLaterOnTheGuiThreadAndAHitAtOnce) {
  KVThumbnailCache cache(2);
  QObject context;
  const QUrl picture = url(save("photo.png", halves(640, 480)));

  std::optional<QImage> first;
  QThread* firstThread = nullptr;
  // The callback writes to locals by reference, so the test has to wait for it before they go out
  // of scope.
  cache.thumbnail(picture, &context, [&](const QImage& image) {
    first = image;
    firstThread = QThread::currentThread();
  });
  // Holds even if the worker is already done, because the answer needs the event loop, which has
  // not run since the request.
  EXPECT_FALSE(first.has_value());
  ASSERT_TRUE(test::waitUntil([&] { return first.has_value(); }));
  EXPECT_EQ(firstThread, app().thread());
  EXPECT_EQ(first->size(), QSize(80, 60));

  std::optional<QImage> second;
  cache.thumbnail(picture, &context, [&](const QImage& image) { second = image; });
  // No events are processed in between, so the value can only have been set inside the call.
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->size(), QSize(80, 60));

  // A file that is not there yet answers null and stores nothing; once it exists it is made.
  const QString later = dir.filePath("later.png");
  std::optional<QImage> missing;
  cache.thumbnail(url(later), &context, [&](const QImage& image) { missing = image; });
  ASSERT_TRUE(test::waitUntil([&] { return missing.has_value(); }));
  EXPECT_TRUE(missing->isNull());
  // A stored null image would be served as a hit from then on, and the file saved next would not
  // get its thumbnail.
  EXPECT_FALSE(cache.cache().contains(url(later)));
  save("later.png", halves(100, 100));
  std::optional<QImage> retried;
  cache.thumbnail(url(later), &context, [&](const QImage& image) { retried = image; });
  ASSERT_TRUE(test::waitUntil([&] { return retried.has_value(); }));
  EXPECT_EQ(retried->size(), QSize(80, 80));

  // A receiver that is gone hears nothing.
  bool called = false;
  {
    QObject gone;
    cache.thumbnail(url(save("other.png", halves(90, 90))), &gone, [&](const QImage&) { called = true; });
  }
  // The worker has to finish and the queued events have to be delivered before `called` is
  // checked; any earlier, a late callback would go unnoticed.
  cache.waitForIdle();
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

TEST(ThumbnailStore, EvictsTheLeastRecentlyUsedBeyondItsLimit) {
  // The numbers below assume this limit is 400.
  KVThumbnailStore store(KVThumbnailCache::kCountLimit);
  QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
  auto key = [](int i) { return QUrl::fromLocalFile(QString("/pictures/%1.png").arg(i)); };
  for (int i = 0; i < 400; ++i) store.setObject(key(i), image);
  EXPECT_EQ(store.count(), 400u);
  // Reading key 0 moves it to the recent end, which leaves key 1 as the oldest and the one to go
  // when the 401st image arrives.
  ASSERT_TRUE(store.object(key(0)).has_value());  // used again: now the most recent
  store.setObject(key(400), image);
  EXPECT_EQ(store.count(), 400u);
  EXPECT_TRUE(store.contains(key(0)));
  EXPECT_FALSE(store.contains(key(1)));
  EXPECT_TRUE(store.contains(key(400)));
  // An 8 x 8 image at 4 bytes a pixel takes 256 bytes, so 400 of them make 102,400; the evicted
  // image must have been subtracted.
  EXPECT_EQ(store.bytes(), 400u * 8 * 8 * 4);
}

}  // namespace
}  // namespace kelvane
