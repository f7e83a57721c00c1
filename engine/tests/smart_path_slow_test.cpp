// Smart mode with output Keep over every PNG, JPEG and WebP of the corpus, each output checked with
// the format's own decoder; the winning candidate of each file is printed. One case a folder, so
// that the sweep's folders run side by side.
#include <gtest/gtest.h>

#include <string>

#include "smart_path_test_support.h"

namespace kelvane::pipeline {
namespace {

class SmartCorpus : public ::testing::TestWithParam<std::string> {};

// A test run leaves the 4096 x 4096 WebP files out (test::large_webp_left_out).
TEST_P(SmartCorpus, EveryKeptSourceComesBackValidAndNoLarger) {
  KELVANE_REQUIRE(test::missing_smart_tools());
  for (const auto& file : test::corpus_files(GetParam()))
    if (test::kept_format(file) && !test::large_webp_left_out(file)) test::check_smart_keep(file);
  KELVANE_REQUIRE_CORPUS(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Folders, SmartCorpus, ::testing::Values("png", "pngsuite", "photo", "screenshot", "webp"),
                         [](const ::testing::TestParamInfo<std::string>& folder) { return folder.param; });

}  // namespace
}  // namespace kelvane::pipeline
