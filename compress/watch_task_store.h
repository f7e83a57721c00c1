// The watched folders the user added, and their store: the list is kept in the preferences under
// "ai.kelvane.autoCompressTasks.v1" as one JSON array, read once at launch and written after every
// change of the list. The live status of each folder's watcher is never stored.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "clock.h"
#include "preferences.h"

namespace kelvane {

struct KVWatchStatus {
  enum class Kind { listening, paused, error };
  Kind kind = Kind::paused;
  QString message;  // error only: the localised text shown to the user

  static KVWatchStatus listening() { return {Kind::listening, {}}; }
  static KVWatchStatus paused() { return {Kind::paused, {}}; }
  static KVWatchStatus error(QString text) { return {Kind::error, std::move(text)}; }
  bool operator==(const KVWatchStatus& o) const {
    return kind == o.kind && (kind != Kind::error || message == o.message);
  }
};

struct KVWatchTask {
  QString id;             // upper-case UUID made when the folder is added
  QString directoryPath;  // absolute, standardized, no trailing slash
  QString displayName;    // last component of directoryPath
  bool enabled = true;
  std::int64_t processedCount = 0;
  std::uint64_t savedBytes = 0;
  std::optional<WallTime> lastActivityAt;
  // Up to when the folder was last known to be watched: what arrived later raised no event and is
  // taken by the scan at the next launch. None until the folder is first watched.
  std::optional<WallTime> watchedUntil;
  KVWatchStatus status = KVWatchStatus::listening();

  // A new task for a folder: new id, the path standardized, listening.
  static KVWatchTask make(const QString& directoryPath);
  bool operator==(const KVWatchTask&) const = default;
};

// The stored form of the list: the JSON text written under the key. Dates are UTC with a trailing
// "Z", "lastActivityAt" in whole seconds and "watchedUntil" in milliseconds (it is compared with
// the file system's times); either is left out when absent.
QByteArray encodeWatchTasks(const std::vector<KVWatchTask>& tasks);
// The list in stored order, every task paused; none when any element lacks a key or has a value
// of the wrong type (the whole list counts as undecodable then). "watchedUntil", which lists
// stored by earlier versions lack, is optional: absent or unreadable, the folder counts as never
// watched.
std::optional<std::vector<KVWatchTask>> decodeWatchTasks(const QByteArray& json);

struct KVWatchTaskStore {
  std::function<std::vector<KVWatchTask>()> load;
  std::function<void(const std::vector<KVWatchTask>&)> save;

  static constexpr const char* kKey = "ai.kelvane.autoCompressTasks.v1";
  // Where a stored value that does not decode is kept, so the next save cannot lose it.
  static constexpr const char* kUndecodableKey = "ai.kelvane.autoCompressTasksUndecodable.v1";

  // Over the user's preferences (or the given file). Nothing stored loads as an empty list; a
  // value that does not decode loads as an empty list too, after it has been copied to
  // kUndecodableKey and logged.
  static KVWatchTaskStore live(std::optional<QString> preferencesFile = std::nullopt);
};

}  // namespace kelvane
