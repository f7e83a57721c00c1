/*
 * Wraps the engine's C interface in typed results and errors. Before any engine function does
 * work, engineUsable compares the engine's interface version with the expected one. Each operation
 * then passes in a zeroed result record, copies what it needs into Qt types and lets a guard
 * release the engine's buffer on every return path. Statuses become KVEngineError values, which
 * supply a stable code and a localized message. Compression, SVG optimization, pixel encoding and
 * XMP transfer all follow this path.
 */
#include "engine_bridge.h"

#include <atomic>
#include <mutex>

#include "kelvane_engine.h"
#include "l10n.h"

namespace kelvane {

namespace {

// Latched interface check: 0 = not run, otherwise the version the engine reported.
std::mutex g_abiMutex;
// Empty until the first check asks the engine; read and written only under g_abiMutex.
std::optional<std::uint32_t> g_reportedAbi;

KVEngineResult<void> evaluateAbi(std::uint32_t reported) {
  if (reported != kExpectedEngineABI) return std::unexpected(KVEngineError::abiMismatch(kExpectedEngineABI, reported));
  return {};
}

// Every engine call goes through here first: a failed interface check stays failed.
KVEngineResult<void> engineUsable() {
  // Held while the engine is asked, so threads making the first call together get one shared
  // answer.
  std::lock_guard lock(g_abiMutex);
  if (!g_reportedAbi) g_reportedAbi = kelvane_capi_abi_version();
  return evaluateAbi(*g_reportedAbi);
}

// Releases the engine's buffer exactly once, whichever way the caller leaves.
struct ResultGuard {
  kelvane_result record{};
  // Marks the score as absent. A zeroed field would pass the >= 0 test in engineCompress and be
  // reported as a real score of 0.
  ResultGuard() { record.perceptual_score = -1.0; }
  ~ResultGuard() { kelvane_buffer_free(&record); }
  ResultGuard(const ResultGuard&) = delete;
  ResultGuard& operator=(const ResultGuard&) = delete;
};

const uint8_t* bytesOf(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }

}  // namespace

// Only the value belonging to the chosen mode is filled in; the others stay 0, so a quality left
// over from custom mode does not reach the engine in targetSize mode. The enum values are passed
// as plain numbers and must therefore match the engine's own numbering.
kelvane_options KVCompressOptions::engineRecord() const {
  kelvane_options o{};
  o.mode = static_cast<uint32_t>(qualityMode.kind);
  if (qualityMode.kind == KVQualityMode::Kind::custom) o.quality = qualityMode.quality;
  if (qualityMode.kind == KVQualityMode::Kind::targetSize) o.target_bytes = qualityMode.targetBytes;
  o.output_format = static_cast<uint32_t>(outputFormat);
  o.preserve_copyright = preserveCopyright ? 1 : 0;
  o.preserve_creation = preserveCreation ? 1 : 0;
  o.preserve_location = preserveLocation ? 1 : 0;
  o.strip_icc = stripICC ? 1 : 0;
  return o;
}

QString displayName(KVConcreteFormat format) {
  switch (format) {
    case KVConcreteFormat::png: return QStringLiteral("PNG");
    case KVConcreteFormat::jpeg: return QStringLiteral("JPEG");
    case KVConcreteFormat::webp: return QStringLiteral("WebP");
    case KVConcreteFormat::gif: return QStringLiteral("GIF");
    case KVConcreteFormat::avif: return QStringLiteral("AVIF");
    case KVConcreteFormat::tiff: return QStringLiteral("TIFF");
    case KVConcreteFormat::svg: return QStringLiteral("SVG");
  }
  return {};
}

KVEngineError KVEngineError::fromStatus(std::int32_t status) {
  switch (status) {
    case 1: return KVEngineError(Case::decode);
    case 2: return KVEngineError(Case::limit);
    case 3: return KVEngineError(Case::encode);
    case 4: return KVEngineError(Case::unsupported);
    // Both statuses become the same case, so later code and messages cannot tell 10 from 12.
    case 10:
    case 12: return KVEngineError(Case::nullPointer);
    case 11: return KVEngineError(Case::enginePanic);
    default: {
      KVEngineError e(Case::unknown);
      // Kept so that an unlisted status can still be identified: 7 gives the code "ENG_7" and
      // appears in the message.
      e.status_ = status;
      return e;
    }
  }
}

KVEngineError KVEngineError::fromEngine(std::int32_t status, const QString& engineMessage) {
  KVEngineError e = fromStatus(status);
  // The engine's text is kept only for unsupported input; for the other cases localizedMessage
  // uses the application's own wording.
  if (e.case_ == Case::unsupported) e.message_ = engineMessage;
  return e;
}

KVEngineError KVEngineError::abiMismatch(std::uint32_t expected, std::uint32_t got) {
  KVEngineError e(Case::abiMismatch);
  e.expected_ = expected;
  e.got_ = got;
  return e;
}

KVEngineError KVEngineError::writeFailed(const QString& message) {
  KVEngineError e(Case::writeFailed);
  e.message_ = message;
  return e;
}

KVEngineError KVEngineError::unreadable(KVUnreadableCause cause) {
  KVEngineError e(Case::unreadable);
  e.cause_ = cause;
  return e;
}

// Lets decode and limit failures reported by the engine share their wording with files that could
// not be read. Cases that say nothing about the input file give none.
std::optional<KVUnreadableCause> KVEngineError::cause() const {
  switch (case_) {
    case Case::unreadable: return cause_;
    case Case::decode: return KVUnreadableCause::damaged;
    case Case::limit: return KVUnreadableCause::tooLarge;
    default: return std::nullopt;
  }
}

QString KVEngineError::code() const {
  switch (case_) {
    case Case::decode: return QStringLiteral("ENG_DECODE");
    case Case::limit: return QStringLiteral("ENG_LIMIT");
    case Case::encode: return QStringLiteral("ENG_ENCODE");
    case Case::unsupported: return QStringLiteral("ENG_UNSUPPORTED");
    case Case::nullPointer: return QStringLiteral("FFI_NULL");
    case Case::enginePanic: return QStringLiteral("FFI_PANIC");
    case Case::unknown: return QStringLiteral("ENG_") + QString::number(status_);
    case Case::abiMismatch: return QStringLiteral("FFI_ABI");
    case Case::writeFailed: return QStringLiteral("IO_WRITE");
    case Case::unreadable: return QStringLiteral("IO_READ");
  }
  return {};
}

QString KVEngineError::localizedMessage() const {
  using l10n::localizedString;
  switch (case_) {
    case Case::decode:
    case Case::limit:
    case Case::unreadable: return unreadableMessage(*cause());
    case Case::encode: return localizedString(QStringLiteral("desktop.bridge.errEncode"));
    case Case::unsupported:
      // The engine's own explanation wins here; the general text covers errors built by
      // fromStatus, which carries no message.
      return message_.isEmpty() ? localizedString(QStringLiteral("desktop.bridge.errUnsupportedOption")) : message_;
    case Case::nullPointer: return localizedString(QStringLiteral("desktop.bridge.errBadArg"));
    case Case::enginePanic: return localizedString(QStringLiteral("desktop.bridge.errInternal"));
    case Case::unknown: return localizedString(QStringLiteral("desktop.bridge.errUnknown"), {QString::number(status_)});
    case Case::abiMismatch:
      return localizedString(QStringLiteral("desktop.bridge.errAbi"),
                             {QString::number(expected_), QString::number(got_)});
    case Case::writeFailed: return message_;
  }
  return {};
}

KVEngineResult<void> checkEngineInterface() { return engineUsable(); }

// Latches the given version as if the engine had reported it, so later engine calls succeed or
// fail accordingly until resetEngineInterfaceCheckForTesting clears it.
KVEngineResult<void> checkEngineInterfaceForTesting(std::uint32_t reported) {
  std::lock_guard lock(g_abiMutex);
  g_reportedAbi = reported;
  return evaluateAbi(reported);
}

void resetEngineInterfaceCheckForTesting() {
  std::lock_guard lock(g_abiMutex);
  g_reportedAbi.reset();
}

// Compresses one image held in memory. Besides an error status, a result without bytes or with a
// format outside the known range counts as an encode failure, so a caller that gets a value has
// data and a valid format.
KVEngineResult<KVCompressResult> engineCompress(const QByteArray& source, const KVCompressOptions& options) {
  if (auto usable = engineUsable(); !usable) return std::unexpected(usable.error());
  const kelvane_options record = options.engineRecord();
  ResultGuard result;
  // An empty QByteArray still has a non-null constData, so null is passed explicitly along with
  // the length 0.
  const uint32_t status = kelvane_compress(source.isEmpty() ? nullptr : bytesOf(source),
                                           static_cast<uint64_t>(source.size()), &record, &result.record);
  // The error text is copied into a QString while the return value is built, before the guard's
  // destructor calls into the engine again.
  if (status != KELVANE_OK)
    return std::unexpected(
        KVEngineError::fromEngine(static_cast<std::int32_t>(status), QString::fromUtf8(kelvane_last_error_message())));
  const kelvane_result& r = result.record;
  if (!r.data || r.len == 0) return std::unexpected(KVEngineError::of(KVEngineError::Case::encode));
  // Checked before the cast below, because the switches over KVConcreteFormat handle only the
  // named formats. The test relies on SVG being the highest format number.
  if (r.format > KELVANE_FORMAT_SVG) return std::unexpected(KVEngineError::of(KVEngineError::Case::encode));
  KVCompressResult out;
  // A deep copy is required: the guard frees r.data as this function returns.
  out.data = QByteArray(reinterpret_cast<const char*>(r.data), static_cast<qsizetype>(r.len));
  out.format = static_cast<KVConcreteFormat>(r.format);
  out.width = r.width;
  out.height = r.height;
  out.inputSize = r.input_size;
  out.outputSize = r.output_size;
  out.ratio = r.ratio;
  if (r.has_quality) out.qualityUsed = r.quality;
  out.progressive = r.progressive != 0;
  // The engine's fraction becomes a percentage, so 0.97 is stored as 97; a value still at -1
  // leaves the score unset.
  if (r.perceptual_score >= 0) out.perceptualScore = r.perceptual_score * 100.0;
  return out;
}

KVEngineResult<QByteArray> engineOptimizeSvg(const QByteArray& svg) {
  auto result = engineCompress(svg, KVCompressOptions{});
  if (!result) return std::unexpected(result.error());
  // The default options do not name SVG as the output, so the format that came back is checked
  // before the bytes are accepted as SVG.
  if (result->format != KVConcreteFormat::svg) return std::unexpected(KVEngineError::of(KVEngineError::Case::encode));
  return std::move(result->data);
}

// Encodes raw pixels through the functions in `engine`, so the encoder can be swapped while the
// version check still applies to the linked engine. Unlike engineCompress, it accepts a successful
// status without bytes and returns empty data, and it hands the format number on unchecked; the
// caller must look at both.
KVEngineResult<KVEncodedPixels> engineEncodeRGBA(const QByteArray& rgba, std::uint32_t width, std::uint32_t height,
                                                 std::uint64_t stride, const kelvane_options& options,
                                                 const KVPixelEngine& engine) {
  if (auto usable = engineUsable(); !usable) return std::unexpected(usable.error());
  // The engine's own release, whichever way this returns.
  struct Guard {
    const KVPixelEngine& engine;
    kelvane_result record{};
    // The buffer has to go back through the same KVPixelEngine that produced it, which is why
    // ResultGuard, tied to kelvane_buffer_free, is not used here.
    ~Guard() { engine.release(&record); }
  } result{engine};
  result.record.perceptual_score = -1.0;
  const uint32_t status = engine.encode(rgba.isEmpty() ? nullptr : bytesOf(rgba), static_cast<uint64_t>(rgba.size()),
                                        width, height, stride, &options, &result.record);
  if (status != KELVANE_OK) return std::unexpected(KVEngineError::fromStatus(static_cast<std::int32_t>(status)));
  KVEncodedPixels out;
  out.format = result.record.format;
  if (result.record.data && result.record.len > 0)
    out.data = QByteArray(reinterpret_cast<const char*>(result.record.data), static_cast<qsizetype>(result.record.len));
  return out;
}

// Separates an image without metadata from a failure. An empty image, the status
// KELVANE_ERR_NO_XMP and a successful call without bytes all give a value holding nullopt; other
// statuses become errors.
KVEngineResult<std::optional<QByteArray>> engineExtractXMP(const QByteArray& image) {
  if (image.isEmpty()) return std::optional<QByteArray>();
  if (auto usable = engineUsable(); !usable) return std::unexpected(usable.error());
  ResultGuard result;
  const uint32_t status = kelvane_xmp_extract(bytesOf(image), static_cast<uint64_t>(image.size()), &result.record);
  // Tested before the general status check, which would otherwise turn a missing packet into an
  // error.
  if (status == KELVANE_ERR_NO_XMP) return std::optional<QByteArray>();
  if (status != KELVANE_OK) return std::unexpected(KVEngineError::fromStatus(static_cast<std::int32_t>(status)));
  if (!result.record.data || result.record.len == 0) return std::optional<QByteArray>();
  return std::optional<QByteArray>(
      QByteArray(reinterpret_cast<const char*>(result.record.data), static_cast<qsizetype>(result.record.len)));
}

KVEngineResult<QByteArray> engineInjectXMP(const QByteArray& packet, const QByteArray& image) {
  // Empty input is refused before the engine is called, with the same error its null-argument
  // statuses produce.
  if (image.isEmpty() || packet.isEmpty()) return std::unexpected(KVEngineError::of(KVEngineError::Case::nullPointer));
  if (auto usable = engineUsable(); !usable) return std::unexpected(usable.error());
  ResultGuard result;
  const uint32_t status = kelvane_xmp_inject(bytesOf(image), static_cast<uint64_t>(image.size()), bytesOf(packet),
                                             static_cast<uint64_t>(packet.size()), &result.record);
  if (status != KELVANE_OK) return std::unexpected(KVEngineError::fromStatus(static_cast<std::int32_t>(status)));
  // The output is the whole image with the packet added, so no bytes means failure here, whereas
  // in engineExtractXMP it means there was nothing to find.
  if (!result.record.data || result.record.len == 0)
    return std::unexpected(KVEngineError::of(KVEngineError::Case::encode));
  return QByteArray(reinterpret_cast<const char*>(result.record.data), static_cast<qsizetype>(result.record.len));
}

}  // namespace kelvane
