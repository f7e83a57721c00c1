// The bounds check of a pixel loop that the sanitizer build compiles without its per-element checks
// (KELVANE_UNCHECKED_LOOPS, set for those files in engine/CMakeLists.txt): the loop names, at its
// entry or once a row, the bytes it will read or write, and a range that is not wholly addressable
// stops the program with the sanitizer's description of the first bad byte. In every other build
// the check is nothing.
//
// A single hot function of a file that keeps its checks is marked KELVANE_UNCHECKED_FUNCTION (the
// sanitizer build leaves out that function's per-element checks, KELVANE_UNCHECKED_FUNCTIONS), and
// its caller, still checked, states with loop_stays_inside that the indices it hands over stay
// inside the arrays they index; a false statement stops the program there.
#pragma once

#include <cstddef>

#if defined(KELVANE_UNCHECKED_LOOPS)
#include <sanitizer/asan_interface.h>
#endif
#if defined(KELVANE_UNCHECKED_LOOPS) || defined(KELVANE_UNCHECKED_FUNCTIONS)
#include <cstdio>
#include <cstdlib>
#endif

#if defined(KELVANE_UNCHECKED_FUNCTIONS)
#define KELVANE_UNCHECKED_FUNCTION __attribute__((no_sanitize("address", "undefined")))
#else
#define KELVANE_UNCHECKED_FUNCTION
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

#if defined(KELVANE_UNCHECKED_FUNCTIONS)
inline void loop_stays_inside(bool inside, const char* loop) {
  if (inside) return;
  std::fprintf(stderr, "%s would step outside its arrays\n", loop);
  std::abort();
}
#else
inline void loop_stays_inside(bool, const char*) {}
#endif

}  // namespace kelvane
