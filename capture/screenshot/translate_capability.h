// Whether screenshot translation can run, from the chosen engine and what it found at start. One
// predicate serves the annotation toolbar's translate button, the overlay's L key and the hot-key
// registry.
#pragma once

#include <functional>
#include <optional>

#include "preferences.h"

namespace kelvane {

enum class KVTranslateEngineChoice { system, local };

// What decides whether screenshot translation is available.
struct KVTranslateCapability {
  std::optional<KVTranslateEngineChoice> choice;  // none: not decided yet
  bool systemTranslationAvailable = false;
  bool localTranslatorLoaded = false;
  bool languagePacksStarted = false;
  bool baseLanguageReady = false;  // every direction of the catalog's base language is installed
};
bool screenshotTranslationAvailable(const KVTranslateCapability& capability);

// The capability as it stands now. Undecided until the translation engines replace it.
inline std::function<KVTranslateCapability()> currentTranslateCapability = [] { return KVTranslateCapability{}; };

// Set once the user has noticed the translate button's announcement; never cleared.
inline constexpr const char* kTranslateEntryBadgeSeenKey = "ai.kelvane.translate.entryBadgeSeen.v1";

// The translate button announces itself: local engine loaded with its base pack, not yet seen.
bool translateEntryBadgeDue(const KVTranslateCapability& capability, const Preferences& preferences);

}  // namespace kelvane
