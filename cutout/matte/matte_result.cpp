/*
 * Keeps the cancellation flag behind a mutex, since two threads share it, and names outcomes for
 * logs.
 */
#include "matte_result.h"

namespace kelvane {

void KVMatteCancellation::cancel() {
  std::lock_guard guard(lock_);
  cancelled_ = true;
}

bool KVMatteCancellation::isCancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

const char* matteResultWord(const KVMatteResult& result) {
  // Same order as the alternatives of KVMatteResult: KVMatteNoSubject has index 1, hence
  // "noSubject".
  static constexpr const char* kWords[] = {"success", "noSubject", "failed", "cancelled"};
  return kWords[result.index()];
}

}  // namespace kelvane
