// Every corpus SVG optimises to well-formed XML that renders to the same pixels as the original.
// xmllint checks the form and rsvg-convert renders both files; libpng decodes the renderings.

#include <gtest/gtest.h>
#include <png.h>

#include <memory>
#include <string>

#include "svg/svg.h"
#include "test_support.h"

namespace kelvane::svg {
namespace {

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

// Decodes a PNG file to 8-bit RGBA with libpng's simplified reader.
std::optional<Pixels> decode_png(const std::filesystem::path& path) {
  Bytes file = test::read_file(path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
  std::unique_ptr<png_image, void (*)(png_image*)> guard(&image, png_image_free);
  image.format = PNG_FORMAT_RGBA;
  Pixels out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::optional<Pixels> render(const std::filesystem::path& svg, const std::filesystem::path& png) {
  auto run = test::run_tool({"rsvg-convert", "-o", png.string(), svg.string()});
  if (run.exit_code != 0) {
    ADD_FAILURE() << "rsvg-convert " << svg << ": " << run.output;
    return std::nullopt;
  }
  return decode_png(png);
}

class SvgCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = test::corpus_files("svg");
    KELVANE_REQUIRE_CORPUS("svg");
  }
  std::vector<std::filesystem::path> files_;
};

TEST_F(SvgCorpus, OptimisedFilesAreWellFormed) {
  KELVANE_REQUIRE_TOOLS("xmllint");
  test::TempDir dir;
  for (const auto& file : files_) {
    auto out = optimize(test::read_file(file), {}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(out) << file << ": " << out.error().describe();
    EXPECT_LE(out->bytes.size(), test::read_file(file).size()) << file;
    auto path = dir / file.filename().string();
    test::write_file(path, out->bytes);
    auto lint = test::run_tool({"xmllint", "--noout", "--nonet", path.string()});
    EXPECT_EQ(lint.exit_code, 0) << file << ": " << lint.output;
  }
}

// None of the passes changes what a static renderer draws: scripts, handlers, metadata, editor
// data, unused definitions and hidden shapes draw nothing, and numbers keep their values.
TEST_F(SvgCorpus, OptimisedFilesRenderTheSamePixels) {
  KELVANE_REQUIRE_TOOLS("rsvg-convert");
  test::TempDir dir;
  for (const auto& file : files_) {
    Bytes input = test::read_file(file);
    auto out = optimize(input, {}, std::nullopt);
    ASSERT_TRUE(out) << file << ": " << out.error().describe();
    // Both files sit in the same folder, so relative references resolve alike.
    test::write_file(dir / "in.svg", input);
    test::write_file(dir / "out.svg", out->bytes);
    auto before = render(dir / "in.svg", dir / "in.png");
    auto after = render(dir / "out.svg", dir / "out.png");
    ASSERT_TRUE(before && after) << file;
    ASSERT_EQ(before->width, after->width) << file;
    ASSERT_EQ(before->height, after->height) << file;
    EXPECT_TRUE(before->rgba == after->rgba) << file << " renders differently";
  }
}

}  // namespace
}  // namespace kelvane::svg
