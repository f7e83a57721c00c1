// kelvane-translate-units over a real recognition: a settings-like screen is drawn, read by
// Tesseract through kelvane-ocr-probe, and cut into reading blocks and units; the blocks are drawn
// numbered over the capture (build/screenshots/translate/units/).
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include "desktop_testing.h"
#include "locations.h"

namespace kelvane::render {
namespace {

// A settings page: labels down the left far apart, and on the right an English paragraph of three
// lines over a Chinese one of two.
QImage settingsScreen() {
  QImage image(980, 460, QImage::Format_RGB32);
  image.fill(QColor(250, 250, 252));
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(QColor(25, 25, 30));
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(22);
  p.setFont(font);
  const char* labels[] = {"General", "Save As...", "Cancel", "设置"};
  for (int i = 0; i < 4; ++i) p.drawText(QPointF(40, 80 + 90 * i), QString::fromUtf8(labels[i]));
  const char* body[] = {"Capture any part of the screen and copy", "the text you see, or translate it into",
                        "another language in place.", "截图后可以直接识别文字，", "并把它翻译成另一种语言。"};
  for (int i = 0; i < 3; ++i) p.drawText(QPointF(330, 80 + 32 * i), QString::fromUtf8(body[i]));
  for (int i = 3; i < 5; ++i) p.drawText(QPointF(330, 170 + 32 * i), QString::fromUtf8(body[i]));
  return image;
}

QByteArray run(const char* location, const QStringList& arguments) {
  QProcess process;
  process.start(QString::fromLocal8Bit(test::location(location)), arguments);
  // The deadline only bounds a hang: recognition under the sanitizers takes its time.
  EXPECT_TRUE(process.waitForFinished(180000)) << location;
  EXPECT_EQ(process.exitCode(), 0) << location << ": " << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput();
}

TEST(LayoutUnitsTool, RecognisedScreenInBlocksAndUnits) {
  int argc = 1;
  char name[] = "units_tool";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;
  const QString capture = dir.filePath(QStringLiteral("screen.png"));
  ASSERT_TRUE(settingsScreen().save(capture));
  const QByteArray recognised = run("KELVANE_OCR_PROBE", {capture});
  const QString lines = dir.filePath(QStringLiteral("lines.json"));
  QFile file(lines);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(recognised) == recognised.size());
  file.close();

  const QString drawing = test::screenshotPath(QStringLiteral("translate/units"), QStringLiteral("settings-fixture"));
  QFile::remove(drawing);
  const QJsonObject out =
      QJsonDocument::fromJson(run("KELVANE_TRANSLATE_UNITS", {QStringLiteral("--ocr"), lines, QStringLiteral("--image"),
                                                              capture, QStringLiteral("--draw"), drawing}))
          .object();

  // Every recognised line is in exactly one block, the blocks numbered 1, 2, ...
  std::multiset<QString> expected;
  for (const QJsonValue& line : QJsonDocument::fromJson(recognised).object().value("lines").toArray())
    expected.insert(line.toObject().value("id").toString());
  ASSERT_GE(expected.size(), 8u) << recognised.toStdString();
  std::multiset<QString> seen;
  QStringList blockTexts;
  const QJsonArray blocks = out.value("blocks").toArray();
  for (qsizetype i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].toObject().value("number").toInt(), i + 1);
    QStringList texts;
    for (const QJsonValue& line : blocks[i].toObject().value("lines").toArray()) {
      seen.insert(line.toObject().value("id").toString());
      texts << line.toObject().value("text").toString();
    }
    blockTexts << texts.join(u'/');
  }
  EXPECT_EQ(seen, expected);
  // Reading order: the first label, then the English paragraph beside it (three lines, one block);
  // the labels far apart stay blocks of their own.
  ASSERT_GE(blockTexts.size(), 6) << blockTexts.join(u'|').toStdString();
  EXPECT_TRUE(blockTexts[0].startsWith(QStringLiteral("General"))) << blockTexts.join(u'|').toStdString();
  EXPECT_EQ(blockTexts[1].count(u'/'), 2) << blockTexts.join(u'|').toStdString();
  EXPECT_TRUE(blockTexts[1].startsWith(QStringLiteral("Capture"))) << blockTexts.join(u'|').toStdString();

  // The labels are units of their own, answered by the glossary; the English paragraph is one unit.
  std::map<QString, QString> hits;
  bool paragraphUnit = false;
  for (const QJsonValue& unit : out.value("units").toArray()) {
    const QJsonObject u = unit.toObject();
    if (u.contains("glossary"))
      hits[u.value("text").toString()] = u.value("glossary").toObject().value("text").toString();
    paragraphUnit |= u.value("lines").toArray().size() == 3;
  }
  EXPECT_EQ(hits[QStringLiteral("Cancel")], QStringLiteral("取消"));
  EXPECT_EQ(hits[QStringLiteral("General")], QStringLiteral("通用"));
  EXPECT_EQ(hits[QStringLiteral("设置")], QStringLiteral("Settings"));
  EXPECT_TRUE(paragraphUnit);
  EXPECT_EQ(out.value("reflowed").toArray().size(), 2) << QJsonDocument(out).toJson().toStdString();

  // The drawing is the capture with the blocks framed: the first block's colour is on it.
  const QImage drawn(drawing);
  ASSERT_EQ(drawn.size(), QImage(capture).size());
  bool framed = false;
  for (int y = 0; y < drawn.height() && !framed; ++y)
    for (int x = 0; x < drawn.width() && !framed; ++x) framed = drawn.pixel(x, y) == qRgb(230, 60, 60);
  EXPECT_TRUE(framed);
}

}  // namespace
}  // namespace kelvane::render
