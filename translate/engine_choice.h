// The names other areas use for the screenshot translation engine state, over the selector that
// decides it (translate/engine/engine_selector.h).
#pragma once

#include "engine_selector.h"

namespace kelvane {

// The engine in force; none until the launch decision has been applied.
inline std::optional<KVTranslateEngineChoice> currentTranslateEngine() {
  return TranslateEngineSelector::shared().appliedTranslateEngine();
}

// Starts the launch decision (once per process).
inline void decideTranslateEngine() { TranslateEngineSelector::shared().startIfNeeded(); }

// Whether the system service was found usable.
inline bool systemTranslateAvailable() { return TranslateEngineSelector::shared().systemTranslateAvailable(); }

// Whether the kernel plug-in opened when the local engine was last applied.
inline bool localTranslatorLoaded() { return TranslateEngineSelector::shared().localTranslatorLoaded(); }

}  // namespace kelvane
