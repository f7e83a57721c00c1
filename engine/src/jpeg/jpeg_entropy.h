// Huffman side of the engine's JPEG writer: standard and image-optimised tables, canonical codes,
// symbol counting, the bit writer with byte stuffing, the baseline scan coder and marker segments.
// It also holds the coefficient-block vocabulary that the quantiser and both scan coders share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::jpeg_encoder {

// Row-major position of each zig-zag index.
inline constexpr std::array<std::uint8_t, 64> ZIGZAG_TO_NATURAL = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// One colour plane of the encode with its sampling factors and quantisation/Huffman table index.
struct JpegComponent {
  Bytes plane;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t h = 1;
  std::uint8_t v = 1;
  std::uint8_t table = 0;
};

// 64 quantised coefficients in zig-zag order, plus the unrounded scaled DC value the DC trellis reads.
struct QuantizedBlock {
  std::array<std::int16_t, 64> coef{};
  float c0 = 0.0f;
};

struct HuffTable {
  std::vector<std::uint8_t> values;     // symbols in code order
  std::array<std::uint8_t, 16> bits{};  // bits[L-1] = number of codes of length L
  std::array<std::uint16_t, 256> code{};
  std::array<std::uint8_t, 256> length{};  // 0: the symbol has no code
};

// Per-table symbol counts: DC table 0, DC table 1, AC table 0, AC table 1.
struct SymbolCounts {
  std::array<std::array<std::uint32_t, 256>, 4> counts{};
  std::array<std::uint32_t, 256>& dc(std::size_t table) { return counts[table]; }
  std::array<std::uint32_t, 256>& ac(std::size_t table) { return counts[2 + table]; }
};

// One scan of a progressive script: component indices in scan order, spectral band, approximation.
struct ScanSpec {
  std::vector<std::uint8_t> components;
  std::uint8_t ss = 0;
  std::uint8_t se = 0;
  std::uint8_t ah = 0;
  std::uint8_t al = 0;
  auto operator<=>(const ScanSpec&) const = default;
};

// The example tables of ITU-T T.81 Annex K.3.
HuffTable std_dc_luma();
HuffTable std_dc_chroma();
HuffTable std_ac_luma();
HuffTable std_ac_chroma();

// Canonical codes for a BITS list and its values.
Result<HuffTable> table_from_bits(const std::array<std::uint8_t, 16>& bits, std::span<const std::uint8_t> values);
// The optimal table of at most 16-bit codes for these symbol counts (T.81 K.2 with K.3 limiting).
Result<HuffTable> optimal_table(const std::array<std::uint32_t, 256>& counts);

// Bit length of a magnitude (0 for 0).
inline std::uint32_t bit_length(std::uint32_t v) {
  return v == 0 ? 0 : 32 - static_cast<std::uint32_t>(__builtin_clz(v));
}

// Bit k set for each coefficient k of the block whose magnitude is at least `threshold` (1..32767):
// the places a scan with that point transform codes a value at.
std::uint64_t coded_mask(const QuantizedBlock& block, std::int32_t threshold);

// Adds the symbols the baseline scan would emit for these blocks, counted in bands of MCU rows side by
// side on up to `processors` threads when every block is there; the counts do not depend on it.
void count_symbols(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                   std::uint32_t mcu_cols, std::uint32_t mcu_rows, SymbolCounts& counts, std::size_t processors = 1);

class SymbolSink {
 public:
  virtual ~SymbolSink() = default;
  virtual void dc(std::uint32_t table, std::uint32_t category, std::uint32_t extra) = 0;
  virtual void ac(std::uint32_t table, std::uint32_t symbol, std::uint32_t extra, std::uint32_t extra_count) = 0;
};

// Most-significant-first bit output with 0xFF byte stuffing (or none: the bare bits, to be joined to
// others and stuffed later).
class BitWriter {
 public:
  explicit BitWriter(bool stuffing = true) : stuffing_(stuffing) {}
  // The low `count` bits of value (count up to 32).
  void put(std::uint32_t value, std::uint32_t count);
  // Every bit of these bytes, as put byte by byte.
  void put_bytes(ByteView bytes);
  // The bits put after the last whole byte, in the low `pending_count()` bits.
  std::uint64_t pending_bits() const { return buffer_; }
  std::uint32_t pending_count() const { return count_; }
  // Pads pending bits with 1 bits to a whole byte.
  void pad();
  Bytes& bytes() { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  void emit(std::uint8_t byte);
  Bytes out_;
  std::uint64_t buffer_ = 0;
  std::uint32_t count_ = 0;
  bool stuffing_ = true;
};

class WriteSink final : public SymbolSink {
 public:
  // Tables in the order DC 0, DC 1, AC 0, AC 1; they must outlive the sink.
  WriteSink(const HuffTable& dc0, const HuffTable& dc1, const HuffTable& ac0, const HuffTable& ac1,
            bool stuffing = true)
      : tables_{&dc0, &dc1, &ac0, &ac1}, writer_(stuffing) {}
  void dc(std::uint32_t table, std::uint32_t category, std::uint32_t extra) override;
  void ac(std::uint32_t table, std::uint32_t symbol, std::uint32_t extra, std::uint32_t extra_count) override;
  bool missing_code() const { return missing_; }
  BitWriter& writer() { return writer_; }

 private:
  std::array<const HuffTable*, 4> tables_;
  BitWriter writer_;
  bool missing_ = false;
};

// Entropy-codes every block through the sink. False when the blocks or components cannot be coded
// (a short block list, more than four components, a table index above 1); the scan is then unusable.
[[nodiscard]] bool encode_baseline_scan(std::span<const QuantizedBlock> blocks,
                                        std::span<const JpegComponent> components, std::uint32_t mcu_cols,
                                        std::uint32_t mcu_rows, SymbolSink& sink);
// Flushes pending bits (padded with 1 bits) and gives up the sink's output.
Bytes finish_bits(WriteSink& sink);

// The Huffman tables of a scan in the order DC 0, DC 1, AC 0, AC 1.
using ScanTables = std::array<const HuffTable*, 4>;

// The entropy-coded bytes of the baseline scan (padded), coded in bands of MCU rows on up to
// `processors` threads and joined bit for bit: the bytes of encode_baseline_scan through one
// WriteSink, whatever the thread count. None when the blocks cannot be coded (as that function
// refuses them) or a symbol has no code. The bytes come after `head` (the segments before the scan),
// so that the file's body is not copied again.
std::optional<Bytes> code_baseline_scan(std::span<const QuantizedBlock> blocks,
                                        std::span<const JpegComponent> components, std::uint32_t mcu_cols,
                                        std::uint32_t mcu_rows, const ScanTables& tables, std::size_t processors,
                                        Bytes head = {});

// The same scan with a restart after every MCU row (restart interval `mcu_cols`, markers RST0..RST7
// in turn, none after the last row): each row starts from zero predictors and is padded to a byte,
// so the rows are coded side by side on up to `processors` threads and the bytes do not depend on
// their number. It decodes to the same pixels as the scan without restarts. After `head`, as above.
std::optional<Bytes> code_restart_scan(std::span<const QuantizedBlock> blocks,
                                       std::span<const JpegComponent> components, std::uint32_t mcu_cols,
                                       std::uint32_t mcu_rows, const ScanTables& tables, std::size_t processors,
                                       Bytes head = {});

// Appends FF, marker, the big-endian length (payload + 2) and the payload.
void write_segment(Bytes& out, std::uint8_t marker, ByteView payload);
// Appends a table's class/id byte, BITS and values, as a DHT payload holds them.
void append_dht_table(Bytes& payload, std::uint8_t class_and_id, const HuffTable& table);

// Table slots a progressive scan needs: none for a DC refinement scan, else the components'
// table indices with consecutive repeats removed.
std::vector<std::uint8_t> scan_table_ids(const ScanSpec& scan, std::span<const JpegComponent> components);

}  // namespace kelvane::jpeg_encoder
