#include "ai_vector_pasteboard.h"

#include <QMimeData>
#include <QStringDecoder>

#include "ai_safe_svg.h"
#include "ai_vector_files.h"
#include "engine_bridge.h"
#include "log.h"

namespace kelvane {

bool copySVGToPasteboard(const QByteArray& bytes, QClipboard& clipboard) {
  if (!vectorPayloadMatches(bytes, AIVectorFormat::svg)) return false;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(utf8.decode(bytes));
  if (utf8.hasError()) return false;
  // The optimiser takes scripts and handlers out but keeps outside references, so the sanitiser
  // always runs (on the original when the engine refuses the document).
  const KVEngineResult<QByteArray> optimised = engineOptimizeSvg(bytes);
  const auto cleaned = safeVectorSvg(optimised ? *optimised : bytes);
  if (!cleaned) {
    appLog(KVLogLevel::warn, QStringLiteral("AI 矢量复制被拒绝（%1）").arg(describe(cleaned.error())),
           QStringLiteral("aiimage"));
    return false;
  }
  auto* mime = new QMimeData;
  mime->setData(QString::fromLatin1(kSvgMimeType), *cleaned);
  mime->setText(QString::fromUtf8(*cleaned));
  clipboard.setMimeData(mime);
  return true;
}

std::set<AIVectorFormat> cachedVectorFormats(const AIImageInfo& image, AIImageCache& cache) {
  std::set<AIVectorFormat> out;
  if (!image.vector) return out;
  for (AIVectorFormat format : availableFormats(image.vector->formats))
    if (cache.isCached(vectorFile(image.vector->formats, format)->url)) out.insert(format);
  return out;
}

}  // namespace kelvane
