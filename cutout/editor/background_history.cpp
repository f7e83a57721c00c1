/*
 * Keeps a folder of picture copies and the JSON index that lists them in step. Each change takes
 * its starting list from current(), edits it, writes it with save() and returns it, and the caller
 * carries on with the returned list. picturePath() is the gate to the pictures: it checks an
 * entry's name against its id, and reading, copying and deleting all get their path from it. The
 * objects hold nothing but the folder path, so the lists live with the callers and on disk. The
 * custom gradient is separate and goes through the preferences.
 */
#include "background_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include "log.h"
#include "preferences.h"

namespace kelvane::cutout {

namespace {

const QString kCategory = QStringLiteral("cutout");
const QString kIndexName = QStringLiteral("index.json");
// Loading and saving share this key; changing it leaves gradients already stored under the old one
// unread.
const QString kGradientKey = QStringLiteral("ai.kelvane.cutout.customGradient.v1");
const QString kErrorSeparator = QStringLiteral(" — ");

// QUuid writes lower-case digits, and the name check is case-sensitive. Names, checks and the
// index all use this one form, so they have to change together.
QString canonicalId(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// An empty extension, "PNG", "a/b" and "tar.gz" all fail, so add() lowers the case before asking.
bool validExtension(const QString& extension) {
  static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]{1,16}$"));
  return pattern.match(extension).hasMatch();
}

// The index as JSON text: one object per entry, "id" before "filename", compact.
QByteArray encodeIndex(const CutoutBackgroundList& history) {
  QByteArray text = "[";
  for (size_t i = 0; i < history.size(); ++i) {
    // Qt escapes the strings in an array, and the pieces are then cut out of its text, because a
    // QJsonObject sorts its keys and would put "filename" before "id".
    const QJsonArray pair{canonicalId(history[i].id), history[i].filename};
    const QByteArray quoted = QJsonDocument(pair).toJson(QJsonDocument::Compact);  // ["id","name"]
    // The first quote-comma-quote is the separator, since an id contains no quotes. For ["A","b"]
    // it is found at 3: mid(1, 3) yields "A" and mid(5, 3) yields "b", both with their quotes and
    // without the brackets.
    const qsizetype comma = quoted.indexOf("\",\"");
    if (i > 0) text += ',';
    text +=
        "{\"id\":" + quoted.mid(1, comma) + ",\"filename\":" + quoted.mid(comma + 2, quoted.size() - comma - 3) + "}";
  }
  return text + "]";
}

}  // namespace

QString cutoutBackgroundsFolder() {
  // The generic location carries no application name, so the result does not depend on which
  // program asks.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Kelvane/CutoutBackgrounds");
}

CutoutBackgroundHistory::CutoutBackgroundHistory() : folder_(cutoutBackgroundsFolder()) {}

CutoutBackgroundHistory::CutoutBackgroundHistory(QString folder) : folder_(std::move(folder)) {}

bool CutoutBackgroundHistory::validFilename(const QUuid& id, const QString& filename) {
  // QUuid turns unparsable text into the null id, so this also rejects index entries whose id is
  // not a UUID.
  if (id.isNull()) return false;
  const QString stem = canonicalId(id) + u'.';
  return filename.startsWith(stem) && validExtension(filename.mid(stem.size()));
}

QString CutoutBackgroundHistory::picturePath(const CutoutBackgroundEntry& entry) const {
  if (!validFilename(entry.id, entry.filename)) return {};
  const QString path = QDir(folder_).filePath(entry.filename);
  // The name is one component by its form; make sure of it before any file is touched.
  if (QFileInfo(path).absolutePath() != QFileInfo(folder_).absoluteFilePath()) return {};
  return path;
}

bool CutoutBackgroundHistory::pictureExists(const CutoutBackgroundEntry& entry) const {
  const QString path = picturePath(entry);
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  // isFile() follows links, hence the separate link test: an entry whose picture is a link counts
  // as missing.
  return !info.isSymLink() && info.isFile();
}

void CutoutBackgroundHistory::deletePicture(const CutoutBackgroundEntry& entry) const {
  const QString path = picturePath(entry);
  // QFile::remove unlinks a symbolic link itself, never its target. Failures are ignored.
  if (!path.isEmpty()) QFile::remove(path);
}

// None and an empty list mean different things. "[]" is a readable, empty history, while none
// makes current() fall back on the caller's list and load() leave the file alone.
std::optional<CutoutBackgroundList> CutoutBackgroundHistory::readIndex() const {
  QFile file(QDir(folder_).filePath(kIndexName));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  if (!document.isArray()) return std::nullopt;
  CutoutBackgroundList entries;
  QSet<QUuid> seen;
  bool malformed = false;
  for (const QJsonValue& value : document.array()) {
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue filename = object.value(QStringLiteral("filename"));
    if (!value.isObject() || !id.isString() || !filename.isString()) {
      // An entry of the wrong shape discredits the whole index, whereas a well-formed one with an
      // unusable name is merely skipped below.
      malformed = true;
      break;
    }
    CutoutBackgroundEntry entry{QUuid(id.toString()), filename.toString()};
    if (!validFilename(entry.id, entry.filename) || seen.contains(entry.id)) continue;
    // Only accepted entries are remembered, so a bad name does not block a later good entry with
    // the same id. Of two good ones the first, and so the newer, wins.
    seen.insert(entry.id);
    entries.push_back(std::move(entry));
  }
  if (malformed) return std::nullopt;
  return entries;
}

// A readable index wins even when it is empty; otherwise entries removed by another editor would
// come back from the caller's list.
CutoutBackgroundList CutoutBackgroundHistory::current(const CutoutBackgroundList& history) const {
  if (auto disk = readIndex()) {
    std::erase_if(*disk, [this](const CutoutBackgroundEntry& e) { return !pictureExists(e); });
    return *disk;
  }
  return history;
}

void CutoutBackgroundHistory::trim(CutoutBackgroundList& history) const {
  if (history.size() <= kBackgroundHistoryLimit) return;
  // The pictures go first, while the entries still hold their names. With 26 entries, those at
  // index 24 and 25 are deleted.
  for (size_t i = kBackgroundHistoryLimit; i < history.size(); ++i) deletePicture(history[i]);
  history.resize(kBackgroundHistoryLimit);
}

CutoutBackgroundList CutoutBackgroundHistory::load() const {
  QFile file(QDir(folder_).filePath(kIndexName));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  file.close();
  const auto usable = readIndex();
  if (!usable) return {};
  CutoutBackgroundList kept = *usable;
  std::erase_if(kept, [this](const CutoutBackgroundEntry& e) { return !pictureExists(e); });
  trim(kept);
  // Every step before this only drops entries and none reorders them, so comparing counts is
  // enough to detect a change. An index of 30 with 2 repeats and 1 missing picture gives 28, then
  // 27, then 24 after trimming, and is rewritten.
  if (qsizetype(kept.size()) != document.array().size()) save(kept);
  return kept;
}

void CutoutBackgroundHistory::save(const CutoutBackgroundList& history) const {
  QString failure;
  if (!QDir().mkpath(folder_)) {
    failure = QStringLiteral("cannot create %1").arg(folder_);
  } else {
    QSaveFile file(QDir(folder_).filePath(kIndexName));
    // QSaveFile writes to a temporary file and commit() puts it in place, so a failure at any of
    // the three steps leaves the previous index intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(encodeIndex(history)) < 0 || !file.commit()) {
      failure = file.errorString();
    }
  }
  if (!failure.isEmpty()) {
    appLog(KVLogLevel::error, QStringLiteral("背景图历史 index 写入失败") + kErrorSeparator + failure, kCategory);
  }
}

std::pair<std::optional<CutoutBackgroundEntry>, CutoutBackgroundList> CutoutBackgroundHistory::add(
    const QString& source, const CutoutBackgroundList& history) const {
  QString failure;
  CutoutBackgroundEntry entry;
  if (!QDir().mkpath(folder_)) {
    failure = QStringLiteral("cannot create %1").arg(folder_);
  } else {
    // suffix() is the part after the last dot: "photo.old.JPG" gives "jpg".
    QString extension = QFileInfo(source).suffix().toLower();
    if (!validExtension(extension)) extension = QStringLiteral("img");
    entry.id = QUuid::createUuid();
    entry.filename = canonicalId(entry.id) + u'.' + extension;
    QFile in(source);
    // The copy goes to a name no other file has: created here, exclusively.
    QFile out(picturePath(entry));
    // The source is opened first, so an unreadable one leaves no empty file in the folder.
    if (!in.open(QIODevice::ReadOnly)) {
      failure = in.errorString();
    } else if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      failure = out.errorString();
    } else {
      while (!in.atEnd()) {
        // Reading 1 MiB at a time keeps memory use flat however large the picture is.
        const QByteArray chunk = in.read(1 << 20);
        if (in.error() != QFileDevice::NoError || out.write(chunk) != chunk.size()) {
          failure = in.error() != QFileDevice::NoError ? in.errorString() : out.errorString();
          break;
        }
      }
      // Written data may still sit in the buffer, so a full disk can show up only here.
      if (failure.isEmpty() && !out.flush()) failure = out.errorString();
      out.close();
      // Removes a partial copy. This branch is reached only after the exclusive open succeeded, so
      // a file that already had the name is not touched.
      if (!failure.isEmpty()) QFile::remove(out.fileName());
    }
  }
  if (!failure.isEmpty()) {
    appLog(KVLogLevel::error, QStringLiteral("背景图入历史拷贝失败") + kErrorSeparator + failure, kCategory);
    return {std::nullopt, history};
  }
  // The index is read after the copy, which may take a while, so changes other editors made
  // meanwhile are included.
  CutoutBackgroundList next = current(history);
  // Inserting before trimming means a full history loses its oldest entry, not the new one.
  next.insert(next.begin(), entry);
  trim(next);
  save(next);
  return {entry, next};
}

CutoutBackgroundList CutoutBackgroundHistory::moveToFront(const QUuid& id, const CutoutBackgroundList& history) const {
  CutoutBackgroundList next = current(history);
  const auto it = std::find_if(next.begin(), next.end(), [&](const CutoutBackgroundEntry& e) { return e.id == id; });
  if (it == next.end() || it == next.begin()) return next;
  // Rotating moves one entry and keeps the others in order: A, B, C with C chosen becomes C, A, B.
  std::rotate(next.begin(), it, it + 1);
  save(next);
  return next;
}

CutoutBackgroundList CutoutBackgroundHistory::remove(const QUuid& id, const CutoutBackgroundList& history) const {
  CutoutBackgroundList next = current(history);
  const auto it = std::find_if(next.begin(), next.end(), [&](const CutoutBackgroundEntry& e) { return e.id == id; });
  if (it == next.end()) return next;
  // The picture is deleted while the iterator still points at its entry. The entry goes even if
  // the deletion fails.
  deletePicture(*it);
  next.erase(it);
  save(next);
  return next;
}

std::optional<CutoutGradientValue> loadCustomGradient() {
  const auto text = Preferences::standard().string(kGradientKey);
  if (!text) return std::nullopt;
  // The preference holds the gradient as JSON text, the form saveCustomGradient() writes, so both
  // directions must keep the same format.
  return CutoutGradientValue::fromJsonText(text->toUtf8());
}

void saveCustomGradient(const CutoutGradientValue& gradient) {
  Preferences::standard().setString(kGradientKey, QString::fromUtf8(gradient.toJsonText()));
}

CutoutGradientValue defaultCustomGradient() {
  return {CutoutRGBColor::fromHex(QStringLiteral("#4E9BF8")), CutoutRGBColor::fromHex(QStringLiteral("#26C0D2")), 135};
}

}  // namespace kelvane::cutout
