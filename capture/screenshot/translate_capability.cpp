/*
 * Answers whether screenshot translation can run and whether its button should still announce
 * itself, purely from the capability and preferences passed in.
 */
#include "translate_capability.h"

namespace kelvane {

bool screenshotTranslationAvailable(const KVTranslateCapability& capability) {
  if (!capability.choice) return false;
  if (*capability.choice == KVTranslateEngineChoice::system) return capability.systemTranslationAvailable;
  return capability.localTranslatorLoaded && capability.languagePacksStarted && capability.baseLanguageReady;
}

bool translateEntryBadgeDue(const KVTranslateCapability& capability, const Preferences& preferences) {
  // An optional without a value compares unequal to local, so an undecided engine ends here too.
  if (capability.choice != KVTranslateEngineChoice::local) return false;
  if (!capability.localTranslatorLoaded) return false;
  if (!capability.languagePacksStarted || !capability.baseLanguageReady) return false;
  return !preferences.boolean(QString::fromLatin1(kTranslateEntryBadgeSeenKey)).value_or(false);
}

}  // namespace kelvane
