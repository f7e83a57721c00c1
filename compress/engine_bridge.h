// The application's side of the engine's flat interface: option and result types shared by every
// compression entry point, the status-to-error mapping, and the calls themselves.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "kelvane_engine.h"
#include "unreadable_file.h"

namespace kelvane {

enum class KVOutputFormat : std::uint32_t { keep = 0, png = 1, jpeg = 2, webp = 3 };

struct KVQualityMode {
  enum class Kind : std::uint32_t {
    smart = 0,
    highFidelity = 1,
    extreme = 2,
    custom = 3,
    lossless = 4,
    targetSize = 5
  };
  Kind kind = Kind::smart;
  std::uint8_t quality = 0;       // custom
  std::uint64_t targetBytes = 0;  // targetSize

  static KVQualityMode smart() { return {}; }
  static KVQualityMode highFidelity() { return {Kind::highFidelity}; }
  static KVQualityMode extreme() { return {Kind::extreme}; }
  static KVQualityMode custom(std::uint8_t q) { return {Kind::custom, q, 0}; }
  static KVQualityMode lossless() { return {Kind::lossless}; }
  static KVQualityMode targetSize(std::uint64_t bytes) { return {Kind::targetSize, 0, bytes}; }

  bool operator==(const KVQualityMode& o) const {
    if (kind != o.kind) return false;
    if (kind == Kind::custom) return quality == o.quality;
    if (kind == Kind::targetSize) return targetBytes == o.targetBytes;
    return true;
  }
};

struct KVCompressOptions {
  KVQualityMode qualityMode;
  KVOutputFormat outputFormat = KVOutputFormat::keep;
  bool preserveCopyright = false;
  bool preserveCreation = false;
  bool preserveLocation = false;
  bool stripICC = false;

  // The engine's options record for these options (limits and reserved word zero).
  kelvane_options engineRecord() const;
  bool operator==(const KVCompressOptions&) const = default;
};

enum class KVConcreteFormat : std::uint32_t { png = 0, jpeg = 1, webp = 2, gif = 3, avif = 4, tiff = 5, svg = 6 };
QString displayName(KVConcreteFormat format);

struct KVCompressResult {
  QByteArray data;
  KVConcreteFormat format = KVConcreteFormat::png;
  qint64 width = 0;
  qint64 height = 0;
  std::uint64_t inputSize = 0;
  std::uint64_t outputSize = 0;
  double ratio = 0.0;
  std::optional<std::uint8_t> qualityUsed;
  bool progressive = false;
  std::optional<double> perceptualScore;  // 0..100
};

class KVEngineError {
 public:
  enum class Case {
    decode,
    limit,
    encode,
    unsupported,
    nullPointer,
    enginePanic,
    unknown,
    abiMismatch,
    writeFailed,
    unreadable  // the input file could not be read: cause()
  };

  static KVEngineError fromStatus(std::int32_t status);
  static KVEngineError of(Case c) { return KVEngineError(c); }
  static KVEngineError abiMismatch(std::uint32_t expected, std::uint32_t got);
  static KVEngineError writeFailed(const QString& message);
  static KVEngineError unreadable(KVUnreadableCause cause);
  // The error of a failed engine call, with the text the engine gave for it (empty when none).
  static KVEngineError fromEngine(std::int32_t status, const QString& engineMessage);

  Case kind() const { return case_; }
  // Why the input could not be read: set for unreadable, and for decode (damaged) and limit (too
  // large), whose sentences are the ones every window shows for such a file.
  std::optional<KVUnreadableCause> cause() const;
  // Short code word for log lines ("ENG_DECODE", "FFI_ABI", "ENG_7" ...).
  QString code() const;
  // The localised user message; an unsupported setting shows the engine's own sentence when it
  // gave one (an unreachable size target names the smallest size the image reaches).
  QString localizedMessage() const;

  bool operator==(const KVEngineError&) const = default;

 private:
  explicit KVEngineError(Case c) : case_(c) {}
  Case case_;
  std::int32_t status_ = 0;
  std::uint32_t expected_ = 0, got_ = 0;
  QString message_;
  KVUnreadableCause cause_ = KVUnreadableCause::damaged;
};

template <class T>
using KVEngineResult = std::expected<T, KVEngineError>;

// The interface version this application was built against.
inline constexpr std::uint32_t kExpectedEngineABI = KELVANE_CAPI_ABI_VERSION;

// Checks the engine's interface version once per process (launch calls it). When the version does
// not match, the failure is latched: every later engine call fails with the same error instead of
// calling an engine whose records do not match ours.
KVEngineResult<void> checkEngineInterface();
// For tests: runs the check as if the engine reported `reported`.
KVEngineResult<void> checkEngineInterfaceForTesting(std::uint32_t reported);
void resetEngineInterfaceCheckForTesting();

KVEngineResult<KVCompressResult> engineCompress(const QByteArray& source, const KVCompressOptions& options);
// The engine's SVG optimiser on an SVG document (the smart setting, the format kept): the smaller
// document. An answer in any other format is the encode error.
KVEngineResult<QByteArray> engineOptimizeSvg(const QByteArray& svg);
// The engine's pixel encoder and the release of its buffers. Tests may pass an engine of their
// own; the program uses kelvane_encode_rgba and kelvane_buffer_free.
struct KVPixelEngine {
  std::uint32_t (*encode)(const std::uint8_t* rgba, std::uint64_t length, std::uint32_t width, std::uint32_t height,
                          std::uint64_t stride, const kelvane_options* options,
                          kelvane_result* result) = kelvane_encode_rgba;
  void (*release)(kelvane_result* result) = kelvane_buffer_free;
};

// What the engine made of raw pixels: the bytes (empty when it gave none) and its format code as
// it reported it (KELVANE_FORMAT_*, not checked here).
struct KVEncodedPixels {
  QByteArray data;
  std::uint32_t format = 0;
};

// Encodes RGBA pixels (rows of `stride` bytes) with the engine's options record. A non-zero status
// is the engine error of that status; the engine's buffer is released on every way out.
KVEngineResult<KVEncodedPixels> engineEncodeRGBA(const QByteArray& rgba, std::uint32_t width, std::uint32_t height,
                                                 std::uint64_t stride, const kelvane_options& options,
                                                 const KVPixelEngine& engine = {});
KVEngineResult<std::optional<QByteArray>> engineExtractXMP(const QByteArray& image);
KVEngineResult<QByteArray> engineInjectXMP(const QByteArray& packet, const QByteArray& image);

}  // namespace kelvane
