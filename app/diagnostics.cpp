#include "diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "build_info.h"
#include "file_manager.h"
#include "file_manager_integration.h"
#include "finder_extension_status.h"
#include "finder_registrar.h"
#include "log.h"
#include "preferences.h"
#include "startup_banner.h"

namespace kelvane::diagnostics {
namespace {

const QString kCategory = QStringLiteral("diag");
constexpr qsizetype kChunk = 256 * 1024;

QString orDash(const QString& text) { return text.isEmpty() ? QStringLiteral("—") : text; }
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A gzip stream built piece by piece into memory.
class GzipWriter {
 public:
  GzipWriter() { ok_ = deflateInit2(&z_, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~GzipWriter() { deflateEnd(&z_); }
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  bool add(const char* data, qsizetype size) { return run(data, size, Z_NO_FLUSH); }
  std::optional<QByteArray> finish() {
    if (!run(nullptr, 0, Z_FINISH)) return std::nullopt;
    return std::move(out_);
  }

 private:
  bool run(const char* data, qsizetype size, int flush) {
    if (!ok_) return false;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(size);
    char buffer[64 * 1024];
    int status = Z_OK;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = sizeof buffer;
      status = deflate(&z_, flush);
      if (status == Z_STREAM_ERROR) return ok_ = false;
      out_.append(buffer, static_cast<qsizetype>(sizeof buffer - z_.avail_out));
    } while (z_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    return true;
  }

  z_stream z_{};
  bool ok_ = false;
  QByteArray out_;
};

// Adds the file's bytes; false when it cannot be read (what was read stays).
bool addFile(GzipWriter& writer, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray chunk(kChunk, Qt::Uninitialized);
  for (;;) {
    const qint64 n = file.read(chunk.data(), chunk.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writer.add(chunk.constData(), n)) return false;
  }
}

void waitForLogLines() {
  Logger& logger = sharedLogger();
  logger.waitForQueuedLines();
  logger.queue().sync([&logger] { logger.flushLogFile(); });
}

}  // namespace

QString logFileName(const QDate& day) {
  return QStringLiteral("kelvane-") + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

QStringList recentLogFiles(int days, const QString& folder, const QDate& today) {
  QStringList files;
  for (int offset = std::max(days - 1, 0); offset >= 0; --offset) {
    const QDate day = today.addDays(-offset);
    if (!day.isValid()) continue;
    const QString path = QDir(folder).filePath(logFileName(day));
    if (QFileInfo(path).isFile()) files << path;
  }
  return files;
}

QStringList recentLogFiles(int days) { return recentLogFiles(days, logDirectory(), QDate::currentDate()); }

std::optional<QByteArray> packLogs(const QStringList& files) {
  if (files.isEmpty()) return std::nullopt;
  GzipWriter writer;
  for (const QString& path : files) {
    const QByteArray header = "\n===== " + QFileInfo(path).fileName().toUtf8() + " =====\n";
    writer.add(header.constData(), header.size());
    addFile(writer, path);
  }
  auto packed = writer.finish();
  if (!packed || packed->isEmpty()) {
    appLog(KVLogLevel::error, QStringLiteral("日志打包失败"), kCategory);
    return std::nullopt;
  }
  return packed;
}

std::optional<QByteArray> packLogsForFeedback(int days) {
  waitForLogLines();
  return packLogs(recentLogFiles(days));
}

std::optional<QByteArray> gzipFile(const QString& path) {
  GzipWriter writer;
  if (!addFile(writer, path)) return std::nullopt;
  return writer.finish();
}

QString runDiagnosticTool(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout,
                          qsizetype maxBytes) {
  QString executable = program;
  if (!program.contains(QLatin1Char('/'))) {
    const QString found = QStandardPaths::findExecutable(program);
    if (!found.isEmpty()) executable = found;
  }
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(executable, arguments, QIODevice::ReadOnly);
  if (!process.waitForStarted(static_cast<int>(timeout.count())))
    return QStringLiteral("(执行 ") + program + QStringLiteral(" 失败：") + process.errorString() + QLatin1Char(')');
  QByteArray output;
  bool cut = false;
  bool timedOut = false;
  QElapsedTimer clock;
  clock.start();
  while (process.state() != QProcess::NotRunning) {
    const qint64 left = timeout.count() - clock.elapsed();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    process.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 100)));
    output.append(process.readAll());
    if (output.size() > maxBytes) break;
  }
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(1000);
  } else {
    output.append(process.readAll());
  }
  if (output.size() > maxBytes) {
    output.truncate(maxBytes);
    cut = true;
  }
  QString text = QString::fromUtf8(output).trimmed();
  if (timedOut) text += QStringLiteral("\n(超时 %1 秒，已终止)").arg(timeout.count() / 1000.0);
  if (cut) text += QStringLiteral("\n(输出过长，已截断)");
  return text;
}

QString diagnosticsReportText(const ReportInputs& in) {
  QString text;
  text += QStringLiteral("Kelvane 诊断报告\n生成时间：") + in.timestamp + QLatin1Char('\n');
  text += QString(48, QLatin1Char('=')) + QStringLiteral("\n\n");
  text += QStringLiteral("【环境】\n");
  text += QStringLiteral("版本：") + orDash(in.version) + QStringLiteral(" (") + orDash(in.build) +
          QStringLiteral(")  版次：") + in.edition + QLatin1Char('\n');
  text += QStringLiteral("设备码(install_id)：") + in.installId + QLatin1Char('\n');
  text += QStringLiteral("bundle：") + in.programPath + QLatin1Char('\n');
  text += QStringLiteral("隔离区(AppTranslocation)：") + boolText(in.translocated) + QLatin1Char('\n');
  text += QStringLiteral("系统：") + in.system + QLatin1Char('\n');
  text += QStringLiteral("首选语言：") + in.languages.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral("\n\n");

  const IntegrationFacts& fm = in.integration;
  text += QStringLiteral("【访达右键扩展】\n");
  text += QStringLiteral("isExtensionEnabled = ") + boolText(fm.enabled) + QLatin1Char('\n');
  if (!fm.helper) {
    text += QStringLiteral("本版本不含访达扩展（global 版按设计不挂），或未定位到 appex。\n");
  } else {
    text += QStringLiteral("自带 helper：") + *fm.helper + QLatin1Char('\n');
    text += QStringLiteral("desktop entry：") + fm.entryId + QStringLiteral("\n\n");
    text += QStringLiteral("$ 已安装的文件管理器：") + fm.fileManagers.join(QStringLiteral(", ")) + QLatin1Char('\n');
    text += (fm.ourFiles.isEmpty() ? QStringLiteral("(没有本程序的菜单文件)") : fm.ourFiles.join(QLatin1Char('\n'))) +
            QLatin1Char('\n');
    text += QStringLiteral("$ xdg-mime query default ") + QString::fromLatin1(kSchemeMimeType) + QLatin1Char('\n');
    text += fm.schemeDefault + QLatin1Char('\n');
    text += QStringLiteral("$ 默认处理程序指向本程序\n");
    text += boolText(fm.schemeDefaultIsOurs) + QStringLiteral("\n\n");
  }
  text += QStringLiteral("【最近系统日志（近 1 小时，journalctl 标识 kelvane 与 ai.kelvane.desktop.finder）】\n");
  text += in.recentJournal;
  return text;
}

ReportInputs currentReportInputs() {
  ReportInputs in;
  in.timestamp = logQueue().sync([] { return sharedLogger().timestampNow(); });
  const StartupBannerInfo banner = currentStartupBannerInfo();
  in.version = banner.version;
  in.build = banner.build;
  in.edition = banner.edition;
  in.installId = banner.installId;
  in.programPath = banner.executablePath;
  KVFinderSyncRegistrar& registrar = KVFinderSyncRegistrar::shared();
  in.translocated = registrar.isNonCanonicalLocation();
  const QString os = osReleaseName();
  in.system = (os.isEmpty() ? QString() : os + QStringLiteral(" / ")) +
              runDiagnosticTool(QStringLiteral("uname"), {QStringLiteral("-srvm")});
  in.languages = QLocale::system().uiLanguages();

  IntegrationFacts& fm = in.integration;
  fm.enabled = KVFinderExtensionStatus::live().isEnabled();
  fm.helper = registrar.bundledHelper();
  if (fm.helper) {
    fm.entryId = QString::fromLatin1(kDesktopEntryId);
    const XdgFolders folders = XdgFolders::fromEnvironment();
    for (FileManager manager : findFileManagers(qEnvironmentVariable("PATH")))
      fm.fileManagers << fileManagerProgram(manager);
    for (const ManagedFile& file : findManagedFiles(folders)) {
      const QString who = file.manager ? fileManagerProgram(*file.manager) : QStringLiteral("scheme");
      fm.ourFiles << QStringLiteral("[%1] %2 → %3").arg(who, file.file, file.program);
    }
    fm.schemeDefault =
        runDiagnosticTool(QStringLiteral("xdg-mime"),
                          {QStringLiteral("query"), QStringLiteral("default"), QString::fromLatin1(kSchemeMimeType)});
    fm.schemeDefaultIsOurs = registrar.isOwnElected();
  }
  in.recentJournal = runDiagnosticTool(
      QStringLiteral("journalctl"),
      {QStringLiteral("--user"), QStringLiteral("--since"), QStringLiteral("-1h"), QStringLiteral("--no-pager"),
       QStringLiteral("SYSLOG_IDENTIFIER=kelvane"), QStringLiteral("SYSLOG_IDENTIFIER=ai.kelvane.desktop.finder")});
  return in;
}

QString diagnosticsReportText() { return diagnosticsReportText(currentReportInputs()); }

QString diagnosticsFolderStamp(const QDateTime& when) {
  return QLocale::c().toString(when, QStringLiteral("yyyyMMdd-HHmmss"));
}

void copyCrashReports(const QString& crashFolder, const QString& destination) {
  QFileInfoList entries = QDir(crashFolder).entryInfoList({QStringLiteral("crash-*")}, QDir::Files);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
  for (qsizetype i = 0; i < std::min<qsizetype>(entries.size(), 5); ++i)
    QFile::copy(entries[i].absoluteFilePath(), QDir(destination).filePath(entries[i].fileName()));
}

ExportPlaces currentExportPlaces() {
  ExportPlaces places;
  places.logFolder = logDirectory();
  places.crashFolder = places.logFolder + QStringLiteral("/Crashes");
  places.desktopFolder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (places.desktopFolder.isEmpty()) places.desktopFolder = QDir::homePath() + QStringLiteral("/Desktop");
  places.now = QDateTime::currentDateTime();
  return places;
}

std::optional<QString> exportDiagnosticsTo(const ExportPlaces& places, const QString& report) {
  const QString folder =
      QDir(places.desktopFolder).filePath(QStringLiteral("Kelvane诊断-") + diagnosticsFolderStamp(places.now));
  if (!QDir().mkpath(folder)) {
    appLog(KVLogLevel::error, QStringLiteral("导出诊断包建目录失败 — ") + folder, kCategory);
    return std::nullopt;
  }
  const QFileInfoList logs = QDir(places.logFolder).entryInfoList({QStringLiteral("kelvane-*")}, QDir::Files);
  for (const QFileInfo& log : logs)
    if (log.suffix() == QLatin1String("log"))
      QFile::copy(log.absoluteFilePath(), QDir(folder).filePath(log.fileName()));
  QFile reportFile(QDir(folder).filePath(QStringLiteral("diagnostics.txt")));
  if (reportFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) reportFile.write(report.toUtf8());
  reportFile.close();
  copyCrashReports(places.crashFolder, folder);
  appLog(KVLogLevel::info, QStringLiteral("已导出诊断包 → ") + folder, kCategory);
  return folder;
}

std::optional<QString> exportDiagnostics() {
  waitForLogLines();
  const ExportPlaces places = currentExportPlaces();
  const auto folder = exportDiagnosticsTo(places, diagnosticsReportText());
  if (folder && QCoreApplication::instance())
    QMetaObject::invokeMethod(QCoreApplication::instance(), [path = *folder] { revealInFileManager({path}); });
  return folder;
}

void revealTodayLog() {
  Logger& logger = sharedLogger();
  logger.queue().sync([&logger] { logger.openDailyLogFile(); });
  const QString today = QDir(logDirectory()).filePath(logFileName(QDate::currentDate()));
  revealInFileManager({QFileInfo(today).isFile() ? today : logDirectory()});
}

}  // namespace kelvane::diagnostics
