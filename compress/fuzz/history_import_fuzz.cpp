// Feeds arbitrary bytes to the history's import of the older JSON task records: a record that
// decodes is written into a database (in memory) and read back.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "history_database.h"
#include "task_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<kelvane::KVHistoryDatabase> database = [] {
    auto opened = kelvane::KVHistoryDatabase::open(QStringLiteral(":memory:"));
    if (!opened) std::abort();
    return *opened;
  }();
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<kelvane::KVArchivedTask> task = kelvane::decodeLegacyTaskRecord(bytes);
  if (!task) return 0;
  if (database->upsert(*task, kelvane::KVHistorySource::finder)) {
    (void)database->task(task->id);
    (void)database->files({task->id});
  }
  return 0;
}
