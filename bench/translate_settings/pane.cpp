// kelvane-translate-settings-pane: the system translation settings pane over 40 languages of the
// tests' scripted service (each pair answered on a later turn of the event loop, as a service's
// answers come) and an empty pack store. Times
//   - show until the pane has painted its first frame with the language list;
//   - the longest stall of the main thread while the list is refreshed (ten refreshes a round, half
//     of them changing a language's state).
//   scripts/x11-session build/release/bench/kelvane-translate-settings-pane [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "../bench_timing.h"
#include "../stall_watch.h"
#include "fake_system_translation.h"
#include "settings_translate_pane.h"

namespace {

using namespace kelvane;

using bench::median;
using bench::waitFor;
using bench::worst;

// Notes the first paint of the pane's window.
class FirstPaint : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

const QStringList kLanguages{"ar", "bg", "bn", "ca", "cs", "da", "de", "el", "en",      "es",
                             "et", "fa", "fi", "fr", "he", "hi", "hr", "hu", "id",      "it",
                             "ja", "ko", "lt", "lv", "ms", "nb", "nl", "pl", "pt",      "ro",
                             "ru", "sk", "sl", "sv", "th", "tr", "uk", "vi", "zh-Hans", "zh-Hant"};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  QTemporaryDir store;
  std::vector<double> firstFrame, stalls;
  for (int round = 0; round < rounds; ++round) {
    auto service = std::make_shared<test::FakeSystemTranslation>(kLanguages, &Scheduler::system());
    service->otherPairs = KVAvailabilityStatus::supported;
    service->pairsOnLaterTurn = true;
    service->pairs.insert(QStringLiteral("de>en"), KVAvailabilityStatus::installed);
    SystemTranslateSettingsPane::Services s;
    s.model = SystemTranslateSettingsModel::Services::live();
    s.model.service = service;
    s.model.savedTarget = [] { return std::optional<QString>(QStringLiteral("de")); };
    s.prepare = TranslatePrepareServices::live();
    s.prepare.service = service;
    s.storeRoot = store.filePath(QStringLiteral("Translate"));
    SystemTranslateSettingsPane pane(std::move(s));
    pane.resize(640, 900);
    FirstPaint paint;
    pane.installEventFilter(&paint);
    QElapsedTimer clock;
    clock.start();
    pane.show();
    if (!waitFor([&] { return pane.languagesContent() == QStringLiteral("list") && paint.painted; }, 10000)) {
      std::fprintf(stderr, "the list did not show\n");
      return 1;
    }
    // The frame with the list: the paint after the list was built.
    paint.painted = false;
    pane.update();
    if (!waitFor([&] { return paint.painted; }, 10000)) return 1;
    firstFrame.push_back(double(clock.nsecsElapsed()) / 1e6);

    bench::StallWatch watch;
    watch.start();
    for (int i = 0; i < 10; ++i) {
      // Every other refresh finds a language installed or gone again, so that the rows are laid
      // out anew.
      if (i % 2 == 0)
        service->pairs.insert(QStringLiteral("de>ja"), KVAvailabilityStatus::installed);
      else
        service->pairs.remove(QStringLiteral("de>ja"));
      pane.model()->refresh();
      waitFor([] { return false; }, 30);
    }
    watch.stop();
    stalls.push_back(watch.longestMs());
  }
  std::printf("pane with %lld languages, %d rounds\n", static_cast<long long>(kLanguages.size()), rounds);
  std::printf("show to first frame with the list: median %.1f ms, worst %.1f ms (target 150 ms)\n", median(firstFrame),
              worst(firstFrame));
  std::printf("longest main-thread stall during refreshes: median %.1f ms, worst %.1f ms (target 16 ms)\n",
              median(stalls), worst(stalls));
  return 0;
}
