// Saving delivered images: the plan table, the payloads the real engine makes from fixtures made
// here (XMP written by exiftool), each checked by independent tools (exiftool, exiv2, pngcheck,
// jpeginfo, webpinfo), the fallbacks, the preference and the default file name.
#include "ai_save_payload.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

#include "ai_image_fixtures.h"
#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "preferences.h"

namespace kelvane {
namespace {

// Nothing reads this constant; it exists for its initialiser, which hands a new environment around
// QCoreApplication to the macro while the namespace's statics are set up, ahead of the tests.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::encoded;
using test::picture;
using test::run;
using test::Run;

// One temporary folder for the life of a test. QTemporaryDir deletes it in its destructor, so a
// path handed out here must not outlive the object.
class Files {
 public:
  // WriteOnly truncates, so writing a name again replaces the earlier content. The file is closed
  // when this returns, so a tool started on the path sees all the bytes. A failed write marks the
  // test as failed but does not end it, and the path is still returned.
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = folder_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return path;
  }
  // A file that cannot be opened reads as an empty array, just like an empty file, so the
  // difference shows only in the comparison made afterwards.
  QByteArray read(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // The bytes with the XMP description "test" written by exiftool.
  QByteArray withXMP(const QByteArray& bytes, const QString& extension) {
    // The name depends on the extension alone: two PNG fixtures share xmp.png. That works because
    // each call reads its result back into memory before the next one overwrites the file.
    const QString path = write(QStringLiteral("xmp.") + extension, bytes);
    // exiftool edits the file in place; with -overwrite_original it leaves no backup copy beside
    // it.
    const Run tagged = run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                        QStringLiteral("-XMP-dc:Description=test"), path});
    EXPECT_EQ(tagged.exitCode, 0) << tagged.output.toStdString();
    return read(path);
  }

 private:
  QTemporaryDir folder_;
};

// The XMP description as exiftool reads it, and whether exiv2 lists it among the XMP properties.
struct XMPReading {
  // Empty when the image has no description.
  QString exiftool;
  bool exiv2 = false;
};

XMPReading readXMP(Files& files, const QByteArray& bytes, const QString& extension) {
  const QString path = files.write(QStringLiteral("read.") + extension, bytes);
  XMPReading reading;
  // -s3 prints the bare value without the tag name, and trimming takes off the line end, so the
  // result can be compared with "test" exactly.
  reading.exiftool =
      run(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-XMP-dc:Description"), path})
          .output.trimmed();
  const Run listed = run(QStringLiteral("exiv2"), {QStringLiteral("-px"), path});
  // The key and the value are looked for separately anywhere in the listing. The exact value is
  // settled by the exiftool reading; this one shows that a second parser finds the property too.
  reading.exiv2 =
      listed.output.contains(QLatin1String("Xmp.dc.description")) && listed.output.contains(QLatin1String("test"));
  return reading;
}

// The independent checker of the format passes the bytes.
bool checkerPasses(Files& files, const QByteArray& bytes, KVConcreteFormat format) {
  // Each tool reports through its exit code, with 0 as a pass. The bytes go to a file whose
  // extension fits the claimed format.
  switch (format) {
    case KVConcreteFormat::png:
      return run(QStringLiteral("pngcheck"), {QStringLiteral("-v"), files.write(QStringLiteral("c.png"), bytes)})
                 .exitCode == 0;
    case KVConcreteFormat::jpeg:
      return run(QStringLiteral("jpeginfo"), {QStringLiteral("-c"), files.write(QStringLiteral("c.jpg"), bytes)})
                 .exitCode == 0;
    case KVConcreteFormat::webp:
      return run(QStringLiteral("webpinfo"), {files.write(QStringLiteral("c.webp"), bytes)}).exitCode == 0;
    // A format without a checker counts as failed, so a new one cannot slip through unchecked.
    default: return false;
  }
}

TEST(AISavePayload, ThePlanTable) {
  using D = AIDeliverableFormat;
  using T = AISaveTarget;
  using F = KVConcreteFormat;
  // One row for each combination of the four targets, two delivered formats and the compress
  // switch: 4 × 2 × 2 = 16.
  struct Row {
    T target;
    D delivered;
    bool compress;
    bool passThrough;
    // Empty for a pass-through, where the engine does not run and there is no quality to choose.
    std::optional<KVQualityMode::Kind> mode;
    F format;
    // True only where compression is on and the format stays the same. After a conversion the
    // delivered bytes are in another format, so a larger result still has to be used.
    bool keepOriginalIfNotSmaller;
  };
  const auto smart = KVQualityMode::Kind::smart;
  const auto fidelity = KVQualityMode::Kind::highFidelity;
  // The rows follow one rule. Same format with compress off passes through; compress on takes the
  // smart mode; a conversion with compress off takes high fidelity. The original target behaves as
  // the target named after the delivered format: original from JPEG with compress on equals jpeg
  // from JPEG with compress on.
  const std::vector<Row> rows{
      {T::original, D::png, false, true, std::nullopt, F::png, false},
      {T::original, D::png, true, false, smart, F::png, true},
      {T::original, D::jpeg, false, true, std::nullopt, F::jpeg, false},
      {T::original, D::jpeg, true, false, smart, F::jpeg, true},
      {T::png, D::png, false, true, std::nullopt, F::png, false},
      {T::png, D::png, true, false, smart, F::png, true},
      {T::png, D::jpeg, false, false, fidelity, F::png, false},
      {T::png, D::jpeg, true, false, smart, F::png, false},
      {T::jpeg, D::jpeg, false, true, std::nullopt, F::jpeg, false},
      {T::jpeg, D::jpeg, true, false, smart, F::jpeg, true},
      {T::jpeg, D::png, false, false, fidelity, F::jpeg, false},
      {T::jpeg, D::png, true, false, smart, F::jpeg, false},
      {T::webp, D::png, false, false, fidelity, F::webp, false},
      {T::webp, D::jpeg, false, false, fidelity, F::webp, false},
      {T::webp, D::png, true, false, smart, F::webp, false},
      {T::webp, D::jpeg, true, false, smart, F::webp, false},
  };
  for (const Row& row : rows) {
    const AISavePlan plan = savePlan(row.delivered, row.target, row.compress);
    const std::string name = (rawValue(row.target) + QStringLiteral(" from ") + rawValue(row.delivered) +
                              (row.compress ? QStringLiteral(", compress") : QString()))
                                 .toStdString();
    EXPECT_EQ(plan.passThrough, row.passThrough) << name;
    EXPECT_EQ(plan.mode.has_value(), row.mode.has_value()) << name;
    // The check above does not stop the test when only one side has a mode, so both are tested
    // before either is dereferenced.
    if (plan.mode && row.mode) {
      EXPECT_EQ(plan.mode->kind, *row.mode) << name;
    }
    EXPECT_EQ(plan.outputFormat.has_value(), !row.passThrough) << name;
    if (plan.outputFormat) {
      // The output formats are a separate enum numbered one above the concrete formats: concrete
      // value n must be output value n + 1. Adding or reordering a value in just one of the enums
      // breaks this.
      EXPECT_EQ(static_cast<int>(*plan.outputFormat), static_cast<int>(row.format) + 1) << name;
    }
    EXPECT_EQ(plan.format, row.format) << name;
    EXPECT_EQ(plan.keepOriginalIfNotSmaller, row.keepOriginalIfNotSmaller) << name;
  }
}

TEST(AISavePayload, FormatTextsTargetsAndExtensions) {
  // JPEG is recognised under two spellings in any case shown here. Other text, even "webp" or
  // nothing at all, is taken as PNG, so this lookup has no failure result.
  for (const char* jpeg : {"jpeg", "jpg", "JPG", "Jpeg"})
    EXPECT_EQ(deliverableFormat(QString::fromLatin1(jpeg)), AIDeliverableFormat::jpeg) << jpeg;
  for (const char* png : {"png", "PNG", "webp", "", "jpe g", "tiff"})
    EXPECT_EQ(deliverableFormat(QString::fromLatin1(png)), AIDeliverableFormat::png) << png;
  for (AISaveTarget target : {AISaveTarget::original, AISaveTarget::png, AISaveTarget::jpeg, AISaveTarget::webp})
    EXPECT_EQ(saveTargetFromRaw(rawValue(target)), target);
  // Raw values of targets match exactly, including case. "jpg" is the file extension of JPEG but
  // not the name of its target.
  for (const char* other : {"Original", "jpg", "gif", ""})
    EXPECT_EQ(saveTargetFromRaw(QString::fromLatin1(other)), std::nullopt) << other;
  EXPECT_EQ(saveExtension(KVConcreteFormat::png), QStringLiteral("png"));
  EXPECT_EQ(saveExtension(KVConcreteFormat::jpeg), QStringLiteral("jpg"));
  EXPECT_EQ(saveExtension(KVConcreteFormat::webp), QStringLiteral("webp"));
}

TEST(AISavePayload, PayloadsThroughTheEngineKeepTheXMPAndPassTheirCheckers) {
  Files files;
  const QByteArray photoPng = files.withXMP(encoded(picture(320, 240, true), "png"), QStringLiteral("png"));
  // The high quality of 98 leaves the compressed JPEG case below room to come out smaller.
  const QByteArray photoJpeg = files.withXMP(encoded(picture(320, 240, true), "jpeg", 98), QStringLiteral("jpg"));
  const QByteArray flatPng = files.withXMP(encoded(picture(256, 256, false), "png", 0), QStringLiteral("png"));
  // What the engine made of the photo at its smart setting, with the XMP: it shrinks no further.
  const AISavePayload once = aiSavePayload(photoPng, AIDeliverableFormat::png, AISaveTarget::png, true);
  // A fallback would return photoPng itself, and the case that compresses an engine PNG again
  // would then be compressing for the first time. Both checks stop the test, since that case
  // depends on them.
  ASSERT_FALSE(once.fellBack);
  ASSERT_LT(once.data.size(), photoPng.size()) << "the fixture must leave the engine something to gain";
  const QByteArray compressedPng = once.data;

  struct Case {
    const char* name;
    QByteArray delivered;
    AIDeliverableFormat format;
    AISaveTarget target;
    bool compress;
    KVConcreteFormat saved;
    // What the size must do against the delivered bytes. anySize is for conversions at high
    // fidelity, where either direction is acceptable.
    enum class Bytes { kept, smaller, larger, anySize } bytes;
  };
  using B = Case::Bytes;
  // The delivered bytes are kept for two different reasons: the first case never reaches the
  // engine, while the recompressed PNG goes through it and its result is dropped for not being
  // smaller.
  const std::vector<Case> cases{
      {"PNG as the original, compress off: byte for byte", photoPng, AIDeliverableFormat::png, AISaveTarget::original,
       false, KVConcreteFormat::png, B::kept},
      {"JPEG as PNG, compress off", photoJpeg, AIDeliverableFormat::jpeg, AISaveTarget::png, false,
       KVConcreteFormat::png, B::anySize},
      {"JPEG as the original, compressed", photoJpeg, AIDeliverableFormat::jpeg, AISaveTarget::original, true,
       KVConcreteFormat::jpeg, B::smaller},
      {"an engine PNG compressed again is not smaller: the delivered bytes", compressedPng, AIDeliverableFormat::png,
       AISaveTarget::png, true, KVConcreteFormat::png, B::kept},
      {"a flat PNG as JPEG grows and is still returned", flatPng, AIDeliverableFormat::png, AISaveTarget::jpeg, false,
       KVConcreteFormat::jpeg, B::larger},
      {"PNG as WebP, compressed", photoPng, AIDeliverableFormat::png, AISaveTarget::webp, true, KVConcreteFormat::webp,
       B::smaller},
      {"JPEG as WebP, compress off", photoJpeg, AIDeliverableFormat::jpeg, AISaveTarget::webp, false,
       KVConcreteFormat::webp, B::anySize},
  };
  for (const Case& c : cases) {
    const AISavePayload payload = aiSavePayload(c.delivered, c.format, c.target, c.compress);
    EXPECT_EQ(payload.format, c.saved) << c.name;
    EXPECT_TRUE(payload.hasXMP) << c.name;
    // Keeping the delivered bytes because the result was no smaller is a normal outcome, not a
    // fallback.
    EXPECT_FALSE(payload.fellBack) << c.name;
    if (c.bytes == B::kept) {
      EXPECT_EQ(payload.data, c.delivered) << c.name;
    } else if (c.bytes == B::smaller) {
      EXPECT_LT(payload.data.size(), c.delivered.size()) << c.name;
    } else if (c.bytes == B::larger) {
      EXPECT_GT(payload.data.size(), c.delivered.size()) << c.name;
    }
    const QString extension = saveExtension(payload.format);
    // The checker is chosen by the format the payload reports, so a report that disagrees with the
    // bytes fails here.
    EXPECT_TRUE(checkerPasses(files, payload.data, payload.format)) << c.name;
    // hasXMP is only the payload's own claim; the two readers confirm it on the bytes.
    const XMPReading xmp = readXMP(files, payload.data, extension);
    EXPECT_EQ(xmp.exiftool, QStringLiteral("test")) << c.name;
    EXPECT_TRUE(xmp.exiv2) << c.name;
  }
}

KVEngineResult<KVCompressResult> refusingCompress(const QByteArray&, const KVCompressOptions&) {
  return std::unexpected(KVEngineError::of(KVEngineError::Case::encode));
}
// Replacing only the injection lets the compression before it succeed, so the failure comes at the
// later step.
KVEngineResult<QByteArray> refusingInject(const QByteArray&, const QByteArray&) {
  return std::unexpected(KVEngineError::of(KVEngineError::Case::encode));
}

TEST(AISavePayload, EngineFailuresGiveTheDeliveredBytesAndAFileWithoutXMPSavesAsItIs) {
  Files files;
  const QByteArray png = files.withXMP(encoded(picture(64, 48, true), "png"), QStringLiteral("png"));
  // This one skips exiftool and so carries no XMP.
  const QByteArray bare = encoded(picture(64, 48, true), "jpeg");

  // WebP holds at most 16383 pixels a side: the real engine cannot make this one.
  const QByteArray wide = encoded(picture(16400, 2, true), "png");
  const AISavePayload tooWide = aiSavePayload(wide, AIDeliverableFormat::png, AISaveTarget::webp, false);
  // The format is PNG although WebP was asked for: after a fallback the extension has to come from
  // the payload, not from the target. The third value is false because the wide picture was never
  // tagged.
  EXPECT_EQ(tooWide, (AISavePayload{wide, KVConcreteFormat::png, false, true}));

  AISaveEngine refusing;
  refusing.compress = refusingCompress;
  // hasXMP is true here because it describes the bytes returned, which are the tagged originals.
  EXPECT_EQ(aiSavePayload(png, AIDeliverableFormat::png, AISaveTarget::webp, true, refusing),
            (AISavePayload{png, KVConcreteFormat::png, true, true}));
  AISaveEngine noInject;
  noInject.injectXMP = refusingInject;
  // PNG to JPEG needs the engine even with compress off. When the XMP cannot be written back, the
  // converted image is given up for the original, rather than saved without its XMP.
  EXPECT_EQ(aiSavePayload(png, AIDeliverableFormat::png, AISaveTarget::jpeg, false, noInject),
            (AISavePayload{png, KVConcreteFormat::png, true, true}));

  // Missing XMP in the input is no failure: the conversion goes ahead and its result is used.
  const AISavePayload withoutXMP = aiSavePayload(bare, AIDeliverableFormat::jpeg, AISaveTarget::png, false);
  EXPECT_FALSE(withoutXMP.hasXMP);
  EXPECT_FALSE(withoutXMP.fellBack);
  EXPECT_EQ(withoutXMP.format, KVConcreteFormat::png);
  EXPECT_TRUE(checkerPasses(files, withoutXMP.data, KVConcreteFormat::png));

  const auto logged = [] { return test::loggedText(test::programHome()); };
  // The log is polled until it holds all three messages: XMP missing from the delivered image,
  // compression failed, and writing the XMP back failed.
  EXPECT_TRUE(test::waitUntil([&] {
    const QString text = logged();
    return text.contains(QStringLiteral("AI 交付图缺少 XMP（服务端缺陷，照常保存）")) &&
           text.contains(QStringLiteral("AI 保存压缩失败，回退原图：")) &&
           text.contains(QStringLiteral("AI 保存写回 XMP 失败，回退原图："));
  })) << logged().toStdString();
}

TEST(AISavePayload, TheCompressPreferenceIsTrueUnlessFalseIsStored) {
  Preferences preferences = Preferences::standard();
  const QString key = QString::fromLatin1(kSaveCompressKey);
  preferences.remove(key);
  EXPECT_TRUE(aiSaveCompressPreference());
  preferences.setBoolean(key, false);
  EXPECT_FALSE(aiSaveCompressPreference());
  preferences.setBoolean(key, true);
  EXPECT_TRUE(aiSaveCompressPreference());
  // A stored value that is not a boolean counts as unset and gives true.
  preferences.setString(key, QStringLiteral("smaller please"));
  EXPECT_TRUE(aiSaveCompressPreference());
  // The store outlives the test, so the key is removed again.
  preferences.remove(key);
}

TEST(AISavePayload, TheFileNameIsTheInstantInTheGivenZoneWithLatinDigits) {
  // The process's own locale writes other digits; the name never takes them.
  QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
  const QDateTime instant = QDateTime::fromSecsSinceEpoch(1741356309, Qt::UTC);  // 2025-03-07 14:05:09 UTC
  EXPECT_EQ(aiSaveFileName(instant, QStringLiteral("png"), QTimeZone("UTC")),
            QStringLiteral("Kelvane_AI_20250307_140509.png"));
  // 14:05:09 UTC plus eight hours is 22:05:09 on the same day.
  EXPECT_EQ(aiSaveFileName(instant, QStringLiteral("jpg"), QTimeZone("Asia/Shanghai")),
            QStringLiteral("Kelvane_AI_20250307_220509.jpg"));
  const QDateTime lateUtc = QDateTime::fromSecsSinceEpoch(1741391999, Qt::UTC);  // 23:59:59 UTC
  // Eight hours later is 07:59:59 on the 8th, so the date has to come from the zone as well as the
  // time.
  EXPECT_EQ(aiSaveFileName(lateUtc, QStringLiteral("webp"), QTimeZone("Asia/Shanghai")),
            QStringLiteral("Kelvane_AI_20250308_075959.webp"));
  // The zone the save dialogue passes, the system's, as the TZ variable sets it.
  const QByteArray zoneBefore = qgetenv("TZ");
  for (const auto& [tz, name] : {std::pair("UTC", "Kelvane_AI_20250307_140509.png"),
                                 std::pair("Asia/Shanghai", "Kelvane_AI_20250307_220509.png")}) {
    qputenv("TZ", tz);
    // tzset makes the C library take up the changed variable.
    tzset();
    EXPECT_EQ(aiSaveFileName(instant, QStringLiteral("png"), QTimeZone::systemTimeZone()), QString::fromLatin1(name))
        << tz;
  }
  // qgetenv gives a null array for an unset variable and an empty one for a variable set to
  // nothing, so each state is restored as it was.
  if (zoneBefore.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", zoneBefore);
  }
  tzset();
  // The default locale belongs to the whole process; left as it was set above, it would reach
  // later tests.
  QLocale::setDefault(QLocale::c());
}

}  // namespace
}  // namespace kelvane
