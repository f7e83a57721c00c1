// Keeps the file-manager integration of the running copy in place: our menu files and the
// kelvane.desktop entry, read back as records of the copy they name; files naming another copy
// (ghosts) are removed, and kelvane.desktop is made the default handler of kelvane: URLs.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "clock.h"
#include "file_manager_integration.h"

namespace kelvane {

class KVFinderSyncRegistrar {
 public:
  // One file of ours: the helper or program it names, and whether the URL scheme's default
  // resolves to it.
  struct Record {
    QString path;
    bool elected = false;
    bool operator==(const Record&) const = default;
  };
  // The running copy: the program and the helper beside it.
  struct OwnCopy {
    QString program;
    QString helper;
  };
  struct Plan {
    QStringList ghostPaths;
    bool needsElection = false;
    bool operator==(const Plan&) const = default;
  };
  enum class EnableOutcome { enabled, elected, electionRejected, blockedByMDM, nonCanonical, noAppex };

  struct Environment {
    FileManagerIntegration integration;
    // The running program; the helper is looked for beside it.
    QString programPath;
    // True when the program runs from a temporary folder, removable media or a mounted image.
    std::function<bool(const QString& programPath)> nonCanonical;
    const Clock* clock = &Clock::system();
    std::function<void(std::chrono::milliseconds)> pause;
  };

  explicit KVFinderSyncRegistrar(Environment environment);
  // Over the system: the running program, the XDG folders, PATH.
  static KVFinderSyncRegistrar& shared();

  bool isNonCanonicalLocation() const;
  // kelvane-finder beside the program, when it is there and some file manager is installed.
  std::optional<QString> bundledHelper() const;
  bool hasBundledExtension() const { return bundledHelper().has_value(); }
  OwnCopy ownCopy() const;

  std::vector<Record> listRecords() const;
  static Plan planPrune(const std::vector<Record>& records, const OwnCopy& own, bool electIfNoneElected);
  // Writes our files (none for a packaged install), removes the ghosts' files, elects when asked.
  // False when our files could not be written; the log says why.
  bool pruneAndElect(const Plan& plan);
  bool isOwnElected() const;
  // Our files are present for every installed file manager, name this copy, and the scheme's
  // default is our entry.
  bool isExtensionEnabled() const;
  bool reconcile(bool force);
  EnableOutcome oneClickEnable();
  // Reveals the folder of our menu files.
  void openExtensionSettings();
  // Reconciles on a worker thread, then reveals the folder and calls `done` on the main thread.
  void reconcileInBackground(std::function<void()> done = {});
  static QString manualPathText();

  // True for a path under the temporary folder, removable media or a loop-mounted image.
  static bool isNonCanonicalPath(const QString& programPath);

 private:
  bool isOwn(const QString& path) const;
  bool packagedInstall(const std::vector<ManagedFile>& files) const;
  std::vector<Record> recordsOf(const std::vector<ManagedFile>& files) const;
  Environment env_;
};

QString describeRecords(const std::vector<KVFinderSyncRegistrar::Record>& records);

}  // namespace kelvane
