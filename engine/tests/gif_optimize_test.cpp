/*
 * Checks GIF-to-GIF optimisation: the output must not outgrow the input, and its timing must stay
 * the same. The corpus tests decode both files, fold repeated frames into runs and compare the
 * runs: pictures and delays for the exact modes, run count and delays for the smart mode. The
 * lossless test also compares frames rendered by ImageMagick, so the engine's own decoder is not
 * the sole judge. Small built GIFs cover the loop setting and the trace lines, and the last test
 * goes through the C interface, where the caller has to free the result.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "gif/gif_decode.h"
#include "gif/gif_encoder.h"
#include "gif_fixture.h"
#include "kelvane_engine.h"
#include "trace_capture.h"

namespace kelvane {
namespace {

// Leaves the optimiser a sixth of the default memory budget, so the tests that use it also show
// that the work fits in the smaller budget.
CompressOptions with_mode(QualityMode mode) {
  CompressOptions o;
  o.mode = mode;
  o.limits.max_memory_bytes /= 6;
  return o;
}

// Decodes and optimises under the same limits. The original bytes go along with the decoded
// animation, which is moved from here, and a decode error is passed on as the result.
Result<PathOutput> optimise(const Bytes& file, QualityMode mode) {
  const CompressOptions o = with_mode(mode);
  auto anim = gif_decode::decode(file, o.limits);
  if (!anim) return fail(anim.error());
  return gif_encoder::optimize(file, std::move(*anim), o);
}

// Consecutive identical frames folded into one, as a viewer shows them.
std::vector<Bytes> distinct_frames(const Bytes& frames, std::size_t frame_bytes) {
  // `frame_bytes` must not be zero, or `at` would never advance. A trailing piece shorter than one
  // frame is dropped.
  std::vector<Bytes> out;
  for (std::size_t at = 0; at + frame_bytes <= frames.size(); at += frame_bytes) {
    Bytes f(frames.begin() + at, frames.begin() + at + frame_bytes);
    // The comparison is with the last frame kept, so A A B A gives A B A: a picture that returns
    // later counts again.
    if (out.empty() || !test::same_visible(out.back(), f)) out.push_back(std::move(f));
  }
  return out;
}

// Parallel lists: `canvases[i]` stays on screen for `delays[i]`. The sums are 64 bits wide because
// a run can add up many frame delays.
struct RunSummary {
  std::vector<Bytes> canvases;
  std::vector<std::uint64_t> delays;
};
// Adds the delay of a repeated canvas to the run before it: A for 8, A for 9 and B for 5 become A
// for 17 and B for 5. Canvases must match byte for byte here, unlike in distinct_frames. A file
// that fails to decode records a test failure and yields an empty summary.
RunSummary runs_of(const Bytes& file) {
  RunSummary s;
  auto anim = gif_decode::decode(file, Limits{});
  EXPECT_TRUE(anim);
  if (!anim) return s;
  for (const auto& f : anim->frames) {
    if (!s.canvases.empty() && s.canvases.back() == f.canvas) {
      s.delays.back() += f.delay;
      continue;
    }
    s.canvases.push_back(f.canvas);
    s.delays.push_back(f.delay);
  }
  return s;
}

TEST(GifOptimize, LosslessCorpusKeepsEveryFrameAndNeverGrows) {
  auto files = test::corpus_files("gif");
  KELVANE_REQUIRE_CORPUS("gif");
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert", "gifsicle");
  test::TempDir dir;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const Bytes input = test::read_file(path);
    // High fidelity is held to the same standard as lossless: its canvases have to be identical
    // too.
    for (auto mode : {QualityMode::lossless(), QualityMode::high_fidelity()}) {
      auto r = optimise(input, mode);
      ASSERT_TRUE(r) << r.error().describe();
      EXPECT_LE(r->data.size(), input.size());
      EXPECT_EQ(r->input_size, input.size());
      EXPECT_EQ(r->format, ConcreteFormat::Gif);
      const RunSummary before = runs_of(input), after = runs_of(r->data);
      EXPECT_EQ(before.canvases, after.canvases);
      EXPECT_EQ(before.delays, after.delays);

      const auto out = dir / "out.gif";
      test::write_file(out, r->data);
      EXPECT_EQ(test::run_tool({"gifsicle", "-I", out.string()}).exit_code, 0);
      EXPECT_EQ(test::gifsicle_info(out).loop, test::gifsicle_info(path).loop);
      const auto anim = gif_decode::decode(input, Limits{});
      // Four bytes per pixel. The cast comes first so that the whole product is computed as
      // std::size_t.
      const std::size_t frame_bytes = static_cast<std::size_t>(anim->width) * anim->height * 4;
      // Both sides are folded before comparing, since the optimiser may merge repeated frames and
      // so change the raw frame count.
      const auto expected = distinct_frames(test::imagemagick_frames(path, dir / "a.rgba"), frame_bytes);
      const auto shown = distinct_frames(test::imagemagick_frames(out, dir / "b.rgba"), frame_bytes);
      // This has to be an ASSERT: the loop below indexes `shown` by the size of `expected`.
      ASSERT_EQ(expected.size(), shown.size());
      for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(test::same_visible(expected[i], shown[i])) << i;
    }
  }
}

TEST(GifOptimize, SmartCorpusKeepsTheRunsAndNeverGrows) {
  auto files = test::corpus_files("gif");
  KELVANE_REQUIRE_CORPUS("gif");
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const Bytes input = test::read_file(path);
    auto r = optimise(input, QualityMode::smart());
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_LE(r->data.size(), input.size());
    const RunSummary before = runs_of(input), after = runs_of(r->data);
    // Smart mode may change pixels, so only the number of runs is compared. Two different pictures
    // that became equal would merge into one run and fail here.
    EXPECT_EQ(before.canvases.size(), after.canvases.size());
    EXPECT_EQ(before.delays, after.delays);
  }
}

// A wasteful two-frame file: the second frame repeats the first in full but for one pixel.
Bytes repeated_frame_gif(std::optional<std::uint16_t> loop, bool translucent_edge = false) {
  test::FixtureGif g;
  g.width = 32;
  g.height = 16;
  g.global_palette = test::ramp_palette(16);
  g.loop = loop;
  test::FixtureFrame f;
  f.width = 32;
  f.height = 16;
  // The modulus keeps the indices within 0 to 14, which leaves 15 free to serve as the transparent
  // index.
  for (std::size_t i = 0; i < 32 * 16; ++i) f.indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 32) % 15));
  if (translucent_edge) {
    f.transparent = 15;
    f.indices[0] = 15;
  }
  f.delay = 8;
  g.frames = {f, f};
  g.frames[1].delay = 9;
  // Pixel 40 is column 8 of row 1, with index (280 + 1) % 15 = 11. The flip makes it 10, another
  // opaque colour.
  g.frames[1].indices[40] ^= 1;
  return test::build_gif(g);
}

TEST(GifOptimize, LoopSettingSurvives) {
  struct Case {
    std::optional<std::uint16_t> loop;
    std::uint16_t finite, count;
  };
  // A count of 0 is ambiguous by itself: with `finite` 1 there was no loop block, with `finite` 0
  // the animation repeats forever.
  for (Case c : {Case{std::nullopt, 1, 0}, Case{std::uint16_t{0}, 0, 0}, Case{std::uint16_t{3}, 1, 3}}) {
    const Bytes input = repeated_frame_gif(c.loop);
    auto r = optimise(input, QualityMode::lossless());
    ASSERT_TRUE(r);
    // A strictly smaller file cannot be the input handed back, so the loop fields checked below
    // were really written anew.
    ASSERT_LT(r->data.size(), input.size());
    auto anim = gif_decode::decode(r->data, Limits{});
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim->loop_finite, c.finite);
    EXPECT_EQ(anim->loop_count, c.count);
  }
}

// The debug lines starting with `prefix` of one optimisation.
std::string traced(std::string_view prefix, const Bytes& input, QualityMode mode) {
  // The capture is set up before the run it has to record, and is read while it is still alive.
  test::TraceCapture capture;
  auto r = optimise(input, mode);
  EXPECT_TRUE(r);
  return capture.lines(prefix);
}

TEST(GifOptimize, TracesAndTheModeGate) {
  const Bytes transparent_corner = repeated_frame_gif(std::nullopt, true);
  const std::string ll = traced("gif-lossless:", transparent_corner, QualityMode::lossless());
  EXPECT_NE(ll.find("gif-lossless: candidate 0: "), std::string::npos) << ll;
  EXPECT_NE(ll.find("gif-lossless: candidate 1: not assembled\n"), std::string::npos) << ll;

  const Bytes opaque = repeated_frame_gif(std::nullopt);
  EXPECT_EQ(traced("gif-lossy:", opaque, QualityMode::custom(95)), "");
  EXPECT_EQ(traced("gif-lossy:", opaque, QualityMode::target_size(100)), "");
  // Custom qualities 95 and 94 are tried side by side to pin the edge of the gate; at 94 the trace
  // must show a lossy candidate that was decoded again and matched.
  const std::string lossy = traced("gif-lossy:", opaque, QualityMode::custom(94));
  EXPECT_NE(lossy.find("gif-lossy: tolerance 0.0008 candidate 0: "), std::string::npos) << lossy;
  EXPECT_NE(lossy.find("bytes, decodes as built"), std::string::npos) << lossy;

  // A fully transparent animation has no palette to build: no lossy phase.
  test::FixtureGif g;
  g.width = 4;
  g.height = 4;
  g.global_palette = test::ramp_palette(2);
  test::FixtureFrame f;
  f.width = 4;
  f.height = 4;
  // All 16 pixels use index 1, which the next line makes the transparent index, so no opaque pixel
  // is left.
  f.indices.assign(16, 1);
  f.transparent = 1;
  g.frames = {f, f};
  EXPECT_EQ(traced("gif-lossy:", test::build_gif(g), QualityMode::smart()), "");
}

TEST(GifOptimize, FlatInterfaceKeepsGifAsGif) {
  auto files = test::corpus_files("gif");
  KELVANE_REQUIRE_CORPUS("gif");
  const Bytes input = test::read_file(files.front());
  kelvane_options options{};
  options.mode = 0;
  kelvane_result result{};
  ASSERT_EQ(kelvane_compress(input.data(), input.size(), &options, &result), 0u);
  EXPECT_EQ(result.format, 3u);
  EXPECT_LE(result.len, input.size());
  // The bytes are copied before kelvane_buffer_free, after which `result.data` must no longer be
  // read.
  const Bytes out(result.data, result.data + result.len);
  kelvane_buffer_free(&result);
  EXPECT_TRUE(gif_decode::decode(out, Limits{}));
  // Twenty bytes cover the 13-byte header and screen descriptor and little else, so the call has
  // to report an error code instead of a result.
  Bytes broken(input.begin(), input.begin() + 20);
  EXPECT_EQ(kelvane_compress(broken.data(), broken.size(), &options, &result), 1u);
}

}  // namespace
}  // namespace kelvane
