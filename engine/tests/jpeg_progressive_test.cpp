/*
 * Checks the progressive JPEG coder against results worked out independently in the tests.
 * Synthetic coefficient blocks go through count_scan_symbols, and its symbol histograms and
 * extra-bit totals are compared with a slow walk over the band. The writer's output is then parsed
 * back to compare scan headers and sizes with scan_cost, and choose_script is held to the smallest
 * sum of those costs. The tests share no state: each builds its own fixture, whose coefficients
 * come from a fixed formula, so a failure repeats exactly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <numeric>

#include "jpeg/jpeg_progressive.h"

namespace kelvane::jpeg_encoder {
namespace {

// The blocks are interleaved by MCU: component c of MCU m sits at index m * 3 + c, and the
// reference walks below index them that way.
struct Fixture {
  std::vector<JpegComponent> comps;
  std::vector<QuantizedBlock> blocks;
  ProgressiveLayout layout;
};

// Three components of one block per MCU each, `across` x `down` MCUs; coef(mcu, component, k).
template <class Coef>
Fixture make_fixture(std::uint32_t across, std::uint32_t down, Coef coef) {
  Fixture f;
  for (std::uint8_t c = 0; c < 3; ++c)
    f.comps.push_back({{}, across * 8, down * 8, 1, 1, static_cast<std::uint8_t>(c == 0 ? 0 : 1)});
  f.blocks.resize(static_cast<std::size_t>(across) * down * 3);
  for (std::size_t i = 0; i < f.blocks.size(); ++i) {
    for (std::size_t k = 0; k < 64; ++k) f.blocks[i].coef[k] = coef(i / 3, i % 3, k);
  }
  // The layout is derived from the component list, so the list has to be filled first.
  f.layout = progressive_layout(f.comps, across, down);
  return f;
}

TEST(JpegProgressive, ScriptTable) {
  const auto& scripts = scan_scripts();
  // This has to be an ASSERT, because the loop below indexes five scripts and would read past a
  // shorter list.
  ASSERT_EQ(scripts.size(), 5u);
  const std::pair<const char*, std::size_t> expected[] = {
      {"sa10", 10}, {"spectral5", 5}, {"sa8", 8}, {"minimal4", 4}, {"bands7", 6}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(scripts[i].name, expected[i].first);
    EXPECT_EQ(scripts[i].scans.size(), expected[i].second);
  }
}

TEST(JpegProgressive, AllZeroAcIsEobRunsCutAt32767) {
  // The DC values vary although all AC values are zero, so a count that let place 0 into the 1..63
  // band would show up. An EOB run of n blocks is coded as bit_length(n) - 1 in the symbol's high
  // nibble, with as many extra bits. 32767 has 15 bits and gives 14; 357 lies in 256..511, has 9
  // bits and gives 8.
  const Fixture f = make_fixture(182, 182, [](std::size_t mcu, std::size_t, std::size_t k) {
    return static_cast<std::int16_t>(k == 0 ? static_cast<int>(mcu % 7) - 3 : 0);
  });  // 33124 blocks per component
  const ProgressiveCounts counts = count_scan_symbols(f.blocks, f.comps, f.layout, {{0}, 1, 63, 0, 0});
  std::array<std::uint32_t, 256> expected{};
  expected[14 << 4] = 1;  // 32767 blocks
  expected[8 << 4] = 1;   // the remaining 357
  EXPECT_EQ(counts.symbols[0], expected);
  EXPECT_EQ(counts.bits, 14u + 8u);
}

// The first AC scans against a plain walk over every place of the band (T.81 G.1.2.2): symbols and
// extra bits, over blocks with long zero runs, values at the shift's threshold, negative values,
// values at the band's last place and blocks with nothing coded (EOB runs), for several bands and
// shifts.
TEST(JpegProgressive, FirstAcScansCountAsAPlainWalk) {
  const Fixture f = make_fixture(23, 17, [](std::size_t mcu, std::size_t c, std::size_t k) {
    const std::size_t v = (mcu * 2654435761u + c * 40503u + k * 977u) >> 9;
    if (mcu % 11 == 0) return std::int16_t{0};             // a block with nothing to code
    if (k == 63 && mcu % 3 == 0) return std::int16_t{-4};  // the band's last place
    if (v % 4 != 0 && k > 3) return std::int16_t{0};       // runs of zeros, some longer than 15
    const int magnitudes[] = {1, 2, 3, 4, 7, 8, 255, 1023};
    const int m = magnitudes[v % 8];
    return static_cast<std::int16_t>((v / 8) % 2 ? -m : m);
  });
  struct Band {
    std::uint8_t component, ss, se, al;
  };
  for (const Band band : {Band{0, 1, 63, 0}, Band{0, 1, 5, 2}, Band{0, 6, 63, 2}, Band{1, 1, 63, 1}, Band{2, 9, 63, 1},
                          Band{0, 3, 8, 0}, Band{0, 63, 63, 0}}) {
    ProgressiveCounts expected;
    std::uint32_t eob_run = 0;
    // Closes the pending EOB run. A run of 5 blocks has bit length 3, so it counts symbol 0x20 and
    // 2 extra bits. With no run pending it does nothing, so callers need not check.
    auto flush = [&] {
      if (eob_run == 0) return;
      const std::uint32_t n = bit_length(eob_run) - 1;
      ++expected.symbols[band.component == 0 ? 0 : 1][n << 4];
      expected.bits += n;
      eob_run = 0;
    };
    const std::size_t slot = band.component == 0 ? 0 : 1;
    for (std::size_t mcu = 0; mcu < 23 * 17; ++mcu) {
      const QuantizedBlock& b = f.blocks[mcu * 3 + band.component];
      std::uint32_t run = 0;
      for (std::size_t k = band.ss; k <= band.se; ++k) {
        // The magnitude is taken before the shift, so values round towards zero: -5 with al 2
        // gives 1, whereas shifting the negative number arithmetically would give -2.
        const std::uint32_t v = static_cast<std::uint32_t>(std::abs(static_cast<int>(b.coef[k]))) >> band.al;
        if (v == 0) {
          ++run;
          continue;
        }
        // The pending run covers earlier blocks and must end before this block codes a value;
        // otherwise the runs on both sides of it would merge into one symbol.
        flush();
        // The symbol's high nibble holds at most 15 zeros, so 0xF0 takes 16 at a time. With 35
        // zeros before a value of 4, two 0xF0 are counted, then 0x33 (3 zeros, 3 bits) and 3 extra
        // bits.
        for (; run > 15; run -= 16) ++expected.symbols[slot][0xF0];
        ++expected.symbols[slot][(run << 4) | bit_length(v)];
        expected.bits += bit_length(v);
        run = 0;
      }
      // Only a block that ends in zeros joins the EOB run; one whose last place is coded needs no
      // end marker. The run is cut at 32767, the longest that symbol 0xE0 can express.
      if (run > 0 && ++eob_run == 0x7FFF) flush();
    }
    flush();
    const ProgressiveCounts counts =
        count_scan_symbols(f.blocks, f.comps, f.layout, {{band.component}, band.ss, band.se, 0, band.al});
    EXPECT_EQ(counts.symbols, expected.symbols) << int(band.ss) << ".." << int(band.se) << " >> " << int(band.al);
    EXPECT_EQ(counts.bits, expected.bits) << int(band.ss) << ".." << int(band.se) << " >> " << int(band.al);
  }
}

// The AC refinement scans against the plain walk over every place of the band (T.81 G.1.2.3), as
// the coder first did it: symbols, sign bits and correction bits, with the corrections held back
// for an EOB run, zero runs longer than 15 before and after the last newly significant value,
// values at the shift's edges and the band's last place.
TEST(JpegProgressive, RefinementScansCountAsAPlainWalk) {
  // Blocks with mcu % 7 == 3 skip the zeroing rule, so they are dense and bring many correction
  // bits, while the others are mostly zeros.
  const Fixture f = make_fixture(29, 13, [](std::size_t mcu, std::size_t c, std::size_t k) {
    const std::size_t v = (mcu * 2246822519u + c * 3266489917u + k * 668265263u) >> 11;
    if (mcu % 13 == 0) return std::int16_t{0};
    if (k == 63 && mcu % 4 == 1) return std::int16_t{-3};
    if (v % 5 != 0 && k > 2 && mcu % 7 != 3) return std::int16_t{0};
    const int magnitudes[] = {1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 255, 1023};
    const int m = magnitudes[v % 12];
    return static_cast<std::int16_t>((v / 12) % 2 ? -m : m);
  });
  struct Band {
    std::uint8_t component, ss, se, al;
  };
  for (const Band band : {Band{0, 1, 63, 0}, Band{0, 1, 5, 1}, Band{0, 6, 63, 1}, Band{1, 1, 63, 0}, Band{2, 9, 63, 2},
                          Band{0, 63, 63, 0}, Band{0, 1, 63, 3}}) {
    const std::size_t slot = band.component == 0 ? 0 : 1;
    ProgressiveCounts expected;
    std::uint32_t eob_run = 0;
    std::size_t corrections = 0;  // pending correction bits, all held for the EOB run
    std::size_t pending = 0;      // of those, the ones that belong to the run
    // Pays for the run's symbol, its length bits and the correction bits held with it. Corrections
    // the current block has gathered so far stay behind in `corrections`. `pending` is nonzero
    // only while a run is open, since both are set and cleared together.
    auto flush = [&] {
      if (eob_run == 0) return;
      const std::uint32_t n = bit_length(eob_run) - 1;
      ++expected.symbols[slot][n << 4];
      expected.bits += n + static_cast<std::uint32_t>(pending);
      corrections -= pending;
      pending = 0;
      eob_run = 0;
    };
    // Charges the current block's corrections, which follow the symbol just counted. Both callers
    // flush first, so `pending` is 0 here and the count drops to zero.
    auto write_block = [&] {
      expected.bits += static_cast<std::uint32_t>(corrections - pending);
      corrections = pending;
    };
    for (std::size_t mcu = 0; mcu < 29 * 13; ++mcu) {
      const QuantizedBlock& b = f.blocks[mcu * 3 + band.component];
      std::array<std::uint32_t, 64> a{};
      int eob = -1;
      for (std::size_t k = band.ss; k <= band.se; ++k) {
        a[k] = static_cast<std::uint32_t>(std::abs(static_cast<int>(b.coef[k]))) >> band.al;
        // A shifted magnitude of exactly 1 was still zero at the previous shift, al + 1, so it is
        // newly significant. The last such place decides below whether long zero runs need 0xF0.
        if (a[k] == 1) eob = static_cast<int>(k);
      }
      std::uint32_t run = 0;
      for (std::size_t k = band.ss; k <= band.se; ++k) {
        if (a[k] == 0) {
          ++run;
          continue;
        }
        // Past the last newly significant place the EOB covers the zeros, so no 0xF0 is counted
        // there. Already significant values do not reset the run: with al 0, zeros at 1..20, a 5
        // at 21 and a 1 at 30, place 21 counts one 0xF0 and leaves 4, and place 30 counts 0xC1 for
        // 4 + 8 zeros.
        while (run > 15 && static_cast<int>(k) <= eob) {
          flush();
          ++expected.symbols[slot][0xF0];
          run -= 16;
          write_block();
        }
        if (a[k] > 1) {
          ++corrections;
          continue;
        }
        flush();
        ++expected.symbols[slot][(run << 4) | 1];
        expected.bits += 1;
        write_block();
        run = 0;
      }
      // Leftover corrections also put a block in the EOB run, even without trailing zeros, because
      // they need a symbol to follow.
      if (run > 0 || corrections > pending) {
        ++eob_run;
        pending = corrections;
        // A block adds at most 63 corrections, so cutting above 937 keeps the held bits at 1000 or
        // fewer.
        if (eob_run == 0x7FFF || pending > 937) flush();
      }
    }
    flush();
    const ProgressiveCounts counts =
        count_scan_symbols(f.blocks, f.comps, f.layout,
                           {{band.component}, band.ss, band.se, static_cast<std::uint8_t>(band.al + 1), band.al});
    EXPECT_EQ(counts.symbols, expected.symbols) << int(band.ss) << ".." << int(band.se) << " >> " << int(band.al);
    EXPECT_EQ(counts.bits, expected.bits) << int(band.ss) << ".." << int(band.se) << " >> " << int(band.al);
  }
}

TEST(JpegProgressive, DcRefinementIsOneBitPerBlock) {
  const Fixture f = make_fixture(5, 3, [](std::size_t mcu, std::size_t c, std::size_t k) {
    return static_cast<std::int16_t>(k == 0 ? static_cast<int>(mcu * 3 + c) - 20 : 1);
  });
  const ScanSpec refine = {{0, 1, 2}, 0, 0, 1, 0};
  const ProgressiveCounts counts = count_scan_symbols(f.blocks, f.comps, f.layout, refine);
  EXPECT_EQ(counts.bits, 45u);
  for (const auto& slot : counts.symbols) EXPECT_EQ(std::accumulate(slot.begin(), slot.end(), 0u), 0u);
  // The 14 bytes of SOS are marker 2, length 2, component count 1, three selectors of 2 bytes
  // each, and 3 for the band and shifts.
  EXPECT_EQ(scan_cost(f.blocks, f.comps, f.layout, refine), 6u + 0u + 14u);  // ceil(45/8), no DHT, SOS

  ScanScript script{"refine only", {refine}};
  auto body = write_script(f.blocks, f.comps, f.layout, script);
  ASSERT_TRUE(body);
  ASSERT_EQ(body->size(), 14u + 6u);
  EXPECT_EQ((*body)[1], 0xDA);  // no DHT before it
  // Bit 0 of each DC value in MCU order, then 1-bit padding.
  std::uint64_t expected = 0;
  // The 45 bits and 3 padding bits fill exactly 6 bytes, from 0x55 to 0x57. None is 0xFF, so no
  // stuffing disturbs the exact size asserted above.
  for (int i = 0; i < 45; ++i) expected = (expected << 1) | ((i - 20) & 1);
  expected = (expected << 3) | 0x7;
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*body)[14 + i], (expected >> (8 * (5 - i))) & 0xFF) << i;
}

// Per scan: the SOS selectors, a DHT only where tables are needed, and a cost that equals the
// written size up to stuffing.
TEST(JpegProgressive, WrittenScansMatchTheirCost) {
  const Fixture f = make_fixture(20, 12, [](std::size_t mcu, std::size_t c, std::size_t k) {
    const std::size_t v = (mcu * 2654435761u + c * 40503u + k * 977u) >> 7;
    return static_cast<std::int16_t>(k < 12 || v % 5 == 0 ? static_cast<int>(v % 41) - 20 : 0);
  });
  for (const ScanScript& script : scan_scripts()) {
    auto body = write_script(f.blocks, f.comps, f.layout, script);
    ASSERT_TRUE(body) << body.error().describe();
    const Bytes& b = *body;
    std::size_t pos = 0;
    for (const ScanSpec& scan : script.scans) {
      const std::size_t start = pos;
      // A DC refinement scan sends raw bits and has no tables; the other scans must start with a
      // DHT. The SOS check after the skip also requires all tables of a scan to share one segment.
      const bool tables = !(scan.ss == 0 && scan.ah != 0);
      ASSERT_EQ(b[pos + 1], tables ? 0xC4 : 0xDA) << script.name;
      if (tables) pos += 2 + ((b[pos + 2] << 8) | b[pos + 3]);
      ASSERT_EQ(b[pos + 1], 0xDA);
      const std::size_t len = (b[pos + 2] << 8) | b[pos + 3];
      const Bytes sos(b.begin() + pos + 4, b.begin() + pos + 2 + len);
      Bytes expected_sos = {static_cast<std::uint8_t>(scan.components.size())};
      for (std::uint8_t c : scan.components) {
        const std::uint8_t slot = c == 0 ? 0 : 1;
        // The table slot goes in the high nibble for a DC scan and in the low nibble for an AC
        // scan: component 2 gives 3, 0x10 or 3, 0x01.
        expected_sos.insert(expected_sos.end(), {static_cast<std::uint8_t>(c + 1),
                                                 static_cast<std::uint8_t>(scan.ss == 0 ? slot << 4 : slot)});
      }
      expected_sos.insert(expected_sos.end(), {scan.ss, scan.se, static_cast<std::uint8_t>(scan.ah << 4 | scan.al)});
      EXPECT_EQ(sos, expected_sos);
      pos += 2 + len;
      std::size_t stuffed = 0;
      // Entropy data runs until an 0xFF not followed by 0x00, which is the next marker. Each FF 00
      // pair is stepped over whole and counted once, as scan_cost leaves the stuffed zero out.
      while (pos < b.size() && !(b[pos] == 0xFF && pos + 1 < b.size() && b[pos + 1] != 0x00)) {
        if (b[pos] == 0xFF) {
          ++stuffed;
          ++pos;
        }
        ++pos;
      }
      EXPECT_EQ(scan_cost(f.blocks, f.comps, f.layout, scan), pos - start - stuffed) << script.name;
    }
    EXPECT_EQ(pos, b.size());
  }
}

TEST(JpegProgressive, CheapestScriptWinsAndEarlierWinsTies) {
  // Flat blocks (AC all zero) and varied ones.
  const Fixture flat = make_fixture(9, 9, [](std::size_t, std::size_t, std::size_t) { return std::int16_t{0}; });
  const Fixture busy = make_fixture(16, 16, [](std::size_t mcu, std::size_t c, std::size_t k) {
    return static_cast<std::int16_t>(static_cast<int>((mcu * 31 + c * 7 + k * 13) % 9) - 4);
  });
  for (const Fixture* f : {&flat, &busy}) {
    std::vector<std::uint64_t> totals;
    for (const ScanScript& script : scan_scripts()) {
      std::uint64_t total = 0;
      for (const ScanSpec& scan : script.scans) total += *scan_cost(f->blocks, f->comps, f->layout, scan);
      totals.push_back(total);
    }
    const auto chosen = choose_script(f->blocks, f->comps, f->layout);
    ASSERT_TRUE(chosen);
    // min_element returns the first of equal minima, which is what holds choose_script to the
    // earlier script on a tie.
    EXPECT_EQ(*chosen, static_cast<std::size_t>(std::min_element(totals.begin(), totals.end()) - totals.begin()));
  }
}

TEST(JpegProgressive, MalformedInputFailsClearly) {
  const Fixture f = make_fixture(2, 2, [](std::size_t, std::size_t, std::size_t) { return std::int16_t{1}; });
  // The layout still describes 12 blocks while the list holds 11. The encoder must return an error
  // with this exact message, which reports a symbol that has no code, instead of output.
  std::vector<QuantizedBlock> short_list(f.blocks.begin(), f.blocks.end() - 1);
  auto r = encode_progressive(short_list, f.comps, f.layout);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "渐进式熵编码遇到无码字符号（两遍统计不一致，引擎缺陷）");
}

}  // namespace
}  // namespace kelvane::jpeg_encoder
