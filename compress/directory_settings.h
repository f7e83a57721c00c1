// Where compressed output goes when the user has chosen: the default save folder of the workspace's
// save panel and of file-manager requests, and whether those requests overwrite in place.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kelvane {

enum class KVRightClickSaveMode { overwriteInPlace, toSaveDirectory };

// "overwriteInPlace", "toSaveDirectory".
QString rawValue(KVRightClickSaveMode mode);
// The mode's name as the settings show it.
QString title(KVRightClickSaveMode mode);

// The user's Downloads folder as the desktop names it; none when it names no folder at all.
std::optional<QUrl> defaultDownloadsDirectory();

struct KVDirectorySettingsStore {
  std::function<std::optional<QUrl>()> loadSaveDirectory;
  std::function<void(const std::optional<QUrl>&)> saveSaveDirectory;
  std::function<KVRightClickSaveMode()> loadRightClickMode;
  std::function<void(KVRightClickSaveMode)> saveRightClickMode;

  // Over the preferences "ai.kelvane.defaultSaveDirectory.v1" (an absolute folder path; absent,
  // empty or relative means the Downloads folder) and "ai.kelvane.rightClickSaveMode.v1" (only
  // "toSaveDirectory" changes the default, overwriting in place).
  static KVDirectorySettingsStore live();
};

}  // namespace kelvane
