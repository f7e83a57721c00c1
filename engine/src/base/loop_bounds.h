// The bounds check of a pixel loop that the sanitizer build compiles without its per-element checks
// (KELVANE_UNCHECKED_LOOPS, set for those files in engine/CMakeLists.txt): the loop names, at its
// entry or once a row, the bytes it will read or write, and a range that is not wholly addressable
// stops the program with the sanitizer's description of the first bad byte. In every other build
// the check is nothing.
#pragma once

#include <cstddef>

#if defined(KELVANE_UNCHECKED_LOOPS)
#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace kelvane {

#if defined(KELVANE_UNCHECKED_LOOPS)
inline void loop_touches(const void* begin, std::size_t bytes) {
  if (bytes == 0) return;
  if (void* bad = __asan_region_is_poisoned(const_cast<void*>(begin), bytes)) {
    std::fprintf(stderr, "a pixel loop would touch %zu bytes at %p, of which %p is not addressable\n", bytes, begin,
                 bad);
    __asan_describe_address(bad);
    std::abort();
  }
}
#else
inline void loop_touches(const void*, std::size_t) {}
#endif

}  // namespace kelvane
