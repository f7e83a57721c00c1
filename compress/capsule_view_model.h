// The state of one progress capsule: a file-manager task's progress while it runs, then its
// outcome. The task runner writes the counters and finishes it; the capsule views only read it and
// call its two actions. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

#include "clock.h"
#include "history_database.h"

namespace kelvane {

class KVCapsuleViewModel : public QObject {
  Q_OBJECT
 public:
  enum class Phase { running, finished };

  // Creep steps: every 110 ms the simulated progress of a one-file task moves 8 % of the way to 0.9.
  static constexpr std::chrono::milliseconds kCreepInterval{110};
  static constexpr double kCreepCeiling = 0.9;
  static constexpr double kCreepStep = 0.08;

  explicit KVCapsuleViewModel(QString displayName, Scheduler& scheduler = Scheduler::system(),
                              QObject* parent = nullptr);
  ~KVCapsuleViewModel() override;

  const QUuid& id() const { return id_; }
  const QString& displayName() const { return displayName_; }
  Phase phase() const { return phase_; }
  int total() const { return total_; }
  int done() const { return done_; }
  std::uint64_t savedBytes() const { return savedBytes_; }
  int failedCount() const { return failedCount_; }
  int skippedCount() const { return skippedCount_; }
  bool emptyNotice() const { return emptyNotice_; }
  bool shouldAutoDismiss() const { return shouldAutoDismiss_; }
  double creep() const { return creep_; }
  bool creepRunning() const { return creepTask_.has_value(); }

  // done / total for several files; for none or one, the larger of that and the creep.
  double progress() const;
  bool hasIssues() const { return failedCount_ > 0 || skippedCount_ > 0; }

  // A task of `total` files begins; one of at most one file creeps until it ends.
  void start(int total);
  // The runner's running totals.
  void setDone(int done);
  void setSavedBytes(std::uint64_t bytes);
  // The task ends with its recorded run: its counts replace the running ones.
  void finish(const KVArchivedTask& task);
  // The task found nothing to compress.
  void finishEmpty();

  // Installed by the window controller and the application; the capsule's buttons call them.
  std::function<void()> onClose;
  std::function<void()> onViewRecord;

 signals:
  // Any published value changed.
  void changed();

 private:
  void startCreep();
  void stopCreep();
  void creepStep();

  QUuid id_ = QUuid::createUuid();
  QString displayName_;
  Scheduler& scheduler_;
  Phase phase_ = Phase::running;
  int total_ = 0;
  int done_ = 0;
  std::uint64_t savedBytes_ = 0;
  int failedCount_ = 0;
  int skippedCount_ = 0;
  bool emptyNotice_ = false;
  bool shouldAutoDismiss_ = false;
  double creep_ = 0.0;
  std::optional<Scheduler::TaskId> creepTask_;
};

}  // namespace kelvane
