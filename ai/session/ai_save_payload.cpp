/*
 * Decides which bytes a save writes and under what format and name. savePlan settles format,
 * quality and size rule from the user's choice without looking at the image; aiSavePayload then
 * follows the plan through the engine: read the XMP packet, compress, put the packet back, compare
 * sizes. The packet is taken from the delivered bytes first, because it must be written into the
 * newly encoded ones. A failed compression or injection falls back to the delivered image, while a
 * failed extraction is only logged.
 */
#include "ai_save_payload.h"

#include <QLocale>

#include "log.h"
#include "preferences.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("aiimage");

KVOutputFormat outputFormat(KVConcreteFormat format) {
  switch (format) {
    case KVConcreteFormat::jpeg: return KVOutputFormat::jpeg;
    case KVConcreteFormat::webp: return KVOutputFormat::webp;
    // savePlan asks only for PNG, JPEG or WebP, so within this code the default stands for PNG.
    default: return KVOutputFormat::png;
  }
}

// A log line's account of an engine error: its code word and its sentence.
QString described(const KVEngineError& error) { return error.code() + QStringLiteral(" ") + error.localizedMessage(); }

}  // namespace

AIDeliverableFormat deliverableFormat(const QString& formatText) {
  const QString lower = formatText.toLower();
  return lower == QLatin1String("jpeg") || lower == QLatin1String("jpg") ? AIDeliverableFormat::jpeg
                                                                         : AIDeliverableFormat::png;
}

QString rawValue(AIDeliverableFormat format) {
  return format == AIDeliverableFormat::jpeg ? QStringLiteral("jpeg") : QStringLiteral("png");
}

KVConcreteFormat concreteFormat(AIDeliverableFormat format) {
  return format == AIDeliverableFormat::jpeg ? KVConcreteFormat::jpeg : KVConcreteFormat::png;
}

QString rawValue(AISaveTarget target) {
  switch (target) {
    case AISaveTarget::original: return QStringLiteral("original");
    case AISaveTarget::png: return QStringLiteral("png");
    case AISaveTarget::jpeg: return QStringLiteral("jpeg");
    case AISaveTarget::webp: return QStringLiteral("webp");
  }
  return {};
}

std::optional<AISaveTarget> saveTargetFromRaw(const QString& raw) {
  // Matches against rawValue, so the two directions cannot disagree; a new target must be added to
  // this list to be read back. The comparison is case-sensitive: "PNG" gives none.
  for (AISaveTarget target : {AISaveTarget::original, AISaveTarget::png, AISaveTarget::jpeg, AISaveTarget::webp})
    if (rawValue(target) == raw) return target;
  return std::nullopt;
}

// A PNG saved as PNG without compression passes through. A PNG saved as JPEG without compression
// is encoded in high fidelity. A JPEG saved as "original" with compression is encoded again as
// JPEG in smart mode, and the delivered bytes win if that gains nothing.
AISavePlan savePlan(AIDeliverableFormat delivered, AISaveTarget target, bool compress) {
  const KVConcreteFormat from = concreteFormat(delivered);
  KVConcreteFormat to = from;
  if (target == AISaveTarget::png) to = KVConcreteFormat::png;
  if (target == AISaveTarget::jpeg) to = KVConcreteFormat::jpeg;
  if (target == AISaveTarget::webp) to = KVConcreteFormat::webp;
  const bool transcode = to != from;
  AISavePlan plan;
  plan.format = to;
  if (!transcode && !compress) {
    plan.passThrough = true;
    return plan;
  }
  plan.mode = compress ? KVQualityMode::smart() : KVQualityMode::highFidelity();
  plan.outputFormat = outputFormat(to);
  // Only when the format stays the same: after a conversion, handing back smaller delivered bytes
  // would give the user a format they did not choose.
  plan.keepOriginalIfNotSmaller = !transcode;
  return plan;
}

AISavePayload aiSavePayload(const QByteArray& delivered, AIDeliverableFormat format, AISaveTarget target, bool compress,
                            const AISaveEngine& engine) {
  const KVConcreteFormat deliveredFormat = concreteFormat(format);
  std::optional<QByteArray> packet;
  // The outer test is the engine's success, the inner one whether a packet was found; either way
  // without a packet, the save goes on.
  if (auto extracted = engine.extractXMP(delivered); extracted && *extracted) packet = **extracted;
  if (!packet) appLog(KVLogLevel::warn, QStringLiteral("AI 交付图缺少 XMP（服务端缺陷，照常保存）"), kCategory);
  const bool hasXMP = packet.has_value();
  const AISavePlan plan = savePlan(format, target, compress);
  const AISavePayload original{delivered, deliveredFormat, hasXMP, false};
  if (plan.passThrough) return original;

  KVCompressOptions options;
  // Both optionals are set in every plan that does not pass through, so they are dereferenced only
  // after that return.
  options.qualityMode = *plan.mode;
  options.outputFormat = *plan.outputFormat;
  const KVEngineResult<KVCompressResult> compressed = engine.compress(delivered, options);
  if (!compressed) {
    appLog(KVLogLevel::warn, QStringLiteral("AI 保存压缩失败，回退原图：") + described(compressed.error()), kCategory);
    return AISavePayload{delivered, deliveredFormat, hasXMP, true};
  }
  QByteArray output = compressed->data;
  if (packet) {
    const KVEngineResult<QByteArray> injected = engine.injectXMP(*packet, output);
    if (!injected) {
      appLog(KVLogLevel::warn, QStringLiteral("AI 保存写回 XMP 失败，回退原图：") + described(injected.error()),
             kCategory);
      // The delivered bytes still carry the packet, hence true, and their own format is reported
      // instead of the requested one.
      return AISavePayload{delivered, deliveredFormat, true, true};
    }
    output = *injected;
  }
  // Compared after the injection, so the packet counts: from 900,000 delivered bytes, an output of
  // 899,000 plus 3,000 of XMP is larger, and the delivered image is returned without being marked
  // as a fallback. Equal sizes also keep it.
  if (plan.keepOriginalIfNotSmaller && output.size() >= delivered.size()) return original;
  return AISavePayload{std::move(output), compressed->format, hasXMP, false};
}

bool aiSaveCompressPreference() {
  return Preferences::standard().boolean(QString::fromLatin1(kSaveCompressKey)).value_or(true);
}

QString saveExtension(KVConcreteFormat format) {
  switch (format) {
    case KVConcreteFormat::png: return QStringLiteral("png");
    // The extension differs from the raw value "jpeg", so the two texts are not interchangeable.
    case KVConcreteFormat::jpeg: return QStringLiteral("jpg");
    case KVConcreteFormat::webp: return QStringLiteral("webp");
    case KVConcreteFormat::gif: return QStringLiteral("gif");
    case KVConcreteFormat::avif: return QStringLiteral("avif");
    case KVConcreteFormat::tiff: return QStringLiteral("tiff");
    case KVConcreteFormat::svg: return QStringLiteral("svg");
  }
  return {};
}

QString aiSaveFileName(const QDateTime& date, const QString& extension, const QTimeZone& zone) {
  // The zone decides the date too: 23:30:00 UTC becomes 073000 of the next day at UTC+8. Two saves
  // within one second get the same name.
  const QString stamp = QLocale::c().toString(date.toTimeZone(zone), QStringLiteral("yyyyMMdd_HHmmss"));
  return QStringLiteral("Kelvane_AI_") + stamp + QLatin1Char('.') + extension;
}

}  // namespace kelvane
