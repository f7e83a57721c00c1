// What a viewer window browses: the ordered files formed from what was handed to the program, and
// the media kind of a file by its extension.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace kelvane {

enum class KVViewerMediaKind { rasterImage, svg, video };

// The kind of a file with this path extension (compared lower-cased), or none.
std::optional<KVViewerMediaKind> viewerMediaKind(const QString& pathExtension);
// The extension of a URL's last path component, as the kind above reads it ("" for none).
QString viewerPathExtension(const QUrl& url);

// The file-system queries a sequence is formed with, so they can be exercised against a fake.
struct KVViewerFileManager {
  // Whether an item exists at the path, and whether it is a folder; none when it does not exist.
  std::function<std::optional<bool>(const QString& path)> isDirectory;
  // The names directly inside a folder, hidden ones left out; none when the folder cannot be listed.
  std::function<std::optional<QStringList>(const QString& folder)> visibleNames;

  static KVViewerFileManager live();
};

enum class KVViewerContext { folder, multiSelect };

struct KVViewerSequence {
  QList<QUrl> entries;
  int index = 0;
  KVViewerContext context = KVViewerContext::folder;

  bool operator==(const KVViewerSequence&) const = default;

  // The URLs worth a viewer window, in the given order: existing folders, and existing files with
  // a media kind. Duplicates stay.
  static QList<QUrl> viewableURLs(const QList<QUrl>& urls,
                                  const KVViewerFileManager& files = KVViewerFileManager::live());
  // The viewable items directly inside `folder`, in browsing order (names compared as people read
  // them: digit runs by value, case not deciding); empty when it cannot be listed.
  static QList<QUrl> folderEntries(const QUrl& folder, const KVViewerFileManager& files = KVViewerFileManager::live());
  // One file opens its folder at that file; one folder opens its listing; anything else is a
  // selection of the files followed by the folders' listings. None when nothing is left.
  static std::optional<KVViewerSequence> make(const QList<QUrl>& urls,
                                              const KVViewerFileManager& files = KVViewerFileManager::live());
};

// The key under which one file, however its path is spelled, is known.
QString standardizedPath(const QUrl& url);

}  // namespace kelvane
