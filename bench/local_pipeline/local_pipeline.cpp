// kelvane-local-pipeline: 200 recognised paragraphs (100 English lines to German, directly; 100
// two-line Japanese paragraphs to German, through English) through the pipeline and the test
// kernel, in rounds. Reports the median and worst round and what of it the pipeline itself costs:
// the run minus the model calls as the translator's queue runs them (grouping, joins, splits, the
// hops onto the queue and back). Reported, not asserted.
//   build/release/bench/local_pipeline/kelvane-local-pipeline [ROUNDS] [TEST_KERNEL]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "background_scheduler.h"
#include "local_pipeline.h"

namespace {

using namespace kelvane;

#ifndef KELVANE_TEST_TRANSLATOR_PATH
// A build that defines the path wins over this default, and a second command-line argument wins
// over both.
#define KELVANE_TEST_TRANSLATOR_PATH ""
#endif

// The test kernel's model format: magic line, direction, then "source\ttarget" entries.
QString modelFolder(const QTemporaryDir& dir, const QString& direction, const QStringList& entries) {
  // The folder is named after the direction and lies inside dir, so the returned path is good only
  // while the caller keeps dir alive.
  const QString folder = dir.filePath(direction);
  QDir().mkpath(folder);
  QFile model(folder + QStringLiteral("/model.intgemm.alphas.bin"));
  QFile vocab(folder + QStringLiteral("/vocab.spm"));
  if (!model.open(QIODevice::WriteOnly) || !vocab.open(QIODevice::WriteOnly)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(folder));
    std::exit(1);
  }
  // Each entry sits on a line of its own, so en-de starts with the magic line, then "direction
  // en-de", then "hello", a tab and "hallo". UTF-8 carries the Japanese source words.
  model.write("kelvane-test-model 1\ndirection " + direction.toUtf8() + '\n' + entries.join('\n').toUtf8() + '\n');
  vocab.write("vocabulary\n");
  return folder;
}

// The model calls of a run, timed as the translator's queue runs them.
class TimedKernel final : public LocalTranslateKernel {
 private:
  // Adds the duration of one call to modelMs, in milliseconds. It has to run inside onQueue,
  // because modelMs has no lock and relies on the queue for its ordering.
  template <class F>
  auto timed(F call) {
    QElapsedTimer timer;
    timer.start();
    // The result is held in a local so that the clock is read after the call has finished and
    // before the value is handed on.
    auto result = call();
    modelMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    return result;
  }

 public:
  // Both objects are held by reference and must outlive this one.
  TimedKernel(LocalTranslator& translator, KVLocalKernel& inner) : translator_(translator), inner_(inner) {}

  std::expected<KVTBlockTranslation, LocalTranslatorError> translateBlocks(const QString& direction,
                                                                           const QString& folder,
                                                                           const std::vector<int32_t>& counts,
                                                                           const QStringList& texts) override {
    // The timer starts inside the closure given to onQueue, so waiting for the queue and coming
    // back stay out of modelMs and count as overhead.
    return inner_.onQueue(
        [&] { return timed([&] { return translator_.translateBlocks(direction, folder, counts, texts); }); });
  }
  std::expected<std::vector<KVTAlignedText>, LocalTranslatorError> translateAligned(const QString& direction,
                                                                                    const QString& folder,
                                                                                    const QStringList& texts) override {
    // With no texts there is nothing to translate, so the answer is an empty list without a hop
    // onto the queue.
    if (texts.isEmpty()) return std::vector<KVTAlignedText>{};
    return inner_.onQueue(
        [&] { return timed([&] { return translator_.translateAligned(direction, folder, texts); }); });
  }
  std::expected<KVTJoinedLines, LocalTranslatorError> joinLines(const QStringList& lines) override {
    // Joins and splits are forwarded untimed, which leaves their cost in the overhead figure.
    return inner_.joinLines(lines);
  }
  std::expected<KVTSplitLines, LocalTranslatorError> splitLines(
      const QString& source, const std::vector<int32_t>& spans, const QString& target,
      const std::vector<KVTAlign>& aligns, const QString& pivot, const std::vector<KVTAlign>& pivotAligns) override {
    return inner_.splitLines(source, spans, target, aligns, pivot, pivotAligns);
  }

  double modelMs = 0;  // written on the queue, read after the run

 private:
  LocalTranslator& translator_;
  KVLocalKernel& inner_;
};

// Takes a copy because it sorts. An even count gives the upper of the two middle values: with 20
// values, index 10 is the eleventh smallest. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Text that is not a number becomes 0 and is raised to 1, so at least one round is always
  // measured and the statistics have a value to work on.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const QString kernelPath = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(KELVANE_TEST_TRANSLATOR_PATH);
  const auto library = loadTranslatorLibrary({kernelPath});
  if (!library) {
    std::fprintf(stderr, "the test kernel did not load: %s\n", qPrintable(library.error()));
    return 1;
  }

  QTemporaryDir dir;
  // There is no ja-de here, so Japanese has to pass through English. The ja-en targets are also
  // en-de sources, so one word can go from こんにちは to hello to hallo.
  const InstalledDirections installed = {
      {QStringLiteral("en-de"),
       modelFolder(dir, QStringLiteral("en-de"),
                   {QStringLiteral("hello\thallo"), QStringLiteral("world\twelt"), QStringLiteral("picture\tbild"),
                    QStringLiteral("the\tdas"), QStringLiteral("is\tist"), QStringLiteral("saved\tgespeichert")})},
      {QStringLiteral("ja-en"), modelFolder(dir, QStringLiteral("ja-en"),
                                            {QStringLiteral("こんにちは\thello"), QStringLiteral("世界\tworld"),
                                             QStringLiteral("写真\tpicture"), QStringLiteral("です\tis")})},
  };
  std::vector<LocalTranslateParagraph> paragraphs;
  for (int i = 0; i < 100; ++i) {
    // The running number makes each paragraph's text different from the others of its kind.
    paragraphs.push_back({{{QUuid::createUuid(), QStringLiteral("the picture %1 is saved hello world").arg(i)}}});
    paragraphs.push_back({{{QUuid::createUuid(), QStringLiteral("こんにちは 世界 %1").arg(i)},
                           {QUuid::createUuid(), QStringLiteral("写真 です")}}});
  }

  // The translator gets a pointer into library, which therefore has to stay alive as long as the
  // translator does.
  LocalTranslator translator([&] { return &*library; }, [] { return QStringLiteral("翻译内核不可用"); },
                             Clock::system(), BackgroundScheduler::shared());
  KVLocalKernel kernel(translator, *library);
  TimedKernel timed(translator, kernel);
  // The English paragraphs to the recogniser's languages only; the Japanese ones decide by kana.
  const KVLanguageDetector detector({QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ja")});

  std::vector<double> totals;
  std::vector<double> overheads;
  std::size_t translated = 0;
  // Runs one pass more than asked for: 20 rounds mean 21 runs, of which 20 are kept.
  for (int round = 0; round <= rounds; ++round) {
    // Cleared for each round, so that the subtraction below covers this round's model calls alone.
    timed.modelMs = 0;
    QElapsedTimer timer;
    timer.start();
    const auto result =
        LocalTranslatePipeline::translate(paragraphs, QStringLiteral("de"), detector, installed, timed, nullptr);
    const double total = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (!result) {
      std::fprintf(stderr, "the run failed: %s\n", qPrintable(result.error().description()));
      return 1;
    }
    translated = result->translations.size();
    if (round == 0) continue;  // the first round loads the models
    totals.push_back(total);
    // modelMs is read on the queue that writes it, after this round's additions. The total was
    // taken earlier, so this extra hop is not in it. A run of 12 ms with 9 ms of model calls gives
    // 3 ms.
    overheads.push_back(total - translator.queue().sync([&] { return timed.modelMs; }));
  }
  std::printf("local pipeline, %zu paragraphs, %zu lines translated, %d rounds\n", paragraphs.size(), translated,
              rounds);
  std::printf("  run        median %.2f ms, worst %.2f ms\n", median(totals),
              *std::max_element(totals.begin(), totals.end()));
  // The overheads are ranked separately from the totals, so the worst overhead may come from a
  // different round than the worst run.
  std::printf(
      "  overhead   median %.2f ms, worst %.2f ms (run minus the model calls on the queue: detection, grouping, joins, "
      "splits, queue hops)\n",
      median(overheads), *std::max_element(overheads.begin(), overheads.end()));
  return 0;
}
