/*
 * Maps and unmaps private anonymous pages, rounding sizes through whole_pages on both sides so
 * that the lengths agree.
 */
#include "base/mapped_memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kelvane::mapped_memory {

namespace {

std::size_t whole_pages(std::size_t bytes) {
  static const std::size_t page = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  // mmap refuses a length of zero, so an empty request takes one page.
  if (bytes == 0) return page;
  // Without this the rounding could wrap and map far too little.
  if (bytes > static_cast<std::size_t>(-1) - (page - 1)) throw std::bad_alloc();
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* map(std::size_t bytes) {
  void* data = ::mmap(nullptr, whole_pages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  return data;
}

void unmap(void* data, std::size_t bytes) noexcept {
  if (data != nullptr) ::munmap(data, whole_pages(bytes));
}

}  // namespace kelvane::mapped_memory
