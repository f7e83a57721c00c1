// Feeds arbitrary bytes to the viewer's document loading as a file whose extension the first byte
// picks (SVG, GIF, WebP, PNG): the header estimate, the load and, for an animation, its first and
// last frames.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "viewer_animation.h"
#include "viewer_document.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // SVG text needs fonts, which need a GUI application; no display is used.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication application(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QTemporaryDir folder;
  if (size == 0 || !folder.isValid()) return 0;
  static const char* const kExtensions[] = {"svg", "gif", "webp", "png"};
  const QString path = folder.filePath(QStringLiteral("input.") + kExtensions[data[0] % std::size(kExtensions)]);
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
  }
  const QUrl url = QUrl::fromLocalFile(path);
  (void)kelvane::ViewerDocument::expectedByteCost(url);
  const std::optional<kelvane::ViewerDocument> document = kelvane::ViewerDocument::load(url);
  if (document && document->animation) {
    (void)document->animation->waitForFrame(0);
    (void)document->animation->waitForFrame(document->animation->frameCount() - 1);
  }
  QFile::remove(path);
  return 0;
}
