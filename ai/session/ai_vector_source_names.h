// The registry of vectorisation source names: which file name the user picked for each upload id of
// a vectorisation source, kept in one JSON file (an array of {"id", "name"}, oldest first) with a
// limit on its entries and a lock of its own. A stand-in with the interface the vectorisation
// subsystem uses, until that subsystem lands with the rest of its rules.
#pragma once

#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace kelvane {

class AIVectorSourceNames {
 public:
  AIVectorSourceNames(QString filePath, int limit);

  const QString& filePath() const { return filePath_; }
  // Remembers the name of an upload (the oldest entries dropped beyond the limit) and writes the file.
  void record(const QString& uploadId, const QString& fileName);
  // Removes those ids; the file is rewritten only when something was removed. Write failures are
  // ignored; a missing or undecodable file counts as empty.
  void remove(const std::vector<QString>& uploadIds);
  std::optional<QString> name(const QString& uploadId) const;

 private:
  struct Item {
    QString id;
    QString name;
  };
  std::vector<Item> read() const;
  void write(const std::vector<Item>& items) const;

  QString filePath_;
  int limit_;
  mutable std::mutex lock_;
};

}  // namespace kelvane
