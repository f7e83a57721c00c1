// The engine's own JPEG writer: YCbCr conversion, optional 4:2:0 or 4:2:2 chroma, quality-scaled tables,
// plain or trellis quantisation on scoped worker threads, standard or optimised Huffman tables,
// and the progressive form when it is smaller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/types.h"
#include "jpeg/jpeg_entropy.h"
#include "jpeg/jpeg_quant.h"

namespace kelvane::jpeg_encoder {

// Eight switch bytes, in this order, as the output paths fill them.
struct JpegEncodeSettings {
  std::uint8_t subsample_chroma = 0;     // exactly 1: 4:2:0, exactly 2: 4:2:2, else 4:4:4
  std::uint8_t progressive = 0;          // exactly 1: keep the progressive form when strictly smaller
  std::uint8_t optimize_huffman = 0;     // non-zero: tables from the image's symbol counts
  std::uint8_t smooth_tables = 0;        // non-zero: the smooth table for both components, else K.1 and K.2
  std::uint8_t trellis = 0;              // non-zero: trellis quantisation of AC and DC
  std::uint8_t preserve_texture = 0;     // exactly 1: texture-preserving luma trellis
  std::uint8_t trellis_second_pass = 0;  // with trellis and optimize_huffman: re-quantise with the optimised rates
  std::uint8_t quality = 75;             // 0 counts as 1, above 100 as 100
};
static_assert(sizeof(JpegEncodeSettings) == 8);

// Working memory of encodes that follow one another (the candidates of one quality search): the
// storage of the quantised blocks keeps its allocation from one encode to the next, so a candidate
// of the same size neither allocates nor clears it again. An encode writes every block it reads
// before reading it; in between, the caller may lend the buffer out (the JPEG path decodes its
// candidates into it) as long as it gives it back.
struct EncodeScratch {
  Bytes store;
  // How much the caller lends the store out for between encodes: a store that must grow is given room
  // for the larger of that and the blocks, so that the loan does not grow it (and copy it) again.
  std::size_t lent_bytes = 0;
  // With keep_baseline, after an encode that chose the progressive form: the same file in baseline form (the same
  // tables and coefficients, so it decodes to the same pixels, without the decoder's buffer of every
  // coefficient that a progressive file needs); empty after any other encode. With restart_rows too,
  // it is filled after every encode whose file does not itself restart, in the restarting form.
  Bytes baseline;
  bool keep_baseline = false;  // whether encodes fill `baseline`
  // For callers that decode files in bands of MCU rows: encodes that do not try the progressive form
  // (whose files are only decoded, never kept) write a restart after every MCU row, coded side by
  // side with the standard Huffman tables; the pixels are those of the same file without restarts.
  bool restart_rows = false;
};

// Encodes the RGBA pixels (alpha ignored) as a JFIF file. `processors` bounds the worker threads
// (0: the online processors); the output bytes do not depend on it, nor on `scratch` (none: the
// working memory of this call alone).
Result<Bytes> encode(const DecodedImage& image, const std::optional<Bytes>& icc_profile,
                     const JpegEncodeSettings& settings, std::size_t processors = 0, EncodeScratch* scratch = nullptr);

// True when the data is a JPEG whose first frame marker is SOF2 (progressive DCT).
bool is_progressive(ByteView data);

struct Plane {
  Bytes samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// 2x2 box average; an odd last row or column is paired with itself. The halves are rounded up and
// down in turn from one output column to the next, so that the plane keeps its mean.
Plane downsample_2x2(ByteView plane, std::uint32_t width, std::uint32_t height);
// The same over horizontal pairs only (4:2:2): the height stays.
Plane downsample_2x1(ByteView plane, std::uint32_t width, std::uint32_t height);

// Quantises every block in MCU order, on up to `processors` scoped threads (one per started group
// of 4096 blocks), then runs the DC trellis per component when it is on and `trellis` is given.
std::vector<QuantizedBlock> quantize_blocks(std::uint32_t mcu_cols, std::uint32_t mcu_rows,
                                            std::uint32_t blocks_per_mcu, std::span<const JpegComponent> components,
                                            const std::array<Divisors, 2>& divisors, const DcTrellisParams& dc,
                                            const TrellisParams* trellis, std::size_t processors);
// The same into `out`, which has room for every block (it need not hold blocks yet: each one is
// created there); the number of blocks written is returned.
std::size_t quantize_blocks_into(std::uint32_t mcu_cols, std::uint32_t mcu_rows,
                                 std::span<const JpegComponent> components, const std::array<Divisors, 2>& divisors,
                                 const DcTrellisParams& dc, const TrellisParams* trellis, std::size_t processors,
                                 std::span<QuantizedBlock> out);
// The same straight from the pixels (alpha ignored), for the three components of `encode` (1x1, 2x1
// or 2x2 luma, 1x1 chroma; their planes are not read): the planes of each MCU row are converted when a
// worker takes the row, so the whole Y, Cb and Cr planes never exist. The blocks are those
// quantize_blocks_into makes from the whole planes; 0 when the components or the pixels do not fit.
std::size_t quantize_picture_into(const RgbaImage& image, std::span<const JpegComponent> components,
                                  const std::array<Divisors, 2>& divisors, const DcTrellisParams& dc,
                                  const TrellisParams* trellis, std::size_t processors, std::span<QuantizedBlock> out);
// Blocks per MCU of these components: the sum of their sampling factor products.
std::size_t blocks_per_mcu(std::span<const JpegComponent> components);

}  // namespace kelvane::jpeg_encoder
