// Lossless PNG over every PNG of the corpus: the output shows exactly the source's samples (read
// by libpng, not by the engine) and is never larger than the source, nor than the plain lossless
// file (exact palette up to 1,048,576 pixels, else RGBA) finished the same way, nor than the sizes
// the writer has reached on them.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "pipeline/decode.h"
#include "pipeline/finish.h"
#include "pipeline/pipeline.h"
#include "pipeline/png_path.h"
#include "png_path_test_support.h"
#include "test_support.h"

namespace kelvane::pipeline {
namespace {

// Sizes the lossless writer has reached on corpus PNGs and screenshots, each below `optipng -o2`'s
// file of the same picture: a change that makes any of them larger fails.
const std::map<std::string, std::size_t> REACHED_SIZES = {
    {"Arc-Colors-Transparent-Wallpaper.png", 117453},
    {"Silk.png", 125357},
    {"Spring.png", 37986},
    {"Stripes.png", 435243},
    {"calla.png", 1046129},
    {"desert.png", 61678},
    {"2zinnias-i.png", 61227},
    {"ColorToAlpha-ex4.png", 45272},
    {"brushes-dialog-simple.png", 31039},
    {"cmlexplorer4.png", 48675},
    {"gflare-options-2.png", 41343},
    {"high-pass-origin.png", 156165},
    {"map-lic-text-lg.png", 26528},
    {"spheredesigner.png", 58356},
};

TEST(PngLosslessCorpus, EveryPngComesBackExactAndNoLarger) {
  std::vector<std::filesystem::path> pngs;
  for (const auto& f : test::corpus_files())
    if (f.extension() == ".png") pngs.push_back(f);
  KELVANE_REQUIRE_CORPUS("");
  const bool pngcheck = test::have_tool("pngcheck");
  test::TempDir dir;
  CompressOptions options;
  options.mode = QualityMode::lossless();
  int checked = 0;
  for (const auto& file : pngs) {
    const Bytes source = test::read_file(file);
    auto expected = test::libpng_samples(source);
    auto result = pipeline::compress(source, options);
    if (!expected) continue;  // nothing independent to compare with
    ASSERT_TRUE(result) << file << ": " << result.error().describe();
    auto shown = test::libpng_samples(result->data);
    ASSERT_TRUE(shown) << file;
    EXPECT_EQ(shown->width, expected->width) << file;
    EXPECT_TRUE(shown->rgba == expected->rgba) << file;
    EXPECT_LE(result->output_size, source.size()) << file;
    if (auto reached = REACHED_SIZES.find(file.filename().string()); reached != REACHED_SIZES.end()) {
      EXPECT_LE(result->output_size, reached->second) << file << ": larger than this writer's output has been";
    }
    if (pngcheck) {
      test::write_file(dir / "out.png", result->data);
      auto run = test::run_tool({"pngcheck", (dir / "out.png").string()});
      EXPECT_EQ(run.exit_code, 0) << file << "\n" << run.output;
    }
    ++checked;
    if (source.size() > 24 && source[24] == 16) continue;  // 16-bit sources come back as they are
    auto image = decode::decode(source, options.limits);
    ASSERT_TRUE(image) << file;
    auto plain = plain_lossless_png(*image, png_color_info(*image, options), palette_image_facts(*image, false));
    ASSERT_TRUE(plain) << file;
    const PathOutput before =
        finish(path_context(source, *image, options), {std::move(*plain), ConcreteFormat::Png, {}, {}, 1});
    EXPECT_LE(result->output_size, before.output_size) << file;
  }
  EXPECT_GT(checked, 0);
  std::printf("%d of %zu corpus PNGs checked\n", checked, pngs.size());
}

}  // namespace
}  // namespace kelvane::pipeline
