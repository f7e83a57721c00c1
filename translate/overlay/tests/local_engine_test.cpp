// The local engine's road through the overlay, offscreen, over fake packs, a pipeline and a renderer
// the test answers by hand: the start (session, controls, hold, default target and its log line),
// a result rendered and shown, the English switch once per overlay and never saved, the pack-bar
// phase with its stage, the automatic run once the missing packs are ready, a download of one
// language outrun by a pick of another, two runs in flight, and the failures (no kernel, a damaged
// model, a render that fails, a pipeline that throws) closing the overlay with the failure toast.
// And the model folders handed to the pipeline: state-file records that point outside the store
// are left out.
#include <QApplication>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

#include "clock.h"
#include "desktop_testing.h"
#include "engine_selector.h"
#include "fake_langpacks.h"
#include "l10n.h"
#include "langpack_store.h"
#include "local_controls_testing.h"
#include "local_engine.h"
#include "network_monitor.h"
#include "preferences.h"
#include "translate_controller.h"

namespace kelvane {
namespace {

// The engine tests build a Rig, which joins a real TranslateController and TranslateLocalEngine to
// services that record their arguments and return unfinished futures. open() shows an overlay and
// resolves its recognition; the engine then asks for a run, which lands in runs. answer() resolves
// a run, which may lead to an entry in renders, and draw() resolves that one. An entry exists once
// the engine has made the call, so the steps have to come in this order, with the checks between
// them. The model folder test does without the Rig and drives a LangPackStore and a
// LangPackManager over a temporary folder.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_local_engine_test", [] { test::programHome(); });

using Phase = TranslateModel::Phase;
using Stage = TranslateLocalMissingStage;

// Looks the key up as the program does, so the toast checks hold whatever language the tests run
// in.
QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Line i starts at y = 10 + 30 * i and is 24 high: two lines end at 64, and up to six (184) fit
// the image height of 200.
KVOCRResult recognition(int lines = 2) {
  KVOCRResult result;
  KVOCRParagraph paragraph;
  for (int i = 0; i < lines; ++i) {
    KVOCRLine line;
    // The id is the key under which translatedAll() files a line's translation, so each line needs
    // its own.
    line.id = QUuid::createUuid();
    line.text = QStringLiteral("设置 %1").arg(i);
    line.pixelRect = QRectF(10, 10 + 30 * i, 200, 24);
    paragraph.lines.push_back(line);
  }
  // The flat list and the paragraph share the same lines, ids included, so a translation found by
  // id fits both.
  result.lines = paragraph.lines;
  result.paragraphs.push_back(paragraph);
  result.imagePixelSize = QSize(300, 200);
  return result;
}

// The service lambdas capture this, so a Rig must stay at the address where it was built.
struct Rig {
  // One call of the pipeline service. The promise stays open until a test finishes it, which is
  // how two runs can be in flight together.
  struct Run {
    TranslateLocalRun run;
    std::shared_ptr<QPromise<TranslateLocalOutcome>> promise;
  };
  struct Render {
    QString target;
    render::LineTranslations translations;
    std::shared_ptr<QPromise<render::RenderResult>> promise;
  };
  struct Toast {
    QString text;
    QScreen* screen;
  };

  test::FakeLangPacks packs;
  // Kept because a QPromise destroyed before finish() cancels its future.
  std::vector<std::shared_ptr<QPromise<KVOCRResult>>> recognitions;
  std::vector<Run> runs;
  std::vector<Render> renders;
  std::vector<Toast> toasts;
  QStringList lines;
  // Counts of the two services, compared to show that each hold of the translator is paid back by
  // one release.
  int holds = 0;
  int releases = 0;
  // Like saved and preferred, read when the engine asks and not when the Rig is built, so a test
  // may change it up to open().
  bool kernel = true;
  std::optional<QString> saved;
  QStringList preferred{QStringLiteral("zh-Hans")};
  // Declared after packs and the recording vectors: members are destroyed in reverse order, so
  // whatever the callbacks write to outlives the controller.
  std::unique_ptr<TranslateController> controller;
  TranslateLocalEngine* engine = nullptr;

  Rig() {
    // The zh-Hans and de packs are installed here; ja and fr stay uninstalled and serve as the
    // missing languages of the tests.
    test::fourLanguages(packs);
    packs.install(QStringLiteral("zh-Hans"));
    packs.install(QStringLiteral("de"));
    packs.base = QStringLiteral("zh-Hans");
    TranslateControllerServices s;
    s.recognize = [this](const QImage&) {
      auto promise = std::make_shared<QPromise<KVOCRResult>>();
      // start() marks the future as running; its continuations wait for the finish() that the test
      // calls later.
      promise->start();
      recognitions.push_back(promise);
      return promise->future();
    };
    s.engine = [] { return KVTranslateEngineChoice::local; };
    // The callback is dropped, so no press on the desktop can close an overlay during a test.
    s.watchDesktopPresses = [](std::function<void(QPoint)>) { return std::make_unique<TranslatePressMonitor>(); };
    // The engine's toast service below appends to the same vector, so a check for one toast covers
    // both senders.
    s.toast = [this](const QString& message, QScreen* screen, double) { toasts.push_back({message, screen}); };
    s.compositing = false;
    s.scheme = ui::ColorScheme::light;
    controller = std::make_unique<TranslateController>(std::move(s));

    TranslateLocalEngineServices e;
    e.kernelAvailable = [this] { return kernel; };
    e.translate = [this](TranslateLocalRun run) {
      auto promise = std::make_shared<QPromise<TranslateLocalOutcome>>();
      promise->start();
      // The run is moved but the promise is copied, as the next line still needs it for the
      // future.
      runs.push_back({std::move(run), promise});
      return promise->future();
    };
    e.render = [this](const QImage&, std::vector<KVOCRParagraph>, render::LineTranslations translations, QString target,
                      std::vector<std::vector<QUuid>>) {
      auto promise = std::make_shared<QPromise<render::RenderResult>>();
      promise->start();
      renders.push_back({target, std::move(translations), promise});
      return promise->future();
    };
    e.hold = [this] { ++holds; };
    e.release = [this] { ++releases; };
    e.savedTarget = [this] { return saved; };
    e.preferredLanguages = [this] { return preferred; };
    e.toast = [this](const QString& message, QScreen* screen, double) { toasts.push_back({message, screen}); };
    e.log = [this](KVLogLevel, const QString& line) { lines << line; };
    engine = new TranslateLocalEngine(controller.get(), &packs, std::move(e));
  }

  // Opens an overlay and answers its recognition.
  void open(const KVOCRResult& result = recognition()) {
    // The same 300 by 200 as imagePixelSize in recognition(), so the line rectangles refer to this
    // image.
    QImage image(300, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    controller->show(image, QGuiApplication::primaryScreen(), QRectF(100, 100, 300, 200));
    // back() is the recognition of the show() just made, which lets a test call open() again on
    // the same Rig.
    recognitions.back()->addResult(result);
    recognitions.back()->finish();
    // Until the recognition is handed over: a session, or an overlay closed at once.
    ASSERT_TRUE(test::waitUntil([&] { return engine->session() != nullptr || controller->panel() == nullptr; }));
  }
  TranslateModel* model() const { return controller->model(); }
  TranslateLocalSession* session() const { return engine->session(); }

  // Ends run `index` with `outcome` and lets its continuation run.
  void answer(std::size_t index, TranslateLocalOutcome outcome) {
    // at() throws when the engine has not asked for this run yet, instead of reading past the end.
    runs.at(index).promise->addResult(std::move(outcome));
    runs.at(index).promise->finish();
    test::settle();
    // Runs the event loop between the two settles, so that work queued by a first continuation
    // gets its turn before the checks.
    QTest::qWait(0);
    test::settle();
  }
  // Counts renders, not runs: a run that is dropped or comes back empty adds none, so run 1 may
  // well own render 0.
  void draw(std::size_t index, render::RenderResult result) {
    renders.at(index).promise->addResult(std::move(result));
    renders.at(index).promise->finish();
    test::settle();
    QTest::qWait(0);
    test::settle();
  }
  // For lines whose tail varies; fixed lines are compared whole with lines.contains().
  bool logged(const QString& prefix) const {
    return std::ranges::any_of(lines, [&](const QString& line) { return line.startsWith(prefix); });
  }
};

// A full success: each line of the run gets its own text plus an arrow, under its id. The single
// entry in sourceCounts is what makes the session report a sole source, and the unit counts are
// fixed at 1, as the log line check expects.
LocalTranslateResult translatedAll(const TranslateLocalRun& run, const QString& source = QStringLiteral("zh-Hans")) {
  LocalTranslateResult result;
  for (const LocalTranslateParagraph& paragraph : run.paragraphs)
    for (const LocalTranslateLine& line : paragraph.lines)
      result.translations[line.id] = line.text + QStringLiteral(" →");
  result.sourceCounts[source] = 1;
  result.stats.paragraphs = 1;
  result.stats.modelUnits = 1;
  return result;
}

// A run without translations, whose two arguments steer the engine: nothing(1) means the capture
// is already in the target language, nothing(0, {ja}) means it waits for the Japanese pack.
LocalTranslateResult nothing(int sameLanguage, QStringList missing = {}) {
  LocalTranslateResult result;
  result.stats.skippedSameLanguage = sameLanguage;
  // Must come before the next line, which moves the list away.
  result.stats.skippedMissingPack = missing.size();
  result.missingLanguages = std::move(missing);
  return result;
}

// A successful render in one flat colour, so that a single pixel tells which render is on show.
render::RenderResult image(QColor colour) {
  render::RenderResult result;
  result.status = render::RenderResult::Status::ok;
  result.image = QImage(300, 200, QImage::Format_ARGB32_Premultiplied);
  result.image.fill(colour);
  return result;
}

// Each case gets a fresh Rig, from the choice of the target to the release of the translator on
// closing.
TEST(TranslateLocalEngine, StartsTheSessionHoldsTheTranslatorAndTranslatesIntoTheDefaultTarget) {
  struct Case {
    std::optional<QString> saved;
    QStringList preferred;
    QString target;
  };
  // The order of choice: a saved language first; if it is not on offer, as xx, the first preferred
  // language that is. There it-IT finds nothing and fr-CA matches fr, though the fr pack is not
  // installed. With neither a saved nor a preferred language the target is en.
  const Case cases[] = {
      {QStringLiteral("de"), {QStringLiteral("zh-Hans")}, QStringLiteral("de")},
      {QStringLiteral("xx"), {QStringLiteral("it-IT"), QStringLiteral("fr-CA")}, QStringLiteral("fr")},
      {std::nullopt, {QStringLiteral("zh-Hans")}, QStringLiteral("zh-Hans")},
      {std::nullopt, {}, QStringLiteral("en")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.toStdString());
    // The preferences outlive a Rig, and a value left by an earlier test would defeat the check
    // below that nothing is saved.
    Preferences::standard().remove(QString::fromLatin1(kScreenshotTargetLanguageKey));
    Rig rig;
    rig.saved = c.saved;
    rig.preferred = c.preferred;
    rig.open();
    ASSERT_NE(rig.session(), nullptr);
    EXPECT_EQ(rig.controller->localControls()->session, rig.session());
    EXPECT_EQ(rig.packs.reloads, 1);
    EXPECT_EQ(rig.holds, 1);
    EXPECT_TRUE(rig.engine->holding());
    // English counts as ready without having been installed by the Rig, while fr is absent from
    // the list even when it is the target.
    EXPECT_TRUE(rig.lines.contains(QStringLiteral("翻译（本地引擎）：默认目标 ") + c.target +
                                   QStringLiteral("，已就绪语言 [\"de\", \"en\", \"zh-Hans\"]")))
        << rig.lines.join(u'\n').toStdString();
    EXPECT_EQ(rig.session()->target(), c.target);
    EXPECT_EQ(rig.model()->phase(), Phase::translating);
    ASSERT_EQ(rig.runs.size(), 1u);
    EXPECT_EQ(rig.runs[0].run.target, c.target);
    EXPECT_EQ(rig.runs[0].run.paragraphs.size(), 1u);
    EXPECT_EQ(rig.runs[0].run.paragraphs[0].lines.size(), 2u);
    // The run carries the models of installed languages whatever its target is: de-en is expected
    // in the three cases not aimed at German too.
    EXPECT_EQ(rig.runs[0].run.models.count(QStringLiteral("de-en")), 1u);
    EXPECT_EQ(rig.session()->generation, 1);
    // The default target is not the user's choice: nothing is saved.
    EXPECT_FALSE(savedScreenshotTargetLanguage(Preferences::standard()));

    // Closing gives back the hold taken at the start and drops the session along with it.
    rig.controller->close();
    EXPECT_EQ(rig.releases, 1);
    EXPECT_FALSE(rig.engine->holding());
    EXPECT_EQ(rig.engine->session(), nullptr);
  }
}

TEST(TranslateLocalEngine, AResultIsRenderedAndShownWithItsLogLine) {
  Rig rig;
  rig.saved = QStringLiteral("de");
  rig.open();
  LocalTranslateResult result = translatedAll(rig.runs[0].run);
  // A missing language next to real translations does not stop the run: the lines are rendered,
  // and the language is remembered as partly missing.
  result.missingLanguages = {QStringLiteral("ja")};
  rig.answer(0, result);
  ASSERT_EQ(rig.renders.size(), 1u);
  EXPECT_EQ(rig.renders[0].target, QStringLiteral("de"));
  EXPECT_EQ(rig.renders[0].translations, result.translations);
  EXPECT_EQ(rig.session()->soleSource(), QStringLiteral("zh-Hans"));
  // value(0) gives an empty string when no line matches, so a missing log line fails the check
  // below instead of crashing the test.
  const QString logged = rig.lines.filter(QStringLiteral("→de")).value(0);
  EXPECT_TRUE(
      logged.startsWith(QStringLiteral("翻译（本地引擎）：→de 单元 1（模型 1、术语表 0、逐行段 0、拆行 对齐 0/按比例 "
                                       "0、同源 0、不可识别 0、缺包 0 [\"ja\"]），写回 2 行，用时 ")))
      << logged.toStdString();
  // No text of the capture reaches the log.
  EXPECT_FALSE(rig.lines.join(u'\n').contains(QStringLiteral("设置")));
  // The translations alone do not end the phase; it turns to done when the render arrives.
  EXPECT_EQ(rig.model()->phase(), Phase::translating);

  rig.draw(0, image(Qt::red));
  EXPECT_EQ(rig.model()->phase(), Phase::done);
  EXPECT_EQ(rig.model()->displayedImage().pixelColor(5, 5), QColor(Qt::red));
  EXPECT_EQ(rig.session()->partialMissing(), QStringList{QStringLiteral("ja")});

  // A target already rendered is shown from the cache without a run; a new one runs.
  rig.engine->applyLocalTarget(rig.model(), QStringLiteral("fr"), true);
  // Run 0 was German, run 1 is French. The new target also clears the partly missing languages,
  // which belonged to the German result, and is saved as the user's choice.
  ASSERT_EQ(rig.runs.size(), 2u);
  EXPECT_EQ(rig.session()->partialMissing(), QStringList{});
  EXPECT_EQ(savedScreenshotTargetLanguage(Preferences::standard()), QStringLiteral("fr"));
  // The German image is cached, so the count stays at 2 and the phase is done at once, although
  // the French run is still unanswered.
  rig.engine->applyLocalTarget(rig.model(), QStringLiteral("de"), true);
  EXPECT_EQ(rig.runs.size(), 2u);
  EXPECT_EQ(rig.model()->phase(), Phase::done);
  // Removes the choice saved above, which later tests would otherwise find.
  Preferences::standard().remove(QString::fromLatin1(kScreenshotTargetLanguageKey));
}

TEST(TranslateLocalEngine, ACaptureInTheTargetSwitchesToEnglishOnceThenClosesEmpty) {
  struct Case {
    QString target;
    bool switches;
  };
  // From zh-Hans the path is run 0 empty, run 1 into English empty, then closed. With en as target
  // there is nothing to switch to, so run 0 already closes the overlay.
  for (const Case& c : {Case{QStringLiteral("zh-Hans"), true}, Case{QStringLiteral("en"), false}}) {
    SCOPED_TRACE(c.target.toStdString());
    Rig rig;
    rig.saved = c.target;
    rig.open();
    rig.answer(0, nothing(1));
    if (c.switches) {
      EXPECT_TRUE(rig.lines.contains(QStringLiteral("翻译（本地引擎）：截图已是目标语言 zh-Hans，本浮层改译成英语")));
      ASSERT_EQ(rig.runs.size(), 2u);
      EXPECT_EQ(rig.runs[1].run.target, QStringLiteral("en"));
      EXPECT_TRUE(rig.session()->autoSwitchedToEnglish);
      // The switch belongs to this overlay alone; saving it would change the default target of
      // later captures.
      EXPECT_FALSE(savedScreenshotTargetLanguage(Preferences::standard()));
      EXPECT_TRUE(rig.toasts.empty());
      // The English run is empty too: no second switch, the overlay closes.
      rig.answer(1, nothing(1));
      EXPECT_EQ(rig.runs.size(), 2u);
    }
    EXPECT_EQ(rig.controller->panel(), nullptr);
    // One toast on either path: the switch to English itself shows none.
    ASSERT_EQ(rig.toasts.size(), 1u);
    EXPECT_EQ(rig.toasts[0].text, text("desktop.screenshot.translate.empty"));
    EXPECT_EQ(rig.toasts[0].screen, QGuiApplication::primaryScreen());
  }
}

TEST(TranslateLocalEngine, MissingPacksWaitInThePackBarWithTheStageOfTheirStates) {
  struct Case {
    const char* name;
    std::map<QString, LangPackState> states;
    Stage::Kind stage;
  };
  const QString ja = QStringLiteral("ja"), fr = QStringLiteral("fr");
  // The stage is downloading when every missing language is under way, and prompt as soon as one
  // is not. In the second case ja is downloading, but fr still waits for its start, so the user is
  // asked. A queued pack and one interrupted by the network count as under way.
  const Case cases[] = {
      {"none recorded", {}, Stage::Kind::prompt},
      {"one waits for its start",
       {{ja, LangPackState::downloading(1, 10)},
        {fr, LangPackState::waiting(LangPackState::WaitReason::pendingStart, 0, 10)}},
       Stage::Kind::prompt},
      {"all under way",
       {{ja, LangPackState::waiting(LangPackState::WaitReason::queued, 0, 10)},
        {fr, LangPackState::interrupted(LangPackState::InterruptReason::network, std::nullopt, 1, 10)}},
       Stage::Kind::downloading},
      {"verifying and downloading",
       {{ja, LangPackState::verifying()}, {fr, LangPackState::downloading(5, 10)}},
       Stage::Kind::downloading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.saved = QStringLiteral("de");
    // Set before the run is answered, since the stage follows from the states found when the
    // missing languages are reported.
    for (const auto& [code, state] : c.states) rig.packs.setState(code, state);
    rig.open();
    rig.answer(0, nothing(0, {ja, fr}));
    EXPECT_EQ(rig.model()->phase(), Phase::needsLangPack);
    EXPECT_EQ(rig.session()->missing(), (QStringList{ja, fr}));
    EXPECT_EQ(rig.session()->missingStage().kind, c.stage);
    EXPECT_NE(rig.controller->panel(), nullptr);
    EXPECT_TRUE(rig.toasts.empty());
  }
}

TEST(TranslateLocalEngine, TheTranslationRunsByItselfOnceEveryMissingPackIsReady) {
  Rig rig;
  rig.saved = QStringLiteral("de");
  rig.open();
  const QString ja = QStringLiteral("ja"), fr = QStringLiteral("fr");
  rig.answer(0, nothing(0, {ja, fr}));
  // Puts the session in the stage it has while both packs are being fetched, without a click on
  // the pack bar.
  rig.session()->setMissingStage(Stage::downloading());

  rig.packs.finishDownload(ja);
  // One of two packs is not enough: a run started now would report French as missing again.
  EXPECT_EQ(rig.runs.size(), 1u) << "French is still missing";
  EXPECT_FALSE(rig.logged(QStringLiteral("翻译（本地引擎）：缺失语言包已全部就绪")));

  rig.packs.finishDownload(fr);
  EXPECT_TRUE(rig.lines.contains(QStringLiteral("翻译（本地引擎）：缺失语言包已全部就绪，自动翻译")));
  ASSERT_EQ(rig.runs.size(), 2u);
  EXPECT_EQ(rig.runs[1].run.target, QStringLiteral("de"));
  // The models are collected anew for each run; ja-en was not installed when run 0 began.
  EXPECT_EQ(rig.runs[1].run.models.count(QStringLiteral("ja-en")), 1u);
  EXPECT_TRUE(rig.session()->missing().isEmpty());
  // The stage goes back to its initial value, so a later wait for packs starts from the prompt
  // again.
  EXPECT_EQ(rig.session()->missingStage(), Stage::prompt());
  EXPECT_EQ(rig.model()->phase(), Phase::translating);
}

TEST(TranslateLocalEngine, DownloadsFollowedByTheOverlay) {
  const QString ja = QStringLiteral("ja"), fr = QStringLiteral("fr");
  {
    SCOPED_TRACE("a download to switch to, ready: the overlay translates into it and keeps it");
    Rig rig;
    rig.saved = QStringLiteral("de");
    rig.open();
    rig.answer(0, translatedAll(rig.runs[0].run));
    rig.draw(0, image(Qt::red));
    // Downloading and purpose are set by hand, as the state in which a download chosen from the
    // menu leaves the session.
    rig.session()->setDownloading(ja);
    rig.session()->setDownloadPurpose(TranslateLocalDownloadPurpose::switchTarget);
    rig.packs.finishDownload(ja);
    EXPECT_TRUE(rig.lines.contains(QStringLiteral("翻译（本地引擎）：ja 已就绪，自动译成该语言")));
    EXPECT_EQ(rig.session()->downloading(), std::nullopt);
    EXPECT_EQ(rig.session()->target(), ja);
    ASSERT_EQ(rig.runs.size(), 2u);
    // Unlike the default target, this language was picked by the user through the download, so it
    // is saved.
    EXPECT_EQ(savedScreenshotTargetLanguage(Preferences::standard()), ja);
    Preferences::standard().remove(QString::fromLatin1(kScreenshotTargetLanguageKey));
  }
  {
    SCOPED_TRACE("download Japanese, then pick French: the target stays French");
    Rig rig;
    rig.saved = QStringLiteral("de");
    // With its pack installed, picking French leads straight to a run instead of a download.
    rig.packs.install(fr);
    rig.open();
    rig.answer(0, translatedAll(rig.runs[0].run));
    rig.draw(0, image(Qt::red));
    rig.session()->setDownloading(ja);
    rig.session()->setDownloadPurpose(TranslateLocalDownloadPurpose::switchTarget);
    // The pick must cancel the plan to switch to Japanese. Run 0 was German and run 1 is French;
    // the end of the download adds no third.
    rig.controller->localControls()->actions.pick(fr);
    EXPECT_EQ(rig.session()->target(), fr);
    rig.packs.finishDownload(ja);
    EXPECT_EQ(rig.session()->target(), fr);
    EXPECT_EQ(rig.runs.size(), 2u);
    Preferences::standard().remove(QString::fromLatin1(kScreenshotTargetLanguageKey));
  }
  {
    SCOPED_TRACE("filling the partially missing languages: the next one, then a fresh run");
    Rig rig;
    rig.saved = QStringLiteral("de");
    rig.open();
    LocalTranslateResult partial = translatedAll(rig.runs[0].run);
    // Both languages are listed, so filling the gap takes two downloads in this order before a new
    // run is worth its time.
    partial.missingLanguages = {ja, fr};
    rig.answer(0, partial);
    rig.draw(0, image(Qt::red));
    rig.session()->setDownloading(ja);
    rig.session()->setDownloadPurpose(TranslateLocalDownloadPurpose::fillMissing);
    rig.packs.finishDownload(ja);
    // The end of ja moves the session on to fr, and the count of runs stays at 1 until that one is
    // ready too.
    EXPECT_EQ(rig.session()->downloading(), fr);
    EXPECT_EQ(rig.runs.size(), 1u);
    rig.packs.finishDownload(fr);
    EXPECT_TRUE(rig.lines.contains(QStringLiteral("翻译（本地引擎）：补齐 [\"ja\", \"fr\"] 后重译当前截图")));
    ASSERT_EQ(rig.runs.size(), 2u);
    // The new run has the same target, de, so its cached image has to go; otherwise the incomplete
    // one would be taken for the result.
    EXPECT_FALSE(rig.model()->hasCachedTranslation()) << "the old image is not shown for the new run";
  }
}

TEST(TranslateLocalEngine, OnlyTheLatestRunOfTheOpenOverlayApplies) {
  Rig rig;
  rig.saved = QStringLiteral("de");
  rig.open();
  // Run 0 (de) is still open when run 1 (fr) starts, which makes run 0 outdated from here on.
  rig.engine->applyLocalTarget(rig.model(), QStringLiteral("fr"), false);
  ASSERT_EQ(rig.runs.size(), 2u);
  // The later run ends first and is shown; the earlier one's result is dropped without a trace.
  rig.answer(1, translatedAll(rig.runs[1].run));
  rig.answer(0, translatedAll(rig.runs[0].run));
  ASSERT_EQ(rig.renders.size(), 1u);
  EXPECT_EQ(rig.renders[0].target, QStringLiteral("fr"));
  // The dropped German run does not write its summary line either.
  EXPECT_EQ(rig.lines.filter(QStringLiteral("→de")).size(), 0);
  // A render of a run outrun meanwhile is dropped too.
  rig.engine->runLocalTranslation(rig.model());
  rig.draw(0, image(Qt::blue));
  EXPECT_EQ(rig.model()->phase(), Phase::translating);
  EXPECT_FALSE(rig.model()->hasCachedTranslation());

  // A result for an overlay that was closed and replaced reaches nothing.
  rig.open();
  // The new overlay's run, index 3; run 2 still belongs to the overlay that open() has just
  // replaced.
  const std::size_t newest = rig.runs.size() - 1;
  rig.answer(2, translatedAll(rig.runs[2].run));
  EXPECT_EQ(rig.renders.size(), 1u);
  EXPECT_EQ(rig.model()->phase(), Phase::translating);
  // Replacing the overlay released the first hold and took a second, so the open overlay still
  // holds the translator.
  EXPECT_EQ(rig.releases, 1);
  EXPECT_EQ(rig.holds, 2);
  rig.answer(newest, translatedAll(rig.runs[newest].run));
  EXPECT_EQ(rig.renders.size(), 2u);
}

TEST(TranslateLocalEngine, FailuresCloseTheOverlayWithTheFailureToast) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> act;
    QString reason;
    QStringList corrupt;
  };
  // Reason is the text expected in the log, corrupt the model directions reported to the packs.
  // Both translator errors name zh-Hans-en, but only the one with code model marks it as corrupt:
  // a failed translation says nothing about the files.
  const Case cases[] = {
      {"no kernel", [](Rig& rig) { rig.kernel = false; }, QStringLiteral("翻译内核不可用"), {}},
      {"a damaged model",
       [](Rig& rig) {
         rig.answer(0, std::unexpected(LocalTranslatorError{LocalTranslatorError::Code::model, QStringLiteral("bad"),
                                                            QStringLiteral("zh-Hans-en")}));
       },
       QStringLiteral("LocalTranslatorError(model, dir=zh-Hans-en): bad"),
       {QStringLiteral("zh-Hans-en")}},
      {"a translation failure",
       [](Rig& rig) {
         rig.answer(0, std::unexpected(LocalTranslatorError{LocalTranslatorError::Code::translate, QStringLiteral("no"),
                                                            QStringLiteral("zh-Hans-en")}));
       },
       QStringLiteral("LocalTranslatorError(translate, dir=zh-Hans-en): no"),
       {}},
      {"a render that fails",
       [](Rig& rig) {
         rig.answer(0, translatedAll(rig.runs[0].run));
         render::RenderResult failed;
         failed.status = render::RenderResult::Status::failed;
         failed.error = QStringLiteral("output");
         rig.draw(0, failed);
       },
       QStringLiteral("output"),
       {}},
      {"a pipeline that throws",
       [](Rig& rig) {
         // The exception travels inside the future and surfaces in the engine's continuation,
         // where its what() text becomes the reason.
         rig.runs[0].promise->setException(std::make_exception_ptr(std::runtime_error("worker")));
         rig.runs[0].promise->finish();
         test::settle();
         QTest::qWait(0);
         test::settle();
       },
       QStringLiteral("worker"),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.saved = QStringLiteral("de");
    // The kernel has to be gone before open(), while the other cases need run 0 to exist. The case
    // is told apart by its reason, so a change of that text must be made here as well.
    const bool early = c.reason == QStringLiteral("翻译内核不可用");
    if (early) c.act(rig);
    rig.open(recognition());
    if (!early) c.act(rig);
    test::settle();
    EXPECT_TRUE(rig.lines.contains(QStringLiteral("截图翻译（本地引擎）失败，非阻断退回：") + c.reason))
        << rig.lines.join(u'\n').toStdString();
    EXPECT_EQ(rig.controller->panel(), nullptr);
    ASSERT_EQ(rig.toasts.size(), 1u);
    EXPECT_EQ(rig.toasts[0].text, text("desktop.screenshot.translate.failed"));
    // Gathers the corrupt reports from all calls the fake recorded; an empty list is expected
    // where the model is not to blame.
    QStringList corrupt;
    for (const auto& call : rig.packs.calls)
      if (call.what == QStringLiteral("corrupt")) corrupt << call.code;
    EXPECT_EQ(corrupt, c.corrupt);
    // A failure must not leave the translator held, at whichever step it happens.
    EXPECT_FALSE(rig.engine->holding());
  }
}

TEST(TranslateLocalEngine, ClosingDuringADownloadOwesOneCornerToast) {
  Rig rig;
  rig.saved = QStringLiteral("de");
  rig.open();
  const QString ja = QStringLiteral("ja");
  rig.answer(0, nothing(0, {ja}));
  // The pack is under way when the overlay closes, so its end can no longer be shown there and is
  // owed as a toast.
  rig.packs.setState(ja, LangPackState::downloading(1, 10));
  rig.controller->close();
  EXPECT_EQ(rig.controller->readyToasts()->owed(), std::set<QString>{ja});
  // The end of the download settles the debt, and with no session left it starts no run.
  rig.packs.finishDownload(ja);
  EXPECT_TRUE(rig.controller->readyToasts()->owed().empty());
  EXPECT_EQ(rig.runs.size(), 1u) << "no overlay is open to translate";
}

// The model folders handed to the pipeline come from the pack store's state file: a record whose
// folder is not one of the store's own (a parent reference, an absolute path) is skipped with an
// error line, and the others still translate.
TEST(TranslateLocalModels, RecordsPointingOutsideTheStoreAreSkipped) {
  // Declared first so that it is destroyed last: the folder is deleted after the store and the
  // manager that use it.
  QTemporaryDir home;
  const QString root = home.filePath(QStringLiteral("Translate"));
  LangPackStore store(root);
  ASSERT_TRUE(store.ensureFolders());
  QDir().mkpath(root + QStringLiteral("/models/de-en/b1"));
  // The path models/en-ja/../../x comes down to this folder. It exists, so that record must be
  // refused for its form and not for a missing folder.
  QDir().mkpath(root + QStringLiteral("/x"));
  LangPackStateFile state;
  state.schema = 1;
  const auto record = [](const QString& dir) {
    LangPackStateFile::Direction direction;
    direction.build = QStringLiteral("1+b1");
    direction.dir = dir;
    // The same second as the virtual clock below, so the records are neither old nor in the
    // future.
    direction.installedAt = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    return direction;
  };
  state.directions[QStringLiteral("de-en")] = record(QStringLiteral("models/de-en/b1"));
  // One level above the store's root, unlike the last record, which begins inside models and
  // climbs out of it.
  state.directions[QStringLiteral("en-de")] = record(QStringLiteral("../x"));
  state.directions[QStringLiteral("ja-en")] = record(QStringLiteral("/etc"));
  state.directions[QStringLiteral("en-ja")] = record(QStringLiteral("models/en-ja/../../x"));
  ASSERT_TRUE(store.saveState(state));

  VirtualClock clock{WallTime(std::chrono::seconds(1800000000))};
  KVNetworkMonitor network;
  LangPackManager::Environment env;
  // One virtual clock is both clock and scheduler, and the test does not advance it.
  env.clock = &clock;
  env.scheduler = &clock;
  env.preferencesPath = home.filePath(QStringLiteral("Kelvane.conf"));
  env.network = &network;
  // A loopback address, so the manager has no outside server to ask.
  env.pointerUrl = QUrl(QStringLiteral("http://127.0.0.1:9/latest.json"));
  env.log = [](KVLogLevel, const QString&) {};
  LangPackManager manager(root, env);
  manager.start();
  // The manager counts all four records as installed; they are sorted out later, when the folders
  // are handed over.
  ASSERT_EQ(manager.installed().size(), 4u);

  // The log is shared with the tests that ran before, so its length is noted here and only the
  // text added after it is searched.
  const QString before = test::loggedText(test::programHome());
  const std::unique_ptr<TranslateLangPacks> packs = TranslateLangPacks::over(manager);
  const std::map<QString, QString> models = packs->installedModels();
  // The relative folder of the record comes out joined to the store's root, and one refused record
  // does not cost the good one its place.
  const std::map<QString, QString> expected{{QStringLiteral("de-en"), root + QStringLiteral("/models/de-en/b1")}};
  EXPECT_EQ(models, expected);
  const QString logged = test::loggedText(test::programHome()).mid(before.size());
  for (const char* direction : {"en-de", "ja-en", "en-ja"})
    EXPECT_TRUE(logged.contains(
        QStringLiteral("翻译（本地引擎）：方向 %1 的模型目录记录无效，已跳过").arg(QLatin1String(direction))))
        << direction << "\n"
        << logged.toStdString();
}

}  // namespace
}  // namespace kelvane
