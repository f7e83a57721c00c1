// The contract between the updater service and whatever downloads, verifies, stages and installs
// an update for it: one round per download source, reported through three handlers.
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>

#include "update_manifest.h"

namespace kelvane {

// Where the running copy of the program lies, which decides whether it can replace itself: only a
// copy in the per-user install made by scripts/install can.
enum class KVInstallOrigin {
  userInstall,     // versions/<v>/bin/ of the per-user install
  packageManager,  // under /usr (not /usr/local): the system's package manager owns it
  buildTree,       // inside a CMake build folder
  elsewhere,       // any other place (an unpacked copy, /opt, /usr/local, …)
};

struct KVInstallPlace {
  KVInstallOrigin origin = KVInstallOrigin::userInstall;
  QString folder{};  // the folder of the running program; empty when unknown
  bool operator==(const KVInstallPlace&) const = default;
};

// "userInstall", "packageManager", "buildTree", "elsewhere".
QString installOriginName(KVInstallOrigin origin);

struct KVInstallOutcome {
  // notInstallable: the round was refused because this copy cannot replace itself.
  enum class Kind { downloadFailed, ready, verifyFailed, applyReverted, notInstallable };
  Kind kind = Kind::downloadFailed;
  std::uint64_t received = 0;  // bytes of the round, for downloadFailed

  static KVInstallOutcome downloadFailed(std::uint64_t received) { return {Kind::downloadFailed, received}; }
  static KVInstallOutcome ready() { return {Kind::ready, 0}; }
  static KVInstallOutcome verifyFailed() { return {Kind::verifyFailed, 0}; }
  static KVInstallOutcome applyReverted() { return {Kind::applyReverted, 0}; }
  static KVInstallOutcome notInstallable() { return {Kind::notInstallable, 0}; }
  // "downloadFailed(123)", "ready", "verifyFailed", "applyReverted", "notInstallable".
  QString logName() const;
  bool operator==(const KVInstallOutcome& other) const {
    return kind == other.kind && (kind != Kind::downloadFailed || received == other.received);
  }
};

using KVRoundProgress = std::function<void(std::uint64_t received, std::uint64_t expectedTotal)>;
using KVRoundVerifying = std::function<void()>;
using KVRoundCompletion = std::function<void(KVInstallOutcome)>;

// Every handler is called on the GUI thread. A new round replaces the handlers of an earlier one.
class KVUpdateInstalling {
 public:
  virtual ~KVUpdateInstalling() = default;
  // Starts one round for the manifest from the source. Progress may come any number of times (an
  // expected total of 0 means unknown), verifying once verification starts, completion once.
  virtual void beginRound(const KVUpdateManifest& manifest, const QUrl& source, KVRoundProgress progress,
                          KVRoundVerifying verifying, KVRoundCompletion completion) = 0;
  // Ends the current round without calling its completion; a staged update stays staged.
  virtual void cancelRound() = 0;
  // Installs the staged update and starts it in place of this process; nothing when none is staged.
  // A failed switch keeps the installed version and reports applyReverted to the round that staged it.
  virtual void applyAndRelaunch() = 0;
  // Where this copy runs from. Outside the user install it cannot replace itself: no round is
  // started for it, and the views say where its updates come from.
  virtual KVInstallPlace installPlace() const { return {}; }
  bool canInstallUpdates() const { return installPlace().origin == KVInstallOrigin::userInstall; }
};

}  // namespace kelvane
