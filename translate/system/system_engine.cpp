/*
 * Builds the preparation window and hands the controller a set of closures through which it drives
 * the system engine. Control runs both ways: the window's events go to the controller through
 * guarded pointers, and the controller opens, closes and queries the window through the access
 * closures. When the controller starts an overlay, the engine gives that overlay's model its
 * translation host and then starts the language setup.
 */
#include "system_engine.h"

#include "prep_bar.h"

namespace kelvane {

TranslateSystemEngineServices TranslateSystemEngineServices::live() {
  return TranslateSystemEngineServices{SystemStartServices::live(), SystemPipelineServices::live(),
                                       TranslatePrepareServices::live(), std::nullopt};
}

TranslateSystemEngine::TranslateSystemEngine(TranslateController* controller, TranslateSystemEngineServices services)
    : QObject(controller),
      controller_(controller),
      services_(std::move(services)),
      prepWindow_(std::make_unique<TranslatePrepWindowController>(services_.prepare, services_.scheme)) {
  const QPointer<TranslateController> owner(controller);
  prepWindow_->onEvent = [owner](const TranslatePrepareEvent& event) {
    if (owner) owner->handlePrepEvent(event);
  };
  prepWindow_->onUserClosed = [owner] {
    if (owner) owner->prepWindowUserClosed();
  };
  prepWindow_->onEscape = [owner] {
    if (owner) owner->close();
  };
  // The access closures below hold this plain pointer, so they may be called only while the
  // engine, which owns the window, lives.
  TranslatePrepWindowController* window = prepWindow_.get();
  TranslatePrepWindowAccess access;
  access.open = [window](const TranslatePrepareRequest& request, const QString& languages, QScreen* screen,
                         QWidget* parent,
                         const QRect& anchor) { window->open(request, languages, screen, parent, anchor); };
  access.close = [window] { window->close(); };
  access.showDownloading = [window] { window->showDownloading(); };
  access.makeKey = [window] { window->makeKey(); };
  access.ownsWindow = [window](QWidget* widget) { return widget && window->ownsWindow(widget->windowHandle()); };

  const QPointer<TranslateSystemEngine> self(this);
  const std::shared_ptr<SystemTranslation> service = services_.start.service;
  controller->setSystemPath(
      [self](TranslateModel* model, const QString& sampleText) {
        if (self) self->start(model, sampleText);
      },
      [](TranslateModel* model, const KVLanguage& language) {
        if (model) model->setTarget(language, true);
      },
      [](TranslateModel* model, ui::ColorScheme scheme, bool hintFirst, TranslatePrepBarActions actions,
         QWidget* parent) -> QWidget* {
        return new TranslatePrepBarArea(model, scheme, hintFirst, std::move(actions), parent);
      },
      std::move(access),
      [service] {
        // Nothing is shown when the service opens no settings.
        if (service) service->openSettings();
      });
}

SystemOverlayTranslation* TranslateSystemEngine::translationOf(TranslateModel* model) {
  // The translation host is created as a direct child of its model, so the child search replaces a
  // separate map and finds nothing once the model's children are gone.
  return model ? model->findChild<SystemOverlayTranslation*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void TranslateSystemEngine::start(TranslateModel* model, const QString& sampleText) {
  if (!model || !controller_) return;
  const QPointer<TranslateController> controller(controller_);
  const QPointer<TranslateModel> watched(model);
  // Asks the controller for its model at each call, so the answer turns false as soon as another
  // overlay's model takes the place of this one.
  const auto current = [controller, watched] { return controller && watched && controller->model() == watched; };
  const auto close = [controller, current] {
    // Work left over from an earlier overlay must not close the one that replaced it.
    if (current()) controller->close();
  };
  // A second start for the same model keeps the existing host and its run. The host is made before
  // the start below, so it already listens to the model when the languages are set up.
  if (!translationOf(model)) new SystemOverlayTranslation(model, services_.pipeline, current, close);
  // The preparation window goes once the overlay no longer prepares.
  connect(model, &TranslateModel::changed, this, [controller] {
    if (controller) controller->closePrepWindowUnlessPreparing();
  });
  startSystemTranslation(
      services_.start, watched, sampleText,
      [controller](TranslateModel* asked) { return controller && controller->model() == asked; }, close);
}

}  // namespace kelvane
