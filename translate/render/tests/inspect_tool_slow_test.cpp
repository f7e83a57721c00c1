// kelvane-translate-inspect over four captures read by Tesseract through kelvane-ocr-probe: a
// settings dialog, a dark terminal, a toolbar of filled buttons (all three drawn here) and a
// screenshot of the program's own main window. The drawings and measures go to
// build/screenshots/translate/analysis/ for review; the checks hold what the layout must read
// from each whatever the recogniser's exact boxes.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "layout_fixture.h"
#include "locations.h"

namespace kelvane::render {
namespace {

QByteArray run(const char* location, const QStringList& arguments) {
  QProcess process;
  process.start(QString::fromLocal8Bit(kelvane::test::location(location)), arguments);
  // The deadline only bounds a hang: recognition under the sanitizers takes its time.
  EXPECT_TRUE(process.waitForFinished(180000)) << location;
  EXPECT_EQ(process.exitCode(), 0) << location << ": " << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput();
}

void draw(QImage& image, QtTextEngine& engine, const QString& text, double size, QFont::Weight weight, QColor colour,
          QPointF origin) {
  QPainter p(&image);
  engine.draw(p, origin, text, size, weight, colour);
}

QImage settingsDialog(QtTextEngine& engine) {
  QImage image = test::background(QSize(760, 420), QColor(246, 247, 249));
  QPainter p(&image);
  p.fillRect(QRect(30, 30, 700, 360), Qt::white);
  p.setPen(QColor(210, 212, 216));
  p.drawRect(QRect(30, 30, 700, 360));
  for (int i = 0; i < 3; ++i) p.fillRect(QRect(64, 126 + 44 * i, 14, 14), QColor(52, 120, 246));
  p.fillRect(QRect(590, 330, 120, 40), QColor(52, 120, 246));
  p.end();
  const QColor ink(34, 36, 40);
  draw(image, engine, QStringLiteral("General settings"), 22, QFont::Bold, ink, {64, 90});
  draw(image, engine, QStringLiteral("Start Kelvane when I log in"), 16, QFont::Normal, ink, {100, 139});
  draw(image, engine, QStringLiteral("Show the capture toolbar"), 16, QFont::Normal, ink, {100, 183});
  draw(image, engine, QStringLiteral("Keep originals for 30 days"), 16, QFont::Normal, ink, {100, 227});
  draw(image, engine, QStringLiteral("截图后自动复制到剪贴板"), 16, QFont::Normal, ink, {64, 290});
  const double save = engine.measure(QStringLiteral("Save"), 16, QFont::Bold).width;
  draw(image, engine, QStringLiteral("Save"), 16, QFont::Bold, Qt::white, {650 - save / 2, 356});
  return image;
}

QImage terminal(QtTextEngine& engine) {
  QImage image = test::background(QSize(720, 300), QColor(24, 26, 30));
  const char* rows[] = {"user@kelvane:~$ ls captures", "screenshot-2026-12-17.png  notes.txt",
                        "user@kelvane:~$ kelvane --version", "Kelvane 1.0 (build 4821)", "user@kelvane:~$ "};
  for (int i = 0; i < 5; ++i)
    draw(image, engine, QString::fromLatin1(rows[i]), 17, QFont::Normal,
         i % 2 ? QColor(210, 214, 220) : QColor(120, 220, 140), {24, 44.0 + 44 * i});
  return image;
}

// A tool palette: four filled buttons of one width in a column, each label centred.
QImage toolbar(QtTextEngine& engine, std::vector<QString>& labels) {
  QImage image = test::background(QSize(300, 360), QColor(246, 247, 249));
  labels = {QStringLiteral("Open"), QStringLiteral("Compress"), QStringLiteral("Export"), QStringLiteral("Share")};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const double width = engine.measure(labels[i], 18, QFont::Bold).width;
    const QRectF button(50, 30 + 80.0 * i, 200, 56);
    QPainter(&image).fillRect(button, QColor(214, 224, 240));
    draw(image, engine, labels[i], 18, QFont::Bold, QColor(28, 40, 60),
         {button.center().x() - width / 2, button.top() + 34});
  }
  return image;
}

// Runs the probe and the inspector over `capture`; the inspector's JSON lines.
QJsonArray inspect(const QImage& capture, const QString& name, const QTemporaryDir& dir) {
  const QString image = dir.filePath(name + QStringLiteral(".png"));
  EXPECT_TRUE(capture.save(image));
  const QByteArray recognised = run("KELVANE_OCR_PROBE", {image});
  const QString lines = dir.filePath(name + QStringLiteral("-lines.json"));
  QFile file(lines);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(recognised) == recognised.size());
  file.close();
  const QString out = kelvane::test::screenshotPath(QStringLiteral("translate/analysis"), name);
  QFile::remove(out);
  run("KELVANE_TRANSLATE_INSPECT",
      {QStringLiteral("--image"), image, QStringLiteral("--ocr"), lines, QStringLiteral("--out"), out});
  EXPECT_FALSE(QImage(out).isNull()) << out.toStdString();
  QFile json(QString(out).replace(QStringLiteral(".png"), QStringLiteral(".json")));
  EXPECT_TRUE(json.open(QIODevice::ReadOnly));
  const QJsonArray result = QJsonDocument::fromJson(json.readAll()).object().value(QStringLiteral("lines")).toArray();
  EXPECT_EQ(result.size(),
            QJsonDocument::fromJson(recognised).object().value(QStringLiteral("lines")).toArray().size());
  return result;
}

double lightness(const QString& hex) { return QColor(hex).lightnessF(); }

TEST(LayoutInspect, FourCapturesReadAndMeasured) {
  int argc = 1;
  char name[] = "inspect_tool";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  test::requireLayoutFonts();
  QtTextEngine engine;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  // The settings dialog: every line measured from its ink; the heading heavier than the options.
  const QJsonArray settings = inspect(settingsDialog(engine), QStringLiteral("settings-dialog"), dir);
  ASSERT_GE(settings.size(), 5);
  int heading = 0, option = 0;
  for (const QJsonValue& v : settings) {
    const QJsonObject line = v.toObject();
    EXPECT_TRUE(line.value(QStringLiteral("measured")).toBool())
        << line.value(QStringLiteral("text")).toString().toStdString();
    const QString text = line.value(QStringLiteral("text")).toString();
    if (text.contains(QStringLiteral("General"))) heading = line.value(QStringLiteral("weight")).toInt();
    if (text.contains(QStringLiteral("capture toolbar"))) option = line.value(QStringLiteral("weight")).toInt();
  }
  EXPECT_GT(heading, option);

  // The terminal: light text on a dark background on every line.
  const QJsonArray shell = inspect(terminal(engine), QStringLiteral("terminal"), dir);
  ASSERT_GE(shell.size(), 3);
  for (const QJsonValue& v : shell) {
    const QJsonObject line = v.toObject();
    ASSERT_TRUE(line.value(QStringLiteral("measured")).toBool());
    EXPECT_LT(lightness(line.value(QStringLiteral("background")).toString()), 0.2);
    EXPECT_GT(lightness(line.value(QStringLiteral("textColor")).toString()), 0.5);
  }

  // The tool palette: each label stands centred in its button, its free room ending at the
  // button's edges as far away on both sides.
  std::vector<QString> labels;
  const QJsonArray bar = inspect(toolbar(engine, labels), QStringLiteral("tool-palette"), dir);
  int centred = 0;
  for (const QJsonValue& v : bar) {
    const QJsonObject line = v.toObject();
    if (std::find(labels.begin(), labels.end(), line.value(QStringLiteral("text")).toString().trimmed()) ==
        labels.end())
      continue;
    const QJsonObject room = line.value(QStringLiteral("freeRoom")).toObject();
    EXPECT_EQ(room.value(QStringLiteral("left")).toObject().value(QStringLiteral("stop")).toString(),
              QStringLiteral("edge"));
    EXPECT_EQ(room.value(QStringLiteral("right")).toObject().value(QStringLiteral("stop")).toString(),
              QStringLiteral("edge"));
    EXPECT_NEAR(room.value(QStringLiteral("left")).toObject().value(QStringLiteral("distance")).toDouble(),
                room.value(QStringLiteral("right")).toObject().value(QStringLiteral("distance")).toDouble(), 2);
    if (line.value(QStringLiteral("alignment")).toString() == QStringLiteral("center")) ++centred;
  }
  EXPECT_EQ(centred, int(labels.size()));

  // The main window: most lines measured from their ink.
  const QImage window(QString::fromLocal8Bit(kelvane::test::location("KELVANE_SOURCE_DIR")) +
                      QStringLiteral("/translate/render/tests/fixtures/main-window.png"));
  ASSERT_FALSE(window.isNull());
  const QJsonArray main = inspect(window, QStringLiteral("main-window"), dir);
  ASSERT_GE(main.size(), 6);
  int measured = 0;
  for (const QJsonValue& v : main) measured += v.toObject().value(QStringLiteral("inkMeasured")).toBool();
  EXPECT_GE(measured * 4, main.size() * 3);
}

}  // namespace
}  // namespace kelvane::render
