// What the matting request asks of a back end, split into the same three steps as the request
// itself so that each failure maps to one outcome: finding the subjects, composing the masked
// image at the source's size, and turning that buffer into the cut-out image.
#pragma once

#include <QImage>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

#include "matte_result.h"

namespace kelvane {

// One request over one source image. The steps are called in order, each at most once, on the
// matting queue. A step may watch the token and give up early with an error; the caller then
// answers `cancelled`.
class MatteRequest {
 public:
  virtual ~MatteRequest() = default;
  // Finds the subjects: the number of separate foreground instances (0 when there is none), or
  // the reason it failed.
  virtual std::expected<int, QString> perform() = 0;
  // The source with every pixel outside the subjects made transparent, at the source's size, kept
  // inside the request; or the reason it failed.
  virtual std::expected<void, QString> generateMaskedImage() = 0;
  // The masked image as a premultiplied ARGB image; nothing when it cannot be made.
  virtual std::optional<QImage> render() = 0;
};

enum class MatteBackendKind { network, classical };

class MatteBackend {
 public:
  virtual ~MatteBackend() = default;
  // False when the back end cannot run on this system at all; the request then fails without a
  // log line.
  virtual bool available() const = 0;
  virtual MatteBackendKind kind() const = 0;
  virtual std::unique_ptr<MatteRequest> makeRequest(const QImage& source, const KVMatteCancellation& token) = 0;
};

}  // namespace kelvane
