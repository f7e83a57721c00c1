// The remembered file names of vectorisation sources, so that a download can be named after the
// user's own file: "vector-source-names.json" in the cloud image cache's folder, one object whose
// members map an upload id to {"name", "at"} (at: seconds since 1970 with fraction). The file is the
// only state: every operation reads it afresh under the store's own lock (never the cache's) and a
// change replaces it atomically. At most `limit` entries are kept, the newest by "at". A damaged
// file reads as empty (the names are a convenience; the next record writes a sound file). A name is
// display text only: it never becomes a path.
#pragma once

#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "clock.h"

namespace kelvane {

class AIVectorSourceNames {
 public:
  struct Entry {
    QString name;
    double at = 0;
    bool operator==(const Entry&) const = default;
  };

  static constexpr int kLimit = 500;
  static constexpr const char* kFileName = "vector-source-names.json";

  // Reads and creates nothing.
  explicit AIVectorSourceNames(QString filePath, int limit = kLimit, const Clock& clock = Clock::system());

  const QString& filePath() const { return filePath_; }
  // Remembers the last path component of `name` for the upload, replacing an earlier entry of that
  // id, and keeps the `limit` newest. Nothing is recorded for an empty id or a name without a stem
  // (blank, or dots only once its extension is gone). Write failures are dropped.
  void record(const QString& uploadId, const std::optional<QString>& name);
  // Forgets those ids; the file is rewritten only when something was removed.
  void forget(const std::vector<QString>& uploadIds);
  std::optional<QString> name(const QString& uploadId) const;

  // The file's entries (empty when it is missing or damaged), for tests and the probe.
  std::map<QString, Entry> entries() const;

 private:
  std::map<QString, Entry> read() const;
  void write(const std::map<QString, Entry>& entries, bool makeFolder) const;

  QString filePath_;
  int limit_;
  const Clock& clock_;
  mutable std::mutex lock_;
};

}  // namespace kelvane
