/*
 * Every call trims exactly once; std::call_once makes the process's first malloc_trim run alone.
 */
#include "base/heap_trim.h"

#include <malloc.h>

#include <mutex>

namespace kelvane::heap {

void trim() {
  static std::once_flag first;
  bool done = false;
  std::call_once(first, [&] {
    malloc_trim(0);
    done = true;
  });
  if (!done) malloc_trim(0);
}

}  // namespace kelvane::heap
