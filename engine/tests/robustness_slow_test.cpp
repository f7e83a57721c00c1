// Damaged versions of every corpus file (cut short, bit-flipped, or with a header claiming a huge
// canvas) go through the flat interface. Each call must come back with a status code from the
// table; status 11 (a contained internal fault) counts as a failure because it hides a bug.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kelvane_engine.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using kelvane::Bytes;

struct Variant {
  std::string name;
  Bytes bytes;
};

std::vector<fs::path> all_corpus_files() {
  auto files = kelvane::test::corpus_files();
  std::erase_if(files, [](const fs::path& p) { return p.extension() == ".md"; });
  return files;
}

// Runs one damaged input with Keep and with one other output format (rotating through them so the
// sweep touches every encoder), and reports any status outside the table or any internal fault.
void expect_contained(const Variant& variant, std::size_t salt) {
  static constexpr std::uint32_t OTHER_FORMATS[] = {KELVANE_OUTPUT_PNG,  KELVANE_OUTPUT_JPEG, KELVANE_OUTPUT_WEBP,
                                                    KELVANE_OUTPUT_GIF,  KELVANE_OUTPUT_AVIF, KELVANE_OUTPUT_TIFF};
  static const std::set<std::uint32_t> TABLE = {0, 1, 2, 3, 4, 10, 12, 13};
  const std::uint32_t formats[] = {KELVANE_OUTPUT_KEEP, OTHER_FORMATS[salt % std::size(OTHER_FORMATS)]};
  for (std::uint32_t format : formats) {
    kelvane_options options{};
    options.mode = KELVANE_MODE_CUSTOM;
    options.quality = 70;
    options.output_format = format;
    // Small limits keep the cases that still decode cheap to re-encode; the second format takes
    // the large photos only as far as the pixel limit, since Keep already re-encodes them.
    options.max_pixels = format == KELVANE_OUTPUT_KEEP ? 4'000'000 : 1'000'000;
    options.max_memory_bytes = 512ull << 20;
    kelvane_result result;
    std::uint32_t status = kelvane_compress(variant.bytes.data(), variant.bytes.size(), &options, &result);
    SCOPED_TRACE(variant.name + " -> output format " + std::to_string(format));
    EXPECT_TRUE(TABLE.contains(status)) << "status " << status;
    if (status == KELVANE_OK) {
      EXPECT_NE(result.data, nullptr);
      EXPECT_EQ(result.len, result.output_size);
      kelvane_buffer_free(&result);
    } else {
      EXPECT_EQ(result.data, nullptr) << "status " << status;
    }
  }
}

std::string label(const fs::path& file, const std::string& what) {
  return file.parent_path().filename().string() + "/" + file.filename().string() + " " + what;
}

void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void put_le(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_be(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}

std::uint64_t get(const Bytes& b, std::size_t at, int width, bool little) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    std::uint64_t byte = b[at + i];
    v |= little ? byte << (8 * i) : byte << (8 * (width - 1 - i));
  }
  return v;
}

// PNG: IHDR width and height, with the chunk CRC recomputed so the reader gets as far as the size.
std::optional<Bytes> png_huge(Bytes b, std::uint32_t w, std::uint32_t h) {
  static const std::uint8_t SIG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 33 || std::memcmp(b.data(), SIG, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  put_be32(b, 16, w);
  put_be32(b, 20, h);
  put_be32(b, 29, static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17)));
  return b;
}

// BMP: the signed 32-bit width and height of the info header.
std::optional<Bytes> bmp_huge(Bytes b, std::uint32_t w, std::uint32_t h) {
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  put_le(b, 18, w, 4);
  put_le(b, 22, h, 4);
  return b;
}

// GIF: the logical screen size (16 bits each).
std::optional<Bytes> gif_huge(Bytes b, std::uint32_t w, std::uint32_t h) {
  if (b.size() < 13 || std::memcmp(b.data(), "GIF8", 4) != 0) return std::nullopt;
  put_le(b, 6, std::min<std::uint32_t>(w, 0xFFFF), 2);
  put_le(b, 8, std::min<std::uint32_t>(h, 0xFFFF), 2);
  return b;
}

// JPEG: the first frame header (any SOFn), 16-bit height then width.
std::optional<Bytes> jpeg_huge(Bytes b, std::uint32_t w, std::uint32_t h) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 9 < b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    std::uint8_t marker = b[at + 1];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      put_be(b, at + 5, std::min<std::uint32_t>(h, 0xFFFF), 2);
      put_be(b, at + 7, std::min<std::uint32_t>(w, 0xFFFF), 2);
      return b;
    }
    at += 2 + get(b, at + 2, 2, false);
  }
  return std::nullopt;
}

// Classic TIFF: ImageWidth and ImageLength in the first directory, at the width of their type.
std::optional<Bytes> tiff_huge(Bytes b, std::uint32_t w, std::uint32_t h) {
  if (b.size() < 8) return std::nullopt;
  bool little = b[0] == 'I' && b[1] == 'I';
  if (!little && !(b[0] == 'M' && b[1] == 'M')) return std::nullopt;
  if (get(b, 2, 2, little) != 42) return std::nullopt;
  std::uint64_t ifd = get(b, 4, 4, little);
  if (ifd + 2 > b.size()) return std::nullopt;
  std::uint64_t count = get(b, ifd, 2, little);
  bool patched = false;
  for (std::uint64_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= b.size(); ++i) {
    std::size_t entry = ifd + 2 + 12 * i;
    std::uint64_t tag = get(b, entry, 2, little);
    if (tag != 256 && tag != 257) continue;
    std::uint32_t value = tag == 256 ? w : h;
    std::uint64_t type = get(b, entry + 2, 2, little);
    if (type == 3) {  // SHORT, left-justified in the value field
      value = std::min<std::uint32_t>(value, 0xFFFF);
      little ? put_le(b, entry + 8, value, 2) : put_be(b, entry + 8, value, 2);
    } else if (type == 4) {  // LONG
      little ? put_le(b, entry + 8, value, 4) : put_be(b, entry + 8, value, 4);
    } else {
      continue;
    }
    patched = true;
  }
  if (!patched) return std::nullopt;
  return b;
}

std::optional<Bytes> huge_header(const Bytes& b, std::uint32_t w, std::uint32_t h) {
  for (auto patch : {png_huge, bmp_huge, gif_huge, jpeg_huge, tiff_huge}) {
    if (auto out = patch(b, w, h)) return out;
  }
  return std::nullopt;
}

class DamagedCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = all_corpus_files();
    if (files_.empty()) GTEST_SKIP() << "corpus not found at " << kelvane::test::corpus_dir();
  }
  std::vector<fs::path> files_;
};

TEST_F(DamagedCorpus, TruncatedFilesGiveAStatus) {
  std::size_t salt = 0;
  for (const auto& file : files_) {
    Bytes whole = kelvane::test::read_file(file);
    const std::size_t n = whole.size();
    // Inside the signature, just past a typical header, a quarter, half, and one byte short.
    std::set<std::size_t> cuts = {std::min<std::size_t>(n, 6), std::min<std::size_t>(n, 40), n / 4, n / 2,
                                  n > 0 ? n - 1 : 0};
    for (std::size_t cut : cuts) {
      Variant v{label(file, "cut at " + std::to_string(cut) + " of " + std::to_string(n)),
                Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))};
      expect_contained(v, salt++);
    }
  }
}

TEST_F(DamagedCorpus, BitFlippedFilesGiveAStatus) {
  std::size_t salt = 0;
  for (const auto& file : files_) {
    Bytes whole = kelvane::test::read_file(file);
    if (whole.empty()) continue;
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      std::mt19937 rng(seed * 7919u + static_cast<std::uint32_t>(whole.size()));
      Bytes flipped = whole;
      std::string flips;
      // Half the flips land in the first 512 bytes, where the headers are; the rest anywhere.
      for (int i = 0; i < 6; ++i) {
        std::size_t span = i % 2 == 0 ? std::min<std::size_t>(flipped.size(), 512) : flipped.size();
        std::size_t at = std::uniform_int_distribution<std::size_t>(0, span - 1)(rng);
        int bit = std::uniform_int_distribution<int>(0, 7)(rng);
        flipped[at] ^= static_cast<std::uint8_t>(1u << bit);
        flips += " " + std::to_string(at) + "." + std::to_string(bit);
      }
      expect_contained({label(file, "bits flipped at" + flips), std::move(flipped)}, salt++);
    }
  }
}

TEST_F(DamagedCorpus, OversizedHeadersGiveAStatus) {
  struct Size {
    std::uint32_t w, h;
  };
  // Both sides at the field's maximum; one side huge alone; a canvas just over the pixel limit.
  const Size sizes[] = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0x7FFFFFFFu, 1}, {0xFFFF, 0xFFFF}, {2001, 2001}};
  std::size_t salt = 0, patched = 0;
  for (const auto& file : files_) {
    Bytes whole = kelvane::test::read_file(file);
    for (const Size& s : sizes) {
      auto bytes = huge_header(whole, s.w, s.h);
      if (!bytes) break;
      ++patched;
      expect_contained({label(file, "header size " + std::to_string(s.w) + "x" + std::to_string(s.h)),
                        std::move(*bytes)},
                       salt++);
    }
  }
  // Every container with a size field in its header must have been exercised.
  EXPECT_GT(patched, 40u);
}

}  // namespace
