#include "file_selection.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <optional>

#include "log.h"

namespace kelvane {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnomeCopied = QStringLiteral("x-special/gnome-copied-files");

// One URI of a list; none unless it names an absolute local path.
std::optional<QUrl> localFile(QByteArray line) {
  if (line.endsWith('\r')) line.chop(1);
  if (line.isEmpty() || line.startsWith('#')) return std::nullopt;
  if (!line.startsWith("file:")) return std::nullopt;
  QByteArray rest = line.mid(5);
  if (rest.startsWith("//")) {
    rest = rest.mid(2);
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0) return std::nullopt;
    const QByteArray host = rest.left(slash);
    if (!host.isEmpty() && host != "localhost") return std::nullopt;
    rest = rest.mid(slash);
  }
  if (!rest.startsWith('/')) return std::nullopt;
  // A query or fragment has no place in a file URI; a literal '?' or '#' is sent encoded.
  if (rest.contains('?') || rest.contains('#')) return std::nullopt;
  // Decoded as bytes, so that names that are not UTF-8 keep their bytes.
  const QByteArray path = QByteArray::fromPercentEncoding(rest);
  if (path.contains('\0')) return std::nullopt;
  return QUrl::fromLocalFile(QFile::decodeName(path));
}

QList<QUrl> localFilesOfLines(const QList<QByteArray>& lines) {
  QList<QUrl> files;
  for (const QByteArray& line : lines)
    if (std::optional<QUrl> file = localFile(line)) files.push_back(*file);
  return files;
}

}  // namespace

QList<QUrl> localFilesOfUriList(const QByteArray& uriList) { return localFilesOfLines(uriList.split('\n')); }

QList<QUrl> localFilesOfGnomeCopiedFiles(const QByteArray& data) {
  QList<QByteArray> lines = data.split('\n');
  if (lines.isEmpty()) return {};
  QByteArray first = lines.takeFirst();
  if (first.endsWith('\r')) first.chop(1);
  if (first != "copy" && first != "cut") return {};
  return localFilesOfLines(lines);
}

QList<QUrl> localFilesOfMimeData(const QMimeData& data) {
  if (data.hasFormat(kUriList)) return localFilesOfUriList(data.data(kUriList));
  if (data.hasFormat(kGnomeCopied)) return localFilesOfGnomeCopiedFiles(data.data(kGnomeCopied));
  return {};
}

KVFileSelection::Result finderSelectionURLs() {
  const QString platform = qGuiApp != nullptr ? QGuiApplication::platformName() : QString();
  // Without a display there is no clipboard; Wayland hands it only to the client with the focus.
  const bool unreadable = qGuiApp == nullptr ||
                          (platform.startsWith(QLatin1String("wayland")) && QGuiApplication::focusWindow() == nullptr);
  if (unreadable) {
    appLog(KVLogLevel::warn, QStringLiteral("剪贴板无法读取 platform=") + platform, QStringLiteral("finder"));
    return KVFileSelection::Unreadable{};
  }
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (data == nullptr) {
    appLog(KVLogLevel::error, QStringLiteral("剪贴板读取失败"), QStringLiteral("finder"));
    return KVFileSelection::Failed{};
  }
  return localFilesOfMimeData(*data);
}

}  // namespace kelvane
