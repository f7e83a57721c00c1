#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "kelvane_engine.h"

namespace {

kelvane_result poisoned() {
  kelvane_result r;
  std::memset(&r, 0xAB, sizeof r);
  return r;
}

void expect_zeroed(const kelvane_result& r) {
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.len, 0u);
  EXPECT_EQ(r.capacity, 0u);
  EXPECT_EQ(r.format, 0u);
  EXPECT_EQ(r.width, 0u);
  EXPECT_EQ(r.height, 0u);
  EXPECT_EQ(r.input_size, 0u);
  EXPECT_EQ(r.output_size, 0u);
  EXPECT_EQ(r.ratio, 0.0);
  EXPECT_EQ(r.quality, 0);
  EXPECT_EQ(r.has_quality, 0);
  EXPECT_EQ(r.attempts, 0);
  EXPECT_EQ(r.progressive, 0);
  EXPECT_EQ(r.perceptual_score, -1.0);
}

const std::uint8_t kJunk[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};

TEST(FlatInterface, Versions) {
  EXPECT_EQ(kelvane_capi_abi_version(), 7u);
  EXPECT_STREQ(kelvane_engine_version(), "0.1.0");
  // One text for the whole process, also when first asked from several threads.
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = kelvane_engine_version(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, kelvane_engine_version());
}

TEST(FlatInterface, CompressArgumentChecks) {
  kelvane_options o{};
  // A null result pointer is refused without touching anything.
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, nullptr), 10u);

  kelvane_result r = poisoned();
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, nullptr, &r), 10u);
  expect_zeroed(r);

  r = poisoned();
  EXPECT_EQ(kelvane_compress(nullptr, 5, &o, &r), 10u);
  expect_zeroed(r);

  // A null source of length 0 is an empty input: it reaches the pipeline and fails to decode.
  r = poisoned();
  EXPECT_EQ(kelvane_compress(nullptr, 0, &o, &r), 1u);
  expect_zeroed(r);

  r = poisoned();
  o.reserved = 1;
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 4u);
  expect_zeroed(r);
  o.reserved = 0;

  struct Case {
    std::uint32_t mode, format;
  } out_of_range[] = {{6, 0}, {99, 0}, {0, 7}, {0, 0xFFFFFFFF}};
  for (auto c : out_of_range) {
    r = poisoned();
    o.mode = c.mode;
    o.output_format = c.format;
    EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 4u) << c.mode << "/" << c.format;
    expect_zeroed(r);
  }
}

TEST(FlatInterface, CompressOptionChecksAndLimits) {
  kelvane_result r = poisoned();
  kelvane_options o{};
  o.mode = KELVANE_MODE_CUSTOM;
  for (std::uint8_t q : {0, 101, 255}) {
    o.quality = q;
    EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 4u);
    expect_zeroed(r);
  }
  o.mode = KELVANE_MODE_TARGET_SIZE;
  o.target_bytes = 0;
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 4u);
  // Size limits come before recognising the format.
  o = kelvane_options{};
  o.max_input_bytes = sizeof kJunk - 1;
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 2u);
  expect_zeroed(r);
  o.max_input_bytes = 0;
  o.max_memory_bytes = 2 * sizeof kJunk - 1;
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 2u);
  // Unrecognised bytes within the limits: a decode error.
  o.max_memory_bytes = 2 * sizeof kJunk;
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 1u);
  expect_zeroed(r);
}

TEST(FlatInterface, EncodeRgbaGeometry) {
  kelvane_options o{};
  o.output_format = KELVANE_OUTPUT_PNG;
  std::vector<std::uint8_t> px(64, 0x80);
  kelvane_result r = poisoned();
  EXPECT_EQ(kelvane_encode_rgba(px.data(), 16, 2, 2, 8, &o, nullptr), 10u);
  EXPECT_EQ(kelvane_encode_rgba(px.data(), 16, 2, 2, 8, nullptr, &r), 10u);
  expect_zeroed(r);
  EXPECT_EQ(kelvane_encode_rgba(nullptr, 16, 2, 2, 8, &o, &r), 10u);
  struct Case {
    std::uint64_t len;
    std::uint32_t w, h;
    std::uint64_t stride;
  } bad[] = {
      {16, 0, 2, 8},             // no width
      {16, 2, 0, 8},             // no height
      {16, 2, 2, 7},             // stride below a row
      {15, 2, 2, 8},             // one byte short
      {19, 2, 2, 12},            // padded rows: needs 12 + 8
      {64, 2, 3, UINT64_MAX / 2},  // length computation overflows
  };
  for (auto c : bad) {
    r = poisoned();
    EXPECT_EQ(kelvane_encode_rgba(px.data(), c.len, c.w, c.h, c.stride, &o, &r), 12u) << c.len << " " << c.stride;
    expect_zeroed(r);
  }
  // Geometry passes; a reserved word is then refused.
  o.reserved = 3;
  r = poisoned();
  EXPECT_EQ(kelvane_encode_rgba(px.data(), 20, 2, 2, 12, &o, &r), 4u);
  expect_zeroed(r);
}

TEST(FlatInterface, EncodeGifFramesGeometry) {
  std::vector<std::uint8_t> px(2 * 2 * 4 * 2, 0x40);
  std::uint16_t delays[2] = {10, 10};
  kelvane_result r = poisoned();
  EXPECT_EQ(kelvane_encode_gif_frames(px.data(), px.size(), delays, 2, 2, 2, 2, 0, 0, 0, nullptr), 10u);
  EXPECT_EQ(kelvane_encode_gif_frames(nullptr, px.size(), delays, 2, 2, 2, 2, 0, 0, 0, &r), 10u);
  expect_zeroed(r);
  EXPECT_EQ(kelvane_encode_gif_frames(px.data(), px.size(), nullptr, 2, 2, 2, 2, 0, 0, 0, &r), 10u);
  struct Case {
    std::uint64_t len, delay_count;
    std::uint32_t w, h, frames;
  } bad[] = {
      {32, 1, 2, 2, 2},        // delays and frames disagree
      {0, 0, 2, 2, 0},         // no frames
      {32, 2, 0, 2, 2},        // zero width
      {32, 2, 65536, 2, 2},    // side too long
      {32, 2, 2, 65536, 2},
      {31, 2, 2, 2, 2},        // one byte short
      {33, 2, 2, 2, 2},        // one byte over
  };
  for (auto c : bad) {
    r = poisoned();
    EXPECT_EQ(kelvane_encode_gif_frames(px.data(), c.len, delays, c.delay_count, c.w, c.h, c.frames, 0, 0, 0, &r), 12u)
        << c.len << " " << c.w << "x" << c.h << " " << c.frames;
    expect_zeroed(r);
  }
  // Modes above Lossless do not exist for frames.
  r = poisoned();
  EXPECT_EQ(kelvane_encode_gif_frames(px.data(), px.size(), delays, 2, 2, 2, 2, 0, 5, 0, &r), 4u);
  expect_zeroed(r);
}

TEST(FlatInterface, XmpArgumentChecks) {
  kelvane_result r = poisoned();
  EXPECT_EQ(kelvane_xmp_extract(kJunk, sizeof kJunk, nullptr), 10u);
  EXPECT_EQ(kelvane_xmp_extract(nullptr, 3, &r), 10u);
  expect_zeroed(r);
  r = poisoned();
  EXPECT_EQ(kelvane_xmp_extract(kJunk, 0, &r), 12u);
  expect_zeroed(r);
  const std::uint8_t packet[] = {'<', 'x', '/', '>'};
  EXPECT_EQ(kelvane_xmp_inject(kJunk, sizeof kJunk, packet, sizeof packet, nullptr), 10u);
  r = poisoned();
  EXPECT_EQ(kelvane_xmp_inject(nullptr, 3, packet, sizeof packet, &r), 10u);
  expect_zeroed(r);
  EXPECT_EQ(kelvane_xmp_inject(kJunk, sizeof kJunk, nullptr, 2, &r), 10u);
  EXPECT_EQ(kelvane_xmp_inject(kJunk, 0, packet, sizeof packet, &r), 12u);
  EXPECT_EQ(kelvane_xmp_inject(kJunk, sizeof kJunk, packet, 0, &r), 12u);
  expect_zeroed(r);
}

TEST(FlatInterface, BufferFreeIsSafeOnZeroedAndTwice) {
  kelvane_buffer_free(nullptr);
  kelvane_result r{};
  kelvane_buffer_free(&r);
  r.data = static_cast<std::uint8_t*>(std::malloc(8));
  r.len = 8;
  r.capacity = 8;
  r.width = 5;
  kelvane_buffer_free(&r);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.len, 0u);
  EXPECT_EQ(r.capacity, 0u);
  EXPECT_EQ(r.width, 5u);  // the other fields stay
  kelvane_buffer_free(&r);
}

}  // namespace
