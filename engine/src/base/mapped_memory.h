// Buffers taken straight from the system's pages, outside the heap. A heap block that lives long
// while other memory comes and goes keeps the heap below it from shrinking, and every large heap
// block freed moves the allocator's own limits for the rest of the process; a mapped buffer goes
// back to the system the moment it is freed and leaves the heap as it was. Meant for working tables
// a thread keeps from one call to the next; each buffer takes whole pages, so small ones waste room.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace kelvane::mapped_memory {

// At least `bytes` (whole pages, page-aligned, zero-filled on first touch); std::bad_alloc when
// the system refuses.
void* map(std::size_t bytes);
// Gives back what map(bytes) returned, with the same `bytes`.
void unmap(void* data, std::size_t bytes) noexcept;

// Mapped pages by default; an allocator made with `mapped` false takes from the heap instead, for
// containers of one type of which only some are kept. The choice travels with the buffer: a
// container moved into another takes the buffer and its allocator.
template <class T>
class Allocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  Allocator() = default;
  explicit Allocator(bool mapped) noexcept : mapped_(mapped) {}
  template <class U>
  Allocator(const Allocator<U>& other) noexcept : mapped_(other.mapped()) {}  // NOLINT: rebinding

  bool mapped() const noexcept { return mapped_; }

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (!mapped_) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(map(n * sizeof(T)));
  }
  void deallocate(T* data, std::size_t n) noexcept {
    if (mapped_)
      unmap(data, n * sizeof(T));
    else
      ::operator delete(data);  // unsized: clang before 17 has sized deallocation off by default
  }

  template <class U>
  bool operator==(const Allocator<U>& other) const noexcept {
    return mapped_ == other.mapped();
  }

 private:
  bool mapped_ = true;
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;

}  // namespace kelvane::mapped_memory
