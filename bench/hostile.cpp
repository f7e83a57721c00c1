// kelvane-hostile: writes small hostile and damaged files into a folder, each one built to make the
// engine spend far more than its size suggests or to hand back a broken source, and a list of the
// runs to measure them with (bench/hostile-table runs the list under /usr/bin/time).
//
//   kelvane-hostile OUT_DIR [CORPUS_DIR]
//
// Every file is made here at run time; only the lossy WebP with alpha comes from the corpus.
#include <zlib.h>

#include <jerror.h>
#include <jpeglib.h>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "heif/avif_encode.h"
#include "jpeg/jpeg_encoder.h"
#include "png/deflate.h"
#include "png/png_encoder.h"

namespace {

namespace fs = std::filesystem;
using kelvane::Bytes;
using kelvane::ByteView;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "kelvane-hostile: %s\n", what.c_str());
  std::exit(1);
}

void write(const fs::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + path.string());
}

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A zlib stream that inflates to `mib` MiB of zeros, built from one steady-state deflate block
// repeated, so gigabytes of output cost only their compressed size to make.
Bytes zeros_zlib(std::uint64_t mib) {
  if (mib < 3) die("zeros_zlib needs at least 3 MiB");
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) die("deflateInit");
  const Bytes block(1 << 20, 0);
  auto run = [&](const Bytes& in, int flush) {
    Bytes out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, flush) == Z_STREAM_ERROR || z.avail_in != 0) die("deflate");
    out.resize(out.size() - z.avail_out);
    return out;
  };
  Bytes first = run(block, Z_FULL_FLUSH);
  Bytes steady = run(block, Z_FULL_FLUSH);
  if (run(block, Z_FULL_FLUSH) != steady) die("deflate output is not steady after a full flush");
  Bytes tail = run({}, Z_FINISH);
  deflateEnd(&z);
  // The trailer is the Adler-32 of the whole output: for n zeros, a = 1 and b = n mod 65521.
  const std::uint64_t n = mib << 20;
  const std::uint32_t adler = static_cast<std::uint32_t>(((n % 65521) << 16) | 1);
  tail.resize(tail.size() - 4);
  put_be32(tail, adler);
  Bytes out = first;
  for (std::uint64_t i = 1; i < mib; ++i) out.insert(out.end(), steady.begin(), steady.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

void png_chunk(Bytes& out, const char* type, ByteView body) {
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A 1x1 opaque PNG whose iCCP chunk inflates to `mib` MiB of zeros.
Bytes png_with_huge_profile(std::uint64_t mib) {
  static const std::uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes out(SIGNATURE, SIGNATURE + 8);
  const std::uint8_t ihdr[] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0};
  png_chunk(out, "IHDR", ihdr);
  Bytes iccp = {'i', 'c', 'c', 0, 0};
  Bytes stream = zeros_zlib(mib);
  iccp.insert(iccp.end(), stream.begin(), stream.end());
  png_chunk(out, "iCCP", iccp);
  const std::uint8_t pixel_row[] = {0, 200, 100, 50};
  Bytes idat(compressBound(sizeof pixel_row));
  uLongf idat_size = idat.size();
  if (compress(idat.data(), &idat_size, pixel_row, sizeof pixel_row) != Z_OK) die("compress");
  idat.resize(idat_size);
  png_chunk(out, "IDAT", idat);
  png_chunk(out, "IEND", {});
  return out;
}

// A photo-like picture: smooth colour fields with fine noise; `alpha` gives its alpha per pixel.
template <class Alpha>
kelvane::DecodedImage picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed, Alpha alpha) {
  kelvane::DecodedImage image;
  image.width = w;
  image.height = h;
  image.rgba.resize(std::size_t{w} * h * 4);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.rgba[(std::size_t{y} * w + x) * 4];
      const int base[3] = {static_cast<int>(255 * x / w), static_cast<int>(255 * y / h),
                           static_cast<int>(128 + 100 * ((x / 97 + y / 61) % 2))};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
      p[3] = alpha(x, y);
    }
  return image;
}

kelvane::DecodedImage opaque_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  return picture(w, h, seed, [](std::uint32_t, std::uint32_t) -> std::uint8_t { return 255; });
}

Bytes jpeg_of(const kelvane::DecodedImage& image, std::uint8_t quality) {
  kelvane::jpeg_encoder::JpegEncodeSettings settings;
  settings.subsample_chroma = 1;
  settings.optimize_huffman = 1;
  settings.quality = quality;
  auto jpeg = kelvane::jpeg_encoder::encode(image, std::nullopt, settings);
  if (!jpeg) die("jpeg encode");
  return *jpeg;
}

Bytes png_of(const kelvane::RgbaImage& image) {
  auto png = kelvane::png_encoder::encode_rgba(image, {}, std::nullopt, kelvane::deflate::DEFLATE_MAX_EFFORT);
  if (!png) die("png encode");
  return *png;
}

// Offset of the first byte after the JPEG's first SOS header (the entropy-coded data).
std::size_t jpeg_scan_start(const Bytes& jpeg) {
  for (std::size_t at = 2; at + 4 <= jpeg.size();) {
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDA) return at + 2 + length;
    at += 2 + length;
  }
  die("no scan in JPEG");
}

// A baseline JPEG of a small picture whose frame header claims 10000x10000, cut to 3300 bytes: the
// decoder runs out of entropy data a few rows in.
Bytes truncated_huge_jpeg() {
  Bytes jpeg = jpeg_of(opaque_picture(256, 256, 3), 85);
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    if (jpeg[at + 1] == 0xC0) {
      for (std::size_t i : {at + 5, at + 7}) {
        jpeg[i] = 10000 >> 8;
        jpeg[i + 1] = 10000 & 0xFF;
      }
      break;
    }
    at += 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
  }
  if (jpeg.size() < 3300) die("truncated JPEG source too small");
  jpeg.resize(3300);
  return jpeg;
}

// A JPEG carrying 255 APP2 "ICC_PROFILE" segments of 100 zero bytes each: a 25,500-byte "profile"
// that is no profile at all.
Bytes jpeg_with_zero_profile() {
  Bytes jpeg = jpeg_of(opaque_picture(64, 64, 4), 80);
  Bytes segments;
  for (int seq = 1; seq <= 255; ++seq) {
    static const char TAG[] = "ICC_PROFILE";
    const std::size_t length = 2 + sizeof TAG + 2 + 100;
    segments.insert(segments.end(),
                    {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)});
    segments.insert(segments.end(), TAG, TAG + sizeof TAG);
    segments.insert(segments.end(), {static_cast<std::uint8_t>(seq), 255});
    segments.insert(segments.end(), 100, 0);
  }
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

struct JpegWarnings {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  long corrupt = 0;  // warnings other than the end of the file
};

// Decodes with libjpeg and counts its corrupt-data warnings; -1 when it fails outright.
long corrupt_data_warnings(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo{};
  JpegWarnings errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegWarnings*>(c->err)->jump, 1); };
  errors.pub.emit_message = [](j_common_ptr c, int level) {
    if (level < 0 && c->err->msg_code != JWRN_JPEG_EOF) ++reinterpret_cast<JpegWarnings*>(c->err)->corrupt;
  };
  jpeg_create_decompress(&cinfo);
  long result = -1;
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    std::vector<std::uint8_t> row(std::size_t{cinfo.output_width} * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[] = {row.data()};
      jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    result = errors.corrupt;
  }
  jpeg_destroy_decompress(&cinfo);
  return result;
}

// A JPEG with one bit flipped in its entropy data: the first flip from the middle on after which
// libjpeg still decodes the picture but warns of corrupt data.
Bytes jpeg_with_flipped_bit() {
  const Bytes jpeg = jpeg_of(opaque_picture(512, 384, 5), 40);
  const std::size_t start = jpeg_scan_start(jpeg);
  for (std::size_t at = start + (jpeg.size() - start) / 2; at + 2 < jpeg.size(); ++at) {
    Bytes flipped = jpeg;
    flipped[at] ^= 0x10;
    if (corrupt_data_warnings(flipped) > 0) return flipped;
  }
  die("no flipped bit gave a corrupt-data warning");
}

// A PNG cut two bytes before its end, inside the CRC of IEND.
Bytes png_cut_before_crc() {
  Bytes png = png_of(opaque_picture(384, 256, 6));
  png.resize(png.size() - 2);
  return png;
}

// An AVIF whose meta box claims version 1: libheif reads on, readers that follow the container's
// rules refuse it.
Bytes avif_bad_meta_version() {
  auto avif = kelvane::avif_encode::encode_with_profiles(opaque_picture(256, 192, 7), true, 40, {}, nullptr);
  if (!avif) die("avif encode: " + avif.error());
  Bytes out = *avif;
  for (std::size_t at = 0; at + 12 <= out.size(); ++at)
    if (std::memcmp(&out[at + 4], "meta", 4) == 0) {
      out[at + 8] = 1;
      return out;
    }
  die("no meta box in AVIF");
}

// 1920x1200 with alpha rising across the picture, translucent everywhere but the first column.
Bytes translucent_png() {
  return png_of(picture(1920, 1200, 8, [](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
    return static_cast<std::uint8_t>(std::max<std::uint32_t>(1, (x * 255 / 1920 + y % 7) % 256));
  }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kelvane-hostile OUT_DIR [CORPUS_DIR]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  std::vector<std::string> runs;  // file, mode, format, target bytes (0: none)
  auto add = [&](const std::string& name, ByteView bytes, std::initializer_list<std::string> cases) {
    write(dir / name, bytes);
    for (const auto& c : cases) runs.push_back(name + " " + c);
  };

  add("iccp-2970mib.png", png_with_huge_profile(2970), {"smart keep 0"});
  add("iccp-1024mib.png", png_with_huge_profile(1024), {"smart avif 0"});
  add("icc-255-zero-app2.jpg", jpeg_with_zero_profile(), {"smart avif 0"});
  add("truncated-10000x10000.jpg", truncated_huge_jpeg(), {"smart keep 0"});
  add("png-cut-before-crc.png", png_cut_before_crc(), {"smart keep 0", "lossless keep 0"});
  add("jpeg-flipped-entropy-bit.jpg", jpeg_with_flipped_bit(), {"smart keep 0", "hifi keep 0"});
  add("avif-bad-meta-version.avif", avif_bad_meta_version(), {"smart keep 0", "lossless keep 0"});
  add("translucent-1920x1200.png", translucent_png(), {"target webp 300000", "smart webp 0"});
  add("opaque-3840x2250.png", png_of(opaque_picture(3840, 2250, 9)), {"smart webp 0"});
  const fs::path corpus = argc == 3 ? fs::path(argv[2]) : fs::path("/work/shared/corpus");
  const fs::path rose = corpus / "webp" / "yellow_rose.lossy-with-alpha.webp";
  if (fs::exists(rose)) {
    std::ifstream in(rose, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    add(rose.filename().string(), bytes, {"target webp 8000"});
  }

  std::ofstream list(dir / "runs.txt");
  for (const auto& r : runs) list << r << "\n";
  std::printf("%zu runs listed in %s\n", runs.size(), (dir / "runs.txt").c_str());
  return 0;
}
