/*
 * Tests the GIF encoder mainly by round trip: synthetic RGBA frames go through
 * gif_encoder::encode_rgba_frames, and the bytes come back through gif_decode::decode to be
 * compared with the input. External tools read the files too, and a second encoder path must give
 * identical bytes. Decoded frames need not match input frames one to one, since identical
 * neighbours merge and long delays split, so several tests compare total delays or step over
 * repeats. The palette mapping step and the flat C function are tested on their own.
 */
#include "gif/gif_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "gif/gif_decode.h"
#include "gif/gif_encoder_internal.h"
#include "gif_fixture.h"
#include "kelvane_engine.h"

namespace kelvane {
namespace {

// Frames with a few colours, a moving square and transparent corners.
Bytes test_frames(std::uint32_t w, std::uint32_t h, std::size_t count, unsigned colours) {
  Bytes out;
  for (std::size_t f = 0; f < count; ++f)
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        // The added 2 applies in a band four columns wide that moves two columns right per frame.
        // With 3 colours, pixel (3, 2) of frame 0 gives (1 + 1 + 2) % 3 = 1, stored as (37, 244,
        // 5).
        const unsigned c = (x / 3 + y / 2 + (x >= f * 2 && x < f * 2 + 4 ? 2 : 0)) % colours;
        // Corner pixels get alpha 0 but keep their colour bytes, so frames are compared with
        // same_visible rather than plain equality.
        const bool corner = x < 2 && y < 2;
        out.insert(out.end(), {static_cast<std::uint8_t>(c * 37), static_cast<std::uint8_t>(255 - c * 11),
                               static_cast<std::uint8_t>(c * 5), static_cast<std::uint8_t>(corner ? 0 : 255)});
      }
  return out;
}

CompressOptions with_mode(QualityMode mode) {
  CompressOptions o;
  o.mode = mode;
  return o;
}

// Each case has a single fault. Apart from the short buffer, the pixel count given equals frames *
// w * h * 4, so the length check cannot hide the fault under test.
TEST(GifEncoder, RefusesBadRequestsAndLimits) {
  const Bytes one = test_frames(4, 4, 1, 3);
  const std::vector<std::uint16_t> d1{5};
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::size_t pixels;
    std::size_t frames;
    Limits limits;
    EngineError::Kind kind;
    std::string message;
    LimitError::Kind limit = LimitError::Kind::Pixels;
  };
  Limits few_pixels;
  few_pixels.max_pixels = 15;
  Limits little_memory;
  // One byte below 28 bytes for each of the 16 pixels, so 447.
  little_memory.max_memory_bytes = 16 * 28 - 1;
  Limits one_frame;
  one_frame.max_frames = 1;
  Limits anim_pixels;
  anim_pixels.max_animation_pixels = 31;
  const std::vector<Case> cases = {
      {"zero", 0, 4, 0, 1, {}, EngineError::Kind::Unsupported, "录屏 GIF 画布尺寸为 0"},
      {"wide", 65536, 1, 65536 * 4, 1, {}, EngineError::Kind::Unsupported, "录屏 GIF 画布尺寸超过 GIF 上限 65535"},
      {"no frames", 4, 4, 0, 0, {}, EngineError::Kind::Unsupported, "录屏 GIF 无输入帧"},
      {"short buffer", 4, 4, 63, 1, {}, EngineError::Kind::Unsupported, "录屏 GIF 像素缓冲长度与 帧数×宽×高×4 不符"},
      {"pixels", 4, 4, 64, 1, few_pixels, EngineError::Kind::Limit, "", LimitError::Kind::Pixels},
      {"memory", 4, 4, 64, 1, little_memory, EngineError::Kind::Limit, "", LimitError::Kind::Memory},
      {"frames", 4, 4, 128, 2, one_frame, EngineError::Kind::Limit, "", LimitError::Kind::Frames},
      {"animation", 4, 4, 128, 2, anim_pixels, EngineError::Kind::Limit, "", LimitError::Kind::AnimationPixels},
  };
  const Bytes two = test_frames(4, 4, 2, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pixels(c.pixels, 0);
    std::vector<std::uint16_t> delays(c.frames, 5);
    CompressOptions o;
    o.limits = c.limits;
    auto r = gif_encoder::encode_rgba_frames(c.w, c.h, pixels, delays, std::nullopt, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
    if (c.kind == EngineError::Kind::Limit) {
      EXPECT_EQ(r.error().limit_error()->kind, c.limit);
    }
  }
  // The same size passes when the limits equal the need: 2 frames of 16 pixels make 32.
  CompressOptions edge;
  edge.limits.max_animation_pixels = 32;
  edge.limits.max_frames = 2;
  EXPECT_TRUE(gif_encoder::encode_rgba_frames(4, 4, two, std::vector<std::uint16_t>{1, 1}, std::nullopt, edge));
}

// giftext and gifsicle accept every file, ImageMagick shows the frames our decoder finds, and in the
// modes without run tolerance those are exactly the input frames (few colours fit every palette;
// transparent pixels compared by alpha only).
TEST(GifEncoder, ToolsDecodeExactlyTheIntendedFrames) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert", "gifsicle", "giftext");
  test::TempDir dir;
  const std::uint32_t w = 40, h = 30;
  const Bytes pixels = test_frames(w, h, 6, 9);
  const std::vector<std::uint16_t> delays{4, 4, 7, 7, 10, 3};
  for (auto mode : {QualityMode::lossless(), QualityMode::high_fidelity(), QualityMode::smart()}) {
    SCOPED_TRACE(debug_text(mode));
    auto r = gif_encoder::encode_rgba_frames(w, h, pixels, delays, std::uint16_t{2}, with_mode(mode));
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_EQ(r->format, ConcreteFormat::Gif);
    EXPECT_EQ(r->input_size, pixels.size());
    EXPECT_EQ(r->output_size, r->data.size());
    EXPECT_EQ(r->frame_count, 6u);
    EXPECT_EQ(r->attempts, 1);
    const auto file = dir / "out.gif";
    test::write_file(file, r->data);
    EXPECT_EQ(test::run_tool({"giftext", file.string()}).exit_code, 0);
    EXPECT_EQ(test::run_tool({"gifsicle", "-I", file.string()}).exit_code, 0);
    const auto info = test::gifsicle_info(file);
    EXPECT_EQ(info.loop, "2");
    // Only the sum is compared, because merging adds delays together and can shorten the list. The
    // playing time must stay at 35 hundredths.
    int total = 0;
    for (int d : info.delays) total += d;
    EXPECT_EQ(total, 4 + 4 + 7 + 7 + 10 + 3);
    const Bytes frames = test::imagemagick_frames(file, dir / "frames.rgba");
    const std::size_t frame_bytes = w * h * 4;
    auto decoded = gif_decode::decode(r->data, Limits{});
    ASSERT_TRUE(decoded);
    ASSERT_EQ(frames.size(), decoded->frames.size() * frame_bytes);
    for (std::size_t i = 0; i < decoded->frames.size(); ++i)
      EXPECT_TRUE(
          test::same_visible(decoded->frames[i].canvas, ByteView(frames).subspan(i * frame_bytes, frame_bytes)));
    // Smart mode may change pixels within its tolerance, so it is checked only for agreement
    // between the two decoders, not against the input.
    if (mode.tag == QualityTag::Smart) continue;
    // Counts written frames while i counts input frames; a repeated input frame is skipped without
    // moving shown.
    std::size_t shown = 0;
    for (std::size_t i = 0; i < 6; ++i) {
      // ImageMagick shows each written frame; merged identical frames are written once.
      if (i > 0 && std::equal(pixels.begin() + i * frame_bytes, pixels.begin() + (i + 1) * frame_bytes,
                              pixels.begin() + (i - 1) * frame_bytes))
        continue;
      ASSERT_LT(shown, frames.size() / frame_bytes);
      EXPECT_TRUE(test::same_visible(ByteView(frames).subspan(shown * frame_bytes, frame_bytes),
                                     ByteView(pixels).subspan(i * frame_bytes, frame_bytes)))
          << "frame " << i;
      ++shown;
    }
  }
}

TEST(GifEncoder, MergesIdenticalFramesAndSplitsLongDelays) {
  const Bytes frame = test_frames(8, 8, 1, 4);
  Bytes three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), frame.begin(), frame.end());
  // Merging adds the delays: 10 + 20 + 30 = 60 on one frame.
  auto r = gif_encoder::encode_rgba_frames(8, 8, three, std::vector<std::uint16_t>{10, 20, 30}, std::nullopt,
                                           with_mode(QualityMode::lossless()));
  ASSERT_TRUE(r);
  auto decoded = gif_decode::decode(r->data, Limits{});
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->frames.size(), 1u);
  EXPECT_EQ(decoded->frames[0].delay, 60);

  // The sum of 81000 exceeds 65535, the most a GIF delay field holds, so the still picture needs
  // more than one frame. How the time is divided is left open: only equal canvases and the sum are
  // checked.
  r = gif_encoder::encode_rgba_frames(8, 8, three, std::vector<std::uint16_t>{40000, 40000, 1000}, std::nullopt,
                                      with_mode(QualityMode::lossless()));
  ASSERT_TRUE(r) << r.error().describe();
  decoded = gif_decode::decode(r->data, Limits{});
  ASSERT_TRUE(decoded);
  std::uint64_t total = 0;
  for (const auto& f : decoded->frames) {
    EXPECT_EQ(f.canvas, decoded->frames[0].canvas);
    total += f.delay;
  }
  EXPECT_EQ(total, 81000u);
}

// Opaque frames are encoded from their palette indices alone; the file must be the one the encoder
// makes when it keeps every frame's canvas.
TEST(GifEncoder, OpaqueFramesGiveTheSameFileFromIndicesAlone) {
  auto opaque = [](Bytes frames) {
    for (std::size_t i = 3; i < frames.size(); i += 4) frames[i] = 255;
    return frames;
  };
  auto repeated = [](const Bytes& frame, std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), frame.begin(), frame.end());
    return out;
  };
  // Many colours and fine noise: more than a palette holds, so runs and neighbours count.
  auto noisy = [](std::uint32_t w, std::uint32_t h, std::size_t count) {
    Bytes out;
    std::uint32_t seed = 7;
    for (std::size_t f = 0; f < count; ++f)
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          // The unsigned product wraps modulo 2^32, and the fixed seed repeats the same noise in
          // each run. The top four bits add 0 to 15 to red.
          seed = seed * 1103515245u + 12345u;
          const bool bar = x >= f * 5 && x < f * 5 + 6;
          out.insert(out.end(), {static_cast<std::uint8_t>(x * 6 + (seed >> 28)), static_cast<std::uint8_t>(y * 9),
                                 static_cast<std::uint8_t>(bar ? 250 : (x * y) % 200), 255});
        }
    return out;
  };
  Bytes moving = opaque(test_frames(30, 20, 5, 7));
  // A frame shown twice in a row merges into one.
  moving.insert(moving.begin() + 30 * 20 * 4 * 2, moving.begin() + 30 * 20 * 4, moving.begin() + 30 * 20 * 4 * 2);
  struct Case {
    const char* name;
    std::uint32_t w, h;
    Bytes pixels;
    std::vector<std::uint16_t> delays;
    std::optional<std::uint16_t> loop;
  };
  const std::vector<Case> cases = {
      {"moving square", 30, 20, moving, {3, 4, 4, 5, 6, 2}, std::nullopt},
      {"one frame", 30, 20, opaque(test_frames(30, 20, 1, 5)), {9}, std::uint16_t{3}},
      {"still past the longest delay", 8, 8, repeated(opaque(test_frames(8, 8, 1, 4)), 3), {40000, 40000, 1000}, {}},
      {"noise", 40, 24, noisy(40, 24, 4), {2, 2, 3, 3}, std::nullopt},
  };
  for (const auto& c : cases)
    for (auto mode : {QualityMode::lossless(), QualityMode::smart(), QualityMode::extreme(), QualityMode::custom(60)}) {
      SCOPED_TRACE(std::string(c.name) + " " + debug_text(mode));
      auto indexed = gif_encoder::encode_rgba_frames(c.w, c.h, c.pixels, c.delays, c.loop, with_mode(mode));
      auto canvases =
          gif_encoder::encode_rgba_frames_with_canvases(c.w, c.h, c.pixels, c.delays, c.loop, with_mode(mode));
      ASSERT_TRUE(indexed) << indexed.error().describe();
      ASSERT_TRUE(canvases) << canvases.error().describe();
      // Byte equality is stricter than equal pictures: palette order and LZW data must agree too,
      // so a change to one path's output needs the same change in the other.
      EXPECT_EQ(indexed->data, canvases->data);
      EXPECT_EQ(indexed->input_size, c.pixels.size());
      // The count must equal the number of input frames, even where identical frames merge.
      EXPECT_EQ(indexed->frame_count, c.delays.size());
    }
}

TEST(GifEncoder, AllTransparentFramesAndTranslucentPixels) {
  Bytes clear(6 * 5 * 4 * 2, 0);
  // No pixel is visible, so there is no colour to build a palette from, yet encoding must succeed.
  auto r = gif_encoder::encode_rgba_frames(6, 5, clear, std::vector<std::uint16_t>{3, 3}, std::nullopt,
                                           with_mode(QualityMode::smart()));
  ASSERT_TRUE(r) << r.error().describe();
  auto decoded = gif_decode::decode(r->data, Limits{});
  ASSERT_TRUE(decoded);
  for (const auto& f : decoded->frames) EXPECT_EQ(f.canvas, Bytes(6 * 5 * 4, 0));

  Bytes translucent = test_frames(6, 5, 1, 3);
  // A step of 8 bytes gives every second pixel alpha 1, the smallest value that is not fully
  // transparent. Corner pixels 0 and 6 change as well, while 1 and 7 stay at 0.
  for (std::size_t i = 3; i < translucent.size(); i += 8) translucent[i] = 1;
  r = gif_encoder::encode_rgba_frames(6, 5, translucent, std::vector<std::uint16_t>{3}, std::nullopt,
                                      with_mode(QualityMode::lossless()));
  ASSERT_TRUE(r);
  decoded = gif_decode::decode(r->data, Limits{});
  ASSERT_TRUE(decoded);
  for (std::size_t i = 0; i < translucent.size(); i += 4) {
    // A GIF pixel is either opaque or clear, and alpha 1 already counts as opaque.
    const std::uint8_t expected = translucent[i + 3] == 0 ? 0 : 255;
    EXPECT_EQ(decoded->frames[0].canvas[i + 3], expected);
    if (expected) {
      // Red alone tells the three colours apart, as their red values are 0, 37 and 74.
      EXPECT_EQ(decoded->frames[0].canvas[i], translucent[i]);
    }
  }
}

// Colours in the decoded file for custom qualities 59, 60 and 80 over a 400-colour gradient.
TEST(GifEncoder, CustomQualityChoosesTheColourCount) {
  // Red changes with each pixel and green with every second one, so all 400 colours differ, more
  // than any cap below allows.
  const std::uint32_t w = 40, h = 10;
  Bytes pixels;
  for (std::uint32_t i = 0; i < w * h; ++i)
    pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(i / 2),
                                 static_cast<std::uint8_t>(i * 7), 255});
  struct Case {
    std::uint8_t quality;
    std::size_t max_colours;
  };
  std::size_t previous = 0;
  // 59 and 60 are neighbours but lie on two sides of a step: the cap rises from 127 to 191
  // colours.
  for (Case c : {Case{59, 127}, Case{60, 191}, Case{80, 255}}) {
    auto r = gif_encoder::encode_rgba_frames(w, h, pixels, std::vector<std::uint16_t>{1}, std::nullopt,
                                             with_mode(QualityMode::custom(c.quality)));
    ASSERT_TRUE(r);
    auto decoded = gif_decode::decode(r->data, Limits{});
    ASSERT_TRUE(decoded);
    std::set<std::uint32_t> colours;
    const Bytes& canvas = decoded->frames[0].canvas;
    for (std::size_t i = 0; i < canvas.size(); i += 4)
      colours.insert(canvas[i] << 16 | canvas[i + 1] << 8 | canvas[i + 2]);
    EXPECT_LE(colours.size(), c.max_colours) << int(c.quality);
    // Strictly more than the quality before, so a quality that falls back to a smaller palette
    // fails even within its cap.
    EXPECT_GT(colours.size(), previous) << int(c.quality);
    previous = colours.size();
  }
}

TEST(GifEncoder, MapToPaletteTakesANeighbourWithinTheTolerance) {
  // The index lists below rely on grey 100 being entry 0 and grey 110 entry 1.
  const std::uint32_t colours[2] = {quantize::pack_rgba(100, 100, 100, 255), quantize::pack_rgba(110, 110, 110, 255)};
  auto palette = quantize::Palette::from_colors(colours);
  ASSERT_TRUE(palette);
  // The second pixel is nearest to entry 1 but close to its left neighbour's entry 0.
  const Bytes rgba{100, 100, 100, 255, 106, 106, 106, 255, 0, 0, 0, 0};
  // Distances are taken on L, a, b and alpha values, not RGB bytes, so the tolerance is computed
  // from the entries instead of being written as a number.
  const auto second = quantize::PaletteEntry::from_rgba(quantize::pack_rgba(106, 106, 106, 255));
  const auto& e = palette->entries();
  auto dist = [&](const quantize::PaletteEntry& p) {
    return quantize::palette_distance(second.L, second.a, second.b, second.alpha, p.L, p.a, p.b, p.alpha);
  };
  // Guards the set-up: if 106 were not nearer to 110, the results below would prove nothing.
  ASSERT_LT(dist(e[1]), dist(e[0]));
  // How much worse the left neighbour's entry is than the best one.
  const float excess = dist(e[0]) - dist(e[1]);
  // Without tolerance the nearest entry wins. The transparent third pixel gets index 2, one past
  // the two colours.
  EXPECT_EQ(gif_encoder::map_to_palette(rgba, 3, 1, *palette, 0.0f), (Bytes{0, 1, 2}));
  // A tolerance equal to the excess is enough, so the boundary is included and the second pixel
  // continues the run of index 0.
  EXPECT_EQ(gif_encoder::map_to_palette(rgba, 3, 1, *palette, excess), (Bytes{0, 0, 2}));
  // One float step less and the nearest entry wins again.
  EXPECT_EQ(gif_encoder::map_to_palette(rgba, 3, 1, *palette, std::nextafter(excess, 0.0f)), (Bytes{0, 1, 2}));
}

TEST(GifEncoder, FlatFunctionEndToEnd) {
  const std::uint32_t w = 12, h = 9;
  const Bytes pixels = test_frames(w, h, 3, 5);
  const std::uint16_t delays[3] = {5, 6, 7};
  kelvane_result result{};
  ASSERT_EQ(kelvane_encode_gif_frames(pixels.data(), pixels.size(), delays, 3, w, h, 3, 0, 4, 0, &result), 0u);
  EXPECT_EQ(result.format, 3u);
  EXPECT_EQ(result.width, w);
  EXPECT_EQ(result.input_size, pixels.size());
  EXPECT_EQ(result.output_size, result.len);
  EXPECT_EQ(result.perceptual_score, -1.0);
  // The bytes are copied first because the buffer is released before the decoder reads them.
  const Bytes file(result.data, result.data + result.len);
  kelvane_buffer_free(&result);
  auto decoded = gif_decode::decode(file, Limits{});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->loop_finite, 0);  // loop argument 0: forever
  ASSERT_EQ(decoded->frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The moving band makes all three frames differ, so none merge and delays match one to one.
    EXPECT_EQ(decoded->frames[i].delay, delays[i]);
    EXPECT_TRUE(test::same_visible(decoded->frames[i].canvas, ByteView(pixels).subspan(i * w * h * 4, w * h * 4)));
  }
  // One byte short of 3 * 12 * 9 * 4 = 1296 must return 12. The same result struct is passed
  // again, and its data pointer must be null afterwards.
  EXPECT_EQ(kelvane_encode_gif_frames(pixels.data(), pixels.size() - 1, delays, 3, w, h, 3, 0, 4, 0, &result), 12u);
  EXPECT_EQ(result.data, nullptr);
}

}  // namespace
}  // namespace kelvane
