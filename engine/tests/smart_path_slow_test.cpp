// Smart mode with output Keep over every PNG, JPEG and WebP of the corpus, each output checked with
// the format's own decoder; the winning candidate of each file is printed.
#include <gtest/gtest.h>

#include "smart_path_test_support.h"

namespace kelvane::pipeline {
namespace {

TEST(SmartCorpus, EveryKeptSourceComesBackValidAndNoLarger) {
  KELVANE_REQUIRE(test::missing_smart_tools());
  std::size_t checked = 0;
  for (const char* folder : {"png", "pngsuite", "photo", "screenshot", "webp"})
    for (const auto& file : test::corpus_files(folder))
      if (test::kept_format(file)) {
        test::check_smart_keep(file);
        ++checked;
      }
  KELVANE_REQUIRE_CORPUS("png", "pngsuite", "photo", "screenshot", "webp");
}

}  // namespace
}  // namespace kelvane::pipeline
