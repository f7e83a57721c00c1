/*
 * Turns dropped files and folders into compression tasks and keeps the format table that decides
 * what is accepted. collectFileTasks tells files from folders, lets collectFolderImages walk the
 * folders, then removes duplicates and builds one KVFileTask per remaining path. Questions about
 * existence, listing and size go through the KVFileManager passed in, so intake can run on other
 * answers than those of live(). Raw values, format lookups and both extension sets read the same
 * table and so agree with each other.
 */
#include "file_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include "l10n.h"
#include "natural_order.h"

namespace kelvane {

namespace {

struct FormatRow {
  KVInputFormat format;
  const char* raw;
  std::initializer_list<const char*> extensions;
};

// Extensions here must be lower case, because the lookups below lower-case a file's extension
// before comparing. A new row reaches the lookups and both extension sets without further changes.
const FormatRow kFormats[] = {
    {KVInputFormat::png, "PNG", {"png"}},           {KVInputFormat::jpeg, "JPEG", {"jpg", "jpeg"}},
    {KVInputFormat::webp, "WebP", {"webp"}},        {KVInputFormat::heic, "HEIC", {"heic", "heif"}},
    {KVInputFormat::gif, "GIF", {"gif"}},           {KVInputFormat::bmp, "BMP", {"bmp"}},
    {KVInputFormat::tiff, "TIFF", {"tif", "tiff"}}, {KVInputFormat::avif, "AVIF", {"avif"}},
    {KVInputFormat::svg, "SVG", {"svg"}},
};

QString pathExtension(const QUrl& url) {
  const QString name = QFileInfo(url.path()).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Catches both no dot (-1) and a leading dot (0), so ".png" counts as a name without an
  // extension. "a.tar.gz" gives "gz", and "a." gives an empty string.
  if (dot <= 0) return {};
  return name.mid(dot + 1);
}

// Cleaning resolves "." and ".." in the text of the path without following links, so "/a/./b/" and
// "/a/b" both give a, b.
QStringList standardComponents(const QUrl& url) {
  return QDir::cleanPath(url.toLocalFile()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

}  // namespace

QString rawValue(KVInputFormat format) {
  for (const auto& row : kFormats)
    if (row.format == format) return QString::fromLatin1(row.raw);
  return {};
}

std::optional<KVInputFormat> inputFormatFromRawValue(const QString& raw) {
  for (const auto& row : kFormats)
    if (raw == QLatin1String(row.raw)) return row.format;
  return std::nullopt;
}

std::optional<KVInputFormat> inputFormatFromUrl(const QUrl& url) {
  const QString ext = pathExtension(url).toLower();
  if (ext.isEmpty()) return std::nullopt;
  for (const auto& row : kFormats)
    for (const char* e : row.extensions)
      if (ext == QLatin1String(e)) return row.format;
  return std::nullopt;
}

QString KVRejectReason::localizedMessage() const {
  return l10n::localizedString(QStringLiteral("desktop.task.unsupportedFormat"), {extension});
}

std::optional<QString> conversionNote(KVConcreteFormat output, KVInputFormat input) {
  const QString out = displayName(output);
  const QString in = rawValue(input);
  // Compared by name because the two enums number formats differently: 3 is gif in
  // KVConcreteFormat but heic in KVInputFormat. The test holds only while displayName spells a
  // format as the table above does.
  if (out == in) return std::nullopt;
  if (input == KVInputFormat::bmp && output == KVConcreteFormat::png)
    return l10n::localizedString(QStringLiteral("desktop.task.bmpToPng"));
  return l10n::localizedString(QStringLiteral("desktop.task.convertedTo"), {in, out});
}

const QSet<QString>& rasterExtensions() {
  static const QSet<QString> set = [] {
    QSet<QString> s;
    for (const auto& row : kFormats)
      if (row.format != KVInputFormat::svg)
        for (const char* e : row.extensions) s.insert(QString::fromLatin1(e));
    return s;
  }();
  return set;
}

const QSet<QString>& imageExtensions() {
  static const QSet<QString> set = [] {
    QSet<QString> s;
    for (const auto& row : kFormats)
      for (const char* e : row.extensions) s.insert(QString::fromLatin1(e));
    return s;
  }();
  return set;
}

KVFileTask::KVFileTask(const QUrl& url, const QString& display, std::uint64_t size, QObject* parent)
    : QObject(parent),
      id(QUuid::createUuid()),
      sourceURL(url),
      displayPath(display),
      format(inputFormatFromUrl(url)),
      inputSize(size) {
  // Set directly rather than through setStatus, since nothing can be connected to changed() during
  // construction. "a.PSD" gives the reason "PSD"; a name without an extension gives an empty one.
  if (!format) {
    status_ = KVTaskStatus::rejected;
    rejection_ = KVRejectReason{pathExtension(url).toUpper()};
  }
}

void KVFileTask::setStatus(KVTaskStatus s) {
  if (status_ == s) return;
  status_ = s;
  emit changed();
}
// Unlike setStatus, this signals on each call, even when the value is the same; the two setters
// below do too.
void KVFileTask::setResult(std::optional<KVTaskResult> r) {
  result_ = std::move(r);
  emit changed();
}
void KVFileTask::setError(std::optional<KVEngineError> e) {
  error_ = std::move(e);
  emit changed();
}
void KVFileTask::setGuardReason(std::optional<QString> reason) {
  guardReason_ = std::move(reason);
  emit changed();
}

KVFileManager KVFileManager::live() {
  KVFileManager fm;
  fm.itemAt = [](const QString& path) {
    QFileInfo info(path);
    return Item{info.exists(), info.isDir()};
  };
  fm.enumerate = [](const QString& folder) -> std::optional<std::vector<Entry>> {
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) return std::nullopt;
    std::vector<Entry> out;
    // Hidden items are skipped, and so is everything below a hidden folder.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      // Relative to the dropped folder, so a hidden folder above it does not hide its contents.
      const QString rel = QDir(folder).relativeFilePath(path);
      bool hidden = false;
      for (const QString& part : rel.split(QLatin1Char('/')))
        if (part.startsWith(QLatin1Char('.'))) hidden = true;
      if (hidden) continue;
      QFileInfo info = it.fileInfo();
      // QFileInfo::isFile follows links, so the extra link test is what keeps linked files from
      // counting as regular. Folders are listed too, with the flag false.
      out.push_back(Entry{path, true, info.isFile() && !info.isSymLink()});
    }
    return out;
  };
  fm.sizeOf = [](const QString& path) -> std::optional<std::uint64_t> {
    QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    return static_cast<std::uint64_t>(info.size());
  };
  return fm;
}

std::optional<QString> relativeDisplayPath(const QUrl& file, const QUrl& root) {
  const QStringList f = standardComponents(file);
  const QStringList r = standardComponents(root);
  // A file with no more components than the root cannot lie below it. Whole components are
  // compared: with root "/a/b", "/a/bc/d.png" gives none, while "/a/b/c/d.png" gives "c/d.png".
  if (r.size() >= f.size()) return std::nullopt;
  for (qsizetype i = 0; i < r.size(); ++i)
    if (r[i] != f[i]) return std::nullopt;
  return f.mid(r.size()).join(QLatin1Char('/'));
}

std::optional<std::uint64_t> fileSize(const QUrl& url, const KVFileManager& fileManager) {
  return fileManager.sizeOf(url.toLocalFile());
}

KVFolderWalk collectFolderImages(const QUrl& folder, const KVFileManager& fileManager) {
  KVFolderWalk walk;
  auto entries = fileManager.enumerate(folder.toLocalFile());
  if (!entries) return walk;
  for (const auto& entry : *entries) {
    if (!entry.readable || !entry.isRegularFile) continue;
    const QUrl url = QUrl::fromLocalFile(entry.path);
    // Earlier outputs live in "_compressed" folders inside the dropped folder. Only the part of the
    // path below the dropped folder counts: a dropped folder that itself lies inside some
    // "_compressed" folder still has its images collected.
    const auto below = relativeDisplayPath(url, folder);
    const QStringList parts = below ? below->split(QLatin1Char('/')) : QStringList();
    // Earlier outputs are passed over before the format check, so they do not add to
    // unsupportedCount.
    if (parts.contains(QStringLiteral("_compressed"))) continue;
    if (imageExtensions().contains(pathExtension(url).toLower())) {
      walk.images.push_back({url, folder, below.value_or(QFileInfo(entry.path).fileName())});
    } else {
      ++walk.unsupportedCount;
    }
  }
  // The listing comes in the disk's own order; files are shown as the viewer and file lists show
  // them: names in natural order, compared folder by folder along their paths below the root.
  std::vector<std::pair<QStringList, KVFolderImage>> keyed;
  keyed.reserve(walk.images.size());
  // Paths are split once here instead of in each comparison. The images are copied, and the sorted
  // copies move back over the same number of slots below.
  for (KVFolderImage& image : walk.images) keyed.emplace_back(image.displayPath.split(QLatin1Char('/')), image);
  const KVNaturalOrder natural;
  std::stable_sort(keyed.begin(), keyed.end(), [&natural](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(), natural);
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) walk.images[i] = std::move(keyed[i].second);
  return walk;
}

KVIntake collectFileTasks(const std::vector<QUrl>& urls, const KVFileManager& fileManager) {
  KVIntake intake;
  std::vector<KVFolderImage> entries;
  for (const QUrl& url : urls) {
    const QString path = url.toLocalFile();
    const auto item = fileManager.itemAt(path);
    if (!item.exists) continue;
    if (item.isDirectory) {
      intake.sourceFolders.push_back(url);
      auto walk = collectFolderImages(url, fileManager);
      entries.insert(entries.end(), walk.images.begin(), walk.images.end());
      intake.unsupportedCount += walk.unsupportedCount;
    } else {
      const QUrl parent = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
      intake.sourceFolders.push_back(parent);
      if (imageExtensions().contains(pathExtension(url).toLower())) {
        entries.push_back({url, parent, QFileInfo(path).fileName()});
      } else {
        ++intake.unsupportedCount;
      }
    }
  }
  QSet<QString> seen;
  for (const auto& entry : entries) {
    const QString key = QDir::cleanPath(entry.url.toLocalFile());
    // The first entry for a path wins. Dropping "/a" and then "/a/b/c.png" keeps the display path
    // "b/c.png"; the reverse order keeps "c.png".
    if (seen.contains(key)) continue;
    seen.insert(key);
    // A size that cannot be read becomes 0 and the task is still made. Intake has already tested
    // the extension against the same table the task uses, so no task made here starts out
    // rejected.
    const std::uint64_t size = fileSize(entry.url, fileManager).value_or(0);
    intake.tasks.push_back(new KVFileTask(entry.url, entry.displayPath, size));
  }
  return intake;
}

}  // namespace kelvane
