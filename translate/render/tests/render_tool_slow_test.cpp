// kelvane-translate-render over a capture drawn here and read by Tesseract through
// kelvane-ocr-probe: translated by a hand-written map and by the tests' dictionary kernel, with
// the plans drawn and written as JSON, and the answers to a bad map and to a map that changes
// nothing. The outputs go to build/screenshots/translate/layout/render-tool-*.png.
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "layout_fixture.h"
#include "locations.h"

namespace kelvane::render {
namespace {

struct Outcome {
  int status = -1;
  QString out, err;
};

Outcome run(const char* location, const QStringList& arguments) {
  QProcess process;
  // Recognition in one thread: Tesseract's worker threads spin for turns on a loaded machine.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  process.setProcessEnvironment(environment);
  process.start(QString::fromLocal8Bit(kelvane::test::location(location)), arguments);
  // No deadline: recognition under the sanitizers takes its time; the run's timeout bounds a hang.
  EXPECT_TRUE(process.waitForFinished(-1)) << location;
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

bool write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(LayoutRenderTool, TranslatesARecognisedCaptureByMapAndByTheTestKernel) {
  test::ensureApplication();
  test::requireLayoutFonts();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage capture = test::background({520, 200}, QColor(248, 248, 250));
  QtTextEngine engine;
  const auto draw = [&](const char* text, QPointF origin) {
    test::drawText(capture, engine, test::textSpec(QString::fromUtf8(text), origin, 30, QColor(20, 20, 24)));
  };
  draw("你好世界", {40, 70});
  draw("图片翻译", {40, 150});
  const QString image = dir.filePath(QStringLiteral("capture.png"));
  ASSERT_TRUE(capture.save(image));
  const Outcome probe = run("KELVANE_OCR_PROBE", {image});
  ASSERT_EQ(probe.status, 0) << probe.err.toStdString();
  const QString lines = dir.filePath(QStringLiteral("lines.json"));
  ASSERT_TRUE(write(lines, probe.out.toUtf8()));
  // The lines as recognised (the map is keyed by these texts).
  QStringList texts;
  for (const QJsonValue& l :
       QJsonDocument::fromJson(probe.out.toUtf8()).object().value(QStringLiteral("lines")).toArray())
    texts << l.toObject().value(QStringLiteral("text")).toString().trimmed();
  ASSERT_EQ(texts.size(), 2);
  ASSERT_EQ(QString(texts[0]).remove(u' '), QStringLiteral("你好世界")) << texts.join(u'|').toStdString();
  ASSERT_EQ(QString(texts[1]).remove(u' '), QStringLiteral("图片翻译")) << texts.join(u'|').toStdString();

  const auto render = [&](const QString& name, const QStringList& how) {
    const QString out = kelvane::test::screenshotPath(QStringLiteral("translate/layout"), name);
    const QString plans =
        kelvane::test::screenshotPath(QStringLiteral("translate/layout"), name + QStringLiteral("-plans"));
    const QString json = dir.filePath(name + QStringLiteral(".json"));
    QFile::remove(out);
    const Outcome r =
        run("KELVANE_TRANSLATE_RENDER",
            QStringList{QStringLiteral("--image"), image, QStringLiteral("--ocr"), lines, QStringLiteral("--out"), out,
                        QStringLiteral("--plans"), plans, QStringLiteral("--json"), json} +
                how);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QImage result(out);
    EXPECT_EQ(result.size(), capture.size());
    EXPECT_EQ(QImage(plans).size(), capture.size());
    QFile file(json);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList drawn;
    for (const QJsonValue& p : QJsonDocument::fromJson(file.readAll()).array())
      drawn << p.toObject().value(QStringLiteral("text")).toString();
    return std::make_pair(result, drawn);
  };

  // By the map, keyed by recognised text: one line translated, the other wiped.
  const QString map = dir.filePath(QStringLiteral("map.json"));
  ASSERT_TRUE(write(
      map, QJsonDocument(QJsonObject{{texts[0], QStringLiteral("Hello there")}, {texts[1], QString()}}).toJson()));
  const auto [byMap, mapTexts] = render(QStringLiteral("render-tool-map"), {QStringLiteral("--translations"), map});
  EXPECT_EQ(mapTexts, (QStringList{QStringLiteral("Hello there"), QString()}));
  // The wiped line's area is plain background now.
  const QColor page = byMap.pixelColor(10, 10);
  for (int x = 40; x < 200; x += 3) EXPECT_EQ(byMap.pixelColor(x, 140), page) << x;

  // By the test kernel's phrase table.
  const auto [byKernel, kernelTexts] = render(QStringLiteral("render-tool-test-plugin"),
                                              {QStringLiteral("--translator"), QStringLiteral("test-plugin")});
  EXPECT_EQ(kernelTexts, (QStringList{QStringLiteral("hello world"), QStringLiteral("picture translation")}));
  EXPECT_NE(byKernel, byMap);

  // A map that is not an object, and one that changes nothing.
  ASSERT_TRUE(write(map, "[\"not a map\"]"));
  const QString out = dir.filePath(QStringLiteral("out.png"));
  const QStringList base{QStringLiteral("--image"), image, QStringLiteral("--ocr"),          lines,
                         QStringLiteral("--out"),   out,   QStringLiteral("--translations"), map};
  Outcome bad = run("KELVANE_TRANSLATE_RENDER", base);
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.contains(QStringLiteral("one JSON object"))) << bad.err.toStdString();
  ASSERT_TRUE(write(
      map, QJsonDocument(QJsonObject{{texts[0], QStringLiteral(" ") + texts[0] + QStringLiteral("\n")}}).toJson()));
  const Outcome same = run("KELVANE_TRANSLATE_RENDER", base);
  EXPECT_EQ(same.status, 3);
  EXPECT_TRUE(same.err.contains(QStringLiteral("nothing to draw"))) << same.err.toStdString();
  EXPECT_FALSE(QFile::exists(out));
}

}  // namespace
}  // namespace kelvane::render
