/*
 * Keeps the names in a small JSON file that is read afresh for each call, so no copy of the
 * entries stays in memory. Recording and removing load the whole list, change it and write it
 * back; a look-up loads it and scans. The public calls that touch the file hold one mutex from the
 * read to the end of the write, and the two private helpers rely on that, as they take no lock
 * themselves.
 */
#include "ai_vector_source_names.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "ai_image_cache.h"
#include "durable_file.h"

namespace kelvane {

AIVectorSourceNames::AIVectorSourceNames(QString filePath, int limit) : filePath_(std::move(filePath)), limit_(limit) {}

std::vector<AIVectorSourceNames::Item> AIVectorSourceNames::read() const {
  std::vector<Item> items;
  QFile file(filePath_);
  if (!file.open(QIODevice::ReadOnly)) return items;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  for (const QJsonValue& value : document.array()) {
    const QJsonObject object = value.toObject();
    // An entry without a string id and a string name is skipped, so it also vanishes from the file
    // at the next write.
    if (!object.value(QLatin1String("id")).isString() || !object.value(QLatin1String("name")).isString()) continue;
    items.push_back({object.value(QLatin1String("id")).toString(), object.value(QLatin1String("name")).toString()});
  }
  return items;
}

void AIVectorSourceNames::write(const std::vector<Item>& items) const {
  QJsonArray array;
  for (const Item& item : items)
    array.append(QJsonObject{{QLatin1String("id"), item.id}, {QLatin1String("name"), item.name}});
  (void)durable_file::write(durable_file::Steps::live(), QJsonDocument(array).toJson(QJsonDocument::Compact), filePath_,
                            durable_file::Placement::replace, durable_file::freshAttributes(),
                            QLatin1String(AIImageCache::kTemporaryPrefix));
}

void AIVectorSourceNames::record(const QString& uploadId, const QString& fileName) {
  std::lock_guard guard(lock_);
  std::vector<Item> items = read();
  // The old entry goes first, so the id occurs once and a renewed name moves to the newest end.
  std::erase_if(items, [&](const Item& item) { return item.id == uploadId; });
  items.push_back({uploadId, fileName});
  // A negative limit turns trimming off. With limit 3 and 4 entries, the first 4 - 3 = 1 is
  // erased.
  if (limit_ >= 0 && items.size() > static_cast<std::size_t>(limit_))
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(items.size() - limit_));
  write(items);
}

void AIVectorSourceNames::remove(const std::vector<QString>& uploadIds) {
  std::lock_guard guard(lock_);
  std::vector<Item> items = read();
  const std::size_t before = items.size();
  std::erase_if(items, [&](const Item& item) { return std::ranges::find(uploadIds, item.id) != uploadIds.end(); });
  if (items.size() != before) write(items);
}

std::optional<QString> AIVectorSourceNames::name(const QString& uploadId) const {
  std::lock_guard guard(lock_);
  for (const Item& item : read())
    if (item.id == uploadId) return item.name;
  return std::nullopt;
}

}  // namespace kelvane
