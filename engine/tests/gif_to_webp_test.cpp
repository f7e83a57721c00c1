/*
 * Checks the conversion of GIFs to WebP through pipeline::compress, from small built GIFs up to
 * the corpus. Frame delays in hundredths of a second become milliseconds, and the tests follow
 * that time line through the output: WebP frames may stand for several GIF frames, so frames are
 * paired by when they end and not by index. webpmux, webpinfo, gifsicle and ImageMagick give a
 * view of the files that does not depend on the engine. The remaining tests cover single-frame
 * GIFs, the limits at their exact edges and the passing on of decode errors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "gif/gif_decode.h"
#include "gif_fixture.h"
#include "pipeline/gif_to_webp.h"
#include "pipeline/pipeline.h"
#include "test_support.h"
#include "webp/webp_anim.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"
#include "webp_tool_info.h"

namespace kelvane::gif_to_webp {
namespace {

using test::build_gif;
using test::FixtureFrame;
using test::FixtureGif;
using test::have_tool;
using test::mux_info;
using test::MuxInfo;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::webpinfo_accepts;
using test::write_file;

std::string missing_webp_tools() { return test::missing_tools({"webpmux", "webpinfo"}); }

// The limits stay at their defaults; the limit tests change them on the returned copy.
CompressOptions to_webp(QualityMode mode) {
  CompressOptions o;
  o.mode = mode;
  o.output_format = OutputFormat::Webp;
  return o;
}

// A GIF whose frames each fill the 8 x 6 canvas with their own colour, so no two frames are alike.
FixtureGif coloured_frames(const std::vector<int>& delays, std::optional<std::uint16_t> loop) {
  // Frame i is filled with index i + 1, so more than 15 delays would run past the 16-colour table.
  // For {5, 7}, frame 0 is all 1 and frame 1 is all 2, apart from the marker pixel.
  FixtureGif g;
  g.width = 8;
  g.height = 6;
  g.global_palette = test::ramp_palette(16);
  g.loop = loop;
  for (std::size_t i = 0; i < delays.size(); ++i) {
    FixtureFrame f;
    f.width = 8;
    f.height = 6;
    f.indices.assign(48, static_cast<std::uint8_t>(i + 1));
    // One pixel in the last colour, moving one place per frame, gives the frames a detail besides
    // their flat fill.
    f.indices[i % 48] = 15;
    f.delay = delays[i];
    g.frames.push_back(f);
  }
  return g;
}

// Visible pixels equal; fully transparent pixels match whatever their colour bytes.
std::size_t differing_pixels(ByteView expected, ByteView actual) {
  // A size mismatch returns the largest possible count, so it can never pass for the 0 that the
  // callers expect. The sizes must be multiples of four.
  if (expected.size() != actual.size()) return SIZE_MAX;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < actual.size(); i += 4) {
    // Skipped only when both pixels are fully transparent. If just one of them is, the alpha bytes
    // differ and the pixel is counted below.
    if (expected[i + 3] == 0 && actual[i + 3] == 0) continue;
    if (std::memcmp(&expected[i], &actual[i], 4) != 0) ++differing;
  }
  return differing;
}

// Delays of 0 and 1 are raised to 100 ms, while 2 and above are multiplied by ten. The largest
// 16-bit delay gives 655350 ms, so the result needs more than 16 bits.
TEST(FrameDuration, ShortDelaysPlayAsATenthOfASecond) {
  EXPECT_EQ(frame_duration_ms(0), 100);
  EXPECT_EQ(frame_duration_ms(1), 100);
  EXPECT_EQ(frame_duration_ms(2), 20);
  EXPECT_EQ(frame_duration_ms(7), 70);
  EXPECT_EQ(frame_duration_ms(65535), 655350);
}

// No two built frames are alike, so nothing can be merged and the durations must match the delays
// one to one, in the lossless and the lossy mode.
TEST(GifToWebp, TimingAndLoopFollowTheGif) {
  KELVANE_REQUIRE(missing_webp_tools());
  struct Case {
    std::vector<int> delays;
    std::optional<std::uint16_t> loop;
    std::vector<int> durations;
    std::uint32_t webp_loop;
  } cases[] = {
      {{5, 7}, std::nullopt, {50, 70}, 0},  // no loop block: endless
      {{0, 1, 2}, 3, {100, 100, 20}, 3},
      {{10, 10}, 0, {100, 100}, 0},  // loop block with 0: endless
  };
  TempDir dir;
  for (const auto& c : cases) {
    const Bytes gif = build_gif(coloured_frames(c.delays, c.loop));
    for (auto mode : {QualityMode::lossless(), QualityMode::smart()}) {
      auto out = pipeline::compress(gif, to_webp(mode));
      ASSERT_TRUE(out.has_value()) << out.error().describe();
      EXPECT_EQ(out->frame_count, static_cast<std::uint32_t>(c.delays.size()));
      write_file(dir / "out.webp", out->data);
      EXPECT_TRUE(webpinfo_accepts(dir / "out.webp"));
      const MuxInfo info = mux_info(dir / "out.webp");
      EXPECT_TRUE(info.animated);
      EXPECT_EQ(info.frames, c.delays.size());
      EXPECT_EQ(info.durations, c.durations) << debug_text(mode);
      EXPECT_EQ(info.loop, c.webp_loop);
    }
  }
  // Two frames with delays 5 and 7 start at 0 and 50 ms and end at 120 ms.
  auto out = pipeline::compress(build_gif(coloured_frames({5, 7}, std::nullopt)), to_webp(QualityMode::lossless()));
  ASSERT_TRUE(out.has_value());
  auto anim = webp_encoder::decode_animation(out->data, Limits{});
  ASSERT_TRUE(anim.has_value());
  ASSERT_EQ(anim->frames.size(), 2u);
  // `timestamp_ms` is the moment a frame ends, not when it starts: 50, then 50 + 70 = 120. The
  // later tests that match frames by time depend on this.
  EXPECT_EQ(anim->frames[0].timestamp_ms, 50);
  EXPECT_EQ(anim->frames[1].timestamp_ms, 120);
}

TEST(GifToWebp, OneFrameGifBecomesAStillWebp) {
  // The delay of 40 and the loop count of 2 are set on purpose: a still image has no use for
  // either, and neither may turn the output into an animation.
  const Bytes gif = build_gif(coloured_frames({40}, 2));
  auto decoded = gif_decode::decode(gif, Limits{});
  ASSERT_TRUE(decoded.has_value());
  for (auto mode : {QualityMode::lossless(), QualityMode::extreme()}) {
    auto out = pipeline::compress(gif, to_webp(mode));
    ASSERT_TRUE(out.has_value()) << out.error().describe();
    EXPECT_EQ(out->frame_count, 1u);
    // ANMF holds one animation frame and ANIM the animation's global settings; a still WebP must
    // contain neither.
    EXPECT_FALSE(webp_decode::get_chunk(out->data, "ANMF").has_value());
    EXPECT_FALSE(webp_decode::get_chunk(out->data, "ANIM").has_value());
    auto still = webp_decode::decode_rgba(out->data, Limits{});
    ASSERT_TRUE(still.has_value()) << still.error().describe();
    EXPECT_EQ(still->width, 8u);
    EXPECT_EQ(still->height, 6u);
    // Only the lossless output can be compared pixel by pixel. It also reports no quality, while
    // the extreme mode reports the one it encoded with.
    if (mode.tag == QualityTag::Lossless) {
      EXPECT_EQ(differing_pixels(decoded->frames[0].canvas, still->rgba), 0u);
      EXPECT_FALSE(out->quality.has_value());
    } else {
      EXPECT_EQ(out->quality, std::optional<std::uint8_t>(70));
    }
  }
}

// The corpus GIFs in each mode: container, canvas, frame timing and loop as gifsicle and webpmux
// see them; lossless output shows every composited frame exactly.
TEST(GifToWebp, CorpusGifsInEveryMode) {
  KELVANE_REQUIRE_CORPUS("gif");
  KELVANE_REQUIRE_TOOLS("webpmux", "webpinfo", "gifsicle");
  const auto files = test::corpus_files("gif");
  // `quality` is what the result must report: custom passes its own number through, lossless
  // reports none and the other modes have fixed values.
  struct ModeCase {
    QualityMode mode;
    std::optional<std::uint8_t> quality;
  } modes[] = {
      {QualityMode::smart(), 82},    {QualityMode::high_fidelity(), 82},   {QualityMode::extreme(), 70},
      {QualityMode::custom(45), 45}, {QualityMode::target_size(5000), 78}, {QualityMode::lossless(), std::nullopt},
  };
  TempDir dir;
  for (const auto& file : files) {
    const Bytes gif = read_file(file);
    auto decoded = gif_decode::decode(gif, Limits{});
    ASSERT_TRUE(decoded.has_value()) << file;
    const std::size_t n = decoded->frames.size();
    // The GIF's full playing time after the short delays have been raised, summed with the same
    // rule that the converter is tested against.
    int total_ms = 0;
    for (const auto& f : decoded->frames) total_ms += frame_duration_ms(f.delay);
    const auto gifsicle = run_tool({"gifsicle", "--info", file.string()});
    // The number starts 11 characters in, the length of the searched text. Without that text the
    // result is 0, which stands for endless in WebP and so covers both a GIF that loops forever
    // and one with no loop block.
    const std::uint32_t expected_loop = [&]() -> std::uint32_t {
      auto at = gifsicle.output.find("loop count ");
      return at == std::string::npos ? 0 : std::stoul(gifsicle.output.substr(at + 11));
    }();
    // Confirms the decoder's frame count with gifsicle before `n` is used as the reference for
    // every mode.
    EXPECT_NE(gifsicle.output.find(std::to_string(n) + (n == 1 ? " image" : " images")), std::string::npos) << file;

    for (const auto& m : modes) {
      const std::string name = file.filename().string() + " " + debug_text(m.mode);
      auto out = pipeline::compress(gif, to_webp(m.mode));
      ASSERT_TRUE(out.has_value()) << name << ": " << out.error().describe();
      EXPECT_EQ(out->format, ConcreteFormat::Webp);
      EXPECT_EQ(out->input_format, InputFormat::GIF);
      EXPECT_EQ(out->width, decoded->width);
      EXPECT_EQ(out->height, decoded->height);
      EXPECT_EQ(out->frame_count, n) << name;
      EXPECT_EQ(out->quality, m.quality) << name;
      // One encoding pass is expected in each mode, target size included: there is no search for
      // the requested size.
      EXPECT_EQ(out->attempts, 1);
      EXPECT_EQ(out->input_size, gif.size());
      // The ratio is output over input, so a value above 1 means that the WebP is larger than the
      // GIF.
      EXPECT_DOUBLE_EQ(out->ratio, static_cast<double>(out->data.size()) / static_cast<double>(gif.size()));
      const auto path = dir / "out.webp";
      write_file(path, out->data);
      EXPECT_TRUE(webpinfo_accepts(path)) << name;
      const MuxInfo info = mux_info(path);
      EXPECT_EQ(info.width, decoded->width);
      EXPECT_EQ(info.animated, n > 1) << name;
      // A single frame gives a still WebP, which has no durations or loop count to check.
      if (n == 1) continue;
      // Identical consecutive frames may be merged by the encoder; the timing must add up anyway.
      EXPECT_LE(info.frames, n) << name;
      EXPECT_EQ(std::accumulate(info.durations.begin(), info.durations.end(), 0), total_ms) << name;
      EXPECT_EQ(info.loop, expected_loop) << name;
      if (m.mode.tag != QualityTag::Lossless) continue;
      // Each shown frame equals the GIF frame that ends at the same time.
      auto anim = webp_encoder::decode_animation(out->data, Limits{});
      ASSERT_TRUE(anim.has_value()) << name;
      int end = 0;
      // `shown` only moves forward, and `compared` counts the WebP frames that met a GIF frame. If
      // GIF frames end at 50 and 120 ms and were merged into one WebP frame ending at 120, the
      // first finds no partner and the second is compared.
      std::size_t shown = 0, compared = 0;
      for (const auto& f : decoded->frames) {
        end += frame_duration_ms(f.delay);
        while (shown < anim->frames.size() && anim->frames[shown].timestamp_ms < end) ++shown;
        // Skipping may have stopped at a later frame or at the end of the list, so the exact end
        // time is checked before the pixels are.
        if (shown < anim->frames.size() && anim->frames[shown].timestamp_ms == end) {
          EXPECT_EQ(differing_pixels(f.canvas, anim->frames[shown].rgba), 0u) << name << " at " << end << " ms";
          ++compared;
        }
      }
      // Catches WebP frames that end at a moment when no GIF frame does; they would otherwise go
      // uncompared. `end` grows with each GIF frame, so no WebP frame is counted twice.
      EXPECT_EQ(compared, anim->frames.size()) << name;
    }
  }
}

// dp.gif (29 frames with background disposals, two of them alike): its lossless GIF and its lossless
// WebP show, frame for frame and for each frame's whole delay, what ImageMagick composites from the
// source. The WebP is read by libwebp's own animation decoder (ImageMagick composites animated WebP
// without their disposal and blending), and a WebP frame may stand for several GIF frames only when
// it shows what each of them showed.
TEST(GifToWebp, BackgroundDisposalsShowTheSourceFramesInBothOutputs) {
  KELVANE_REQUIRE_CORPUS("gif/dp.gif");
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert", "gifsicle");
  const auto source = test::corpus_dir() / "gif" / "dp.gif";
  const Bytes gif = read_file(source);
  TempDir dir;
  const Bytes expected = test::imagemagick_frames(source, dir / "source.rgba");
  // The canvas is 41 x 40 with four bytes per pixel, 6560 bytes per frame. The size check that
  // follows makes the 29 slices taken below stay within the buffer.
  const std::size_t frame_bytes = 41 * 40 * 4;
  ASSERT_EQ(expected.size(), 29 * frame_bytes);
  // Returns a view into `all`, not a copy, so the buffer has to outlive it.
  auto frame = [&](const Bytes& all, std::size_t i) { return ByteView(all).subspan(i * frame_bytes, frame_bytes); };
  // The delays come from gifsicle, so neither the pictures nor the timing used as reference pass
  // through the engine's decoder.
  const std::vector<int> delays = test::gifsicle_info(source).delays;
  ASSERT_EQ(delays.size(), 29u);

  // No output format is set here, and the result must still be a GIF.
  CompressOptions keep;
  keep.mode = QualityMode::lossless();
  auto kept = pipeline::compress(gif, keep);
  ASSERT_TRUE(kept.has_value()) << kept.error().describe();
  ASSERT_EQ(kept->format, ConcreteFormat::Gif);
  write_file(dir / "out.gif", kept->data);
  const Bytes shown = test::imagemagick_frames(dir / "out.gif", dir / "out.rgba");
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t i = 0; i < 29; ++i)
    EXPECT_TRUE(test::same_visible(frame(expected, i), frame(shown, i))) << "GIF frame " << i;
  // Equal lists mean that all 29 frames are still there with their own delays, which is also what
  // makes comparing by index above valid.
  EXPECT_EQ(test::gifsicle_info(dir / "out.gif").delays, delays);

  auto webp = pipeline::compress(gif, to_webp(QualityMode::lossless()));
  ASSERT_TRUE(webp.has_value()) << webp.error().describe();
  auto anim = webp_encoder::decode_animation(webp->data, Limits{});
  ASSERT_TRUE(anim.has_value()) << anim.error().describe();
  // Each GIF frame's stretch of time lies within one WebP frame, which shows that GIF frame.
  int start = 0;
  // Index of the WebP frame on screen during the current GIF frame. It is kept between rounds
  // because one WebP frame may span several GIF frames.
  std::size_t w = 0;
  for (std::size_t i = 0; i < 29; ++i) {
    SCOPED_TRACE("GIF frame " + std::to_string(i));
    const int end = start + frame_duration_ms(static_cast<std::uint16_t>(delays[i]));
    while (w < anim->frames.size() && anim->frames[w].timestamp_ms <= start) ++w;
    // The lines below index with `w`, so running out of WebP frames has to end the test here.
    ASSERT_LT(w, anim->frames.size());
    EXPECT_GE(anim->frames[w].timestamp_ms, end) << "a WebP frame ends inside it";
    EXPECT_EQ(differing_pixels(frame(expected, i), anim->frames[w].rgba), 0u);
    start = end;
  }
  // The WebP must end exactly with the last GIF frame, with no time added or lost at the end.
  EXPECT_EQ(anim->frames.back().timestamp_ms, start);
}

// Each limit is tried at the exact value the input needs and then one below it; for memory, only
// the failing side is tried. Whole errors are compared, so the needed amount and the limit they
// carry have to be right as well.
TEST(GifToWebp, FrameAndAnimationLimitsHoldAtTheEdgeAndOneOver) {
  const Bytes gif = build_gif(coloured_frames({5, 5, 5}, std::nullopt));
  auto frames_at = [&](std::uint32_t max_frames) {
    auto o = to_webp(QualityMode::lossless());
    o.limits.max_frames = max_frames;
    return pipeline::compress(gif, o);
  };
  EXPECT_TRUE(frames_at(3).has_value());
  auto over = frames_at(2);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), EngineError::limit(LimitError::frames(3, 2)));

  auto pixels_at = [&](std::uint64_t max_animation_pixels) {
    auto o = to_webp(QualityMode::lossless());
    o.limits.max_animation_pixels = max_animation_pixels;
    return pipeline::compress(gif, o);
  };
  // Three frames of 8 x 6 pixels make 144 animation pixels: a limit of 144 passes and 143 fails.
  EXPECT_TRUE(pixels_at(3 * 48).has_value());
  over = pixels_at(3 * 48 - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), EngineError::limit(LimitError::animation_pixels(3 * 48, 3 * 48 - 1)));

  // The decoder gets a third of the working budget (which is the budget less twice the input).
  auto o = to_webp(QualityMode::lossless());
  const std::uint64_t canvas_estimate = 28 * 48;
  // Taking off twice the input leaves 3 * 1344 - 1 = 4031 bytes, and a third of that, rounded
  // down, is 1343: one byte short of the estimate of 1344.
  o.limits.max_memory_bytes = 2 * gif.size() + 3 * canvas_estimate - 1;
  over = pipeline::compress(gif, o);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), EngineError::limit(LimitError::memory(canvas_estimate, canvas_estimate - 1)));
}

TEST(GifToWebp, DecodeErrorsAreReturnedUnchanged) {
  FixtureGif g = coloured_frames({5, 5}, std::nullopt);
  // Without the trailer the file stops after its last frame, so decoding fails before any WebP is
  // encoded.
  g.trailer = false;
  auto out = pipeline::compress(build_gif(g), to_webp(QualityMode::smart()));
  ASSERT_FALSE(out.has_value());
  // The message text is part of the comparison, so a change to the decoder's wording has to be
  // made here too.
  EXPECT_EQ(out.error(), EngineError::decode(InputFormat::GIF, "GIF 缺少 trailer 或文件截断"));
}

}  // namespace
}  // namespace kelvane::gif_to_webp
