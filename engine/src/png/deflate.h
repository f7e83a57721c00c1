// Our own DEFLATE (RFC 1951) and zlib (RFC 1950) compressor: a greedy compressor with lazy matching,
// and an optimal parser that runs shortest-path searches over a bit-cost model.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/types.h"
#include "png/deflate_blocks.h"
#include "png/match_finder.h"

namespace kelvane::deflate {

// Effort settings; out-of-range values are normalised by the compressor (see normalized()).
struct DeflateOptions {
  std::uint32_t window_size = 32768;  // 256..32768, rounded down to a power of two
  // Lazy compressor: hash-chain candidates per position. Optimal parser: positions a match-tree
  // walk visits (see MatchTree). 0 counts as 1.
  std::uint32_t max_chain = 128;
  std::uint32_t iterations = 0;     // 0: lazy single pass; otherwise optimal parser passes
  std::uint16_t max_lazy = 16;      // lazy only: a match this long is taken without looking ahead
  std::uint16_t nice_length = 128;  // a candidate this long ends the chain search; 3..258
  // Optimal parser only: the passes run a second time from a start that takes every match shorter
  // than SHORT_MATCH_START for literals, and the cheapest parse of all is kept. On noisy rows
  // (photographs) the usual start, which takes the longest match everywhere, prices literals so
  // high that the passes keep short matches that cost more than the bytes they replace. The second
  // start is left out, and so is every pass after the usual start's first, when a greedy walk over
  // the candidates from it comes out more than 5 % above one from the usual start; otherwise each
  // start has a first pass, and the passes after it go on only from the start whose first pass came
  // out cheaper.
  bool short_match_start = false;
  // Lazy compressor only: matches shorter than this are coded as literals (3..258). On photographs
  // most short matches cost more bits than the literals they replace.
  std::uint16_t shortest_match = 3;
  // Lazy compressor's zlib streams only: nonzero writes the stream as compress_zlib_in_slices does,
  // on up to this many threads (the bytes are the same for every nonzero count).
  std::uint16_t slice_threads = 0;
  // Lazy compressor only: a match adds at most this many of its last positions to the match finder
  // (0: every position).
  std::uint16_t insert_limit = 0;
  // Optimal parser only, with short_match_start: the usual start is left out, and the passes run
  // from the second start alone (for rows already known to gain next to nothing from matches).
  bool only_short_match_start = false;
  // Optimal parser only: the points each range of its tokens is tried at for a block split (0: the
  // usual SPLIT_POINTS_TRIED).
  std::uint16_t split_points = 0;
  // Optimal parser only: a tree walk that has found a match of at least `long_match` bytes stops
  // once it has visited `long_match_chain` positions (`long_match` 0: it goes on to `max_chain`).
  std::uint16_t long_match = 0;
  std::uint16_t long_match_chain = 0;

  bool operator==(const DeflateOptions&) const = default;
};

inline constexpr DeflateOptions DEFLATE_STRONG{32768, 4096, 0, 258, 258};
inline constexpr DeflateOptions DEFLATE_FAST{32768, 128, 0, 16, 128};
// A tree walk meets only positions that share a longer start with the current one than the
// positions passed before: 24 of them give image rows smaller streams than 256 chain candidates.
inline constexpr DeflateOptions DEFLATE_MAX_EFFORT{32768, 24, 3, 258, 258};
// The full write of a lossless PNG that is small enough to parse this way: the tree's matches leave
// a third pass little to gain beside its cost. Its key is 128 bytes: on screenshots most of the
// tree's time went into comparing repeats beyond that, and the corpus's files came out at most
// 0.3 % larger for it (Silk), two of them smaller, for 7-11 % fewer instructions on the largest
// screenshots. Its walks visit up to 32 positions, but only 16 once they have found a match of 64
// bytes: on cmlexplorer4 and spheredesigner 87 % and 94 % of the walks that went 20 positions or
// deeper had found their longest match, mostly 32-127 bytes, at the first position and nothing
// longer below it, and those walks were half of all the positions visited. Against walks of 24
// positions throughout the corpus came out 0.13 % smaller (Silk 0.93 %), cmlexplorer4 0.33 % and
// spheredesigner 0.05 % larger, and those two took 0.92 and 0.94 of the lossless call's processor
// time; walks of 24 with the same stop made Spring 0.86 % and Arc 0.58 % larger.
inline constexpr DeflateOptions DEFLATE_LOSSLESS_FINAL = [] {
  DeflateOptions o{32768, 32, 2, 258, 128, true};
  o.long_match = 64;
  o.long_match_chain = 16;
  return o;
}();
inline constexpr std::uint32_t SHORT_MATCH_START = 6;

// The settings as the compressor uses them: window clamped and a power of two, chain at least 1,
// max_lazy at most 258, nice_length within 3..258.
DeflateOptions normalized(const DeflateOptions& options);

// Inputs longer than this are parsed in independent chunks by the optimal parser.
inline constexpr std::size_t PARALLEL_THRESHOLD = 1'048'576;

// A size a compression may give up above: the stream is abandoned once the bytes written so far
// plus `offset` exceed `limit` or the value `shared` holds at the time (another thread may lower
// it). The lazy compressor checks it after every block, and every few thousand tokens against the
// least the block it is gathering can take; the optimal parser does not stop early.
struct SizeCap {
  std::uint64_t limit = UINT64_MAX;
  const std::atomic<std::uint64_t>* shared = nullptr;
  std::uint64_t offset = 0;
  // The single-pass compressor also looks once part way, where the tokens first cover at least
  // `probe_covered` bytes of its input (0: nowhere): `probe` is given the stream's bits so far,
  // the block being gathered counted as it would be written, and the stream is abandoned when it
  // answers true. A search can tell there, from the first part of its input, that a stream is not
  // worth finishing.
  std::size_t probe_covered = 0;
  std::function<bool(std::uint64_t bits)> probe = nullptr;

  bool exceeded(std::size_t written) const {
    const std::uint64_t bound = shared ? std::min(limit, shared->load(std::memory_order_relaxed)) : limit;
    return written + offset > bound;
  }
};

// Complete zlib stream (header 78 01, DEFLATE data, Adler-32). `threads` limits the worker threads
// of the optimal parser (0: the processors the process may run on); it never changes the bytes.
Bytes compress_zlib(ByteView input, const DeflateOptions& options, std::size_t threads = 0);
// The same stream, or nothing once its size is sure to exceed `cap` (counting `cap.offset` bytes
// beyond the stream's own, its four checksum bytes included).
std::optional<Bytes> compress_zlib_capped(ByteView input, const DeflateOptions& options, const SizeCap& cap);
// The size of that stream, or nothing where it gives up, without writing it: the single-pass
// compressor only counts the bits its blocks would take (a search that compares sizes throws the
// bytes away); other settings write the stream and measure it.
std::optional<std::uint64_t> zlib_size_capped(ByteView input, const DeflateOptions& options, const SizeCap& cap);
// Raw DEFLATE stream of the same data.
Bytes compress_deflate(ByteView input, const DeflateOptions& options, std::size_t threads = 0);

// The single-pass compressor over slices of `slice_bytes` compressed on up to `threads` threads
// (0: the processors the process may run on), each slice's matches reaching no further back than
// its first byte: a complete zlib stream whose bytes depend on the input and options only. For
// image data of hundreds of megabytes, where one thread takes too long; `options` is taken as for
// the lazy compressor (its `iterations` are not used).
inline constexpr std::size_t LAZY_SLICE_BYTES = 8'388'608;
Bytes compress_zlib_in_slices(ByteView input, const DeflateOptions& options, std::size_t threads,
                              std::size_t slice_bytes = LAZY_SLICE_BYTES);

// The single-pass compressor: writes the whole stream, final block included, into `writer`; false
// when it stopped early because the stream was sure to exceed `cap`.
bool lazy_compress(BitWriter& writer, ByteView input, const DeflateOptions& options, const SizeCap* cap = nullptr);

// The instructions the optimal parser's shortest-path searches run on: the widest the processor
// offers, or the baseline ones. Both give the same tokens.
enum class ParserInstructions : std::uint8_t { Widest, Baseline };

// The optimal parser over one slice; matches never reach before the slice's first byte.
std::vector<Token> optimal_tokens_block(ByteView input, const DeflateOptions& options,
                                        ParserInstructions instructions = ParserInstructions::Widest);

// Chunk boundaries of the parallel scheme for an input of n bytes: ascending ends, the last being n.
// They depend on n only, so the bytes do not depend on the machine's thread count.
std::vector<std::size_t> chunk_ends(std::size_t n);

struct CostModel {
  std::array<double, LITLEN_SYMBOLS> litlen{};
  std::array<double, DISTANCE_CODES> distance{};
  std::array<double, 259> length{};  // 3..258 used: length extra bits plus its symbol's cost
};

CostModel cost_model(const std::array<std::uint32_t, LITLEN_SYMBOLS>& litlen_counts,
                     const std::array<std::uint32_t, DISTANCE_CODES>& distance_counts);

}  // namespace kelvane::deflate
