/*
 * Keeps the state of one translate overlay and works out from it the picture and language names to
 * show. Choosing a target clears the preparation and sets the phase the work goes on from; a
 * finished image comes back through storeTranslation, which ends that phase if the target is still
 * the same. The two meet in imageCache_, keyed by minimal identifier, so a language translated
 * before is shown again without new work. The setters announce at once, so in a sequence of them
 * listeners can see the states in between.
 */
#include "translate_model.h"

#include "engine_selector.h"
#include "l10n.h"

namespace kelvane {
namespace {

// A name is usable when it exists and is not the identifier handed back unnamed.
bool usable(const QString& name, const QString& identifier) {
  // Case is ignored, so "ZH-hans" handed back for "zh-Hans" counts as no name.
  return !name.isEmpty() && name.toLower() != identifier.toLower();
}

}  // namespace

QString translateDisplayName(const KVLanguage& language, const QList<KVLanguage>& among, const QString& displayLocale) {
  const QString minimal = language.minimalIdentifier();
  QString name;
  if (!language.languageCode()) {
    name = languageDisplayName(minimal, displayLocale);
  } else {
    const QString& code = *language.languageCode();
    if (code == QLatin1String("zh")) {
      // The region is dropped here: script Hant gives "zh-Hant", and no script gives "zh-Hans".
      const QString identifier = QStringLiteral("zh-") + language.script().value_or(QStringLiteral("Hans"));
      const QString chinese = languageDisplayName(identifier, displayLocale);
      if (usable(chinese, identifier)) return chinese;
    }
    for (const KVLanguage& other : among) {
      if (other.languageCode() != code || other.minimalIdentifier() == minimal) continue;
      // Another variant of the same language is listed: the region tells them apart.
      const std::optional<QString> region = KVLanguage(language.maximalIdentifier()).region();
      if (region) {
        const QString identifier = code + QLatin1Char('-') + *region;
        const QString regional = languageDisplayName(identifier, displayLocale);
        if (usable(regional, identifier)) return regional;
      }
      // The region comes from the language itself, so a further variant in the list would lead to
      // the same result; the plain name is tried next.
      break;
    }
    const QString plain = languageCodeDisplayName(code, displayLocale);
    if (usable(plain, code)) return plain;
    name = languageDisplayName(minimal, displayLocale);
  }
  return usable(name, minimal) ? name : minimal;
}

TranslateModel::TranslateModel(QImage original, QSizeF displaySize, QScreen* screen, KVTranslateEngineChoice engine,
                               Preferences preferences, QObject* parent)
    : QObject(parent),
      original_(std::move(original)),
      displaySize_(displaySize),
      screen_(screen),
      engine_(engine),
      preferences_(std::move(preferences)) {}

// publish emits even when the value is unchanged, so a directly connected slot that calls a setter
// unconditionally would re-enter itself.
void TranslateModel::setPhase(Phase phase) { publish(phase_, phase); }
void TranslateModel::setShowingTranslated(bool showing) { publish(showingTranslated_, showing); }
void TranslateModel::setMenuLanguages(QList<KVTranslateMenuLang> languages) {
  publish(menuLanguages_, std::move(languages));
}
void TranslateModel::setPrepStage(TranslatePrepStage stage) { publish(prepStage_, stage); }
void TranslateModel::setBarPlacement(TranslateBarPlacement placement) { publish(barPlacement_, placement); }
void TranslateModel::setBarAreaHeight(double height) { publish(barAreaHeight_, height); }

void TranslateModel::setTarget(const KVLanguage& language, bool persist) {
  targetLanguage_ = language;
  emit changed();
  if (persist) preferences_.setString(QString::fromLatin1(kScreenshotTargetLanguageKey), language.minimalIdentifier());
  resetPreparation();
  if (imageCache_.contains(language.minimalIdentifier())) {
    setShowingTranslated(true);
    setPhase(Phase::done);
    return;
  }
  // The recognition result is kept when the target changes, so a second language goes straight to
  // translating.
  setPhase(ocrResult_ ? Phase::translating : Phase::ocr);
}

bool TranslateModel::hasCachedTranslation() const {
  return targetLanguage_ && imageCache_.contains(targetLanguage_->minimalIdentifier());
}

void TranslateModel::dropCachedTranslation(const KVLanguage& language) {
  imageCache_.remove(language.minimalIdentifier());
}

void TranslateModel::storeTranslation(const QImage& image, const KVLanguage& language) {
  imageCache_.insert(language.minimalIdentifier(), image);
  // A late image for a former target stays cached for a switch back and leaves the view alone.
  if (!targetLanguage_ || targetLanguage_->minimalIdentifier() != language.minimalIdentifier()) return;
  // Set before the two setters because it has no signal of its own: listeners they wake already
  // read the new value.
  lastTranslatedTarget_ = language;
  setShowingTranslated(true);
  setPhase(Phase::done);
}

QImage TranslateModel::displayedImage() const {
  // The flag can stay true across a switch to a target without an image; the cache test then falls
  // back to the capture.
  if (showingTranslated_ && hasCachedTranslation()) return imageCache_.value(targetLanguage_->minimalIdentifier());
  return original_;
}

void TranslateModel::resetPreparation() {
  prepReady_ = false;
  setPrepStage(TranslatePrepStage::prompt(TranslatePrepNotice::intro));
  prepSource_.reset();
  prepTarget_.reset();
  // The signal from setPrepStage went out while the old pair was still set, so clearing it needs
  // this second one.
  emit changed();
}

void TranslateModel::beginPreparation(const std::optional<KVLanguage>& source, const KVLanguage& target) {
  prepSource_ = source;
  prepTarget_ = target;
  prepReady_ = false;
  setPrepStage(TranslatePrepStage::prompt(TranslatePrepNotice::intro));
  // Comes last so that listeners who see preparingLanguage find the pair and the stage in place.
  setPhase(Phase::preparingLanguage);
}

std::optional<QString> TranslateModel::prepSourceName() const {
  if (!prepSource_) return std::nullopt;
  return translateDisplayName(*prepSource_, {}, l10n::appLanguageCode());
}

QString TranslateModel::prepLanguagesText() const {
  if (!prepTarget_) return QString();
  // Qualified because the member of the same name hides the free function.
  return kelvane::prepLanguagesText(prepSourceName(), translateDisplayName(*prepTarget_, {}, l10n::appLanguageCode()));
}

QString TranslateModel::prepNeedText() const {
  if (!prepTarget_) return QString();
  return kelvane::prepNeedText(prepSourceName(), translateDisplayName(*prepTarget_, {}, l10n::appLanguageCode()));
}

QString TranslateModel::targetDisplayName() const {
  if (!targetLanguage_) return QString();
  return translateDisplayName(*targetLanguage_, supportedLanguages_, l10n::appLanguageCode());
}

}  // namespace kelvane
