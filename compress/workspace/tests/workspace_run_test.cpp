/*
 * Drives the workspace model over corpus images copied to a temporary folder and checks how a run
 * spreads work over its workers and which bytes each task ends with. Most tests replace parts of
 * the live engine with lambdas that count, delay, record or spoil calls and then use the real
 * functions, so scheduling and the output guard run as usual. The usual order is to build the
 * engine, make the model, add files, wait until it is idle, then read the tasks. One test skips
 * the model and checks the rule for keeping source bytes as a plain table.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <thread>

#include "heic_path.h"
#include "l10n.h"
#include "output_check.h"
#include "workspace_test_support.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::corpusFile;
using test::readFile;
using test::waitUntil;
using test::writeFile;

using WorkspaceRun = test::WorkspaceTest;

// Counts the engine calls in flight around the real bridge.
struct EngineCounter {
  std::atomic<int> inFlight{0};
  // Highest value inFlight has reached; it is only ever raised.
  std::atomic<int> peak{0};
  std::atomic<int> calls{0};
  // While true, calls stay inside the engine after being counted, so a run cannot end until the
  // test clears it.
  std::atomic<bool> hold{false};
};

// The lambda holds the counter by shared pointer, so the counter outlives the test's own handle
// for as long as a copy of the engine exists. HEIC re-encoding stays the live one.
KVWorkspaceEngine countingEngine(std::shared_ptr<EngineCounter> counter, int workers) {
  KVWorkspaceEngine engine = KVWorkspaceEngine::live();
  engine.workerCount = [workers] { return workers; };
  engine.compress = [counter](const QByteArray& data, const KVCompressOptions& options) {
    // The increment and the read are one atomic step, so each call gets a count that includes
    // itself.
    const int now = ++counter->inFlight;
    int seen = counter->peak.load();
    // A failed exchange reloads seen, so the loop ends once peak is at least now. If calls with 2
    // and 3 both read a peak of 1 and the 3 is stored first, the other fails, sees 3 and stops
    // without lowering it.
    while (now > seen && !counter->peak.compare_exchange_weak(seen, now)) {
    }
    ++counter->calls;
    // Long enough for the other workers to pile up behind the semaphore.
    std::this_thread::sleep_for(20ms);
    while (counter->hold.load()) std::this_thread::sleep_for(1ms);
    auto result = engineCompress(data, options);
    // Comes after the real compression, so the whole encode counts as in flight.
    --counter->inFlight;
    return result;
  };
  return engine;
}

int countWithStatus(const WorkspaceViewModel& model, KVTaskStatus status) {
  int n = 0;
  for (const KVFileTask* t : model.tasks()) n += t->status() == status ? 1 : 0;
  return n;
}

// Ten files against three workers. The limit is checked from both sides: the model's task statuses
// and the engine's own count of simultaneous calls. Expecting exactly 3 also fails a run that
// leaves permits unused.
TEST_F(WorkspaceRun, NoMoreTasksCompressAtOnceThanTheSemaphoreHasPermits) {
  KELVANE_REQUIRE_CORPUS("pngsuite");
  const char* names[] = {"basn0g02", "basn0g04", "basn0g08", "basn0g16", "basn2c08",
                         "basn2c16", "basn3p02", "basn3p04", "basn3p08", "basn6a08"};
  std::vector<QUrl> urls;
  for (const char* name : names) urls.push_back(copyCorpus(QStringLiteral("pngsuite/%1.png").arg(name)));
  auto counter = std::make_shared<EngineCounter>();
  makeModel(countingEngine(counter, 3));

  model->add(urls);
  ASSERT_EQ(model->tasks().size(), 10u);
  // Read straight after add, before any waiting: the run has already handed out its three permits
  // and left the other seven files queued.
  EXPECT_EQ(countWithStatus(*model, KVTaskStatus::compressing), 3);
  EXPECT_EQ(countWithStatus(*model, KVTaskStatus::queued), 7);
  int mostCompressing = 0;
  ASSERT_TRUE(waitUntil([&] {
    // Sampled on every poll, before the check that ends the wait, so the last poll counts too.
    mostCompressing = std::max(mostCompressing, countWithStatus(*model, KVTaskStatus::compressing));
    return !model->isRunning();
  }));
  EXPECT_EQ(mostCompressing, 3);
  EXPECT_EQ(counter->peak.load(), 3);
  EXPECT_EQ(counter->calls.load(), 10);
  // Every task has ended by the time the run reports it is over.
  EXPECT_EQ(countWithStatus(*model, KVTaskStatus::done), 10);
  for (const KVFileTask* t : model->tasks()) {
    ASSERT_TRUE(t->compressedData.has_value());
    EXPECT_TRUE(output_check::decodesAsImage(*t->compressedData));
    // The test sets no mode or format, so these are the defaults the model starts with.
    EXPECT_EQ(t->appliedOptions, (KVCompressOptions{KVQualityMode::smart(), KVOutputFormat::keep}));
  }
}

TEST_F(WorkspaceRun, FilesAddedDuringARunAreCompressedByTheNextRun) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png");
  auto counter = std::make_shared<EngineCounter>();
  // Set before the files are added, so the first run is certain to be still going when d.png and
  // e.png arrive.
  counter->hold = true;
  makeModel(countingEngine(counter, 2));
  model->add({copyCorpus("pngsuite/basn2c08.png", "a.png"), copyCorpus("pngsuite/basn2c08.png", "b.png"),
              copyCorpus("pngsuite/basn2c08.png", "c.png")});
  ASSERT_TRUE(model->isRunning());
  model->add({copyCorpus("pngsuite/basn2c08.png", "d.png"), copyCorpus("pngsuite/basn2c08.png", "e.png")});
  EXPECT_EQ(taskNamed("d.png")->status(), KVTaskStatus::queued);

  // Holds only the changes of isRunning: repeated signals with the same value collapse into one
  // entry.
  std::vector<bool> runningSeen;
  QObject scope;  // ends the connection before the locals it captures go
  // Connected while the first run is held. The expected list starts with false, so a changed
  // signal sent before that run ends would put a true in front and fail the test.
  QObject::connect(model.get(), &WorkspaceViewModel::changed, &scope, [&] {
    if (runningSeen.empty() || runningSeen.back() != model->isRunning()) runningSeen.push_back(model->isRunning());
  });
  counter->hold = false;
  // isRunning turns false between the two runs while two files are still queued. waitIdle also
  // looks at the task statuses, so that gap cannot end the wait early.
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(countWithStatus(*model, KVTaskStatus::done), 5);
  // Five calls for five files: the second run does not compress the first run's files again.
  EXPECT_EQ(counter->calls.load(), 5);
  // The first run's end started the second at once.
  EXPECT_EQ(runningSeen, (std::vector<bool>{false, true, false}));
}

// Follows the choice between source bytes and engine output through the live engine, with one file
// for each outcome.
TEST_F(WorkspaceRun, WhichBytesStand) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn0g01.png", "pngsuite/basn2c08.png", "bmp/palette.bmp",
                         "screenshot/alien-map-taj.jpg");
  const QUrl tinyPng = copyCorpus("pngsuite/basn0g01.png", "tiny.png");
  const QUrl tinyForWebp = copyCorpus("pngsuite/basn2c08.png", "towebp.png");
  const QUrl bmp = copyCorpus("bmp/palette.bmp");
  const QUrl photo = copyCorpus("screenshot/alien-map-taj.jpg", "photo.jpg");
  makeModel();
  model->setOutputFormat(KVOutputFormat::keep);
  model->add({tinyPng, bmp, photo});
  ASSERT_TRUE(waitIdle());

  // A PNG the engine cannot make smaller keeps its own bytes, without quality or score.
  const KVFileTask* png = taskNamed("tiny.png");
  ASSERT_EQ(png->status(), KVTaskStatus::done);
  EXPECT_EQ(*png->compressedData, readFile(tinyPng.toLocalFile()));
  EXPECT_EQ(png->result()->outputSize, png->result()->inputSize);
  EXPECT_EQ(png->result()->ratio, 1.0);
  // Both values would describe the encode that was thrown away, so the job leaves them unset when
  // the source stands.
  EXPECT_FALSE(png->result()->qualityUsed.has_value());
  EXPECT_FALSE(png->result()->perceptualScore.has_value());

  // A BMP always takes the engine's output (a PNG).
  const KVFileTask* b = taskNamed("palette.bmp");
  ASSERT_EQ(b->status(), KVTaskStatus::done);
  EXPECT_EQ(b->result()->outputFormat, KVConcreteFormat::png);
  EXPECT_NE(*b->compressedData, readFile(bmp.toLocalFile()));
  EXPECT_EQ(b->result()->outputSize, static_cast<std::uint64_t>(b->compressedData->size()));

  // A photo that gets smaller stands with the engine's quality and score.
  const KVFileTask* jpg = taskNamed("photo.jpg");
  ASSERT_EQ(jpg->status(), KVTaskStatus::done);
  EXPECT_LT(jpg->result()->outputSize, jpg->result()->inputSize);
  EXPECT_DOUBLE_EQ(jpg->result()->ratio,
                   static_cast<double>(jpg->result()->outputSize) / static_cast<double>(jpg->result()->inputSize));
  EXPECT_TRUE(jpg->result()->qualityUsed.has_value());
  EXPECT_FALSE(jpg->result()->outputIsHeicPassthrough);

  // A conversion stands even when it is larger: the formats differ.
  model->clearAll();
  model->setOutputFormat(KVOutputFormat::webp);
  model->add({tinyForWebp});
  ASSERT_TRUE(waitIdle());
  // The list was cleared before the conversion, so the first task is the new file.
  const KVFileTask* webp = model->tasks()[0];
  ASSERT_EQ(webp->status(), KVTaskStatus::done);
  EXPECT_EQ(webp->result()->outputFormat, KVConcreteFormat::webp);
  EXPECT_GT(webp->result()->outputSize, webp->result()->inputSize);
  // WebP files are RIFF containers, so the bytes themselves confirm the format the result reports.
  EXPECT_TRUE(webp->compressedData->startsWith("RIFF"));
}

// The test creates none of these files, so the source format has to come from the path alone. The
// rows cover the size boundary (100 of 100 stands, 99 does not), upper-case and alternative
// extensions, differing formats, and a path without an extension, which matches no output.
TEST(WorkspaceJob, SourceBytesStandOnlyForTheSameFormatWhenNotSmaller) {
  using F = KVConcreteFormat;
  struct Case {
    const char* source;
    F output;
    std::uint64_t outSize, inSize;
    bool stands;
  } cases[] = {
      {"/a/x.png", F::png, 100, 100, true},   {"/a/x.png", F::png, 99, 100, false},
      {"/a/x.PNG", F::png, 120, 100, true},   {"/a/x.png", F::webp, 120, 100, false},
      {"/a/x.jpeg", F::jpeg, 120, 100, true}, {"/a/x.jpg", F::png, 120, 100, false},
      {"/a/x.bmp", F::png, 120, 100, false},  {"/a/x.heic", F::jpeg, 120, 100, false},
      {"/a/x.gif", F::gif, 100, 100, true},   {"/a/x.tif", F::tiff, 101, 100, true},
      {"/a/x.webp", F::webp, 101, 100, true}, {"/a/x.avif", F::avif, 101, 100, true},
      {"/a/x", F::png, 120, 100, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sourceBytesStand(QUrl::fromLocalFile(c.source), c.output, c.outSize, c.inSize), c.stands)
        << c.source << " " << c.outSize;
}

// Wraps the real re-encoder to record the quality it used, then checks that the task's result
// agrees with it.
TEST_F(WorkspaceRun, HEICKeptAsHEICIsReencodedAtTheModesQuality) {
  KELVANE_REQUIRE_TOOLS("heif-enc");
  KELVANE_REQUIRE_CORPUS("screenshot/2zinnias-i.png");
  const QUrl made = makeHeic("made.heic");
  const QByteArray source = readFile(made.toLocalFile());
  ASSERT_FALSE(source.isEmpty());
  struct Case {
    KVQualityMode mode;
    double quality;
  } cases[] = {
      {KVQualityMode::highFidelity(), 0.85},
      {KVQualityMode::custom(1), 0.01},
      {KVQualityMode::custom(100), 1.0},
      {KVQualityMode::extreme(), 0.55},
  };
  for (const auto& c : cases) {
    // A new, empty value for each case: if the engine were not called, the comparison with the
    // expected quality below would fail.
    auto used = std::make_shared<std::optional<double>>();
    KVWorkspaceEngine engine = KVWorkspaceEngine::live();
    engine.reencodeHEIC = [used](const QByteArray& data, const KVQualityMode& mode) {
      KVHEICReencode out = reencodeHEIC(data, mode);
      *used = out.quality;
      return out;
    };
    makeModel(engine);
    model->setQualityMode(c.mode);
    const QString name = QStringLiteral("IMG_%1.HEIC").arg(c.quality);
    writeFile(at(name), source);
    const QUrl url = QUrl::fromLocalFile(at(name));
    model->add({url});
    ASSERT_TRUE(waitIdle());
    const KVFileTask* t = model->tasks()[0];
    SCOPED_TRACE(c.quality);
    ASSERT_EQ(t->status(), KVTaskStatus::done);
    EXPECT_EQ(*used, c.quality);
    const KVTaskResult& r = *t->result();
    EXPECT_TRUE(r.outputIsHeicPassthrough);
    EXPECT_FALSE(r.perceptualScore.has_value());
    EXPECT_EQ(r.inputSize, static_cast<std::uint64_t>(source.size()));
    // Whether the new file is smaller is up to the encoder, so either outcome is accepted, but
    // each must be consistent in its bytes, quality and ratio.
    if (r.outputSize < r.inputSize) {
      // The result stores quality as a whole number: 0.85 becomes 85.
      EXPECT_EQ(r.qualityUsed, static_cast<std::uint8_t>(std::lround(c.quality * 100)));
      EXPECT_NE(*t->compressedData, source);
      EXPECT_TRUE(output_check::decodesAsImage(*t->compressedData));
    } else {
      // Not smaller: the source stands.
      EXPECT_FALSE(r.qualityUsed.has_value());
      EXPECT_EQ(*t->compressedData, source);
      EXPECT_EQ(r.ratio, 1.0);
    }
    model->clearAll();
  }
}

// Five files in one run: one succeeds and four go wrong in different ways, showing that neither an
// exception nor a refused output stops the tasks after it.
TEST_F(WorkspaceRun, AFailureStaysWithItsOwnTask) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png", "heif/park.heic");
  for (const char* name : {"ok.png", "gone.png", "throws.png", "garbage.png"})
    copyCorpus("pngsuite/basn2c08.png", QString::fromLatin1(name));
  copyCorpus("heif/park.heic", "photo.heic");
  KVWorkspaceEngine engine = KVWorkspaceEngine::live();
  // With a single worker the files after the first have to wait, which leaves time to delete
  // gone.png before its job reads it.
  engine.workerCount = [] { return 1; };
  engine.compress = [](const QByteArray& data, const KVCompressOptions& options) -> KVEngineResult<KVCompressResult> {
    auto result = engineCompress(data, options);
    // The markers act only on a successful compression, so the failures checked below come from
    // the lambda and not from the appended bytes.
    if (result) {
      // Marked sources: the test changes their bytes' tail so they can be recognised here.
      if (data.endsWith("THROW")) throw std::runtime_error("not an engine error");
      if (data.endsWith("GARBAGE")) result->data = QByteArray("not an image at all");
    }
    return result;
  };
  // No data is enough for the job to block the task; the quality given here is not read.
  engine.reencodeHEIC = [](const QByteArray&, const KVQualityMode&) { return KVHEICReencode{std::nullopt, 0.72}; };
  {
    // The block closes the file at its end, so the appended bytes are written out before the model
    // reads it.
    QFile f(at("throws.png"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("THROW");
  }
  {
    QFile f(at("garbage.png"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("GARBAGE");
  }
  makeModel(engine);
  // The order matters: ok.png must come first to occupy the only worker while gone.png is removed.
  model->add({QUrl::fromLocalFile(at("ok.png")), QUrl::fromLocalFile(at("gone.png")),
              QUrl::fromLocalFile(at("throws.png")), QUrl::fromLocalFile(at("garbage.png")),
              QUrl::fromLocalFile(at("photo.heic"))});
  // One worker: the first file is being compressed, the rest wait; one of them vanishes.
  ASSERT_TRUE(QFile::remove(at("gone.png")));
  ASSERT_TRUE(waitIdle());

  EXPECT_EQ(taskNamed("ok.png")->status(), KVTaskStatus::done);
  EXPECT_EQ(taskNamed("gone.png")->status(), KVTaskStatus::failed);
  EXPECT_EQ(taskNamed("gone.png")->error(), KVEngineError::unreadable(KVUnreadableCause::missing));
  EXPECT_EQ(taskNamed("throws.png")->status(), KVTaskStatus::failed);
  // The job catches whatever the engine throws and reports it as status -1; the exception's text
  // is not kept.
  EXPECT_EQ(taskNamed("throws.png")->error(), KVEngineError::fromStatus(-1));
  EXPECT_EQ(taskNamed("garbage.png")->status(), KVTaskStatus::guardBlocked);
  EXPECT_EQ(taskNamed("garbage.png")->guardReason(), l10n::localizedString("desktop.safe.errUndecodable"));
  // A blocked outcome carries no data, so the refused bytes never reach the task.
  EXPECT_FALSE(taskNamed("garbage.png")->compressedData.has_value());
  EXPECT_EQ(taskNamed("photo.heic")->status(), KVTaskStatus::guardBlocked);
  EXPECT_EQ(taskNamed("photo.heic")->guardReason(), l10n::localizedString("desktop.note.heicReencodeFailed"));
}

}  // namespace
}  // namespace kelvane
