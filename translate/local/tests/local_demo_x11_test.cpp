// The translation demo as a developer runs it: from a temporary install with the test kernel beside
// it, over test packs unpacked into a temporary store, on screenshots drawn for the case.
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "locations.h"

namespace kelvane {
namespace {

const bool kApplication = test::addApplicationEnvironment<QGuiApplication>("local_demo_x11_test");

// Lines of dark text on a light window, one line per entry, at a size recognition reads well.
QImage capture(const QStringList& lines) {
  QImage image(900, 120 + 70 * static_cast<int>(lines.size()), QImage::Format_RGB32);
  image.fill(QColor(246, 247, 249));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(40);
  painter.setFont(font);
  painter.setPen(QColor(25, 25, 30));
  for (int i = 0; i < lines.size(); ++i) painter.drawText(QPointF(60, 100 + 70 * i), lines[i]);
  return image;
}

bool copyFolder(const QString& from, const QString& to) {
  QDir().mkpath(to);
  for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files))
    if (!QFile::copy(entry.filePath(), to + QLatin1Char('/') + entry.fileName())) return false;
  return true;
}

class LocalTranslateDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The install: the demo with the test kernel beside it under the kernel's installed name.
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    demo = bin + QStringLiteral("/kelvane-translate-demo");
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(test::location("KELVANE_TRANSLATE_DEMO")), demo));
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(test::location("KELVANE_TEST_TRANSLATOR")),
                            bin + QStringLiteral("/libkelvane_translator.so")));
    // The store: the test packs unpacked into its models folder.
    store = dir.filePath(QStringLiteral("store/models"));
    const QString packs = QString::fromUtf8(test::location("KVT_PACKS"));
    for (const QString& direction : {QStringLiteral("zh-Hans-en"), QStringLiteral("en-de")})
      ASSERT_TRUE(copyFolder(packs + QLatin1Char('/') + direction, store + QLatin1Char('/') + direction));
  }

  // Runs the demo on `image` and answers its output; the review images go to
  // build/screenshots/translate/<name>-source.png and -overlay.png.
  QString run(const QImage& image, const QString& target, const QString& name) {
    const QString input = dir.filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(image.save(input));
    const QString out = dir.filePath(name);
    QProcess process;
    process.start(
        demo, {input, QStringLiteral("--to"), target, QStringLiteral("--store"), store, QStringLiteral("--out"), out});
    EXPECT_TRUE(process.waitForFinished(240'000));
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    std::cout << output.toStdString() << QString::fromUtf8(process.readAllStandardError()).toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    for (const QString& kind : {QStringLiteral("source"), QStringLiteral("overlay")}) {
      const QString shot = test::screenshotPath(QStringLiteral("translate"), name + QLatin1Char('-') + kind);
      QFile::remove(shot);
      EXPECT_TRUE(QFile::copy(out + QLatin1Char('/') + kind + QStringLiteral(".png"), shot)) << shot.toStdString();
    }
    return output;
  }

  QTemporaryDir dir;
  QString demo;
  QString store;
};

TEST_F(LocalTranslateDemo, ChineseCaptureIsTranslatedToGermanThroughEnglish) {
  const QImage image = capture({QStringLiteral("你好世界"), QStringLiteral("今天我们一起学习图片翻译")});
  const QString output = run(image, QStringLiteral("de"), QStringLiteral("local-demo-zh-de"));
  EXPECT_TRUE(output.contains(QStringLiteral("[zh-Hans]")));
  EXPECT_TRUE(output.contains(QStringLiteral("→ hallo welt")));
  EXPECT_TRUE(output.contains(QStringLiteral("heute wir zusammen lernen bild übersetzung")));
  EXPECT_FALSE(output.contains(QStringLiteral("missing:")));
  // The overlay shows the translations where the lines were.
  const QImage overlay(test::screenshotPath(QStringLiteral("translate"), QStringLiteral("local-demo-zh-de-overlay")));
  EXPECT_EQ(overlay.size(), image.size());
  EXPECT_NE(overlay.convertToFormat(QImage::Format_RGB32), image);
}

TEST_F(LocalTranslateDemo, WithoutEnglishToGermanNothingIsTranslatedAndGermanIsMissing) {
  ASSERT_TRUE(QDir(store + QStringLiteral("/en-de")).removeRecursively());
  const QString output = run(capture({QStringLiteral("你好世界"), QStringLiteral("今天我们一起学习图片翻译")}),
                             QStringLiteral("de"), QStringLiteral("local-demo-missing-pack"));
  EXPECT_TRUE(output.contains(QStringLiteral("missing: de\n")));
  EXPECT_TRUE(output.contains(QStringLiteral("translated 0 of ")));
}

TEST_F(LocalTranslateDemo, LatinCaptureInTheTargetLanguageIsSkipped) {
  const QString output =
      run(capture({QStringLiteral("The quick brown fox jumps over"), QStringLiteral("the lazy dog near the river.")}),
          QStringLiteral("en"), QStringLiteral("local-demo-same-language"));
  EXPECT_TRUE(output.contains(QStringLiteral("[en]")));
  EXPECT_TRUE(output.contains(QStringLiteral("skipped (same language)")));
  EXPECT_TRUE(output.contains(QStringLiteral("translated 0 of ")));
}

}  // namespace
}  // namespace kelvane
