/*
 * Runs libheif's global initialisation once, whichever thread asks first.
 */
#include "heif_library.h"

#include <mutex>

namespace kelvane::heif_library {

void ensureInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

}  // namespace kelvane::heif_library
