/*
 * Runs one update round at a time: it reads the feed, downloads the chosen package, checks and
 * unpacks it, tries the new program and puts it under the install root's versions folder.
 * beginRound starts the coroutine runRound, which reports each step to small methods that end in
 * endRound, where the caller's completion gets the outcome. A new round, a cancel or destruction
 * raises round_, so a coroutine that resumes late finds itself stale, removes its files and stops
 * quietly. applyAndRelaunch works only after a round ended ready: it switches the `current` link,
 * starts the new program and quits.
 */
#include "update_driver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "api_transport.h"
#include "log.h"
#include "preferences.h"
#include "update_package.h"

namespace kelvane {

namespace {

void log(KVLogLevel level, const QString& message) { appLog(level, message, QStringLiteral("update")); }
void info(const QString& message) { log(KVLogLevel::info, message); }
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
// An address without a host, such as a file URL, is logged in full.
QString hostOf(const QUrl& url) { return url.host().isEmpty() ? url.toString() : url.host(); }

// Only an absolute path counts. With the variable unset, empty or relative, for example "data",
// the fallback below the home folder is used.
QString xdgFolder(const char* variable, const QString& fallback) {
  const QString value = qEnvironmentVariable(variable);
  return value.startsWith(QLatin1Char('/')) ? value : QDir::homePath() + fallback;
}

// Returns the link's text as stored, without resolving it, for example "versions/1.0.0", or an
// empty string when the path is no link. readlink adds no terminating zero, so the buffer is cut
// to the count it returns.
QString readLink(const QString& path) {
  QByteArray buffer(4096, '\0');
  const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size() - 1);
  return n > 0 ? QFile::decodeName(buffer.left(n)) : QString();
}

// Points `link` at `target` in one rename, through a temporary link beside it.
bool switchLink(const QString& link, const QString& target, QString* error) {
  // rename replaces the old link in one step, so `link` does not go missing in between. The
  // temporary lies in the same folder, since rename cannot cross file systems, and a leftover is
  // unlinked first because symlink refuses an existing path.
  const QByteArray temporary = QFile::encodeName(link + QStringLiteral(".switch"));
  ::unlink(temporary.constData());
  if (::symlink(QFile::encodeName(target).constData(), temporary.constData()) != 0 ||
      ::rename(temporary.constData(), QFile::encodeName(link).constData()) != 0) {
    *error = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(temporary.constData());
    return false;
  }
  return true;
}

// Three results in two fields: not verified means the checks failed, verified with a message means
// unpacking failed, and verified with an empty message means success.
struct Unpacked {
  bool verified = false;
  QString message;
};

}  // namespace

// Asks QCoreApplication for the path and process id, so the application object must exist before
// this is called.
UpdateDriverEnvironment UpdateDriverEnvironment::live() {
  UpdateDriverEnvironment env;
  env.installRoot = xdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/Kelvane/install");
  env.cacheFolder = xdgFolder("XDG_CACHE_HOME", QStringLiteral("/.cache")) + QStringLiteral("/Kelvane/updates");
  env.runningProgram = QCoreApplication::applicationFilePath();
  env.publicKey = builtInUpdatePublicKey();
  env.hostVersion = appVersionString();
  env.pid = QCoreApplication::applicationPid();
  // When no address can be built, this gives an empty URL, which beginRound turns into a failed
  // download.
  env.feedURL = [](const QString& channel) { return makeFeedURL(channel).value_or(QUrl()); };
  env.startDetached = [](const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
  };
  env.quit = [] { QCoreApplication::quit(); };
  return env;
}

std::optional<QUrl> makeFeedURL(const QString& channel) {
  const std::optional<QUrl> base = apiURL(apiBaseURL(), QStringLiteral("dist/appcast"));
  if (!base) return std::nullopt;
  return withQueryItems(*base, {{QStringLiteral("platform"), QString::fromLatin1(kUpdatePlatform)},
                                {QStringLiteral("current_version"), appVersionString()},
                                {QStringLiteral("channel"), channel.isEmpty() ? QStringLiteral("stable") : channel},
                                {QStringLiteral("install_id"), appInstallIdentifier()}});
}

// Both paths are resolved through symbolic links, so a program started as
// <root>/current/bin/kelvane is seen at its real place, <root>/versions/<v>/bin/kelvane.
bool runsFromInstall(const QString& runningProgram, const QString& installRoot) {
  const QString program = QFileInfo(runningProgram).canonicalFilePath();
  const QString versions = QFileInfo(installRoot + QStringLiteral("/versions")).canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist, and an empty `versions` would make
  // the prefix test below meaningless.
  if (program.isEmpty() || versions.isEmpty()) return false;
  // versions/<v>/bin/kelvane
  const QStringList rest = program.mid(versions.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // For /h/versions/1.2/bin/kelvane under /h/versions, `rest` is 1.2, bin, kelvane: three parts
  // with "bin" in the middle. The added slash keeps a neighbour such as /h/versions-old from
  // matching. `rest` means something only if the prefix matches.
  return program.startsWith(versions + QLatin1Char('/')) && rest.size() == 3 && rest[1] == QLatin1String("bin");
}

// The order of the tests decides: the user install is tried first, so it wins even if a folder
// above it holds a CMakeCache.txt. /usr/local does not count as the package manager's.
KVInstallPlace installPlaceOf(const QString& runningProgram, const QString& installRoot) {
  const QFileInfo program(runningProgram);
  const QString canonical = program.canonicalFilePath();
  const QString path = canonical.isEmpty() ? program.absoluteFilePath() : canonical;
  const QString folder = QFileInfo(path).path();
  if (runsFromInstall(runningProgram, installRoot)) return {KVInstallOrigin::userInstall, folder};
  if (path.startsWith(QLatin1String("/usr/")) && !path.startsWith(QLatin1String("/usr/local/")))
    return {KVInstallOrigin::packageManager, folder};
  // Climbs from the program's folder towards the root, so /src/build/app is recognised by
  // /src/build/CMakeCache.txt. The root is its own parent, which ends the loop.
  for (QString dir = folder;; dir = QFileInfo(dir).path()) {
    if (QFileInfo::exists(dir + QStringLiteral("/CMakeCache.txt"))) return {KVInstallOrigin::buildTree, folder};
    if (dir == QFileInfo(dir).path()) break;  // the root
  }
  return {KVInstallOrigin::elsewhere, folder};
}

// comparator_ and place_ read env_, so env_ must be declared before them in the class, because
// members are initialised in declaration order. The place is worked out once here, so a later
// switch of `current` does not change it.
UpdateFrameworkDriver::UpdateFrameworkDriver(UpdateDriverEnvironment environment, QObject* parent)
    : QObject(parent),
      env_(std::move(environment)),
      comparator_(env_.hostVersion, env_.hostVersion),
      place_(installPlaceOf(env_.runningProgram, env_.installRoot)) {}

KVInstallPlace UpdateFrameworkDriver::installPlace() const { return place_; }

// Raising round_ makes a coroutine that is still waiting see itself as stale. The completion is
// not called.
UpdateFrameworkDriver::~UpdateFrameworkDriver() {
  ++round_;
  if (canceller_) canceller_->cancel();
}

// Takes over from any round still running, whose handlers are replaced without being called. The
// completion may run before this method returns, because the early refusals below end the round
// directly, so the caller must be ready for it when it calls.
void UpdateFrameworkDriver::beginRound(const KVUpdateManifest& manifest, const QUrl& source, KVRoundProgress progress,
                                       KVRoundVerifying verifying, KVRoundCompletion completion) {
  // The number goes up before the cancel: should cancelling resume the old coroutine at once, it
  // already finds itself stale and reports nothing into the new round.
  ++round_;
  if (canceller_) canceller_->cancel();
  progressHandler_ = std::move(progress);
  verifyHandler_ = std::move(verifying);
  completionHandler_ = std::move(completion);
  // An update staged by an earlier round is forgotten here, so applyAndRelaunch refuses until this
  // round ends ready.
  stagedCompletion_ = nullptr;
  currentManifest_ = manifest;
  readyToInstall_ = false;
  staged_.reset();
  expectedTotal_ = 0;
  received_ = 0;
  info(QStringLiteral("下载轮次开始 version=") + manifest.version + QStringLiteral(" source=") + hostOf(source) +
       QStringLiteral(" signature=") + flag(manifest.signature && !manifest.signature->isEmpty()));
  if (const KVInstallPlace place = installPlace(); place.origin != KVInstallOrigin::userInstall) {
    log(KVLogLevel::warn, QStringLiteral("本程序不在用户安装目录中运行，不下载更新 origin=") +
                              installOriginName(place.origin) + QStringLiteral(" program=") + env_.runningProgram +
                              QStringLiteral(" install=") + env_.installRoot);
    endRound(KVInstallOutcome::notInstallable());
    return;
  }
  const QUrl feed = env_.feedURL ? env_.feedURL(manifest.channel) : QUrl();
  if (!feed.isValid() || feed.isEmpty()) {
    log(KVLogLevel::error, QStringLiteral("构造 appcast feedURL 失败 version=") + manifest.version);
    endRound(KVInstallOutcome::downloadFailed(0));
    return;
  }
  feedURL_ = feed;
  info(QStringLiteral("appcast 地址 feed=") + hostOf(feed));
  // The returned task is dropped on purpose. A QCoro task starts at once and keeps running without
  // its handle.
  runRound(round_, manifest);
}

// Every outcome of a round passes through here. Only `ready` keeps the staged state; the others
// clear it.
void UpdateFrameworkDriver::endRound(KVInstallOutcome outcome) {
  // The completion is moved out and the state cleared before it is called, because it may begin
  // the next round straight away, and clearing afterwards would wipe that round's handlers.
  KVRoundCompletion completion = std::move(completionHandler_);
  progressHandler_ = nullptr;
  verifyHandler_ = nullptr;
  completionHandler_ = nullptr;
  if (outcome.kind != KVInstallOutcome::Kind::ready) {
    feedURL_.reset();
    currentManifest_.reset();
    readyToInstall_ = false;
    staged_.reset();
  } else {
    // Kept for applyAndRelaunch, so one completion can be called twice: first with ready, and
    // later with applyReverted if the installation fails.
    stagedCompletion_ = completion;
  }
  info(QStringLiteral("下载轮次结束 outcome=") + outcome.logName());
  if (completion) completion(outcome);
}

// Stops the round without calling its completion, so the caller has to set its own state after a
// cancel.
void UpdateFrameworkDriver::cancelRound() {
  info(QStringLiteral("下载轮次已取消 version=") + (currentManifest_ ? currentManifest_->version : QString()));
  ++round_;
  if (canceller_) canceller_->cancel();
  progressHandler_ = nullptr;
  verifyHandler_ = nullptr;
  completionHandler_ = nullptr;
  // A staged update stays staged: it is complete and verified, and the phase still offers it.
  if (readyToInstall_) return;
  feedURL_.reset();
  currentManifest_.reset();
}

// The order matters: switch the link, start the new program through it, and quit only once that
// start succeeded. A failure on the way leaves this program running and reports applyReverted.
void UpdateFrameworkDriver::applyAndRelaunch() {
  if (!readyToInstall_ || !staged_) {
    log(KVLogLevel::warn, QStringLiteral("忽略安装请求：更新尚未就绪"));
    return;
  }
  // A copy, because `revert` clears staged_.
  const Staged staged = *staged_;
  info(QStringLiteral("请求安装并重启 version=") + staged.version);
  const QString link = env_.installRoot + QStringLiteral("/current");
  // Read before the switch, as it is the only record of where to point the link back to.
  const QString previous = readLink(link);
  QString error;
  // Clears the staged state before calling the completion, so another install request is ignored
  // until a new round ends ready.
  auto revert = [this](const QString& why) {
    log(KVLogLevel::error, QStringLiteral("安装失败，保留当前版本 \u2014 ") + why);
    KVRoundCompletion completion = std::move(stagedCompletion_);
    stagedCompletion_ = nullptr;
    readyToInstall_ = false;
    staged_.reset();
    currentManifest_.reset();
    if (completion) completion(KVInstallOutcome::applyReverted());
  };
  // The target is relative, for example "versions/1.0.1", and is resolved from the folder that
  // holds the link.
  if (!switchLink(link, QStringLiteral("versions/") + staged.version, &error)) {
    revert(QStringLiteral("switch current: ") + error);
    return;
  }
  const QString program = link + QStringLiteral("/bin/kelvane");
  // The new program gets this process's id so that it can wait for it to end, since both run for a
  // moment.
  if (!env_.startDetached(program, {QStringLiteral("--relaunched-from=") + QString::number(env_.pid)})) {
    // Points the link back, so that the next start through it runs the previous version.
    if (!previous.isEmpty()) switchLink(link, previous, &error);
    revert(QStringLiteral("cannot start ") + program);
    return;
  }
  info(QStringLiteral("安装完成 relaunched=true version=") + staged.version);
  env_.quit();
}

void UpdateFrameworkDriver::updateFound(const KVAppcastItem& item) {
  info(QStringLiteral("发现更新 version=") + item.version + QStringLiteral(" display=") + item.shortVersion +
       QStringLiteral(" length=") + QString::number(item.length));
}

void UpdateFrameworkDriver::updateNotFound(const QString& why) {
  log(KVLogLevel::warn, QStringLiteral("未找到可用更新 ") + why);
  endRound(KVInstallOutcome::downloadFailed(received_));
}

// Turns the step that failed into the outcome the caller sees. A staging failure is reported as
// applyReverted although the `current` link has not been touched yet.
void UpdateFrameworkDriver::updaterError(Failure failure, const QString& why) {
  log(KVLogLevel::error, QStringLiteral("更新出错 \u2014 ") + why);
  switch (failure) {
    case Failure::verification: endRound(KVInstallOutcome::verifyFailed()); return;
    case Failure::staging: endRound(KVInstallOutcome::applyReverted()); return;
    case Failure::download: endRound(KVInstallOutcome::downloadFailed(received_)); return;
  }
}

void UpdateFrameworkDriver::downloadInitiated() {
  expectedTotal_ = 0;
  received_ = 0;
  info(QStringLiteral("开始下载更新包"));
}

// 0 stands for an unknown total. Negative lengths become 0 too, since the unsigned conversion
// would otherwise make them huge.
void UpdateFrameworkDriver::expectedContentLength(qint64 length) {
  expectedTotal_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
  info(QStringLiteral("更新包预期大小 length=") + QString::number(expectedTotal_));
}

// `length` is the size of one piece, while the handler gets the running sum.
void UpdateFrameworkDriver::receivedData(qint64 length) {
  received_ += static_cast<std::uint64_t>(length);
  if (progressHandler_) progressHandler_(received_, expectedTotal_);
}

void UpdateFrameworkDriver::extractionStarted() {
  info(QStringLiteral("开始校验并解包 received=") + QString::number(received_) + QStringLiteral(" total=") +
       QString::number(expectedTotal_));
  if (verifyHandler_) verifyHandler_();
}

// staged_ is set before endRound, because the completion called there may ask for the installation
// at once.
void UpdateFrameworkDriver::readyToInstallReached(const Staged& staged) {
  staged_ = staged;
  readyToInstall_ = true;
  info(QStringLiteral("更新已就绪，等待安装 version=") + staged.version);
  endRound(KVInstallOutcome::ready());
}

// The coroutine can outlive both its caller and the driver. The manifest is therefore taken by
// value, and after each await on the network, the unpacking or the finished self-check, alive() is
// asked before members are used. A stale round removes its own files and returns without
// reporting.
QCoro::Task<> UpdateFrameworkDriver::runRound(quint64 round, KVUpdateManifest manifest) {
  QPointer<UpdateFrameworkDriver> self(this);
  auto* canceller = new KVRequestCanceller;
  // The driver owns the canceller as its parent, and canceller_ points to the one of the newest
  // round.
  canceller->setParent(this);
  canceller_ = canceller;
  // `self` is tested first, because stillRound must not be called on a driver that has been
  // deleted.
  auto alive = [&] { return self && stillRound(round); };

  info(QStringLiteral("读取 appcast available=true"));
  KVGetOptions feedOptions;
  feedOptions.useCookies = false;
  feedOptions.maxBodyBytes = kMaxAppcastBytes;
  feedOptions.canceller = canceller;
  const auto feed = co_await httpGet(*feedURL_, feedOptions);
  if (!alive()) co_return;
  if (!feed) co_return updaterError(Failure::download, QStringLiteral("appcast: ") + feed.error().message);
  if (feed->status != 200)
    co_return updaterError(Failure::download, QStringLiteral("appcast status ") + QString::number(feed->status));
  const auto items = parseAppcast(feed->body);
  if (!items) co_return updaterError(Failure::download, QStringLiteral("appcast: ") + items.error());
  // Looks for an item of this platform above the host version. Finding none is reported as a
  // failed download with 0 bytes, since nothing has been fetched yet.
  const std::optional<KVAppcastItem> chosen =
      chooseAppcastItem(*items, QString::fromLatin1(kUpdatePlatform), env_.hostVersion, comparator_);
  if (!chosen)
    co_return updateNotFound(QStringLiteral("no ") + QString::fromLatin1(kUpdatePlatform) +
                             QStringLiteral(" item above ") + env_.hostVersion);
  const KVAppcastItem item = *chosen;
  updateFound(item);

  // Download into the private cache folder; whatever does not finish is removed.
  if (!QDir().mkpath(env_.cacheFolder) ||
      !QFile::setPermissions(env_.cacheFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
    co_return updaterError(Failure::download, QStringLiteral("cannot create ") + env_.cacheFolder);
  // The version becomes a file name here and a folder name later. parseAppcast drops versions that
  // cannot be one, such as "../1.12".
  const QString package = env_.cacheFolder + QLatin1Char('/') + item.version + QStringLiteral(".tar.gz");
  // NewOnly refuses an existing file, so a leftover of an earlier attempt has to go first.
  QFile::remove(package);
  // Shared with the onData callback, which holds its own reference to the file.
  auto out = std::make_shared<QFile>(package);
  if (!out->open(QIODevice::WriteOnly | QIODevice::NewOnly))
    co_return updaterError(Failure::download, QStringLiteral("cannot write ") + package);
  downloadInitiated();
  KVGetOptions options;
  options.useCookies = false;
  options.timeout = std::chrono::seconds(60);
  options.maxBodyBytes = item.length;  // never more than the feed declared
  options.canceller = canceller;
  options.onLength = [self, round, item](qint64 length) {
    // When the server names no length, the one declared in the feed serves as the total for the
    // progress.
    if (self && self->stillRound(round)) self->expectedContentLength(length > 0 ? length : item.length);
  };
  options.onData = [self, round, out](const QByteArray& piece) {
    if (!self || !self->stillRound(round)) return false;
    // A piece written only in part, for example on a full disk, counts as a failure and is not
    // added to the progress.
    if (out->write(piece) != piece.size()) return false;
    self->receivedData(piece.size());
    return true;
  };
  const auto got = co_await httpGet(item.enclosureUrl, options);
  // QFile buffers its writes, so a write error may show up only at this flush. It has to be
  // checked before the file is closed.
  const bool written = out->flush() && out->error() == QFile::NoError;
  out->close();
  if (!alive()) {
    QFile::remove(package);
    co_return;
  }
  // The count must equal the feed's length exactly. More than that is already ruled out by
  // maxBodyBytes, so a difference here means the package was cut short.
  if (!got || got->status != 200 || got->received != item.length || !written) {
    QFile::remove(package);
    const QString why = !got                 ? got.error().message
                        : got->status != 200 ? QStringLiteral("status ") + QString::number(got->status)
                        : !written
                            ? QStringLiteral("cannot write ") + package
                            : QStringLiteral("package cut short at %1 of %2 bytes").arg(got->received).arg(item.length);
    co_return updaterError(Failure::download, QStringLiteral("download: ") + why);
  }

  // Verify, then unpack, off the GUI thread.
  extractionStarted();
  // Staging lies beside the final folder, so the rename at the end stays within one folder and
  // moves the whole version in one step.
  const QString versions = env_.installRoot + QStringLiteral("/versions");
  const QString staging = versions + QLatin1Char('/') + item.version + QStringLiteral(".staging");
  const QString finalFolder = versions + QLatin1Char('/') + item.version;
  const QByteArray key = env_.publicKey;
  const QString manifestSha = manifest.sha256;
  // Everything is captured by value and `this` not at all, because the job runs on a pool thread
  // and the driver may be gone before it ends.
  auto job = [package, key, item, manifestSha, staging] {
    // The package is checked before anything is unpacked, so one that fails leaves nothing in the
    // versions folder.
    if (auto checked = verifyUpdatePackage(package, item.edSignature, key, item.sha256, manifestSha); !checked)
      return Unpacked{false, checked.error()};
    QDir(staging).removeRecursively();  // left by an earlier attempt
    if (auto done = unpackUpdatePackage(package, staging); !done) return Unpacked{true, done.error()};
    return Unpacked{true, QString()};
  };
  // Named, not a temporary of the await: GCC 12 mishandles those.
  QFuture<Unpacked> unpacking = QtConcurrent::run(job);
  const Unpacked unpacked = co_await unpacking;
  // The package is not needed after the job, whether it passed or not. Removing it before the
  // stale check covers all the paths below.
  QFile::remove(package);
  if (!alive()) {
    QDir(staging).removeRecursively();
    co_return;
  }
  if (!unpacked.verified) co_return updaterError(Failure::verification, QStringLiteral("verify: ") + unpacked.message);
  // A package that passed the checks but cannot be unpacked is also reported as a failed
  // verification.
  if (!unpacked.message.isEmpty())
    co_return updaterError(Failure::verification, QStringLiteral("unpack: ") + unpacked.message);

  // The new program must start and name the version it was offered as.
  auto process = std::make_unique<QProcess>();
  // Error output stays apart, so a warning printed by the new program does not spoil the
  // comparison with its version.
  process->setProcessChannelMode(QProcess::SeparateChannels);
  const QString program = staging + QStringLiteral("/bin/kelvane");
  const int limit = static_cast<int>(env_.selfCheckLimit.count());
  auto checker = qCoro(*process);
  // Arguments made before the awaits: GCC 12 cannot keep literals alive across one.
  const QStringList arguments{QStringLiteral("--self-check")};
  // The limit applies to starting and to finishing separately, so the two waits together can take
  // twice as long.
  const std::chrono::milliseconds timeout(limit);
  const bool started = co_await checker.start(program, arguments, QIODevice::ReadOnly, timeout);
  bool finished = false;
  if (started) finished = co_await checker.waitForFinished(timeout);
  if (started && !finished) {
    // Waiting up to a second lets the killed process end before its folder is removed below.
    process->kill();
    process->waitForFinished(1000);
  }
  const QString printed = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
  if (!alive()) {
    QDir(staging).removeRecursively();
    co_return;
  }
  // The exit values mean something only for a process that finished, so that is tested first. The
  // text must match exactly: for an item 1.0.1, an answer of "v1.0.1" fails.
  if (!finished || process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0 ||
      printed != item.version) {
    QDir(staging).removeRecursively();
    co_return updaterError(Failure::staging, QStringLiteral("self-check of ") + item.version +
                                                 QStringLiteral(" failed: printed \"") + printed.left(80) +
                                                 QStringLiteral("\""));
  }
  // If `current` already leads to the final folder, the clean-up below would delete the version in
  // use, so the round ends here and leaves it alone.
  const QString installed = QFileInfo(env_.installRoot + QStringLiteral("/current")).canonicalFilePath();
  if (!installed.isEmpty() && installed == QFileInfo(finalFolder).canonicalFilePath()) {
    QDir(staging).removeRecursively();
    co_return updaterError(Failure::staging, item.version + QStringLiteral(" is the installed version"));
  }
  // When the final path is a symbolic link, only the link is removed, so the recursive removal
  // that follows cannot reach into the folder it points at.
  if (QFileInfo(finalFolder).isSymLink()) QFile::remove(finalFolder);
  QDir(finalFolder).removeRecursively();
  // QDir::rename fails if the target exists, which is why the old folder was removed first. After
  // this step the version is in place, but `current` still names the old one until
  // applyAndRelaunch.
  if (!QDir().rename(staging, finalFolder)) {
    QDir(staging).removeRecursively();
    co_return updaterError(Failure::staging, QStringLiteral("cannot rename the staged version"));
  }
  readyToInstallReached(Staged{item.version, finalFolder});
}

}  // namespace kelvane
