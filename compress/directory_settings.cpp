/*
 * Loads and saves two output preferences, the default save folder and the right-click save mode,
 * through a struct of replaceable functions. The live functions capture nothing and go to the
 * standard preferences on each call.
 */
#include "directory_settings.h"

#include <QDir>
#include <QStandardPaths>

#include "l10n.h"

#include "preferences.h"

namespace kelvane {

namespace {
const QString kSaveDirectoryKey = QStringLiteral("ai.kelvane.defaultSaveDirectory.v1");
const QString kRightClickModeKey = QStringLiteral("ai.kelvane.rightClickSaveMode.v1");
}  // namespace

// These strings are both the stored preference values and the endings of the localization keys in
// title, so changing one affects saved settings and translations alike.
QString rawValue(KVRightClickSaveMode mode) {
  return mode == KVRightClickSaveMode::toSaveDirectory ? QStringLiteral("toSaveDirectory")
                                                       : QStringLiteral("overwriteInPlace");
}

QString title(KVRightClickSaveMode mode) {
  return l10n::localizedString(QStringLiteral("desktop.dir.") + rawValue(mode));
}

std::optional<QUrl> defaultDownloadsDirectory() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (downloads.isEmpty()) return std::nullopt;
  return QUrl::fromLocalFile(downloads);
}

KVDirectorySettingsStore KVDirectorySettingsStore::live() {
  KVDirectorySettingsStore store;
  store.loadSaveDirectory = []() -> std::optional<QUrl> {
    // A relative path would land wherever the program happens to run; it counts as unset.
    const auto stored = Preferences::standard().string(kSaveDirectoryKey);
    if (stored && !stored->isEmpty() && QDir::isAbsolutePath(*stored)) return QUrl::fromLocalFile(*stored);
    return defaultDownloadsDirectory();
  };
  store.saveSaveDirectory = [](const std::optional<QUrl>& folder) {
    if (folder) {
      Preferences::standard().setString(kSaveDirectoryKey, folder->toLocalFile());
    } else {
      // Removing the key, rather than storing an empty path, makes the next load fall back to the
      // Downloads folder.
      Preferences::standard().remove(kSaveDirectoryKey);
    }
  };
  store.loadRightClickMode = [] {
    // An absent or unrecognized value does not equal the stored name, so it selects
    // overwriteInPlace.
    return Preferences::standard().string(kRightClickModeKey) == rawValue(KVRightClickSaveMode::toSaveDirectory)
               ? KVRightClickSaveMode::toSaveDirectory
               : KVRightClickSaveMode::overwriteInPlace;
  };
  store.saveRightClickMode = [](KVRightClickSaveMode mode) {
    Preferences::standard().setString(kRightClickModeKey, rawValue(mode));
  };
  return store;
}

}  // namespace kelvane
