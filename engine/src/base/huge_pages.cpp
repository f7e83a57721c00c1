#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace kelvane::huge_pages {

namespace {
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
}

void advise(void* data, std::size_t size) {
  if (data == nullptr || size < LARGE_BUFFER) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (begin + size) & ~(HUGE_PAGE - 1);
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint: a refusal changes nothing
}

void reserve(Bytes& buffer, std::size_t bytes) {
  if (buffer.capacity() >= bytes) return;
  buffer.reserve(bytes);
  advise(buffer.data(), buffer.capacity());
}

}  // namespace kelvane::huge_pages
