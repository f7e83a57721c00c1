/*
 * Keeps its data by loading the whole map from disk, changing it in memory and writing it back.
 * record, forget, name and entries take the lock and then call read and write, which take none and
 * rely on it being held. The mutex is not recursive, so those four must not call one another.
 * Holding it from read to write keeps one thread from overwriting another's change.
 */
#include "ai_vector_source_names.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <chrono>

#include "ai_vector_files.h"
#include "safe_writer.h"

namespace kelvane {

// Only a reference to the clock is kept, so the clock must outlive the store.
AIVectorSourceNames::AIVectorSourceNames(QString filePath, int limit, const Clock& clock)
    : filePath_(std::move(filePath)), limit_(limit), clock_(clock) {}

// A missing, unreadable or damaged file gives the same empty map, so callers cannot tell these
// apart.
std::map<QString, AIVectorSourceNames::Entry> AIVectorSourceNames::read() const {
  QFile file(filePath_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  if (!document.isObject()) return {};
  std::map<QString, Entry> out;
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QJsonObject value = it.value().toObject();
    const QJsonValue name = value.value(QLatin1String("name"));
    const QJsonValue at = value.value(QLatin1String("at"));
    // One unsound entry makes the whole file read as empty.
    if (!it.value().isObject() || !name.isString() || !at.isDouble()) return {};
    out.emplace(it.key(), Entry{name.toString(), at.toDouble()});
  }
  return out;
}

void AIVectorSourceNames::write(const std::map<QString, Entry>& entries, bool makeFolder) const {
  QJsonObject object;
  for (const auto& [id, entry] : entries)
    object.insert(id, QJsonObject{{QLatin1String("name"), entry.name}, {QLatin1String("at"), entry.at}});
  const QUrl target = QUrl::fromLocalFile(filePath_);
  if (makeFolder && !KVSafeWriter::ensureParentDirectory(target)) return;
  (void)KVSafeWriter().atomicWrite(QJsonDocument(object).toJson(QJsonDocument::Compact), target);
}

void AIVectorSourceNames::record(const QString& uploadId, const std::optional<QString>& name) {
  // The sanitised form only decides whether to record; what is stored below is the last path
  // component of the name as given.
  if (uploadId.isEmpty() || !sanitizedVectorSourceName(name)) return;
  std::lock_guard guard(lock_);
  std::map<QString, Entry> entries = read();
  const double now = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
  entries.insert_or_assign(uploadId, Entry{lastPathComponent(*name), now});
  // A negative limit turns trimming off. With a limit of 500 and 501 entries, one is dropped.
  if (limit_ >= 0 && entries.size() > static_cast<std::size_t>(limit_)) {
    std::vector<std::map<QString, Entry>::const_iterator> order;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) order.push_back(it);
    // Oldest first; entries with equal times keep the map's order, so the lower id goes first.
    std::ranges::stable_sort(order, {}, [](const auto& it) { return it->second.at; });
    std::vector<QString> oldest;
    for (std::size_t i = 0; i < entries.size() - static_cast<std::size_t>(limit_); ++i)
      oldest.push_back(order[i]->first);
    for (const QString& id : oldest) entries.erase(id);
  }
  write(entries, true);
}

void AIVectorSourceNames::forget(const std::vector<QString>& uploadIds) {
  if (uploadIds.empty()) return;
  std::lock_guard guard(lock_);
  std::map<QString, Entry> entries = read();
  // Unknown or repeated ids erase nothing, so comparing sizes tells whether a write is needed.
  const std::size_t before = entries.size();
  for (const QString& id : uploadIds) entries.erase(id);
  if (entries.size() != before) write(entries, false);
}

std::optional<QString> AIVectorSourceNames::name(const QString& uploadId) const {
  std::lock_guard guard(lock_);
  const std::map<QString, Entry> entries = read();
  const auto found = entries.find(uploadId);
  if (found == entries.end()) return std::nullopt;
  return found->second.name;
}

std::map<QString, AIVectorSourceNames::Entry> AIVectorSourceNames::entries() const {
  std::lock_guard guard(lock_);
  return read();
}

}  // namespace kelvane
