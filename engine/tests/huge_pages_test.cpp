// The buffer helpers change where and when pages are first touched, never what a buffer holds: a
// grown buffer keeps its bytes and gains zeros (even over room that held other bytes before), and
// reserving room to fill keeps the size and the bytes, on one thread and on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/huge_pages.h"

namespace kelvane::huge_pages {
namespace {

// Bytes that are neither zero nor one repeated value.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 12));
  return out;
}

bool zeros_from(const Bytes& buffer, std::size_t from) {
  return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(),
                     [](std::uint8_t b) { return b == 0; });
}

constexpr std::size_t MIB = std::size_t{1} << 20;

TEST(HugePages, GrowKeepsBytesAndGainsZeros) {
  struct Case {
    std::size_t kept, grown;
  };
  // Small and large gains (the large ones cleared in parts), from empty and from odd sizes.
  const Case cases[] = {{0, 100}, {3, 5000}, {0, 9 * MIB + 123}, {1234567, 13 * MIB + 5}, {5 * MIB, 5 * MIB + 1}};
  for (std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    for (const Case& c : cases) {
      Bytes buffer = pattern(c.kept, 11);
      grow(buffer, c.grown, threads);
      ASSERT_EQ(buffer.size(), c.grown);
      EXPECT_TRUE(
          std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.kept), pattern(c.kept, 11).begin()))
          << c.kept << " -> " << c.grown << " on " << threads;
      EXPECT_TRUE(zeros_from(buffer, c.kept)) << c.kept << " -> " << c.grown << " on " << threads;
    }
  }
}

// Room that held other bytes (a buffer shrunk, then grown within its capacity) comes back as zeros.
TEST(HugePages, GrowOverUsedRoomGainsZeros) {
  for (std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    Bytes buffer = pattern(12 * MIB, 3);
    buffer.resize(MIB / 2);
    grow(buffer, 12 * MIB, threads);
    ASSERT_EQ(buffer.size(), 12 * MIB);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + MIB / 2, pattern(MIB / 2, 3).begin()));
    EXPECT_TRUE(zeros_from(buffer, MIB / 2)) << threads;
  }
}

TEST(HugePages, ReserveToFillKeepsSizeAndBytes) {
  for (std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    for (std::size_t target : {std::size_t{10}, 64 * std::size_t{1024} + 3, 6 * MIB}) {
      Bytes buffer = pattern(5, 9);
      reserve_to_fill(buffer, target, threads);
      EXPECT_GE(buffer.capacity(), target);
      EXPECT_EQ(buffer, pattern(5, 9)) << target << " on " << threads;
    }
  }
  // Already large enough: nothing moves.
  Bytes big = pattern(MIB, 1);
  const std::uint8_t* data = big.data();
  reserve_to_fill(big, MIB / 2, 4);
  EXPECT_EQ(big.data(), data);
  EXPECT_EQ(big, pattern(MIB, 1));
}

}  // namespace
}  // namespace kelvane::huge_pages
