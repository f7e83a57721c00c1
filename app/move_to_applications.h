// At launch, a self-contained program file (an AppImage) started from a temporary folder,
// removable media or a mounted image offers to copy itself into ~/Applications and start the
// copy from there. Packages and build trees are never offered the move. Test runs
// (KELVANE_TEST_HOST=1) and KELVANE_SKIP_MOVE_TO_APPS=1 skip the check.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kelvane {

// The variable that tells a copy started by the move which process to wait for.
inline constexpr char kMoveStartedByVariable[] = "KELVANE_RELAUNCH_AFTER_PID";

class KVMoveToApplications {
 public:
  enum class MoveError { copyFailed };
  struct CopyOutcome {
    std::optional<QString> copy;  // the program file in the Applications folder
    // An existing copy that could not be moved to the trash is started unchanged.
    bool reusedExisting = false;
    std::optional<MoveError> error;
  };

  // What the check reads of the process and the system; live() is the running program's.
  struct Environment {
    QString skipVariable;        // KELVANE_SKIP_MOVE_TO_APPS
    bool testHost = false;       // KELVANE_TEST_HOST=1
    QString bundlePath;          // the program file the user started (an AppImage), or the program
    bool selfContained = false;  // the program is one file that can be copied as it is
    bool translocated = false;   // temporary folder, removable media or a mounted image
    QString homeApplications;    // ~/Applications
    // Asks the user; true for the move button.
    std::function<bool()> askToMove;
    std::function<void()> showCopyFailed;
    // Moves an older copy to the trash; true when it is gone.
    std::function<bool(const QString& path)> moveToTrash = &KVMoveToApplications::moveToTrash;
    // Starts the copy and ends this process; returns only in tests.
    std::function<void(const QString& copy)> relaunch;
    static Environment live();
  };

  // Runs the check; false on every path that returns (the move ends the process).
  static bool offerMoveIfNeeded();
  static bool offerMoveIfNeeded(const Environment& environment);

  // The decision, first matching row wins: build folders, the system's and the user's
  // Applications folders never; a translocated program or one under /Volumes/ always; anything
  // else never. A program that is not one self-contained file is never moved.
  static bool shouldOfferMove(const QString& bundlePath, bool translocated, const QString& homeApplications,
                              bool selfContained = true);

  // Copies the program file into `applicationsFolder` under its own name: through a temporary
  // file in that folder, checked against the source before it takes the name. An older copy is
  // moved to the trash first; when that fails the older copy is kept and used.
  static CopyOutcome copyToApplications(const QString& bundlePath, const QString& applicationsFolder,
                                        const std::function<bool(const QString&)>& trash = &moveToTrash);
  // The desktop's trash (QFile::moveToTrash).
  static bool moveToTrash(const QString& path);

  // Starts `copy` without a shell (an argument list), telling it to wait until this process has
  // ended; true when it started.
  static bool startCopy(const QString& copy);
  // startCopy, then ends the process with status 0.
  [[noreturn]] static void relaunch(const QString& copy);

  // In a copy started by relaunch(): waits (at most 5 s) until the process that started it has
  // ended, so that the copy becomes the running instance. Call first thing in main().
  static void waitForStartingProcess();
};

}  // namespace kelvane
