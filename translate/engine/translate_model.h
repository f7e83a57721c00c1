// The state of one translate overlay: the capture and where it is shown, the engine that translates
// it, the recognition result, the target language and the languages offered for it, the
// preparation of missing system languages, the translated images already rendered and what the
// overlay shows now. Interface thread only; the views follow changed().
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QSizeF>

#include <optional>

#include "language_identity.h"
#include "ocr_result.h"
#include "preferences.h"
#include "translate_capability.h"
#include "translate_prep.h"

namespace kelvane {

// An entry of the system engine's target-language menu.
struct KVTranslateMenuLang {
  QString id;  // the language's minimal identifier
  KVLanguage language;
  QString displayName;
  bool needsDownload = false;
  bool operator==(const KVTranslateMenuLang&) const = default;
};

// The user-facing name of a language in the display locale: Chinese always named with its script
// (Simplified when none is given), a language with another variant in `among` named with its
// region, else the plain language name; the minimal identifier when no name is known.
QString translateDisplayName(const KVLanguage& language, const QList<KVLanguage>& among, const QString& displayLocale);

class TranslateModel : public QObject {
  Q_OBJECT
 public:
  enum class Phase { ocr, preparingLanguage, needsLangPack, translating, done, empty, failed };

  TranslateModel(QImage original, QSizeF displaySize, QScreen* screen, KVTranslateEngineChoice engine,
                 Preferences preferences = Preferences::standard(), QObject* parent = nullptr);

  const QImage& original() const { return original_; }
  QSizeF displaySize() const { return displaySize_; }
  QScreen* screen() const { return screen_; }
  KVTranslateEngineChoice engine() const { return engine_; }

  // Published: each change emits changed().
  Phase phase() const { return phase_; }
  void setPhase(Phase phase);
  bool showingTranslated() const { return showingTranslated_; }
  void setShowingTranslated(bool showing);
  const std::optional<KVLanguage>& targetLanguage() const { return targetLanguage_; }
  const QList<KVTranslateMenuLang>& menuLanguages() const { return menuLanguages_; }
  void setMenuLanguages(QList<KVTranslateMenuLang> languages);
  const TranslatePrepStage& prepStage() const { return prepStage_; }
  void setPrepStage(TranslatePrepStage stage);
  const std::optional<KVLanguage>& prepSource() const { return prepSource_; }
  const std::optional<KVLanguage>& prepTarget() const { return prepTarget_; }
  TranslateBarPlacement barPlacement() const { return barPlacement_; }
  void setBarPlacement(TranslateBarPlacement placement);
  double barAreaHeight() const { return barAreaHeight_; }
  void setBarAreaHeight(double height);

  // Not published.
  bool prepReady() const { return prepReady_; }
  void setPrepReady(bool ready) { prepReady_ = ready; }
  const std::optional<KVLanguage>& lastTranslatedTarget() const { return lastTranslatedTarget_; }
  const std::optional<KVOCRResult>& ocrResult() const { return ocrResult_; }
  void setOcrResult(std::optional<KVOCRResult> result) { ocrResult_ = std::move(result); }
  const QList<KVLanguage>& supportedLanguages() const { return supportedLanguages_; }
  void setSupportedLanguages(QList<KVLanguage> languages) { supportedLanguages_ = std::move(languages); }

  // Makes the language the target (and, when `persist`, the one remembered for the next capture);
  // shows its cached image at once when there is one.
  void setTarget(const KVLanguage& language, bool persist);
  bool hasCachedTranslation() const;
  // Forgets the cached image of the language, so that its next translation is rendered afresh.
  void dropCachedTranslation(const KVLanguage& language);
  // Caches the image; shows it when the language is still the target.
  void storeTranslation(const QImage& image, const KVLanguage& language);
  // The target's cached image while the translation is shown, else the capture.
  QImage displayedImage() const;

  void resetPreparation();
  void beginPreparation(const std::optional<KVLanguage>& source, const KVLanguage& target);
  // The pair being prepared, named for the preparation window and bar; empty without a target.
  QString prepLanguagesText() const;
  QString prepNeedText() const;
  // The target's name for the result bar; empty without a target.
  QString targetDisplayName() const;

 signals:
  void changed();

 private:
  std::optional<QString> prepSourceName() const;
  // Sets a published member and announces it.
  template <class T>
  void publish(T& member, T value) {
    member = std::move(value);
    emit changed();
  }

  const QImage original_;
  const QSizeF displaySize_;
  QPointer<QScreen> screen_;
  const KVTranslateEngineChoice engine_;
  Preferences preferences_;
  Phase phase_ = Phase::ocr;
  bool showingTranslated_ = false;
  std::optional<KVLanguage> targetLanguage_;
  QList<KVTranslateMenuLang> menuLanguages_;
  TranslatePrepStage prepStage_ = TranslatePrepStage::prompt(TranslatePrepNotice::intro);
  std::optional<KVLanguage> prepSource_;
  std::optional<KVLanguage> prepTarget_;
  bool prepReady_ = false;
  std::optional<KVLanguage> lastTranslatedTarget_;
  TranslateBarPlacement barPlacement_ = TranslateBarPlacement::below;
  double barAreaHeight_ = 46;
  std::optional<KVOCRResult> ocrResult_;
  QList<KVLanguage> supportedLanguages_;
  QHash<QString, QImage> imageCache_;
};

}  // namespace kelvane
