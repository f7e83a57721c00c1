// The diagnostics tools: which daily logs are picked, the gzip package (checked with gzip and
// zcat), the tools' bounds, the report's rows and the exported folder, revealed through a file
// manager on a private session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <utime.h>

#include "desktop_testing.h"
#include "diagnostics.h"
#include "log.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using namespace diagnostics;

const bool kApplication =
    test::addApplicationEnvironment<QCoreApplication>("kelvane-diagnostics-test", [] { test::programHome(); });

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What zcat makes of a gzip stream.
QByteArray gunzip(const QByteArray& packed) {
  QProcess zcat;
  zcat.start(QStringLiteral("zcat"), {});
  zcat.write(packed);
  zcat.closeWriteChannel();
  zcat.waitForFinished(10000);
  return zcat.readAllStandardOutput();
}

QStringList names(const QStringList& paths) {
  QStringList out;
  for (const QString& path : paths) out << QFileInfo(path).fileName();
  return out;
}

TEST(RecentLogFiles, PicksTheExistingDaysOldestFirst) {
  QTemporaryDir folder;
  const QDate today(2026, 3, 1);
  // Today, the day before yesterday and four days back; yesterday is missing.
  for (int back : {0, 2, 4}) ASSERT_TRUE(writeFile(folder.filePath(logFileName(today.addDays(-back))), "line\n"));
  ASSERT_TRUE(writeFile(folder.filePath(QStringLiteral("kelvane-notes.txt")), "x"));
  struct Case {
    int days;
    QStringList expected;
  };
  const Case cases[] = {
      {-3, {"kelvane-2026-03-01.log"}},
      {0, {"kelvane-2026-03-01.log"}},
      {1, {"kelvane-2026-03-01.log"}},
      {3, {"kelvane-2026-02-27.log", "kelvane-2026-03-01.log"}},
      {7, {"kelvane-2026-02-25.log", "kelvane-2026-02-27.log", "kelvane-2026-03-01.log"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(recentLogFiles(c.days, folder.path(), today)), c.expected) << c.days;
  // A day without its file.
  EXPECT_TRUE(recentLogFiles(3, folder.path(), QDate(2026, 3, 10)).isEmpty());
}

TEST(PackLogs, IsOneGzipStreamWithAHeaderBeforeEachFile) {
  KELVANE_REQUIRE_TOOLS("gzip", "zcat");
  QTemporaryDir folder;
  const QString first = folder.filePath(QStringLiteral("kelvane-2026-02-27.log"));
  const QString second = folder.filePath(QStringLiteral("kelvane-2026-03-01.log"));
  // Large enough to need many rounds of the compressor.
  QByteArray big;
  for (int i = 0; i < 40000; ++i) big += "2026-03-01 10:00:00.000 [INFO] [boot] 第 " + QByteArray::number(i) + " 行\n";
  ASSERT_TRUE(writeFile(first, "a\nb\n"));
  ASSERT_TRUE(writeFile(second, big));
  // A file that cannot be read keeps its header and adds nothing.
  const QString unreadable = folder.filePath(QStringLiteral("kelvane-2026-02-28.log"));
  ASSERT_TRUE(QDir().mkpath(unreadable));

  const auto packed = packLogs({first, unreadable, second});
  ASSERT_TRUE(packed.has_value());
  const QString gz = folder.filePath(QStringLiteral("pack.gz"));
  ASSERT_TRUE(writeFile(gz, *packed));
  EXPECT_EQ(QProcess::execute(QStringLiteral("gzip"), {QStringLiteral("-t"), gz}), 0);
  QProcess zcat;
  zcat.start(QStringLiteral("zcat"), {gz});
  ASSERT_TRUE(zcat.waitForFinished(10000));
  const QByteArray expected =
      "\n===== kelvane-2026-02-27.log =====\na\nb\n"
      "\n===== kelvane-2026-02-28.log =====\n"
      "\n===== kelvane-2026-03-01.log =====\n" +
      big;
  EXPECT_EQ(zcat.readAllStandardOutput(), expected);
  EXPECT_LT(packed->size(), big.size() / 4);

  EXPECT_FALSE(packLogs({}).has_value());
  const auto single = gzipFile(first);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(gunzip(*single), "a\nb\n");
  EXPECT_FALSE(gzipFile(folder.filePath(QStringLiteral("missing.log"))).has_value());
}

TEST(PackLogsForFeedback, NothingInThePeriodGivesNoPackageAndNoTemporaryFile) {
  KELVANE_REQUIRE_TOOLS("zcat");
  const QDir temp(QDir::tempPath());
  const QStringList before = temp.entryList({QStringLiteral("kelvane-logs-*")});
  // The program's log folder of this test holds no file of these days unless a line was logged.
  for (const QString& name : QDir(logDirectory()).entryList({QStringLiteral("kelvane-*.log")}, QDir::Files))
    QFile::remove(QDir(logDirectory()).filePath(name));
  EXPECT_FALSE(packLogsForFeedback(3).has_value());
  EXPECT_EQ(temp.entryList({QStringLiteral("kelvane-logs-*")}), before);

  appLog(KVLogLevel::info, QStringLiteral("打包前的最后一行"), QStringLiteral("diag"));
  const auto packed = packLogsForFeedback(3);
  ASSERT_TRUE(packed.has_value());
  // Whatever was queued before the call is inside.
  const QString text = QString::fromUtf8(gunzip(*packed));
  EXPECT_TRUE(
      text.startsWith(QStringLiteral("\n===== ") + logFileName(QDate::currentDate()) + QStringLiteral(" =====\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("打包前的最后一行")));
}

TEST(RunDiagnosticTool, ReportsFailureBoundsTimeAndOutput) {
  EXPECT_EQ(runDiagnosticTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2")}),
            QStringLiteral("out\nerr"));
  const QString missing = runDiagnosticTool(QStringLiteral("/nonexistent/sw-tool"), {});
  EXPECT_TRUE(missing.startsWith(QStringLiteral("(执行 /nonexistent/sw-tool 失败："))) << missing.toStdString();
  EXPECT_TRUE(missing.endsWith(QLatin1Char(')')));

  QElapsedTimer clock;
  clock.start();
  const QString slow =
      runDiagnosticTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo begun; sleep 30")},
                        std::chrono::milliseconds(400));
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_TRUE(slow.startsWith(QStringLiteral("begun"))) << slow.toStdString();
  EXPECT_TRUE(slow.contains(QStringLiteral("超时")));

  const QString flood = runDiagnosticTool(QStringLiteral("yes"), {}, std::chrono::seconds(5), 1000);
  EXPECT_LE(flood.size(), 1100);
  EXPECT_TRUE(flood.endsWith(QStringLiteral("(输出过长，已截断)")));
}

ReportInputs sampleInputs() {
  ReportInputs in;
  in.timestamp = QStringLiteral("2026-03-01 10:00:00.000");
  in.version = QStringLiteral("0.1.0");
  in.edition = QStringLiteral("cn");
  in.installId = QStringLiteral("id-1");
  in.programPath = QStringLiteral("/opt/kelvane/kelvane");
  in.system = QStringLiteral("Debian 12 / Linux 6.1 x86_64");
  in.recentJournal = QStringLiteral("journal lines");
  return in;
}

TEST(DiagnosticsReport, RowsComeInOrder) {
  ReportInputs in = sampleInputs();
  in.languages = {QStringLiteral("zh-CN"), QStringLiteral("en-US")};
  in.integration.enabled = true;
  in.integration.helper = QStringLiteral("/opt/kelvane/kelvane-finder");
  in.integration.entryId = QStringLiteral("kelvane.desktop");
  in.integration.fileManagers = {QStringLiteral("nautilus"), QStringLiteral("thunar")};
  in.integration.ourFiles = {QStringLiteral("[nautilus] /h/a → /opt/kelvane/kelvane-finder")};
  in.integration.schemeDefault = QStringLiteral("kelvane.desktop");
  in.integration.schemeDefaultIsOurs = true;
  const QString expected = QStringLiteral(
      "Kelvane 诊断报告\n生成时间：2026-03-01 10:00:00.000\n"
      "================================================\n\n"
      "【环境】\n"
      "版本：0.1.0 (—)  版次：cn\n"
      "设备码(install_id)：id-1\n"
      "bundle：/opt/kelvane/kelvane\n"
      "隔离区(AppTranslocation)：false\n"
      "系统：Debian 12 / Linux 6.1 x86_64\n"
      "首选语言：zh-CN, en-US\n\n"
      "【访达右键扩展】\n"
      "isExtensionEnabled = true\n"
      "自带 helper：/opt/kelvane/kelvane-finder\n"
      "desktop entry：kelvane.desktop\n\n"
      "$ 已安装的文件管理器：nautilus, thunar\n"
      "[nautilus] /h/a → /opt/kelvane/kelvane-finder\n"
      "$ xdg-mime query default x-scheme-handler/kelvane\n"
      "kelvane.desktop\n"
      "$ 默认处理程序指向本程序\n"
      "true\n\n"
      "【最近系统日志（近 1 小时，journalctl 标识 kelvane 与 ai.kelvane.desktop.finder）】\n"
      "journal lines");
  EXPECT_EQ(diagnosticsReportText(in), expected);
}

TEST(DiagnosticsReport, WithoutHelperOrLanguagesTheSectionsShrink) {
  ReportInputs in = sampleInputs();
  in.languages = {QStringLiteral("zh-CN"), QStringLiteral("en-US"), QStringLiteral("de"), QStringLiteral("fr")};
  EXPECT_TRUE(diagnosticsReportText(in).contains(QStringLiteral("首选语言：zh-CN, en-US, de\n\n")));
  in.languages.clear();
  const QString text = diagnosticsReportText(in);
  EXPECT_TRUE(
      text.contains(QStringLiteral("系统：Debian 12 / Linux 6.1 x86_64\n首选语言：\n\n【访达右键扩展】\n"
                                   "isExtensionEnabled = false\n"
                                   "本版本不含访达扩展（global 版按设计不挂），或未定位到 appex。\n"
                                   "【最近系统日志")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("自带 helper")));
}

void touch(const QString& path, const QByteArray& bytes, qint64 secondsAgo) {
  ASSERT_TRUE(writeFile(path, bytes));
  const time_t when = time(nullptr) - secondsAgo;
  utimbuf times{when, when};
  ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

TEST(ExportDiagnostics, WritesLogsReportAndTheFiveNewestCrashFiles) {
  QTemporaryDir root;
  ExportPlaces places;
  places.logFolder = root.filePath(QStringLiteral("Logs"));
  places.crashFolder = root.filePath(QStringLiteral("Logs/Crashes"));
  places.desktopFolder = root.filePath(QStringLiteral("Desktop"));
  places.now = QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7));
  ASSERT_TRUE(QDir().mkpath(places.crashFolder));
  ASSERT_TRUE(writeFile(places.logFolder + QStringLiteral("/kelvane-2026-03-01.log"), "today\n"));
  ASSERT_TRUE(writeFile(places.logFolder + QStringLiteral("/kelvane-2026-02-28.log"), "yesterday\n"));
  // Not ours, or not a log: never copied.
  ASSERT_TRUE(writeFile(places.logFolder + QStringLiteral("/kelvane-2026-02-28.log.bak"), "x"));
  ASSERT_TRUE(writeFile(places.logFolder + QStringLiteral("/session-token.log"), "secret"));
  for (int i = 0; i < 7; ++i)
    touch(places.crashFolder + QStringLiteral("/crash-%1.log").arg(i), "crash", 100 * (7 - i));  // 6 is newest
  touch(places.crashFolder + QStringLiteral("/other-app.log"), "other", 0);

  const auto folder = exportDiagnosticsTo(places, QStringLiteral("报告 one"));
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(QFileInfo(*folder).fileName(), QStringLiteral("Kelvane诊断-20260301-090507"));
  QStringList files = QDir(*folder).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(files, (QStringList{"crash-2.log", "crash-3.log", "crash-4.log", "crash-5.log", "crash-6.log",
                                "diagnostics.txt", "kelvane-2026-02-28.log", "kelvane-2026-03-01.log"}));
  EXPECT_EQ(readFile(*folder + QStringLiteral("/diagnostics.txt")), QStringLiteral("报告 one").toUtf8());

  // Within the same second: the same folder, the report written over.
  ASSERT_TRUE(writeFile(places.logFolder + QStringLiteral("/kelvane-2026-03-01.log"), "today, later\n"));
  EXPECT_EQ(exportDiagnosticsTo(places, QStringLiteral("two")), folder);
  EXPECT_EQ(readFile(*folder + QStringLiteral("/diagnostics.txt")), "two");

  // A desktop folder that is a file: no folder, no result.
  places.desktopFolder = root.filePath(QStringLiteral("Logs/kelvane-2026-03-01.log"));
  EXPECT_FALSE(exportDiagnosticsTo(places, QStringLiteral("three")).has_value());
}

// A file manager on the bus that records what it is asked to show.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QStringList shown;
 public slots:
  void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

TEST(ExportDiagnostics, TheWholeExportIsShownInTheFileManager) {
  KELVANE_REQUIRE_TOOLS("dbus-daemon");
  test::PrivateSessionBus bus;
  ASSERT_TRUE(bus.started());
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
  QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-file-manager"));
  FakeFileManager fake;
  ASSERT_TRUE(
      service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  appLog(KVLogLevel::info, QStringLiteral("导出前"), QStringLiteral("diag"));
  const QString crashes = logDirectory() + QStringLiteral("/Crashes");
  ASSERT_TRUE(QDir().mkpath(crashes));
  ASSERT_TRUE(writeFile(crashes + QStringLiteral("/crash-2026-03-01-100000-42.log"), "boom"));
  const auto folder = exportDiagnostics();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->startsWith(test::programHome().path())) << folder->toStdString();
  EXPECT_TRUE(QFileInfo::exists(*folder + QStringLiteral("/crash-2026-03-01-100000-42.log")));
  const QString report = QString::fromUtf8(readFile(*folder + QStringLiteral("/diagnostics.txt")));
  EXPECT_TRUE(report.startsWith(QStringLiteral("Kelvane 诊断报告\n生成时间："))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("【最近系统日志")));
  EXPECT_TRUE(QString::fromUtf8(readFile(QDir(*folder).filePath(logFileName(QDate::currentDate()))))
                  .contains(QStringLiteral("导出前")));
  ASSERT_TRUE(test::waitUntil([&] { return !fake.shown.isEmpty(); }));
  EXPECT_EQ(fake.shown, QStringList{QUrl::fromLocalFile(*folder).toString(QUrl::FullyEncoded)});

  // Today's log file is shown selected.
  fake.shown.clear();
  revealTodayLog();
  ASSERT_TRUE(test::waitUntil([&] { return !fake.shown.isEmpty(); }));
  const QString today = QDir(logDirectory()).filePath(logFileName(QDate::currentDate()));
  EXPECT_EQ(fake.shown, QStringList{QUrl::fromLocalFile(today).toString(QUrl::FullyEncoded)});
}

}  // namespace
}  // namespace kelvane

#include "diagnostics_test.moc"
