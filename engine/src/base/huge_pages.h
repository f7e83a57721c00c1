// Large working buffers backed by 2 MiB pages. Every fresh page a buffer touches first costs a fault
// and a zero fill in the kernel; on the size of a decoded photo that is tens of thousands of faults
// per call with 4 KiB pages and a few dozen with 2 MiB ones.
#pragma once

#include <cstddef>

#include "base/types.h"

namespace kelvane::huge_pages {

// Buffers from this size on are worth the advice (smaller ones hold no whole 2 MiB page).
inline constexpr std::size_t LARGE_BUFFER = std::size_t{4} << 20;

// Asks for 2 MiB pages on the whole 2 MiB pages inside [data, data + size), for pages not touched
// yet. Only pages wholly inside the range are advised, so a buffer never holds more memory than its
// own bytes; a hint only, without effect where the system offers no such pages.
void advise(void* data, std::size_t size);

// Faults in the pages of [data, data + size) in parts on up to `threads` threads at once, so that the
// kernel's first-touch faults and zero fills of a large fresh buffer run side by side rather than on
// the one thread that then fills it. Contents are unchanged (fresh pages read as zeros either way);
// a hint only, without effect on one thread, on small ranges or where the system offers no such call.
void populate(void* data, std::size_t size, std::size_t threads);

// Faults in the pages of [data, data + size) at once on this thread, for a fresh buffer about to be
// written in full: one call costs far less than a fault at each page's first touch, which is what
// buffers too small for 2 MiB pages pay. Contents are unchanged; a hint only, without effect on
// ranges of a few pages or where the system offers no such call.
void fault_in(void* data, std::size_t size);

// Reserves room for `bytes` in `buffer` (its size and contents unchanged) and advises the room when
// it is large.
void reserve(Bytes& buffer, std::size_t bytes);

// Reserves room for `bytes` in `buffer` as reserve does, for a buffer about to be filled up to
// `bytes`: the pages past its size are faulted in at once (on up to `threads` threads when large).
void reserve_to_fill(Bytes& buffer, std::size_t bytes, std::size_t threads = 1);

// Writes zeros over [data, data + size) in parts on up to `threads` threads at once: for fresh room
// about to be written in full, whose first writes cost far more than later ones (the faults, and on
// some systems the backing of the pages). Without effect on one thread or on small ranges.
void clear(void* data, std::size_t size, std::size_t threads);

// Resizes `buffer` to `bytes` as resize does (the bytes it gains are zeros), after reserving the room
// with the advice and clearing it on up to `threads` threads, so that the zero fill on this thread
// runs over pages already written once.
void grow(Bytes& buffer, std::size_t bytes, std::size_t threads);

}  // namespace kelvane::huge_pages
