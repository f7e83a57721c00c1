// Whole corpus files (the still WebPs and the small screenshots) through the pipeline entry to WebP.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/pipeline.h"
#include "test_support.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"

namespace kelvane::pipeline {
namespace {

namespace fs = std::filesystem;

TEST(WebpPathCorpus, PipelineToWebp) {
  KELVANE_REQUIRE_TOOLS("webpinfo", "dwebp");
  std::vector<fs::path> files;
  for (const auto& f : test::corpus_files("webp"))
    if (!test::large_webp_left_out(f)) files.push_back(f);
  // Every third screenshot keeps a test run short; the full sweep takes them all.
  const auto shots = test::corpus_files("screenshot");
  const std::size_t step = test::full_sweeps() ? 1 : 3;
  for (std::size_t i = 0; i < shots.size(); i += step) files.push_back(shots[i]);
  KELVANE_REQUIRE_CORPUS("webp", "screenshot");
  test::TempDir dir;
  for (const auto& file : files) {
    const Bytes input = test::read_file(file);
    const bool webp_input = file.extension() == ".webp";
    for (auto mode : {QualityMode::smart(), QualityMode::high_fidelity(), QualityMode::lossless()}) {
      for (auto format : {OutputFormat::Webp, OutputFormat::Keep}) {
        // Keep leaves only WebP sources on the WebP path (Smart goes to candidate selection);
        // HighFidelity is run through Keep only.
        if (format == OutputFormat::Keep && (!webp_input || mode.tag == QualityTag::Smart)) continue;
        if (format == OutputFormat::Webp && mode.tag == QualityTag::HighFidelity) continue;
        SCOPED_TRACE(file.filename().string() + " " + debug_text(mode) + " " + debug_text(format));
        CompressOptions o;
        o.mode = mode;
        o.output_format = format;
        auto out = compress(input, o);
        ASSERT_TRUE(out.has_value()) << out.error().describe();
        EXPECT_EQ(out->format, ConcreteFormat::Webp);
        EXPECT_LE(out->data.size(), webp_input ? input.size() : out->data.size());
        test::write_file(dir / "out.webp", out->data);
        auto info = test::run_tool({"webpinfo", "-quiet", (dir / "out.webp").string()});
        EXPECT_EQ(info.exit_code, 0) << info.output;
        auto dec = test::run_tool({"dwebp", (dir / "out.webp").string(), "-o", (dir / "out.png").string()});
        EXPECT_EQ(dec.exit_code, 0) << dec.output;
        auto back = webp_decode::decode_rgba(out->data, Limits{});
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->width, out->width);
        EXPECT_EQ(back->height, out->height);
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::pipeline
