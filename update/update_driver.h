// The program's own update layer behind KVUpdateInstalling. A round reads the update feed
// (FEED.md), picks the newest item for this platform above the running version, downloads it into
// the cache, checks its Ed25519 signature and SHA-256 off the GUI thread, unpacks it beside the
// installed versions, lets the new program check itself and then reports it ready. Installing
// switches the `current` link and starts the new version in place of this process. Rounds only
// reach the per-user install made by scripts/install; elsewhere they end at once as not
// installable.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "appcast.h"
#include "update_installing.h"
#include "version_comparator.h"

namespace kelvane {

class KVRequestCanceller;

// What a round reads of the process and the system; live() is the running program's.
struct UpdateDriverEnvironment {
  QString installRoot;     // $XDG_DATA_HOME/Kelvane/install
  QString cacheFolder;     // $XDG_CACHE_HOME/Kelvane/updates
  QString runningProgram;  // this program's file
  QByteArray publicKey;    // 32 raw bytes; empty refuses every package
  QString hostVersion;
  qint64 pid = 0;
  std::chrono::milliseconds selfCheckLimit{10000};
  std::function<QUrl(const QString& channel)> feedURL;  // makeFeedURL
  std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
  std::function<void()> quit;
  static UpdateDriverEnvironment live();
};

// apiBaseURL + "api/dist/appcast" with platform, current_version, channel ("stable" when empty)
// and install_id; none when no URL results.
std::optional<QUrl> makeFeedURL(const QString& channel);

// The running program lies in versions/<v>/bin/ of the install.
bool runsFromInstall(const QString& runningProgram, const QString& installRoot);

// Where `runningProgram` lies: in the install, under /usr (the package manager's), in a folder
// that a CMake build folder holds (a CMakeCache.txt in it or above it), or elsewhere.
KVInstallPlace installPlaceOf(const QString& runningProgram, const QString& installRoot);

class UpdateFrameworkDriver : public QObject, public KVUpdateInstalling {
  Q_OBJECT
 public:
  explicit UpdateFrameworkDriver(UpdateDriverEnvironment environment = UpdateDriverEnvironment::live(),
                                 QObject* parent = nullptr);
  ~UpdateFrameworkDriver() override;

  void beginRound(const KVUpdateManifest& manifest, const QUrl& source, KVRoundProgress progress,
                  KVRoundVerifying verifying, KVRoundCompletion completion) override;
  void cancelRound() override;
  void applyAndRelaunch() override;
  KVInstallPlace installPlace() const override;

  bool readyToInstall() const { return readyToInstall_; }
  const std::optional<QUrl>& feedURL() const { return feedURL_; }
  // The staged version's folder, while one is staged.
  QString stagedFolder() const { return staged_ ? staged_->folder : QString(); }

  // Ends the current round with `outcome`.
  void endRound(KVInstallOutcome outcome);

 private:
  enum class Failure { download, verification, staging };
  struct Staged {
    QString version;
    QString folder;
  };
  QCoro::Task<> runRound(quint64 round, KVUpdateManifest manifest);
  bool stillRound(quint64 round) const { return round == round_; }
  // The steps a round reports, with their log lines.
  void updateFound(const KVAppcastItem& item);
  void updateNotFound(const QString& why);
  void updaterError(Failure failure, const QString& why);
  void downloadInitiated();
  void expectedContentLength(qint64 length);
  void receivedData(qint64 length);
  void extractionStarted();
  void readyToInstallReached(const Staged& staged);

  UpdateDriverEnvironment env_;
  UpdateVersionComparator comparator_;
  // Where the program runs from does not change while it runs.
  KVInstallPlace place_;
  KVRoundProgress progressHandler_;
  KVRoundVerifying verifyHandler_;
  KVRoundCompletion completionHandler_;
  // Kept after `ready` for a failed switch to report applyReverted.
  KVRoundCompletion stagedCompletion_;
  std::optional<KVUpdateManifest> currentManifest_;
  std::optional<QUrl> feedURL_;
  bool readyToInstall_ = false;
  std::optional<Staged> staged_;
  quint64 round_ = 0;
  QPointer<KVRequestCanceller> canceller_;
  std::uint64_t expectedTotal_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace kelvane
