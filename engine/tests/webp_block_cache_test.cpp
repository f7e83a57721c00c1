// The sanitizer build keeps libwebp's large blocks for reuse (testing/webp_block_cache.cpp): libwebp
// must really get its blocks there, and the sanitizer must still see every misuse of one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <webp/types.h>

#include "address_sanitizer.h"

#if defined(KELVANE_ADDRESS_SANITIZER)

extern "C" void* WebPSafeCalloc(std::uint64_t count, std::size_t size);

namespace {

constexpr std::size_t kLarge = 1 << 20;

TEST(WebpBlockCache, LibwebpGetsAFreedLargeBlockBackAndACallocOneCleared) {
  // WebPMalloc and WebPFree are libwebp's own; they reach the kept blocks only through its table.
  auto* first = static_cast<unsigned char*>(WebPMalloc(kLarge));
  ASSERT_NE(first, nullptr);
  std::memset(first, 7, kLarge);
  WebPFree(first);
  auto* again = static_cast<unsigned char*>(WebPMalloc(kLarge));
  EXPECT_EQ(again, first);
  EXPECT_EQ(again[0], 0xbe) << "a reused block starts as a new one";
  std::memset(again, 7, kLarge);
  WebPFree(again);
  auto* cleared = static_cast<unsigned char*>(WebPSafeCalloc(kLarge / 4, 4));
  ASSERT_EQ(cleared, first);
  for (std::size_t i = 0; i < kLarge; ++i) ASSERT_EQ(cleared[i], 0) << "at " << i;
  WebPFree(cleared);
  // Other sizes and small blocks come from the allocator.
  void* other = WebPMalloc(kLarge + 16);
  EXPECT_NE(other, first);
  WebPFree(other);
  EXPECT_EQ(WebPSafeCalloc(std::uint64_t{1} << 40, 1 << 30), nullptr) << "an overflowing request is refused";
}

using WebpBlockCacheDeathTest = ::testing::Test;

TEST_F(WebpBlockCacheDeathTest, MisuseOfAKeptOrReusedBlockIsStillReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto use_after_free = [] {
    auto* block = static_cast<volatile unsigned char*>(WebPMalloc(kLarge));
    WebPFree(const_cast<unsigned char*>(block));
    block[100] = 1;
  };
  EXPECT_DEATH(use_after_free(), "use-after-poison");
  auto past_the_end = [] {
    WebPFree(WebPMalloc(kLarge));
    auto* block = static_cast<volatile unsigned char*>(WebPMalloc(kLarge));
    block[kLarge] = 1;
  };
  EXPECT_DEATH(past_the_end(), "heap-buffer-overflow");
  auto twice = [] {
    void* block = WebPMalloc(kLarge);
    WebPFree(block);
    WebPFree(block);
  };
  EXPECT_DEATH(twice(), "double-free");
  auto small_twice = [] {
    void* block = WebPMalloc(64);
    WebPFree(block);
    WebPFree(block);
  };
  EXPECT_DEATH(small_twice(), "double-free");
}

}  // namespace

#endif
