// What the watched-folder view tests share: one QApplication, pinned themes, and a manager whose
// processing is a fake that the test can hold at a gate.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

#include "../../tests/qt_test_files.h"
#include "auto_compress_manager.h"
#include "desktop_testing.h"
#include "theme.h"

namespace kelvane::test {

// Initialized before main() runs, so a test source gets its application by including this header.
// Being const at namespace scope, it exists separately in each source that does so.
const bool kViewsApplication = test::addApplicationEnvironment<QApplication>("kelvane-views-test");

inline std::unique_ptr<ui::ThemeWatcher> pinnedTheme(ui::ColorScheme scheme) {
  // No connection is open under this name, and Qt then gives a disconnected object, so desktop
  // settings cannot arrive over the bus and change the pinned scheme.
  auto theme = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QStringLiteral("no-bus")));
  theme->pinScheme(scheme);
  return theme;
}

// Scans report (3, total) and then wait until released.
struct HeldScans {
  // Guards released, which the test sets and scanning threads read.
  std::mutex lock;
  std::condition_variable cv;
  bool released = false;
  void release() {
    std::lock_guard g(lock);
    released = true;
    // Wakes all waiting scans, as more than one worker may stand at the gate. It stays open for
    // later scans.
    cv.notify_all();
  }
};

// The lambda holds its own share of the gate, so a scan still waiting cannot outlive it.
inline KVAutoCompressServices fakeServices(std::shared_ptr<HeldScans> held) {
  KVAutoCompressServices s;
  s.ledgers = KVLedgerStore::inMemory();
  s.workers = 2;
  s.makeRecordID = [] { return QStringLiteral("auto-test"); };
  s.process = [](const QUrl&, const QString&, KVProcessedLedger&) { return KVAutoProcessOutcome::compressed(1536); };
  s.scanFolder = [held](const QUrl& folder, KVProcessedLedger&, const std::function<void(int, int)>& progress,
                        const std::function<bool(const QString&)>&) {
    const int total = static_cast<int>(QDir(folder.toLocalFile()).entryList(QDir::Files).size());
    // Folders with three files or fewer report nothing, so a reported scan is never already
    // complete.
    if (total > 3) progress(3, total);
    std::unique_lock g(held->lock);
    // The condition also covers a release that came before the wait.
    held->cv.wait(g, [&] { return held->released; });
    // Each file counts as 1536 bytes saved: 4 files give 6144.
    return KVScanCounts{.compressed = total, .savedBytes = 1536ull * total};
  };
  return s;
}

// Loading copies the list and saving replaces it, so the test sees what was saved through its own
// pointer.
inline KVWatchTaskStore memoryStore(std::shared_ptr<std::vector<KVWatchTask>> list) {
  return {[list] { return *list; }, [list](const std::vector<KVWatchTask>& l) { *list = l; }};
}

// An archive with a null database, for managers whose history does not matter.
inline KVTaskArchive noArchive(const QString& root) {
  return KVTaskArchive(KVArchiveStore{[root] { return root; }}, nullptr, KVHistorySource::automatic);
}

}  // namespace kelvane::test
