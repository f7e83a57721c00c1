// The full corpus sweep: every file, every preset, inflated back by zlib.
#include <gtest/gtest.h>

#include "deflate_test_support.h"
#include "test_support.h"

namespace kelvane::deflate {
namespace {

TEST(DeflateSlowTest, EveryCorpusFileRoundTripsWithEveryPreset) {
  auto files = test::corpus_files();
  KELVANE_REQUIRE_CORPUS("");
  for (const auto& file : files) {
    Bytes data = test::read_file(file);
    for (const auto& p : PRESETS)
      EXPECT_EQ(inflate_zlib(compress_zlib(data, p.options), data.size()), data) << file << " / " << p.name;
  }
}

}  // namespace
}  // namespace kelvane::deflate
