#include "jpeg/jpeg_encoder.h"

#include <algorithm>
#include <atomic>

#include "base/huge_pages.h"
#include "base/parallel.h"
#include "base/trace.h"
#include "jpeg/jpeg_progressive.h"

namespace kelvane::jpeg_encoder {

namespace {

constexpr std::size_t BLOCKS_PER_WORKER = 4096;
constexpr std::size_t ICC_CHUNK = 65519;  // 65535 - 2 (length) - 14 ("ICC_PROFILE\0", seq, count)
constexpr std::size_t ICC_MAX_CHUNKS = 255;

inline std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }
inline std::uint8_t luma_of(float r, float g, float b) { return to_byte(0.299f * r + 0.587f * g + 0.114f * b + 0.5f); }
inline std::uint8_t cb_of(float r, float g, float b) {
  return to_byte(-0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f + 0.5f);
}
inline std::uint8_t cr_of(float r, float g, float b) {
  return to_byte(0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f + 0.5f);
}

// Full-range YCbCr of n pixels in f32, truncated after clamping (alpha ignored), into whichever of
// the three outputs are given. Also built for AVX2 and picked at load time: the same single-precision
// products and sums per pixel, only more pixels at once.
__attribute__((target_clones("avx2", "default"))) void ycc_row(const std::uint8_t* __restrict p, std::size_t n,
                                                               std::uint8_t* __restrict y, std::uint8_t* __restrict cb,
                                                               std::uint8_t* __restrict cr) {
  if (y) {
    for (std::size_t i = 0; i < n; ++i) y[i] = luma_of(p[4 * i], p[4 * i + 1], p[4 * i + 2]);
  }
  if (cb) {
    for (std::size_t i = 0; i < n; ++i) {
      const float r = p[4 * i], g = p[4 * i + 1], b = p[4 * i + 2];
      cb[i] = cb_of(r, g, b);
      cr[i] = cr_of(r, g, b);
    }
  }
}

// The rounding offset of a 2x2 chroma average, alternating from one output column to the next: a
// sum of four rounded up at every half (an offset of 2 each time) lifts every chroma sample by 1/8
// on average, a colour cast over the whole picture that shows on dark, even areas; 1 and 2 in turn
// round as often down as up. Likewise 0 and 1 for the pairs of 4:2:2.
inline unsigned quad_bias(std::uint32_t column) { return 1u + (column & 1u); }
inline unsigned pair_bias(std::uint32_t column) { return column & 1u; }

// The Y, Cb and Cr planes of one MCU row: the rows of the whole planes that the row's blocks read,
// each component's plane holding only those rows (its height counts them, its width is the whole
// plane's). The bytes are those of converting every pixel to full-range YCbCr, and for 4:2:0 of
// averaging each 2x2 of chroma, an odd last row or column paired with itself, as downsample_2x2
// does on whole chroma planes (for 4:2:2 each horizontal pair, as downsample_2x1 does). `rows`
// holds two rows of full-width chroma.
void convert_mcu_row(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, bool subsample,
                     bool halve_rows, std::uint32_t row, std::span<JpegComponent> band, Bytes& rows) {
  const std::uint32_t mcu = subsample && halve_rows ? 16 : 8;
  const std::uint32_t y0 = row * mcu;
  const std::uint32_t y1 = std::min(y0 + mcu, height);
  auto size_for = [](JpegComponent& comp, std::uint32_t w, std::uint32_t count) {
    comp.width = w;
    comp.height = count;
    comp.plane.resize(static_cast<std::size_t>(w) * count);
    return comp.plane.data();
  };
  const std::size_t luma_count = static_cast<std::size_t>(width) * (y1 - y0);
  const std::uint8_t* p = rgba + static_cast<std::size_t>(y0) * width * 4;
  std::uint8_t* y = size_for(band[0], width, y1 - y0);
  if (!subsample) {
    ycc_row(p, luma_count, y, size_for(band[1], width, y1 - y0), size_for(band[2], width, y1 - y0));
    return;
  }
  ycc_row(p, luma_count, y, nullptr, nullptr);
  const std::uint32_t cw = (width + 1) / 2;
  if (!halve_rows) {
    std::uint8_t* cb = size_for(band[1], cw, y1 - y0);
    std::uint8_t* cr = size_for(band[2], cw, y1 - y0);
    rows.resize(2 * static_cast<std::size_t>(width));
    std::uint8_t* cb0 = rows.data();
    std::uint8_t* cr0 = cb0 + width;
    for (std::uint32_t i = y0; i < y1; ++i) {
      ycc_row(rgba + static_cast<std::size_t>(i) * width * 4, width, nullptr, cb0, cr0);
      const std::size_t out_row = static_cast<std::size_t>(i - y0) * cw;
      for (std::uint32_t j = 0; j < cw; ++j) {
        const std::size_t x0 = 2 * j;
        const std::size_t x1 = std::min(2 * j + 1, width - 1);
        const unsigned bias = pair_bias(j);
        cb[out_row + j] = static_cast<std::uint8_t>((bias + cb0[x0] + cb0[x1]) >> 1);
        cr[out_row + j] = static_cast<std::uint8_t>((bias + cr0[x0] + cr0[x1]) >> 1);
      }
    }
    return;
  }
  const std::uint32_t c0 = row * 8;
  const std::uint32_t c1 = std::min(c0 + 8, (height + 1) / 2);
  std::uint8_t* cb = size_for(band[1], cw, c1 - c0);
  std::uint8_t* cr = size_for(band[2], cw, c1 - c0);
  rows.resize(4 * static_cast<std::size_t>(width));
  std::uint8_t* cb0 = rows.data();
  std::uint8_t* cr0 = cb0 + width;
  for (std::uint32_t i = c0; i < c1; ++i) {
    const std::uint32_t r0 = 2 * i;
    const std::uint32_t r1 = std::min(2 * i + 1, height - 1);
    ycc_row(rgba + static_cast<std::size_t>(r0) * width * 4, width, nullptr, cb0, cr0);
    std::uint8_t* cb1 = cb0;
    std::uint8_t* cr1 = cr0;
    if (r1 != r0) {
      cb1 = cr0 + width;
      cr1 = cb1 + width;
      ycc_row(rgba + static_cast<std::size_t>(r1) * width * 4, width, nullptr, cb1, cr1);
    }
    const std::size_t out_row = static_cast<std::size_t>(i - c0) * cw;
    for (std::uint32_t j = 0; j < cw; ++j) {
      const std::size_t x0 = 2 * j;
      const std::size_t x1 = std::min(2 * j + 1, width - 1);
      const unsigned bias = quad_bias(j);
      cb[out_row + j] = static_cast<std::uint8_t>((bias + cb0[x0] + cb0[x1] + cb1[x0] + cb1[x1]) >> 2);
      cr[out_row + j] = static_cast<std::uint8_t>((bias + cr0[x0] + cr0[x1] + cr1[x0] + cr1[x1]) >> 2);
    }
  }
}

// One MCU's blocks in coding order: the component and the block's offset within the MCU.
struct McuBlock {
  std::uint8_t component = 0;
  std::uint32_t bx = 0;
  std::uint32_t by = 0;
};

std::vector<McuBlock> mcu_layout(std::span<const JpegComponent> components) {
  std::vector<McuBlock> layout;
  for (std::size_t c = 0; c < components.size(); ++c) {
    for (std::uint32_t by = 0; by < components[c].v; ++by)
      for (std::uint32_t bx = 0; bx < components[c].h; ++bx) layout.push_back({static_cast<std::uint8_t>(c), bx, by});
  }
  return layout;
}

// Quantises blocks begin..end of the MCU-ordered list, creating each one in `out`.
void quantize_range(std::size_t begin, std::size_t end, std::uint32_t mcu_cols, std::span<const McuBlock> layout,
                    QuantizedBlock* out, std::span<const JpegComponent> components,
                    const std::array<Divisors, 2>& divisors, const TrellisParams* trellis) {
  const std::size_t per_mcu = layout.size();
  for (std::size_t i = begin; i < end; ++i) {
    const std::size_t mcu = i / per_mcu;
    const McuBlock& at = layout[i % per_mcu];
    const JpegComponent& comp = components[at.component];
    const auto row = static_cast<std::uint32_t>(mcu / mcu_cols);
    const auto col = static_cast<std::uint32_t>(mcu % mcu_cols);
    const BlockJob job{8 * (comp.h * col + at.bx), 8 * (comp.v * row + at.by), at.component};
    ::new (static_cast<void*>(out + i)) QuantizedBlock(quantize_block(job, components, divisors, trellis));
  }
}

// The DC trellis per component over blocks in MCU order, when it is on and trellis parameters are
// given: it chooses each block's DC from its unrounded value and its neighbours in coding order.
void apply_dc_trellis(std::span<const McuBlock> layout, std::span<const JpegComponent> components,
                      const DcTrellisParams& dc, const TrellisParams* trellis, std::span<QuantizedBlock> blocks,
                      std::size_t processors) {
  if (!dc.enabled || trellis == nullptr) return;
  // The components side by side: each reads and writes only its own blocks.
  // The components side by side: each reads and writes only its own blocks, found from their places
  // within an MCU rather than from a list of every block.
  const std::size_t per_mcu = layout.size();
  const std::size_t mcus = per_mcu == 0 ? 0 : blocks.size() / per_mcu;
  parallel::for_each_index(components.size(), processors, [&](std::size_t, std::size_t c) {
    std::vector<std::size_t> places;
    for (std::size_t k = 0; k < per_mcu; ++k) {
      if (layout[k].component == c) places.push_back(k);
    }
    std::vector<float> c0;
    c0.reserve(mcus * places.size());
    for (std::size_t m = 0; m < mcus; ++m) {
      for (const std::size_t k : places) c0.push_back(blocks[m * per_mcu + k].c0);
    }
    const std::size_t t = components[c].table > 0 ? 1 : 0;
    const auto chosen = trellis_dc(c0, trellis->weights[t][0], dc.rates[t]);
    std::size_t next = 0;
    for (std::size_t m = 0; m < mcus; ++m) {
      for (const std::size_t k : places) blocks[m * per_mcu + k].coef[0] = chosen[next++];
    }
  });
}

void append_u16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

struct HuffSet {
  HuffTable dc0, ac0, dc1, ac1;
};

Result<HuffSet> huffman_tables(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                               std::uint32_t mcu_cols, std::uint32_t mcu_rows, bool optimize, std::size_t processors) {
  if (!optimize) return HuffSet{std_dc_luma(), std_ac_luma(), std_dc_chroma(), std_ac_chroma()};
  SymbolCounts counts;
  count_symbols(blocks, components, mcu_cols, mcu_rows, counts, processors);
  HuffSet set;
  // Built in the order DC 0, AC 0, DC 1, AC 1 so the first failure is the one reported.
  HuffTable* slots[4] = {&set.dc0, &set.ac0, &set.dc1, &set.ac1};
  const std::array<std::uint32_t, 256>* sources[4] = {&counts.dc(0), &counts.ac(0), &counts.dc(1), &counts.ac(1)};
  for (std::size_t i = 0; i < 4; ++i) {
    auto table = optimal_table(*sources[i]);
    if (!table) return fail(table.error());
    *slots[i] = std::move(*table);
  }
  return set;
}

Result<void> write_icc(Bytes& out, ByteView icc) {
  if (icc.empty()) return {};
  if (icc.size() > ICC_CHUNK * ICC_MAX_CHUNKS) {
    return fail(EngineError::encode(format_message("ICC 配置文件 {} 字节超过 JPEG APP2 分段上限 {} 字节",
                                                   static_cast<std::uint64_t>(icc.size()),
                                                   static_cast<std::uint64_t>(ICC_CHUNK * ICC_MAX_CHUNKS))));
  }
  const std::size_t count = (icc.size() + ICC_CHUNK - 1) / ICC_CHUNK;
  static constexpr char TAG[] = "ICC_PROFILE";
  for (std::size_t seq = 1, at = 0; seq <= count; ++seq) {
    const std::size_t len = std::min(ICC_CHUNK, icc.size() - at);
    Bytes payload(TAG, TAG + sizeof(TAG));  // includes the terminating zero
    payload.push_back(static_cast<std::uint8_t>(seq));
    payload.push_back(static_cast<std::uint8_t>(count));
    payload.insert(payload.end(), icc.begin() + static_cast<std::ptrdiff_t>(at),
                   icc.begin() + static_cast<std::ptrdiff_t>(at + len));
    write_segment(out, 0xE2, payload);
    at += len;
  }
  return {};
}

// A copy of `bytes` in a buffer of just its size, whose pages are faulted in at once.
Bytes fitted(const Bytes& bytes) {
  Bytes exact;
  huge_pages::reserve_to_fill(exact, bytes.size());
  exact.assign(bytes.begin(), bytes.end());
  return exact;
}

// The tables and scan header of a baseline file; with a restart interval, the DRI segment that
// announces it before the scan. Appended to `out`.
void append_baseline_header(Bytes& out, const HuffSet& tables, std::uint32_t restart_interval = 0) {
  Bytes dht;
  append_dht_table(dht, 0x00, tables.dc0);
  append_dht_table(dht, 0x10, tables.ac0);
  append_dht_table(dht, 0x01, tables.dc1);
  append_dht_table(dht, 0x11, tables.ac1);
  write_segment(out, 0xC4, dht);
  if (restart_interval != 0) {
    const std::uint8_t dri[] = {static_cast<std::uint8_t>(restart_interval >> 8),
                                static_cast<std::uint8_t>(restart_interval & 0xFF)};
    write_segment(out, 0xDD, dri);
  }
  static constexpr std::uint8_t SOS[] = {0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  write_segment(out, 0xDA, SOS);
}

}  // namespace

Plane downsample_2x2(ByteView plane, std::uint32_t width, std::uint32_t height) {
  Plane out;
  out.width = (width + 1) / 2;
  out.height = (height + 1) / 2;
  if (width == 0 || height == 0 || plane.size() < static_cast<std::size_t>(width) * height) {
    out.width = out.height = 0;
    return out;
  }
  out.samples.resize(static_cast<std::size_t>(out.width) * out.height);
  for (std::uint32_t i = 0; i < out.height; ++i) {
    const std::size_t r0 = static_cast<std::size_t>(2 * i) * width;
    const std::size_t r1 = static_cast<std::size_t>(std::min(2 * i + 1, height - 1)) * width;
    for (std::uint32_t j = 0; j < out.width; ++j) {
      const std::size_t c0 = 2 * j;
      const std::size_t c1 = std::min(2 * j + 1, width - 1);
      const std::uint32_t sum = plane[r0 + c0] + plane[r0 + c1] + plane[r1 + c0] + plane[r1 + c1] + quad_bias(j);
      out.samples[static_cast<std::size_t>(i) * out.width + j] = static_cast<std::uint8_t>(sum >> 2);
    }
  }
  return out;
}

Plane downsample_2x1(ByteView plane, std::uint32_t width, std::uint32_t height) {
  Plane out;
  out.width = (width + 1) / 2;
  out.height = height;
  if (width == 0 || height == 0 || plane.size() < static_cast<std::size_t>(width) * height) {
    out.width = out.height = 0;
    return out;
  }
  out.samples.resize(static_cast<std::size_t>(out.width) * out.height);
  for (std::uint32_t i = 0; i < height; ++i) {
    const std::size_t r = static_cast<std::size_t>(i) * width;
    for (std::uint32_t j = 0; j < out.width; ++j) {
      const std::size_t c0 = 2 * j;
      const std::size_t c1 = std::min(2 * j + 1, width - 1);
      const std::uint32_t sum = plane[r + c0] + plane[r + c1] + pair_bias(j);
      out.samples[static_cast<std::size_t>(i) * out.width + j] = static_cast<std::uint8_t>(sum >> 1);
    }
  }
  return out;
}

std::size_t blocks_per_mcu(std::span<const JpegComponent> components) {
  std::size_t n = 0;
  for (const JpegComponent& comp : components) n += std::size_t{comp.h} * comp.v;
  return n;
}

std::vector<QuantizedBlock> quantize_blocks(std::uint32_t mcu_cols, std::uint32_t mcu_rows,
                                            std::uint32_t /*blocks_per_mcu*/, std::span<const JpegComponent> components,
                                            const std::array<Divisors, 2>& divisors, const DcTrellisParams& dc,
                                            const TrellisParams* trellis, std::size_t processors) {
  std::vector<QuantizedBlock> blocks(static_cast<std::size_t>(mcu_cols) * mcu_rows * blocks_per_mcu(components));
  quantize_blocks_into(mcu_cols, mcu_rows, components, divisors, dc, trellis, processors, blocks);
  return blocks;
}

std::size_t quantize_blocks_into(std::uint32_t mcu_cols, std::uint32_t mcu_rows,
                                 std::span<const JpegComponent> components, const std::array<Divisors, 2>& divisors,
                                 const DcTrellisParams& dc, const TrellisParams* trellis, std::size_t processors,
                                 std::span<QuantizedBlock> out) {
  const std::vector<McuBlock> layout = mcu_layout(components);
  const std::size_t n = static_cast<std::size_t>(mcu_cols) * mcu_rows * layout.size();
  if (out.size() < n || n == 0) return 0;
  QuantizedBlock* blocks = out.data();
  const std::size_t wanted = (n + BLOCKS_PER_WORKER - 1) / BLOCKS_PER_WORKER;
  const std::size_t threads = std::max<std::size_t>(std::min(wanted, std::max<std::size_t>(processors, 1)), 1);
  const std::size_t chunk = (n + threads - 1) / threads;
  parallel::for_each_index(threads, threads, [&](std::size_t, std::size_t w) {
    const std::size_t begin = std::min(n, w * chunk);
    const std::size_t end = std::min(n, begin + chunk);
    quantize_range(begin, end, mcu_cols, layout, blocks, components, divisors, trellis);
  });

  apply_dc_trellis(layout, components, dc, trellis, std::span(blocks, n), processors);
  return n;
}

std::size_t quantize_picture_into(const RgbaImage& image, std::span<const JpegComponent> components,
                                  const std::array<Divisors, 2>& divisors, const DcTrellisParams& dc,
                                  const TrellisParams* trellis, std::size_t processors, std::span<QuantizedBlock> out) {
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  if (components.size() != 3 || width == 0 || height == 0) return 0;
  if (image.rgba.size() / 4 < static_cast<std::size_t>(width) * height) return 0;
  const bool subsample = components[0].h == 2;
  const bool halve_rows = components[0].v == 2;
  if (components[0].h > 2 || components[0].h == 0 || components[0].v != (halve_rows ? 2 : 1)) return 0;
  if (halve_rows && !subsample) return 0;
  for (std::size_t c = 1; c < 3; ++c) {
    if (components[c].h != 1 || components[c].v != 1) return 0;
  }
  const std::vector<McuBlock> layout = mcu_layout(components);
  const std::uint32_t mcu_w = subsample ? 16 : 8;
  const std::uint32_t mcu_h = halve_rows ? 16 : 8;
  const std::uint32_t mcu_cols = (width + mcu_w - 1) / mcu_w;
  const std::uint32_t mcu_rows = (height + mcu_h - 1) / mcu_h;
  const std::size_t per_row = std::size_t{mcu_cols} * layout.size();
  const std::size_t n = per_row * mcu_rows;
  if (out.size() < n) return 0;
  QuantizedBlock* blocks = out.data();
  // Rows go to whichever worker asks next; each block depends on its own pixels alone, so the blocks
  // are the same whichever worker makes them.
  std::atomic<std::uint32_t> next_row{0};
  auto work = [&](std::size_t, std::size_t) {
    std::array<JpegComponent, 3> band;
    Bytes chroma_rows;
    for (std::size_t c = 0; c < 3; ++c) {
      band[c].h = components[c].h;
      band[c].v = components[c].v;
      band[c].table = components[c].table;
    }
    for (std::uint32_t row = next_row.fetch_add(1); row < mcu_rows; row = next_row.fetch_add(1)) {
      convert_mcu_row(image.rgba.data(), width, height, subsample, halve_rows, row, band, chroma_rows);
      QuantizedBlock* at = blocks + row * per_row;
      for (std::uint32_t col = 0; col < mcu_cols; ++col) {
        for (const McuBlock& b : layout) {
          const JpegComponent& comp = band[b.component];
          const BlockJob job{8 * (comp.h * col + b.bx), 8 * b.by, b.component};
          ::new (static_cast<void*>(at++)) QuantizedBlock(quantize_block(job, band, divisors, trellis));
        }
      }
    }
  };
  const std::size_t wanted = std::min<std::size_t>((n + BLOCKS_PER_WORKER - 1) / BLOCKS_PER_WORKER, mcu_rows);
  const std::size_t threads = std::max<std::size_t>(std::min(wanted, std::max<std::size_t>(processors, 1)), 1);
  parallel::for_each_index(threads, threads, work);
  apply_dc_trellis(layout, components, dc, trellis, std::span(blocks, n), processors);
  return n;
}

Result<Bytes> encode(const DecodedImage& image, const std::optional<Bytes>& icc_profile,
                     const JpegEncodeSettings& settings, std::size_t processors, EncodeScratch* scratch) {
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  if (width == 0 || height == 0) return fail(EngineError::encode("空图像（0 尺寸）不可编码"));
  if (width > 65535 || height > 65535) {
    return fail(EngineError::encode("JPEG 边长上限 65535（SOF0 u16），超限应由 pipeline 预先拦截"));
  }
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  if (image.rgba.size() / 4 < pixels) {
    return fail(EngineError::encode(format_message("RGBA 数据 {} 字节不足 {}x{} 像素所需",
                                                   static_cast<std::uint64_t>(image.rgba.size()), width, height)));
  }
  if (processors == 0) processors = parallel::online_processors();
  if (scratch) scratch->baseline = Bytes();  // the last file's, gone before this one's blocks are made
  trace::count(trace::Work::JpegEncode, pixels);

  // Chroma at half width (4:2:0 and 4:2:2), and at half height too (4:2:0).
  const bool subsample = settings.subsample_chroma == 1 || settings.subsample_chroma == 2;
  const bool halve_rows = settings.subsample_chroma == 1;
  const std::uint8_t quality = settings.quality == 0 ? 1 : std::min<std::uint8_t>(settings.quality, 100);

  // Sampling, tables and plane sizes only: the planes themselves are converted an MCU row at a time
  // by the quantisation.
  std::vector<JpegComponent> components(3);
  const std::uint32_t cw = subsample ? (width + 1) / 2 : width;
  const std::uint32_t ch = halve_rows ? (height + 1) / 2 : height;
  const std::uint8_t luma_h = subsample ? 2 : 1;
  const std::uint8_t luma_v = halve_rows ? 2 : 1;
  components[0] = {Bytes(), width, height, luma_h, luma_v, 0};
  components[1] = {Bytes(), cw, ch, 1, 1, 1};
  components[2] = {Bytes(), cw, ch, 1, 1, 1};
  const std::uint32_t mcu_w = 8u * luma_h;
  const std::uint32_t mcu_h = 8u * luma_v;
  const std::uint32_t mcu_cols = (width + mcu_w - 1) / mcu_w;
  const std::uint32_t mcu_rows = (height + mcu_h - 1) / mcu_h;
  const std::uint32_t per_mcu = std::uint32_t{luma_h} * luma_v + 2;

  const QuantTables tables = subsample && !halve_rows
                                 ? half_width_chroma_tables(settings.quality, settings.smooth_tables != 0)
                                 : quant_tables(settings.quality, settings.smooth_tables != 0, !subsample);
  const std::array<Divisors, 2> divisors{aan_divisors(tables.luma), aan_divisors(tables.chroma)};
  const std::array<Weights, 2> weights{default_weights(tables.luma, *tables.luma_base, quality),
                                       default_weights(tables.chroma, *tables.chroma_base, tables.chroma_quality)};
  const bool trellis = settings.trellis != 0;
  const bool preserve_texture = settings.preserve_texture == 1;
  std::optional<TrellisSetup> setup;
  if (trellis) setup = trellis_setup(tables, weights, std_ac_luma(), std_ac_chroma(), preserve_texture);

  // The blocks live in the scratch's byte store (or this call's own), which only grows: a store
  // lent out and given back in between keeps whatever size it had.
  const std::size_t block_count = std::size_t{mcu_cols} * mcu_rows * per_mcu;
  EncodeScratch own;
  Bytes& store = scratch ? scratch->store : own.store;
  if (store.size() < block_count * sizeof(QuantizedBlock)) {
    // Its contents are not needed: a store too small is let go before a larger one is taken.
    if (store.capacity() < block_count * sizeof(QuantizedBlock)) {
      store = Bytes();
      huge_pages::reserve(store, std::max(block_count * sizeof(QuantizedBlock), scratch ? scratch->lent_bytes : 0));
      // Fresh pages: first written on every processor, not by the clearing below on this one alone.
      huge_pages::clear(store.data(), block_count * sizeof(QuantizedBlock), processors);
    }
    store.resize(block_count * sizeof(QuantizedBlock));
  }
  static_assert(alignof(QuantizedBlock) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  const std::span<QuantizedBlock> room(reinterpret_cast<QuantizedBlock*>(store.data()), block_count);
  std::span<const QuantizedBlock> blocks;
  auto quantize = [&]() {
    const DcTrellisParams no_dc;
    const std::size_t written = quantize_picture_into(image, components, divisors, setup ? setup->dc : no_dc,
                                                      setup ? &setup->params : nullptr, processors, room);
    blocks = room.first(written);
  };
  quantize();

  Bytes out = {0xFF, 0xD8};
  static constexpr std::uint8_t JFIF[] = {'J',  'F',  'I',  'F',  0x00, 0x01, 0x01,
                                          0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  write_segment(out, 0xE0, JFIF);
  if (icc_profile) {
    if (auto written = write_icc(out, *icc_profile); !written) return fail(written.error());
  }
  Bytes dqt;
  dqt.push_back(0x00);
  for (std::size_t k = 0; k < 64; ++k) dqt.push_back(static_cast<std::uint8_t>(tables.luma[ZIGZAG_TO_NATURAL[k]]));
  dqt.push_back(0x01);
  for (std::size_t k = 0; k < 64; ++k) dqt.push_back(static_cast<std::uint8_t>(tables.chroma[ZIGZAG_TO_NATURAL[k]]));
  write_segment(out, 0xDB, dqt);
  Bytes sof = {0x08};
  append_u16(sof, height);
  append_u16(sof, width);
  sof.push_back(0x03);
  for (std::size_t c = 0; c < 3; ++c) {
    sof.push_back(static_cast<std::uint8_t>(c + 1));
    sof.push_back(static_cast<std::uint8_t>((components[c].h << 4) | components[c].v));
    sof.push_back(components[c].table);
  }

  const bool optimize = settings.optimize_huffman != 0;
  auto huff = huffman_tables(blocks, components, mcu_cols, mcu_rows, optimize, processors);
  if (!huff) return fail(huff.error());
  if (trellis && optimize && settings.trellis_second_pass != 0) {
    // Rates from the first pass's optimised AC tables; the DC trellis keeps its standard-table rates.
    TrellisSetup second = trellis_setup(tables, weights, huff->ac0, huff->ac1, preserve_texture);
    second.dc = setup->dc;
    setup = std::move(second);
    quantize();
    huff = huffman_tables(blocks, components, mcu_cols, mcu_rows, true, processors);
    if (!huff) return fail(huff.error());
  }

  const auto uncodable = [] { return fail(EngineError::encode("熵编码遇到无码字符号（两遍统计不一致，引擎缺陷）")); };
  // A file that is only decoded restarts at every MCU row; one that may become progressive keeps the
  // plain scan, whose size the progressive form must beat. Restarting rows start their DC
  // differences from zero, which tables optimised for the plain scan may have no code for, so they
  // are coded with the standard tables, which have a code for every symbol.
  const bool restart = scratch && scratch->restart_rows;
  const bool restart_file = restart && settings.progressive != 1;
  std::optional<HuffSet> standard;
  if (restart) standard = HuffSet{std_dc_luma(), std_ac_luma(), std_dc_chroma(), std_ac_chroma()};
  const HuffSet& file_tables = restart_file ? *standard : *huff;
  const ScanTables scan_tables{&file_tables.dc0, &file_tables.dc1, &file_tables.ac0, &file_tables.ac1};
  Bytes head;
  append_baseline_header(head, file_tables, restart_file ? mcu_cols : 0);
  std::optional<Bytes> coded =
      restart_file
          ? code_restart_scan(blocks, components, mcu_cols, mcu_rows, scan_tables, processors, std::move(head))
          : code_baseline_scan(blocks, components, mcu_cols, mcu_rows, scan_tables, processors, std::move(head));
  if (!coded) return uncodable();
  Bytes body = std::move(*coded);
  coded = std::nullopt;
  // The coder's buffer grew by doubling; the body is held through the progressive form's encode.
  if (body.capacity() > body.size()) body = fitted(body);
  std::uint8_t frame_marker = 0xC0;
  Bytes baseline;  // the baseline body when the progressive one replaces it

  if (settings.progressive == 1) {
    auto prog = encode_progressive(blocks, components, progressive_layout(components, mcu_cols, mcu_rows), processors);
    if (!prog) return fail(prog.error());
    if (prog->size() < body.size()) {
      baseline = std::move(body);
      body = std::move(*prog);
      frame_marker = 0xC2;
    }
  }

  if (scratch && scratch->keep_baseline && !restart_file && (restart || frame_marker == 0xC2)) {
    // The same coefficients as a baseline file, for a caller that only decodes the file: the pixels
    // are the same, a baseline decode needs no buffer of every coefficient, and one that restarts
    // at every MCU row can be decoded in bands.
    Bytes& twin = scratch->baseline;
    if (restart) {
      baseline = Bytes();
      Bytes twin_head = out;
      write_segment(twin_head, 0xC0, sof);
      append_baseline_header(twin_head, *standard, mcu_cols);
      const ScanTables twin_tables{&standard->dc0, &standard->dc1, &standard->ac0, &standard->ac1};
      std::optional<Bytes> rows =
          code_restart_scan(blocks, components, mcu_cols, mcu_rows, twin_tables, processors, std::move(twin_head));
      if (!rows) return uncodable();
      twin = std::move(*rows);
    } else {
      twin.reserve(out.size() + sof.size() + 4 + baseline.size() + 2);
      twin = out;
      write_segment(twin, 0xC0, sof);
      twin.insert(twin.end(), baseline.begin(), baseline.end());
    }
    twin.push_back(0xFF);
    twin.push_back(0xD9);
  }
  write_segment(out, frame_marker, sof);
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

bool is_progressive(ByteView data) {
  const std::size_t n = data.size();
  if (n < 6 || data[0] != 0xFF || data[1] != 0xD8) return false;
  std::size_t pos = 2;
  // Each marker needs its two bytes and a possible length in reach.
  while (pos + 4 <= n) {
    if (data[pos] != 0xFF) return false;
    std::uint8_t code = data[pos + 1];
    if (code == 0xFF) {  // fill byte
      pos += 1;
      continue;
    }
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD9)) {
      pos += 2;
      continue;
    }
    if (code == 0xC2) return true;
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) return false;
    std::size_t len = (static_cast<std::size_t>(data[pos + 2]) << 8) | data[pos + 3];
    if (len < 2 || pos + 2 + len > n) return false;
    pos += 2 + len;
  }
  return false;
}

}  // namespace kelvane::jpeg_encoder
