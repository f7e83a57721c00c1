/*
 * Checks the GIF writer byte by byte and the frame strategies by round trip. The first tests
 * compare headers, tables and sub-blocks with exact offsets. The later ones follow the path of an
 * optimised file: render_list turns an animation into entries to write, a strategy assembles a
 * file from them, and decodes_to decodes that file and compares it with the runs from
 * coalesce_frames. Entries and runs are merged by different rules, so their counts may differ
 * while the shown animation is the same.
 */
#include "gif/gif_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "gif/gif_decode.h"
#include "gif/gif_strategies.h"
#include "gif/lzw.h"
#include "gif_fixture.h"

namespace kelvane::gif_encoder {
namespace {

// Makes an animation with no frames yet. The flag is taken from `a.palette` because the parameter
// has already been moved from.
GifAnimation screen(std::uint16_t w, std::uint16_t h, Bytes palette) {
  GifAnimation a;
  a.width = w;
  a.height = h;
  a.palette = std::move(palette);
  a.global_table_flag = a.palette.empty() ? 0 : 1;
  return a;
}

TEST(GifWriter, HeaderTablesAndLoopBlock) {
  struct Case {
    std::size_t entries;
    std::uint8_t packed;
    std::size_t table_bytes;
  };
  // A table is padded to a power of two of at least 2 entries, and the low three bits of the
  // packed byte hold that power less one. 129 entries grow to 256, so 768 bytes and 7; 3 grow to
  // 4, so 12 bytes and 1. Without a table the whole byte is 0.
  for (Case c : {Case{256, 0xF7, 768}, Case{129, 0xF7, 768}, Case{3, 0xF1, 12}, Case{1, 0xF0, 6}, Case{0, 0x00, 0}}) {
    SCOPED_TRACE(c.entries);
    // The entries are filled with 7 so that the zero padding checked below can be told from real
    // colours.
    Bytes table(c.entries * 3, 7);
    GifAnimation a = screen(5, 4, table);
    Bytes out;
    write_header(out, a, table, 2, false);
    // 13 bytes are the 6-byte signature and the 7-byte screen descriptor; the colour table follows
    // directly.
    ASSERT_EQ(out.size(), 13 + c.table_bytes);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "GIF89a");
    EXPECT_EQ(out[6], 5);
    EXPECT_EQ(out[8], 4);
    EXPECT_EQ(out[10], c.packed);
    // The index 2 passed in is written only when there is a table for it to refer to.
    EXPECT_EQ(out[11], c.entries ? 2 : 0);
    for (std::size_t i = 13 + c.entries * 3; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << i;
  }
  // Loop forever, a finite count, and a file that plays once (no loop block at all).
  struct Loop {
    std::uint16_t finite, count;
    // The loop count expected in the file, or -1 when no loop block may be written.
    int written;
  };
  for (Loop l : {Loop{0, 0, 0}, Loop{1, 3, 3}, Loop{1, 0, -1}}) {
    GifAnimation a = screen(1, 1, {});
    a.loop_finite = l.finite;
    a.loop_count = l.count;
    Bytes out;
    write_header(out, a, {}, 0, true);
    if (l.written < 0) {
      EXPECT_EQ(out.size(), 13u);
      continue;
    }
    // The block takes 19 bytes: 3 of introducer, 11 of name, then a length, an id, two count bytes
    // and a terminator. That puts the low count byte at 13 + 3 + 11 + 2 = 29 and the terminator at
    // 31.
    ASSERT_EQ(out.size(), 13u + 19);
    EXPECT_EQ(std::string(out.begin() + 16, out.begin() + 27), "NETSCAPE2.0");
    EXPECT_EQ(out[29], l.written);
    EXPECT_EQ(out[31], 0);
  }
}

// The shortest prefix of fixed random bytes whose code stream has exactly `wanted` bytes; empty
// when the lengths skip that value.
Bytes indices_with_code_length(std::size_t wanted) {
  // One more index can add more than one byte to the stream, so a seed may jump over the wanted
  // length; the next seed then gets a try. std::mt19937 gives the same numbers on each platform,
  // so the result is repeatable.
  for (unsigned seed = 1; seed < 40; ++seed) {
    std::mt19937 rng(seed);
    Bytes all(4000);
    for (auto& v : all) v = static_cast<std::uint8_t>(rng());
    for (std::size_t n = 1; n <= all.size(); ++n) {
      const std::size_t len = lzw::encode(ByteView(all).first(n), 8).size();
      if (len == wanted) return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
      // Longer prefixes do not give shorter streams, so this seed has nothing more to offer.
      if (len > wanted) break;
    }
  }
  return {};
}

TEST(GifWriter, FrameBlocksTablesAndSubBlocks) {
  EncodedGifFrame f;
  f.left = 1;
  f.top = 2;
  f.width = 2;
  f.height = 1;
  f.indices = {0, 2};
  f.local = 1;
  f.palette = {9, 9, 9, 8, 8, 8, 7, 7, 7};
  f.table_bits = 2;
  f.min_code_size = 2;
  f.transparent = 1;
  f.transparent_index = 2;
  f.disposal = 2;
  f.delay = 300;
  Bytes out;
  write_frame(out, f);
  // The fourth byte joins disposal 2, shifted left by two, with the transparency flag: 8 + 1 = 9.
  // The delay of 300 is 0x012C, low byte first, and the transparent index 2 follows it.
  const Bytes gce{0x21, 0xF9, 0x04, 0x09, 0x2C, 0x01, 0x02, 0x00};
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), gce);
  EXPECT_EQ(out[8], 0x2C);
  // The descriptor's last byte: 0x80 marks a local table and the low bits hold `table_bits` less
  // one, so 2 gives 0x81 and a table of 4 entries. The three colours are therefore padded with one
  // black entry.
  EXPECT_EQ(out[17], 0x81);
  EXPECT_EQ(Bytes(out.begin() + 18, out.begin() + 30), (Bytes{9, 9, 9, 8, 8, 8, 7, 7, 7, 0, 0, 0}));
  EXPECT_EQ(out[30], 2);

  f.table_bits = 0;
  f.palette = {1, 2, 3};
  out.clear();
  write_frame(out, f);
  // Zero table bits still give the smallest table the format allows, two entries, so the one
  // colour is followed by a black one.
  EXPECT_EQ(out[17], 0x80);
  EXPECT_EQ(Bytes(out.begin() + 18, out.begin() + 24), (Bytes{1, 2, 3, 0, 0, 0}));

  f.local = 0;
  f.min_code_size = 8;
  // A sub-block holds at most 255 bytes. These two lengths fill one exactly and spill a single
  // byte into a second.
  for (std::size_t length : {std::size_t{255}, std::size_t{256}}) {
    f.indices = indices_with_code_length(length);
    ASSERT_FALSE(f.indices.empty()) << length;
    f.width = static_cast<std::uint16_t>(f.indices.size());
    out.clear();
    write_frame(out, f);
    // Offset of the first sub-block's length byte: 8 bytes of control block, 10 of image
    // descriptor and 1 of code size. No local table lies between, since `local` is now 0.
    const std::size_t data = 8 + 10 + 1;
    EXPECT_EQ(out[data], 255);
    if (length == 255) {
      EXPECT_EQ(out.size(), data + 1 + 255 + 1);
    } else {
      EXPECT_EQ(out[data + 256], 1);
      EXPECT_EQ(out.size(), data + 1 + 255 + 2 + 1);
    }
    EXPECT_EQ(out.back(), 0);
  }
}

// The canvas is composited from a cleared screen, so it is right only for a frame that does not
// build on an earlier one; the tests therefore use frames that fill the screen.
GifFrame solid_frame(std::uint16_t w, std::uint16_t h, const Bytes& palette, std::uint8_t index, std::uint8_t disposal,
                     std::uint16_t delay) {
  GifFrame f;
  f.width = w;
  f.height = h;
  f.delay = delay;
  f.raw.indices.assign(static_cast<std::size_t>(w) * h, index);
  f.raw.palette = palette;
  f.raw.width = w;
  f.raw.height = h;
  f.raw.disposal = disposal;
  f.canvas.assign(static_cast<std::size_t>(w) * h * 4, 0);
  composite_frame(f.canvas, w, f.raw);
  return f;
}

TEST(GifWriter, RenderListMergesOnlyKeptIdenticalScreens) {
  const Bytes pal = test::ramp_palette(4);
  GifAnimation a = screen(2, 2, pal);
  a.frames = {solid_frame(2, 2, pal, 1, 1, 10), solid_frame(2, 2, pal, 1, 1, 20), solid_frame(2, 2, pal, 1, 2, 30),
              solid_frame(2, 2, pal, 1, 1, 40)};
  // All four frames look the same. The first two are kept on screen and merge to 10 + 20 = 30; the
  // third has disposal 2 and stays separate, and the fourth is drawn after the clearing.
  auto entries = render_list(a);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].delay, 30);
  EXPECT_EQ(entries[1].delay, 30);
  EXPECT_EQ(entries[2].delay, 40);
  // After the disposal-2 frame the screen was cleared.
  EXPECT_EQ(entries[2].before, Bytes(16, 0));

  // A stretch whose delays pass 65535 continues in a further entry instead of losing time.
  a.frames = {solid_frame(2, 2, pal, 1, 1, 40000), solid_frame(2, 2, pal, 1, 1, 30000),
              solid_frame(2, 2, pal, 1, 1, 20000)};
  // 40000 + 30000 would pass 65535, so the second frame opens a new entry, which the third joins:
  // 30000 + 20000 = 50000.
  entries = render_list(a);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].delay, 40000);
  EXPECT_EQ(entries[1].delay, 50000);
  // Runs have wider delays than the file format, so the same stretch is one run of 90000. The two
  // written entries must decode to exactly that.
  const auto runs = coalesce_frames(a.frames);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].delay, 90000u);
  auto file = assemble_keep_indices(a, entries);
  ASSERT_TRUE(file);
  EXPECT_TRUE(decodes_to(*file, runs, Limits{}));
}

TEST(GifWriter, DecodesToComparesCanvasesAndDelays) {
  const Bytes pal = test::ramp_palette(4);
  GifAnimation a = screen(2, 1, pal);
  a.frames = {solid_frame(2, 1, pal, 1, 1, 10), solid_frame(2, 1, pal, 2, 1, 20)};
  auto file = assemble_keep_indices(a, render_list(a));
  ASSERT_TRUE(file);
  auto runs = coalesce_frames(a.frames);
  EXPECT_TRUE(decodes_to(*file, runs, Limits{}));
  runs[1].delay = 21;
  EXPECT_FALSE(decodes_to(*file, runs, Limits{}));
  // The right delay is put back first, so that the canvas is the only thing that differs in the
  // next check.
  runs[1].delay = 20;
  Bytes other = a.frames[0].canvas;
  runs[1].canvas = other;
  EXPECT_FALSE(decodes_to(*file, runs, Limits{}));
  Limits tight;
  // The file has two frames, so decoding fails under this limit, and decodes_to must answer false
  // even though the content matches.
  tight.max_frames = 1;
  EXPECT_FALSE(decodes_to(*file, coalesce_frames(a.frames), tight));
}

TEST(GifStrategies, TableHelpers) {
  const Bytes table{10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40};
  const Bytes idx{3, 1, 3, 9};
  // Old entries 1 and 3 are used and 2 is kept for transparency; in ascending order they become 0,
  // 1 and 2. Index 9 lies outside the 4-entry table and is mapped to 0.
  CompactTable c = compact_palette(table, idx, true, 2);
  EXPECT_EQ(c.table, (Bytes{20, 20, 20, 30, 30, 30, 40, 40, 40}));
  EXPECT_EQ(c.indices, (Bytes{2, 0, 2, 0}));
  EXPECT_TRUE(c.transparent);
  EXPECT_EQ(c.transparent_index, 1);
  // With no valid index in use, the table still gets one black entry instead of being empty.
  EXPECT_EQ(compact_palette(table, Bytes{9}, false, 0).table, (Bytes{0, 0, 0}));

  // Transparent index unused: it sorts last; ties keep ascending order.
  const Bytes used{2, 2, 0, 1, 1, 2};
  // Index 2 occurs three times, 1 twice and 0 once, so the new order is 2, 1, 0, then 3.
  auto f = usage_sorted_local_palette(Rect{0, 0, 6, 1}, used, true, 3, table, 5);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->palette, (Bytes{30, 30, 30, 20, 20, 20, 10, 10, 10, 40, 40, 40}));
  EXPECT_EQ(f->indices, (Bytes{0, 0, 2, 1, 1, 0}));
  EXPECT_EQ(f->transparent_index, 3);
  // The cost counts the bytes of the local table, 4 * 3 = 12, and those of the code stream.
  EXPECT_EQ(f->cost, 12 + lzw::encode(f->indices, 2).size());

  // 256 colours fit; 256 colours plus unchanged pixels do not.
  const std::uint32_t W = 256;
  Bytes prev(W * 2 * 4, 0), cur(W * 2 * 4, 0);
  for (std::uint32_t x = 0; x < W; ++x) {
    cur[x * 4] = static_cast<std::uint8_t>(x);
    // The opaque alpha makes even x = 0 differ from `prev`, so the first row holds 256 changed
    // colours. The second row stays equal to `prev`.
    cur[x * 4 + 3] = 255;
  }
  EXPECT_TRUE(exact_rect_palette(Rect{0, 0, 256, 1}, W, &prev, cur));
  // The unchanged second row needs a transparent index on top of the 256 colours, which would be a
  // 257th entry.
  EXPECT_FALSE(exact_rect_palette(Rect{0, 0, 256, 2}, W, &prev, cur));
  auto t = exact_rect_palette(Rect{0, 0, 3, 2}, W, &prev, cur);
  ASSERT_TRUE(t);
  // The three changed pixels take indices 0 to 2 and the three unchanged ones share the next free
  // index, 3.
  EXPECT_EQ(t->indices, (Bytes{0, 1, 2, 3, 3, 3}));
  EXPECT_EQ(t->transparent_index, 3);
}

TEST(GifStrategies, ChooseFrameVariantTakesOnlyStrictlyCheaper) {
  // One colour against a 4-entry table: the global variants cost as much as the local ones
  // without their table, so a global variant wins.
  const Bytes table = test::ramp_palette(4);
  const Bytes idx(64, 1);
  auto f = choose_frame_variant(Rect{0, 0, 8, 8}, idx, idx, table, 3, 2, 7);
  EXPECT_EQ(f.local, 0);
  EXPECT_EQ(f.transparent, 1);
  EXPECT_EQ(f.delay, 7);
}

// Every strategy's file, when it makes one, decodes to the animation's own frames here.
TEST(GifStrategies, EachStrategyWritesTheIntendedFrames) {
  const Bytes pal = test::ramp_palette(8);
  GifAnimation a = screen(6, 5, pal);
  a.loop_finite = 0;
  std::mt19937 rng(5);
  for (int i = 0; i < 5; ++i) {
    GifFrame f = solid_frame(6, 5, pal, 0, 1, static_cast<std::uint16_t>(5 + i));
    for (auto& v : f.raw.indices) v = static_cast<std::uint8_t>(rng() % 7);
    // The canvas made by solid_frame shows index 0 everywhere, so after the indices change it has
    // to be cleared and composited again to match them.
    f.canvas.assign(6 * 5 * 4, 0);
    composite_frame(f.canvas, 6, f.raw);
    a.frames.push_back(f);
  }
  // The repeated last frame gives render_list something to merge: its delay of 9 joins the 9
  // before it.
  a.frames.push_back(a.frames.back());
  a.frames.back().delay = 9;
  const auto entries = render_list(a);
  const auto runs = coalesce_frames(a.frames);
  for (auto assemble : {assemble_keep_indices, assemble_exact_opaque, assemble_from_canvas, assemble_full_frames}) {
    auto file = assemble(a, entries);
    ASSERT_TRUE(file);
    EXPECT_TRUE(decodes_to(*file, runs, Limits{}));
  }
  // A single entry: no loop block from the two that can write it, nothing from the other two.
  GifAnimation one = a;
  // The copy still asks to loop forever, so a missing loop block can only come from there being a
  // single entry.
  one.frames.resize(1);
  const auto single = render_list(one);
  EXPECT_FALSE(assemble_exact_opaque(one, single));
  EXPECT_FALSE(assemble_from_canvas(one, single));
  for (auto assemble : {assemble_keep_indices, assemble_full_frames}) {
    auto file = assemble(one, single);
    ASSERT_TRUE(file);
    EXPECT_EQ(std::search(file->begin(), file->end(), std::begin("NETSCAPE"), std::end("NETSCAPE") - 1), file->end());
  }
  // A translucent pixel rules out the exact-opaque strategy.
  GifAnimation translucent = a;
  // Byte 3 is the first pixel's alpha. Only the canvas is changed, not the raw indices, so the
  // strategy must look at the composited pixels to refuse.
  translucent.frames[0].canvas[3] = 128;
  EXPECT_FALSE(assemble_exact_opaque(translucent, render_list(translucent)));
}

}  // namespace
}  // namespace kelvane::gif_encoder
