// The system engine's road through the translate overlay, handed to the controller: the start after
// recognition (languages, default target, menu), the overlay's translation host and pipeline, a
// target picked in the menu (kept as the user's choice), the preparation bar and the preparation
// window with its driver. Lives as long as the controller. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

#include "prep_window.h"
#include "system_pipeline.h"
#include "system_start.h"
#include "translate_controller.h"

namespace kelvane {

struct TranslateSystemEngineServices {
  SystemStartServices start;
  SystemPipelineServices pipeline;
  TranslatePrepareServices prepare;
  // The preparation window's scheme; none follows the desktop.
  std::optional<ui::ColorScheme> scheme;

  static TranslateSystemEngineServices live();
};

class TranslateSystemEngine : public QObject {
  Q_OBJECT
 public:
  TranslateSystemEngine(TranslateController* controller, TranslateSystemEngineServices services);

  TranslatePrepWindowController& prepWindow() { return *prepWindow_; }
  // The translation host of an overlay's model, once its start ran.
  static SystemOverlayTranslation* translationOf(TranslateModel* model);

 private:
  void start(TranslateModel* model, const QString& sampleText);

  QPointer<TranslateController> controller_;
  TranslateSystemEngineServices services_;
  std::unique_ptr<TranslatePrepWindowController> prepWindow_;
};

}  // namespace kelvane
