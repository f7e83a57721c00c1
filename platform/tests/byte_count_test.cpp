#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "byte_count.h"

namespace kelvane {
namespace {

TEST(ByteCount, BinaryUnitsChosenBeforeRounding) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.0 MB"},
      {1'572'864, "1.5 MB"},
      {3ULL << 30, "3.0 GB"},
      {1ULL << 40, "1.0 TB"},
      {1ULL << 50, "1024.0 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatByteCount(bytes), QString::fromLatin1(text)) << bytes;
}

}  // namespace
}  // namespace kelvane
