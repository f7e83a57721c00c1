// The JPEG output path over every corpus photo and screenshot in every quality mode, checked with
// djpeg; and the progressive form of full-size photos against jpegtran's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "jpeg/jpeg_encoder.h"
#include "jpeg_path_test_support.h"
#include "pipeline/decode.h"
#include "pipeline/jpeg_path.h"
#include "pipeline/pipeline.h"
#include "test_support.h"

namespace kelvane::pipeline {
namespace {

struct ModeCase {
  const char* label;
  QualityMode mode;
};

// Screenshots run every mode; full-size photos run Smart and one further mode each, in turn, so that
// every mode meets photos without the sweep growing fivefold (the benchmark covers the full grid).
std::vector<ModeCase> modes_for(std::size_t index, bool photo, std::uint64_t input_size) {
  const std::vector<ModeCase> all = {
      {"smart", QualityMode::smart()},
      {"hifi", QualityMode::high_fidelity()},
      {"extreme", QualityMode::extreme()},
      {"custom75", QualityMode::custom(75)},
      {"target", QualityMode::target_size(input_size / 3)},
  };
  if (!photo) return all;
  return {all[0], all[1 + index % 4]};
}

TEST(JpegPathCorpus, EveryModeGivesAValidSmallerJpeg) {
  KELVANE_REQUIRE_TOOLS("djpeg");
  const auto photos = test::corpus_files("photo");
  const auto screenshots = test::corpus_files("screenshot");
  KELVANE_REQUIRE_CORPUS("photo", "screenshot");
  std::vector<std::pair<std::filesystem::path, bool>> files;
  for (const auto& f : photos) files.emplace_back(f, true);
  for (const auto& f : screenshots) files.emplace_back(f, false);
  test::TempDir dir;
  std::printf("%-26s %-9s %9s %9s %4s %7s %8s\n", "file", "mode", "in", "out", "q", "score", "ms");
  for (std::size_t index = 0; index < files.size(); ++index) {
    const auto& [path, photo] = files[index];
    const Bytes input = test::read_file(path);
    const bool same_container = path.extension() == ".jpg";
    for (const auto& [label, mode] : modes_for(index, photo, input.size())) {
      const auto start = std::chrono::steady_clock::now();
      auto out = compress(input, test::jpeg_output(mode));
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      ASSERT_TRUE(out) << path.filename() << " " << label << ": " << out.error().describe();
      const bool returned_input = out->data == input;
      if (same_container) {
        EXPECT_TRUE(out->output_size < input.size() || returned_input) << path.filename() << " " << label;
      }
      if (mode.tag == QualityTag::TargetSize) {
        EXPECT_LE(out->output_size, mode.max_bytes) << path.filename();
      }
      ASSERT_TRUE(out->quality);
      auto pixels = test::djpeg(out->data, dir);
      ASSERT_TRUE(pixels) << path.filename() << " " << label;
      EXPECT_EQ(pixels->width, out->width);
      EXPECT_EQ(pixels->height, out->height);
      std::printf("%-26s %-9s %9zu %9llu %4d %7s %8.0f\n", path.filename().c_str(), label, input.size(),
                  static_cast<unsigned long long>(out->output_size), int(*out->quality),
                  out->perceptual_score ? std::to_string(*out->perceptual_score).substr(0, 6).c_str() : "-", ms);
    }
    // A target below the quality-1 file is refused with the smallest reachable size.
    auto refused = compress(input, test::jpeg_output(QualityMode::target_size(200)));
    ASSERT_FALSE(refused) << path.filename();
    EXPECT_EQ(refused.error().kind, EngineError::Kind::Unsupported);
    const std::string message = refused.error().message();
    EXPECT_EQ(message.rfind("目标体积 200 字节不可达：此图最低可压至 ", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(" KB")) << message;
  }
}

TEST(JpegPathCorpus, ProgressivePhotosAgainstJpegtran) {
  KELVANE_REQUIRE_TOOLS("djpeg", "jpegtran");
  const auto photos = test::corpus_files("photo");
  KELVANE_REQUIRE_CORPUS("photo");
  test::TempDir dir;
  std::printf("%-18s %3s %10s %10s %10s\n", "photo", "q", "baseline", "ours prog", "jpegtran");
  for (const auto& path : photos) {
    auto image = decode::decode(test::read_file(path), Limits{});
    ASSERT_TRUE(image) << path.filename();
    for (std::uint8_t q : {60, 85}) {
      jpeg_encoder::JpegEncodeSettings settings = jpeg_path_settings(q, {}, false);
      auto progressive = jpeg_encoder::encode(*image, std::nullopt, settings);
      settings.progressive = 0;
      auto baseline = jpeg_encoder::encode(*image, std::nullopt, settings);
      ASSERT_TRUE(progressive && baseline);
      auto a = test::djpeg(*progressive, dir, "progressive");
      auto b = test::djpeg(*baseline, dir, "baseline");
      ASSERT_TRUE(a && b);
      EXPECT_TRUE(a->rgb == b->rgb) << path.filename() << " q" << int(q);
      const auto tran = dir / "tran.jpg";
      ASSERT_EQ(test::run_tool({"jpegtran", "-optimize", "-progressive", "-outfile", tran.string(),
                                (dir / "baseline.jpg").string()})
                    .exit_code,
                0);
      std::printf("%-18s %3d %10zu %10zu %10zu%s\n", path.filename().c_str(), int(q), baseline->size(),
                  progressive->size(), test::read_file(tran).size(),
                  jpeg_encoder::is_progressive(*progressive) ? "" : "  (baseline kept)");
    }
  }
}

}  // namespace
}  // namespace kelvane::pipeline
