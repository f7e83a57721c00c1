// The one folder that holds everything of the language packs for this user
// ($XDG_DATA_HOME/Kelvane/Translate): cached catalog files, installed models, staging, partial
// downloads, the lock that lets one process manage them, and state.json, the record of installed
// directions. The store knows paths, file operations and the state file's format; what is
// installed and when is decided by its callers.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <vector>

namespace kelvane {

struct LangPackStateFile {
  struct InstalledFile {
    QString role;
    QString name;
    int64_t size = 0;
    QString sha256;
    bool operator==(const InstalledFile&) const = default;
  };
  struct Direction {
    QString build;
    QString dir;  // "models/<direction>/<token>", relative to the store
    int64_t diskSize = 0;
    QDateTime installedAt;  // UTC, whole seconds
    std::vector<InstalledFile> files;
    bool operator==(const Direction&) const = default;
  };
  int64_t schema = 1;
  std::optional<int64_t> catalogSerial;
  std::map<QString, Direction> directions;
  bool operator==(const LangPackStateFile&) const = default;
};

// Pretty-printed JSON, sorted keys, plain slashes, dates as "2026-01-02T03:04:05Z".
QByteArray encodeStateFile(const LangPackStateFile& state);
// None when the bytes are no state file of schema 1 (a date with fractional seconds included).
std::optional<LangPackStateFile> decodeStateFile(const QByteArray& bytes);
// "2026-01-02T03:04:05Z" only; none for anything else.
std::optional<QDateTime> parseIsoSeconds(const QString& text);

// The folder-name token of a build: the letters and digits after its last "+", else the first 12
// hexadecimal digits of the SHA-256 of the whole identifier.
QString buildFolderToken(const QString& build);

class LangPackStore {
 public:
  explicit LangPackStore(QString root = defaultRoot());
  ~LangPackStore();
  LangPackStore(const LangPackStore&) = delete;
  LangPackStore& operator=(const LangPackStore&) = delete;

  // $XDG_DATA_HOME/Kelvane/Translate (~/.local/share when unset).
  static QString defaultRoot();
  const QString& root() const { return root_; }
  QString catalogFolder() const;
  QString modelsFolder() const;
  QString stagingFolder() const;
  QString downloadsFolder() const;
  QString statePath() const;

  // Creates the store and its four folders, in order; the first failure is answered.
  std::expected<void, QString> ensureFolders();
  // True when this process holds the store's lock (an exclusive flock on ".lock"); a second call
  // in the holding process answers true without opening the file again.
  bool tryLock();
  bool holdsLock() const { return lockFd_ >= 0; }
  // Free bytes of the store's volume for an unprivileged user; INT64_MAX when unknown.
  int64_t availableDiskBytes() const;
  // latest.json then current.json, each replaced atomically with the bytes as received.
  std::expected<void, QString> writeCatalog(const QByteArray& pointerData, const QByteArray& catalogData);
  // The download files of one pack; none for a name that is not 64 hexadecimal digits.
  std::optional<QString> partPath(const QString& name) const;
  std::optional<QString> partMetaPath(const QString& name) const;
  std::optional<QString> downloadPath(const QString& name) const;
  // Deletes <name>.gz.part, <name>.gz.part.json and <name>.gz; silent about failures.
  void removePartials(const QString& name);
  std::expected<void, QString> saveState(const LangPackStateFile& state);
  // The reading rule: a missing file is the empty state; one that does not decode is the empty
  // state with one warning in the log.
  LangPackStateFile loadState() const;
  // The folder of an installed direction, when its "dir" is exactly "models/<direction>/<token>"
  // for a safe direction identifier and a letters-and-digits token, and the folder exists below
  // the store with no symbolic link on the way. Anything else counts as not installed.
  std::optional<QString> installedFolder(const QString& direction, const LangPackStateFile::Direction& entry) const;
  // Deletes models, staging, downloads, catalog and state.json; never follows symbolic links.
  void removeAll();

  static std::optional<int64_t> fileSize(const QString& path);
  // Regular files below the folder, hidden ones included; symbolic links count nothing.
  static int64_t directorySize(const QString& path);

 private:
  QString root_;
  int lockFd_ = -1;
};

}  // namespace kelvane
