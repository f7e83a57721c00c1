// Restore view benchmark: how long the recycle-bin page takes with a long history. Records 2,000
// runs of three files each into a temporary history, then times the first page shown (the reload
// of every run plus the first 20 cards, painted) and page switches (20 cards rebuilt and painted).
//
//   kelvane-restore-view [runs]        (default 2000)
#include <QApplication>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "restore_view.h"
#include "task_archive.h"

namespace {

using namespace kelvane;
using Steady = std::chrono::steady_clock;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Builds run `i` from its index alone, apart from the random id and the caller's `now`, so the mix
// of cards is the same on every launch. Run 0 is the newest and each later index is one minute
// older.
KVArchivedTask makeRun(int i, std::chrono::system_clock::time_point now) {
  KVArchivedTask task;
  task.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  task.createdAt = now - std::chrono::minutes(i);
  task.kind = i % 4 == 0 ? KVArchivedTaskKind::folder : KVArchivedTaskKind::single;
  task.displayName = QStringLiteral("Pictures/holiday-%1").arg(i);
  // Runs 0, 5, 10 and so on are marked not restorable, so both states appear among the cards.
  task.restorable = i % 5 != 0;
  for (int f = 0; f < 3; ++f) {
    KVArchivedFile file;
    file.sourcePath = QStringLiteral("/home/user/Pictures/holiday-%1/IMG_%2.jpg").arg(i).arg(f);
    file.backupRelPath = QStringLiteral("IMG_%1.jpg").arg(f);
    file.inputSize = 2'000'000 + static_cast<std::uint64_t>(f) * 1000;
    file.outputSize = 600'000;
    file.status = f == 2 && i % 3 == 0 ? KVArchivedFileStatus::skipped : KVArchivedFileStatus::done;
    // The totals are summed from the files, skipped ones included: 2,000,000 + 2,001,000 +
    // 2,002,000 = 6,003,000 bytes in and 1,800,000 out for each run.
    task.totalInput += file.inputSize;
    task.totalOutput += file.outputSize;
    task.files.push_back(file);
  }
  return task;
}

struct Figures {
  double median = 0, worst = 0;
};
// Sorts its own copy, so the caller's samples keep their order. `v` must not be empty. With an
// even count the median is the upper of the two middle values: 60 samples give index 30.
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the QApplication constructor, which picks the platform plugin. A platform
  // already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // `atoi` gives 0 for text that is not a number, which `max` raises to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

  // Declared before the store and the database so that it is destroyed after them; its destructor
  // deletes the folder.
  QTemporaryDir dir;
  KVArchiveStore store{[path = dir.path()] { return path; }};
  auto opened = KVHistoryDatabase::open(store.databasePath());
  if (!opened) {
    std::fprintf(stderr, "cannot open the history: %s\n", qPrintable(opened.error().message()));
    return 1;
  }
  const auto db = *opened;
  const auto now = std::chrono::system_clock::now();
  for (int i = 0; i < runs; ++i)
    if (!db->upsert(makeRun(i, now), KVHistorySource::finder)) return 1;

  const KVTaskArchive archive(store, db, KVHistorySource::finder);
  std::vector<double> firstPage, pageSwitch, reloads, queries;
  for (int round = 0; round < 6; ++round) {
    const auto q0 = Steady::now();
    const auto all = db->allTasks();
    queries.push_back(ms(Steady::now() - q0));
    if (static_cast<int>(all.size()) != runs) return 1;
    KVRecordStore records(archive, {});
    const auto t0 = Steady::now();
    // The view is built on `records` and declared after it, so it is destroyed first at the end of
    // each round.
    RestoreView view(records, {});
    view.resize(960, 820);
    view.show();  // reloads the whole history
    // `repaint` paints at once, which brings painting into the measured time; no event loop runs
    // here to do it later.
    view.repaint();
    firstPage.push_back(ms(Steady::now() - t0));
    for (int page = 0; page < 10; ++page) {
      const auto t1 = Steady::now();
      view.showNextPage();
      view.repaint();
      pageSwitch.push_back(ms(Steady::now() - t1));
    }
    const auto t2 = Steady::now();
    view.reload();
    reloads.push_back(ms(Steady::now() - t2));
  }
  const Figures next = figures(pageSwitch), reload = figures(reloads), query = figures(queries);
  std::printf("restore view over %d runs (3 files each), 20 cards a page\n", runs);
  // The first round also loads fonts and symbols for the process; the later rounds are what the page
  // costs each time it is opened.
  std::printf("  first page shown, first time in the process: %.1f ms\n", firstPage.front());
  // Must follow the printing of `front()`. Five samples remain, so the median is the third
  // smallest.
  firstPage.erase(firstPage.begin());
  const Figures again = figures(firstPage);
  std::printf("  first page shown: median %.1f ms, worst %.1f ms  (%s 100 ms)\n", again.median, again.worst,
              again.worst < 100 ? "under" : "OVER");
  std::printf("  page switch:      median %.1f ms, worst %.1f ms  (%s 100 ms)\n", next.median, next.worst,
              next.worst < 100 ? "under" : "OVER");
  std::printf("  reload alone (every run read and the page rebuilt): median %.1f ms\n", reload.median);
  std::printf("  of which the history query: median %.1f ms\n", query.median);
  return 0;
}
