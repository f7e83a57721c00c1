/*
 * Turns the list of watched folders into compact JSON and back, and keeps it as one string in the
 * preferences. live() returns a store whose load and save functions wrap decodeWatchTasks() and
 * encodeWatchTasks(). Decoding is all or nothing: one bad entry rejects the list, and load then
 * copies the raw text to a second key and starts empty. A task's status is not written, so a
 * loaded task begins as paused, while make() creates one that is listening.
 */
#include "watch_task_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cmath>

#include "log.h"

namespace kelvane {

namespace {

// Rounds down to whole seconds: 1.9 s after the epoch becomes "1970-01-01T00:00:01Z".
QString isoDate(WallTime time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

QString isoDateWithMs(WallTime time) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Qt::ISODate reads dates with and without milliseconds, so it takes the output of both functions
// above.
std::optional<WallTime> parseDate(const QString& text) {
  const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
  // An internet date-time always names its offset; a bare local time is not one.
  if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime) return std::nullopt;
  return WallTime(std::chrono::milliseconds(parsed.toMSecsSinceEpoch()));
}

// A JSON number without a fractional part.
std::optional<qint64> wholeNumber(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  // 3.0 passes and 3.5 does not. The bound lies just below the largest qint64, about 9.22e18, so
  // the cast below cannot overflow.
  if (std::trunc(d) != d || std::abs(d) > 9.0e18) return std::nullopt;
  return v.toInteger(static_cast<qint64>(d));
}

std::optional<KVWatchTask> decodeTask(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  const QJsonValue id = o.value(QLatin1String("id")), path = o.value(QLatin1String("directoryPath")),
                   name = o.value(QLatin1String("displayName")), enabled = o.value(QLatin1String("enabled"));
  if (!id.isString() || !path.isString() || !name.isString() || !enabled.isBool()) return std::nullopt;
  const auto processed = wholeNumber(o.value(QLatin1String("processedCount")));
  const auto saved = wholeNumber(o.value(QLatin1String("savedBytes")));
  // savedBytes is stored unsigned; a negative number would turn into a huge one.
  if (!processed || !saved || *saved < 0) return std::nullopt;
  KVWatchTask t;
  t.id = id.toString();
  t.directoryPath = path.toString();
  t.displayName = name.toString();
  t.enabled = enabled.toBool();
  t.processedCount = *processed;
  t.savedBytes = static_cast<std::uint64_t>(*saved);
  t.status = KVWatchStatus::paused();
  const QJsonValue last = o.value(QLatin1String("lastActivityAt"));
  // A missing lastActivityAt is fine, but one that is present and unreadable rejects the task.
  // watchedUntil below is treated more mildly: a bad value just leaves it unset.
  if (!last.isUndefined()) {
    if (!last.isString()) return std::nullopt;
    t.lastActivityAt = parseDate(last.toString());
    if (!t.lastActivityAt) return std::nullopt;
  }
  const QJsonValue watched = o.value(QLatin1String("watchedUntil"));
  if (watched.isString()) t.watchedUntil = parseDate(watched.toString());
  return t;
}

}  // namespace

KVWatchTask KVWatchTask::make(const QString& directoryPath) {
  KVWatchTask t;
  t.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  // The path is made absolute and cleaned, so "/data/a/../b/" becomes "/data/b". Without that, the
  // trailing slash would leave the display name below empty.
  t.directoryPath = QDir::cleanPath(QDir(directoryPath).absolutePath());
  t.displayName = QFileInfo(t.directoryPath).fileName();
  t.status = KVWatchStatus::listening();
  return t;
}

QByteArray encodeWatchTasks(const std::vector<KVWatchTask>& tasks) {
  QJsonArray list;
  for (const KVWatchTask& t : tasks) {
    QJsonObject o{{QStringLiteral("id"), t.id},
                  {QStringLiteral("directoryPath"), t.directoryPath},
                  {QStringLiteral("displayName"), t.displayName},
                  {QStringLiteral("enabled"), t.enabled},
                  {QStringLiteral("processedCount"), static_cast<qint64>(t.processedCount)},
                  {QStringLiteral("savedBytes"), static_cast<qint64>(t.savedBytes)}};
    // An unset date is left out rather than written as null, because decodeTask() refuses a null
    // lastActivityAt.
    if (t.lastActivityAt) o.insert(QStringLiteral("lastActivityAt"), isoDate(*t.lastActivityAt));
    if (t.watchedUntil) o.insert(QStringLiteral("watchedUntil"), isoDateWithMs(*t.watchedUntil));
    list.append(o);
  }
  return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// None means the text could not be decoded, while an empty array gives an empty list; load relies
// on this difference.
std::optional<std::vector<KVWatchTask>> decodeWatchTasks(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  std::vector<KVWatchTask> tasks;
  for (const QJsonValue& v : doc.array()) {
    auto t = decodeTask(v);
    if (!t) return std::nullopt;
    tasks.push_back(std::move(*t));
  }
  return tasks;
}

KVWatchTaskStore KVWatchTaskStore::live(std::optional<QString> preferencesFile) {
  // Makes a Preferences object for each load or save. The file name is captured by value, so the
  // store's functions stay usable after live() returns.
  auto prefs = [preferencesFile] { return preferencesFile ? Preferences(*preferencesFile) : Preferences::standard(); };
  KVWatchTaskStore store;
  store.load = [prefs] {
    Preferences p = prefs();
    const QString key = QLatin1String(kKey);
    // A key that was never written is the normal first start: an empty list, with no backup and no
    // log entry.
    if (!p.contains(key)) return std::vector<KVWatchTask>();
    const QString raw = p.string(key).value_or(QString());
    if (auto tasks = decodeWatchTasks(raw.toUtf8())) return std::move(*tasks);
    // The list is lost to this version, but never silently: the next save replaces the key, so
    // the value moves aside first.
    p.setString(QLatin1String(kUndecodableKey), raw);
    appLog(KVLogLevel::error,
           QStringLiteral("监视文件夹列表无法解析，按空列表载入，原值已另存 key=%1 backup_key=%2 bytes=%3")
               .arg(key, QLatin1String(kUndecodableKey))
               .arg(raw.toUtf8().size()),
           QStringLiteral("finder"));
    return std::vector<KVWatchTask>();
  };
  store.save = [prefs](const std::vector<KVWatchTask>& tasks) {
    // Each save replaces the whole stored list, so callers must pass every task they want to keep.
    prefs().setString(QLatin1String(kKey), QString::fromUtf8(encodeWatchTasks(tasks)));
  };
  return store;
}

}  // namespace kelvane
