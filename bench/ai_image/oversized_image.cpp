// A delivered picture that says it is 40000 by 40000 pixels (six gigabytes decoded) and holds one
// row: the image loader of the page's cards and the copy to the clipboard each refuse it. Prints
// the time each took and the growth of the process's peak resident memory over the run.
#include <sys/resource.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#include <qcoro/qcorotask.h>

#include "ai_delivered_image.h"
#include "ai_image_loader.h"
#include "oversized_png.h"

namespace {

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QByteArray bytes = QByteArray::fromStdString(kelvane::test::oversizedPng());
  const long before = peakKilobytes();

  QElapsedTimer timer;
  timer.start();
  kelvane::AIImageSource source;
  source.load = [bytes](QString) -> QCoro::Task<std::optional<QByteArray>> { co_return bytes; };
  kelvane::AIImageLoader loader;
  const std::optional<QImage> loaded = QCoro::waitFor(
      loader.load(QStringLiteral("https://example.invalid/huge.png"), source, kelvane::AILocalFiles::refused));
  const qint64 loadMs = timer.restart();
  const bool copied = kelvane::copyImageToPasteboard(bytes, *QGuiApplication::clipboard());
  const qint64 copyMs = timer.elapsed();

  const long after = peakKilobytes();
  std::printf("file: %lld bytes, says 40000x40000\n", static_cast<long long>(bytes.size()));
  std::printf("loader: %s in %lld ms\n", loaded ? "DECODED" : "refused", static_cast<long long>(loadMs));
  std::printf("copy: %s in %lld ms\n", copied ? "COPIED" : "refused", static_cast<long long>(copyMs));
  std::printf("peak resident memory: %ld KiB before, %ld KiB after (+%ld KiB)\n", before, after, after - before);
  return loaded || copied ? EXIT_FAILURE : EXIT_SUCCESS;
}
