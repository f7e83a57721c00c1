/*
 * Keeps host and sheet pairs in attachment order and drops pairs with a destroyed widget before
 * each lookup, so a lookup reads only live widgets.
 */
#include "sheet_registry.h"

#include <algorithm>

namespace kelvane {

SheetRegistry& SheetRegistry::shared() {
  static SheetRegistry registry;
  return registry;
}

void SheetRegistry::prune() const {
  std::erase_if(entries_, [](const Entry& entry) { return !entry.host || !entry.sheet; });
}

void SheetRegistry::attach(QWidget* host, QWidget* sheet) {
  if (!host || !sheet) return;
  // Attaching a known sheet again moves it: the old pair goes, and the new one becomes the newest.
  detach(sheet);
  entries_.push_back({host, sheet});
}

void SheetRegistry::detach(QWidget* sheet) {
  std::erase_if(entries_, [sheet](const Entry& entry) { return entry.sheet == sheet; });
  prune();
}

QWidget* SheetRegistry::attachedSheet(const QWidget* host) const {
  prune();
  // Searched from the back, so a hidden newest sheet gives way to an older visible one.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->host == host && it->sheet->isVisible()) return it->sheet;
  return nullptr;
}

QList<QWidget*> SheetRegistry::sheets(const QWidget* host) const {
  prune();
  QList<QWidget*> found;
  for (const Entry& entry : entries_)
    if (entry.host == host) found.append(entry.sheet);
  return found;
}

QWidget* SheetRegistry::hostOf(const QWidget* sheet) const {
  prune();
  for (const Entry& entry : entries_)
    if (entry.sheet == sheet) return entry.host;
  return nullptr;
}

}  // namespace kelvane
