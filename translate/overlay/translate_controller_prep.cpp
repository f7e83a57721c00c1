// The controller's side of preparing a system language pair: the preparation bar's actions and the
// preparation window's events.
#include "log.h"
#include "translate_controller.h"

namespace kelvane {
namespace {

// A null model counts as not preparing, so a true result also means the pointer can be
// dereferenced.
bool preparing(const TranslateModel* model) {
  return model && model->phase() == TranslateModel::Phase::preparingLanguage;
}

}  // namespace

// Only the language code is compared. A French target without a known source is prepared from
// English; an English target goes out with no source.
std::optional<KVLanguage> fallbackPrepSource(const KVLanguage& target) {
  if (target.languageCode() == QStringLiteral("en")) return std::nullopt;
  return KVLanguage(QStringLiteral("en"));
}

void TranslateController::focusPanel() {
  if (panel_) panel_->makeKeyAndOrderFront();
}

void TranslateController::openPrepWindow() {
  TranslateModel* model = model_;
  if (!model || !panel_ || !presentedScreen_) return;
  if (!preparing(model) || !model->prepTarget()) return;
  const KVLanguage target = *model->prepTarget();
  const std::optional<KVLanguage> source = model->prepSource() ? model->prepSource() : fallbackPrepSource(target);
  model->setPrepStage(TranslatePrepStage::confirming());
  // Each opening gets a fresh id, stored before the window opens so that an event reported during
  // the opening already matches. Events still arriving for an earlier request fail the comparison
  // in handlePrepEvent.
  const TranslatePrepareRequest request{QUuid::createUuid(), source, target};
  prepRequest_ = request.id;
  // Insets the panel's frame by 18 on each side: a 400 by 300 frame at (100, 100) gives a 364 by
  // 264 anchor at (118, 118).
  const QRect anchor = panel_->frameGeometry().adjusted(18, 18, -18, -18);
  appLog(KVLogLevel::info,
         QStringLiteral("翻译：用户点「下载」→ 打开准备翻译语言小窗 source=") +
             (source ? source->minimalIdentifier() : QStringLiteral("nil")) + QStringLiteral(" → ") +
             target.minimalIdentifier(),
         QStringLiteral("screenshot"));
  if (services_.prepWindow.open)
    services_.prepWindow.open(request, model->prepLanguagesText(), presentedScreen_, panel_, anchor);
}

// Closes the overlay unless a different translation can be shown again. With English shown last
// and Japanese being prepared it returns to English; with nothing shown before, or the target
// already equal to the last one, it closes.
void TranslateController::cancelPreparation() {
  TranslateModel* model = model_;
  const std::optional<KVLanguage> last = model ? model->lastTranslatedTarget() : std::nullopt;
  if (!model || !last) {
    close();
    return;
  }
  if (!model->targetLanguage() || model->targetLanguage()->minimalIdentifier() != last->minimalIdentifier()) {
    // Back to the translation shown before, from the image cache.
    if (services_.prepWindow.close) services_.prepWindow.close();
    prepRequest_.reset();
    model->setTarget(*last, true);
    return;
  }
  close();
}

void TranslateController::cancelConfirming() {
  if (services_.prepWindow.close) services_.prepWindow.close();
  prepRequest_.reset();
  if (preparing(model_)) model_->setPrepStage(TranslatePrepStage::prompt(TranslatePrepNotice::cancelled));
  focusPanel();
}

void TranslateController::handlePrepEvent(const TranslatePrepareEvent& event) {
  TranslateModel* model = model_;
  // Once the id has been reset or the overlay has left the preparing phase, a late event changes
  // nothing.
  if (!preparing(model) || !prepRequest_ || event.request != *prepRequest_) return;
  using Kind = TranslatePrepareEvent::Kind;
  switch (event.kind) {
    case Kind::sheetPresented:
      model->setPrepStage(TranslatePrepStage::confirming());
      if (services_.prepWindow.makeKey) services_.prepWindow.makeKey();
      return;
    // The request stays in force, so a finished event that follows is still handled.
    case Kind::sheetDismissed: return;
    case Kind::downloadStarted:
      model->setPrepStage(TranslatePrepStage::downloading());
      focusPanel();
      return;
    case Kind::finished: break;
  }
  appLog(KVLogLevel::info, QStringLiteral("翻译：准备翻译语言结束 → ") + prepOutcomeName(event.outcome),
         QStringLiteral("screenshot"));
  const auto closeWindow = [this] {
    if (services_.prepWindow.close) services_.prepWindow.close();
    prepRequest_.reset();
  };
  switch (event.outcome) {
    case TranslatePrepOutcome::ready:
      closeWindow();
      model->setPrepReady(true);
      break;
    // The window and the id are both kept, so that a later finished event with another outcome
    // still passes the check above.
    case TranslatePrepOutcome::downloadingInBackground:
      if (preparing(model)) model->setPrepStage(TranslatePrepStage::downloading());
      if (services_.prepWindow.showDownloading) services_.prepWindow.showDownloading();
      break;
    case TranslatePrepOutcome::notFinished:
    case TranslatePrepOutcome::cancelled:
    case TranslatePrepOutcome::failed: {
      closeWindow();
      const TranslatePrepNotice notice =
          event.outcome == TranslatePrepOutcome::notFinished ? TranslatePrepNotice::notFinished
          : event.outcome == TranslatePrepOutcome::cancelled ? TranslatePrepNotice::cancelled
                                                             : TranslatePrepNotice::failed;
      // Closing the window runs a service callback, which may have changed the phase, hence the
      // second check.
      if (preparing(model)) model->setPrepStage(TranslatePrepStage::prompt(notice));
      break;
    }
  }
  focusPanel();
}

// A set id stands for a window still to be closed. The cancel paths clear it, so their window is
// not closed again here.
void TranslateController::closePrepWindowUnlessPreparing() {
  if (!prepRequest_ || preparing(model_)) return;
  if (services_.prepWindow.close) services_.prepWindow.close();
  prepRequest_.reset();
}

// The actions hold a guarded pointer, so the buttons of a bar that outlives the controller do
// nothing.
TranslatePrepBarActions TranslateController::prepBarActions() {
  const QPointer<TranslateController> self(this);
  TranslatePrepBarActions actions;
  actions.download = [self] {
    if (self) self->openPrepWindow();
  };
  actions.cancel = [self] {
    if (self) self->cancelPreparation();
  };
  actions.cancelConfirm = [self] {
    if (self) self->cancelConfirming();
  };
  actions.openSystemSettings = [self] {
    if (!self) return;
    if (self->services_.openSystemSettings)
      self->services_.openSystemSettings();
    else
      openTranslationSettings();
  };
  return actions;
}

// Empty without a bar service. The returned factory looks the service up again at each call and
// gives null when the controller or the service is gone.
TranslatePrepBarFactory TranslateController::prepBarFactory() {
  if (!services_.prepBar) return {};
  const QPointer<TranslateController> self(this);
  return [self](TranslateModel* model, ui::ColorScheme scheme, bool hintFirst, QWidget* parent) -> QWidget* {
    if (!self || !self->services_.prepBar) return nullptr;
    return self->services_.prepBar(model, scheme, hintFirst, self->prepBarActions(), parent);
  };
}

void TranslateController::prepWindowUserClosed() {
  if (!preparing(model_)) return;
  focusPanel();
  // The downloading stage survives the closing of the window; any other stage falls back to the
  // prompt. The id is not cleared, so a finished event of this request is still accepted.
  if (model_->prepStage().kind != TranslatePrepStage::Kind::downloading)
    model_->setPrepStage(TranslatePrepStage::prompt(TranslatePrepNotice::cancelled));
}

}  // namespace kelvane
