/*
 * Checks the LZW encoder at three levels: exact bytes for tiny inputs, code widths and clear codes
 * in a long stream, and whole images built into GIFs and decoded again. The width test relies on
 * codes_with_widths, which tracks only the table's size and never rebuilds the strings, so it
 * shows the layout of the codes but not their meaning. The pixels are compared only in the last
 * test.
 */
#include "gif/lzw.h"

#include <gtest/gtest.h>

#include <random>

#include "gif/gif_decode.h"
#include "gif_fixture.h"

namespace kelvane {
namespace {

TEST(GifLzw, SmallStreamsBitForBit) {
  // Clear code 4, then end code 5, three bits each from the low end: 4 | 5 << 3 = 0x2C.
  EXPECT_EQ(lzw::encode({}, 2), (Bytes{0x2C}));
  const Bytes zero{0};
  EXPECT_EQ(lzw::encode(zero, 2), (Bytes{0x44, 0x01}));
  const Bytes some{0, 1, 1, 0, 3, 3, 3, 3, 2};
  // Code sizes outside 2 to 8 give the same stream as the nearest bound.
  EXPECT_EQ(lzw::encode(some, 0), lzw::encode(some, 2));
  EXPECT_EQ(lzw::encode(some, 1), lzw::encode(some, 2));
  EXPECT_EQ(lzw::encode(some, 12), lzw::encode(some, 8));
}

// Reads the codes back with a plain bit reader, widths following the encoder's schedule, to show
// where the width changes and where the clear codes fall.
std::vector<std::pair<unsigned, unsigned>> codes_with_widths(const Bytes& stream, unsigned m, std::size_t count) {
  std::vector<std::pair<unsigned, unsigned>> out;
  std::size_t bitpos = 0;
  unsigned width = m + 1, next = (1u << m) + 2;
  bool first = true;
  while (out.size() < count) {
    unsigned code = 0;
    // There is no bounds check, so the stream must hold at least `count` codes.
    for (unsigned b = 0; b < width; ++b, ++bitpos) code |= ((stream[bitpos / 8] >> (bitpos % 8)) & 1u) << b;
    out.emplace_back(code, width);
    if (code == (1u << m)) {
      width = m + 1;
      next = (1u << m) + 2;
      first = true;
      continue;
    }
    // The first code after a clear has no predecessor to pair with, so it adds no table entry.
    if (first) {
      first = false;
      continue;
    }
    if (next < 4096) ++next;
    if (next == (1u << width) && width < 12) ++width;
  }
  return out;
}

TEST(GifLzw, WidthGrowsAfterCode512AndAFullTableClears) {
  // Distinct pairs keep every emitted code a new string.
  Bytes data;
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
  const Bytes stream = lzw::encode(data, 8);
  auto codes = codes_with_widths(stream, 8, 5000);
  EXPECT_EQ(codes[0], std::make_pair(256u, 9u));
  // With m = 8, `next` is 258 after codes[1] and 257 + i after codes[i], so it reaches 512 at
  // codes[255] and the following code is the first of 10 bits.
  for (int i = 1; i <= 255; ++i) EXPECT_EQ(codes[i].second, 9u) << i;
  EXPECT_EQ(codes[256].second, 10u);
  std::size_t clear_at = 0;
  // Starts at 1 to pass over the opening clear code.
  for (std::size_t i = 1; i < codes.size(); ++i)
    if (codes[i].first == 256) {
      clear_at = i;
      break;
    }
  ASSERT_GT(clear_at, 0u);
  EXPECT_EQ(codes[clear_at].second, 12u);
  EXPECT_EQ(codes[clear_at + 1].second, 9u);
}

TEST(GifLzw, GiflibDecodesWhatWeEncode) {
  std::mt19937 rng(11);
  struct Case {
    unsigned colours;
    std::uint16_t w, h;
    bool runs;
  };
  for (Case c : {Case{2, 1, 1, false}, Case{4, 61, 37, true}, Case{16, 300, 200, false}, Case{256, 512, 300, false},
                 Case{256, 640, 480, true}, Case{128, 1, 5000, false}}) {
    SCOPED_TRACE(testing::Message() << c.colours << " colours " << c.w << "x" << c.h);
    test::FixtureGif g;
    g.width = c.w;
    g.height = c.h;
    g.global_palette = test::ramp_palette(c.colours);
    test::FixtureFrame f;
    f.width = c.w;
    f.height = c.h;
    std::uint8_t v = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.w) * c.h; ++i) {
      if (!c.runs || rng() % 17 == 0) v = static_cast<std::uint8_t>(rng() % c.colours);
      f.indices.push_back(v);
    }
    g.frames = {f};
    auto anim = gif_decode::decode(test::build_gif(g), Limits{});
    ASSERT_TRUE(anim) << anim.error().describe();
    EXPECT_EQ(anim->frames[0].raw.indices, f.indices);
  }
}

}  // namespace
}  // namespace kelvane
