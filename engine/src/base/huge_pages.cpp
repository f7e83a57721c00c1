#include "base/huge_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/parallel.h"

namespace kelvane::huge_pages {

namespace {
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;

// Calls part(from, to) over [data, data + size) in parts of whole huge pages (one the range's start
// and end share goes to one part only), up to `threads` of them at once.
template <class Part>
void in_parts(void* data, std::size_t size, std::size_t threads, const Part& part) {
  constexpr std::size_t PART = 2 * HUGE_PAGE;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = begin + size;
  const std::uintptr_t first = begin & ~(HUGE_PAGE - 1);
  const std::size_t parts = (end - first + PART - 1) / PART;
  parallel::for_each_index(parts, std::min(threads, parts), [&](std::size_t, std::size_t i) {
    part(std::max(begin, first + i * PART), std::min(end, first + (i + 1) * PART));
  });
}
}  // namespace

void advise(void* data, std::size_t size) {
  if (data == nullptr || size < LARGE_BUFFER) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (begin + size) & ~(HUGE_PAGE - 1);
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint: a refusal changes nothing
}

void populate(void* data, std::size_t size, std::size_t threads) {
#ifdef MADV_POPULATE_WRITE
  if (data == nullptr || size < LARGE_BUFFER || threads < 2) return;
  in_parts(data, size, threads, [](std::uintptr_t from, std::uintptr_t to) {
    const std::uintptr_t page = 4096;
    const std::uintptr_t aligned = from & ~(page - 1);
    // A hint: a refusal (an old kernel, a range it cannot fill) changes nothing.
    ::madvise(reinterpret_cast<void*>(aligned), to - aligned, MADV_POPULATE_WRITE);
  });
#else
  (void)data;
  (void)size;
  (void)threads;
#endif
}

void fault_in(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  // Below this a call saves too few faults to matter.
  constexpr std::size_t WORTH = std::size_t{16} << 10;
  if (data == nullptr || size < WORTH) return;
  constexpr std::uintptr_t page = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t aligned = begin & ~(page - 1);
  // A hint: a refusal (an old kernel, a range it cannot fill) changes nothing.
  ::madvise(reinterpret_cast<void*>(aligned), begin + size - aligned, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

void reserve(Bytes& buffer, std::size_t bytes) {
  if (buffer.capacity() >= bytes) return;
  buffer.reserve(bytes);
  advise(buffer.data(), buffer.capacity());
}

void reserve_to_fill(Bytes& buffer, std::size_t bytes, std::size_t threads) {
  reserve(buffer, bytes);
  if (buffer.size() >= bytes) return;
  std::uint8_t* const fresh = buffer.data() + buffer.size();
  const std::size_t size = bytes - buffer.size();
  if (size >= LARGE_BUFFER && threads >= 2) {
    populate(fresh, size, threads);
  } else {
    fault_in(fresh, size);
  }
}

void clear(void* data, std::size_t size, std::size_t threads) {
  if (data == nullptr || size < LARGE_BUFFER || threads < 2) return;
  in_parts(data, size, threads,
           [](std::uintptr_t from, std::uintptr_t to) { std::memset(reinterpret_cast<void*>(from), 0, to - from); });
}

void grow(Bytes& buffer, std::size_t bytes, std::size_t threads) {
  reserve(buffer, bytes);
  if (buffer.size() < bytes) clear(buffer.data() + buffer.size(), bytes - buffer.size(), threads);
  buffer.resize(bytes);
}

}  // namespace kelvane::huge_pages
