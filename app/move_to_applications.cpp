/*
 * Decides at launch whether the running program file should be copied into the user's Applications
 * folder, then carries out the copy and the handover. live() gathers the process state and the
 * dialogs into an Environment; offerMoveIfNeeded takes it through shouldOfferMove, the user's
 * answer and copyToApplications, and ends in relaunch or a failure dialog. The two processes meet
 * through one environment variable: startCopy writes this process's id into it, and
 * waitForStartingProcess, run in the copy, reads it and waits for that id to disappear.
 */
#include "move_to_applications.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUuid>

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include <chrono>
#include <thread>

#include "finder_registrar.h"
#include "l10n.h"
#include "log.h"
#include "program_location.h"

namespace kelvane {
namespace {

const QString kCategory = QStringLiteral("finder");

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Gives the SHA-256 of the file, or an empty array when it cannot be opened or read. A real digest
// has 32 bytes even for an empty file, so an empty result means failure.
QByteArray fileDigest(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return {};
  return hash.result();
}

}  // namespace

KVMoveToApplications::Environment KVMoveToApplications::Environment::live() {
  Environment env;
  env.skipVariable = QString::fromLocal8Bit(qgetenv("KELVANE_SKIP_MOVE_TO_APPS"));
  env.testHost = qgetenv("KELVANE_TEST_HOST") == "1";
  // The AppImage runtime names the image file the user started.
  const QString image = QString::fromLocal8Bit(qgetenv("APPIMAGE"));
  // A value that names no existing regular file falls through to the launcher's path.
  // selfContained then keeps its default of false, and shouldOfferMove refuses on that alone.
  if (!image.isEmpty() && QFileInfo(image).isFile()) {
    env.bundlePath = QFileInfo(image).absoluteFilePath();
    env.selfContained = true;
  } else {
    env.bundlePath = launcherProgramPath();
  }
  env.translocated = KVFinderSyncRegistrar::isNonCanonicalPath(env.bundlePath);
  env.homeApplications = QDir::homePath() + QStringLiteral("/Applications");
  env.askToMove = [] {
    QMessageBox box(QMessageBox::Question, text("desktop.move.title"), text("desktop.move.title"));
    box.setInformativeText(text("desktop.move.body"));
    QPushButton* move = box.addButton(text("desktop.move.moveBtn"), QMessageBox::AcceptRole);
    box.addButton(text("desktop.move.dontMove"), QMessageBox::RejectRole);
    box.setDefaultButton(move);
    box.exec();
    return box.clickedButton() == move;
  };
  env.showCopyFailed = [] {
    QMessageBox box(QMessageBox::Warning, text("desktop.move.failTitle"), text("desktop.move.failTitle"));
    box.setInformativeText(text("desktop.move.failBody"));
    box.addButton(text("desktop.common.ok"), QMessageBox::AcceptRole);
    box.exec();
  };
  env.relaunch = [](const QString& copy) { KVMoveToApplications::relaunch(copy); };
  return env;
}

bool KVMoveToApplications::offerMoveIfNeeded() { return offerMoveIfNeeded(Environment::live()); }

bool KVMoveToApplications::offerMoveIfNeeded(const Environment& env) {
  // Both switches are tested before anything is logged or asked, so a test run returns without
  // touching a callback.
  if (env.testHost) return false;
  if (env.skipVariable == QLatin1String("1")) return false;
  if (!shouldOfferMove(env.bundlePath, env.translocated, env.homeApplications, env.selfContained)) return false;
  appLog(KVLogLevel::info,
         QStringLiteral("检测到非规范位置运行（translocated=%1 path=%2），弹「移动到应用程序」")
             .arg(env.translocated ? QStringLiteral("true") : QStringLiteral("false"), env.bundlePath),
         kCategory);
  if (!env.askToMove()) return false;
  const CopyOutcome outcome = copyToApplications(env.bundlePath, env.homeApplications, env.moveToTrash);
  if (outcome.copy) {
    if (outcome.reusedExisting)
      appLog(KVLogLevel::info,
             QStringLiteral("应用程序文件夹中已有副本且无法移到废纸篓，直接启动已有副本 ") + *outcome.copy, kCategory);
    else
      appLog(KVLogLevel::info, QStringLiteral("已移动到 ") + *outcome.copy + QStringLiteral("，重启新副本"), kCategory);
    env.relaunch(*outcome.copy);
    return false;
  }
  appLog(KVLogLevel::error,
         QStringLiteral("移动到 ") + env.homeApplications +
             QStringLiteral(" 失败（多为权限或磁盘空间不足），提示手动拖拽"),
         kCategory);
  env.showCopyFailed();
  return false;
}

bool KVMoveToApplications::shouldOfferMove(const QString& bundlePath, bool translocated,
                                           const QString& homeApplications, bool selfContained) {
  if (!selfContained) return false;
  // The exclusions come before the two positive tests: a path under /Applications/ is refused even
  // when translocated is true.
  if (bundlePath.contains(QLatin1String("/DerivedData/"))) return false;
  if (bundlePath.contains(QLatin1String("/Build/Products/"))) return false;
  if (bundlePath.startsWith(QLatin1String("/Applications/"))) return false;
  // With an empty folder the prefix would be a bare "/" and match every absolute path. The added
  // slash also keeps a sibling such as ~/Applications2/ from counting as inside.
  if (!homeApplications.isEmpty() && bundlePath.startsWith(homeApplications + QLatin1Char('/'))) return false;
  if (translocated) return true;
  if (bundlePath.startsWith(QLatin1String("/Volumes/"))) return true;
  return false;
}

KVMoveToApplications::CopyOutcome KVMoveToApplications::copyToApplications(
    const QString& bundlePath, const QString& applicationsFolder, const std::function<bool(const QString&)>& trash) {
  const QString destination = QDir(applicationsFolder).filePath(QFileInfo(bundlePath).fileName());
  // exists() follows links and is false for a dangling one, so isSymLink() is needed to notice
  // that the name is taken.
  if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
    if (!trash(destination)) return {destination, true, std::nullopt};
  }
  if (!QDir().mkpath(applicationsFolder)) return {std::nullopt, false, MoveError::copyFailed};
  // The copy takes its name only once it is complete and matches the source.
  const QString partial =
      QDir(applicationsFolder)
          .filePath(QStringLiteral(".kelvane-move-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
  // QFile::copy refuses a target that exists; the fresh UUID in the name avoids a clash with a
  // leftover from an earlier attempt.
  bool ok = QFile::copy(bundlePath, partial);
  if (ok) {
    const QByteArray expected = fileDigest(bundlePath);
    // If the copy cannot be read back its digest is empty, which never equals the non-empty
    // expected one, so that case fails too.
    ok = !expected.isEmpty() && expected == fileDigest(partial);
  }
  if (ok) {
    QFile copy(partial);
    // Permissions are set first, so the file is already executable when it appears under its final
    // name. Source bits are kept and the owner's added: 0444 becomes 0744. Both names lie in one
    // folder, which lets rename() work as a single step.
    ok =
        copy.setPermissions(QFile(bundlePath).permissions() | QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner) &&
        ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) == 0;
  }
  if (!ok) {
    QFile::remove(partial);
    return {std::nullopt, false, MoveError::copyFailed};
  }
  return {destination, false, std::nullopt};
}

bool KVMoveToApplications::moveToTrash(const QString& path) {
  QFile file(path);
  return file.moveToTrash();
}

bool KVMoveToApplications::startCopy(const QString& copy) {
  QProcess process;
  process.setProgram(copy);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // waitForStartingProcess in the copy parses this decimal number back.
  environment.insert(QString::fromLatin1(kMoveStartedByVariable), QString::number(QCoreApplication::applicationPid()));
  // The copy is not an image mounted by a runtime: it must not take this one's name.
  environment.remove(QStringLiteral("APPIMAGE"));
  environment.remove(QStringLiteral("APPDIR"));
  process.setProcessEnvironment(environment);
  // Otherwise the copy would inherit this process's current directory, which may lie on the medium
  // being left.
  process.setWorkingDirectory(QDir::homePath());
  return process.startDetached();
}

void KVMoveToApplications::relaunch(const QString& copy) {
  if (!startCopy(copy)) appLog(KVLogLevel::error, QStringLiteral("无法启动新副本 ") + copy, kCategory);
  // Log lines are queued, so those written just before, here and in offerMoveIfNeeded, are waited
  // for before the process ends.
  sharedLogger().waitForQueuedLines();
  std::exit(0);
}

void KVMoveToApplications::waitForStartingProcess() {
  bool ok = false;
  const qint64 pid = qEnvironmentVariable(kMoveStartedByVariable).toLongLong(&ok);
  // Cleared once read, so that processes started from this one do not inherit the id and wait for
  // it as well.
  qunsetenv(kMoveStartedByVariable);
  // An unset or malformed variable leaves ok false. Zero and negative ids would make kill()
  // address process groups, and process 1 does not end while the system runs.
  if (!ok || pid <= 1) return;
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Signal 0 delivers nothing and only probes whether the id can be signalled; a non-zero result
  // ends the wait. The steady clock keeps the limit unaffected by changes to the system time.
  while (::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
}

}  // namespace kelvane
