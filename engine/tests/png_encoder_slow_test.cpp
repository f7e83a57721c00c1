// The full corpus sweep of the PNG writers: every PNG image of the corpus, written in each layout,
// must pass pngcheck and decode with libpng to the same pixels.
#include <gtest/gtest.h>

#include "png/png_encoder.h"
#include "png_encoder_test_support.h"
#include "test_support.h"

namespace kelvane::png_encoder {
namespace {

TEST(PngEncoderSlowTest, EveryCorpusImageInEveryLayout) {
  KELVANE_REQUIRE_TOOLS("pngcheck");
  std::vector<std::filesystem::path> files;
  for (const char* sub : {"png", "pngsuite", "screenshot"})
    for (const auto& f : test::corpus_files(sub))
      if (f.extension() == ".png") files.push_back(f);
  KELVANE_REQUIRE_CORPUS("png", "pngsuite", "screenshot");
  for (const auto& file : files) {
    auto img = libpng_decode(test::read_file(file));
    ASSERT_TRUE(img) << file;
    const std::string name = file.filename().string();
    // The heavier presets only on the smaller images, to keep the debug build's sweep bounded.
    std::vector<deflate::DeflateOptions> presets = {deflate::DEFLATE_FAST};
    if (img->rgba.size() <= 4'000'000) presets.push_back(deflate::DEFLATE_STRONG);
    if (img->rgba.size() <= 1'000'000) presets.push_back(deflate::DEFLATE_MAX_EFFORT);
    for (const auto& preset : presets) {
      auto rgba = encode_rgba(*img, {}, std::nullopt, preset);
      ASSERT_TRUE(rgba) << name;
      expect_valid_png(*rgba, *img, name + " rgba");
    }
    RgbaImage solid = opaque(*img);
    auto rgb = encode_rgb_opaque(solid, {}, std::nullopt, deflate::DEFLATE_FAST);
    ASSERT_TRUE(rgb) << name;
    expect_valid_png(*rgb, solid, name + " rgb");
    Indexed ix = index_image(*img, 256);
    auto indexed = encode_indexed(ix.indices, img->width, img->height, ix.palette, {}, std::nullopt,
                                  deflate::DEFLATE_FAST, true, true);
    ASSERT_TRUE(indexed) << name;
    expect_valid_png(*indexed, ix.pixels, name + " indexed");
  }
}

}  // namespace
}  // namespace kelvane::png_encoder
