// The local engine's road through the translate overlay: once the capture's text is recognised, the
// overlay gets a session of its own, a default target and the local controls; each run translates
// the recognised lines with the offline pipeline on a worker, renders the translated image on the
// renderer's queue and shows it. Missing packs put the overlay in its pack-bar phase, and a pack
// that becomes ready while the overlay waits for it runs the translation again by itself. A capture
// already in the target language is translated into English once; an empty result or a failure
// closes the overlay with a toast. The translator is held while an overlay is open.
//
// Every continuation of a run checks that the engine, the overlay's model (by identity) and the
// run's generation are still current, and drops its outcome silently otherwise. Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QScreen>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "local_langpacks.h"
#include "local_pipeline.h"
#include "local_session.h"
#include "log.h"
#include "ocr_result.h"
#include "translate_renderer.h"

namespace kelvane {

class TranslateController;
class TranslateModel;
struct TranslateAnchor;

// What one run hands to the pipeline.
struct TranslateLocalRun {
  std::vector<LocalTranslateParagraph> paragraphs;
  QString target;
  std::set<QString> knownCodes;
  std::map<QString, QString> models;  // installed direction → model folder
};
using TranslateLocalOutcome = std::expected<LocalTranslateResult, LocalTranslatorError>;

struct TranslateLocalEngineServices {
  // Whether the translation kernel plug-in could be opened.
  std::function<bool()> kernelAvailable;
  // Runs the pipeline off the main thread.
  std::function<QFuture<TranslateLocalOutcome>(TranslateLocalRun)> translate;
  // Renders the translated image off the main thread.
  std::function<QFuture<render::RenderResult>(const QImage& base, std::vector<KVOCRParagraph> paragraphs,
                                              render::LineTranslations translations, QString target,
                                              std::vector<std::vector<QUuid>> reflowUnits)>
      render;
  // Keep the translator's loaded models while an overlay is open, and let them go.
  std::function<void()> hold;
  std::function<void()> release;
  // The target the user last chose, and the system's preferred languages.
  std::function<std::optional<QString>()> savedTarget;
  std::function<QStringList()> preferredLanguages;
  std::function<void(const QString& text, QScreen* screen, double seconds)> toast;
  std::function<void(KVLogLevel, const QString&)> log;

  // The kernel plug-in, the process's translator, the offline pipeline, the renderer, the user's
  // preferences and the capture toasts.
  static TranslateLocalEngineServices live();
};

// The pack-bar stage for `missing`: prompt when one of them is not installed, ready or waiting for
// its start; downloading when all are under way (queued for another reason, running, interrupted
// or being verified).
TranslateLocalMissingStage missingStageFor(const QStringList& missing, const TranslateLangPacks& packs);

// A list of codes as the log shows it: ["de", "ja"], [] when empty.
QString codeListText(const QStringList& codes);

class TranslateLocalEngine : public QObject {
  Q_OBJECT
 public:
  static constexpr double kToastSeconds = 3;

  // Attaches to `controller` (the engine's parent) as its local path; `packs` must outlive it.
  TranslateLocalEngine(TranslateController* controller, TranslateLangPacks* packs,
                       TranslateLocalEngineServices services);
  ~TranslateLocalEngine() override;

  // After recognition found text in an overlay whose engine is local.
  void startLocal(TranslateModel* model, const KVOCRResult& ocr);
  // Makes `code` the target and translates into it unless its image is cached.
  void applyLocalTarget(TranslateModel* model, const QString& code, bool persist);
  // One translation run into the session's target.
  void runLocalTranslation(TranslateModel* model);
  // Closes the overlay with the failure toast; packs and preferences stay as they are.
  void failLocal(TranslateModel* model, const QString& reason);
  // A pack job installed `code`.
  void handlePackReady(const QString& code);

  // The open overlay's session; null when none is open or it uses the system engine.
  TranslateLocalSession* session() const;
  bool holding() const { return holding_; }

 private:
  // Whether a continuation of the run of `generation` for `model` is still wanted.
  bool current(const QPointer<TranslateModel>& model, int generation) const;
  void translated(const QPointer<TranslateModel>& model, int generation, const QString& target,
                  const QElapsedTimer& started, const TranslateLocalOutcome& outcome);
  void rendered(const QPointer<TranslateModel>& model, int generation, const QString& target,
                const LocalTranslateResult& result, const render::RenderResult& image);
  void nothingTranslated(TranslateModel* model, const QString& target, const LocalTranslateResult& result);
  void closeWithToast(TranslateModel* model, const char* key);
  void overlayClosed();
  void log(KVLogLevel level, const QString& message) const;

  QPointer<TranslateController> controller_;
  TranslateLangPacks* packs_;
  TranslateLocalEngineServices services_;
  QPointer<TranslateModel> model_;
  QPointer<TranslateLocalSession> session_;
  bool holding_ = false;
};

}  // namespace kelvane
