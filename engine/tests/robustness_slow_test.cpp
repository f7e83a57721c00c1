// Damaged versions of every corpus file (cut short, bit-flipped, or with a header claiming a huge
// canvas) go through the flat interface. Each call must come back with a status code from the
// table; status 11 (a contained internal fault) counts as a failure because it hides a bug.
// kelvane-robustness measures the time and memory of the same calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "damage.h"
#include "kelvane_engine.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using kelvane::Bytes;
namespace damage = kelvane::test::damage;

std::vector<fs::path> all_corpus_files() {
  auto files = kelvane::test::corpus_files();
  std::erase_if(files, [](const fs::path& p) { return p.extension() == ".md"; });
  return files;
}

// Reports any status outside the table or any internal fault.
void expect_contained(const damage::Variant& variant, std::size_t salt) {
  static const std::set<std::uint32_t> TABLE = {0, 1, 2, 3, 4, 10, 12, 13};
  for (std::uint32_t format : damage::formats_for(salt)) {
    kelvane_options options = damage::options_for(format);
    kelvane_result result;
    std::uint32_t status = kelvane_compress(variant.bytes.data(), variant.bytes.size(), &options, &result);
    SCOPED_TRACE(variant.name + " -> output format " + std::to_string(format));
    EXPECT_TRUE(TABLE.contains(status)) << "status " << status;
    if (status == KELVANE_OK) {
      EXPECT_NE(result.data, nullptr);
      EXPECT_EQ(result.len, result.output_size);
      kelvane_buffer_free(&result);
    } else {
      EXPECT_EQ(result.data, nullptr) << "status " << status;
    }
  }
}

class DamagedCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = all_corpus_files();
    KELVANE_REQUIRE_CORPUS("");
  }
  std::vector<fs::path> files_;
};

TEST_F(DamagedCorpus, TruncatedFilesGiveAStatus) {
  std::size_t salt = 0;
  for (const auto& file : files_) {
    for (const auto& v : damage::truncated(file, kelvane::test::read_file(file))) expect_contained(v, salt++);
  }
}

TEST_F(DamagedCorpus, BitFlippedFilesGiveAStatus) {
  std::size_t salt = 0;
  for (const auto& file : files_) {
    for (const auto& v : damage::bit_flipped(file, kelvane::test::read_file(file))) expect_contained(v, salt++);
  }
}

TEST_F(DamagedCorpus, OversizedHeadersGiveAStatus) {
  std::size_t salt = 0, patched = 0;
  for (const auto& file : files_) {
    for (const auto& v : damage::oversized(file, kelvane::test::read_file(file))) {
      ++patched;
      expect_contained(v, salt++);
    }
  }
  // Every container with a size field in its header must have been exercised.
  EXPECT_GT(patched, 40u);
}

}  // namespace
