// kelvane-ocr-probe on a machine without a display: it renders its sample page, reads it and prints
// the JSON as it does on a desktop.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "locations.h"

namespace kelvane {
namespace {

// Runs the probe as a child process and checks its exit, the JSON on standard output and the two
// image files it was told to write. The process checks come first, since output from a run that
// crashed or timed out proves nothing.
TEST(OcrProbe, RunsWithoutADisplay) {
  QTemporaryDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // QT_QPA_PLATFORM goes too, otherwise a platform set for the test run would be inherited by the
  // probe.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  QProcess probe;
  probe.setProcessEnvironment(env);
  const QString page = dir.filePath("page.png"), review = dir.filePath("review.png");
  probe.start(QString::fromLocal8Bit(test::location("KELVANE_OCR_PROBE")),
              {"--review", review, "--bilingual-page", page});
  // Also false when the program could not be started.
  ASSERT_TRUE(probe.waitForFinished(300000));
  const QByteArray errors = probe.readAllStandardError();
  // The exit code means something only after a normal exit.
  ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit) << errors.toStdString();
  ASSERT_EQ(probe.exitCode(), 0) << errors.toStdString();
  const QJsonObject out = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
  EXPECT_EQ(out["size"].toArray(), (QJsonArray{1200, 560}));
  QStringList texts;
  for (const QJsonValue& line : out["lines"].toArray()) texts << line.toObject()["text"].toString();
  EXPECT_GE(texts.size(), 8) << texts.join('\n').toStdString();
  EXPECT_TRUE(texts.join('\n').contains(QString::fromUtf8("不会上传任何内容"))) << texts.join('\n').toStdString();
  // A missing or undecodable file loads as a null image.
  EXPECT_FALSE(QImage(page).isNull());
  EXPECT_FALSE(QImage(review).isNull());
}

}  // namespace
}  // namespace kelvane
