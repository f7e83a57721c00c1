// The system engine's pipeline of one overlay against the scripted service, on a virtual clock:
// the ends of a run (nothing, empty, translated, rendered nothing), the log of a request, the
// preparation wait with its paced re-checks and its end by readiness, by the phase or by the
// overlay closing, the retry with a detected source and the failure report, cancellation, and an
// image of an earlier target dropped once the target changed.
#include <QApplication>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "clock.h"
#include "desktop_testing.h"
#include "fake_system_translation.h"
#include "l10n.h"
#include "system_pipeline.h"
#include "translate_model.h"
#include "translate_requests.h"

namespace kelvane {
namespace {

// Runs the overlay pipeline from a recognition result and a target to a stored image, a toast or a
// silent end. Each test builds a Rig, whose callbacks write down log lines, toasts, closes and
// render requests. A run moves only when the test lets it: waits and delays need the virtual
// clock, queued work needs the event loop, and a render stays open until finishRender answers it.
// The tests then compare what was recorded with the model's phase and with the service's counters,
// so silence is checked as strictly as output.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_system_pipeline_test", [] { test::programHome(); });

using Phase = TranslateModel::Phase;
using std::chrono::milliseconds;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Each line starts at x = 10 and is 24 pixels high, so only the top and the width place it in the
// image.
KVOCRLine line(const QString& value, double top, double width = 420) {
  KVOCRLine made;
  made.id = QUuid::createUuid();
  made.text = value;
  made.confidence = 0.9f;
  made.pixelRect = QRectF(10, top, width, 24);
  return made;
}

// Two paragraphs: the first of two long lines read as one unit, the second of one line.
KVOCRResult twoParagraphs() {
  KVOCRResult result;
  KVOCRParagraph first;
  first.id = QUuid::createUuid();
  // The lines cover 10 to 34 and 38 to 62, a gap of 4 pixels, which is why the paragraph's
  // rectangle starts at 10 and is 52 high. Both text and spacing have to read as one paragraph, as
  // the log counts expect one unit of several lines.
  first.lines = {line(QStringLiteral("这是一段比较长的说明文字，会在下一行继续写下去，直到句子"), 10),
                 line(QStringLiteral("结束为止，这样两行就组成同一个段落。"), 38)};
  first.pixelRect = QRectF(10, 10, 420, 52);
  KVOCRParagraph second;
  second.id = QUuid::createUuid();
  second.lines = {line(QStringLiteral("设置"), 100, 60)};
  second.pixelRect = QRectF(10, 100, 60, 24);
  result.paragraphs = {first, second};
  // The flat list repeats the paragraphs' lines in the same order and with the same ids, 2 + 1 = 3
  // lines in all.
  for (const KVOCRParagraph& paragraph : result.paragraphs)
    result.lines.insert(result.lines.end(), paragraph.lines.begin(), paragraph.lines.end());
  result.imagePixelSize = QSizeF(460, 140);
  return result;
}

// Answers every request with words of its own, or with the request's text itself.
test::FakeTranslationAnswer echo(const QList<KVTranslationRequest>& requests, bool same) {
  QList<KVTranslationResponse> responses;
  // Every response carries the identifier of its request, so an answer can be matched to its unit
  // whatever the order.
  for (const KVTranslationRequest& request : requests)
    responses.append({request.clientIdentifier,
                      same
                          ? request.sourceText
                          : QStringLiteral("Translated unit %1 in several plain words").arg(request.clientIdentifier)});
  return responses;
}

// Several passes, because handling one event may queue another. The clock does not move here, so a
// run waiting for time stays where it is.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Members are destroyed in reverse order, so the model goes first, while the renders, the lists
// the callbacks write to, the service and the clock still exist. Keep the model declared after
// them.
struct Rig {
  struct Render {
    render::LineTranslations translations;
    QString target;
    std::shared_ptr<QPromise<render::RenderResult>> promise;
  };

  QTemporaryDir dir;
  Preferences preferences{dir.filePath(QStringLiteral("prefs.conf"))};
  VirtualClock clock{WallTime(std::chrono::hours(1000))};
  std::shared_ptr<test::FakeSystemTranslation> service;
  QStringList logs;
  QStringList toasts;
  int closes = 0;
  // The pipeline reads this through a callback at the time it asks, so a test can turn it false in
  // the middle of a run.
  bool current = true;
  // What language detection returns for any text. With "zh" the tests expect the source zh-Hans
  // from the service's list; empty stands for a text whose language is not detected.
  std::optional<QString> dominant = QStringLiteral("zh");
  std::vector<Render> renders;
  std::unique_ptr<TranslateModel> model;
  SystemOverlayTranslation* translation = nullptr;

  Rig() {
    service = std::make_shared<test::FakeSystemTranslation>(
        QStringList{QStringLiteral("zh-Hans"), QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr")},
        &clock);
    service->answer = [](const KVTranslationConfig&, const QList<KVTranslationRequest>& requests) {
      return echo(requests, false);
    };
    model = std::make_unique<TranslateModel>(QImage(460, 140, QImage::Format_ARGB32_Premultiplied), QSizeF(460, 140),
                                             nullptr, KVTranslateEngineChoice::system, preferences);
    SystemPipelineServices s;
    s.service = service;
    s.scheduler = &clock;
    s.clock = &clock;
    s.dominantLanguage = [this](const QString&) { return dominant; };
    // Draws nothing: it records the request and returns a future that is still open, so the run
    // stops here until finishRender. Keeping the promise in renders matters, since a QPromise
    // destroyed before it finishes cancels its future. Several renders can be open at once, told
    // apart by index.
    s.render = [this](const QImage&, std::vector<KVOCRParagraph>, render::LineTranslations translations, QString target,
                      std::vector<std::vector<QUuid>>) {
      auto promise = std::make_shared<QPromise<render::RenderResult>>();
      promise->start();
      renders.push_back({std::move(translations), target, promise});
      return promise->future();
    };
    s.toast = [this](const QString& message, QScreen*, double seconds) {
      EXPECT_EQ(seconds, 3.0);
      toasts << message;
    };
    s.log = [this](KVLogLevel level, const QString& message) {
      logs << QString::fromLatin1(logLevelWord(level)) + QLatin1Char(' ') + message;
    };
    // The raw pointer is not deleted by the Rig. Do not use it after model.reset(); the test that
    // closes the overlay keeps to the static run count from there on.
    translation = new SystemOverlayTranslation(
        model.get(), std::move(s), [this] { return current; }, [this] { ++closes; });
  }

  // Hands the render its answer and lets the run go on.
  void finishRender(std::size_t index, render::RenderResult::Status status) {
    render::RenderResult result;
    result.status = status;
    if (status == render::RenderResult::Status::ok) {
      result.image = QImage(460, 140, QImage::Format_ARGB32_Premultiplied);
      result.image.fill(Qt::blue);
    }
    // This text has to reach the ERROR log line unchanged, where the failed render test looks for
    // it.
    if (status == render::RenderResult::Status::failed) result.error = QStringLiteral("画布无法创建");
    renders.at(index).promise->addResult(result);
    renders.at(index).promise->finish();
    // A failed ASSERT leaves only this helper, and the calling test goes on. The event passes that
    // follow let the waiting run take the result before the caller checks anything.
    ASSERT_TRUE(test::waitUntil([&] { return renders.at(index).promise->future().isFinished(); }));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }

  void start(const KVOCRResult& result, const char* target = "de") {
    // The result must be there before the target, because setting the target starts the run; the
    // other way round, the run finds nothing to translate and ends silently.
    model->setOcrResult(result);
    model->setTarget(KVLanguage(QString::fromLatin1(target)), false);
    settle();
  }
  void advance(int ms) {
    // One jump of the whole time and then the event loop, so steps add up exactly: 1800 followed
    // by 200 stands at 2000 ms.
    clock.advance(milliseconds(ms));
    settle();
  }
  void pick(const char* target) {
    model->setTarget(KVLanguage(QString::fromLatin1(target)), true);
    settle();
  }
};

TEST(TranslateSystemPipeline, RunsWithNothingToDoEndWithoutAWord) {
  // No target: no configuration, so no run at all.
  {
    Rig rig;
    rig.model->setOcrResult(twoParagraphs());
    // Called directly, as no target is set here that would start it.
    rig.translation->updateTranslationConfig();
    EXPECT_FALSE(rig.translation->host().configuration());
    EXPECT_EQ(rig.translation->host().runCount(), 0);
  }
  // A target but no recognition result, and a target whose image is cached.
  for (bool cached : {false, true}) {
    Rig rig;
    if (cached) {
      rig.model->setOcrResult(twoParagraphs());
      rig.model->storeTranslation(QImage(4, 4, QImage::Format_ARGB32), KVLanguage(QStringLiteral("de")));
    }
    rig.model->setTarget(KVLanguage(QStringLiteral("de")), false);
    settle();
    // A run does start in both cases, but it ends before the service is asked: textQueries stays 0
    // and no render is requested.
    EXPECT_EQ(rig.translation->host().runCount(), 1) << cached;
    EXPECT_TRUE(rig.logs.isEmpty()) << rig.logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rig.toasts.isEmpty());
    EXPECT_EQ(rig.service->textQueries, 0);
    EXPECT_TRUE(rig.renders.empty());
    EXPECT_EQ(rig.closes, 0);
  }
}

TEST(TranslateSystemPipeline, ARecognitionWithoutLinesShowsTheEmptyToastWithoutALogLine) {
  Rig rig;
  KVOCRResult result;
  KVOCRParagraph paragraph;
  paragraph.id = QUuid::createUuid();
  // A paragraph without lines is a result all the same. Unlike a missing result, which ends
  // silently, it gets the toast and closes the overlay.
  result.paragraphs = {paragraph};
  rig.start(result);
  EXPECT_EQ(rig.toasts, QStringList{text("desktop.screenshot.translate.empty")});
  EXPECT_EQ(rig.closes, 1);
  EXPECT_TRUE(rig.logs.isEmpty());
}

TEST(TranslateSystemPipeline, TwoParagraphsGoAsTwoUnitsInOneRequestAndTheImageIsStored) {
  Rig rig;
  rig.start(twoParagraphs());
  ASSERT_EQ(rig.renders.size(), 1u);
  EXPECT_EQ(rig.model->phase(), Phase::translating);
  EXPECT_EQ(rig.service->configs.size(), 1);
  // The first attempt names no source language; an explicit one is used only for the retry after a
  // failure.
  EXPECT_FALSE(rig.service->configs.front().source);
  // Two units were answered but three lines are written back: the first unit's translation is
  // spread over its two lines, the second fills one.
  EXPECT_EQ(rig.renders.front().translations.size(), 3u);
  EXPECT_EQ(rig.renders.front().target, QStringLiteral("de"));
  rig.finishRender(0, render::RenderResult::Status::ok);
  // The whole list is compared, so an extra line or a changed order fails as well.
  EXPECT_EQ(rig.logs, (QStringList{
                          QStringLiteral("INFO 翻译开始：目标=de 段落=2 渲染行=3 翻译单元=2"),
                          QStringLiteral("INFO 翻译：installStatus(→de)=installed"),
                          QStringLiteral("INFO 翻译：请求 2 个单元（整段多行 1 个）、写回 3 行、与原文相同 0 行"),
                          QStringLiteral("INFO 翻译完成：de"),
                      }));
  EXPECT_EQ(rig.model->phase(), Phase::done);
  EXPECT_TRUE(rig.model->showingTranslated());
  EXPECT_EQ(rig.model->displayedImage().pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_TRUE(rig.toasts.isEmpty());
  EXPECT_EQ(rig.closes, 0);
}

// Equal translations are still handed to the renderer, and its nothingToDraw status is what turns
// the run into an empty one. No image is stored, so the target does not count as translated.
TEST(TranslateSystemPipeline, TranslationsEqualToTheirLinesRenderNothingAndEndEmpty) {
  Rig rig;
  rig.service->answer = [](const KVTranslationConfig&, const QList<KVTranslationRequest>& requests) {
    return echo(requests, true);
  };
  // An unsupported or unanswered pair goes straight to the request as well.
  rig.service->textQueryError = QStringLiteral("服务不可用");
  rig.start(twoParagraphs());
  ASSERT_EQ(rig.renders.size(), 1u);
  rig.finishRender(0, render::RenderResult::Status::nothingToDraw);
  EXPECT_EQ(rig.logs.mid(1),
            (QStringList{
                QStringLiteral("INFO 翻译：installStatus(→de)=nil"),
                QStringLiteral("INFO 翻译：请求 2 个单元（整段多行 1 个）、写回 3 行、与原文相同 3 行"),
                QStringLiteral("INFO 翻译：无可渲染译文（全同源/空），走空提示"),
            }));
  EXPECT_EQ(rig.toasts, QStringList{text("desktop.screenshot.translate.empty")});
  EXPECT_EQ(rig.closes, 1);
  EXPECT_FALSE(rig.model->hasCachedTranslation());
}

TEST(TranslateSystemPipeline, AFailedRenderIsAFailureNotAnEmptyResult) {
  Rig rig;
  rig.start(twoParagraphs());
  rig.finishRender(0, render::RenderResult::Status::failed);
  // The first three lines, for the start, the status and the request, are the same as in a good
  // run and are skipped.
  EXPECT_EQ(rig.logs.mid(3), (QStringList{QStringLiteral("WARN 截图翻译失败，非阻断退回"),
                                          QStringLiteral("ERROR 截图翻译异常 — 画布无法创建")}));
  EXPECT_EQ(rig.toasts, QStringList{text("desktop.screenshot.translate.failed")});
  EXPECT_EQ(rig.closes, 1);
}

TEST(TranslateSystemPipeline, AMissingPairWaitsForThePreparationAndGoesOnWithTheSameSession) {
  Rig rig;
  rig.service->textStatus = KVAvailabilityStatus::supported;
  rig.service->otherPairs = KVAvailabilityStatus::supported;
  rig.start(twoParagraphs());
  EXPECT_EQ(rig.model->phase(), Phase::preparingLanguage);
  EXPECT_EQ(rig.model->prepSource(), KVLanguage(QStringLiteral("zh-Hans")));
  EXPECT_EQ(rig.model->prepTarget(), KVLanguage(QStringLiteral("de")));
  EXPECT_EQ(rig.model->prepStage(), TranslatePrepStage::prompt(TranslatePrepNotice::intro));
  EXPECT_EQ(rig.logs.at(2), QStringLiteral("INFO 翻译：需下载系统翻译语言 source=zh → de，显示说明栏"));

  // Re-checks at most every 2 s: by the source first, then by the text.
  rig.advance(1800);
  // At 1800 ms the 2 s since the start have not passed, so the pair has not been asked about; the
  // next 200 ms reach the limit.
  EXPECT_TRUE(rig.service->questions.isEmpty());
  rig.advance(200);
  EXPECT_EQ(rig.service->questions, QStringList{QStringLiteral("zh>de")});
  const int textQueries = rig.service->textQueries;
  EXPECT_EQ(textQueries, 2);  // the start's and the re-check's

  // None while the user confirms, however long that takes.
  rig.model->setPrepStage(TranslatePrepStage::confirming());
  rig.advance(10000);
  // Ten seconds would have room for five re-checks at the 2 s pace, yet the count stays at the one
  // made before confirming.
  EXPECT_EQ(rig.service->questions.size(), 1);
  // Once it leaves confirming, the next pass re-checks at once.
  rig.model->setPrepStage(TranslatePrepStage::downloading());
  rig.advance(200);
  // 200 ms are enough here because the 2 s since the last re-check ran out long ago. The pair is
  // still only supported, so the wait goes on and nothing is rendered.
  EXPECT_EQ(rig.service->questions.size(), 2);
  EXPECT_TRUE(rig.renders.empty());

  // The preparation reports the languages ready: the same run, with its session, translates.
  rig.model->setPrepReady(true);
  rig.advance(200);
  EXPECT_EQ(rig.model->phase(), Phase::translating);
  ASSERT_EQ(rig.renders.size(), 1u);
  // Still one configuration and one run: the wait sits inside the run, and going on does not open
  // a new session.
  EXPECT_EQ(rig.service->configs.size(), 1);
  EXPECT_EQ(rig.translation->host().runCount(), 1);
  EXPECT_TRUE(rig.logs.contains(QStringLiteral("INFO 翻译：系统翻译语言已就绪，继续用原 session 翻译")));
  rig.finishRender(0, render::RenderResult::Status::ok);
  EXPECT_EQ(rig.model->phase(), Phase::done);
}

TEST(TranslateSystemPipeline, AReCheckThatFindsThePairInstalledEndsTheWait) {
  Rig rig;
  rig.service->textStatus = KVAvailabilityStatus::supported;
  rig.dominant.reset();  // no source: the re-checks ask by the text only
  rig.start(twoParagraphs());
  EXPECT_EQ(rig.logs.at(2), QStringLiteral("INFO 翻译：需下载系统翻译语言 source=未检测到 → de，显示说明栏"));
  EXPECT_FALSE(rig.model->prepSource());
  // The change is noticed only at the next re-check, 2 s after the start; nobody sets prepReady in
  // this test.
  rig.service->textStatus = KVAvailabilityStatus::installed;
  rig.advance(2000);
  EXPECT_TRUE(rig.service->questions.isEmpty());
  EXPECT_EQ(rig.model->phase(), Phase::translating);
  EXPECT_EQ(rig.renders.size(), 1u);
}

TEST(TranslateSystemPipeline, TheWaitEndsWhenThePhaseIsLeftOrTheOverlayCloses) {
  for (int way = 0; way < 3; ++way) {
    Rig rig;
    rig.service->textStatus = KVAvailabilityStatus::supported;
    rig.start(twoParagraphs());
    ASSERT_EQ(rig.model->phase(), Phase::preparingLanguage);
    if (way == 0) rig.model->setPhase(Phase::empty);  // given up elsewhere
    if (way == 1) rig.current = false;                // another overlay shows now
    if (way == 2) rig.model.reset();                  // the overlay closed with its model
    // Long enough for a waiting pass to wake, see that its reason has gone and end without
    // scheduling another.
    rig.advance(400);
    const int asked = rig.service->textQueries;
    const QStringList logs = rig.logs;
    // No pass is left waiting, and none asks the service again.
    EXPECT_EQ(rig.clock.pendingCount(), 0u) << way;
    EXPECT_EQ(SystemOverlayTranslation::liveRuns(), 0) << way;
    // From here a run still alive would find the languages installed and go on to render. 6000 ms
    // would hold three re-checks, so unchanged counters show that none is left.
    rig.service->textStatus = KVAvailabilityStatus::installed;
    rig.advance(6000);
    EXPECT_EQ(rig.service->textQueries, asked) << way;
    EXPECT_EQ(rig.logs, logs) << way;
    EXPECT_TRUE(rig.renders.empty()) << way;
  }
}

TEST(TranslateSystemPipeline, ATargetChangedWhileTheSourceIsDetectedEndsThatRunSilently) {
  Rig rig;
  rig.service->textStatus = KVAvailabilityStatus::supported;
  // Holds the first run in source detection for 50 ms, so the target can change between the status
  // answer and the preparation phase.
  rig.service->languagesDelay = milliseconds(50);
  rig.start(twoParagraphs());
  EXPECT_EQ(rig.model->phase(), Phase::translating);  // still detecting the source
  // Set before the pick, so that the run for fr goes straight to its request and any sign of a
  // preparation could come only from the older run.
  rig.service->textStatus = KVAvailabilityStatus::installed;
  rig.pick("fr");
  rig.advance(100);
  EXPECT_FALSE(rig.logs.join(QLatin1Char('\n')).contains(QStringLiteral("需下载")));
  EXPECT_NE(rig.model->phase(), Phase::preparingLanguage);
  ASSERT_EQ(rig.renders.size(), 1u);
  EXPECT_EQ(rig.renders.front().target, QStringLiteral("fr"));
  EXPECT_EQ(rig.service->configs.size(), 2);
}

TEST(TranslateSystemPipeline, AFailedRequestIsRetriedOnceWithADetectedSourceThenReported) {
  Rig rig;
  rig.service->answer = [](const KVTranslationConfig&, const QList<KVTranslationRequest>&) {
    return test::FakeTranslationAnswer(std::unexpected(QStringLiteral("会话已失效")));
  };
  rig.start(twoParagraphs());
  // One configuration without a source and one with it. The retry happens once: the second failure
  // is reported, and only that one gives a toast and closes the overlay.
  ASSERT_EQ(rig.service->configs.size(), 2);
  EXPECT_EQ(rig.service->configs.at(1).source, KVLanguage(QStringLiteral("zh-Hans")));
  EXPECT_EQ(rig.service->configs.at(1).target, KVLanguage(QStringLiteral("de")));
  EXPECT_TRUE(rig.translation->triedExplicitSource());
  EXPECT_TRUE(rig.logs.contains(QStringLiteral("INFO 翻译：换显式源语言重试 source=zh → de")));
  // The second run goes through every step again and fails for good.
  EXPECT_EQ(rig.logs.count(QStringLiteral("INFO 翻译开始：目标=de 段落=2 渲染行=3 翻译单元=2")), 2);
  EXPECT_EQ(rig.logs.mid(rig.logs.size() - 2), (QStringList{QStringLiteral("WARN 截图翻译失败，非阻断退回"),
                                                            QStringLiteral("ERROR 截图翻译异常 — 会话已失效")}));
  EXPECT_EQ(rig.toasts, QStringList{text("desktop.screenshot.translate.failed")});
  EXPECT_EQ(rig.closes, 1);
  EXPECT_EQ(rig.model->phase(), Phase::translating);  // the model keeps its state

  // Without a detectable source the first failure is reported at once.
  Rig undetected;
  undetected.dominant.reset();
  // The copied answer captures nothing, so it does not tie this Rig to the first one.
  undetected.service->answer = rig.service->answer;
  undetected.start(twoParagraphs());
  EXPECT_EQ(undetected.service->configs.size(), 1);
  EXPECT_FALSE(undetected.translation->triedExplicitSource());
  EXPECT_EQ(undetected.toasts, QStringList{text("desktop.screenshot.translate.failed")});
}

TEST(TranslateSystemPipeline, ACancelledRequestEndsWithoutAToastOrALogLine) {
  Rig rig;
  rig.service->answerDelay = milliseconds(500);
  rig.service->answer = [](const KVTranslationConfig&, const QList<KVTranslationRequest>&) {
    return test::FakeTranslationAnswer(std::unexpected(QStringLiteral("已取消")));
  };
  rig.start(twoParagraphs());
  const QStringList logs = rig.logs;
  // Cleared while the answer is still 500 ms away. That answer is an error on purpose: a run that
  // took it for a failure would log it and retry with a source, giving a second configuration.
  rig.translation->host().clear();
  rig.advance(600);
  EXPECT_EQ(rig.service->configs.size(), 1);
  EXPECT_EQ(rig.logs, logs);
  EXPECT_TRUE(rig.toasts.isEmpty());
  EXPECT_FALSE(rig.translation->triedExplicitSource());
  EXPECT_EQ(rig.closes, 0);
}

TEST(TranslateSystemPipeline, AnImageOfAnEarlierTargetIsDroppedOnceTheTargetChanged) {
  Rig rig;
  rig.start(twoParagraphs());
  ASSERT_EQ(rig.renders.size(), 1u);
  rig.pick("fr");
  // The render for de is still open, so two runs' images are now pending and can be finished in
  // either order.
  ASSERT_EQ(rig.renders.size(), 2u);
  rig.finishRender(0, render::RenderResult::Status::ok);
  EXPECT_FALSE(rig.logs.contains(QStringLiteral("INFO 翻译完成：de")));
  // The late image for de neither ends the phase nor shows up as finished; only the render for fr
  // does that.
  EXPECT_EQ(rig.model->phase(), Phase::translating);
  rig.finishRender(1, render::RenderResult::Status::ok);
  EXPECT_EQ(rig.model->phase(), Phase::done);
  EXPECT_TRUE(rig.model->hasCachedTranslation());
  // Back to German: its image was never stored, so it is translated again.
  rig.pick("de");
  EXPECT_EQ(rig.renders.size(), 3u);
}

}  // namespace
}  // namespace kelvane
