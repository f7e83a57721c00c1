// The history of background pictures: copies of the pictures the user put behind a subject, in
// one folder shared by every editor and every launch ($XDG_DATA_HOME/Kelvane/CutoutBackgrounds),
// listed newest first in its index.json, at most 24. Also the remembered custom gradient.
//
// index.json is a file any program of the user can edit, so an entry is used only when its file
// name is "<ID>.<ext>" for its own id (upper-case canonical UUID, extension of 1 to 16 lower-case
// letters or digits) and the id is not listed before; other entries are left out without touching
// any file. Two editors may change the history at the same time: every change starts from the
// index as it is on disk, so neither loses the other's entries. Main thread; files are read,
// copied and deleted synchronously.
#pragma once

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "editor_background.h"

namespace kelvane::cutout {

struct CutoutBackgroundEntry {
  QUuid id;
  // The picture's file name inside the history folder.
  QString filename;
  bool operator==(const CutoutBackgroundEntry&) const = default;
};

using CutoutBackgroundList = std::vector<CutoutBackgroundEntry>;

inline constexpr size_t kBackgroundHistoryLimit = 24;

// Where an editor keeps its background history. The base keeps none: it reads empty and every
// change leaves the list as it is.
class CutoutBackgroundHistoryStore {
 public:
  virtual ~CutoutBackgroundHistoryStore() = default;
  // The history, newest first.
  virtual CutoutBackgroundList load() const = 0;
  // The full path of an entry's picture; empty when there is none.
  virtual QString picturePath(const CutoutBackgroundEntry&) const { return {}; }
  // Copies the picture at `source` in as the newest entry; the entry (none on failure) and the
  // new history.
  virtual std::pair<std::optional<CutoutBackgroundEntry>, CutoutBackgroundList> add(
      const QString&, const CutoutBackgroundList& history) const {
    return {std::nullopt, history};
  }
  virtual CutoutBackgroundList moveToFront(const QUuid&, const CutoutBackgroundList& history) const { return history; }
  virtual CutoutBackgroundList remove(const QUuid&, const CutoutBackgroundList& history) const { return history; }
};

// A history that is always empty.
class EmptyBackgroundHistory final : public CutoutBackgroundHistoryStore {
 public:
  CutoutBackgroundList load() const override { return {}; }
};

// The history in a folder on disk.
class CutoutBackgroundHistory final : public CutoutBackgroundHistoryStore {
 public:
  // The user's folder (cutoutBackgroundsFolder()), or another one (tests).
  CutoutBackgroundHistory();
  explicit CutoutBackgroundHistory(QString folder);
  const QString& folder() const { return folder_; }

  // Reads index.json; keeps the usable entries whose pictures exist, trims to 24 (deleting the
  // pictures of the rest) and writes the index back when that changed it. Empty, without writing,
  // when the index is missing or malformed.
  CutoutBackgroundList load() const override;
  // Writes index.json atomically, creating the folder; failures are logged.
  void save(const CutoutBackgroundList& history) const;
  QString picturePath(const CutoutBackgroundEntry& entry) const override;
  // The copy is named by a new id and the source's extension in lower case ("img" when it has
  // none or one that is not 1 to 16 letters or digits). Trims to 24 and writes the index.
  std::pair<std::optional<CutoutBackgroundEntry>, CutoutBackgroundList> add(
      const QString& source, const CutoutBackgroundList& history) const override;
  // Writes the index only when the entry moved.
  CutoutBackgroundList moveToFront(const QUuid& id, const CutoutBackgroundList& history) const override;
  // Deletes the entry's picture (a link itself, never what it points to) and writes the index.
  CutoutBackgroundList remove(const QUuid& id, const CutoutBackgroundList& history) const override;

  // True when `filename` is the file name an entry with `id` may have.
  static bool validFilename(const QUuid& id, const QString& filename);

 private:
  // The index as it stands (usable entries only), or none when it cannot be read.
  std::optional<CutoutBackgroundList> readIndex() const;
  // What a change starts from: the index on disk when it reads, else `history`.
  CutoutBackgroundList current(const CutoutBackgroundList& history) const;
  bool pictureExists(const CutoutBackgroundEntry& entry) const;
  void deletePicture(const CutoutBackgroundEntry& entry) const;
  void trim(CutoutBackgroundList& history) const;

  QString folder_;
};

// $XDG_DATA_HOME/Kelvane/CutoutBackgrounds (else ~/.local/share/...), read at each call; the
// folder is not created.
QString cutoutBackgroundsFolder();

// The custom gradient of the background section ("ai.kelvane.cutout.customGradient.v1" in the
// preferences); none when absent or unreadable.
std::optional<CutoutGradientValue> loadCustomGradient();
void saveCustomGradient(const CutoutGradientValue& gradient);
// #4E9BF8 to #26C0D2 at 135 degrees.
CutoutGradientValue defaultCustomGradient();

}  // namespace kelvane::cutout
