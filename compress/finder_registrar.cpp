/*
 * Checks and repairs the desktop registration of the running copy, and tells the user interface
 * how far it got. State on disk is read afresh at each step: managed files become records,
 * planPrune decides from those records what is foreign and whether an election is due, and
 * pruneAndElect writes, removes and elects in that order. reconcile and oneClickEnable share this
 * chain and judge success by reading the result back. They differ in one decision: oneClickEnable
 * also claims the URL scheme when no record holds it.
 */
#include "finder_registrar.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include "l10n.h"
#include "log.h"
#include "program_location.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("finder");
constexpr char kHelperName[] = "kelvane-finder";
// Election gets 2000 ms at 200 ms a pause, about ten looks; the menu files then get 1500 ms at 300
// ms, about five. The time the checks take counts against these windows too.
constexpr std::chrono::milliseconds kElectionWindow{2000};
constexpr std::chrono::milliseconds kElectionPause{200};
constexpr std::chrono::milliseconds kFlagWindow{1500};
constexpr std::chrono::milliseconds kFlagPause{300};

QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Composed and decomposed accents compare equal. Nothing else is levelled: a path that reaches the
// same program through a symbolic link, or with ".." in it, counts as a different copy.
bool samePath(const QString& a, const QString& b) {
  return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// The number of our files each file manager needs.
std::size_t expectedFiles(FileManager manager) { return manager == FileManager::dolphin ? 2 : 3; }

struct Mount {
  QString point;
  QString type;
  QString source;
};

// The mount that holds `path`, from /proc/self/mountinfo.
std::optional<Mount> mountOf(const QString& path) {
  QFile file(QStringLiteral("/proc/self/mountinfo"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::optional<Mount> best;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // A varying number of optional fields precedes the dash, so type and source are found from it
    // and not by fixed index. In "36 35 7:0 / /mnt/app ro shared:1 - squashfs /dev/loop0 ro" the
    // dash is field 7, the type field 8 and the source field 9, while the mount point stays field
    // 4.
    const qsizetype dash = fields.indexOf("-");
    if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size()) continue;
    // Mount points escape blanks and the like as octal.
    QByteArray point = fields[4];
    // The backslash is decoded last. A folder literally named a\040b is listed as a\134040b;
    // decoding \134 first would yield a\040b, which the blank rule would then turn into "a b".
    point.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
    const QString mountPoint = QFile::decodeName(point);
    const bool holds =
        mountPoint == QStringLiteral("/") || path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
    // Mounts nest, so the longest mount point that holds the path wins over "/". On equal length
    // the later line wins, because a later mount on the same point covers the earlier one.
    if (holds && (!best || mountPoint.size() >= best->point.size()))
      best = Mount{mountPoint, QString::fromUtf8(fields[dash + 1]), QString::fromUtf8(fields[dash + 2])};
  }
  return best;
}

}  // namespace

QString describeRecords(const std::vector<KVFinderSyncRegistrar::Record>& records) {
  QStringList parts;
  for (const auto& record : records)
    parts << (record.elected ? QStringLiteral("✔") : QStringLiteral("·")) + record.path;
  return parts.join(QStringLiteral(" | "));
}

KVFinderSyncRegistrar::KVFinderSyncRegistrar(Environment environment) : env_(std::move(environment)) {
  // Both callables are filled in when left empty, so the methods below call them without a check.
  if (!env_.pause)
    env_.pause = [](std::chrono::milliseconds ms) { QThread::msleep(static_cast<unsigned long>(ms.count())); };
  if (!env_.nonCanonical) env_.nonCanonical = &KVFinderSyncRegistrar::isNonCanonicalPath;
}

KVFinderSyncRegistrar& KVFinderSyncRegistrar::shared() {
  static KVFinderSyncRegistrar registrar([] {
    const MenuTexts texts{l10n::localizedString(QStringLiteral("desktop.finderExt.menuCompress")),
                          l10n::localizedString(QStringLiteral("desktop.finderExt.menuToWebp")),
                          l10n::localizedString(QStringLiteral("desktop.finderExt.menuBatch"))};
    Environment environment;
    environment.integration =
        FileManagerIntegration::live(XdgFolders::fromEnvironment(), texts, QString::fromLocal8Bit(qgetenv("PATH")));
    environment.programPath = launcherProgramPath();
    return environment;
  }());
  return registrar;
}

bool KVFinderSyncRegistrar::isNonCanonicalPath(const QString& programPath) {
  const QString path = QFileInfo(programPath).absoluteFilePath();
  // The system's temporary folder can be set elsewhere by the environment, so /tmp is tested as
  // well. The slash added to each folder keeps /tmpfiles/app from matching /tmp.
  for (const QString& folder :
       {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/media"), QStringLiteral("/run/media")}) {
    if (path.startsWith(QDir::cleanPath(folder) + QLatin1Char('/'))) return true;
  }
  const auto mount = mountOf(path);
  // A mount that cannot be determined counts as a normal location, so an unreadable mount table
  // does not block registration.
  if (!mount) return false;
  static const QStringList imageTypes{QStringLiteral("iso9660"), QStringLiteral("udf"), QStringLiteral("squashfs"),
                                      QStringLiteral("fuse.squashfuse")};
  // A loop device gives away an image whatever its file system; the type list also catches images
  // mounted in another way, such as through FUSE.
  return mount->source.startsWith(QStringLiteral("/dev/loop")) || imageTypes.contains(mount->type);
}

bool KVFinderSyncRegistrar::isNonCanonicalLocation() const { return env_.nonCanonical(env_.programPath); }

// The helper path is only composed here, not checked: /opt/k/kelvane gives /opt/k/kelvane-finder.
// bundledHelper does the checking.
KVFinderSyncRegistrar::OwnCopy KVFinderSyncRegistrar::ownCopy() const {
  return OwnCopy{env_.programPath, QFileInfo(env_.programPath).path() + QLatin1Char('/') + QLatin1String(kHelperName)};
}

std::optional<QString> KVFinderSyncRegistrar::bundledHelper() const {
  const QString helper = ownCopy().helper;
  const QFileInfo info(helper);
  if (env_.programPath.isEmpty() || !info.isFile() || !info.isExecutable()) return std::nullopt;
  if (env_.integration.installedFileManagers().empty()) return std::nullopt;
  return helper;
}

bool KVFinderSyncRegistrar::isOwn(const QString& path) const {
  const OwnCopy own = ownCopy();
  return samePath(path, own.program) || samePath(path, own.helper);
}

std::vector<KVFinderSyncRegistrar::Record> KVFinderSyncRegistrar::recordsOf(
    const std::vector<ManagedFile>& files) const {
  const QString elected = env_.integration.schemeDefaultFile();
  std::vector<Record> records;
  for (const ManagedFile& file : files) {
    // Files that name no program are left out, so they are never taken for ghosts. Only a file
    // without a manager, the desktop entry, can be elected, and an empty default elects nothing.
    if (file.program.isEmpty()) continue;
    records.push_back(Record{file.program, !file.manager && !elected.isEmpty() && file.file == elected});
  }
  return records;
}

std::vector<KVFinderSyncRegistrar::Record> KVFinderSyncRegistrar::listRecords() const {
  return recordsOf(env_.integration.managedFiles());
}

// Works on its arguments alone and touches no files. If another copy holds the election, it is
// always taken over; if our first program record holds it, nothing is needed; if nobody does,
// `electIfNoneElected` decides. With records {own, not elected} and {other, elected}, the other
// path becomes a ghost and needsElection is true. A copy with several files appears several times
// in ghostPaths.
KVFinderSyncRegistrar::Plan KVFinderSyncRegistrar::planPrune(const std::vector<Record>& records, const OwnCopy& own,
                                                             bool electIfNoneElected) {
  Plan plan;
  bool anyElected = false;
  const Record* ownRecord = nullptr;
  for (const Record& record : records) {
    if (!samePath(record.path, own.program) && !samePath(record.path, own.helper)) plan.ghostPaths << record.path;
    anyElected = anyElected || record.elected;
    if (ownRecord == nullptr && samePath(record.path, own.program)) ownRecord = &record;
  }
  plan.needsElection = anyElected ? !(ownRecord != nullptr && ownRecord->elected) : electIfNoneElected;
  return plan;
}

bool KVFinderSyncRegistrar::packagedInstall(const std::vector<ManagedFile>& files) const {
  for (const ManagedFile& file : files)
    if (!file.userOwned && !file.manager && samePath(file.program, env_.programPath)) return true;
  return false;
}

// The entry is written before the election because the election names kelvane.desktop. A failed
// write does not stop the remaining steps, and the result reports writes alone: failed removals
// and elections are just logged, so callers must read the state back.
bool KVFinderSyncRegistrar::pruneAndElect(const Plan& plan) {
  const OwnCopy own = ownCopy();
  bool written = true;
  // Register: our files for every installed file manager. A packaged install's system-wide files
  // already are the registration.
  if (!packagedInstall(env_.integration.managedFiles())) {
    if (auto entry = env_.integration.writeDesktopEntry(own.program); !entry) {
      appLog(KVLogLevel::error, QStringLiteral("写入 kelvane.desktop 失败：") + entry.error(), kCategory);
      written = false;
    }
    for (FileManager manager : env_.integration.installedFileManagers()) {
      if (auto menu = env_.integration.writeMenuFiles(manager, own.helper); !menu) {
        appLog(KVLogLevel::error,
               QStringLiteral("写入 ") + fileManagerProgram(manager) + QStringLiteral(" 菜单文件失败：") + menu.error(),
               kCategory);
        written = false;
      }
    }
  }
  if (!plan.ghostPaths.isEmpty()) {
    appLog(KVLogLevel::info,
           QStringLiteral("剪除幽灵记录 ") + QString::number(plan.ghostPaths.size()) + QStringLiteral(" 条：") +
               plan.ghostPaths.join(QStringLiteral(" | ")),
           kCategory);
    // The files are listed again after the writes, so an entry that named a ghost and has just
    // been rewritten for this copy no longer matches and is kept. Files the user does not own are
    // left alone and show up in the warning below.
    for (const ManagedFile& file : env_.integration.managedFiles()) {
      if (!file.userOwned || !plan.ghostPaths.contains(file.program)) continue;
      if (auto removed = env_.integration.remove(file); !removed)
        appLog(KVLogLevel::error, QStringLiteral("剪除失败：") + removed.error(), kCategory);
    }
    QStringList left;
    for (const Record& record : listRecords())
      if (!isOwn(record.path)) left << record.path;
    if (!left.isEmpty())
      appLog(KVLogLevel::warn,
             QStringLiteral("幽灵记录剪除后仍存 ") + QString::number(left.size()) +
                 QStringLiteral(" 条（系统目录中可能还有其他 Kelvane 副本的文件，建议用户删除）：") +
                 left.join(QStringLiteral(" | ")),
             kCategory);
  }
  if (plan.needsElection) {
    appLog(KVLogLevel::info,
           QStringLiteral("写入 election（xdg-mime default kelvane.desktop x-scheme-handler/kelvane）"), kCategory);
    if (!env_.integration.electSchemeHandler())
      appLog(KVLogLevel::error, QStringLiteral("执行 xdg-mime default 失败"), kCategory);
  }
  return written;
}

bool KVFinderSyncRegistrar::isOwnElected() const {
  const OwnCopy own = ownCopy();
  for (const Record& record : listRecords())
    if (samePath(record.path, own.program)) return record.elected;
  return false;
}

bool KVFinderSyncRegistrar::isExtensionEnabled() const {
  const auto helper = bundledHelper();
  if (!helper) return false;
  const auto files = env_.integration.managedFiles();
  // Menu files must name the helper, while the desktop entry further down must name the program.
  // One file manager short of its expected number makes the whole answer false; surplus files do
  // no harm.
  for (FileManager manager : env_.integration.installedFileManagers()) {
    std::size_t ours = 0;
    for (const ManagedFile& file : files)
      if (file.manager == manager && samePath(file.program, *helper)) ++ours;
    if (ours < expectedFiles(manager)) return false;
  }
  const QString elected = env_.integration.schemeDefaultFile();
  for (const ManagedFile& file : files)
    if (!file.manager && file.file == elected && samePath(file.program, env_.programPath)) return true;
  return false;
}

// `force` skips the shortcut, so the files are written again even when the registration already
// looks complete. True can also mean that just the election is in place, since that is the
// fallback answer at the end.
bool KVFinderSyncRegistrar::reconcile(bool force) {
  if (!force && isExtensionEnabled()) return true;
  const auto helper = bundledHelper();
  if (isNonCanonicalLocation() || !helper) {
    const QString reason = isNonCanonicalLocation() ? QStringLiteral("运行在临时目录/可移动介质/挂载镜像(非规范位置)")
                                                    : QStringLiteral("未找到自带助手 kelvane-finder 或任何文件管理器");
    appLog(KVLogLevel::warn, QStringLiteral("reconcile 跳过：") + reason + QStringLiteral(" force=") + yesNo(force),
           kCategory);
    return false;
  }
  const auto records = listRecords();
  appLog(KVLogLevel::info,
         QStringLiteral("reconcile 开始 force=") + yesNo(force) + QStringLiteral(" 自带路径=") + *helper, kCategory);
  appLog(KVLogLevel::info,
         QStringLiteral("reconcile 现有记录 ") + QString::number(records.size()) + QStringLiteral(" 条：") +
             describeRecords(records),
         kCategory);
  // The result is ignored because the state is read back next. Passing false leaves a scheme that
  // no record holds unclaimed: the menu files are written, but taking the default is left to
  // oneClickEnable.
  pruneAndElect(planPrune(records, ownCopy(), false));
  if (isExtensionEnabled()) {
    appLog(KVLogLevel::info, QStringLiteral("reconcile 完成：isExtensionEnabled=true（正常）"), kCategory);
    return true;
  }
  const bool ownElected = isOwnElected();
  appLog(KVLogLevel::warn,
         QStringLiteral("reconcile 完成：菜单文件或默认处理程序未全部就位，兜底判定 ownElected=") + yesNo(ownElected) +
             (ownElected ? QString() : QStringLiteral("（用户很可能从未启用过——引导其点「一键启用」）")),
         kCategory);
  return ownElected;
}

KVFinderSyncRegistrar::EnableOutcome KVFinderSyncRegistrar::oneClickEnable() {
  const auto helper = bundledHelper();
  if (!helper) return EnableOutcome::noAppex;
  if (isNonCanonicalLocation()) return EnableOutcome::nonCanonical;
  if (isExtensionEnabled()) return EnableOutcome::enabled;

  const auto records = listRecords();
  appLog(KVLogLevel::info,
         QStringLiteral("一键启用开始 自带路径=") + *helper + QStringLiteral(" 现有记录 ") +
             QString::number(records.size()) + QStringLiteral(" 条：") + describeRecords(records),
         kCategory);
  if (!pruneAndElect(planPrune(records, ownCopy(), true))) {
    appLog(KVLogLevel::warn, QStringLiteral("一键启用失败：菜单文件无法写入 ⇒ 降级手动设置路径"), kCategory);
    return EnableOutcome::electionRejected;
  }

  const Clock& clock = *env_.clock;
  bool electedSeen = false;
  // The calling thread is blocked while this polls. `pause` and `clock` must agree: if the pauses
  // did not advance the clock, an election that never shows up would keep the loop running for
  // ever.
  for (const auto deadline = clock.now() + kElectionWindow; clock.now() < deadline;) {
    if (isOwnElected()) {
      electedSeen = true;
      break;
    }
    env_.pause(kElectionPause);
  }
  // One more look after the deadline catches an election that landed during the last pause. The
  // menu files get the same final check below.
  if (!electedSeen && !isOwnElected()) {
    appLog(KVLogLevel::warn, QStringLiteral("一键启用失败：election 写入后验证未落位 ⇒ 降级手动设置路径"), kCategory);
    return EnableOutcome::electionRejected;
  }
  for (const auto deadline = clock.now() + kFlagWindow; clock.now() < deadline;) {
    if (isExtensionEnabled()) break;
    env_.pause(kFlagPause);
  }
  if (isExtensionEnabled()) {
    appLog(KVLogLevel::info, QStringLiteral("一键启用成功：isExtensionEnabled=true"), kCategory);
    return EnableOutcome::enabled;
  }
  // No file manager is quit behind the user's back: the status card offers the restart.
  appLog(KVLogLevel::warn, QStringLiteral("一键启用：election 已落位但菜单文件未全部就位（交叉校验将兜底显示已启用）"),
         kCategory);
  return EnableOutcome::elected;
}

void KVFinderSyncRegistrar::openExtensionSettings() {
  const QString folder = env_.integration.menuFolder();
  QDir().mkpath(folder);
  if (!env_.integration.openFolder(folder))
    appLog(KVLogLevel::warn, QStringLiteral("无法打开菜单文件所在文件夹 ") + folder, kCategory);
}

// The job and the call it posts both hold `this`, so the registrar must outlive them, as the one
// from shared() does. The folder is opened and `done` is called whatever reconcile returned.
void KVFinderSyncRegistrar::reconcileInBackground(std::function<void()> done) {
  QThreadPool::globalInstance()->start([this, done = std::move(done)] {
    reconcile(false);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this, done] {
      openExtensionSettings();
      if (done) done();
    });
  });
}

QString KVFinderSyncRegistrar::manualPathText() {
  return l10n::localizedString(QStringLiteral("desktop.finderExt.pathLegacy"));
}

}  // namespace kelvane
