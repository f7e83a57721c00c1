/*
 * Turns the files and folders handed to the program into an ordered list of viewable entries and a
 * starting index. The extension alone decides whether a file is viewable; no file content is read.
 * KVViewerSequence::make sorts the input into files and folders through the KVViewerFileManager
 * callbacks, then picks between a folder listing and a merged selection. Both paths get listings
 * from folderEntries and compare files by standardizedPath, so an entry's identity is its cleaned
 * path text.
 */
#include "viewer_sequence.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include "file_task.h"
#include "natural_order.h"

namespace kelvane {

namespace {

const QSet<QString>& svgExtensions() {
  static const QSet<QString> set{QStringLiteral("svg")};
  return set;
}

const QSet<QString>& videoExtensions() {
  static const QSet<QString> set{QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"),
                                 QStringLiteral("qt"),  QStringLiteral("avi"), QStringLiteral("mkv"),
                                 QStringLiteral("webm")};
  return set;
}

bool hasKind(const QUrl& url) { return viewerMediaKind(viewerPathExtension(url)).has_value(); }

// Cleaned as standardizedPath cleans, so make can find the given file in a listing by comparing
// keys.
QUrl childURL(const QString& folder, const QString& name) {
  return QUrl::fromLocalFile(QDir::cleanPath(folder + QLatin1Char('/') + name));
}

}  // namespace

std::optional<KVViewerMediaKind> viewerMediaKind(const QString& pathExtension) {
  const QString ext = pathExtension.toLower();
  if (ext.isEmpty()) return std::nullopt;
  if (rasterExtensions().contains(ext)) return KVViewerMediaKind::rasterImage;
  if (svgExtensions().contains(ext)) return KVViewerMediaKind::svg;
  if (videoExtensions().contains(ext)) return KVViewerMediaKind::video;
  return std::nullopt;
}

// Keeps the letter case; viewerMediaKind lowers it. "a.tar.PNG" gives "PNG" (last dot at 5), while
// "photo." gives nothing because its dot is the last character.
QString viewerPathExtension(const QUrl& url) {
  const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
  const QString name = path.section(QLatin1Char('/'), -1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // A name that is only a leading dot and a word (".png") has no extension.
  if (dot <= 0 || dot == name.size() - 1) return {};
  return name.mid(dot + 1);
}

// Works on the text alone: "/a/./b/../c.png" becomes "/a/c.png", but symbolic links are not
// resolved, so a file reached through a link has a key of its own.
QString standardizedPath(const QUrl& url) {
  return QDir::cleanPath(url.isLocalFile() ? url.toLocalFile() : url.path());
}

KVViewerFileManager KVViewerFileManager::live() {
  KVViewerFileManager files;
  files.isDirectory = [](const QString& path) -> std::optional<bool> {
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    return info.isDir();
  };
  files.visibleNames = [](const QString& folder) -> std::optional<QStringList> {
    const QDir dir(folder);
    // entryList also returns an empty list for a folder it cannot read, so this check is what
    // tells failure from an empty folder.
    if (!QFileInfo(folder).isDir() || !dir.isReadable()) return std::nullopt;
    // Hidden entries are never listed; no recursion.
    return dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
  };
  return files;
}

QList<QUrl> KVViewerSequence::viewableURLs(const QList<QUrl>& urls, const KVViewerFileManager& files) {
  QList<QUrl> kept;
  for (const QUrl& url : urls) {
    const std::optional<bool> directory = files.isDirectory(url.toLocalFile());
    if (!directory) continue;
    if (*directory || hasKind(url)) kept.push_back(url);
  }
  return kept;
}

QList<QUrl> KVViewerSequence::folderEntries(const QUrl& folder, const KVViewerFileManager& files) {
  const QString folderPath = standardizedPath(folder);
  // From here on a folder that cannot be listed looks the same as an empty one.
  const QStringList names = files.visibleNames(folderPath).value_or(QStringList{});
  QStringList kept;
  kept.reserve(names.size());
  // No folder check: a folder named like a picture is listed like one.
  for (const QString& name : names)
    if (viewerMediaKind(viewerPathExtension(QUrl::fromLocalFile(name)))) kept.push_back(name);

  // The live listing comes unsorted, so browsing order is set here; names that compare equal keep
  // their listed order.
  std::stable_sort(kept.begin(), kept.end(), KVNaturalOrder());

  QList<QUrl> entries;
  entries.reserve(kept.size());
  for (const QString& name : kept) entries.push_back(childURL(folderPath, name));
  return entries;
}

std::optional<KVViewerSequence> KVViewerSequence::make(const QList<QUrl>& urls, const KVViewerFileManager& files) {
  QList<QUrl> fileURLs;
  QList<QUrl> folderURLs;
  for (const QUrl& url : urls) {
    const std::optional<bool> directory = files.isDirectory(url.toLocalFile());
    if (!directory) continue;
    if (*directory) {
      folderURLs.push_back(url);
    } else if (hasKind(url)) {
      fileURLs.push_back(url);
    }
  }

  // Counted before duplicates are removed: one file given twice goes on to the selection below and
  // ends as a single entry with the multiSelect context.
  if (fileURLs.size() == 1 && folderURLs.isEmpty()) {
    const QUrl& file = fileURLs.front();
    const QString key = standardizedPath(file);
    const QString parent = QFileInfo(key).path();
    const QList<QUrl> listing = folderEntries(QUrl::fromLocalFile(parent), files);
    for (qsizetype i = 0; i < listing.size(); ++i)
      if (standardizedPath(listing[i]) == key) return KVViewerSequence{listing, int(i), KVViewerContext::folder};
    // Hidden, or in a folder that cannot be listed: the file alone.
    return KVViewerSequence{{file}, 0, KVViewerContext::folder};
  }

  if (folderURLs.size() == 1 && fileURLs.isEmpty()) {
    QList<QUrl> listing = folderEntries(folderURLs.front(), files);
    if (listing.isEmpty()) return std::nullopt;
    return KVViewerSequence{std::move(listing), 0, KVViewerContext::folder};
  }

  if (fileURLs.isEmpty() && folderURLs.isEmpty()) return std::nullopt;

  QList<QUrl> entries;
  QSet<QString> seen;
  // The first spelling of a path wins and keeps its place. Given /p/b.png and the folder /p
  // holding a.png and b.png, the result is b.png, a.png.
  auto add = [&](const QUrl& url) {
    const QString key = standardizedPath(url);
    if (seen.contains(key)) return;
    seen.insert(key);
    entries.push_back(url);
  };
  for (const QUrl& url : fileURLs) add(url);
  for (const QUrl& folder : folderURLs)
    for (const QUrl& url : folderEntries(folder, files)) add(url);
  if (entries.isEmpty()) return std::nullopt;
  return KVViewerSequence{std::move(entries), 0, KVViewerContext::multiSelect};
}

}  // namespace kelvane
