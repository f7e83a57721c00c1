// The `kelvane` launcher: what it links, which command lines it passes through unchanged, and what
// it does beside its full program and without it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <vector>

#include "desktop_testing.h"
#include "launcher.h"
#include "locations.h"
#include "program_files_testing.h"

namespace kelvane {
namespace {

using test::Finished;
using test::neededLibraries;

Finished run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
  return test::runToEnd(program, arguments, environment);
}

TEST(Launcher, PassesThroughWhatTheFullProgramMustAnswerOrWaitFor) {
  // movedFrom is the third argument of launcherPassesThrough, null when absent. The argument count
  // is passed separately, so argv needs no terminating null.
  struct Case {
    std::vector<const char*> argv;
    const char* movedFrom;
    bool passes;
  };
  // Files, links and file-manager requests do not pass through. --self-check does at any position,
  // and so does a relaunch option, with its value after = or as a separate word, or with that
  // value missing. A non-null movedFrom is enough by itself. The last row holds near misses: one
  // letter too many, and --relaunched-from without its =.
  const Case cases[] = {
      {{"kelvane"}, nullptr, false},
      {{"kelvane", "/tmp/a.png", "kelvane://compress?path=%2Ftmp%2Fa.png"}, nullptr, false},
      {{"kelvane", "--file-manager-request", "/tmp/a.png"}, nullptr, false},
      {{"kelvane", "--self-check"}, nullptr, true},
      {{"kelvane", "/tmp/a.png", "--self-check"}, nullptr, true},
      {{"kelvane", "--relaunched-from=4242"}, nullptr, true},
      {{"kelvane", "--relaunch-after", "4242"}, nullptr, true},
      {{"kelvane", "--relaunch-after"}, nullptr, true},
      {{"kelvane"}, "4242", true},
      {{"kelvane", "--self-checks", "--relaunched-from"}, nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcherPassesThrough(static_cast<int>(c.argv.size()), c.argv.data(), c.movedFrom), c.passes)
        << c.argv.back() << " moved=" << (c.movedFrom ? c.movedFrom : "-");
  }
  // The full program is looked for in the launcher's own folder, so each installed version starts
  // its own.
  EXPECT_EQ(fullProgramBeside("/opt/kelvane/versions/1.0.1/bin/kelvane"),
            "/opt/kelvane/versions/1.0.1/bin/kelvane-app");
}

TEST(Launcher, LinksNoneOfTheFullProgramsLibraries) {
  KELVANE_REQUIRE_TOOLS("readelf");
  const QStringList launcher = neededLibraries(QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")));
  const QStringList full = neededLibraries(QString::fromUtf8(kelvane::test::location("KELVANE_FULL_PROGRAM")));
  // The same reading finds the window system's libraries in the full program.
  ASSERT_TRUE(full.contains(QStringLiteral("libQt6Widgets.so.6"))) << full.join(' ').toStdString();
  EXPECT_TRUE(launcher.contains(QStringLiteral("libQt6Core.so.6"))) << launcher.join(' ').toStdString();
  // Matched anywhere in the name, so ssl catches libssl.so with whatever version follows. The last
  // word also rules out shared libraries of our own.
  static const QRegularExpression heavy(
      QStringLiteral("opencv|tesseract|lept|avcodec|avformat|avutil|swscale|swresample|heif|exiv2|curl|ssl|crypto|"
                     "archive|Qt6Gui|Qt6Widgets|Qt6Network|Qt6DBus|Qt6Multimedia|xcb|X11|systemd|kelvane"));
  for (const QString& library : launcher) EXPECT_FALSE(heavy.match(library).hasMatch()) << library.toStdString();
  // Caps the direct dependencies, so a new library that the pattern does not name still gets
  // noticed when the list grows.
  EXPECT_LE(launcher.size(), 8) << launcher.join(' ').toStdString();
}

TEST(Launcher, ChecksAndStartsTheFullProgramBesideIt) {
  test::TemporaryHome home;
  const QProcessEnvironment environment = home.environment();

  // --self-check is answered by the full program, also through a link such as the install's
  // current/ link.
  const Finished full = run(QString::fromUtf8(kelvane::test::location("KELVANE_FULL_PROGRAM")),
                            {QStringLiteral("--self-check")}, environment);
  // The full program's own answer is the baseline; it must succeed and be non-empty, or the
  // equality below could hold between two failures.
  ASSERT_EQ(full.status, 0) << full.err.toStdString();
  ASSERT_FALSE(full.out.trimmed().isEmpty());
  const QString link = home.at(QStringLiteral("kelvane-link"));
  // The link's folder holds no kelvane-app, so this passes only if the launcher follows the link
  // to its real place before looking beside itself.
  ASSERT_TRUE(QFile::link(QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")), link));
  for (const QString& program : {QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")), link}) {
    const Finished checked = run(program, {QStringLiteral("--self-check")}, environment);
    EXPECT_EQ(checked.status, 0) << program.toStdString() << ": " << checked.err.toStdString();
    EXPECT_EQ(checked.out, full.out);
  }

  // Alone, the launcher names the file it misses and fails, the self-check included, so that an
  // update package without the full program is refused.
  const QString lonely = home.at(QStringLiteral("bin/kelvane"));
  ASSERT_TRUE(QDir().mkpath(home.at(QStringLiteral("bin"))));
  // A copy, not a link: following a link would lead back to the folder where the full program is.
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")), lonely));
  for (const QStringList& arguments :
       {QStringList{QStringLiteral("--self-check")}, QStringList{QStringLiteral("/tmp/a.png")}, QStringList{}}) {
    const Finished alone = run(lonely, arguments, environment);
    // 127 is the status shells use for a command that was not found. The message goes to the error
    // stream, so standard output stays empty for callers that read it.
    EXPECT_EQ(alone.status, 127) << arguments.join(' ').toStdString();
    EXPECT_TRUE(alone.out.isEmpty());
    EXPECT_TRUE(
        alone.err.contains(QStringLiteral("kelvane: 无法启动主程序 ") + home.at(QStringLiteral("bin/kelvane-app"))))
        << alone.err.toStdString();
  }
}

}  // namespace
}  // namespace kelvane
