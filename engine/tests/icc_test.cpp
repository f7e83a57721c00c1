/*
 * Checks ICC profile recognition, validation and text decoding, mostly on byte arrays assembled in
 * memory. The writers at the top place big-endian fields, the tag builders turn a string into one
 * tag, and the profile builder wraps that tag in a header and tag table. The sRGB tests need only
 * those parts, so their profiles carry no "acsp" signature. The fault tests start from a fuller
 * profile out of the test support code and break one thing at a time, comparing the exact message.
 * The last tests read installed system profiles and then call the two text readers directly on
 * edited tags.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/icc.h"
#include "test_support.h"

namespace kelvane {
namespace {

// ICC numbers are big-endian: 0x00FF1002 is stored as 00 FF 10 02. The buffer must already hold at
// + 4 bytes, since nothing here grows it.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}
// Copies exactly four characters and no terminator, so s needs at least four; short signatures are
// padded with spaces, as in "RGB ".
void put4(Bytes& b, std::size_t at, const char* s) { std::memcpy(b.data() + at, s, 4); }

Bytes desc_tag(const std::string& latin1) {
  Bytes t(12 + latin1.size() + 1, 0);
  put4(t, 0, "desc");
  // The count includes the closing NUL: "sRGB" gives count 5 in a tag of 17 bytes, with the text
  // starting at byte 12.
  put32(t, 8, static_cast<std::uint32_t>(latin1.size() + 1));
  std::memcpy(t.data() + 12, latin1.data(), latin1.size());
  return t;
}

Bytes mluc_tag(const std::u16string& text) {
  Bytes t(28 + text.size() * 2, 0);
  put4(t, 0, "mluc");
  // One record of 12 bytes follows, at byte 16. Its length field is in bytes, not characters, and
  // its offset counts from the start of the tag: "sRGB" gives length 8 at offset 28.
  put32(t, 8, 1);
  put32(t, 12, 12);
  std::memcpy(t.data() + 16, "enUS", 4);
  put32(t, 20, static_cast<std::uint32_t>(text.size() * 2));
  put32(t, 24, 28);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The text is UTF-16 with the high byte first; a character beyond U+FFFF arrives as two units
    // and is written as two pairs.
    t[28 + 2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
    t[29 + 2 * i] = static_cast<std::uint8_t>(text[i]);
  }
  return t;
}

// A minimal profile: header, a tag table whose last entry is "desc", and that tag.
Bytes profile(const Bytes& desc, const char* device_class = "mntr", const char* space = "RGB ",
              const char* pcs = "XYZ ", std::uint32_t tag_count = 1) {
  // With one tag the table ends at 132 + 12 = 144, where the tag data begins. tag_count must be at
  // least 1, because tag_count - 1 below would wrap at zero.
  std::size_t table_end = 132 + 12 * static_cast<std::size_t>(tag_count);
  Bytes p(table_end, 0);
  put4(p, 12, device_class);
  put4(p, 16, space);
  put4(p, 20, pcs);
  put32(p, 128, tag_count);
  // Filler entries keep a zero offset and size; they only push "desc" to the end, so a reader has
  // to walk the whole table to find it.
  for (std::uint32_t i = 0; i + 1 < tag_count; ++i) put4(p, 132 + 12 * i, "wtpt");
  std::size_t entry = 132 + 12 * static_cast<std::size_t>(tag_count - 1);
  put4(p, entry, "desc");
  put32(p, entry + 4, static_cast<std::uint32_t>(table_end));
  put32(p, entry + 8, static_cast<std::uint32_t>(desc.size()));
  p.insert(p.end(), desc.begin(), desc.end());
  // Written after the insert, because the header's size field has to match the full length: 144 +
  // 17 = 161 for "sRGB".
  put32(p, 0, static_cast<std::uint32_t>(p.size()));
  return p;
}

TEST(IccStandardSrgb, Descriptions) {
  struct Case {
    const char* text;
    bool standard;
  } cases[] = {
      {"sRGB IEC61966-2.1", true},
      {"  SRGB   iec61966-2.1 \t", true},
      {"sRGB built-in", true},
      {"GIMP built-in sRGB", true},
      {"IEC 61966-2.1 Default RGB colour space - sRGB", true},
      {"sRGB2014", true},
      {"sRGB v1.31 (Canon)", true},
      {"sRGB wide", false},
      {"sRGB-P3 hybrid", false},
      {"sRGB bt.709-ish", false},
      {"Display P3", false},
      {"Adobe RGB (1998)", false},
      {"ProPhoto RGB", false},
      // A linear-light profile describes different pixel values than sRGB: dropping it would
      // change the picture, so it is never counted as the standard profile.
      {"sRGB IEC61966-2.1 (linear)", false},
      {"sRGB linear", false},
      {"srg", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(icc::is_standard_srgb(profile(desc_tag(c.text))), c.standard) << "desc " << c.text;
    // Widening char by char is right only for ASCII, which all the texts above are. Both tag types
    // must give the same verdict for the same text.
    std::u16string wide(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(icc::is_standard_srgb(profile(mluc_tag(wide))), c.standard) << "mluc " << c.text;
  }
}

TEST(IccStandardSrgb, UnicodeSpacesAndCase) {
  // No-break and ideographic spaces count as white space; KELVIN SIGN lower-cases to "k".
  EXPECT_TRUE(icc::is_standard_srgb(profile(mluc_tag(u"\u3000sRGB\u00A0\u2003built-in\u2028"))));
  // The folded text reads "srgb ekta", which must be refused, while the accented word on the next
  // line leaves the profile accepted.
  EXPECT_FALSE(icc::is_standard_srgb(profile(mluc_tag(u"sRGB E\u212ATA"))));
  EXPECT_TRUE(icc::is_standard_srgb(profile(mluc_tag(u"sRGB \u00C9TAT"))));
}

TEST(IccStandardSrgb, HeaderAndStructure) {
  Bytes good = profile(desc_tag("sRGB"));
  // Stops the test here if the unedited profile fails, since the refusals below would then prove
  // nothing.
  ASSERT_TRUE(icc::is_standard_srgb(good));

  Bytes short_size = good;
  put32(short_size, 0, static_cast<std::uint32_t>(good.size() - 1));
  EXPECT_FALSE(icc::is_standard_srgb(short_size));

  EXPECT_FALSE(icc::is_standard_srgb(profile(desc_tag("sRGB"), "prtr")));
  EXPECT_TRUE(icc::is_standard_srgb(profile(desc_tag("sRGB"), "spac")));
  EXPECT_FALSE(icc::is_standard_srgb(profile(desc_tag("sRGB"), "mntr", "GRAY")));
  EXPECT_FALSE(icc::is_standard_srgb(profile(desc_tag("sRGB"), "mntr", "RGB ", "CMYK")));
  EXPECT_TRUE(icc::is_standard_srgb(profile(desc_tag("sRGB"), "mntr", "RGB ", "Lab ")));
  // The count itself is bounded: 4096 entries pass and 5000 do not, although both profiles are
  // otherwise built alike.
  EXPECT_TRUE(icc::is_standard_srgb(profile(desc_tag("sRGB"), "mntr", "RGB ", "XYZ ", 4096)));
  EXPECT_FALSE(icc::is_standard_srgb(profile(desc_tag("sRGB"), "mntr", "RGB ", "XYZ ", 5000)));

  Bytes other_type = desc_tag("sRGB");
  // The table entry still says "desc"; only the type inside the tag data changes, so both must
  // match.
  put4(other_type, 0, "text");
  EXPECT_FALSE(icc::is_standard_srgb(profile(other_type)));

  // The tag's end lies past the profile.
  Bytes past_end = good;
  // The tag starts at 144 and now claims 161 bytes, ending at 305 in a profile of 161.
  put32(past_end, 132 + 8, static_cast<std::uint32_t>(good.size()));
  EXPECT_FALSE(icc::is_standard_srgb(past_end));

  EXPECT_FALSE(icc::is_standard_srgb(Bytes(131, 0)));
  EXPECT_FALSE(icc::is_standard_srgb({}));
}

TEST(IccProfileFault, HeaderTagTableAndSize) {
  // Takes the bytes by value, so each edit works on its own copy.
  auto with = [](Bytes b, auto edit) {
    edit(b);
    return b;
  };
  // A profile whose tag table is `entries` (signature, offset, size), with `data` bytes after it.
  auto tabled = [](std::vector<std::tuple<const char*, std::uint32_t, std::uint32_t>> entries, std::size_t data) {
    Bytes p = test::profile_like(144);
    // Keeps the header and the count field, then appends entries. Data starts at 132 + 12 per
    // entry, so offsets in the cases depend on the number of entries: 168 for three.
    p.resize(132);
    put32(p, 128, static_cast<std::uint32_t>(entries.size()));
    for (const auto& [sig, offset, size] : entries) {
      p.resize(p.size() + 12);
      put4(p, p.size() - 12, sig);
      put32(p, p.size() - 8, offset);
      put32(p, p.size() - 4, size);
    }
    p.resize(p.size() + data, 0);
    put32(p, 0, static_cast<std::uint32_t>(p.size()));
    return p;
  };
  std::mt19937 rng(99);
  Bytes random_table = test::profile_like(4000);
  for (std::size_t i = 132; i < random_table.size(); ++i) random_table[i] = static_cast<std::uint8_t>(rng());
  // Twenty entries end at 372, inside the 4000 bytes, so the table itself fits and the fault must
  // come from an entry. The fixed seed and the set name keep the message the same on every run.
  put32(random_table, 128, 20);
  put4(random_table, 132, "rnd0");
  const struct {
    const char* what;
    Bytes bytes;
    // Empty means the profile passes. Examples: 23 entries end at 408, past 400 bytes; a tag at
    // 176 of size 21 ends at 197, past 196; 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so the sum
    // needs more width. Tags may share a start, but one running from 168 to 188 overlaps one
    // starting at 180.
    std::optional<std::string> fault;
  } cases[] = {
      {"smallest", test::profile_like(144), std::nullopt},
      {"largest embedded", test::profile_like(icc::MAX_PROFILE_BYTES), std::nullopt},
      {"shared tag data", tabled({{"rTRC", 168, 14}, {"gTRC", 168, 14}, {"wtpt", 184, 20}}, 40), std::nullopt},
      {"device link", with(test::profile_like(400), [](Bytes& b) { put4(b, 12, "link"), put4(b, 20, "CMYK"); }),
       std::nullopt},
      {"shorter than a header", test::profile_like(131), "短于 132 字节的文件头"},
      {"one byte over the cap", test::profile_like(icc::MAX_PROFILE_BYTES + 1), "超过 1 MiB 的上限"},
      {"size field one less", with(test::profile_like(400), [](Bytes& b) { b[3] -= 1; }), "长度字段与实际大小不符"},
      {"no signature", with(test::profile_like(400), [](Bytes& b) { b[36] = 'A'; }), "偏移 36 处没有 acsp 签名"},
      {"a description alone", profile(desc_tag("sRGB")), "偏移 36 处没有 acsp 签名"},
      {"255 APP2 segments of zeros", Bytes(25500, 0), "长度字段与实际大小不符"},
      {"unknown class", with(test::profile_like(400), [](Bytes& b) { put4(b, 12, "mntR"); }),
       "未知的设备类别 \"mntR\""},
      {"unknown colour space", with(test::profile_like(400), [](Bytes& b) { put4(b, 16, "RGBA"); }),
       "未知的色彩空间 \"RGBA\""},
      {"unprintable colour space", with(test::profile_like(400), [](Bytes& b) { put32(b, 16, 0x00FF1002); }),
       "未知的色彩空间 0x00ff1002"},
      {"display profile connecting to CMYK", with(test::profile_like(400), [](Bytes& b) { put4(b, 20, "CMYK"); }),
       "未知的连接色彩空间 \"CMYK\""},
      {"no tags", tabled({}, 40), "标签表为空"},
      {"table past the end", with(test::profile_like(400), [](Bytes& b) { put32(b, 128, 23); }), "标签表超出配置文件"},
      {"random tag table", random_table, "标签 \"rnd0\" 超出配置文件的数据区"},
      {"tag past the end", tabled({{"wtpt", 156, 20}, {"desc", 176, 21}}, 40), "标签 \"desc\" 超出配置文件的数据区"},
      {"tag inside the table", tabled({{"wtpt", 140, 20}}, 40), "标签 \"wtpt\" 超出配置文件的数据区"},
      {"offset wrapping past 4 GiB", tabled({{"wtpt", 0xFFFFFFF0u, 0x20}}, 40), "标签 \"wtpt\" 超出配置文件的数据区"},
      {"overlapping tags", tabled({{"rXYZ", 168, 20}, {"gXYZ", 180, 20}}, 60), "标签 \"rXYZ\" 与 \"gXYZ\" 重叠"},
      {"overlap past a shared tag", tabled({{"rTRC", 168, 14}, {"gTRC", 168, 30}, {"wtpt", 184, 20}}, 60),
       "标签 \"gTRC\" 与 \"wtpt\" 重叠"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(icc::profile_fault(c.bytes), c.fault) << c.what;
    // Acceptance must agree with the fault check: a value exactly when there is no fault.
    EXPECT_EQ(icc::accept_profile(c.bytes, InputFormat::PNG).has_value(), !c.fault) << c.what;
  }
  EXPECT_FALSE(icc::accept_profile(std::nullopt, InputFormat::JPEG));
}

// Profiles from other writers pass as they stand: the printing and colour-space profiles of the
// system (Debian's libgs-common) and those embedded in the corpus.
TEST(IccProfileFault, RealProfilesPass) {
  std::size_t seen = 0;
  // The iterator throws if the directory is absent, which fails the test.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/color/icc/ghostscript")) {
    EXPECT_EQ(icc::profile_fault(test::read_file(entry.path())), std::nullopt) << entry.path();
    ++seen;
  }
  // Without this, an empty directory would pass with nothing checked.
  EXPECT_GE(seen, 10u);
}

TEST(IccReaders, MlucAndDescEdges) {
  Bytes odd = mluc_tag(u"sRGB");
  // Seven bytes cannot hold whole UTF-16 units, so there is no text and the profile is not
  // standard.
  put32(odd, 20, 7);
  EXPECT_FALSE(icc::read_mluc_text(odd));
  EXPECT_FALSE(icc::is_standard_srgb(profile(odd)));

  Bytes no_records = mluc_tag(u"sRGB");
  put32(no_records, 8, 0);
  EXPECT_FALSE(icc::read_mluc_text(no_records));

  EXPECT_FALSE(icc::read_mluc_text(mluc_tag(u"sRGB\xD800")));  // unpaired surrogate
  // Outer spaces are trimmed, and the surrogate pair becomes one four-byte UTF-8 character.
  EXPECT_EQ(icc::read_mluc_text(mluc_tag(u" \U0001F600x ")), "\xF0\x9F\x98\x80x");

  Bytes with_nul = desc_tag("sRGB");
  // Byte 14 is the third character, so reading stops after "sR" even though the count still says
  // 5.
  with_nul[14] = 0;
  EXPECT_EQ(icc::read_desc_text(with_nul), "sR");
  EXPECT_FALSE(icc::read_desc_text(desc_tag("")));
  Bytes count_past = desc_tag("sRGB");
  // The count claims 100 characters in a 17-byte tag.
  put32(count_past, 8, 100);
  EXPECT_FALSE(icc::read_desc_text(count_past));
  // Bytes above 0x7F are read as Latin-1 and become two UTF-8 bytes: C9 turns into C3 89.
  EXPECT_EQ(icc::read_desc_text(desc_tag("\xC9t\xE9")), "\xC3\x89t\xC3\xA9");
}

}  // namespace
}  // namespace kelvane
