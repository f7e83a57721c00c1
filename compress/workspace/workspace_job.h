// One file of a workspace run, done off the GUI thread: read the source, compress it (or re-encode
// a HEIC kept as HEIC), check that the output decodes, and decide whether the output or the source
// bytes stand as the result.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "engine_bridge.h"
#include "file_task.h"

namespace kelvane {

struct KVHEICReencode {
  std::optional<QByteArray> data;  // none when decoding or encoding failed
  double quality = 0.0;
};

// A HEIC source re-encoded as HEIC at the mode's quality: custom q at q/100 (0.01 to 1.0), high
// fidelity 0.85, extreme 0.55, lossless 0.72; smart and target size search the quality and fall
// back to 0.72 when the search fails.
KVHEICReencode reencodeHEIC(const QByteArray& source, const KVQualityMode& mode);

// The engine as a workspace run uses it; tests wrap or replace one of its calls.
struct KVWorkspaceEngine {
  std::function<KVEngineResult<KVCompressResult>(const QByteArray&, const KVCompressOptions&)> compress;
  std::function<KVHEICReencode(const QByteArray&, const KVQualityMode&)> reencodeHEIC;
  // Permits of a run's semaphore.
  std::function<int()> workerCount;

  static KVWorkspaceEngine live();
};

// What became of one file.
struct KVJobOutcome {
  enum class Kind { done, failed, guardBlocked };
  Kind kind = Kind::failed;
  QByteArray data;                     // done: the bytes that stand
  std::optional<KVTaskResult> result;  // done
  std::optional<KVEngineError> error;  // failed
  QString guardReason;                 // guardBlocked
};

// True when the source's bytes stand instead of the output: the output has the source's format
// (by the source's extension; a HEIC or BMP source never has) and is not smaller.
bool sourceBytesStand(const QUrl& sourceURL, KVConcreteFormat outputFormat, std::uint64_t outputSize,
                      std::uint64_t inputSize);

// Runs one file; never throws (an error other than the engine's becomes `unknown` with -1).
KVJobOutcome compressWorkspaceFile(const QUrl& sourceURL, const KVCompressOptions& options,
                                   const KVWorkspaceEngine& engine);

}  // namespace kelvane
