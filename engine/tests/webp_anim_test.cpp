/*
 * Tests animated WebP at three levels: the container walk with the decoder, the encoder, and the
 * whole compress pipeline. Frames drawn in code go through img2webp, so the decoder is judged on
 * files that the engine did not write; files from the engine are checked with outside tools and
 * also decoded back. Malformed containers are assembled from small chunk helpers or by patching a
 * copy of a good file. The fixture builds its three-frame source anew for each of its tests, so a
 * test may change files freely, but those tests need the tools to be installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pipeline/animated_path.h"
#include "pipeline/pipeline.h"
#include "test_support.h"
#include "webp/webp_anim.h"
#include "webp/webp_decode.h"
#include "webp_tool_info.h"

namespace kelvane::webp_encoder {
namespace {

using test::have_tool;
using test::mux_info;
using test::MuxInfo;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::webpinfo_accepts;
using test::write_file;

// A frame with a smooth gradient, a square that moves with `phase` and a transparent corner, so
// that consecutive frames differ and the encoders see both alpha and colour.
RgbaImage test_frame(std::uint32_t w, std::uint32_t h, std::uint32_t phase) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(img.pixel_count() * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.rgba[(std::size_t{y} * w + x) * 4];
      // Integer division keeps the ramp just short of 255: with w = 40 the last column gives 39 *
      // 255 / 40 = 248.
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      // Blue moves by 7 per phase across the whole gradient, so frames differ outside the square
      // too.
      p[2] = static_cast<std::uint8_t>((x + y + phase * 7) % 256);
      p[3] = 255;
      // The square starts 5 pixels further right per phase and wraps at the width. In a 40 x 30
      // frame, phase 1 covers x 5 to 14 and y 10 to 16.
      const std::uint32_t sx = (phase * 5) % w;
      if (x >= sx && x < sx + w / 4 && y >= h / 3 && y < h / 3 + h / 4) p[0] = p[1] = p[2] = 250;
      // Clearing colour along with alpha gives 5 x 3 transparent pixels in a 40 x 30 frame. A side
      // below 8 pixels makes w / 8 or h / 8 zero, and the frame then has no transparent corner.
      if (x < w / 8 && y < h / 8) p[0] = p[1] = p[2] = p[3] = 0;
    }
  }
  return img;
}

// An animated WebP made by img2webp (an encoder independent of the engine's) from lossless frames.
Bytes img2webp_animation(const TempDir& dir, const std::vector<RgbaImage>& frames, const std::vector<int>& durations,
                         int loop) {
  // The loop count belongs to the whole file, so it comes before the per-frame options.
  std::vector<std::string> argv{"img2webp", "-loop", std::to_string(loop)};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto raw = dir / ("f" + std::to_string(i) + ".rgba");
    const auto png = dir / ("f" + std::to_string(i) + ".png");
    // Raw RGBA bytes carry no dimensions or depth, which is why convert has to be told both before
    // it can write the PNG that img2webp reads.
    write_file(raw, frames[i].rgba);
    const std::string size = std::to_string(frames[i].width) + "x" + std::to_string(frames[i].height);
    auto conv = run_tool({"/usr/bin/convert", "-size", size, "-depth", "8", "rgba:" + raw.string(), png.string()});
    // EXPECT, not ASSERT: gtest's fatal assertions cannot be used in a function that returns a
    // value. After a failed tool the code carries on, so callers check the returned bytes
    // themselves.
    EXPECT_EQ(conv.exit_code, 0) << conv.output;
    // img2webp applies these options to the images after them, so each frame's duration must stand
    // before its file name. `durations` needs at least as many entries as `frames`.
    argv.insert(argv.end(), {"-d", std::to_string(durations[i]), "-lossless", png.string()});
  }
  const auto out = dir / "anim.webp";
  argv.insert(argv.end(), {"-o", out.string()});
  auto run = run_tool(argv);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return read_file(out);
}

// One list for the fixture and the encode test, so both ask for the same four tools.
std::string missing_webp_tools() {
  return test::missing_tools({"img2webp", "webpmux", "webpinfo", "/usr/bin/convert"});
}

// Pixels equal wherever the expected pixel is visible; fully transparent pixels match any colour.
void expect_same_visible(const RgbaImage& expected, const Bytes& actual, const char* what) {
  // The sizes must agree before the loop indexes both buffers. A failure here leaves this helper
  // but not the test that called it.
  ASSERT_EQ(actual.size(), expected.rgba.size()) << what;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < actual.size(); i += 4) {
    // Both alphas must be zero to skip the pixel. A visible pixel where a transparent one was
    // expected still counts as a difference, and so does the reverse.
    if (expected.rgba[i + 3] == 0 && actual[i + 3] == 0) continue;
    if (std::memcmp(&expected.rgba[i], &actual[i], 4) != 0) ++differing;
  }
  EXPECT_EQ(differing, 0u) << what;
}

// Overwrites four existing bytes, lowest first; `b` must already reach at + 4. Used both to fill
// in size fields and to falsify them.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Stores the low 24 bits, lowest byte first; higher bits are dropped.
void append_u24(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Appends the four-character id, the size, the payload and, after an odd payload, a zero byte that
// the size does not count. A 5-byte payload thus adds 4 + 4 + 5 + 1 = 14 bytes with a size field
// of 5.
void append_chunk(Bytes& b, const char* id, const Bytes& payload) {
  b.insert(b.end(), id, id + 4);
  b.resize(b.size() + 4);
  put_u32(b, b.size() - 4, static_cast<std::uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  if (payload.size() % 2) b.push_back(0);
}
// A RIFF/WEBP container around the given chunks, its size field consistent with them.
Bytes riff(const Bytes& chunks) {
  Bytes b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  b.insert(b.end(), chunks.begin(), chunks.end());
  // The size counts what follows the id and the field itself, hence the 8. With no chunks it is 4,
  // just the "WEBP" tag.
  put_u32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
  return b;
}
// Builds the 16-byte header of an animation frame. Offsets are stored halved, so an odd x or y
// would be rounded down; sizes are stored minus one, so w and h must be at least 1. The duration
// starts at byte 12 and the flags are byte 15.
Bytes anmf_header(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  Bytes p;
  append_u24(p, x / 2);
  append_u24(p, y / 2);
  append_u24(p, w - 1);
  append_u24(p, h - 1);
  append_u24(p, 100);
  p.push_back(0);
  return p;
}
// Builds the 10-byte payload: the animation flag, three zero bytes, then both canvas sides minus
// one at offsets 4 and 7.
Bytes vp8x_payload(std::uint32_t w, std::uint32_t h) {
  Bytes p{0x02, 0, 0, 0};
  append_u24(p, w - 1);
  append_u24(p, h - 1);
  return p;
}

// Reduces a decode to one string for comparison. A failure of another kind, such as an exceeded
// limit, is reported here, so a matching text alone does not let it pass.
std::string decode_message(ByteView data) {
  auto r = decode_animation(data, Limits{});
  if (r) return "decoded";
  EXPECT_EQ(r.error().kind, EngineError::Kind::Decode);
  return r.error().message();
}

// Holds a lossless 40 x 30 animation of three frames lasting 100, 150 and 150 ms, with loop count
// 3. The tests compare against frames_, the drawn originals, and write their own files into dir_.
class AnimatedWebp : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(missing_webp_tools());
    frames_ = {test_frame(40, 30, 0), test_frame(40, 30, 1), test_frame(40, 30, 2)};
    source_ = img2webp_animation(dir_, frames_, {100, 150, 150}, 3);
    // A fatal failure in SetUp keeps the test body from running, so the tests can index into
    // source_ without checking it again.
    ASSERT_FALSE(source_.empty());
  }
  TempDir dir_;
  std::vector<RgbaImage> frames_;
  Bytes source_;
};

TEST_F(AnimatedWebp, DecodesEveryCompositedFrameWithEndTimestampsAndLoop) {
  auto anim = decode_animation(source_, Limits{});
  ASSERT_TRUE(anim.has_value()) << anim.error().describe();
  EXPECT_EQ(anim->canvas_width, 40u);
  EXPECT_EQ(anim->canvas_height, 30u);
  EXPECT_EQ(anim->loop_count, 3u);
  ASSERT_EQ(anim->frames.size(), 3u);
  // Running sums of the durations: 100, 100 + 150 = 250, 250 + 150 = 400. The decoder reports when
  // a frame ends, whereas the encoder below takes when it starts.
  const int ends[] = {100, 250, 400};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(anim->frames[i].timestamp_ms, ends[i]);
    EXPECT_EQ(anim->frames[i].width, 40u);
    expect_same_visible(frames_[i], anim->frames[i].rgba, "lossless source frame");
  }
}

TEST_F(AnimatedWebp, LimitsHoldAtTheEdgeAndOneOver) {
  const std::uint64_t pixels = 40 * 30;
  // With 1200 pixels this is 14,400 + 33,600 + 240 = 48,240 bytes plus the source size. It must
  // match the decoder's own estimate exactly, as one byte less has to be refused.
  const std::uint64_t total_memory = 4 * pixels * 3 + 28 * pixels + source_.size() + 80 * 3;
  struct Case {
    const char* name;
    void (*tighten)(Limits&, std::uint64_t);
    std::uint64_t edge;
    LimitError over;
  } cases[] = {
      {"frames", [](Limits& l, std::uint64_t v) { l.max_frames = static_cast<std::uint32_t>(v); }, 3,
       LimitError::frames(3, 2)},
      {"pixels", [](Limits& l, std::uint64_t v) { l.max_pixels = v; }, pixels,
       LimitError::pixels(40, 30, pixels, pixels - 1)},
      {"animation pixels", [](Limits& l, std::uint64_t v) { l.max_animation_pixels = v; }, pixels * 3,
       LimitError::animation_pixels(pixels * 3, pixels * 3 - 1)},
      {"total memory", [](Limits& l, std::uint64_t v) { l.max_memory_bytes = v; }, total_memory,
       LimitError::memory(total_memory, total_memory - 1)},
  };
  // Each limit is inclusive: the edge value passes and one less fails. Both runs begin with fresh
  // default limits, so a single limit is tightened at a time, and the error must carry the exact
  // need and allowance.
  for (const auto& c : cases) {
    Limits at_edge;
    c.tighten(at_edge, c.edge);
    EXPECT_TRUE(decode_animation(source_, at_edge).has_value()) << c.name;
    Limits over;
    c.tighten(over, c.edge - 1);
    auto r = decode_animation(source_, over);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), EngineError::limit(c.over)) << c.name;
  }
  // The canvas alone over budget is refused with the per-pixel estimate.
  Limits tiny;
  // 33,599 bytes against the 33,600 for the canvas. The expected error names 33,600 and not the
  // larger total, so the canvas has to be checked before the frames are added in.
  tiny.max_memory_bytes = 28 * pixels - 1;
  auto r = decode_animation(source_, tiny);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), EngineError::limit(LimitError::memory(28 * pixels, 28 * pixels - 1)));
}

TEST_F(AnimatedWebp, OneFrameAnimationDecodesToOneFrame) {
  // The tools write a single frame as a still image, so the still's image chunk is wrapped by hand.
  TempDir dir;
  const Bytes still = img2webp_animation(dir, {frames_[1]}, {70}, 0);
  // Twelve bytes of RIFF header plus an eight-byte chunk header make 20, so anything longer holds
  // some image data.
  ASSERT_GT(still.size(), 20u);
  Bytes frame = anmf_header(0, 0, 40, 30);
  // Replaces the low byte of the header's duration of 100; the two higher bytes are already zero.
  frame[12] = 70;
  // Drops the still's RIFF header but keeps the image chunk's own id and size, since frame data is
  // itself made of chunks.
  frame.insert(frame.end(), still.begin() + 12, still.end());
  Bytes chunks;
  Bytes vp8x = vp8x_payload(40, 30);
  vp8x[0] = 0x12;  // animation and alpha
  append_chunk(chunks, "VP8X", vp8x);
  // Four bytes of background colour and a two-byte loop count; zero loops means repeating forever.
  append_chunk(chunks, "ANIM", Bytes{0, 0, 0, 0, 0, 0});
  append_chunk(chunks, "ANMF", frame);
  auto anim = decode_animation(riff(chunks), Limits{});
  ASSERT_TRUE(anim.has_value()) << anim.error().describe();
  ASSERT_EQ(anim->frames.size(), 1u);
  EXPECT_EQ(anim->frames[0].timestamp_ms, 70);
  expect_same_visible(frames_[1], anim->frames[0].rgba, "single frame");
}

TEST_F(AnimatedWebp, DeclaredRiffSizeBeyondTheInputIsRefused) {
  Bytes grown = source_;
  // Claims two bytes more than the input holds; the field normally equals the size minus 8.
  put_u32(grown, 4, static_cast<std::uint32_t>(grown.size() - 8 + 2));
  EXPECT_EQ(decode_message(grown), "WebP RIFF 声明长度超过输入");
  // Trailing bytes after the declared RIFF data are not part of the file.
  Bytes trailing = source_;
  trailing.insert(trailing.end(), 6, 0);
  EXPECT_EQ(decode_message(trailing), "decoded");
}

TEST_F(AnimatedWebp, CanvasThatDisagreesWithTheDemuxerIsRefused) {
  // A second VP8X chunk: the walk takes the later canvas, libwebp the first.
  Bytes doubled = source_;
  // The first chunk follows the 12-byte RIFF header; its 8-byte header and 10-byte payload make
  // the 18 bytes copied below.
  const std::size_t vp8x = 12;
  ASSERT_EQ(std::memcmp(&doubled[vp8x], "VP8X", 4), 0);
  Bytes second(doubled.begin() + vp8x, doubled.begin() + vp8x + 18);
  // Byte 4 of the payload is the low byte of the width minus one, so 39 becomes 99.
  second[8 + 4] = 99;  // canvas width 100
  doubled.insert(doubled.end(), second.begin(), second.end());
  // The size field has to cover the added chunk, or it would count as trailing bytes and be
  // ignored.
  put_u32(doubled, 4, static_cast<std::uint32_t>(doubled.size() - 8));
  const std::string message = decode_message(doubled);
  // Either refusal will do: libwebp may reject the second chunk outright, or accept the file with
  // a canvas that differs from the walk's.
  EXPECT_TRUE(message == "RIFF walker 与 demux 动图目录不一致" || message == "WebPDemux 无法解析动图容器") << message;
}

TEST_F(AnimatedWebp, DamagedFrameDataIsADecodeError) {
  // Overwrite the middle of the last frame's bitstream; the container stays consistent.
  Bytes damaged = source_;
  // XOR with a nonzero value changes each of these 32 bytes whatever they held. The final 8 bytes
  // stay as they were.
  for (std::size_t i = damaged.size() - 40; i < damaged.size() - 8; ++i) damaged[i] ^= 0x5A;
  auto r = decode_animation(damaged, Limits{});
  ASSERT_FALSE(r) << "the damaged frame decoded";
  EXPECT_EQ(r.error().kind, EngineError::Kind::Decode);
}

// Needs no tools, as the inputs are built in memory. Apart from the first three, the cases have a
// valid RIFF header, so the walk gets past it and fails on what the case is about.
TEST(WebpAnimWalk, MalformedContainersGetTheirOwnMessages) {
  Bytes vp8x_only, short_vp8x, short_anmf, overlong_chunk, tiny_riff;
  append_chunk(vp8x_only, "VP8X", vp8x_payload(4, 4));
  append_chunk(short_vp8x, "VP8X", Bytes(6, 0));
  append_chunk(short_anmf, "ANMF", Bytes(4, 0));
  append_chunk(overlong_chunk, "VP8X", vp8x_payload(4, 4));
  Bytes overlong = riff(overlong_chunk);
  // Offset 16 is the size field of the first chunk: 12 bytes of RIFF header, then the 4-byte id.
  // The chunk really holds 10 bytes.
  put_u32(overlong, 16, 400);
  // Its RIFF size is 4, too little for an 8-byte chunk header, so there is no chunk to walk and
  // the complaint is about the missing canvas.
  tiny_riff = riff({});
  struct Case {
    const char* name;
    Bytes data;
    const char* message;
  } cases[] = {
      {"too short", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B'}, "WebP RIFF 头非法或截断"},
      {"not RIFF", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, "WebP RIFF 头非法或截断"},
      {"not WEBP", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "WebP RIFF 头非法或截断"},
      {"RIFF size below a chunk header", tiny_riff, "动图 WebP 无法取得有效画布尺寸"},
      {"chunk beyond the RIFF data", overlong, "WebP chunk 数据截断"},
      {"VP8X payload cut short", riff(short_vp8x), "VP8X chunk 截断"},
      {"ANMF header cut short", riff(short_anmf), "ANMF 帧头截断"},
      {"canvas but no frame", riff(vp8x_only), "动图 WebP 无 ANMF 帧"},
      {"neither canvas nor frame", riff(Bytes{'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "动图 WebP 无法取得有效画布尺寸"},
  };
  for (const auto& c : cases) {
    auto r = walk_animation_container(c.data);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), EngineError::decode(InputFormat::WebP, c.message)) << c.name;
    // The full decoder must pass the walk's message on unchanged.
    EXPECT_EQ(decode_message(c.data), c.message) << c.name;
  }
}

TEST(WebpAnimWalk, WithoutVp8xTheCanvasIsTheLargestFrameExtent) {
  Bytes chunks;
  // Offsets here are even, because the header stores them halved and an odd one would shift the
  // expected extent.
  Bytes a = anmf_header(10, 4, 6, 3);  // reaches x 16, y 7
  Bytes b = anmf_header(2, 20, 5, 9);  // reaches x 7, y 29
  // The first frame gets 8 bytes after its header and the second none, so a bare 16-byte header is
  // enough to be counted.
  a.insert(a.end(), 8, 0);
  append_chunk(chunks, "ANMF", a);
  append_chunk(chunks, "ANMF", b);
  auto dir = walk_animation_container(riff(chunks));
  ASSERT_TRUE(dir.has_value()) << dir.error().describe();
  // Each side is a separate maximum: 16 comes from the first frame and 29 from the second.
  EXPECT_EQ(dir->canvas_width, 16u);
  EXPECT_EQ(dir->canvas_height, 29u);
  EXPECT_EQ(dir->frame_count, 2u);
  // With a VP8X chunk its canvas wins, the later of two included.
  Bytes with_vp8x;
  append_chunk(with_vp8x, "VP8X", vp8x_payload(50, 60));
  with_vp8x.insert(with_vp8x.end(), chunks.begin(), chunks.end());
  append_chunk(with_vp8x, "VP8X", vp8x_payload(70, 80));
  dir = walk_animation_container(riff(with_vp8x));
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->canvas_width, 70u);
  EXPECT_EQ(dir->canvas_height, 80u);
  // An over-limit frame count is refused before libwebp looks at the (frame-less) chunks.
  Limits one_frame;
  one_frame.max_frames = 1;
  auto r = decode_animation(riff(with_vp8x), one_frame);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), EngineError::limit(LimitError::frames(2, 1)));
}

TEST(WebpAnimEncode, EachFrameModeGivesAValidAnimationWithItsTimes) {
  KELVANE_REQUIRE(missing_webp_tools());
  const std::vector<RgbaImage> frames = {test_frame(48, 32, 0), test_frame(48, 32, 3), test_frame(48, 32, 6)};
  // The times are starts: 0, 100 and 250, closed by the end time of 400 passed to the encoder,
  // which gives durations of 100, 150 and 150. A TimedFrame views the pixels of its image, so
  // `frames` has to outlive it.
  const std::vector<TimedFrame> timed = {TimedFrame::of(frames[0], 0), TimedFrame::of(frames[1], 100),
                                         TimedFrame::of(frames[2], 250)};
  struct Case {
    WebpFrameMode mode;
    std::uint8_t quality;
    const char* compression;  // expected for every frame; null: lossy or lossless per frame
    // Largest difference allowed in a channel of a visible pixel; 0 demands an exact round trip.
    int max_channel_error;
  } cases[] = {
      {WebpFrameMode::Lossy, 80, nullptr, 64},
      {WebpFrameMode::Lossless, 0, "lossless", 0},
      {WebpFrameMode::NearLossless, 60, "lossless", 16},
      {static_cast<WebpFrameMode>(7), 0, "lossless", 0},  // unknown modes are coded lossless
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string name = "mode " + std::to_string(static_cast<int>(c.mode));
    auto file = encode_animation_with(timed, 48, 32, 400, 2, c.mode, c.quality);
    ASSERT_TRUE(file.has_value()) << name;
    const auto path = dir / "out.webp";
    write_file(path, *file);
    EXPECT_TRUE(webpinfo_accepts(path)) << name;
    const MuxInfo info = mux_info(path);
    EXPECT_TRUE(info.animated) << name;
    EXPECT_EQ(info.width, 48u);
    EXPECT_EQ(info.loop, 2u) << name;
    EXPECT_EQ(info.frames, 3u) << name;
    EXPECT_EQ(info.durations, (std::vector<int>{100, 150, 150})) << name;
    if (c.compression) {
      for (const auto& compression : info.compressions) EXPECT_EQ(compression, c.compression) << name;
    }

    auto back = decode_animation(*file, Limits{});
    ASSERT_TRUE(back.has_value()) << name;
    ASSERT_EQ(back->frames.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f) {
      int worst = 0;
      for (std::size_t i = 0; i < frames[f].rgba.size(); ++i) {
        // Pixels start at multiples of 4, so i | 3 is the alpha byte of the pixel that holds i:
        // for i = 5 it is 7.
        if (frames[f].rgba[i | 3] == 0 && back->frames[f].rgba[i | 3] == 0) continue;
        worst = std::max(worst, std::abs(int{frames[f].rgba[i]} - int{back->frames[f].rgba[i]}));
      }
      EXPECT_LE(worst, c.max_channel_error) << name << " frame " << f;
    }
  }
}

TEST(WebpAnimEncode, BadArgumentsFailBeforeAnythingIsKept) {
  const RgbaImage frame = test_frame(16, 16, 0), other = test_frame(16, 15, 0);
  const std::vector<TimedFrame> good = {TimedFrame::of(frame, 0)};
  // The first frame fits the canvas and the second is one row short, so checking the first frame
  // alone would not be enough.
  const std::vector<TimedFrame> mismatched = {TimedFrame::of(frame, 0), TimedFrame::of(other, 100)};
  // Gives one string for success or failure. The error must hold its text as a std::string for
  // std::get to work.
  const auto message = [](const WebpResult<Bytes>& r) {
    return r ? std::string("encoded") : std::get<std::string>(r.error().value);
  };
  EXPECT_EQ(message(encode_animation_with({}, 16, 16, 100, 0, WebpFrameMode::Lossy, 80)), "动图 WebP 至少需 1 帧");
  // Zero and negative sides are both refused, here and in the next check.
  EXPECT_EQ(message(encode_animation_with(good, 0, 16, 100, 0, WebpFrameMode::Lossy, 80)), "动图画布尺寸非法");
  EXPECT_EQ(message(encode_animation_with(good, 16, -1, 100, 0, WebpFrameMode::Lossy, 80)), "动图画布尺寸非法");
  // A view shorter than its stated size is refused the same way rather than read past its end.
  const std::vector<TimedFrame> short_view = {{ByteView(frame.rgba).first(16 * 15 * 4), 16, 16, 0}};
  // The short view holds 16 * 15 * 4 = 960 bytes where 16 x 16 needs 1024. Lossy and lossless
  // coding must both refuse it and the mismatched frame with the same text.
  for (auto mode : {WebpFrameMode::Lossy, WebpFrameMode::Lossless}) {
    EXPECT_EQ(message(encode_animation_with(mismatched, 16, 16, 200, 0, mode, 80)),
              "动图帧尺寸与画布不一致（路线 A 须喂合成全画布帧）");
    EXPECT_EQ(message(encode_animation_with(short_view, 16, 16, 200, 0, mode, 80)),
              "动图帧尺寸与画布不一致（路线 A 须喂合成全画布帧）");
  }
  // Lossy quality 0 is coded as quality 1, not refused.
  EXPECT_EQ(message(encode_animation_with(good, 16, 16, 100, 0, WebpFrameMode::Lossy, 0)), "encoded");
}

// Sets the two options the tests vary; the others, limits included, keep their defaults.
CompressOptions options_for(QualityMode mode, OutputFormat out) {
  CompressOptions o;
  o.mode = mode;
  o.output_format = out;
  return o;
}

TEST_F(AnimatedWebp, ReencodeInEveryModeKeepsFramesDurationsAndLoop) {
  struct Case {
    QualityMode mode;
    // The quality to be reported if the result reports one; empty for Lossless, which must not
    // report any.
    std::optional<std::uint8_t> lossy_quality;
  } cases[] = {
      {QualityMode::smart(), 82},    {QualityMode::high_fidelity(), 82}, {QualityMode::extreme(), 70},
      {QualityMode::custom(55), 55}, {QualityMode::target_size(1), 78},  {QualityMode::lossless(), std::nullopt},
  };
  for (const auto& c : cases) {
    for (auto output : {OutputFormat::Keep, OutputFormat::Webp}) {
      const std::string name = debug_text(c.mode) + " to " + debug_text(output);
      auto out = pipeline::compress(source_, options_for(c.mode, output));
      ASSERT_TRUE(out.has_value()) << name << ": " << out.error().describe();
      EXPECT_EQ(out->format, ConcreteFormat::Webp) << name;
      EXPECT_EQ(out->input_format, InputFormat::WebP) << name;
      EXPECT_EQ(out->frame_count, 3u) << name;
      EXPECT_EQ(out->width, 40u);
      EXPECT_EQ(out->height, 30u);
      EXPECT_EQ(out->input_size, source_.size());
      EXPECT_EQ(out->output_size, out->data.size());
      // Output size over input size, so a value below 1 means the file shrank.
      EXPECT_DOUBLE_EQ(out->ratio, static_cast<double>(out->data.size()) / static_cast<double>(source_.size()));
      // One attempt in each mode, target_size(1) too: that target is out of reach, yet the call
      // must succeed without a search for a fitting quality.
      EXPECT_EQ(out->attempts, 1);
      EXPECT_FALSE(out->perceptual_score.has_value());

      const auto path = dir_ / "out.webp";
      write_file(path, out->data);
      EXPECT_TRUE(webpinfo_accepts(path)) << name;
      const MuxInfo info = mux_info(path);
      EXPECT_TRUE(info.animated) << name;
      EXPECT_EQ(info.frames, 3u) << name;
      EXPECT_EQ(info.loop, 3u) << name;
      EXPECT_EQ(info.durations, (std::vector<int>{100, 150, 150})) << name;
      // Lossy frames come only from the lossy re-encode (the source is lossless), which reports its
      // quality; libwebp may still pick lossless for some frames of that encode.
      const bool any_lossy =
          std::find(info.compressions.begin(), info.compressions.end(), "lossy") != info.compressions.end();
      // These checks leave room for a result without a quality, as long as no frame is lossy. In
      // Lossless mode a lossy frame would fail either way: it demands a quality that the last
      // check forbids.
      if (any_lossy) {
        EXPECT_TRUE(out->quality.has_value()) << name;
      }
      if (out->quality) {
        EXPECT_EQ(out->quality, c.lossy_quality) << name;
      }
      if (!c.lossy_quality) {
        EXPECT_FALSE(out->quality.has_value()) << name;
      }
    }
  }
}

TEST_F(AnimatedWebp, CustomQualityGivesTheLossyFileAtThatQuality) {
  // No near-lossless trial in Custom mode: a photo-like animation stays lossy at the asked quality.
  TempDir dir;
  std::vector<RgbaImage> big;
  // Phases 0, 4, 8 and 12 put the 40-pixel square at x = 0, 20, 40 and 60.
  for (std::uint32_t i = 0; i < 4; ++i) big.push_back(test_frame(160, 120, i * 4));
  // Scrambles red with a value computed from the byte index, the same in each run and each frame.
  // Such noise is costly to store losslessly, which leaves the lossy file room to be smaller than
  // the source.
  for (auto& f : big)
    for (std::size_t i = 0; i < f.rgba.size(); i += 4) f.rgba[i] ^= static_cast<std::uint8_t>((i * 2654435761u) >> 27);
  const Bytes source = img2webp_animation(dir, big, {50, 50, 50, 50}, 0);
  auto out = pipeline::compress(source, options_for(QualityMode::custom(60), OutputFormat::Webp));
  ASSERT_TRUE(out.has_value()) << out.error().describe();
  // Stricter than the test above: the quality must be present, so the lossy encode itself has to
  // be the result.
  EXPECT_EQ(out->quality, std::optional<std::uint8_t>(60));
  EXPECT_LT(out->data.size(), source.size());
  write_file(dir / "out.webp", out->data);
  const MuxInfo info = mux_info(dir / "out.webp");
  EXPECT_EQ(info.loop, 0u);
  EXPECT_EQ(info.durations, (std::vector<int>{50, 50, 50, 50}));
}

TEST_F(AnimatedWebp, IccProfileIsCarriedOverUnlessStripped) {
  const Bytes profile = test::profile_like(300, 7);
  write_file(dir_ / "p.icc", profile);
  write_file(dir_ / "src.webp", source_);
  // webpmux adds the profile to the finished animation, so the input differs from source_ by its
  // metadata and not by its frames.
  auto run = run_tool({"webpmux", "-set", "icc", (dir_ / "p.icc").string(), (dir_ / "src.webp").string(), "-o",
                       (dir_ / "icc.webp").string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Bytes with_icc = read_file(dir_ / "icc.webp");
  for (bool strip : {false, true}) {
    auto o = options_for(QualityMode::lossless(), OutputFormat::Keep);
    o.strip_icc = strip;
    auto out = pipeline::compress(with_icc, o);
    ASSERT_TRUE(out.has_value()) << out.error().describe();
    // Kept means byte for byte the same profile; stripped means the chunk is absent, not empty.
    EXPECT_EQ(webp_decode::get_chunk(out->data, "ICCP"), strip ? std::nullopt : std::optional<Bytes>(profile)) << strip;
  }
}

TEST_F(AnimatedWebp, GifOutputIsRefusedAndStillOutputsTakeTheFirstFrame) {
  auto gif = pipeline::compress(source_, options_for(QualityMode::smart(), OutputFormat::Gif));
  ASSERT_FALSE(gif.has_value());
  EXPECT_EQ(gif.error(), EngineError::unsupported("仅 GIF 输入支持 GIF 输出（非 GIF → GIF 转换未实现）"));

  // The animation is decoded (under its limits) before any still path runs.
  for (auto output : {OutputFormat::Png, OutputFormat::Jpeg, OutputFormat::Avif, OutputFormat::Tiff}) {
    auto o = options_for(QualityMode::smart(), output);
    // One below the source's three frames. The limit error shows that the whole animation counts,
    // although a still output uses a single frame.
    o.limits.max_frames = 2;
    auto r = pipeline::compress(source_, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), EngineError::limit(LimitError::frames(3, 2))) << debug_text(output);
  }

  // Lossless still outputs hold exactly the first composited frame (read back by ImageMagick).
  auto first = decode_animation(source_, Limits{});
  ASSERT_TRUE(first.has_value());
  for (auto [output, format, ext] : {std::tuple{OutputFormat::Png, ConcreteFormat::Png, "png"},
                                     std::tuple{OutputFormat::Tiff, ConcreteFormat::Tiff, "tiff"}}) {
    auto still = pipeline::compress(source_, options_for(QualityMode::lossless(), output));
    ASSERT_TRUE(still.has_value()) << still.error().describe();
    EXPECT_EQ(still->format, format);
    EXPECT_EQ(still->width, 40u);
    // Accepts a missing frame count as well as a count of 1.
    EXPECT_FALSE(still->frame_count.has_value() && *still->frame_count > 1);
    const auto file = dir_ / (std::string("first.") + ext);
    write_file(file, still->data);
    // Turns the still into raw 8-bit RGBA, the same layout as the decoded frame, so the bytes can
    // be compared directly.
    auto conv = run_tool({"/usr/bin/convert", file.string(), "-depth", "8", (dir_ / "back.rgba").string()});
    ASSERT_EQ(conv.exit_code, 0) << conv.output;
    expect_same_visible(first->frames[0], read_file(dir_ / "back.rgba"), ext);
  }
  // Lossy still outputs get the first frame's canvas size in their own format.
  for (auto [output, format] :
       {std::pair{OutputFormat::Avif, ConcreteFormat::Avif}, std::pair{OutputFormat::Jpeg, ConcreteFormat::Jpeg}}) {
    // Pixels are not compared here: the coding is lossy and JPEG has no alpha channel.
    auto still = pipeline::compress(source_, options_for(QualityMode::high_fidelity(), output));
    ASSERT_TRUE(still.has_value()) << still.error().describe();
    EXPECT_EQ(still->format, format);
    EXPECT_EQ(still->width, 40u);
    EXPECT_EQ(still->height, 30u);
  }
}

// Smooth frames with a moving flat square, where near-lossless coding beats lossy coding; only
// the square changes, so the encoder codes small sub-frames after the first.
RgbaImage smooth_frame(std::uint32_t w, std::uint32_t h, std::uint32_t phase) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(img.pixel_count() * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.rgba[(std::size_t{y} * w + x) * 4];
      // A 40 x 40 square that moves one pixel right per phase. At phase 99 it ends at x = 138,
      // still inside both widths used below.
      const bool square = x >= phase && x < phase + 40 && y >= 50 && y < 90;
      // At up to 210 x 200 the gradients stay within a byte without wrapping: red reaches 209,
      // green 104, and blue falls from 200 to 151. A wrap would add a hard edge to the smooth
      // picture.
      p[0] = square ? 255 : static_cast<std::uint8_t>(10 + y);
      p[1] = square ? 255 : static_cast<std::uint8_t>(x / 2);
      p[2] = square ? 255 : static_cast<std::uint8_t>(200 - y / 4);
      p[3] = 255;
    }
  return img;
}

// Runs the same content just below and just above the pixel budget and compares Smart with Custom
// 82, which serves as the plain lossy reference because it skips the trial.
TEST(AnimatedPath, NearLosslessTrialOnlyUpToFourMegapixelsOfFramesAndNeverInCustom) {
  // 100 frames of 200 x 200 are 4,000,000 frame pixels (tried); 210 x 200 are 4,200,000 (not).
  for (std::uint32_t width : {200u, 210u}) {
    std::vector<RgbaImage> frames;
    std::vector<TimedFrame> timed;
    frames.reserve(100);
    for (std::uint32_t i = 0; i < 100; ++i) frames.push_back(smooth_frame(width, 200, i));
    for (std::uint32_t i = 0; i < 100; ++i)
      timed.push_back(TimedFrame::of(frames[i], static_cast<std::int32_t>(i * 40)));
    // Starts step by 40 ms up to 3960 and the end is 4000, so each frame lasts 40 ms.
    auto source =
        encode_animation_with(timed, static_cast<std::int32_t>(width), 200, 4000, 0, WebpFrameMode::Lossy, 100);
    ASSERT_TRUE(source.has_value());
    // A large unknown chunk makes either re-encode small enough to replace the input.
    append_chunk(*source, "ZZZZ", Bytes(400'000, 0));
    // Brings the added chunk inside the declared RIFF size; otherwise it would be trailing data
    // and not part of the file.
    put_u32(*source, 4, static_cast<std::uint32_t>(source->size() - 8));

    auto smart = pipeline::compress(*source, options_for(QualityMode::smart(), OutputFormat::Webp));
    auto custom = pipeline::compress(*source, options_for(QualityMode::custom(82), OutputFormat::Webp));
    ASSERT_TRUE(smart.has_value() && custom.has_value());
    // Fatal, because the comparisons below mean nothing unless the Custom result is the lossy
    // encode.
    ASSERT_EQ(custom->quality, std::optional<std::uint8_t>(82)) << "Custom keeps the lossy file";
    ASSERT_LT(custom->data.size(), source->size());
    // Within the budget the trial runs and its file is kept for being smaller; a near-lossless
    // result reports no quality.
    if (width == 200) {
      EXPECT_FALSE(smart->quality.has_value()) << "the near-lossless file won";
      EXPECT_LT(smart->data.size(), custom->data.size());
    } else {
      // Over the budget Smart falls back to its lossy quality of 82, so even the bytes must equal
      // Custom's.
      EXPECT_EQ(smart->quality, std::optional<std::uint8_t>(82));
      EXPECT_EQ(smart->data, custom->data) << "Smart and Custom 82 are the same lossy encode";
    }
    EXPECT_EQ(smart->frame_count, 100u);
  }
}

}  // namespace
}  // namespace kelvane::webp_encoder
