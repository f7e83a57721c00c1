// Debug lines of the engine's decisions. The library never writes them anywhere itself: they go to
// the sink a caller installs (the benchmark prints them), and cost nothing while none is installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvane::trace {

// Receives one line, without a line break.
using Sink = void (*)(const char* line, void* context);

// Installs the sink for the whole process; null removes it. Lines of concurrent calls reach the
// sink one at a time.
void set_sink(Sink sink, void* context);

// True while a sink is installed: callers build their lines only then.
bool enabled();

// Hands each line of `text` (split at line breaks, an empty last line dropped) to the sink, if any.
void emit(std::string_view text);

// Counts of the expensive steps of a compression, for the benchmarks: each call adds one step and
// the pixels it covered. Counting is two relaxed atomic additions and always on; the counts are
// process-wide, so a benchmark reads them around one compression at a time.
// DeflateParse counts the optimal parser's blocks, and in `pixels` the input bytes they covered;
// DeflatePass its shortest-path passes over them.
enum class Work : std::uint8_t { JpegEncode, JpegDecode, Score, DeflateParse, DeflatePass };
inline constexpr std::size_t WORK_KINDS = 5;
struct WorkCount {
  std::uint64_t steps = 0;
  std::uint64_t pixels = 0;
};
void count(Work kind, std::uint64_t pixels);
WorkCount counted(Work kind);
void reset_counts();

}  // namespace kelvane::trace
