// The back ends the program loads on first use: the program file names none of their libraries,
// each feature runs through its module in a program built like the real one (this test is linked
// with the lazy bindings, beside the modules), a missing module is reported once, and the
// self-check fails without its modules.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "foreground_matte.h"
#include "locations.h"
#include "matte_module.h"
#include "mp4_writer.h"
#include "program_files_testing.h"
#include "program_modules.h"
#include "test_requirements.h"
#include "video_probe.h"

namespace kelvane {
namespace {

using test::Finished;
using test::neededLibraries;

Finished run(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  return test::runToEnd(program, arguments, environment, 60000);
}

bool mapped(const QString& fileNamePart) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && QString::fromLocal8Bit(maps.readAll()).contains(fileNamePart);
}

const QString kProgram = QString::fromUtf8(kelvane::test::location("KELVANE_FULL_PROGRAM"));

struct ModuleLibrary {
  const char* module;
  const char* library;  // the start of a library's file name
};
// Each module and a library only it brings in.
const ModuleLibrary kModules[] = {
    {"video", "libavformat"}, {"mp4", "libavcodec"}, {"matte", "libopencv_dnn"}, {"ocr", "libtesseract"}};

TEST(ProgramModules, TheProgramNeedsNoneOfTheBackEndsLibraries) {
  KELVANE_REQUIRE_TOOLS("readelf", "ldd");
  const QStringList program = neededLibraries(kProgram);
  ASSERT_TRUE(program.contains(QStringLiteral("libQt6Widgets.so.6"))) << program.join(' ').toStdString();
  // Nor does anything the program loads at its start bring them in.
  const QString loaded = run(QStringLiteral("ldd"), {kProgram}).out;
  ASSERT_TRUE(loaded.contains(QStringLiteral("libQt6Widgets.so.6")));
  for (const char* library :
       {"libavformat", "libavcodec", "libswscale", "libswresample", "libopencv_", "libtesseract", "liblept"}) {
    for (const QString& name : program) EXPECT_FALSE(name.startsWith(QLatin1String(library))) << name.toStdString();
    EXPECT_FALSE(loaded.contains(QLatin1String(library))) << library;
  }
  for (const auto& [module, library] : kModules) {
    const QString path = QFileInfo(kProgram).absolutePath() + QStringLiteral("/kelvane-module-") +
                         QLatin1String(module) + QStringLiteral(".so");
    ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    const QStringList needs = neededLibraries(path);
    EXPECT_TRUE(
        std::any_of(needs.begin(), needs.end(), [&](const QString& n) { return n.startsWith(QLatin1String(library)); }))
        << module << ": " << needs.join(' ').toStdString();
  }
}

TEST(ProgramModules, VideoRecordingAndMattingRunThroughModulesLoadedOnFirstUse) {
  KELVANE_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  EXPECT_EQ(programModuleFolder(), QFileInfo(kProgram).absolutePath());
  EXPECT_FALSE(mapped(QStringLiteral("kelvane-module-"))) << "a module was loaded before its first use";
  EXPECT_FALSE(mapped(QStringLiteral("libavformat")));
  EXPECT_FALSE(mapped(QStringLiteral("libopencv_dnn")));

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The MP4 writer: five frames of a 64 x 48 region, read back by ffprobe.
  const QString recording = dir.filePath(QStringLiteral("recording.mp4"));
  {
    KVMp4Writer::Config config;
    config.path = recording;
    config.source = QRect(0, 0, 64, 48);
    config.outW = 64;
    config.outH = 48;
    config.fps = 10;
    auto writer = KVMp4Writer::create(config);
    ASSERT_TRUE(writer.has_value()) << writer.error().toStdString();
    QImage grab(64, 48, QImage::Format_RGB32);
    for (int i = 0; i < 5; ++i) {
      grab.fill(QColor(40 * i, 100, 200));
      ASSERT_TRUE((*writer)->writeVideo(grab, i * 0.1)) << (*writer)->error().toStdString();
    }
    ASSERT_TRUE((*writer)->finish().has_value());
  }
  EXPECT_TRUE(mapped(QStringLiteral("kelvane-module-mp4.so")));
  const Finished probe =
      run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                      QStringLiteral("stream=codec_name,width,height"), QStringLiteral("-of"),
                                      QStringLiteral("csv=p=0"), recording});
  EXPECT_EQ(probe.out.trimmed(), QStringLiteral("h264,64,48")) << probe.err.toStdString();

  // The viewer's video reading, on the file just written.
  const std::optional<KVVideoFacts> facts = probeVideo(recording, 32);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->displaySize, QSize(64, 48));
  EXPECT_FALSE(facts->poster.isNull());
  EXPECT_TRUE(mapped(QStringLiteral("kelvane-module-video.so")));

  // Matting: the classical back end cuts a dark disc out of a white ground.
  const KVMatteModule* matte = matteModule();
  ASSERT_NE(matte, nullptr);
  EXPECT_TRUE(mapped(QStringLiteral("libopencv_dnn")));
  QImage picture(160, 120, QImage::Format_RGB32);
  picture.fill(Qt::white);
  {
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(30, 60, 160));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(80, 60), 35, 35);
  }
  const std::shared_ptr<MatteBackend> classical = matte->makeClassical();
  KVMatteCancellation token;
  const KVMatteResult result = performForegroundMatte(picture, token, *classical);
  ASSERT_TRUE(std::holds_alternative<KVMatteSuccess>(result)) << matteResultWord(result);
  const QImage& cutout = std::get<KVMatteSuccess>(result).image;
  EXPECT_EQ(cutout.size(), picture.size());
  EXPECT_GT(qAlpha(cutout.pixel(80, 60)), 200);
  EXPECT_EQ(qAlpha(cutout.pixel(4, 4)), 0);
}

TEST(ProgramModules, AModuleThatCannotBeLoadedIsReportedOnce) {
  std::atomic<int> reports{0};
  QString reported;
  setProgramModuleFailureHandler([&](const QString& name, const QString& reason) {
    ++reports;
    reported = name + QLatin1Char(' ') + reason;
  });
  for (int i = 0; i < 2; ++i) {
    const auto missing = programModuleSymbol(QStringLiteral("absent"), "kelvane_absent_module");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().contains(QStringLiteral("kelvane-module-absent.so"))) << missing.error().toStdString();
  }
  EXPECT_EQ(reports.load(), 1);
  EXPECT_TRUE(reported.startsWith(QStringLiteral("absent "))) << reported.toStdString();
  // A module that loads but lacks the entry asked for.
  const auto wrongEntry = programModuleSymbol(QStringLiteral("video"), "kelvane_no_such_entry");
  ASSERT_FALSE(wrongEntry.has_value());
  EXPECT_TRUE(wrongEntry.error().contains(QStringLiteral("kelvane_no_such_entry")));
  setProgramModuleFailureHandler({});
}

// The install and a staged update run the self-check: it loads every module, so a program folder
// that lacks one (or holds one that does not fit the program) is refused.
TEST(ProgramModules, TheSelfCheckFailsWithoutEveryModule) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
  const Finished whole = run(kProgram, {QStringLiteral("--self-check")}, environment);
  ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
  EXPECT_FALSE(whole.out.trimmed().isEmpty());

  // A folder beside the build's (same file system: the files are hard links) with the program
  // and every module but the text recognition's.
  QTemporaryDir folder(QFileInfo(kProgram).absolutePath() + QStringLiteral("/self-check-XXXXXX"));
  ASSERT_TRUE(folder.isValid());
  const QString source = QFileInfo(kProgram).absolutePath();
  QStringList files{QStringLiteral("kelvane-app")};
  for (const auto& entry : kModules)
    if (QLatin1String(entry.module) != QLatin1String("ocr"))
      files << QStringLiteral("kelvane-module-%1.so").arg(QLatin1String(entry.module));
  for (const QString& file : files)
    ASSERT_EQ(::link(QFile::encodeName(source + u'/' + file).constData(),
                     QFile::encodeName(folder.filePath(file)).constData()),
              0)
        << file.toStdString();
  const Finished partial =
      run(folder.filePath(QStringLiteral("kelvane-app")), {QStringLiteral("--self-check")}, environment);
  EXPECT_EQ(partial.status, 1);
  EXPECT_TRUE(partial.err.contains(QStringLiteral("ocr"))) << partial.err.toStdString();
  EXPECT_TRUE(partial.out.isEmpty()) << partial.out.toStdString();
}

}  // namespace
}  // namespace kelvane
