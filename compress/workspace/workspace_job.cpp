/*
 * Compresses one workspace file from start to finish and reports the outcome as a value: done,
 * failed or blocked by the guard. The file is checked and read, then goes either to the HEIC
 * re-encoder or to the general engine, and the output must decode as an image before sizes are
 * compared. If the output has the source's format and is not smaller, the source bytes become the
 * result. The engine is passed in as a set of functions, so callers can replace any step.
 */
#include "workspace_job.h"

#include <QFile>

#include <cmath>

#include "compress_queue.h"
#include "heic_path.h"
#include "l10n.h"
#include "output_check.h"
#include "unreadable_file.h"

namespace kelvane {

namespace {

double ratioOf(std::uint64_t output, std::uint64_t input) {
  // An empty input counts as unchanged, which avoids dividing by zero.
  return input == 0 ? 1.0 : static_cast<double>(output) / static_cast<double>(input);
}

std::optional<QByteArray> readWhole(const QUrl& url) {
  QFile file(url.toLocalFile());
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  // readAll cannot signal a failure itself, so a read that broke off midway shows only here. An
  // empty file is not an error and gives empty bytes.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

KVJobOutcome failed(KVEngineError error) {
  KVJobOutcome out;
  out.kind = KVJobOutcome::Kind::failed;
  out.error = std::move(error);
  return out;
}

KVJobOutcome guardBlocked(const char* key) {
  KVJobOutcome out;
  out.kind = KVJobOutcome::Kind::guardBlocked;
  out.guardReason = l10n::localizedString(QString::fromLatin1(key));
  return out;
}

KVJobOutcome done(QByteArray data, KVTaskResult result) {
  KVJobOutcome out;
  out.kind = KVJobOutcome::Kind::done;
  out.data = std::move(data);
  out.result = std::move(result);
  return out;
}

KVJobOutcome heicJob(const QByteArray& source, const KVCompressOptions& options, const KVWorkspaceEngine& engine) {
  const KVHEICReencode encoded = engine.reencodeHEIC(source, options.qualityMode);
  // Tests for data first, since the decode check dereferences it.
  if (!encoded.data || !output_check::decodesAsImage(*encoded.data))
    return guardBlocked("desktop.note.heicReencodeFailed");
  const auto n = static_cast<std::uint64_t>(source.size());
  const auto size = static_cast<std::uint64_t>(encoded.data->size());
  const bool smaller = size < n;
  KVTaskResult result;
  result.inputSize = n;
  // Equal size counts as not smaller: a 100-byte source is replaced at 99 bytes and kept at 100.
  result.outputSize = smaller ? size : n;
  result.ratio = ratioOf(result.outputSize, n);
  // The format has no HEIC case; readers test outputIsHeicPassthrough first.
  result.outputFormat = KVConcreteFormat::jpeg;
  // Set only when the encoded bytes are used. The clamp keeps the value within what the 8-bit
  // field can hold before the cast: 0.72 becomes 72.
  if (smaller)
    result.qualityUsed = static_cast<std::uint8_t>(std::clamp(std::round(encoded.quality * 100.0), 0.0, 255.0));
  result.outputIsHeicPassthrough = true;
  return done(smaller ? *encoded.data : source, std::move(result));
}

}  // namespace

// A mode with a fixed quality is encoded once at it. Otherwise a search picks the quality and its
// bytes are returned directly; only if the search finds nothing is the fallback quality encoded.
// Missing data signals failure, which heicJob turns into a blocked task.
KVHEICReencode reencodeHEIC(const QByteArray& source, const KVQualityMode& mode) {
  std::optional<double> quality = heicQuality(mode);
  if (!quality) {
    if (auto searched = searchHEICQuality(source)) return {std::move(searched->data), searched->quality};
    quality = heic::kFallbackQuality;
  }
  const auto upright = decodeOrientedImage(source);
  if (!upright) return {std::nullopt, 0.0};
  auto encoded = encodeHEIC(*upright, *quality);
  if (!encoded) return {std::nullopt, 0.0};
  return {std::move(*encoded), *quality};
}

// The values are positional and must follow the member order. The qualified name is needed because
// plain reencodeHEIC would mean the member here.
KVWorkspaceEngine KVWorkspaceEngine::live() { return {engineCompress, kelvane::reencodeHEIC, compressWorkerCount}; }

bool sourceBytesStand(const QUrl& sourceURL, KVConcreteFormat outputFormat, std::uint64_t outputSize,
                      std::uint64_t inputSize) {
  return sameContainer(inputFormatFromUrl(sourceURL), outputFormat) && outputSize >= inputSize;
}

KVJobOutcome compressWorkspaceFile(const QUrl& sourceURL, const KVCompressOptions& options,
                                   const KVWorkspaceEngine& engine) {
  // Runs before the read so that a missing file, for one, is reported with its cause; a read that
  // fails after this check becomes a decode error.
  if (const auto cause = unreadableCause(sourceURL.toLocalFile())) return failed(KVEngineError::unreadable(*cause));
  const auto source = readWhole(sourceURL);
  if (!source) return failed(KVEngineError::of(KVEngineError::Case::decode));
  // Turns any exception from the engine or the guard into a failed outcome, so none reaches the
  // caller.
  try {
    if (isHEICPassthrough(sourceURL, options.outputFormat)) return heicJob(*source, options, engine);

    auto compressed = engine.compress(*source, options);
    if (!compressed) return failed(compressed.error());
    KVCompressResult& r = *compressed;
    // Must precede the size comparison: broken output is often short and would otherwise pass as a
    // good saving.
    if (!output_check::decodesAsImage(r.data)) return guardBlocked("desktop.safe.errUndecodable");

    KVTaskResult result;
    result.inputSize = r.inputSize;
    result.outputFormat = r.format;
    const bool keepSource =
        sourceBytesStand(sourceURL, r.format, static_cast<std::uint64_t>(r.data.size()), r.inputSize);
    if (keepSource) {
      result.outputSize = r.inputSize;
    } else {
      result.outputSize = static_cast<std::uint64_t>(r.data.size());
      result.qualityUsed = r.qualityUsed;
      result.perceptualScore = r.perceptualScore;
    }
    result.ratio = ratioOf(result.outputSize, result.inputSize);
    // The output is moved out only now, after its size has been read for the result.
    return done(keepSource ? *source : std::move(r.data), std::move(result));
  } catch (...) {
    return failed(KVEngineError::fromStatus(-1));
  }
}

}  // namespace kelvane
