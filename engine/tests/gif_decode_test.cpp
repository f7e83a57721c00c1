/*
 * Checks GIF decoding against other tools, hand-built files and exact limits. The corpus test
 * takes expected canvases from ImageMagick, and delays and loop settings from gifsicle. The other
 * tests fill in a FixtureGif, let build_gif turn it into bytes, sometimes cut or patch those bytes
 * at known offsets, and pass them to gif_decode::decode. Results are read at two levels: the
 * composited canvas of a frame, and its raw indices and control fields.
 */
#include "gif/gif_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "gif_fixture.h"
#include "test_support.h"

namespace kelvane {
namespace {

using test::build_gif;
using test::FixtureFrame;
using test::FixtureGif;
using test::gifsicle_info;
using test::same_visible;

TEST(GifDecode, CorpusFramesMatchImageMagickAndGifsicle) {
  auto files = test::corpus_files("gif");
  KELVANE_REQUIRE_CORPUS("gif");
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert", "gifsicle");
  test::TempDir dir;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Bytes data = test::read_file(file);
    auto anim = gif_decode::decode(data, Limits{});
    ASSERT_TRUE(anim) << anim.error().describe();
    const auto out = dir / "frames.rgba";
    // -coalesce makes ImageMagick write each frame as a full canvas, like the decoder's canvas.
    // The rgba: output has no header, only pixels back to back, so frame i starts at i *
    // frame_bytes.
    ASSERT_EQ(test::run_tool({"/usr/bin/convert", file.string(), "-coalesce", "rgba:" + out.string()}).exit_code, 0);
    const Bytes reference = test::read_file(out);
    const std::size_t frame_bytes = static_cast<std::size_t>(anim->width) * anim->height * 4;
    ASSERT_EQ(reference.size(), frame_bytes * anim->frames.size());
    for (std::size_t i = 0; i < anim->frames.size(); ++i) {
      ASSERT_EQ(anim->frames[i].canvas.size(), frame_bytes);
      EXPECT_TRUE(same_visible(anim->frames[i].canvas, ByteView(reference).subspan(i * frame_bytes, frame_bytes)))
          << "frame " << i;
    }
    const auto info = gifsicle_info(file);
    ASSERT_EQ(info.delays.size(), anim->frames.size());
    for (std::size_t i = 0; i < anim->frames.size(); ++i) EXPECT_EQ(anim->frames[i].delay, info.delays[i]) << i;
    // gifsicle's answers map to two fields: forever gives loop_finite 0, no loop block gives
    // loop_finite 1 with loop_count 0, and a number is compared with loop_count.
    if (info.loop == "forever")
      EXPECT_EQ(anim->loop_finite, 0);
    else if (info.loop.empty())
      EXPECT_TRUE(anim->loop_finite == 1 && anim->loop_count == 0);
    else
      EXPECT_EQ(anim->loop_count, std::stoi(info.loop));

    auto first = gif_decode::decode_first_frame(data, Limits{});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rgba, anim->frames[0].canvas);
    EXPECT_EQ(first->source_format, InputFormat::GIF);
  }
}

// The valid file that the fault cases start from. It builds to a 13-byte header, 12-byte global
// table, 8-byte control extension and 10-byte descriptor, so the table ends at offset 25 and the
// code size sits at 43. Cases that cut or patch bytes depend on this layout.
FixtureGif two_by_two() {
  FixtureGif g;
  g.width = 2;
  g.height = 2;
  g.global_palette = test::ramp_palette(4);
  FixtureFrame f;
  f.width = 2;
  f.height = 2;
  f.indices = {0, 1, 2, 3};
  g.frames = {f};
  return g;
}

// In each case "ok" means the file must decode, an empty message means only the error kind is
// checked, and other text must match exactly.
TEST(GifDecode, StructuralFaultsGetTheirMessages) {
  struct Case {
    const char* name;
    Bytes data;
    const char* message;
  };
  std::vector<Case> cases;
  auto with = [&](const char* name, auto edit, const char* message) {
    FixtureGif g = two_by_two();
    edit(g);
    cases.push_back({name, build_gif(g), message});
  };
  with(
      "87a", [](FixtureGif& g) { g.signature = "GIF87a"; }, "ok");
  with(
      "89b", [](FixtureGif& g) { g.signature = "GIF89b"; }, "GIF 头部截断或签名非法");
  // Twelve bytes, one short of the 13 that signature and screen descriptor take.
  cases.push_back({"short", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0}, "GIF 头部截断或签名非法"});
  with(
      "zero canvas", [](FixtureGif& g) { g.height = 0; }, "GIF 画布尺寸为 0");
  // Left 1 plus width 2 reaches exactly the canvas width of 3. The next case keeps the canvas at 2
  // and goes over by one.
  with(
      "edge",
      [](FixtureGif& g) {
        g.width = 3;
        g.frames[0].left = 1;
      },
      "ok");
  with(
      "one over", [](FixtureGif& g) { g.frames[0].left = 1; }, "GIF 帧矩形非法或越出画布");
  with(
      "zero width",
      [](FixtureGif& g) {
        g.frames[0].width = 0;
        g.frames[0].indices.clear();
      },
      "GIF 帧矩形非法或越出画布");
  with(
      "no trailer", [](FixtureGif& g) { g.trailer = false; }, "GIF 缺少 trailer 或文件截断");
  with(
      "no frame", [](FixtureGif& g) { g.frames.clear(); }, "GIF 无任何帧");
  // Six bytes leave entries 0 and 1, so index 2 has no colour. build_gif still writes a minimum
  // code size of 2, which lets the LZW data carry indices up to 3.
  with(
      "index beyond table",
      [](FixtureGif& g) {
        g.global_palette.resize(6);
        g.frames[0].indices = {0, 1, 2, 1};
      },
      "GIF 帧索引越出有效调色板");
  // Index 3 is also past the table, but as the transparent index it needs no colour.
  with(
      "transparent index beyond table",
      [](FixtureGif& g) {
        g.global_palette.resize(6);
        g.frames[0].indices = {0, 1, 3, 1};
        g.frames[0].transparent = 3;
      },
      "ok");
  with(
      "no table", [](FixtureGif& g) { g.global_palette.clear(); }, "GIF 帧无可用调色板");

  Bytes good = build_gif(two_by_two());
  Bytes unknown = good;
  unknown.insert(unknown.end() - 1, 0x99);
  cases.push_back({"unknown block", unknown, "GIF 未知块标识 0x99"});
  Bytes cut_table(good.begin(), good.begin() + 20);
  cases.push_back({"cut global table", cut_table, "GIF 全局调色板截断"});
  // Header 13 + table 12, then the graphic control extension (8) and the image descriptor (10).
  cases.push_back({"cut descriptor", Bytes(good.begin(), good.begin() + 25 + 8 + 5), "GIF 图像描述符截断"});
  // 43 bytes end right after the descriptor. The next two cases keep the code size as well, then
  // also the sub-block length and one data byte.
  cases.push_back({"cut code size", Bytes(good.begin(), good.begin() + 25 + 8 + 10), "GIF LZW 码宽字段截断"});
  cases.push_back(
      {"cut sub-block size", Bytes(good.begin(), good.begin() + 25 + 8 + 11), "GIF sub-block 长度字段截断"});
  cases.push_back({"cut sub-block data", Bytes(good.begin(), good.begin() + 25 + 8 + 13), "GIF sub-block 数据截断"});
  // Keeps the extension's length byte of 4 but only two of its four data bytes.
  cases.push_back({"cut extension", Bytes(good.begin(), good.begin() + 25 + 5), "GIF sub-block 数据截断"});
  FixtureGif local = two_by_two();
  local.frames[0].local_palette = test::ramp_palette(4);
  Bytes cut_local = build_gif(local);
  cut_local.resize(25 + 8 + 10 + 6);
  cases.push_back({"cut local table", cut_local, "GIF 局部调色板截断"});
  Bytes bad_lzw = good;
  bad_lzw[25 + 8 + 10] = 12;  // a code size giflib refuses
  cases.push_back({"bad code size", bad_lzw, ""});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = gif_decode::decode(c.data, Limits{});
    if (std::string(c.message) == "ok") {
      EXPECT_TRUE(r) << r.error().describe();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, EngineError::Kind::Decode);
      if (*c.message) {
        EXPECT_EQ(r.error().message(), c.message);
      }
    }
  }
}

// Each frame fills the canvas with one index, alternating 0 and 1, so neighbouring frames differ.
FixtureGif animation(std::uint16_t w, std::uint16_t h, std::size_t frames) {
  FixtureGif g;
  g.width = w;
  g.height = h;
  g.global_palette = test::ramp_palette(2);
  for (std::size_t i = 0; i < frames; ++i) {
    FixtureFrame f;
    f.width = w;
    f.height = h;
    f.indices.assign(static_cast<std::size_t>(w) * h, static_cast<std::uint8_t>(i & 1));
    f.delay = 3;
    g.frames.push_back(f);
  }
  return g;
}

// Returns the kind of limit that was hit. EXPECT does not end the function, so a success or an
// error without a limit falls back to SvgTimeout, a kind no caller here expects, and the caller's
// comparison fails too.
LimitError::Kind limit_kind(const Result<GifAnimation>& r) {
  EXPECT_FALSE(r);
  if (r) return LimitError::Kind::SvgTimeout;
  EXPECT_EQ(r.error().kind, EngineError::Kind::Limit) << r.error().describe();
  return r.error().limit_error() ? r.error().limit_error()->kind : LimitError::Kind::SvgTimeout;
}

// Each limit is tried at the last accepted value and one step past it, so swapping < and <= in a
// check shows up.
TEST(GifDecode, LimitsHoldAtTheEdgeAndOneOver) {
  const Bytes frames2000 = build_gif(animation(1, 1, 2000));
  EXPECT_TRUE(gif_decode::decode(frames2000, Limits{}));
  const Bytes frames2001 = build_gif(animation(1, 1, 2001));
  EXPECT_EQ(limit_kind(gif_decode::decode(frames2001, Limits{})), LimitError::Kind::Frames);

  const Bytes small = build_gif(animation(10, 10, 3));
  Limits anim;
  anim.max_animation_pixels = 300;
  EXPECT_TRUE(gif_decode::decode(small, anim));
  anim.max_animation_pixels = 299;
  EXPECT_EQ(limit_kind(gif_decode::decode(small, anim)), LimitError::Kind::AnimationPixels);

  // max_pixels applies to one canvas of 100 pixels, not to the animation's 300.
  Limits pixels;
  pixels.max_pixels = 100;
  EXPECT_TRUE(gif_decode::decode(small, pixels));
  pixels.max_pixels = 99;
  EXPECT_EQ(limit_kind(gif_decode::decode(small, pixels)), LimitError::Kind::Pixels);

  // The pre-check's estimate after the last frame: 28 WH + 4 WH k + 2 area sum + input + 1024 k.
  const std::uint64_t estimate = 28 * 100 + 4 * 100 * 3 + 2 * 300 + small.size() + 1024 * 3;
  // The sum is 2800 + 1200 + 600 + 3072 = 7672 bytes plus the file size. Exactly that much passes
  // and one byte less is refused, so a new formula in the decoder needs the same change here.
  Limits memory;
  memory.max_memory_bytes = estimate;
  EXPECT_TRUE(gif_decode::decode(small, memory));
  memory.max_memory_bytes = estimate - 1;
  auto r = gif_decode::decode(small, memory);
  EXPECT_EQ(limit_kind(r), LimitError::Kind::Memory);
  EXPECT_EQ(r.error().limit_error()->a, estimate);
}

// Pixel (x, y) of a frame's canvas.
std::array<std::uint8_t, 4> px(const GifFrame& f, std::uint32_t x, std::uint32_t y) {
  const auto* p = f.canvas.data() + (static_cast<std::size_t>(y) * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(GifDecode, DisposalTransparencyAndBackgroundCompositing) {
  using Px = std::array<std::uint8_t, 4>;
  const Px clear{0, 0, 0, 0}, c1{1, 2, 3, 255}, c2{2, 4, 6, 255}, c3{3, 6, 9, 255};
  FixtureGif g;
  g.width = 3;
  g.height = 1;
  // Entry 2 is a visible colour, so painting the background would turn clear pixels into c2.
  g.background = 2;
  g.global_palette = test::ramp_palette(4);
  auto frame = [](std::uint16_t left, std::uint16_t w, Bytes idx, int disposal, int transparent) {
    FixtureFrame f;
    f.left = left;
    f.width = w;
    f.indices = std::move(idx);
    f.disposal = disposal;
    f.transparent = transparent;
    return f;
  };
  // The canvases shown, with - for clear, are c1 - -, then c1 c2 c3, c1 - c1, c3 c3 c3 and c1 -
  // c2. Disposal 2 wipes only the second frame's own rectangle, so c1 at x = 0 survives. Disposal
  // 3 brings back c1 - c1 for the last frame to draw on.
  g.frames = {
      frame(0, 1, {1}, 1, -1),        // first frame smaller than the canvas
      frame(1, 2, {2, 3}, 2, -1),     // cleared after display
      frame(1, 2, {0, 1}, 1, 0),      // transparent index 0 shows the cleared pixel
      frame(0, 3, {3, 3, 3}, 3, -1),  // restored after display
      frame(0, 3, {0, 0, 2}, 1, 0),   // shows the canvas from before the disposal-3 frame
  };
  auto anim = gif_decode::decode(build_gif(g), Limits{});
  ASSERT_TRUE(anim) << anim.error().describe();
  ASSERT_EQ(anim->frames.size(), 5u);
  const auto& f = anim->frames;
  EXPECT_EQ(px(f[0], 0, 0), c1);
  EXPECT_EQ(px(f[0], 1, 0), clear);  // the background colour is never painted
  EXPECT_EQ(px(f[1], 1, 0), c2);
  EXPECT_EQ(px(f[1], 2, 0), c3);
  EXPECT_EQ(px(f[2], 1, 0), clear);
  EXPECT_EQ(px(f[2], 2, 0), c1);
  EXPECT_EQ(px(f[3], 0, 0), c3);
  EXPECT_EQ(px(f[4], 0, 0), c1);
  EXPECT_EQ(px(f[4], 1, 0), clear);
  EXPECT_EQ(px(f[4], 2, 0), c2);
  // Compositing must leave the stored fields intact. raw.transparent is a flag here: it is 1
  // although the transparent index is 0.
  EXPECT_EQ(f[1].raw.disposal, 2);
  EXPECT_EQ(f[2].raw.transparent, 1);
  EXPECT_EQ(anim->background, 2);
  EXPECT_EQ(anim->global_table_flag, 1);
}

TEST(GifDecode, ExtensionsWithoutSubBlocksAreSkipped) {
  // An extension may end right after its label (a zero-length first sub-block); ImageMagick and
  // gifsicle show such files normally.
  const FixtureGif g = two_by_two();
  const Bytes plain = build_gif(g);
  const Bytes empty_comment{0x21, 0xFE, 0x00};
  const Bytes empty_application{0x21, 0xFF, 0x00};
  for (const Bytes& ext : {empty_comment, empty_application}) {
    Bytes data = plain;
    data.insert(data.begin() + 25, ext.begin(), ext.end());  // after header and table, before the frame
    data.insert(data.end() - 1, ext.begin(), ext.end());     // before the trailer
    auto anim = gif_decode::decode(data, Limits{});
    ASSERT_TRUE(anim) << anim.error().describe();
    ASSERT_EQ(anim->frames.size(), 1u);
    EXPECT_EQ(anim->frames[0].raw.indices, g.frames[0].indices);
    EXPECT_EQ(anim->frames[0].canvas, gif_decode::decode(plain, Limits{})->frames[0].canvas);
  }
}

// Eleven rows use all four interlace passes: rows 0 and 8, then 4, then 2, 6 and 10, then the odd
// rows. Each row holds its own number, so a misplaced row changes raw.indices.
TEST(GifDecode, InterlacedRowsAndLoopBlocks) {
  FixtureGif g;
  g.width = 1;
  g.height = 11;
  g.global_palette = test::ramp_palette(16);
  FixtureFrame f;
  f.height = 11;
  for (std::uint8_t i = 0; i < 11; ++i) f.indices.push_back(i);
  f.interlace = true;
  g.frames = {f};
  // A missing loop block and a block holding 0 must stay distinct: the first gives a finite loop
  // with count 0, the second loop_finite 0.
  for (auto loop : {std::optional<std::uint16_t>{}, std::optional<std::uint16_t>{0}, std::optional<std::uint16_t>{3}}) {
    g.loop = loop;
    auto anim = gif_decode::decode(build_gif(g), Limits{});
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim->frames[0].raw.indices, f.indices);
    if (!loop)
      EXPECT_TRUE(anim->loop_finite == 1 && anim->loop_count == 0);
    else if (*loop == 0)
      EXPECT_EQ(anim->loop_finite, 0);
    else
      EXPECT_TRUE(anim->loop_finite == 1 && anim->loop_count == 3);
  }
}

}  // namespace
}  // namespace kelvane
