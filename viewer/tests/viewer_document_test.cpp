// Loading viewer documents from fixtures made by Qt, ImageMagick, img2webp, exiftool and ffmpeg.
#include <QBuffer>
#include <QTemporaryDir>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <numeric>
#include <thread>

#include "animation_sequence.h"
#include "capped_image.h"
#include "locations.h"
#include "viewer_animation.h"
#include "viewer_document.h"
#include "viewer_testing.h"

namespace kelvane {
namespace {

using viewer::testing::fileURL;
using viewer::testing::run;
using viewer::testing::writeBytes;

// Mean absolute difference of the colour channels of two pictures of one size, 0-255.
double meanDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32).scaled(x.size());
  double sum = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row);
      const QRgb q = y.pixel(col, row);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * x.width() * x.height());
}

class ViewerDocument_ : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString at(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }
  QUrl url(const QString& name) const { return fileURL(at(name)); }

  // A short test-pattern clip stored landscape with a display matrix that turns it a quarter clockwise.
  QString rotatedClip(int width, int height) {
    const QString path = at(QStringLiteral("clip%1x%2.mp4").arg(width).arg(height));
    run("ffmpeg",
        {"-v", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1x%2:rate=10").arg(width).arg(height),
         "-t", "1", "-c:v", "mpeg4", "-q:v", "2", path});
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // The track header's matrix (36 bytes, 40 bytes into a version-0 box): a=0, b=1, c=-1, d=0.
    const qsizetype matrix = bytes.indexOf("tkhd") + 4 + 40;
    EXPECT_GT(matrix, 44);
    const qint32 values[] = {0, 0x10000, 0, -0x10000, 0};
    for (int i = 0; i < 5; ++i) qToBigEndian(values[i], bytes.data() + matrix + 4 * i);
    EXPECT_TRUE(writeBytes(path, bytes));
    return path;
  }

  QTemporaryDir dir_;
};
using ViewerDocument = ViewerDocument_;

TEST_F(ViewerDocument, NotAPictureGivesNoDocument) {
  ASSERT_TRUE(writeBytes(at("text.png"), "hello, I am text"));
  EXPECT_FALSE(kelvane::ViewerDocument::load(url("text.png")));
  ASSERT_TRUE(writeBytes(at("text.mp4"), "hello, I am text"));
  EXPECT_FALSE(kelvane::ViewerDocument::load(url("text.mp4")));
  EXPECT_FALSE(kelvane::ViewerDocument::load(url("gone.jpg")));
  // An unknown extension is never opened, whatever the file holds.
  ASSERT_TRUE(viewer::testing::halves(4, 4).save(at("picture.txt"), "PNG"));
  EXPECT_FALSE(kelvane::ViewerDocument::load(url("picture.txt")));
}

TEST_F(ViewerDocument, RasterFacts) {
  QImage image = viewer::testing::halves(300, 100);
  ASSERT_TRUE(image.save(at("p.png")));
  const auto document = kelvane::ViewerDocument::load(url("p.png"));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->mediaKind, KVViewerMediaKind::rasterImage);
  EXPECT_EQ(document->url, url("p.png"));
  EXPECT_EQ(document->image.size(), QSize(300, 100));
  EXPECT_EQ(document->pixelWidth, 300);
  EXPECT_EQ(document->uprightHeight, 100);
  EXPECT_EQ(document->fileSize, quint64(QFileInfo(at("p.png")).size()));
  EXPECT_EQ(document->format, KVInputFormat::png);
  ASSERT_TRUE(document->info);
  EXPECT_EQ(document->info->pixelWidth, 300);
  ASSERT_TRUE(document->histogram);
  // Counted at 256 × 85: half red, half blue.
  EXPECT_EQ(std::accumulate(document->histogram->r.begin(), document->histogram->r.end(), qint64{0}), 256 * 85);
  EXPECT_EQ(document->histogram->r[255], 128 * 85);
  EXPECT_FALSE(document->animation);
  EXPECT_FALSE(document->videoDuration);
}

// Orientation 6: the information keeps the stored size, the picture and its upright size are turned.
TEST_F(ViewerDocument, OrientedJpegStandsUpright) {
  KELVANE_REQUIRE_TOOLS("exiftool");
  ASSERT_TRUE(viewer::testing::halves(60, 40).save(at("o6.jpg"), "JPEG", 95));
  run("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", at("o6.jpg")});
  const auto document = kelvane::ViewerDocument::load(url("o6.jpg"));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->pixelWidth, 60);
  EXPECT_EQ(document->pixelHeight, 40);
  EXPECT_EQ(document->uprightWidth, 40);
  EXPECT_EQ(document->uprightHeight, 60);
  ASSERT_EQ(document->image.size(), QSize(40, 60));
  // A quarter turn clockwise puts the left (red) half on top.
  EXPECT_GT(qRed(document->image.pixel(20, 5)), 200);
  EXPECT_GT(qBlue(document->image.pixel(20, 55)), 200);
}

TEST_F(ViewerDocument, AnimationOnlyForAnimatedGifAndWebp) {
  KELVANE_REQUIRE_TOOLS("convert", "img2webp", "ffmpeg");
  run("convert", {"-size", "8x8", "xc:red", at("one.gif")});
  run("convert", {"-delay", "10", "-size", "8x8", "xc:red", "xc:blue", "-loop", "0", at("two.gif")});
  ASSERT_TRUE(viewer::testing::halves(8, 8).save(at("a.png")));
  ASSERT_TRUE(viewer::testing::halves(8, 8).mirrored(true, false).save(at("b.png")));
  run("img2webp", {"-loop", "0", "-d", "100", at("a.png"), at("b.png"), "-o", at("anim.webp")});
  run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=8x8:rate=2", "-frames:v", "2", "-plays", "0",
                 "-f", "apng", at("anim.png")});
  struct Case {
    const char* name;
    int frames;  // 0: no animation
  };
  for (const Case& c : {Case{"one.gif", 0}, Case{"two.gif", 2}, Case{"anim.webp", 2}, Case{"anim.png", 0}}) {
    SCOPED_TRACE(c.name);
    const auto document = kelvane::ViewerDocument::load(url(c.name));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->animation ? int(document->animation->frameCount()) : 0, c.frames);
    EXPECT_EQ(document->image.size(), QSize(8, 8));
  }
}

TEST_F(ViewerDocument, SvgSizes) {
  ASSERT_TRUE(writeBytes(at("tiny.svg"),
                         "<svg xmlns='http://www.w3.org/2000/svg' width='0.3' height='0.2'><rect width='1' "
                         "height='1'/></svg>"));
  ASSERT_TRUE(writeBytes(at("icon.svg"),
                         "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'><rect width='40' height='20' "
                         "fill='#00ff00'/></svg>"));
  ASSERT_TRUE(writeBytes(at("broken.svg"), "<svg"));
  const auto tiny = kelvane::ViewerDocument::load(url("tiny.svg"));
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->mediaKind, KVViewerMediaKind::svg);
  EXPECT_EQ(QSize(tiny->pixelWidth, tiny->pixelHeight), QSize(1, 1));
  const auto icon = kelvane::ViewerDocument::load(url("icon.svg"));
  ASSERT_TRUE(icon);
  EXPECT_EQ(QSize(icon->pixelWidth, icon->pixelHeight), QSize(40, 20));
  EXPECT_EQ(icon->image.pixelColor(20, 10), QColor(0, 255, 0));
  EXPECT_FALSE(icon->format);
  EXPECT_FALSE(icon->info);
  EXPECT_FALSE(icon->histogram);
  EXPECT_FALSE(kelvane::ViewerDocument::load(url("broken.svg")));
}

// An SVG drawing a picture through <image>: only a picture held in the document (data:) is drawn.
// A local path, a file:// link, a device and a named pipe are never opened: the load neither
// hangs nor draws them, and the rest of the drawing stays. Each load runs on a thread of its own
// with a generous deadline, so a hang fails the case instead of blocking the test.
TEST_F(ViewerDocument, SvgImagesDrawOnlyWhatTheDocumentHolds) {
  QImage red(40, 20, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(at("red.png")));
  QByteArray png;
  {
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(red.save(&buffer, "PNG"));
  }
  ASSERT_EQ(::mkfifo(at("pipe").toLocal8Bit().constData(), 0600), 0);
  struct Case {
    const char* name;
    QString href;
    bool drawn;
  };
  const Case cases[] = {
      {"pipe", at("pipe"), false},
      {"device", "/dev/urandom", false},
      {"local picture", at("red.png"), false},
      {"relative picture", "red.png", false},
      {"file link", QUrl::fromLocalFile(at("red.png")).toString(), false},
      {"data", "data:image/png;base64," + QString::fromLatin1(png.toBase64()), true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QString("image%1.svg").arg(index++);
    ASSERT_TRUE(writeBytes(at(name),
                           "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                           "width='40' height='20'><rect width='40' height='20' fill='#00ff00'/><image width='40' "
                           "height='20' xlink:href='" +
                               c.href.toUtf8() + "'/></svg>"));
    auto result = std::make_shared<std::promise<std::optional<kelvane::ViewerDocument>>>();
    std::future<std::optional<kelvane::ViewerDocument>> loaded = result->get_future();
    std::thread([result, u = url(name)] { result->set_value(kelvane::ViewerDocument::load(u)); }).detach();
    if (loaded.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the load hangs";
      // Lets a reader blocked on the pipe go.
      const int writer = ::open(at("pipe").toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      continue;
    }
    const std::optional<kelvane::ViewerDocument> document = loaded.get();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->image.pixelColor(20, 10), c.drawn ? QColor(Qt::red) : QColor(0, 255, 0));
    EXPECT_EQ(kelvane::ViewerDocument::expectedByteCost(url(name)), 40u * 20u * 4u);
  }
}

TEST_F(ViewerDocument, RotatedClipIsPortraitWithItsPoster) {
  KELVANE_REQUIRE_TOOLS("ffmpeg");
  const QString clip = rotatedClip(64, 48);
  const auto document = kelvane::ViewerDocument::load(fileURL(clip));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->mediaKind, KVViewerMediaKind::video);
  EXPECT_EQ(QSize(document->pixelWidth, document->pixelHeight), QSize(48, 64));
  ASSERT_TRUE(document->videoDuration);
  EXPECT_NEAR(*document->videoDuration, 1.0, 0.05);
  ASSERT_EQ(document->image.size(), QSize(48, 64));
  // ffmpeg's own frame at 0.15 s, turned by its display matrix as ffmpeg does by default.
  run("ffmpeg", {"-v", "error", "-y", "-ss", "0.15", "-i", clip, "-frames:v", "1", at("truth.png")});
  const QImage truth(at("truth.png"));
  ASSERT_EQ(truth.size(), QSize(48, 64));
  EXPECT_LT(meanDifference(document->image, truth), 6.0);
  // The frame at 0 differs: the pattern moves.
  run("ffmpeg", {"-v", "error", "-y", "-i", clip, "-frames:v", "1", at("first.png")});
  EXPECT_GT(meanDifference(QImage(at("first.png")), truth), meanDifference(document->image, truth));
}

TEST_F(ViewerDocument, UndecodableFramesShowThePlaceholder) {
  KELVANE_REQUIRE_TOOLS("ffmpeg");
  const QString path = at("broken.mp4");
  run("ffmpeg",
      {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=100x50:rate=10", "-t", "1", "-c:v", "mjpeg", path});
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray bytes = file.readAll();
  file.close();
  // Wipe the media data: the track stays, no frame decodes.
  const qsizetype mdat = bytes.indexOf("mdat");
  ASSERT_GT(mdat, 4);
  const quint32 size = qFromBigEndian<quint32>(bytes.constData() + mdat - 4);
  std::fill(bytes.begin() + mdat + 4, bytes.begin() + mdat - 4 + size, char(0));
  ASSERT_TRUE(writeBytes(path, bytes));

  const auto document = kelvane::ViewerDocument::load(fileURL(path));
  ASSERT_TRUE(document);
  EXPECT_EQ(QSize(document->pixelWidth, document->pixelHeight), QSize(100, 50));
  ASSERT_EQ(document->image.size(), QSize(160, 120));
  // Window colour at the edge, the symbol in the middle.
  EXPECT_EQ(document->image.pixelColor(2, 2), QColor(0xEC, 0xEC, 0xEC));
  EXPECT_NE(document->image.pixelColor(80, 60 - 10), QColor(0xEC, 0xEC, 0xEC));
  const QString folder = QString::fromUtf8(kelvane::test::location("KELVANE_SOURCE_DIR")) + "/build/screenshots/viewer";
  QDir().mkpath(folder);
  document->image.save(folder + "/video-placeholder.png");
}

TEST_F(ViewerDocument, HeifDecodesUprightAndTruncatedOnesFail) {
  KELVANE_REQUIRE_TOOLS("heif-enc");
  ASSERT_TRUE(viewer::testing::halves(64, 32).save(at("h.png")));
  run("heif-enc", {"-q", "90", at("h.png"), "-o", at("h.heic")});
  const auto heic = kelvane::ViewerDocument::load(url("h.heic"));
  ASSERT_TRUE(heic);
  EXPECT_EQ(heic->format, KVInputFormat::heic);
  EXPECT_EQ(heic->image.size(), QSize(64, 32));
  EXPECT_EQ(heic->pixelWidth, 64);
  EXPECT_GT(qRed(heic->image.pixel(8, 16)), 200);
  // The corpus sample is cut short: libheif's own tools refuse it too.
  const std::filesystem::path rotate = test::corpus_dir() / "heif/rotate.heic";
  if (test::have_file(rotate)) {
    EXPECT_FALSE(kelvane::ViewerDocument::load(fileURL(QString::fromStdString(rotate.string()))));
  }
}

// The bytes a load will take, read from the header before decoding, are the bytes the loaded
// document holds, for each way a picture is held; files that cannot be loaded give 0.
TEST_F(ViewerDocument, ExpectedCostFromTheHeaderIsTheLoadedCost) {
  const QImage colour = viewer::testing::halves(301, 70);
  QImage alpha = colour.convertToFormat(QImage::Format_ARGB32);
  alpha.setPixel(0, 0, qRgba(10, 20, 30, 40));
  struct Case {
    const char* name;
    QImage image;
    const char* format;
  };
  const Case cases[] = {
      {"colour.jpg", colour, "JPEG"},
      {"grey.jpg", colour.convertToFormat(QImage::Format_Grayscale8), "JPEG"},
      {"alpha.png", alpha, "PNG"},
      {"deep.png", colour.convertToFormat(QImage::Format_RGBA64), "PNG"},
      {"palette.png", colour.convertToFormat(QImage::Format_Indexed8), "PNG"},
      {"grey.png", colour.convertToFormat(QImage::Format_Grayscale8), "PNG"},
      {"photo.bmp", colour, "BMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.image.save(at(c.name), c.format));
    const std::optional<kelvane::ViewerDocument> loaded = kelvane::ViewerDocument::load(url(c.name));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(kelvane::ViewerDocument::expectedByteCost(url(c.name)), loaded->byteCost());
  }

  ASSERT_TRUE(writeBytes(
      at("drawing.svg"),
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="41" height="17"><rect width="9" height="9"/></svg>)"));
  const auto svg = kelvane::ViewerDocument::load(url("drawing.svg"));
  ASSERT_TRUE(svg);
  EXPECT_EQ(kelvane::ViewerDocument::expectedByteCost(url("drawing.svg")), svg->byteCost());

  // A video's poster is at most its bound.
  const QString clip = rotatedClip(320, 180);
  const auto video = kelvane::ViewerDocument::load(fileURL(clip));
  ASSERT_TRUE(video);
  EXPECT_GE(kelvane::ViewerDocument::expectedByteCost(fileURL(clip)), video->byteCost());

  ASSERT_TRUE(writeBytes(at("text.png"), "hello, I am text"));
  ASSERT_TRUE(viewer::testing::halves(4, 4).save(at("picture.txt"), "PNG"));
  for (const char* name : {"text.png", "gone.jpg", "picture.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kelvane::ViewerDocument::expectedByteCost(url(name)), 0u);
  }
}

// One PNG chunk: length, type, data and the CRC-32 of type and data.
QByteArray pngChunk(const char* type, const QByteArray& data) {
  QByteArray body = QByteArray(type, 4) + data;
  quint32 c = 0xFFFFFFFFu;
  for (const char byte : body) {
    c ^= quint8(byte);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  char length[4];
  char crc[4];
  qToBigEndian<quint32>(quint32(data.size()), length);
  qToBigEndian<quint32>(c ^ 0xFFFFFFFFu, crc);
  return QByteArray(length, 4) + body + QByteArray(crc, 4);
}

// A PNG header claiming 100,000 × 100,000 pixels is refused from the header, before any buffer.
TEST_F(ViewerDocument, HugeHeaderRefusedBeforeDecoding) {
  char fields[13] = {};
  qToBigEndian<quint32>(100000, fields);
  qToBigEndian<quint32>(100000, fields + 4);
  fields[8] = 8;  // bit depth
  fields[9] = 6;  // RGBA
  const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", QByteArray(fields, 13)) +
                         pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", {});
  ASSERT_TRUE(writeBytes(at("huge.png"), png));

  const auto decoded = decodeImageUpright(at("huge.png"));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), KVDecodeError::tooLarge);
  EXPECT_FALSE(kelvane::ViewerDocument::load(url("huge.png")));
  // Nothing is set aside in the cache for a picture that will be refused.
  EXPECT_EQ(kelvane::ViewerDocument::expectedByteCost(url("huge.png")), 0u);
}

}  // namespace
}  // namespace kelvane
