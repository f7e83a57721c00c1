#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "locations.h"
#include "pipeline/pipeline.h"
#include "test_requirements.h"
#include "test_support.h"

namespace kelvane::pipeline {
namespace {

// A user picks Extreme for a smaller file than Smart's. On pictures of each kind the two modes
// once tied or crossed on (a smooth sky with grain, where both aims were raised to one value; a
// detailed photo; a small lossy WebP; JPEG and PNG screenshots), Extreme's file is never larger than
// Smart's, and strictly smaller wherever Smart re-encoded the picture lossily above Extreme's lowest
// quality, so that Extreme had room below it.
//
// The last file is a 160x160 picture of 16 colours: Smart answers with its exact palette file, and
// Extreme's own palette write of the same pixels, in its palette order, came out 39 bytes larger.
TEST(ModeOrder, ExtremeNeverKeepsMoreThanSmart) {
  const char* corpus_files[] = {"photo/Storm.jpg", "photo/FreshFlower.jpg", "webp/yellow_rose.lossy.webp",
                                "screenshot/alien-map-taj.jpg", "screenshot/ColorToAlpha-ex4.png"};
  std::vector<std::filesystem::path> files;
  for (const char* name : corpus_files) {
    KELVANE_REQUIRE_CORPUS(name);
    files.push_back(test::corpus_dir() / name);
  }
  files.push_back(std::filesystem::path(test::location("KELVANE_SOURCE_DIR")) /
                  "engine/tests/data/sixteen-colour-plasma.png");
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const Bytes input = test::read_file(path);
    CompressOptions smart, extreme;
    smart.mode = QualityMode::smart();
    extreme.mode = QualityMode::extreme();
    auto s = compress(input, smart);
    auto e = compress(input, extreme);
    ASSERT_TRUE(s.has_value()) << s.error().describe();
    ASSERT_TRUE(e.has_value()) << e.error().describe();
    EXPECT_LE(e->data.size(), s->data.size());
    const bool lossy = s->format == ConcreteFormat::Jpeg || s->format == ConcreteFormat::Webp;
    if (lossy && !s->from_source && s->quality && *s->quality > 20) {
      EXPECT_LT(e->data.size(), s->data.size()) << "Smart quality " << int{*s->quality};
    }
  }
}

}  // namespace
}  // namespace kelvane::pipeline
