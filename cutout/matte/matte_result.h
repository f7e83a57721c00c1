// The token and the outcome of one matting request.
#pragma once

#include <QImage>

#include <mutex>
#include <variant>

namespace kelvane {

// Shared between the thread that asks for a cut-out and the matting queue; one per request. It
// goes from not cancelled to cancelled at most once and is never reset.
class KVMatteCancellation {
 public:
  void cancel();
  bool isCancelled() const;

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
};

// The cut-out (premultiplied ARGB, the source's pixel size, alpha 0 outside the subject) and the
// number of separate subjects found in it.
struct KVMatteSuccess {
  QImage image;
  int instanceCount = 0;
};
struct KVMatteNoSubject {
  bool operator==(const KVMatteNoSubject&) const = default;
};
struct KVMatteFailed {
  bool operator==(const KVMatteFailed&) const = default;
};
struct KVMatteCancelled {
  bool operator==(const KVMatteCancelled&) const = default;
};

using KVMatteResult = std::variant<KVMatteSuccess, KVMatteNoSubject, KVMatteFailed, KVMatteCancelled>;

// "success", "noSubject", "failed" or "cancelled", for logs and developer tools.
const char* matteResultWord(const KVMatteResult& result);

}  // namespace kelvane
