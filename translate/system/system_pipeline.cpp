/*
 * Runs one overlay's translation as a coroutine that starts anew for each configuration. The
 * overlay object turns the model's target into a configuration, the task host answers with a
 * session and a cancel token, and the run goes from units through availability, an optional wait
 * for a download and the batch request to the rendered image in the model. Everything a run needs
 * later is copied into its frame, because the overlay and model may go at any wait. After each
 * wait it therefore checks that they still exist before it touches them.
 */
#include "system_pipeline.h"

#include <qcoro/qcorofuture.h>

#include "l10n.h"
#include "language_detector.h"
#include "toast.h"
#include "translate_model.h"
#include "translate_requests.h"

namespace kelvane {
namespace {

using Phase = TranslateModel::Phase;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

QString trimmed(const QString& value) { return value.trimmed(); }

// The service's language for the dominant language of the text; asked afresh each time.
QCoro::Task<std::optional<KVLanguage>> detectSource(std::shared_ptr<const SystemPipelineServices> s, QString text) {
  // A missing recogniser, no answer and an empty identifier all count as no source, and the
  // service is not asked for its languages then.
  const std::optional<QString> dominant =
      s->dominantLanguage ? s->dominantLanguage(sourceDetectionSample(text)) : std::nullopt;
  if (!dominant || dominant->isEmpty()) co_return std::nullopt;
  const QList<KVLanguage> supported = co_await s->service->supportedLanguages();
  co_return matchSupportedLanguage(KVLanguage(*dominant), supported);
}

// Whether the pair has become installed: by the source when there is one, else (or when that
// answer is not installed) by the text. A failed query is not ready.
QCoro::Task<bool> pairInstalled(std::shared_ptr<const SystemPipelineServices> s, std::optional<KVLanguage> source,
                                QString text, KVLanguage target) {
  if (source) {
    const KVAvailabilityStatus status = co_await s->service->status(*source, target);
    if (status == KVAvailabilityStatus::installed) co_return true;
  }
  const std::expected<KVAvailabilityStatus, QString> status = co_await s->service->status(text, target);
  co_return status&&* status == KVAvailabilityStatus::installed;
}

// A plain integer is enough, since runs begin, resume and end on the main thread.
int liveRunCount = 0;

// Counts a run for as long as its frame lives.
struct LiveRun {
  LiveRun() { ++liveRunCount; }
  ~LiveRun() { --liveRunCount; }
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;
};

// The parameters are taken by value, so the coroutine frame keeps the services, session and token
// alive across every wait.
QCoro::Task<> systemRun(QPointer<SystemOverlayTranslation> self, std::shared_ptr<const SystemPipelineServices> s,
                        std::shared_ptr<SystemTranslationSession> session, TranslateCancel cancel) {
  const LiveRun live;
  const auto log = [s](KVLogLevel level, const QString& message) {
    if (s->log) s->log(level, message);
  };
  // The overlay (and with it the model) may go while the run waits; nothing is touched then.
  const auto alive = [&] { return self && self->model(); };
  // The order matters: isCurrent() is reached only after alive() has shown that the overlay object
  // still exists. An overlay built without a current function counts as cancelled.
  const auto cancelled = [&] { return cancel->cancelled() || !alive() || !self->isCurrent(); };
  // Callers must have checked alive() first and must return right after. The screen is read before
  // the overlay closes, because closing may take the model along.
  const auto closeWithToast = [&](const char* key) {
    QScreen* screen = self->model()->screen();
    if (s->toast) s->toast(text(key), screen, SystemOverlayTranslation::kToastSeconds);
    self->closeOverlay();
  };
  if (cancelled()) co_return;

  // 1. Start.
  TranslateModel* model = self->model();
  if (!model->targetLanguage()) co_return;
  // The run keeps its own copy of the target. A target picked later gets its own configuration,
  // and the comparisons below tell when this copy is out of date.
  const KVLanguage target = *model->targetLanguage();
  if (!model->ocrResult()) co_return;
  if (model->hasCachedTranslation()) co_return;
  // Copied out of the model, because the paragraphs are needed again for rendering, after several
  // waits in which the model may go.
  const std::vector<KVOCRParagraph> paragraphs = model->ocrResult()->paragraphs;
  std::vector<KVOCRLine> lines;
  for (const KVOCRParagraph& paragraph : paragraphs)
    lines.insert(lines.end(), paragraph.lines.begin(), paragraph.lines.end());
  const std::vector<std::vector<KVOCRLine>> units = render::buildReflowUnits(paragraphs);
  if (lines.empty() || units.empty()) {
    closeWithToast("desktop.screenshot.translate.empty");
    co_return;
  }
  const QString targetId = target.minimalIdentifier();
  log(KVLogLevel::info, QStringLiteral("翻译开始：目标=") + targetId + QStringLiteral(" 段落=") +
                            QString::number(paragraphs.size()) + QStringLiteral(" 渲染行=") +
                            QString::number(lines.size()) + QStringLiteral(" 翻译单元=") +
                            QString::number(units.size()));

  // 2. Availability of the pair.
  const QString sample = paragraphTexts(paragraphs);
  const std::optional<KVAvailabilityStatus> status = co_await installStatus(*s->service, sample, target);
  // Only existence is checked here, so the status is logged even for a cancelled run. Cancellation
  // is checked before the next step that changes the model.
  if (!alive()) co_return;
  model = self->model();
  log(KVLogLevel::info,
      QStringLiteral("翻译：installStatus(→") + targetId + QStringLiteral(")=") + availabilityStatusText(status));

  // Only this status leads to a wait. Installed, unsupported, other and no answer go straight to
  // the request, whose failure is handled below.
  if (status == KVAvailabilityStatus::supported) {
    // 4. Preparation: the languages must be downloaded first.
    const std::optional<KVLanguage> source = co_await detectSource(s, sample);
    if (cancelled()) co_return;
    model = self->model();
    // The target may have changed during the detection. Without this check the model would enter
    // preparation for a pair that is no longer wanted.
    if (model->targetLanguage() != std::optional<KVLanguage>(target)) co_return;
    log(KVLogLevel::info, QStringLiteral("翻译：需下载系统翻译语言 source=") +
                              (source ? source->minimalIdentifier() : QStringLiteral("未检测到")) +
                              QStringLiteral(" → ") + targetId + QStringLiteral("，显示说明栏"));
    // Has to come before the loop, which ends the run in any phase other than preparingLanguage.
    model->beginPreparation(source, target);
    // Starting from now puts off the first installation query by 2 s. With sleeps of 200 ms that
    // is about ten passes, in which only the model's own state is read.
    WallTime lastCheck = s->clock->now();
    const QString readyLine = QStringLiteral("翻译：系统翻译语言已就绪，继续用原 session 翻译");
    for (;;) {
      if (cancelled()) co_return;
      model = self->model();
      // Read before the phase, so a preparation reported ready goes on to the translation even if
      // the phase has already moved.
      if (model->prepReady()) {
        log(KVLogLevel::info, readyLine);
        break;
      }
      // The preparation was left without becoming ready, so the run ends without a toast and
      // leaves the overlay open.
      if (model->phase() != Phase::preparingLanguage) co_return;
      // No query is made while the user is confirming. The time of the last check stands still
      // meanwhile, so a query may be due at once when the stage changes.
      if (model->prepStage().kind != TranslatePrepStage::Kind::confirming &&
          s->clock->now() - lastCheck >= SystemOverlayTranslation::kRecheckInterval) {
        // Set before the query, so the 2 s count from its start and not from its answer.
        lastCheck = s->clock->now();
        const bool ready = co_await pairInstalled(s, source, sample, target);
        if (ready) {
          // The query was a wait too, so the overlay, its model and the phase may have changed
          // although the pair is ready.
          if (cancelled()) co_return;
          if (self->model()->phase() != Phase::preparingLanguage) co_return;
          log(KVLogLevel::info, readyLine);
          break;
        }
        // The checks again, then a sleep: the re-check has just been made.
        continue;
      }
      co_await afterDelay(*s->scheduler, SystemOverlayTranslation::kPollInterval);
    }
  }
  // Guards both ways to this point: the direct one, where only existence was checked, and the one
  // out of the preparation loop.
  if (cancelled()) co_return;
  self->model()->setPhase(Phase::translating);

  // 5. Translation: every unit in one request.
  const std::expected<KVUnitTranslations, QString> answer = co_await translateUnits(*session, units);
  if (!answer) {
    // A request ended by the cancellation of its run ends silently.
    if (cancel->cancelled() || !alive()) co_return;
    // 8. Failure and retry.
    if (!self->triedExplicitSource()) {
      const std::optional<KVLanguage> source = co_await detectSource(s, sample);
      if (!alive()) co_return;
      // Without a detected source, or with a target changed meanwhile, there is nothing useful to
      // repeat, and the failure is reported below.
      if (source && self->model()->targetLanguage() == std::optional<KVLanguage>(target)) {
        // The flag belongs to the overlay object and not to the run, so the run started by the new
        // configuration sees it and a second failure ends in the toast. It is set before that
        // configuration for the same reason and is never reset, which allows one such retry for
        // the whole overlay.
        self->setTriedExplicitSource();
        log(KVLogLevel::info, QStringLiteral("翻译：换显式源语言重试 source=") + source->minimalIdentifier() +
                                  QStringLiteral(" → ") + targetId);
        // The host cancels this run and starts the next one with a new session.
        self->host().setConfiguration(KVTranslationConfig{source, target});
        // The new configuration has replaced this run, which must not show a toast or close the
        // overlay.
        co_return;
      }
    }
    log(KVLogLevel::warn, QStringLiteral("截图翻译失败，非阻断退回"));
    log(KVLogLevel::error, QStringLiteral("截图翻译异常") + QStringLiteral(" — ") + answer.error());
    closeWithToast("desktop.screenshot.translate.failed");
    co_return;
  }
  if (cancelled()) co_return;

  // 6. Lines whose translation is their own text, counted for the log only.
  int same = 0;
  // A line missing from the answer is not counted. Surrounding white space is ignored, so "OK "
  // and "OK" count as the same.
  for (const KVOCRLine& line : lines) {
    const auto found = answer->byLine.constFind(line.id);
    if (found != answer->byLine.constEnd() && trimmed(*found) == trimmed(line.text)) ++same;
  }
  log(KVLogLevel::info, QStringLiteral("翻译：请求 ") + QString::number(units.size()) +
                            QStringLiteral(" 个单元（整段多行 ") + QString::number(answer->multiLineCount) +
                            QStringLiteral(" 个）、写回 ") + QString::number(answer->byLine.size()) +
                            QStringLiteral(" 行、与原文相同 ") + QString::number(same) + QStringLiteral(" 行"));

  // 7. Render and finish.
  render::LineTranslations translations;
  for (auto it = answer->byLine.constBegin(); it != answer->byLine.constEnd(); ++it)
    translations[it.key()] = it.value();
  // The image is drawn on the original, with the paragraphs copied at the start, so the lines and
  // their translations belong to the same recognition result.
  QFuture<render::RenderResult> rendering = s->render(self->model()->original(), paragraphs, std::move(translations),
                                                      target.identifier(), render::multiLineParagraphUnits(paragraphs));
  const render::RenderResult rendered = co_await rendering;
  if (!alive()) co_return;
  if (rendered.status == render::RenderResult::Status::nothingToDraw) {
    log(KVLogLevel::info, QStringLiteral("翻译：无可渲染译文（全同源/空），走空提示"));
    closeWithToast("desktop.screenshot.translate.empty");
    co_return;
  }
  // A target changed during rendering cancels this run, and its image must not be stored over the
  // newer choice.
  if (cancelled()) co_return;
  if (rendered.status == render::RenderResult::Status::failed) {
    // An image that could not be made is a failure, not an empty result.
    log(KVLogLevel::warn, QStringLiteral("截图翻译失败，非阻断退回"));
    log(KVLogLevel::error, QStringLiteral("截图翻译异常") + QStringLiteral(" — ") + rendered.error);
    closeWithToast("desktop.screenshot.translate.failed");
    co_return;
  }
  self->model()->storeTranslation(rendered.image, target);
  log(KVLogLevel::info, QStringLiteral("翻译完成：") + targetId);
}

}  // namespace

SystemPipelineServices SystemPipelineServices::live() {
  SystemPipelineServices s;
  s.service = systemTranslationService();
  s.scheduler = &Scheduler::system();
  s.clock = &Clock::steady();
  s.dominantLanguage = [](const QString& sample) -> std::optional<QString> {
    const std::vector<LanguageHypothesis> found = cld2Recognizer()->hypotheses(sample);
    // Only the first hypothesis is used. One without an identifier is no answer, and a later
    // hypothesis does not take its place.
    if (found.empty() || found.front().identifier.isEmpty()) return std::nullopt;
    return found.front().identifier;
  };
  s.render = [](const QImage& base, std::vector<KVOCRParagraph> paragraphs, render::LineTranslations translations,
                QString target, std::vector<std::vector<QUuid>> reflowUnits) {
    return render::render(base, std::move(paragraphs), std::move(translations), std::move(target),
                          std::move(reflowUnits));
  };
  s.toast = [](const QString& message, QScreen* screen, double seconds) {
    KVScreenshotToast::show(message, screen, seconds);
  };
  s.log = [](KVLogLevel level, const QString& message) { appLog(level, message, QStringLiteral("screenshot")); };
  return s;
}

QString sourceDetectionSample(const QString& text) {
  if (text.size() <= 500) return text;
  // Sizes count UTF-16 units. Index 499 holds the 500th unit; if that is a high surrogate, its
  // second half lies at index 500, outside the cut, so the sample ends at 499 units.
  const int length = text.at(499).isHighSurrogate() ? 499 : 500;
  return text.left(length);
}

QString availabilityStatusText(const std::optional<KVAvailabilityStatus>& status) {
  if (!status) return QStringLiteral("nil");
  switch (*status) {
    case KVAvailabilityStatus::installed: return QStringLiteral("installed");
    case KVAvailabilityStatus::supported: return QStringLiteral("supported");
    case KVAvailabilityStatus::unsupported: return QStringLiteral("unsupported");
    case KVAvailabilityStatus::other: return QStringLiteral("other");
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new status is not handled.
  return QStringLiteral("other");
}

SystemOverlayTranslation::SystemOverlayTranslation(TranslateModel* model, SystemPipelineServices services,
                                                   std::function<bool()> current, std::function<void()> onClose)
    : QObject(model),
      services_(std::make_shared<const SystemPipelineServices>(std::move(services))),
      current_(std::move(current)),
      onClose_(std::move(onClose)) {
  // Runs get a guarded pointer because a suspended run can be resumed after this object has gone.
  const QPointer<SystemOverlayTranslation> self(this);
  const std::shared_ptr<const SystemPipelineServices> shared = services_;
  host_ = std::make_unique<TranslationTaskHost>(
      shared->service, [self, shared](std::shared_ptr<SystemTranslationSession> session, TranslateCancel cancel) {
        return systemRun(self, shared, std::move(session), std::move(cancel));
      });
  // The configuration follows the target; the first call stands for the host coming on screen.
  connect(model, &TranslateModel::changed, this, &SystemOverlayTranslation::updateTranslationConfig);
  updateTranslationConfig();
}

int SystemOverlayTranslation::liveRuns() { return liveRunCount; }

// The parent is the model given to the constructor. While a model deletes its children it is no
// longer a TranslateModel to the cast, so this gives null then.
TranslateModel* SystemOverlayTranslation::model() const { return qobject_cast<TranslateModel*>(parent()); }

void SystemOverlayTranslation::updateTranslationConfig() {
  TranslateModel* model = this->model();
  if (!model || !model->targetLanguage()) {
    if (host_->configuration()) host_->clear();
    return;
  }
  const std::optional<KVTranslationConfig>& configuration = host_->configuration();
  // Only the target is compared. After a retry the configuration may be English to Japanese while
  // the model just says Japanese; comparing the source too would replace it at the next change and
  // cancel the retry.
  if (configuration && configuration->target == model->targetLanguage()) return;
  // Without a source the service has to tell the language from the text; a detected source is set
  // only by the retry in the run.
  host_->setConfiguration(KVTranslationConfig{std::nullopt, *model->targetLanguage()});
}

}  // namespace kelvane
