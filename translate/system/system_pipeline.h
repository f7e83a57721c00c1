// The system engine's translation of one overlay. SystemOverlayTranslation is the overlay's
// translation host: it keeps a configuration in step with the model's target (none without a
// target) and, for each configuration it is given, runs the pipeline with a new session of the
// service. One run checks its inputs, groups the recognised lines into units, asks whether the
// pair is installed, waits through the preparation of missing languages when they must be
// downloaded, sends every unit in one batch, renders the translated image and stores it in the
// model. Nothing to translate gives the empty toast and closes the overlay; a failed request is
// retried once with a detected source and otherwise gives the failure toast and closes it.
//
// A run stops at its next check once it is cancelled: its configuration replaced or cleared, the
// host destroyed with its overlay, or its model no longer the one the overlay shows. Main thread
// only.
#pragma once

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QScreen>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "clock.h"
#include "log.h"
#include "ocr_result.h"
#include "system_translation.h"
#include "task_host.h"
#include "translate_renderer.h"
#include "translation_units.h"

namespace kelvane {

class TranslateModel;

struct SystemPipelineServices {
  std::shared_ptr<SystemTranslation> service;
  Scheduler* scheduler = nullptr;
  const Clock* clock = nullptr;
  // The dominant language of a text, as an identifier; none when it cannot be told.
  std::function<std::optional<QString>(const QString& text)> dominantLanguage;
  // Renders the translated image off the main thread.
  std::function<QFuture<render::RenderResult>(const QImage& base, std::vector<KVOCRParagraph> paragraphs,
                                              render::LineTranslations translations, QString target,
                                              std::vector<std::vector<QUuid>> reflowUnits)>
      render;
  std::function<void(const QString& text, QScreen* screen, double seconds)> toast;
  std::function<void(KVLogLevel, const QString&)> log;

  // The program's service, the system clock and scheduler, the offline detector's statistical
  // recogniser, the renderer, the capture toasts and the "screenshot" log.
  static SystemPipelineServices live();
};

// The text the source detection reads: the first 500 characters, never half a surrogate pair.
QString sourceDetectionSample(const QString& text);

// "installed", "supported", "unsupported", "other"; "nil" for no answer.
QString availabilityStatusText(const std::optional<KVAvailabilityStatus>& status);

class SystemOverlayTranslation : public QObject {
  Q_OBJECT
 public:
  static constexpr double kToastSeconds = 3;
  static constexpr std::chrono::milliseconds kPollInterval{200};
  static constexpr std::chrono::milliseconds kRecheckInterval{2000};

  // `current`: whether the model is still the one the overlay shows; `onClose` closes the overlay.
  // Lives as a child of the model, so that closing the overlay cancels its run.
  SystemOverlayTranslation(TranslateModel* model, SystemPipelineServices services, std::function<bool()> current,
                           std::function<void()> onClose);

  TranslateModel* model() const;
  TranslationTaskHost& host() { return *host_; }
  bool triedExplicitSource() const { return triedExplicitSource_; }
  void setTriedExplicitSource() { triedExplicitSource_ = true; }
  bool isCurrent() const { return current_ && current_(); }
  void closeOverlay() {
    if (onClose_) onClose_();
  }
  // Runs of every overlay that have begun and not yet ended (a run waiting for an answer or in its
  // preparation's wait counts).
  static int liveRuns();

  // Brings the configuration in line with the model's target: none without one, unchanged when
  // its target is the model's, else a new one without a source.
  void updateTranslationConfig();

 private:
  std::shared_ptr<const SystemPipelineServices> services_;
  std::function<bool()> current_;
  std::function<void()> onClose_;
  std::unique_ptr<TranslationTaskHost> host_;
  bool triedExplicitSource_ = false;
  std::optional<KVLanguage> configuredTarget_;
};

}  // namespace kelvane
