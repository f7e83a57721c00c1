// Progressive form (SOF2, Huffman) of the engine's JPEG writer. Five fixed scan scripts are costed
// exactly, each scan with its own optimal Huffman tables, and the cheapest script is written.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jpeg/jpeg_entropy.h"

namespace kelvane::jpeg_encoder {

// Block geometry that the progressive writer needs.
struct ProgressiveLayout {
  struct Component {
    std::uint32_t blocks_across = 0;
    std::uint32_t blocks_down = 0;
    std::uint32_t mcu_offset = 0;  // first block of this component inside an MCU
  };
  std::vector<Component> components;
  std::uint32_t blocks_per_mcu = 0;
  std::uint32_t mcu_cols = 0;
  std::uint32_t mcu_rows = 0;
};

// The layout of the components' blocks in MCU order.
ProgressiveLayout progressive_layout(std::span<const JpegComponent> components, std::uint32_t mcu_cols,
                                     std::uint32_t mcu_rows);

struct ScanScript {
  std::string_view name;
  std::vector<ScanSpec> scans;
};

// "sa10", "spectral5", "sa8", "minimal4", "bands7", in the order they are costed.
const std::vector<ScanScript>& scan_scripts();

struct ProgressiveCounts {
  std::array<std::array<std::uint32_t, 256>, 2> symbols{};  // per table slot
  std::uint64_t bits = 0;                                   // every bit that is not a Huffman code
};

// Runs the scan's coding procedure without writing and counts what it would emit.
ProgressiveCounts count_scan_symbols(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                                     const ProgressiveLayout& layout, const ScanSpec& scan);

// Exact coded size in bytes of one scan with its own tables (DHT and SOS included, stuffing not).
Result<std::uint64_t> scan_cost(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                                const ProgressiveLayout& layout, const ScanSpec& scan);

// Index into scan_scripts() of the cheapest script (the first one on ties).
Result<std::size_t> choose_script(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                                  const ProgressiveLayout& layout);

// The body of one script: per scan [DHT], SOS and scan data.
Result<Bytes> write_script(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                           const ProgressiveLayout& layout, const ScanScript& script);

// Everything after the SOF2 segment up to, not including, EOI: per scan [DHT], SOS and scan data.
// Every distinct scan of the scripts is counted once, on up to `processors` scoped threads, and the
// chosen script's scans are written with those counts side by side; the bytes do not depend on
// `processors`.
Result<Bytes> encode_progressive(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                                 const ProgressiveLayout& layout, std::size_t processors = 1);

}  // namespace kelvane::jpeg_encoder
