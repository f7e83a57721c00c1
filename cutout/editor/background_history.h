// Where the editor reads the history of background pictures from when it opens. The history that
// outlives the editor is stored elsewhere; until it is, the editor opens with an empty one.
#pragma once

#include <QString>
#include <QUuid>

#include <vector>

namespace kelvane::cutout {

struct CutoutBackgroundEntry {
  QUuid id;
  // The picture's file name inside the history folder.
  QString filename;
  bool operator==(const CutoutBackgroundEntry&) const = default;
};

class CutoutBackgroundHistoryStore {
 public:
  virtual ~CutoutBackgroundHistoryStore() = default;
  // The history, newest first.
  virtual std::vector<CutoutBackgroundEntry> load() const = 0;
};

// A history that is always empty.
class EmptyBackgroundHistory final : public CutoutBackgroundHistoryStore {
 public:
  std::vector<CutoutBackgroundEntry> load() const override { return {}; }
  static const EmptyBackgroundHistory& shared() {
    static const EmptyBackgroundHistory instance;
    return instance;
  }
};

}  // namespace kelvane::cutout
