#include "png/png_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "base/checksum.h"
#include "base/huge_pages.h"

namespace kelvane::png_encoder {

namespace {

constexpr std::array<std::uint8_t, 8> SIGNATURE = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t FILTER_NONE = 0, FILTER_SUB = 1, FILTER_UP = 2, FILTER_AVERAGE = 3, FILTER_PAETH = 4;

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  // p = a + b - c; the distances of p to a, b and c, without forming p.
  int pa = std::abs(int{b} - int{c});
  int pb = std::abs(int{a} - int{c});
  int pc = std::abs(int{a} + int{b} - 2 * int{c});
  std::uint8_t b_or_c = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : b_or_c;
}

// Magnitude of a residual read as a signed byte.
inline std::uint32_t magnitude(std::uint8_t r) { return r < 128 ? r : 256u - r; }

// Adds the five filters' residual magnitudes over `count` bytes, given each byte's left (a),
// upper (b) and upper-left (c) neighbours. A plain loop over local sums, so it vectorises; also
// built for AVX2 and picked at load time (integer sums: the same totals either way).
__attribute__((target_clones("avx2", "default"))) void add_scores(std::array<std::uint64_t, 5>& total,
                                                                  const std::uint8_t* x, const std::uint8_t* a,
                                                                  const std::uint8_t* b, const std::uint8_t* c,
                                                                  std::size_t count) {
  // Runs short enough that the 32-bit partial sums (at most 128 per byte) cannot overflow.
  constexpr std::size_t RUN = 1 << 20;
  for (std::size_t start = 0; start < count; start += RUN) {
    const std::size_t end = std::min(count, start + RUN);
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint8_t xi = x[i], ai = a[i], bi = b[i], ci = c[i];
      s0 += magnitude(xi);
      s1 += magnitude(static_cast<std::uint8_t>(xi - ai));
      s2 += magnitude(static_cast<std::uint8_t>(xi - bi));
      s3 += magnitude(static_cast<std::uint8_t>(xi - (ai + bi) / 2));
      s4 += magnitude(static_cast<std::uint8_t>(xi - paeth(ai, bi, ci)));
    }
    total[0] += s0;
    total[1] += s1;
    total[2] += s2;
    total[3] += s3;
    total[4] += s4;
  }
}

// Scores all five filters without allocating; the smallest sum wins, the earlier type on ties.
std::uint8_t best_filter(ByteView row, ByteView previous, std::size_t bpp) {
  std::array<std::uint64_t, 5> total{};
  const std::size_t lead = std::min(bpp, row.size());
  static constexpr std::array<std::uint8_t, 8> ZEROS{};  // left and upper-left of the first pixel
  for (std::size_t i = 0; i < lead; i += ZEROS.size()) {
    std::size_t n = std::min(ZEROS.size(), lead - i);
    add_scores(total, row.data() + i, ZEROS.data(), previous.data() + i, ZEROS.data(), n);
  }
  add_scores(total, row.data() + lead, row.data(), previous.data() + lead, previous.data(), row.size() - lead);
  std::uint8_t best = FILTER_NONE;
  for (std::uint8_t t = 1; t < 5; ++t)
    if (total[t] < total[best]) best = t;
  return best;
}

// One loop per filter type, so the predictor is not chosen again for every byte.
template <class Predict>
void filter_with(ByteView row, ByteView previous, std::size_t bpp, std::uint8_t* out, Predict predict_byte) {
  const std::size_t lead = std::min(bpp, row.size());
  for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(row[i] - predict_byte(0, previous[i], 0));
  for (std::size_t i = lead; i < row.size(); ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - predict_byte(row[i - bpp], previous[i], previous[i - bpp]));
}

void filter_into(std::uint8_t type, ByteView row, ByteView previous, std::size_t bpp, std::uint8_t* out) {
  using B = std::uint8_t;
  switch (type) {
    case FILTER_SUB: filter_with(row, previous, bpp, out, [](B a, B, B) { return a; }); break;
    case FILTER_UP: filter_with(row, previous, bpp, out, [](B, B b, B) { return b; }); break;
    case FILTER_AVERAGE:
      filter_with(row, previous, bpp, out, [](B a, B b, B) { return static_cast<B>((a + b) / 2); });
      break;
    case FILTER_PAETH: filter_with(row, previous, bpp, out, [](B a, B b, B c) { return paeth(a, b, c); }); break;
    default: std::copy(row.begin(), row.end(), out); break;
  }
}

// Writes the filter type byte and the filtered row at `out` (row.size() + 1 bytes).
void write_row(std::uint8_t* out, std::uint8_t type, ByteView row, ByteView previous, std::size_t bpp) {
  out[0] = type;
  filter_into(type, row, previous, bpp, out + 1);
}

void write_adaptive_row(std::uint8_t* out, ByteView row, ByteView previous, std::size_t bpp) {
  write_row(out, best_filter(row, previous, bpp), row, previous, bpp);
}

// v * log2(v), 0 for 0.
double computed_xlog2x(double v) { return v > 0.0 ? v * std::log2(v) : 0.0; }

// The same for whole numbers below XLOG2X_TABLE, looked up: the entropy filter's statistics are
// whole counts until they are first halved, and the logarithm was most of its scoring.
constexpr std::size_t XLOG2X_TABLE = 16'384;

// Made at the first use, not when a program linking the engine starts.
const std::vector<double>& xlog2x_values() {
  static const std::vector<double> table = [] {
    std::vector<double> t(XLOG2X_TABLE);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = computed_xlog2x(static_cast<double>(i));
    return t;
  }();
  return table;
}

// `table` is xlog2x_values(): the entropy filter looks it up once, and this inline part runs in
// its scoring loop without a call or the table's first-use check.
inline double xlog2x(double v, const double* table) {
  if (v >= 0.0 && v < static_cast<double>(XLOG2X_TABLE)) {
    const auto whole = static_cast<std::size_t>(v);
    if (static_cast<double>(whole) == v) return table[whole];
  }
  return computed_xlog2x(v);
}

// Picks each row's filter by how many bits its residuals add to the byte statistics of the rows
// before it, so a row whose residuals repeat earlier symbols is preferred to one that is merely
// small. The statistics are halved now and then so that they follow the image.
class EntropyRows {
 public:
  explicit EntropyRows(std::size_t row_bytes) : table_(xlog2x_values().data()) {
    for (auto& s : scratch_) s.resize(row_bytes);
  }

  void write(std::uint8_t* out, ByteView row, ByteView previous, std::size_t bpp) {
    double best_cost = 0.0;
    std::uint8_t best = FILTER_NONE;
    const double n = static_cast<double>(row.size());
    const double row_total = xlog(total_ + n) - xlog(total_);
    for (std::uint8_t t = FILTER_NONE; t <= FILTER_PAETH; ++t) {
      filter_into(t, row, previous, bpp, scratch_[t].data());
      std::array<std::uint32_t, 256>& counts = counts_[t];
      count_bytes(scratch_[t], counts);
      double cost = row_total;
      for (std::size_t b = 0; b < 256; ++b)
        if (counts[b] != 0) cost -= xlog(seen_[b] + counts[b]) - seen_log_[b];
      if (t == FILTER_NONE || cost < best_cost) {
        best_cost = cost;
        best = t;
      }
    }
    out[0] = best;
    std::copy(scratch_[best].begin(), scratch_[best].end(), out + 1);
    // One by one, as the statistics have always grown: after a halving a count has a fraction, and
    // a sum of c ones can round otherwise than one addition of c. On a long row each symbol's
    // additions run in a register rather than through memory, byte after byte.
    if (row.size() < LONG_ROW) {
      for (std::uint8_t b : scratch_[best]) seen_[b] += 1.0;
      for (std::size_t b = 0; b < 256; ++b)
        if (counts_[best][b] != 0) seen_log_[b] = xlog(seen_[b]);
    } else {
      for (std::size_t b = 0; b < 256; ++b) {
        if (counts_[best][b] == 0) continue;
        double seen = seen_[b];
        for (std::uint32_t k = counts_[best][b]; k != 0; --k) seen += 1.0;
        seen_[b] = seen;
        seen_log_[b] = xlog(seen);
      }
    }
    total_ += static_cast<double>(row.size());
    if (total_ > FORGET_AFTER) {
      for (std::size_t b = 0; b < 256; ++b) {
        seen_[b] /= 2.0;
        seen_log_[b] = xlog(seen_[b]);
      }
      total_ /= 2.0;
    }
  }

 private:
  double xlog(double v) const { return xlog2x(v, table_); }

  // Rows of at least this many bytes are counted and added up per symbol; shorter ones byte by
  // byte, where a pass over every symbol would cost more than the row.
  static constexpr std::size_t LONG_ROW = 1024;

  // The byte counts of `bytes`; a long row's in four interleaved tables, so that a run of one value
  // does not wait on its own increments.
  static void count_bytes(ByteView bytes, std::array<std::uint32_t, 256>& counts) {
    if (bytes.size() < LONG_ROW) {
      counts.fill(0);
      for (std::uint8_t b : bytes) ++counts[b];
      return;
    }
    std::array<std::array<std::uint32_t, 256>, 4> part{};
    std::size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4) {
      ++part[0][bytes[i]];
      ++part[1][bytes[i + 1]];
      ++part[2][bytes[i + 2]];
      ++part[3][bytes[i + 3]];
    }
    for (; i < bytes.size(); ++i) ++part[0][bytes[i]];
    for (std::size_t b = 0; b < 256; ++b) counts[b] = part[0][b] + part[1][b] + part[2][b] + part[3][b];
  }

  static constexpr double FORGET_AFTER = 262'144.0;
  std::array<Bytes, 5> scratch_;
  std::array<std::array<std::uint32_t, 256>, 5> counts_{};
  std::array<double, 256> seen_{};
  std::array<double, 256> seen_log_{};  // xlog2x of each of seen_, which every row's scoring reads
  double total_ = 0.0;
  const double* table_;
};

// Image data of `count` rows starting at `first` (see filter_rows), written at `out`.
void filter_rows_into(std::uint8_t* out, ByteView rows, std::size_t row_bytes, std::size_t bpp, std::size_t first,
                      std::size_t count, RowFilter filter) {
  const Bytes zeros(first == 0 ? row_bytes : 0, 0);
  ByteView previous = first == 0 ? ByteView(zeros) : rows.subspan((first - 1) * row_bytes, row_bytes);
  std::optional<EntropyRows> entropy;
  if (filter == RowFilter::Entropy) entropy.emplace(row_bytes);
  for (std::size_t y = first; y < first + count; ++y, out += row_bytes + 1) {
    ByteView row = rows.subspan(y * row_bytes, row_bytes);
    switch (filter) {
      case RowFilter::MinimumSum: write_adaptive_row(out, row, previous, bpp); break;
      case RowFilter::None: write_row(out, FILTER_NONE, row, previous, bpp); break;
      case RowFilter::Entropy: entropy->write(out, row, previous, bpp); break;
    }
    previous = row;
  }
}

// The image data a writer compresses. Every byte is written by the filters before it is read, so
// the buffer is not cleared first; a large one takes 2 MiB pages, whose first touch costs far less
// than that of as many small ones.
struct RawRows {
  explicit RawRows(std::size_t n) : data(std::make_unique_for_overwrite<std::uint8_t[]>(n)), size(n) {
    huge_pages::advise(data.get(), n);
  }
  ByteView view() const { return {data.get(), size}; }

  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size;
};

RawRows filtered_rows(ByteView rows, std::size_t row_bytes, std::size_t bpp, std::size_t first, std::size_t count,
                      RowFilter filter) {
  RawRows raw((row_bytes + 1) * count);
  filter_rows_into(raw.data.get(), rows, row_bytes, bpp, first, count, filter);
  return raw;
}

constexpr const char* EMPTY_IMAGE = "空图像（0 尺寸）不可编码";

// The writers are only handed whole images; a short pixel buffer would give a truncated file.
Status check_pixels(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return fail(EngineError::encode(EMPTY_IMAGE));
  std::uint64_t needed = sat_mul(sat_mul(image.width, image.height), 4);
  if (image.rgba.size() < needed)
    return fail(
        EngineError::encode(format_message("像素数据长度 {} 与尺寸 {}x{} 不符",
                                           static_cast<std::uint64_t>(image.rgba.size()), image.width, image.height)));
  return {};
}

// Signature, header and colour chunks come first; the palette chunks (if any) go in between.
// Empty when the file is sure to exceed `cap`.
Bytes finish_file(Bytes out, ByteView raw, const deflate::DeflateOptions& deflate,
                  const deflate::SizeCap* cap = nullptr) {
  Bytes stream;
  if (cap) {
    // The file holds the stream, what comes before it and at least an IDAT and the IEND chunk.
    deflate::SizeCap file_cap = *cap;
    file_cap.offset += out.size() + 24;
    auto capped = deflate::compress_zlib_capped(raw, deflate, file_cap);
    if (!capped) return {};
    stream = std::move(*capped);
  } else {
    stream = deflate::compress_zlib(raw, deflate);
  }
  ByteView rest(stream);
  do {
    std::size_t len = std::min(rest.size(), MAX_IDAT_BYTES);
    write_chunk(out, "IDAT", rest.first(len));
    rest = rest.subspan(len);
  } while (!rest.empty());
  write_chunk(out, "IEND", {});
  return out;
}

Bytes start_file(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color_type, ByteView icc,
                 const std::optional<PngColorChunks>& color) {
  Bytes out(SIGNATURE.begin(), SIGNATURE.end());
  write_header(out, width, height, depth, color_type);
  write_color_chunks(out, icc, color);
  return out;
}

}  // namespace

void write_chunk(Bytes& out, std::string_view type, ByteView data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  ByteView type_bytes(reinterpret_cast<const std::uint8_t*>(type.data()), 4);
  out.insert(out.end(), type_bytes.begin(), type_bytes.end());
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, checksum::crc32(data, checksum::crc32(type_bytes)));
}

void write_header(Bytes& out, std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                  std::uint8_t color_type) {
  Bytes ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr.insert(ihdr.end(), {bit_depth, color_type, 0, 0, 0});
  write_chunk(out, "IHDR", ihdr);
}

void write_color_chunks(Bytes& out, ByteView icc, const std::optional<PngColorChunks>& color) {
  if (!icc.empty()) {
    static constexpr std::string_view NAME = "ICC Profile";
    Bytes data(NAME.begin(), NAME.end());
    data.push_back(0);  // name terminator
    data.push_back(0);  // compression method: zlib
    Bytes stream = deflate::compress_zlib(icc, deflate::DEFLATE_STRONG);
    data.insert(data.end(), stream.begin(), stream.end());
    write_chunk(out, "iCCP", data);
    return;
  }
  if (!color) return;
  Bytes data;
  if (color->srgb) {
    data = {std::min<std::uint8_t>(color->srgb_intent, 3)};
    write_chunk(out, "sRGB", data);
    data.clear();
    put_u32(data, 45455);
    write_chunk(out, "gAMA", data);
    data.clear();
    for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) put_u32(data, v);
    write_chunk(out, "cHRM", data);
    return;
  }
  if (color->gamma) {
    put_u32(data, *color->gamma);
    write_chunk(out, "gAMA", data);
    data.clear();
  }
  if (color->chromaticities) {
    for (std::uint32_t v : *color->chromaticities) put_u32(data, v);
    write_chunk(out, "cHRM", data);
  }
}

std::pair<std::uint8_t, Bytes> choose_filter(ByteView row, ByteView previous, std::size_t bytes_per_pixel) {
  std::uint8_t type = best_filter(row, previous, bytes_per_pixel);
  return {type, apply_filter(type, row, previous, bytes_per_pixel)};
}

Bytes apply_filter(std::uint8_t type, ByteView row, ByteView previous, std::size_t bytes_per_pixel) {
  Bytes out(row.size());
  filter_into(type, row, previous, bytes_per_pixel, out.data());
  return out;
}

Result<Bytes> encode_rgba(const RgbaImage& image, ByteView icc, const std::optional<PngColorChunks>& color,
                          const deflate::DeflateOptions& deflate, const deflate::SizeCap* cap) {
  if (auto ok = check_pixels(image); !ok) return fail(ok.error());
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  const RawRows raw = filtered_rows(ByteView(image.rgba.data(), row_bytes * image.height), row_bytes, 4, 0,
                                    image.height, RowFilter::MinimumSum);
  return finish_file(start_file(image.width, image.height, 8, 6, icc, color), raw.view(), deflate, cap);
}

Result<Bytes> encode_rgb_opaque(const RgbaImage& image, ByteView icc, const std::optional<PngColorChunks>& color,
                                const deflate::DeflateOptions& deflate) {
  if (auto ok = check_pixels(image); !ok) return fail(ok.error());
  const std::size_t row_bytes = std::size_t{image.width} * 3;
  Bytes previous(row_bytes, 0);
  Bytes row(row_bytes);
  RawRows raw((row_bytes + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* px = image.rgba.data() + std::size_t{y} * image.width * 4;
    for (std::size_t x = 0; x < image.width; ++x) std::copy_n(px + 4 * x, 3, row.data() + 3 * x);
    write_adaptive_row(raw.data.get() + y * (row_bytes + 1), row, previous, 3);
    std::swap(row, previous);
  }
  return finish_file(start_file(image.width, image.height, 8, 2, icc, color), raw.view(), deflate);
}

std::size_t bytes_per_pixel(SampleLayout layout) {
  switch (layout) {
    case SampleLayout::Grey: return 1;
    case SampleLayout::GreyAlpha: return 2;
    case SampleLayout::Rgb: return 3;
    case SampleLayout::Rgba: break;
  }
  return 4;
}

Bytes pack_samples(const RgbaImage& image, SampleLayout layout) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (layout == SampleLayout::Rgba) return Bytes(image.rgba.begin(), image.rgba.begin() + 4 * pixels);
  const std::size_t bpp = bytes_per_pixel(layout);
  Bytes out(pixels * bpp);
  const std::uint8_t* px = image.rgba.data();
  std::uint8_t* o = out.data();
  switch (layout) {
    case SampleLayout::Grey:
      for (std::size_t i = 0; i < pixels; ++i) o[i] = px[4 * i];
      break;
    case SampleLayout::GreyAlpha:
      for (std::size_t i = 0; i < pixels; ++i) {
        o[2 * i] = px[4 * i];
        o[2 * i + 1] = px[4 * i + 3];
      }
      break;
    default:
      for (std::size_t i = 0; i < pixels; ++i) std::copy_n(px + 4 * i, 3, o + 3 * i);
      break;
  }
  return out;
}

Bytes filter_rows(ByteView rows, std::size_t row_bytes, std::size_t bpp, std::size_t first, std::size_t count,
                  RowFilter filter) {
  Bytes raw((row_bytes + 1) * count);
  filter_rows_into(raw.data(), rows, row_bytes, bpp, first, count, filter);
  return raw;
}

Result<Bytes> encode_samples(ByteView samples, std::uint32_t width, std::uint32_t height, SampleLayout layout,
                             RowFilter filter, ByteView icc, const std::optional<PngColorChunks>& color,
                             const deflate::DeflateOptions& deflate, const deflate::SizeCap* cap) {
  if (width == 0 || height == 0) return fail(EngineError::encode(EMPTY_IMAGE));
  const std::size_t row_bytes = std::size_t{width} * bytes_per_pixel(layout);
  if (samples.size() != row_bytes * height)
    return fail(EngineError::encode(format_message("像素数据长度 {} 与尺寸 {}x{} 不符",
                                                   static_cast<std::uint64_t>(samples.size()), width, height)));
  const RawRows raw = filtered_rows(samples, row_bytes, bytes_per_pixel(layout), 0, height, filter);
  return write_filtered(raw.view(), width, height, layout, nullptr, icc, color, deflate, cap);
}

Result<IndexedRows> pack_indexed(ByteView indices, std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint32_t> palette, bool sort_by_usage, bool keep_order) {
  if (width == 0 || height == 0) return fail(EngineError::encode(EMPTY_IMAGE));
  const std::size_t n = palette.size();
  if (n == 0 || n > 256)
    return fail(
        EngineError::encode(format_message("调色板大小 {} 非法（合法范围 1–256）", static_cast<std::uint64_t>(n))));
  if (indices.size() != std::uint64_t{width} * height)
    return fail(EngineError::encode(
        format_message("索引图长度 {} 与尺寸 {}x{} 不符", static_cast<std::uint64_t>(indices.size()), width, height)));
  std::array<std::uint64_t, 256> usage{};
  for (std::uint8_t index : indices) {
    if (index >= n)
      return fail(
          EngineError::encode(format_message("索引越界：存在 ≥{} 的调色板索引", static_cast<std::uint64_t>(n))));
    ++usage[index];
  }

  auto alpha_of = [&](std::size_t entry) { return static_cast<std::uint8_t>(palette[entry] >> 24); };
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  if (!keep_order)
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (alpha_of(a) != alpha_of(b)) return alpha_of(a) < alpha_of(b);
      return sort_by_usage && usage[a] > usage[b];
    });
  IndexedRows out;
  std::array<std::uint8_t, 256> remap{};
  for (std::size_t pos = 0; pos < n; ++pos) {
    remap[order[pos]] = static_cast<std::uint8_t>(pos);
    std::uint32_t c = palette[order[pos]];
    out.plte.insert(out.plte.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                     static_cast<std::uint8_t>(c >> 16)});
    out.trns.push_back(alpha_of(order[pos]));
  }
  while (!out.trns.empty() && out.trns.back() == 255) out.trns.pop_back();

  out.depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
  out.row_bytes = (std::size_t{width} * out.depth + 7) / 8;
  huge_pages::reserve(out.rows, out.row_bytes * height);
  out.rows.assign(out.row_bytes * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = out.rows.data() + y * out.row_bytes;
    const std::uint8_t* src = indices.data() + std::size_t{y} * width;
    if (out.depth == 8) {
      for (std::size_t x = 0; x < width; ++x) row[x] = remap[src[x]];
      continue;
    }
    // Pixels are packed from the most significant bits of each byte.
    for (std::size_t x = 0; x < width; ++x) {
      std::size_t bit = x * out.depth;
      row[bit / 8] |= static_cast<std::uint8_t>(remap[src[x]] << (8 - out.depth - bit % 8));
    }
  }
  return out;
}

Result<Bytes> encode_indexed(ByteView indices, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint32_t> palette, ByteView icc,
                             const std::optional<PngColorChunks>& color, const deflate::DeflateOptions& deflate,
                             bool sort_by_usage, RowFilter filter, const deflate::SizeCap* cap) {
  auto packed = pack_indexed(indices, width, height, palette, sort_by_usage);
  if (!packed) return fail(std::move(packed.error()));
  return write_indexed(*packed, width, height, filter, icc, color, deflate, cap);
}

Bytes write_indexed(const IndexedRows& packed, std::uint32_t width, std::uint32_t height, RowFilter filter,
                    ByteView icc, const std::optional<PngColorChunks>& color, const deflate::DeflateOptions& deflate,
                    const deflate::SizeCap* cap) {
  const RawRows raw = filtered_rows(packed.rows, packed.row_bytes, 1, 0, height, filter);
  return write_filtered(raw.view(), width, height, SampleLayout::Rgba, &packed, icc, color, deflate, cap);
}

Bytes write_filtered(ByteView filtered, std::uint32_t width, std::uint32_t height, SampleLayout layout,
                     const IndexedRows* packed, ByteView icc, const std::optional<PngColorChunks>& color,
                     const deflate::DeflateOptions& deflate, const deflate::SizeCap* cap) {
  if (!packed)
    return finish_file(start_file(width, height, 8, static_cast<std::uint8_t>(layout), icc, color), filtered, deflate,
                       cap);
  Bytes out = start_file(width, height, packed->depth, 3, icc, color);
  write_chunk(out, "PLTE", packed->plte);
  if (!packed->trns.empty()) write_chunk(out, "tRNS", packed->trns);
  return finish_file(std::move(out), filtered, deflate, cap);
}

Result<Bytes> encode_indexed(ByteView indices, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint32_t> palette, ByteView icc,
                             const std::optional<PngColorChunks>& color, const deflate::DeflateOptions& deflate,
                             bool sort_by_usage, bool filter_rows, const deflate::SizeCap* cap) {
  return encode_indexed(indices, width, height, palette, icc, color, deflate, sort_by_usage,
                        filter_rows ? RowFilter::MinimumSum : RowFilter::None, cap);
}

}  // namespace kelvane::png_encoder
