// kelvane-ai-probe vector: the vector result files, headless, with the disk cache of the home it
// runs in.
//
//   vector prefetch IMAGE.json [--session ID]   prefetches the files of a delivered image (an image
//                                                record as the service sends it) into the cache, then
//                                                prints the cache's index and the files of its img/
//   vector sniff FILE FORMAT                     prints whether the file's first bytes match the format
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>

#include "ai_image_cache.h"
#include "ai_vector_files.h"
#include "ai_vector_pasteboard.h"

namespace kelvane {
namespace {

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

std::optional<QByteArray> readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

int prefetch(const QStringList& args) {
  const std::optional<QByteArray> json = readAll(args[3]);
  if (!json) {
    say(QStringLiteral("cannot read ") + args[3]);
    return 2;
  }
  const auto image = aijson::decode<AIImageInfo>(*json);
  if (!image) {
    say(QStringLiteral("not an image record: ") + image.error().description());
    return 2;
  }
  std::optional<QString> sessionId;
  if (const qsizetype at = args.indexOf(QStringLiteral("--session")); at > 0 && at + 1 < args.size())
    sessionId = args[at + 1];
  AIImageCache& cache = AIImageCache::shared();
  if (image->vector)
    for (AIVectorFormat format : availableFormats(image->vector->formats))
      say(QStringLiteral("file %1: %2")
              .arg(aiVectorFormatRaw(format), vectorFile(image->vector->formats, format)->url));
  QCoro::waitFor(cache.prefetchVectorFiles(*image, sessionId));
  say(QStringLiteral("cache: ") + cache.root());
  for (const auto& [name, entry] : cache.indexSnapshot())
    say(QStringLiteral("  index %1  %2 bytes%3")
            .arg(name)
            .arg(entry.bytes)
            .arg(entry.sessionId ? QStringLiteral("  conversation ") + *entry.sessionId : QString()));
  for (const QFileInfo& file : QDir(cache.root() + QStringLiteral("/img")).entryInfoList(QDir::Files | QDir::Hidden))
    say(QStringLiteral("  img/%1  %2 bytes").arg(file.fileName()).arg(file.size()));
  QStringList formats;
  for (AIVectorFormat format : cachedVectorFormats(*image, cache)) formats << aiVectorFormatRaw(format);
  say(QStringLiteral("formats on disk: ") + (formats.isEmpty() ? QStringLiteral("(none)") : formats.join(u' ')));
  return 0;
}

}  // namespace

int runVectorProbe(const QStringList& args) {
  if (args.size() >= 4 && args[2] == QStringLiteral("prefetch")) return prefetch(args);
  if (args.size() >= 5 && args[2] == QStringLiteral("sniff")) {
    const std::optional<QByteArray> bytes = readAll(args[3]);
    const std::optional<AIVectorFormat> format = parseAIVectorFormat(args[4]);
    if (!bytes || !format) return 2;
    say(vectorPayloadMatches(*bytes, *format) ? QStringLiteral("matches") : QStringLiteral("does not match"));
    return 0;
  }
  std::fputs("usage: kelvane-ai-probe vector prefetch IMAGE.json [--session ID] | vector sniff FILE svg|pdf|eps|ai\n",
             stderr);
  return 2;
}

}  // namespace kelvane
