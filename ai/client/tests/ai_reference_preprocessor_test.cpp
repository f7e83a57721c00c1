// Reference image preparation: decoding to a size limit (upright, first frame, straight alpha, the
// pixel cap), the choice of PNG or JPEG, the byte limit, the refusals of vectorisation sources, and
// every failure of the engine, with an engine of the test's own that counts its buffers (ASan's
// leak check catches one that is never released). The pictures are made by ImageMagick and read
// back with Qt's readers.

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ai_reference_preprocessor.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "locations.h"

namespace kelvane {
namespace {

namespace P = AIReferencePreprocessor;

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

bool runTool(const QString& program, const QStringList& arguments) {
  QProcess tool;
  tool.start(program, arguments);
  // No deadline: a loaded machine may take minutes over a large picture; the test's own time-out ends a hang.
  if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: " << tool.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

// A picture made by ImageMagick's convert with `arguments` (the output file last), its EXIF
// orientation set by exiftool when one is given.
QByteArray magick(const QStringList& arguments, const QString& name, int orientation = 0) {
  static QTemporaryDir folder;
  const QString out = folder.filePath(name);
  if (!runTool(QStringLiteral("convert"), arguments + QStringList{out})) return {};
  if (orientation != 0 &&
      !runTool(QStringLiteral("exiftool"), {QStringLiteral("-n"), QStringLiteral("-Orientation=%1").arg(orientation),
                                            QStringLiteral("-overwrite_original"), out}))
    return {};
  QFile file(out);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The file format from the bytes themselves.
QString sniffed(const QByteArray& file) {
  if (file.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("image/png");
  if (file.startsWith("\xFF\xD8\xFF")) return QStringLiteral("image/jpeg");
  return QStringLiteral("other");
}

QImage read(const QByteArray& file) { return QImage::fromData(file).convertToFormat(QImage::Format_RGBA8888); }

QByteArray fixture(const char* name) {
  QFile file(QString::fromUtf8(test::location("KELVANE_SOURCE_DIR")) + QStringLiteral("/ai/client/tests/fixtures/") +
             QString::fromUtf8(name));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(AIReferenceDecode, ScalesDownToTheLimitNeverUp) {
  const QByteArray large = magick({QStringLiteral("-size"), QStringLiteral("4000x3000"), QStringLiteral("xc:#336699")},
                                  QStringLiteral("large.jpg"));
  const QByteArray medium = magick({QStringLiteral("-size"), QStringLiteral("1000x800"), QStringLiteral("xc:#336699")},
                                   QStringLiteral("medium.png"));
  const struct {
    const QByteArray* file;
    qint64 limit;
    qint64 width, height;
  } cases[] = {{&large, 2048, 2048, 1536},
               {&medium, 2048, 1000, 800},
               {&medium, 0, 1, 1},
               {&medium, -5, 1, 1},
               {&medium, 100, 100, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto image = P::decode(*c.file, c.limit);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->pixels.size(), c.width * c.height * 4);
    EXPECT_FALSE(image->hasAlpha);
  }
}

TEST(AIReferenceDecode, AnOrientationTagIsAppliedAndOnlyPicturesWithinTheCapDecode) {
  // Stored 40 wide and 30 high, red on the left and blue on the right, tagged "turn a quarter to
  // the right" (6): upright it is 30 wide and 40 high, red on top.
  const QByteArray turned = magick({QStringLiteral("-size"), QStringLiteral("20x30"), QStringLiteral("xc:red"),
                                    QStringLiteral("-size"), QStringLiteral("20x30"), QStringLiteral("xc:blue"),
                                    QStringLiteral("+append"), QStringLiteral("-quality"), QStringLiteral("95")},
                                   QStringLiteral("turned.jpg"), 6);
  const auto image = P::decode(turned, 2048);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 30);
  EXPECT_EQ(image->height, 40);
  const auto* p = reinterpret_cast<const unsigned char*>(image->pixels.constData());
  const auto at = [&](int x, int y) { return p + (y * 30 + x) * 4; };
  EXPECT_GT(at(15, 5)[0], 200);  // red at the top
  EXPECT_LT(at(15, 5)[2], 60);
  EXPECT_GT(at(15, 35)[2], 200);  // blue at the bottom
  EXPECT_LT(at(15, 35)[0], 60);

  // Bytes that are no picture, an empty file, and a header naming 100,010,000 pixels.
  EXPECT_FALSE(P::decode(QByteArray("GIF89a not really"), 2048));
  EXPECT_FALSE(P::decode(QByteArray(), 2048));
  const QByteArray overCap = fixture("over_pixel_cap.png");
  ASSERT_FALSE(overCap.isEmpty());
  EXPECT_FALSE(P::decode(overCap, 2048));
}

TEST(AIReferenceDecode, StraightAlphaWithinRoundingAndZeroAlphaCleared) {
  // Columns of alpha 0, 64, 128, 254 and 255 over the same colour.
  QImage source(5, 1, QImage::Format_RGBA8888);
  const int alphas[] = {0, 64, 128, 254, 255};
  for (int x = 0; x < 5; ++x) source.setPixelColor(x, 0, QColor(200, 100, 30, alphas[x]));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(source.save(&buffer, "PNG"));
  const auto image = P::decode(png, 2048);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->hasAlpha);
  const auto* p = reinterpret_cast<const unsigned char*>(image->pixels.constData());
  EXPECT_EQ(QByteArray(image->pixels.constData(), 4), QByteArray(4, '\0'));
  for (int x = 1; x < 5; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(p[x * 4 + 3], alphas[x]);
    const int tolerance = x == 4 ? 0 : 4;
    EXPECT_NEAR(p[x * 4 + 0], 200, tolerance);
    EXPECT_NEAR(p[x * 4 + 1], 100, tolerance);
    EXPECT_NEAR(p[x * 4 + 2], 30, tolerance);
  }

  // The rule itself: rounded division, clamped.
  QByteArray pixels(
      "\x80\x40\x10\x80"
      "\xff\x00\x00\x7f"
      "\x10\x20\x30\x00"
      "\x01\x02\x03\xff",
      16);
  EXPECT_TRUE(P::unpremultiply(pixels));
  EXPECT_EQ(pixels, QByteArray("\xff\x80\x20\x80"
                               "\xff\x00\x00\x7f"
                               "\x00\x00\x00\x00"
                               "\x01\x02\x03\xff",
                               16));
  QByteArray opaque("\x01\x02\x03\xff", 4);
  EXPECT_FALSE(P::unpremultiply(opaque));
}

TEST(AIReferenceEncode, OpaqueBecomesJpegAndAnyTransparencyPng) {
  P::RGBAImage image{QByteArray(64 * 48 * 4, '\x7f'), 64, 48, false};
  for (qsizetype i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = '\xff';
  const auto jpeg = P::encode(image, 20971520);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->mime, QStringLiteral("image/jpeg"));
  EXPECT_EQ(sniffed(jpeg->data), jpeg->mime);
  EXPECT_EQ(read(jpeg->data).size(), QSize(64, 48));
  EXPECT_FALSE(jpeg->hasAlpha);

  image.pixels[3] = '\xfe';
  image.hasAlpha = true;
  const auto png = P::encode(image, 20971520);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mime, QStringLiteral("image/png"));
  EXPECT_EQ(sniffed(png->data), png->mime);
  EXPECT_EQ(qAlpha(read(png->data).pixel(0, 0)), 254);
  EXPECT_EQ(png->width, 64);
  EXPECT_TRUE(png->hasAlpha);

  // A file exactly as long as the limit passes; one byte over it does not.
  const qint64 size = png->data.size();
  EXPECT_TRUE(P::encode(image, size));
  EXPECT_EQ(P::encode(image, size - 1).error(), AIReferenceError::tooLarge(size - 1));
  EXPECT_EQ(P::encode(image, -1).error(), AIReferenceError::tooLarge(-1));

  // Pixel records the engine cannot take.
  for (const P::RGBAImage& bad :
       {P::RGBAImage{QByteArray(16, 0), 0, 4, false}, P::RGBAImage{QByteArray(15, 0), 2, 2, false},
        P::RGBAImage{QByteArray(16, 0), 2, -2, false}})
    EXPECT_EQ(P::encode(bad, 100).error(), AIReferenceError::encodeFailed(QStringLiteral("FFI_NULL")));
}

// An engine of the test's own: answers with the status, bytes and format it is given, in a buffer
// of its own that its release frees (and counts).
struct FakeEngine {
  static inline std::uint32_t status = 0;
  static inline std::uint32_t format = 0;
  static inline std::string bytes;
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> released{0};
  static inline kelvane_options seen{};

  static std::uint32_t encode(const std::uint8_t*, std::uint64_t, std::uint32_t, std::uint32_t, std::uint64_t,
                              const kelvane_options* options, kelvane_result* result) {
    seen = *options;
    if (status != 0) return status;
    result->format = format;
    if (bytes.empty()) return 0;
    result->data = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(result->data, bytes.data(), bytes.size());
    result->len = result->capacity = bytes.size();
    ++made;
    return 0;
  }
  static void release(kelvane_result* result) {
    if (result->capacity != 0) {
      std::free(result->data);
      ++released;
    }
    result->data = nullptr;
    result->len = result->capacity = 0;
  }
  static KVPixelEngine engine() { return KVPixelEngine{&FakeEngine::encode, &FakeEngine::release}; }
};

TEST(AIReferenceEncode, EngineFailuresBecomeTheirCodeWordsAndEveryBufferIsReleased) {
  const QByteArray png = magick({QStringLiteral("-size"), QStringLiteral("40x32"), QStringLiteral("xc:#808080")},
                                QStringLiteral("source.png"));
  const P::RGBAImage image{QByteArray(8 * 8 * 4, '\xff'), 8, 8, false};
  using S = std::variant<AIVectorInputError, AIReferenceError>;
  const struct {
    std::uint32_t status;
    std::uint32_t format;
    const char* bytes;
    const char* encodeCode;  // of a reference; "" when it succeeds
    const char* vectorCode;  // of a vectorisation source; "" when it succeeds
  } cases[] = {
      {0, 1, "jpeg bytes", "", "not_png"},
      {0, 0, "png bytes", "", ""},
      {0, 5, "tiff bytes", "ENG_ENCODE", "ENG_ENCODE"},
      {0, 0, "", "ENG_ENCODE", "ENG_ENCODE"},
      {2, 0, "", "ENG_LIMIT", "ENG_LIMIT"},
      {11, 0, "", "FFI_PANIC", "FFI_PANIC"},
      {12, 0, "", "FFI_NULL", "FFI_NULL"},
      {77, 0, "", "ENG_77", "ENG_77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.format << " " << c.bytes);
    FakeEngine::status = c.status;
    FakeEngine::format = c.format;
    FakeEngine::bytes = c.bytes;
    const auto reference = P::encode(image, 1000, FakeEngine::engine());
    if (*c.encodeCode)
      EXPECT_EQ(reference.error(), AIReferenceError::encodeFailed(QString::fromUtf8(c.encodeCode)));
    else
      EXPECT_EQ(reference.value().data, QByteArray(c.bytes));
    // The source is always asked for as lossless PNG.
    const auto vector = P::prepareVectorSource(png, QStringLiteral("a.png"), 2048, 1000, FakeEngine::engine());
    if (c.status == 0) {
      EXPECT_EQ(FakeEngine::seen.mode, static_cast<std::uint32_t>(KELVANE_MODE_LOSSLESS));
      EXPECT_EQ(FakeEngine::seen.output_format, static_cast<std::uint32_t>(KELVANE_OUTPUT_PNG));
    }
    if (*c.vectorCode)
      EXPECT_EQ(vector.error(), S(AIReferenceError::encodeFailed(QString::fromUtf8(c.vectorCode))));
    else
      EXPECT_EQ(vector.value().data, QByteArray(c.bytes));
  }
  EXPECT_GT(FakeEngine::made.load(), 0);
  EXPECT_EQ(FakeEngine::released.load(), FakeEngine::made.load());
}

TEST(AIVectorSource, SvgByNameOrContentTooSmallAndFirstFrames) {
  using S = std::variant<AIVectorInputError, AIReferenceError>;
  const S svg = AIVectorInputError::svgRejected;
  const QByteArray png32 = magick({QStringLiteral("-size"), QStringLiteral("20x32"), QStringLiteral("xc:#204060")},
                                  QStringLiteral("tall.png"));
  const QByteArray png31 = magick({QStringLiteral("-size"), QStringLiteral("20x31"), QStringLiteral("xc:#204060")},
                                  QStringLiteral("short.png"));
  const QByteArray svgText(
      "\xEF\xBB\xBF\n\n  \t<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"/>");
  EXPECT_EQ(P::prepareVectorSource(png32, QStringLiteral("/x/y/LOGO.SVG"), 2048, 1 << 20).error(), svg);
  EXPECT_EQ(P::prepareVectorSource(png32, QStringLiteral("logo.svgz"), 2048, 1 << 20).error(), svg);
  EXPECT_EQ(P::prepareVectorSource(svgText, QStringLiteral("logo.png"), 2048, 1 << 20).error(), svg);
  EXPECT_EQ(P::prepareVectorSource(QByteArray("<?xml version=\"1.0\"?><svg/>"), std::nullopt, 2048, 1 << 20).error(),
            svg);
  EXPECT_EQ(P::prepareVectorSource(QByteArray("not a picture"), std::nullopt, 2048, 1 << 20).error(),
            S(AIReferenceError::undecodable()));
  EXPECT_EQ(P::prepareVectorSource(png31, QStringLiteral("short.png"), 2048, 1 << 20).error(),
            S(AIVectorInputError::tooSmall));

  const auto tall = P::prepareVectorSource(png32, QStringLiteral("tall.svg.png"), 2048, 1 << 20);
  ASSERT_TRUE(tall);
  EXPECT_EQ(sniffed(tall->data), QStringLiteral("image/png"));
  EXPECT_EQ(read(tall->data).size(), QSize(20, 32));
  EXPECT_FALSE(tall->firstFrameOnly);
  EXPECT_EQ(P::prepareVectorSource(png32, std::nullopt, 2048, tall->data.size() - 1).error(),
            S(AIReferenceError::tooLarge(tall->data.size() - 1)));

  // Two frames, red then blue: only the red one is kept.
  const QByteArray gif =
      magick({QStringLiteral("-delay"), QStringLiteral("10"), QStringLiteral("-size"), QStringLiteral("48x40"),
              QStringLiteral("xc:red"), QStringLiteral("-size"), QStringLiteral("48x40"), QStringLiteral("xc:blue")},
             QStringLiteral("two.gif"));
  const auto animated = P::prepareVectorSource(gif, QStringLiteral("two.gif"), 2048, 1 << 20);
  ASSERT_TRUE(animated);
  EXPECT_TRUE(animated->firstFrameOnly);
  const QImage first = read(animated->data);
  EXPECT_GT(qRed(first.pixel(10, 10)), 200);
  EXPECT_LT(qBlue(first.pixel(10, 10)), 60);
}

TEST(AIUploadResultRecord, OptionalMembersAndTheRequiredType) {
  const auto minimal = aijson::decode<AIUploadResult>(
      R"({"upload_id":"u","width":3,"height":2,"bytes":70,"mime":"image/png","thumb_url":null})");
  ASSERT_TRUE(minimal);
  AIUploadResult expected;
  expected.uploadId = QStringLiteral("u");
  expected.width = 3;
  expected.height = 2;
  expected.bytes = 70;
  expected.mime = QStringLiteral("image/png");
  EXPECT_EQ(*minimal, expected);
  EXPECT_EQ(aijson::encode(*minimal),
            QByteArray(R"({"bytes":70,"height":2,"mime":"image/png","upload_id":"u","width":3})"));
  const auto noMime = aijson::decode<AIUploadResult>(R"({"upload_id":"u","width":3,"height":2,"bytes":70})");
  ASSERT_FALSE(noMime);
  EXPECT_EQ(noMime.error().path, QStringLiteral("mime"));
}

}  // namespace
}  // namespace kelvane
