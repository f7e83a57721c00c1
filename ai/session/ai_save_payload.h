// Saving a delivered image: the bytes to write for the user's choice of target (the delivered file
// itself, or PNG, JPEG or WebP), compressed on request, with the image's XMP packet carried over,
// and the default file name. Nothing here writes a file or shows anything; every function is free
// of shared state and may run on any thread (the save dialogue runs aiSavePayload on the
// compression queue).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <optional>

#include "engine_bridge.h"

namespace kelvane {

// The format the service delivered an image in, decided from the record's format text.
enum class AIDeliverableFormat { png, jpeg };
// "jpeg" and "jpg" in any letter case are JPEG; anything else, an empty text included, is PNG.
AIDeliverableFormat deliverableFormat(const QString& formatText);
QString rawValue(AIDeliverableFormat format);  // "png", "jpeg"
KVConcreteFormat concreteFormat(AIDeliverableFormat format);

// What the user saves as; stored by its raw value.
enum class AISaveTarget { original, png, jpeg, webp };
QString rawValue(AISaveTarget target);  // "original", "png", "jpeg", "webp"
std::optional<AISaveTarget> saveTargetFromRaw(const QString& raw);

struct AISavePlan {
  bool passThrough = false;  // the delivered bytes as they are, no engine call
  std::optional<KVQualityMode> mode;
  std::optional<KVOutputFormat> outputFormat;
  KVConcreteFormat format = KVConcreteFormat::png;  // of the saved file unless the engine fails
  bool keepOriginalIfNotSmaller = false;            // the delivered bytes win unless the output is smaller
  bool operator==(const AISavePlan&) const = default;
};
AISavePlan savePlan(AIDeliverableFormat delivered, AISaveTarget target, bool compress);

// What the save dialogue reports once it wrote the file.
struct AISaveOutcome {
  QUrl url;
  KVConcreteFormat format = KVConcreteFormat::png;
  qint64 originalBytes = 0;
  qint64 savedBytes = 0;
  bool hasXMP = false;
  bool fellBack = false;
  bool operator==(const AISaveOutcome&) const = default;
};

// The bytes to write and their format; hasXMP: the delivered file carried an XMP packet; fellBack:
// an engine step failed and the delivered bytes are used instead.
struct AISavePayload {
  QByteArray data;
  KVConcreteFormat format = KVConcreteFormat::png;
  bool hasXMP = false;
  bool fellBack = false;
  bool operator==(const AISavePayload&) const = default;
};

// The engine calls the payload makes; the program's are the engine bridge's.
struct AISaveEngine {
  KVEngineResult<KVCompressResult> (*compress)(const QByteArray&, const KVCompressOptions&) = engineCompress;
  KVEngineResult<std::optional<QByteArray>> (*extractXMP)(const QByteArray&) = engineExtractXMP;
  KVEngineResult<QByteArray> (*injectXMP)(const QByteArray&, const QByteArray&) = engineInjectXMP;
};

// Carries out the plan; on any engine failure the delivered bytes in the delivered format (fellBack).
// Synchronous and CPU-bound.
AISavePayload aiSavePayload(const QByteArray& delivered, AIDeliverableFormat format, AISaveTarget target, bool compress,
                            const AISaveEngine& engine = {});

// "ai.kelvane.aiimage.saveCompress.v1": a stored true or false as it is; absent or anything else: true.
bool aiSaveCompressPreference();
inline constexpr const char* kSaveCompressKey = "ai.kelvane.aiimage.saveCompress.v1";

// "png", "jpg", "webp", "gif", "avif", "tiff" (and "svg").
QString saveExtension(KVConcreteFormat format);
// "Kelvane_AI_yyyyMMdd_HHmmss.<extension>" at `date` in `zone`, digits of the C locale.
QString aiSaveFileName(const QDateTime& date, const QString& extension, const QTimeZone& zone);

}  // namespace kelvane
