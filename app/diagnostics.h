// Support tools over the daily log files: revealing today's log, packing the last days' logs into
// one gzip stream for feedback, and exporting a diagnostics folder to the desktop folder with
// copies of the logs, a report on the installation, the system and the file-manager integration,
// and the newest crash files. Only our own files are copied and only the tools named here run,
// each with an argument list, a 5 s time-out and a bound on what it may print.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace kelvane::diagnostics {

// "kelvane-yyyy-MM-dd.log".
QString logFileName(const QDate& day);
// The daily log files of `days` days up to `today` that exist in `folder`, oldest first; 0 or
// fewer days look at today only.
QStringList recentLogFiles(int days, const QString& folder, const QDate& today);
QStringList recentLogFiles(int days);

// One gzip stream (best compression) of the files in order, each after the line
// "\n===== <name> =====\n". A file that cannot be read keeps its header and adds nothing. Absent
// for no files or when compressing fails. Streams: memory stays near the size of the result.
std::optional<QByteArray> packLogs(const QStringList& files);
// The queued lines written, then packLogs(recentLogFiles(days)).
std::optional<QByteArray> packLogsForFeedback(int days);
// The gzip stream of one file; absent when it cannot be read.
std::optional<QByteArray> gzipFile(const QString& path);

// Runs `program` (a name looked up on PATH, or a path) with `arguments`; standard output and error
// together, at most `maxBytes`, trimmed. A program that cannot start gives
// "(执行 <program> 失败：<reason>)"; one that runs past `timeout` is killed and its text so far
// ends with a note.
QString runDiagnosticTool(const QString& program, const QStringList& arguments,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5), qsizetype maxBytes = 256 * 1024);

// What the file-manager section of the report says.
struct IntegrationFacts {
  bool enabled = false;
  // The kelvane-finder helper beside the program; absent when there is none to offer.
  std::optional<QString> helper;
  QString entryId;           // the desktop entry of the kelvane: scheme
  QStringList fileManagers;  // installed file managers
  QStringList ourFiles;      // "[manager] file → program", one per menu file of ours
  QString schemeDefault;     // what xdg-mime names as the scheme's default
  bool schemeDefaultIsOurs = false;
};

struct ReportInputs {
  QString timestamp;
  QString version;  // empty shows as an em dash
  QString build;    // likewise
  QString edition;
  QString installId;
  QString programPath;
  bool translocated = false;
  QString system;
  QStringList languages;  // the first three are listed
  IntegrationFacts integration;
  QString recentJournal;
};

QString diagnosticsReportText(const ReportInputs& inputs);
// Over the running program: runs uname, xdg-mime and journalctl.
ReportInputs currentReportInputs();
QString diagnosticsReportText();

// "yyyyMMdd-HHmmss".
QString diagnosticsFolderStamp(const QDateTime& when);
// Copies the five newest "crash-" files of `crashFolder` into `destination`.
void copyCrashReports(const QString& crashFolder, const QString& destination);

struct ExportPlaces {
  QString logFolder;
  QString crashFolder;
  QString desktopFolder;
  QDateTime now;
};
// The running program's: the log folder, its Crashes/ and the desktop folder (else ~/Desktop).
ExportPlaces currentExportPlaces();
// Makes "Kelvane诊断-<stamp>" in the desktop folder with the log files, diagnostics.txt (from
// `report`) and the crash files; absent only when the folder cannot be made. Does not reveal it.
std::optional<QString> exportDiagnosticsTo(const ExportPlaces& places, const QString& report);
// The whole export over the running program, then reveals the folder in the file manager. Blocks
// for the tools: call it off the GUI thread.
std::optional<QString> exportDiagnostics();

// Shows today's log file selected in the file manager (the log folder when there is none).
void revealTodayLog();

}  // namespace kelvane::diagnostics
