// The thirteen actions of the local engine's controls as the overlay wires them: each works on the
// overlay's session and the language packs and reaches the rest of the overlay (its menu, its
// phase, its runs, closing and the settings) through the hooks its controller gives. Every action
// but `retry` does nothing once `alive` answers false.
#pragma once

#include <QPointer>

#include <functional>

#include "local_langpacks.h"
#include "local_session.h"
#include "log.h"

namespace kelvane {

enum class TranslateSettingsTab { general, translate };

struct TranslateLocalActionHooks {
  // The controller is there and the overlay still holds this session.
  std::function<bool()> alive = [] { return true; };
  // The overlay waits for language packs (its needsLangPack phase).
  std::function<bool()> waitingForPacks = [] { return false; };
  std::function<bool()> menuShown = [] { return false; };
  // Opens the language menu at the chip, or closes it when it shows.
  std::function<void()> toggleMenu = [] {};
  std::function<void()> closeMenu = [] {};
  // Makes `code` the target (kept as the user's choice) and translates again.
  std::function<void(const QString& code)> applyTarget = [](const QString&) {};
  // Translates again with the target as it is.
  std::function<void()> runTranslation = [] {};
  std::function<void()> closeOverlay = [] {};
  // Closes the overlay and opens the settings at `tab`.
  std::function<void(TranslateSettingsTab)> openSettings = [](TranslateSettingsTab) {};
  std::function<void(KVLogLevel, const QString&)> log = [](KVLogLevel level, const QString& message) {
    appLog(level, message, QStringLiteral("translate"));
  };
};

// The actions over `session` and `packs` (which must outlive every closure's call).
TranslateLocalActions makeTranslateLocalActions(QPointer<TranslateLocalSession> session, TranslateLangPacks* packs,
                                                TranslateLocalActionHooks hooks);

}  // namespace kelvane
