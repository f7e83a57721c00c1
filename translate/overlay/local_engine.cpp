/*
 * Runs the overlay's translation through the local engine. The controller enters by three
 * callbacks, and a run goes from the OCR result through translation and rendering to an image
 * stored in the model. Both slow steps are futures whose outcomes come back to the engine's thread
 * and are dropped when the overlay or the session's generation has moved on. Lacking packs either
 * park the overlay until they are ready or leave a partial image that is redone later; failures
 * and empty results close the overlay with a toast. model_ and session_ are set by startLocal and
 * cleared by overlayClosed.
 */
#include "local_engine.h"

#include <QFutureWatcher>

#include <algorithm>
#include <exception>

#include "engine_selector.h"
#include "kernel_library.h"
#include "l10n.h"
#include "langpack_catalog.h"
#include "local_kernel.h"
#include "local_menu_panel.h"
#include "toast.h"
#include "translate_controller.h"
#include "translate_model.h"
#include "translation_units.h"
#include "ui_glossary.h"

namespace kelvane {
namespace {

const QString kCategory = QStringLiteral("translate");

// The overlay's anchor for its chip, living as long as the session it belongs to.
class AnchorHolder final : public QObject {
 public:
  explicit AnchorHolder(QObject* parent) : QObject(parent) {}
  TranslateAnchor anchor;
};

// Hands the outcome of `future` to `done` on `receiver`'s thread; a future that ends with an
// exception or without a value hands the exception's text to `failed` instead.
template <class T, class Done, class Failed>
void whenFinished(QObject* receiver, QFuture<T> future, Done done, Failed failed) {
  // Owned by the receiver: if that is destroyed first, the watcher goes with it and neither
  // callback runs.
  auto* watcher = new QFutureWatcher<T>(receiver);
  QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                   [watcher, done = std::move(done), failed = std::move(failed)] {
                     // Deferred, because this code runs inside the watcher's own signal and still
                     // reads its future below.
                     watcher->deleteLater();
                     QFuture<T> finished = watcher->future();
                     try {
                       // No result means that the worker threw or gave no value. Waiting rethrows
                       // a stored exception into the handlers below; if it returns, the fixed text
                       // is reported.
                       if (finished.resultCount() == 0) {
                         finished.waitForFinished();  // rethrows what the worker threw
                         failed(QStringLiteral("翻译任务未给出结果"));
                         return;
                       }
                       T value = finished.result();
                       // Called inside the try, so an exception thrown by `done` itself also ends
                       // in `failed`.
                       done(std::move(value));
                     } catch (const std::exception& error) {
                       failed(QString::fromUtf8(error.what()));
                     } catch (...) {
                       failed(QStringLiteral("未知错误"));
                     }
                   });
  // Set after the connection, so that a future already finished, such as the ready one made in
  // live(), still reaches the callback.
  watcher->setFuture(std::move(future));
}

// True for an empty list.
bool allReady(const QStringList& codes, const TranslateLangPacks& packs) {
  return std::ranges::all_of(codes, [&](const QString& code) { return packs.isReady(code); });
}

}  // namespace

TranslateLocalEngineServices TranslateLocalEngineServices::live() {
  TranslateLocalEngineServices s;
  s.kernelAvailable = [] { return KVTranslatorLibrary::shared() != nullptr; };
  s.translate = [](TranslateLocalRun run) {
    // Only asked after kernelAvailable answered true; the outcome is stored once per process.
    const KVTranslatorLibrary* library = KVTranslatorLibrary::shared();
    if (!library)
      return QtFuture::makeReadyFuture(TranslateLocalOutcome(std::unexpected(LocalTranslatorError{
          LocalTranslatorError::Code::unavailable, KVTranslatorLibrary::failureText(), std::nullopt})));
    auto kernel = std::make_shared<KVLocalKernel>(LocalTranslator::shared(), *library);
    return LocalTranslatePipeline::start(std::move(run.paragraphs), std::move(run.target),
                                         KVLanguageDetector(std::move(run.knownCodes)), std::move(run.models),
                                         std::move(kernel), KVUIGlossary::shared());
  };
  s.render = [](const QImage& base, std::vector<KVOCRParagraph> paragraphs, render::LineTranslations translations,
                QString target, std::vector<std::vector<QUuid>> reflowUnits) {
    return render::render(base, std::move(paragraphs), std::move(translations), std::move(target),
                          std::move(reflowUnits));
  };
  s.hold = [] { LocalTranslator::shared().hold(); };
  s.release = [] { LocalTranslator::shared().release(); };
  s.savedTarget = [] { return savedScreenshotTargetLanguage(Preferences::standard()); };
  s.preferredLanguages = systemPreferredLanguages;
  s.toast = [](const QString& text, QScreen* screen, double seconds) {
    KVScreenshotToast::show(text, screen, seconds);
  };
  return s;
}

TranslateLocalMissingStage missingStageFor(const QStringList& missing, const TranslateLangPacks& packs) {
  // One pack that is not under way is enough for the prompt: "ja" downloading and "de" not
  // installed gives prompt, "ja" downloading and "de" verifying gives downloading. An interrupted
  // pack counts as under way. A ready one gives prompt too, where the download button simply
  // translates if nothing is lacking any more.
  for (const QString& code : missing) {
    const LangPackState state = packs.state(code);
    if (state.kind == LangPackState::Kind::notInstalled || state.kind == LangPackState::Kind::ready ||
        (state.kind == LangPackState::Kind::waiting && state.waitReason == LangPackState::WaitReason::pendingStart))
      return TranslateLocalMissingStage::prompt();
  }
  return TranslateLocalMissingStage::downloading();
}

// For the log: the codes ja and de give ["ja", "de"], an empty list gives [].
QString codeListText(const QStringList& codes) {
  QStringList quoted;
  for (const QString& code : codes) quoted << QLatin1Char('"') + code + QLatin1Char('"');
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

TranslateLocalEngine::TranslateLocalEngine(TranslateController* controller, TranslateLangPacks* packs,
                                           TranslateLocalEngineServices services)
    : QObject(controller), controller_(controller), packs_(packs), services_(std::move(services)) {
  // The controller keeps the closures below, so they check that the engine still exists before
  // calling it.
  const QPointer<TranslateLocalEngine> self(this);
  controller->setLocalPath(
      [self](TranslateModel* model, const KVOCRResult& ocr) {
        if (self) self->startLocal(model, ocr);
      },
      [self](TranslateModel* model, const QString& code) {
        // Targets that come through the controller are the user's choice and are persisted, unlike
        // the default in startLocal and the switch to English.
        if (self) self->applyLocalTarget(model, code, true);
      },
      [self](TranslateModel* model) {
        if (self) self->runLocalTranslation(model);
      });
  connect(controller, &TranslateController::closed, this, &TranslateLocalEngine::overlayClosed);
  // With no overlay open, the controller's corner toasts answer the event.
  connect(packs_, &TranslateLangPacks::readyEvent, this, [this](const QString& code, bool) { handlePackReady(code); });
}

TranslateLocalEngine::~TranslateLocalEngine() {
  // Gives back a hold still open when the engine goes before its overlay has closed.
  if (holding_ && services_.release) services_.release();
}

void TranslateLocalEngine::log(KVLogLevel level, const QString& message) const {
  if (services_.log)
    services_.log(level, message);
  else
    appLog(level, message, kCategory);
}

TranslateLocalSession* TranslateLocalEngine::session() const {
  // A model the controller has replaced or dropped gives null, so late callbacks cannot reach the
  // session of an earlier overlay.
  if (!controller_ || !model_ || controller_->model() != model_) return nullptr;
  return session_;
}

void TranslateLocalEngine::startLocal(TranslateModel* model, const KVOCRResult& ocr) {
  if (!controller_ || !model || controller_->model() != model) return;
  // 1-2. A fresh session for this overlay, whose changes now also lay the overlay out.
  auto* session = new TranslateLocalSession(model);
  // The controls receive the bare address of the anchor; as a child of the session, the holder
  // stays valid as long as the session does.
  auto* anchor = new AnchorHolder(session);
  // Both are set before anything below runs, because applyLocalTarget and runLocalTranslation go
  // through session(), which needs them.
  model_ = model;
  session_ = session;
  controller_->setLocalControls(
      TranslateOverlayLocalControls{session, packs_, controller_->makeLocalActions(session, packs_), &anchor->anchor});
  // 3-4.
  packs_->reloadStateIfReadOnly();
  // holding_ pairs each hold with one release: a second start without a close between them does
  // not hold again.
  if (!holding_) {
    if (services_.hold) services_.hold();
    holding_ = true;
  }
  // 5. The ready events reach handlePackReady through the connection made with the engine.
  // 6-7.
  const std::optional<QString> saved = services_.savedTarget ? services_.savedTarget() : std::nullopt;
  const QStringList preferred = services_.preferredLanguages ? services_.preferredLanguages() : QStringList{};
  const QString target = resolveTranslateTarget(saved, packs_->knownCodes(), preferred);
  const std::set<QString> ready = packs_->readyCodes();
  log(KVLogLevel::info, QStringLiteral("翻译（本地引擎）：默认目标 ") + target + QStringLiteral("，已就绪语言 ") +
                            codeListText(QStringList(ready.begin(), ready.end())));
  // 8-10.
  model->setOcrResult(ocr);
  model->setPhase(TranslateModel::Phase::translating);
  // The OCR result must already be in the model, since runLocalTranslation returns without one.
  // The default target is not persisted, as the user did not choose it.
  applyLocalTarget(model, target, false);
}

void TranslateLocalEngine::applyLocalTarget(TranslateModel* model, const QString& code, bool persist) {
  TranslateLocalSession* session = this->session();
  if (!session || model != model_) return;
  session->setTarget(code);
  // The languages left out belonged to the previous target's image.
  session->setPartialMissing({});
  model->setTarget(KVLanguage(code), persist);
  // Asked after the model has its new target; an image already cached is shown without another
  // run.
  if (!model->hasCachedTranslation()) runLocalTranslation(model);
}

void TranslateLocalEngine::runLocalTranslation(TranslateModel* model) {
  TranslateLocalSession* session = this->session();
  if (!session || model != model_ || !session->target() || !model->ocrResult()) return;
  if (!services_.kernelAvailable || !services_.kernelAvailable()) {
    failLocal(model, QStringLiteral("翻译内核不可用"));
    return;
  }
  // Makes every earlier run stale: if run 3 is still working when run 4 starts, current() rejects
  // the outcome of 3 when it arrives.
  const int generation = ++session->generation;
  model->setPhase(TranslateModel::Phase::translating);

  TranslateLocalRun run;
  // Each block in reading order becomes one paragraph, and its lines keep their OCR ids.
  for (const render::ReadingBlock& block : render::readingOrderLines(model->ocrResult()->paragraphs)) {
    LocalTranslateParagraph paragraph;
    for (const KVOCRLine& line : block) paragraph.lines.push_back({line.id, line.text});
    run.paragraphs.push_back(std::move(paragraph));
  }
  run.target = *session->target();
  // The pack state is read when the run starts; a pack that becomes ready later is served by a new
  // run from handlePackReady.
  run.knownCodes = packs_->knownCodes();
  run.models = packs_->installedModels();
  QElapsedTimer started;
  started.start();

  // The model can be destroyed while the worker runs; the QPointer then turns null and current()
  // answers false.
  const QPointer<TranslateModel> watched(model);
  // Copied out before `run` is moved into the service, because the callbacks still need it.
  const QString target = run.target;
  whenFinished(
      this, services_.translate(std::move(run)),
      [this, watched, generation, target, started](const TranslateLocalOutcome& outcome) {
        translated(watched, generation, target, started, outcome);
      },
      [this, watched, generation](const QString& reason) {
        if (current(watched, generation)) failLocal(watched, reason);
      });
}

// Every asynchronous outcome passes this test before it touches the model: same model, session
// still live, same generation.
bool TranslateLocalEngine::current(const QPointer<TranslateModel>& model, int generation) const {
  TranslateLocalSession* session = this->session();
  return model && model == model_ && session && session->generation == generation;
}

void TranslateLocalEngine::translated(const QPointer<TranslateModel>& model, int generation, const QString& target,
                                      const QElapsedTimer& started, const TranslateLocalOutcome& outcome) {
  if (!current(model, generation)) return;
  if (!outcome) {
    const LocalTranslatorError& error = outcome.error();
    // A model fault that names its direction is reported to the packs before the overlay closes.
    if (LocalTranslatorError::isModelFault(error.code) && error.direction) packs_->handleCorruptModel(*error.direction);
    failLocal(model, error.description());
    return;
  }
  const LocalTranslateResult& result = *outcome;
  TranslateLocalSession* session = this->session();
  // Set when exactly one source language was counted: {ja: 5} gives "ja", while {ja: 5, de: 1} or
  // no count at all clears it.
  session->setSoleSource(result.sourceCounts.size() == 1 ? std::optional<QString>(result.sourceCounts.begin()->first)
                                                         : std::nullopt);
  const LocalTranslateResult::Stats& s = result.stats;
  log(KVLogLevel::info,
      QStringLiteral("翻译（本地引擎）：→%1 单元 %2（模型 %3、术语表 %4、逐行段 %5、拆行 对齐 %6/按比例 "
                     "%7、同源 %8、不可识别 %9、缺包 %10 %11），写回 %12 行，用时 %13 ms")
          .arg(target)
          .arg(s.paragraphs)
          .arg(s.modelUnits)
          .arg(s.glossaryHits)
          .arg(s.perLineParagraphs)
          .arg(s.alignedSplits)
          .arg(s.proportionalSplits)
          .arg(s.skippedSameLanguage)
          .arg(s.skippedUnknown)
          .arg(s.skippedMissingPack)
          .arg(codeListText(result.missingLanguages))
          .arg(result.translations.size())
          .arg(started.elapsed()));
  if (result.translations.empty()) {
    nothingTranslated(model, target, result);
    return;
  }
  // The callbacks capture `result` by value, because `outcome` refers to a local of whenFinished
  // that is gone before the image is ready.
  whenFinished(
      this,
      services_.render(model->original(), model->ocrResult()->paragraphs, result.translations, target,
                       result.reflowUnits),
      [this, model, generation, target, result](const render::RenderResult& image) {
        rendered(model, generation, target, result, image);
      },
      [this, model, generation](const QString& reason) {
        if (current(model, generation)) failLocal(model, reason);
      });
}

void TranslateLocalEngine::rendered(const QPointer<TranslateModel>& model, int generation, const QString& target,
                                    const LocalTranslateResult& result, const render::RenderResult& image) {
  if (!current(model, generation)) return;
  switch (image.status) {
    case render::RenderResult::Status::ok:
      // An image can be partial: with Japanese and German text and no German pack, the Japanese
      // lines are drawn and "de" is kept here for downloadMissing to fetch.
      session()->setPartialMissing(result.missingLanguages);
      // Stored under the language the run was made for, which is why `target` travels with the
      // callbacks.
      model->storeTranslation(image.image, KVLanguage(target));
      return;
    // Translations existed but none could be drawn, so this ends like an empty translation.
    case render::RenderResult::Status::nothingToDraw: nothingTranslated(model, target, result); return;
    case render::RenderResult::Status::failed:
      // A capture or an output the renderer could not make is a failure, not an empty result.
      failLocal(model, image.error.isEmpty() ? QStringLiteral("译图生成失败") : image.error);
      return;
  }
}

void TranslateLocalEngine::nothingTranslated(TranslateModel* model, const QString& target,
                                             const LocalTranslateResult& result) {
  TranslateLocalSession* session = this->session();
  // Missing packs come first, since fetching them can still produce a translation; the switch to
  // English and the empty toast are for when none are lacking.
  if (!result.missingLanguages.isEmpty()) {
    // The list and stage are filled before the phase changes, because handlePackReady relies on
    // missing() once the phase is needsLangPack.
    session->setMissing(result.missingLanguages);
    session->setMissingStage(missingStageFor(result.missingLanguages, *packs_));
    model->setPhase(TranslateModel::Phase::needsLangPack);
    return;
  }
  // A Japanese capture with target "ja" is translated to English instead. The flag allows this
  // once per session, and a target that is already "en" falls through to the toast, so the switch
  // cannot loop.
  if (result.stats.skippedSameLanguage >= 1 && target != QLatin1String("en") && !session->autoSwitchedToEnglish) {
    session->autoSwitchedToEnglish = true;
    log(KVLogLevel::info,
        QStringLiteral("翻译（本地引擎）：截图已是目标语言 ") + target + QStringLiteral("，本浮层改译成英语"));
    // Not persisted: the switch is for this overlay, and the user's saved target stays as it was.
    applyLocalTarget(model, QStringLiteral("en"), false);
    return;
  }
  closeWithToast(model, "desktop.screenshot.translate.empty");
}

void TranslateLocalEngine::failLocal(TranslateModel* model, const QString& reason) {
  // The reason goes to the log; the user sees one general toast for every kind of failure.
  log(KVLogLevel::warn, QStringLiteral("截图翻译（本地引擎）失败，非阻断退回：") + reason);
  closeWithToast(model, "desktop.screenshot.translate.failed");
}

void TranslateLocalEngine::closeWithToast(TranslateModel* model, const char* key) {
  // Read before close(), after which the model may be gone; callers return without touching it
  // again.
  QScreen* screen = model ? model->screen() : nullptr;
  if (controller_) controller_->close();
  if (services_.toast) services_.toast(l10n::localizedString(QString::fromLatin1(key)), screen, kToastSeconds);
}

void TranslateLocalEngine::handlePackReady(const QString& code) {
  TranslateLocalSession* session = this->session();
  // No overlay with a local session: the controller's corner toasts answer (or nothing is owed).
  if (!session) return;
  TranslateModel* model = model_;
  if (model->phase() == TranslateModel::Phase::needsLangPack) {
    // With "ja" and "de" missing, the first to arrive returns here and the second starts the
    // translation.
    if (!allReady(session->missing(), *packs_)) return;
    log(KVLogLevel::info, QStringLiteral("翻译（本地引擎）：缺失语言包已全部就绪，自动翻译"));
    session->setMissing({});
    session->setMissingStage(TranslateLocalMissingStage::prompt());
    if (session->target()) model->dropCachedTranslation(KVLanguage(*session->target()));
    runLocalTranslation(model);
    return;
  }
  // Other packs becoming ready are ignored here; the check over the whole list below finds them
  // when the followed one arrives.
  if (session->downloading() != code) return;
  session->setDownloading(std::nullopt);
  if (session->downloadPurpose() == TranslateLocalDownloadPurpose::switchTarget) {
    // The user chose a language while this pack was downloading, so the pack stays installed but
    // the target does not change.
    if (session->userPickedDuringDownload) return;
    log(KVLogLevel::info, QStringLiteral("翻译（本地引擎）：") + code + QStringLiteral(" 已就绪，自动译成该语言"));
    applyLocalTarget(model, code, true);
    return;
  }
  const QStringList partial = session->partialMissing();
  // The filling ends when the whole list is ready, so the capture is translated again once, not
  // after each pack.
  if (allReady(partial, *packs_) && session->target()) {
    log(KVLogLevel::info,
        QStringLiteral("翻译（本地引擎）：补齐 ") + codeListText(partial) + QStringLiteral(" 后重译当前截图"));
    // The cached image was made without these packs and still lacks their lines.
    model->dropCachedTranslation(KVLanguage(*session->target()));
    runLocalTranslation(model);
    return;
  }
  // Follows the next language still lacking: with "ja", "de" and "fr" in the list, "ja" just done
  // and "de" already ready, "fr" is next.
  for (const QString& next : partial)
    if (!packs_->isReady(next)) {
      session->setDownloading(next);
      return;
    }
}

void TranslateLocalEngine::overlayClosed() {
  // Outcomes still on their way now fail current(). The session is not deleted here, as it is a
  // child of the model.
  model_ = nullptr;
  session_ = nullptr;
  if (holding_) {
    if (services_.release) services_.release();
    holding_ = false;
  }
}

}  // namespace kelvane
