// Mapped buffers: zeroed whole pages that go back to the system when freed, and vectors over them
// that keep their contents as they grow.
#include "base/mapped_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace kelvane::mapped_memory {
namespace {

const std::size_t PAGE = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Whether the page holding `address` is mapped in this process (mincore refuses unmapped ranges).
bool mapped(const void* address) {
  const auto page = reinterpret_cast<std::uintptr_t>(address) & ~(std::uintptr_t{PAGE} - 1);
  unsigned char resident = 0;
  if (::mincore(reinterpret_cast<void*>(page), PAGE, &resident) == 0) return true;
  EXPECT_EQ(errno, ENOMEM);
  return false;
}

TEST(MappedMemoryTest, BuffersAreZeroedPagesThatGoBackWhenFreed) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, PAGE, PAGE + 1, std::size_t{3} << 20}) {
    auto* data = static_cast<std::uint8_t*>(map(bytes));
    ASSERT_NE(data, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % PAGE, 0u) << bytes;
    const std::size_t usable = bytes == 0 ? PAGE : (bytes + PAGE - 1) / PAGE * PAGE;
    for (std::size_t i = 0; i < usable; i += 997) ASSERT_EQ(data[i], 0) << bytes << " at " << i;
    data[usable - 1] = 7;  // the whole last page is the buffer's
    std::memset(data, 0xA5, bytes);
    EXPECT_TRUE(mapped(data));
    EXPECT_TRUE(mapped(data + usable - 1));
    unmap(data, bytes);
    EXPECT_FALSE(mapped(data)) << bytes;
    EXPECT_FALSE(mapped(data + usable - 1)) << bytes;
  }
  unmap(nullptr, 100);  // nothing to give back
}

TEST(MappedMemoryTest, RefusalsAreAllocationFailures) {
  EXPECT_THROW(map(std::numeric_limits<std::size_t>::max()), std::bad_alloc);
  EXPECT_THROW(map(std::size_t{1} << 62), std::bad_alloc);
  Allocator<std::uint64_t> allocator;
  EXPECT_THROW(static_cast<void>(allocator.allocate(std::numeric_limits<std::size_t>::max() / 4)),
               std::bad_array_new_length);
}

TEST(MappedMemoryTest, VectorsKeepTheirContentsAsTheyGrowAndGiveBackWhatTheyLeave) {
  Vector<std::uint32_t> values;
  const void* current = nullptr;
  std::size_t moves = 0;
  for (std::uint32_t i = 0; i < 300'000; ++i) {
    values.push_back(i * 2654435761u);
    if (values.data() != current) {
      // The buffer it left is unmapped at once (checked before anything else is mapped there).
      if (current) {
        EXPECT_FALSE(mapped(current)) << "after " << i << " values";
      }
      current = values.data();
      ++moves;
    }
  }
  ASSERT_GE(moves, 5u);
  for (std::uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], i * 2654435761u) << i;

  // Shrinking the size keeps the room; a move hands the buffer over without a copy.
  values.assign(10, 5u);
  EXPECT_EQ(values.data(), current);
  Vector<std::uint32_t> taken = std::move(values);
  EXPECT_EQ(taken.data(), current);
  EXPECT_EQ(taken, Vector<std::uint32_t>(10, 5u));
  taken = Vector<std::uint32_t>();
  EXPECT_FALSE(mapped(current));
}

TEST(MappedMemoryTest, HeapVectorsAndMappedOnesHandTheirBuffersOver) {
  // Containers of one type, some kept (mapped) and some not (heap): a move takes the buffer and its
  // allocator, so the buffer is later freed by the kind of memory it came from.
  Vector<std::uint32_t> heap{Allocator<std::uint32_t>(false)};
  heap.assign(50'000, 3u);
  EXPECT_FALSE(heap.get_allocator().mapped());
  Vector<std::uint32_t> mapped_values(20'000, 4u);
  EXPECT_TRUE(mapped_values.get_allocator().mapped());
  const void* mapped_buffer = mapped_values.data();

  Vector<std::uint32_t> target = std::move(heap);
  EXPECT_FALSE(target.get_allocator().mapped());
  target = std::move(mapped_values);  // frees the heap buffer on the heap, takes the mapped one
  EXPECT_TRUE(target.get_allocator().mapped());
  EXPECT_EQ(target.data(), mapped_buffer);
  EXPECT_EQ(target, Vector<std::uint32_t>(20'000, 4u));
  target = Vector<std::uint32_t>{Allocator<std::uint32_t>(false)};
  EXPECT_FALSE(mapped(mapped_buffer));
  target.assign(10, 1u);
  EXPECT_FALSE(target.get_allocator().mapped());
}

}  // namespace
}  // namespace kelvane::mapped_memory
