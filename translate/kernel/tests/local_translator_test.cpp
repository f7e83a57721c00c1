/*
 * Runs LocalTranslator against the test kernel and judges it by its results, the kernel's load and
 * free counts, and the log text. Tests write small model folders whose extra lines make the kernel
 * fail in chosen ways, then send work through the translator's own queue. Time is virtual: timers
 * and idle ages move only when a test advances the clock, so the idle minute costs no waiting. The
 * kernel's counts and the log run on from test to test, so the fixture and the tests take a
 * reading first and compare against it. The last test needs no translator and checks the memory
 * pressure rule by itself.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "desktop_testing.h"
#include "kernel_testing.h"
#include "local_translator.h"
#include "log.h"

namespace kelvane {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of LocalTranslatorError; inside the unnamed namespace below it would not be found and failures
// would print less readable values.
void PrintTo(const LocalTranslatorError& error, std::ostream* os) { *os << error.description().toStdString(); }

namespace {

using namespace std::chrono_literals;
using Code = LocalTranslatorError::Code;

// Source word, tab, target word. A word with no entry comes back marked, as 猫 does in "[?猫]".
const QStringList kDictionary = {QStringLiteral("你好\thello"), QStringLiteral("世界\tworld"),
                                 QStringLiteral("图片\tpicture"), QStringLiteral("翻译\ttranslation")};

// Gives each test a new translator over the shared test kernel, with its own temporary folder and
// clock, and checks afterwards that the kernel got back what it handed out.
class LocalTranslatorTest : public ::testing::Test {
 protected:
  // The counts are read before the translator exists, so whatever it loads falls between this
  // reading and the one in TearDown.
  void SetUp() override {
    test::programHome();
    before = test::kernelStats();
    // Starts out empty, so the memory figures of the machine running the tests play no part; a
    // test that wants pressure writes its own file here.
    QDir().mkpath(procRoot());
    // The first callback reads kernelAvailable when it is called, not now, so a test can still
    // take the kernel away after SetUp. The one virtual clock fills both clock arguments, which
    // keeps timers and time stamps in step.
    translator = std::make_unique<LocalTranslator>(
        [this]() -> const KVTranslatorLibrary* { return kernelAvailable ? &test::testKernel() : nullptr; },
        [] { return QStringLiteral("未找到 libkelvane_translator.so（候选：[]）"); }, clock, clock, procRoot());
  }

  void TearDown() override {
    // The translator goes first: models still cached at the end of a test are freed by its
    // destruction, and would otherwise count as live below.
    translator.reset();
    // Every model loaded has been freed, and every output the kernel handed out given back.
    const kvt_test_stats_record after = test::kernelStats();
    // Differences, not totals, because the test kernel stays loaded for the whole test program and
    // its counts include earlier tests.
    EXPECT_EQ(after.loads - before.loads, after.frees - before.frees);
    EXPECT_EQ(after.live_models, before.live_models);
    EXPECT_EQ(after.live_outputs, before.live_outputs);
  }

  QString procRoot() const { return dir.filePath(QStringLiteral("proc")); }

  // A model folder named after its direction, with the dictionary and `extra` lines.
  QString folder(const QString& direction, const QStringList& extra = {}) {
    // A second call for the same direction overwrites the model file in the same folder. A model
    // already loaded from there does not change, so a test that rewrites a folder evicts it first.
    return test::writeModelFolder(dir.filePath(direction), direction, kDictionary + extra);
  }

  template <class F>
  auto onQueue(F job) {
    // Blocks until the job has run on the translator's queue and hands back its result, so a test
    // can inspect queue-bound state without racing the timers' work.
    return translator->queue().sync(std::move(job));
  }

  // Moves virtual time on, then waits for the work its timers handed to the queue.
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    // The empty job lines up behind the work already queued. Without it a test could read the log
    // or the kernel's counts, which do not go through the queue, too early.
    onQueue([] {});
  }

  // One job of the translation pipeline: a block translation followed by the idle timer's re-arm.
  std::expected<KVTBlockTranslation, LocalTranslatorError> job(const QString& direction, const QString& where,
                                                               const QStringList& texts = {QStringLiteral("你好")}) {
    // Both calls share one queue job, so nothing else on the queue comes between them, and the
    // timer is re-armed after a failed translation too. The single count puts all texts into one
    // block: three texts give the counts {3} and therefore one split method.
    return onQueue([&] {
      auto result = translator->translateBlocks(direction, where, {static_cast<int32_t>(texts.size())}, texts);
      translator->scheduleIdleUnload();
      return result;
    });
  }

  // The lists the tests expect are in alphabetical order, not in order of loading or use.
  QStringList loaded() {
    return onQueue([this] { return translator->loadedDirections(); });
  }

  // Takes a position from logSize(), so a test sees only the lines written after that point and
  // not those of earlier tests in the same log.
  QString logSince(qsizetype start) { return test::loggedText(test::programHome()).mid(start); }
  qsizetype logSize() { return test::loggedText(test::programHome()).size(); }

  QTemporaryDir dir;
  // Begins well away from the zero of WallTime and is moved by advance() alone.
  VirtualClock clock{WallTime{} + 1000h};
  // Set to false, it makes the translator's next request for the kernel come back null.
  bool kernelAvailable = true;
  kvt_test_stats_record before{};
  std::unique_ptr<LocalTranslator> translator;
};

// Failures while loading: the kernel's status picks the code, its own text is kept as the message,
// and the direction is attached.
TEST_F(LocalTranslatorTest, KernelStatusesBecomeCodesWithTheKernelsTextAndTheDirection) {
  const struct {
    const char* name;
    QStringList model;  // the model file's lines after the direction
    Code code;
    QString message;
  } cases[] = {
      {"-1", {QStringLiteral("load_status=-1")}, Code::invalidArg, QStringLiteral("injected load status -1")},
      {"-2", {QStringLiteral("load_status=-2")}, Code::io, QStringLiteral("injected load status -2")},
      {"-3", {QStringLiteral("load_status=-3")}, Code::model, QStringLiteral("injected load status -3")},
      {"-4", {QStringLiteral("load_status=-4")}, Code::translate, QStringLiteral("injected load status -4")},
      {"-5 every time", {QStringLiteral("load_status=-5")}, Code::oom, QStringLiteral("injected load status -5")},
      {"-6", {QStringLiteral("load_status=-6")}, Code::internalError, QStringLiteral("injected load status -6")},
      {"-7", {QStringLiteral("load_status=-7")}, Code::unsupported, QStringLiteral("injected load status -7")},
      {"-42", {QStringLiteral("load_status=-42")}, Code::internalError, QStringLiteral("injected load status -42")},
      {"0 without a model", {QStringLiteral("null_model")}, Code::internalError, QStringLiteral("kvt_model_load 失败")},
      {"malformed model",
       {QStringLiteral("a line that is neither")},
       Code::model,
       QStringLiteral("malformed model: line 3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString direction = QStringLiteral("zh-Hans-en");
    // Models are cached by folder, so a folder per case keeps the cases apart although they share
    // a direction.
    const QString where = test::writeModelFolder(dir.filePath(QString::fromLatin1(c.name)), direction, c.model);
    const auto result = job(direction, where);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (LocalTranslatorError{c.code, c.message, direction}));
    // A failed load must leave no entry behind, or the next job would be given a model that does
    // not exist.
    EXPECT_TRUE(loaded().isEmpty());
  }
  // A folder without its files is an I/O fault of the direction's pack.
  const QString empty = dir.filePath(QStringLiteral("empty"));
  QDir().mkpath(empty);
  const auto missing = job(QStringLiteral("ja-en"), empty);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, Code::io);
  // An I/O error is blamed on the model files, unlike the missing kernel further down, which is no
  // fault of any model.
  EXPECT_TRUE(LocalTranslatorError::isModelFault(missing.error().code));
  EXPECT_EQ(missing.error().description(), QStringLiteral("LocalTranslatorError(io, dir=ja-en): cannot open ") + empty +
                                               QStringLiteral("/model.intgemm.alphas.bin"));
}

// Failures after a successful load: the model normally stays cached, but running out of memory
// empties the whole cache.
TEST_F(LocalTranslatorTest, TranslationStatusesFailTheJobAndOutOfMemoryFreesEveryModel) {
  const QString other = folder(QStringLiteral("en-zh-Hans"));
  const struct {
    const char* status;
    Code code;
    bool everythingFreed;
  } cases[] = {{"-4", Code::translate, false}, {"-5", Code::oom, true}, {"-42", Code::internalError, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Loaded anew in each round, since the out-of-memory round drops this model as well; it shows
    // whether an error in one direction touches another.
    ASSERT_TRUE(job(QStringLiteral("en-zh-Hans"), other, {QStringLiteral("hello")}).has_value());
    const QString direction = QStringLiteral("zh-Hans-en");
    const QString where = folder(direction, {QStringLiteral("translate_status=") + QLatin1String(c.status)});
    const auto blocks = job(direction, where);
    ASSERT_FALSE(blocks.has_value());
    EXPECT_EQ(blocks.error(),
              (LocalTranslatorError{c.code, QStringLiteral("injected translate status ") + c.status, direction}));
    // The aligned call has to report the same error as the block call. In the -5 round it first
    // loads the model again, because the block call has just freed everything.
    const auto aligned =
        onQueue([&] { return translator->translateAligned(direction, where, {QStringLiteral("你好")}); });
    ASSERT_FALSE(aligned.has_value());
    EXPECT_EQ(aligned.error(), blocks.error());
    const QStringList left = c.everythingFreed ? QStringList{} : QStringList{QStringLiteral("en-zh-Hans"), direction};
    EXPECT_EQ(loaded(), left);
    // The next round writes another status into this same folder; a model still cached would go on
    // answering with the old one. After the -5 round there is nothing left to evict.
    translator->evict(where);
  }
}

TEST_F(LocalTranslatorTest, TranslatesBlocksAndAlignedTexts) {
  const QString direction = QStringLiteral("zh-Hans-en");
  const QString where = folder(direction);
  const auto blocks =
      job(direction, where, {QStringLiteral("你好 世界"), QStringLiteral("图片"), QStringLiteral("翻译 猫")});
  ASSERT_TRUE(blocks.has_value()) << blocks.error().description().toStdString();
  EXPECT_EQ(blocks->translations, (std::vector<QString>{QStringLiteral("hello world"), QStringLiteral("picture"),
                                                        QStringLiteral("translation [?猫]")}));
  // One entry per block, not per text: job() sent the three texts as a single block.
  EXPECT_EQ(blocks->methods, std::vector<KVTSplitMethod>{KVTSplitMethod::aligned});

  // An empty text keeps its place in the result, with no translation and no alignments. The
  // offsets count UTF-8 bytes, three to each of these characters, so 世界 starts at 6 + 1 for the
  // space = 7, where counting characters would give 3.
  const auto aligned = onQueue([&] {
    return translator->translateAligned(direction, where, {QStringLiteral("你好 世界"), QString()});
  });
  ASSERT_TRUE(aligned.has_value());
  // Byte offsets: "你好" is bytes 0-6 of the source, "世界" 7-13.
  EXPECT_EQ(*aligned,
            (std::vector<KVTAlignedText>{{QStringLiteral("hello world"), {{0, 5, 0, 6, 1.0f}, {6, 11, 7, 13, 1.0f}}},
                                         {QString(), {}}}));

  const QString proportional = QStringLiteral("ja-en");
  const QString split = folder(proportional, {QStringLiteral("split=proportional")});
  // The counts share out the texts in order: 你好 is the first block, 世界 and 图片 the second. They add
  // up to the three texts, and two blocks give two methods.
  const auto two = onQueue([&] {
    return translator->translateBlocks(proportional, split, {1, 2},
                                       {QStringLiteral("你好"), QStringLiteral("世界"), QStringLiteral("图片")});
  });
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->methods, (std::vector<KVTSplitMethod>{KVTSplitMethod::proportional, KVTSplitMethod::proportional}));
}

TEST_F(LocalTranslatorTest, WithoutAKernelEveryCallIsUnavailableWithTheLoadersText) {
  // Takes effect although the translator already exists, because its callback looks at the flag on
  // each call.
  kernelAvailable = false;
  const auto result = job(QStringLiteral("zh-Hans-en"), folder(QStringLiteral("zh-Hans-en")));
  ASSERT_FALSE(result.has_value());
  // The error carries no direction, since the missing kernel concerns them all; the description
  // shows that as "dir=-".
  EXPECT_EQ(result.error(),
            (LocalTranslatorError{Code::unavailable, QStringLiteral("未找到 libkelvane_translator.so（候选：[]）"),
                                  std::nullopt}));
  EXPECT_EQ(result.error().description(),
            QStringLiteral("LocalTranslatorError(unavailable, dir=-): 未找到 libkelvane_translator.so（候选：[]）"));
  EXPECT_FALSE(LocalTranslatorError::isModelFault(result.error().code));
}

// Two models fit. Last uses are en-zh-Hans at 1 s and zh-Hans-en at 2 s when ja-en arrives at 3 s,
// so en-zh-Hans goes, although zh-Hans-en was loaded first.
TEST_F(LocalTranslatorTest, AThirdDirectionEvictsTheLeastRecentlyUsedAndLogsIt) {
  const QString a = folder(QStringLiteral("zh-Hans-en"));
  const QString b = folder(QStringLiteral("en-zh-Hans"));
  const QString c = folder(QStringLiteral("ja-en"));
  const qsizetype start = logSize();
  ASSERT_TRUE(job(QStringLiteral("zh-Hans-en"), a).has_value());
  advance(1s);
  ASSERT_TRUE(job(QStringLiteral("en-zh-Hans"), b, {QStringLiteral("hello")}).has_value());
  advance(1s);
  // Asking for a loaded folder again gives the same model and only dates its use.
  const int32_t loads = test::kernelStats().loads;
  // This use moves zh-Hans-en ahead of en-zh-Hans; without it the third load would evict
  // zh-Hans-en.
  const auto first = onQueue([&] { return translator->model(QStringLiteral("zh-Hans-en"), a, test::testKernel()); });
  const auto again = onQueue([&] { return translator->model(QStringLiteral("zh-Hans-en"), a, test::testKernel()); });
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(test::kernelStats().loads, loads);
  advance(1s);
  ASSERT_TRUE(job(QStringLiteral("ja-en"), c).has_value());
  EXPECT_EQ(loaded(), (QStringList{QStringLiteral("ja-en"), QStringLiteral("zh-Hans-en")}));
  const QString log = logSince(start);
  EXPECT_EQ(log.count(QStringLiteral("[INFO] [translate] 翻译模型 LRU 卸载：en-zh-Hans\n")), 1) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("LRU 卸载：zh-Hans-en")));
  // The time reads 0 ms because the virtual clock stands still during a load.
  EXPECT_EQ(log.count(QStringLiteral("[INFO] [translate] 翻译模型已加载：ja-en，耗时 0 ms\n")), 1);
}

TEST_F(LocalTranslatorTest, OutOfMemoryRetriesOnceAfterFreeingTheOtherModels) {
  // `times` is how many load attempts fail. With 1 the retry succeeds; with 2 the retry fails too
  // and its error is returned, so there is no third attempt.
  const struct {
    const char* name;
    int times;
    bool loads;
  } cases[] = {{"once", 1, true}, {"twice", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString other = folder(QStringLiteral("en-zh-Hans"));
    ASSERT_TRUE(job(QStringLiteral("en-zh-Hans"), other, {QStringLiteral("hello")}).has_value());
    const QString direction = QStringLiteral("zh-Hans-en");
    const QString where =
        test::writeModelFolder(dir.filePath(QString::fromLatin1(c.name)), direction,
                               kDictionary + QStringList{QStringLiteral("load_status=-5 times=%1").arg(c.times)});
    const qsizetype start = logSize();
    // Read after the other model is loaded, so the one free expected below is that model's; failed
    // attempts add none.
    const int32_t frees = test::kernelStats().frees;
    const auto result = job(direction, where);
    // The other model was freed before the second attempt.
    EXPECT_EQ(test::kernelStats().frees, frees + 1);
    EXPECT_EQ(logSince(start).count(
                  QStringLiteral("[WARN] [translate] 加载翻译模型内存不足，卸载其余模型后重试：zh-Hans-en\n")),
              1);
    if (c.loads) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->translations, std::vector<QString>{QStringLiteral("hello")});
      EXPECT_EQ(loaded(), QStringList{direction});
      // Left in the cache, this model would be a second one to free in the next round, and the
      // expected single free would no longer hold.
      translator->evict(where);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(),
                (LocalTranslatorError{Code::oom, QStringLiteral("injected load status -5"), direction}));
      EXPECT_TRUE(loaded().isEmpty());
    }
  }
}

TEST_F(LocalTranslatorTest, ARejectedShortlistLoadsFromALinkedMirrorWithoutIt) {
  const QString direction = QStringLiteral("zh-Hans-en");
  const QString where = folder(direction, {QStringLiteral("reject_shortlist")});
  // The first is the shortlist the kernel refuses, the second a file that has nothing to do with
  // the model; neither may turn up in the mirror.
  for (const char* name : {"lex.s2t.bin", "notes.txt"}) {
    QFile file(where + QLatin1Char('/') + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a model file");
  }
  const qsizetype start = logSize();
  const auto result = job(direction, where);
  ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
  EXPECT_EQ(result->translations, std::vector<QString>{QStringLiteral("hello")});
  const QString mirror = where + QStringLiteral("/noshortlist");
  // Hidden entries are listed too, so a leftover dot file would fail the comparison.
  EXPECT_EQ(QDir(mirror).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{QStringLiteral("model.intgemm.alphas.bin"), QStringLiteral("vocab.spm")}));
  // Linked, not copied: stat counts two names for each file.
  QProcess stat;
  // %h prints the number of hard links. A copy, or a symbolic link, would show 1.
  stat.start(QStringLiteral("stat"),
             {QStringLiteral("-c"), QStringLiteral("%h"), mirror + QStringLiteral("/model.intgemm.alphas.bin"),
              mirror + QStringLiteral("/vocab.spm")});
  ASSERT_TRUE(stat.waitForFinished(60000));
  EXPECT_EQ(stat.readAllStandardOutput(), QByteArray("2\n2\n"));
  EXPECT_EQ(logSince(start).count(QStringLiteral(
                "[WARN] [translate] 翻译模型短名单与内核不兼容，改为不带短名单加载（较慢）：zh-Hans-en\n")),
            1);
  // Cached under the folder asked for.
  const int32_t loads = test::kernelStats().loads;
  ASSERT_TRUE(job(direction, where).has_value());
  EXPECT_EQ(test::kernelStats().loads, loads);

  // A mirror that cannot be made leaves the kernel's error standing, and says why.
  const QString blocked = folder(QStringLiteral("ja-en"), {QStringLiteral("reject_shortlist")});
  // A plain file takes the name "noshortlist", so the mirror folder of that name cannot be
  // created.
  for (const char* name : {"lex.s2t.bin", "noshortlist"}) {
    QFile file(blocked + QLatin1Char('/') + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const qsizetype blockedStart = logSize();
  const auto refused = job(QStringLiteral("ja-en"), blocked);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, Code::model);
  EXPECT_TRUE(refused.error().message.contains(QStringLiteral("shortlist")));
  EXPECT_TRUE(logSince(blockedStart).contains(QStringLiteral("[ERROR] [translate] 建无短名单镜像失败 — ")));
}

TEST_F(LocalTranslatorTest, IdleModelsAreFreedAMinuteAfterTheLastJobUnlessAHoldIsOpen) {
  const QString a = folder(QStringLiteral("zh-Hans-en"));
  const QString b = folder(QStringLiteral("en-zh-Hans"));
  // An open hold keeps the idle timer from being armed at all, so even two minutes without a job
  // free nothing.
  translator->hold();
  ASSERT_TRUE(job(QStringLiteral("zh-Hans-en"), a).has_value());
  EXPECT_FALSE(onQueue([this] { return translator->idleTimerPending(); }));
  advance(120s);
  EXPECT_EQ(loaded(), QStringList{QStringLiteral("zh-Hans-en")});

  // Released: the timer runs from now. A model used 59.6 s before it fires counts as idle, one
  // used 59 s before waits for the next round.
  translator->release();
  EXPECT_TRUE(onQueue([this] { return translator->idleTimerPending(); }));
  advance(400ms);
  // Calls model() and not job(), because job() would re-arm the timer and move the moment it
  // fires.
  ASSERT_TRUE(onQueue([&] { return translator->model(QStringLiteral("en-zh-Hans"), b, test::testKernel()); }));
  const qsizetype start = logSize();
  advance(59600ms);
  EXPECT_TRUE(loaded().isEmpty());
  EXPECT_EQ(logSince(start).count(
                QStringLiteral("[INFO] [translate] 翻译模型空闲 60 s 已释放：[\"en-zh-Hans\", \"zh-Hans-en\"]\n")),
            1);
  // Nothing loaded: the timer is not armed again, and the memory watch has stopped.
  EXPECT_FALSE(onQueue([this] { return translator->idleTimerPending(); }));
  EXPECT_FALSE(onQueue([this] { return translator->memoryPressure().watching(); }));

  // The timer is set to fire 60 s from here. en-zh-Hans, used 1 s later, is then only 59 s idle,
  // so it stays and the timer is armed again; the following round frees it.
  ASSERT_TRUE(job(QStringLiteral("zh-Hans-en"), a).has_value());
  advance(1s);
  ASSERT_TRUE(onQueue([&] { return translator->model(QStringLiteral("en-zh-Hans"), b, test::testKernel()); }));
  advance(59s);
  EXPECT_EQ(loaded(), QStringList{QStringLiteral("en-zh-Hans")});
  EXPECT_TRUE(onQueue([this] { return translator->idleTimerPending(); }));
  advance(60s);
  EXPECT_TRUE(loaded().isEmpty());

  // A release without a hold keeps the count at 0 and arms the timer while models are loaded.
  ASSERT_TRUE(onQueue([&] { return translator->model(QStringLiteral("zh-Hans-en"), a, test::testKernel()); }));
  // Were the count to drop to -1, the next hold() would only bring it back to 0 and protect
  // nothing.
  translator->release();
  EXPECT_EQ(onQueue([this] { return translator->holds(); }), 0);
  EXPECT_TRUE(onQueue([this] { return translator->idleTimerPending(); }));
  // Every model the kernel loaded has been freed.
  advance(60s);
  const kvt_test_stats_record stats = test::kernelStats();
  // Five loads: both directions in the first round, both again in the second, and zh-Hans-en for
  // the release without a hold.
  EXPECT_EQ(stats.loads - before.loads, 5);
  EXPECT_EQ(stats.frees - before.frees, 5);
  EXPECT_EQ(stats.live_models, before.live_models);
}

// When pressure strikes at 60 s, zh-Hans-en has been idle for 60 s and en-zh-Hans for 30 s. The
// hold saves only the second; with the hold released, even a model just used is freed.
TEST_F(LocalTranslatorTest, MemoryPressureFreesModelsIdleForAMinuteWhileHeldAndAllOtherwise) {
  const QString a = folder(QStringLiteral("zh-Hans-en"));
  const QString b = folder(QStringLiteral("en-zh-Hans"));
  translator->hold();
  ASSERT_TRUE(job(QStringLiteral("zh-Hans-en"), a).has_value());
  advance(30s);
  ASSERT_TRUE(job(QStringLiteral("en-zh-Hans"), b, {QStringLiteral("hello")}).has_value());
  advance(30s);
  const qsizetype start = logSize();
  onQueue([this] { translator->memoryPressure().trigger(); });
  EXPECT_EQ(loaded(), QStringList{QStringLiteral("en-zh-Hans")});
  EXPECT_EQ(logSince(start).count(QStringLiteral("[INFO] [translate] 系统内存压力：卸载空闲翻译模型（2 个已加载）\n")),
            1);

  translator->release();
  // Brings the cache back to two models, one of them used this instant, so the empty list below
  // shows that age no longer counts.
  ASSERT_TRUE(job(QStringLiteral("zh-Hans-en"), a).has_value());
  onQueue([this] { translator->memoryPressure().trigger(); });
  EXPECT_TRUE(loaded().isEmpty());
}

// The models here are freed within 10 s of their last use, long before the idle timer is due, so
// only the pressure poll can have done it.
TEST_F(LocalTranslatorTest, ThePollFindsPressureInTheKernelsStallFigures) {
  const QString a = folder(QStringLiteral("zh-Hans-en"));
  ASSERT_TRUE(job(QStringLiteral("zh-Hans-en"), a).has_value());
  EXPECT_TRUE(onQueue([this] { return translator->memoryPressure().watching(); }));
  QDir().mkpath(procRoot() + QStringLiteral("/pressure"));
  QFile psi(procRoot() + QStringLiteral("/pressure/memory"));
  ASSERT_TRUE(psi.open(QIODevice::WriteOnly));
  // An avg10 of 2.00 is below the limit of 10, so the poll within the next 5 s leaves the model
  // alone.
  psi.write("some avg10=2.00 avg60=1.00 avg300=0.50 total=12345\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
  psi.close();
  advance(5s);
  EXPECT_EQ(loaded(), QStringList{QStringLiteral("zh-Hans-en")});
  // Opening for writing alone truncates the file, so the new figures replace the old ones and the
  // next poll reads 25.40.
  ASSERT_TRUE(psi.open(QIODevice::WriteOnly));
  psi.write("some avg10=25.40 avg60=6.00 avg300=1.00 total=99999\nfull avg10=3.00 avg60=0.00 avg300=0.00 total=9\n");
  psi.close();
  advance(5s);
  EXPECT_TRUE(loaded().isEmpty());
  EXPECT_FALSE(onQueue([this] { return translator->memoryPressure().watching(); }));
}

TEST_F(LocalTranslatorTest, EvictingAFolderMakesTheNextUseLoadItAfresh) {
  const QString a = folder(QStringLiteral("zh-Hans-en"));
  ASSERT_TRUE(job(QStringLiteral("zh-Hans-en"), a).has_value());
  const int32_t loads = test::kernelStats().loads;
  translator->evict(a);
  // Evicting a folder that was never loaded has no effect.
  translator->evict(dir.filePath(QStringLiteral("never-loaded")));
  EXPECT_TRUE(loaded().isEmpty());
  ASSERT_TRUE(job(QStringLiteral("zh-Hans-en"), a).has_value());
  EXPECT_EQ(test::kernelStats().loads, loads + 1);
}

// Readable stall figures decide alone: 9.99 means no pressure even with little memory available,
// 10.00 means pressure even with plenty. Available memory counts only when the stall figures are
// absent or unreadable, and with neither source there is no pressure.
TEST(LocalTranslatorPressureRule, StallFiguresFirstThenAvailableMemory) {
  // 1500000 of 16000000 kB is about 9.4 percent available and counts as low; the 50 percent of the
  // next one does not.
  const QByteArray meminfoLow = "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    1500000 kB\n";
  const QByteArray meminfoHigh = "MemTotal:       16000000 kB\nMemAvailable:    8000000 kB\n";
  const struct {
    std::optional<QByteArray> psi;
    std::optional<QByteArray> meminfo;
    bool pressure;
  } cases[] = {
      {"some avg10=9.99 avg60=0.00 avg300=0.00 total=1\n", meminfoLow, false},
      {"some avg10=10.00 avg60=0.00 avg300=0.00 total=1\n", meminfoHigh, true},
      {std::nullopt, meminfoLow, true},
      {std::nullopt, meminfoHigh, false},
      {"garbage\n", meminfoLow, true},
      {std::nullopt, QByteArray("MemTotal: 100 kB\n"), false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(memoryUnderPressure(c.psi, c.meminfo), c.pressure)
        << c.psi.value_or("-").toStdString() << " / " << c.meminfo.value_or("-").toStdString();
}

}  // namespace
}  // namespace kelvane
