#include "jpeg/jpeg_progressive.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "base/huge_pages.h"
#include "base/parallel.h"

namespace kelvane::jpeg_encoder {

namespace {

constexpr std::uint32_t MAX_EOB_RUN = 0x7FFF;
constexpr std::size_t MAX_PENDING_CORRECTIONS = 937;

// Counts instead of writing: the cost model and the table builder see exactly what the coder emits.
struct CountSink {
  ProgressiveCounts counts;
  void sym(std::uint8_t slot, std::uint32_t symbol) { ++counts.symbols[slot & 1][symbol & 0xFF]; }
  void put(std::uint32_t, std::uint32_t n) { counts.bits += n; }
};

struct WriteProgSink {
  BitWriter writer;
  std::array<std::optional<HuffTable>, 2> tables;
  bool missing = false;
  void sym(std::uint8_t slot, std::uint32_t symbol) {
    const auto& t = tables[slot & 1];
    if (!t || symbol > 255 || t->length[symbol] == 0) {
      missing = true;
      return;
    }
    writer.put(t->code[symbol], t->length[symbol]);
  }
  void put(std::uint32_t value, std::uint32_t n) { writer.put(value, n); }
};

// The coding procedure of one scan (T.81 G.1.2) over a sink; per-scan state starts empty.
template <class Sink>
class ScanCoder {
 public:
  ScanCoder(Sink& sink, std::span<const JpegComponent> components, const ScanSpec& scan)
      : sink_(sink), components_(components), scan_(scan) {}

  // Codes one block of the scan's component at position `ci` in the scan.
  void block(const QuantizedBlock& b, std::size_t ci) {
    const std::uint8_t slot = components_[scan_.components[ci]].table;
    if (scan_.ss == 0) {
      if (scan_.ah == 0) {
        dc_first(b, ci, slot);
      } else {
        sink_.put(static_cast<std::uint32_t>((b.coef[0] >> scan_.al) & 1), 1);
      }
    } else if (scan_.ah == 0) {
      ac_first(b, slot);
    } else {
      ac_refine(b, slot);
    }
  }

  void finish() {
    if (scan_.ss != 0) flush_eob_run(components_[scan_.components[0]].table);
  }

 private:
  void dc_first(const QuantizedBlock& b, std::size_t ci, std::uint8_t slot) {
    const std::int32_t t = static_cast<std::int32_t>(b.coef[0]) >> scan_.al;
    const std::int32_t diff = t - pred_[ci];
    pred_[ci] = t;
    const std::uint32_t s = bit_length(static_cast<std::uint32_t>(std::abs(diff)));
    sink_.sym(slot, s);
    if (diff != 0) sink_.put(static_cast<std::uint32_t>(diff > 0 ? diff : diff + (1 << s) - 1), s);
  }

  // Visits only the coefficients that code a value (found from a mask of the whole block), with the
  // runs of zeros between them counted from their positions: the same symbols and bits as walking
  // every position of the band.
  void ac_first(const QuantizedBlock& b, std::uint8_t slot) {
    std::uint64_t coded = coded_mask(b, std::int32_t{1} << scan_.al);
    const std::uint64_t below_se = scan_.se >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (scan_.se + 1)) - 1;
    coded &= below_se & ~((std::uint64_t{1} << scan_.ss) - 1);
    std::uint32_t next = scan_.ss;  // the first position after the last coded one
    while (coded != 0) {
      const auto k = static_cast<std::uint32_t>(__builtin_ctzll(coded));
      coded &= coded - 1;
      std::uint32_t run = k - next;
      const std::int32_t coef = b.coef[k];
      const std::uint32_t v = static_cast<std::uint32_t>(std::abs(coef)) >> scan_.al;
      flush_eob_run(slot);
      while (run > 15) {
        sink_.sym(slot, 0xF0);
        run -= 16;
      }
      const std::uint32_t s = bit_length(v);
      sink_.sym(slot, (run << 4) | s);
      sink_.put(coef > 0 ? v : (1u << s) - 1 - v, s);
      next = k + 1;
    }
    if (next <= scan_.se && ++eob_run_ == MAX_EOB_RUN) flush_eob_run(slot);
  }

  // Visits only the places that hold a value (from masks of the whole block): the zeros between them
  // join the run as a walk over every place of the band would count them, so the symbols, the
  // correction bits and their order are the same.
  void ac_refine(const QuantizedBlock& b, std::uint8_t slot) {
    const std::uint64_t below_se = scan_.se >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (scan_.se + 1)) - 1;
    const std::uint64_t band = below_se & ~((std::uint64_t{1} << scan_.ss) - 1);
    // |coef| >> al at least 1, and exactly 1 (newly significant).
    const std::uint64_t coded = coded_mask(b, std::int32_t{1} << scan_.al) & band;
    const std::uint64_t newly = coded & ~coded_mask(b, std::int32_t{2} << scan_.al);
    const int eob = newly == 0 ? -1 : 63 - __builtin_clzll(newly);
    std::uint32_t run = 0;
    std::uint32_t next = scan_.ss;  // the place after the last one visited
    for (std::uint64_t left = coded; left != 0; left &= left - 1) {
      const auto k = static_cast<std::uint32_t>(__builtin_ctzll(left));
      run += k - next;
      next = k + 1;
      while (run > 15 && static_cast<int>(k) <= eob) {
        flush_eob_run(slot);
        sink_.sym(slot, 0xF0);
        run -= 16;
        write_block_corrections();
      }
      if (((newly >> k) & 1) == 0) {
        const auto a = static_cast<std::uint32_t>(std::abs(static_cast<std::int32_t>(b.coef[k]))) >> scan_.al;
        corrections_.push_back(static_cast<std::uint8_t>(a & 1));
        continue;
      }
      flush_eob_run(slot);
      sink_.sym(slot, (run << 4) | 1);
      sink_.put(b.coef[k] >= 0 ? 1 : 0, 1);
      write_block_corrections();
      run = 0;
    }
    run += scan_.se + 1 - next;
    if (run > 0 || corrections_.size() > pending_) {
      ++eob_run_;
      pending_ = corrections_.size();  // this block's bits join the run's
      if (eob_run_ == MAX_EOB_RUN || pending_ > MAX_PENDING_CORRECTIONS) flush_eob_run(slot);
    }
  }

  // Writes the bits buffered for the current block (those after the run's pending bits).
  void write_block_corrections() {
    for (std::size_t i = pending_; i < corrections_.size(); ++i) sink_.put(corrections_[i], 1);
    corrections_.resize(pending_);
  }

  void flush_eob_run(std::uint8_t slot) {
    if (eob_run_ == 0) return;
    const std::uint32_t n = bit_length(eob_run_) - 1;
    sink_.sym(slot, n << 4);
    if (n > 0) sink_.put(eob_run_ & ((1u << n) - 1), n);
    eob_run_ = 0;
    for (std::size_t i = 0; i < pending_; ++i) sink_.put(corrections_[i], 1);
    corrections_.erase(corrections_.begin(), corrections_.begin() + static_cast<std::ptrdiff_t>(pending_));
    pending_ = 0;
  }

  Sink& sink_;
  std::span<const JpegComponent> components_;
  const ScanSpec& scan_;
  std::array<std::int32_t, 4> pred_{};
  std::uint32_t eob_run_ = 0;
  std::vector<std::uint8_t> corrections_;  // the first pending_ belong to the EOB run
  std::size_t pending_ = 0;
};

bool valid_scan(std::span<const JpegComponent> components, const ProgressiveLayout& layout, const ScanSpec& scan) {
  if (scan.components.empty() || scan.components.size() > 4 || scan.se > 63 || scan.ss > scan.se || scan.al > 13) {
    return false;
  }
  if (scan.ss != 0 && scan.components.size() != 1) return false;
  for (std::uint8_t c : scan.components) {
    if (c >= components.size() || c >= layout.components.size() || components[c].table > 1) return false;
  }
  return true;
}

// Visits the scan's blocks in coding order; false when the scan or the block list is malformed.
template <class Sink>
bool code_scan(Sink& sink, std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
               const ProgressiveLayout& layout, const ScanSpec& scan) {
  if (!valid_scan(components, layout, scan)) return false;
  ScanCoder<Sink> coder(sink, components, scan);
  const std::uint64_t per_mcu = layout.blocks_per_mcu;
  auto visit = [&](std::uint64_t index, std::size_t ci) {
    if (index >= blocks.size()) return false;
    coder.block(blocks[index], ci);
    return true;
  };
  if (scan.components.size() > 1) {
    for (std::uint64_t row = 0; row < layout.mcu_rows; ++row) {
      for (std::uint64_t col = 0; col < layout.mcu_cols; ++col) {
        const std::uint64_t mcu = (row * layout.mcu_cols + col) * per_mcu;
        for (std::size_t ci = 0; ci < scan.components.size(); ++ci) {
          const std::uint8_t c = scan.components[ci];
          const JpegComponent& comp = components[c];
          for (std::uint32_t r = 0; r < comp.v; ++r) {
            for (std::uint32_t k = 0; k < comp.h; ++k) {
              if (!visit(mcu + layout.components[c].mcu_offset + r * comp.h + k, ci)) return false;
            }
          }
        }
      }
    }
  } else {
    const std::uint8_t c = scan.components[0];
    const JpegComponent& comp = components[c];
    const auto& geo = layout.components[c];
    if (comp.h == 0 || comp.v == 0) return false;
    for (std::uint64_t y = 0; y < geo.blocks_down; ++y) {
      for (std::uint64_t x = 0; x < geo.blocks_across; ++x) {
        const std::uint64_t index = (x / comp.h + (y / comp.v) * layout.mcu_cols) * per_mcu + geo.mcu_offset +
                                    (y % comp.v) * comp.h + (x % comp.h);
        if (!visit(index, 0)) return false;
      }
    }
  }
  coder.finish();
  return true;
}

const char* const MISSING_CODE = "渐进式熵编码遇到无码字符号（两遍统计不一致，引擎缺陷）";

// A scan's counts and whether its blocks could be coded at all.
struct CountedScan {
  bool coded = false;
  ProgressiveCounts counts;
};
using ScanCountCache = std::map<ScanSpec, CountedScan>;

CountedScan count_scan(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                       const ProgressiveLayout& layout, const ScanSpec& scan) {
  CountSink sink;
  const bool coded = code_scan(sink, blocks, components, layout, scan);
  return {coded, sink.counts};
}

// Size in bytes of a counted scan with its own tables.
Result<std::uint64_t> cost_of(const CountedScan& counted, std::span<const JpegComponent> components,
                              const ScanSpec& scan) {
  if (!counted.coded) return fail(EngineError::encode(MISSING_CODE));
  const ProgressiveCounts& counts = counted.counts;
  std::uint64_t bits = counts.bits;
  std::uint64_t dht = 0;
  const auto slots = scan_table_ids(scan, components);
  for (std::uint8_t slot : slots) {
    auto table = optimal_table(counts.symbols[slot]);
    if (!table) return fail(table.error());
    for (std::size_t s = 0; s < 256; ++s) bits += std::uint64_t{counts.symbols[slot][s]} * table->length[s];
    std::size_t values = 0;
    for (std::uint8_t n : table->bits) values += n;
    dht += 17 + values;
  }
  if (!slots.empty()) dht += 4;
  const std::uint64_t sos = 8 + 2 * scan.components.size();
  return (bits + 7) / 8 + dht + sos;
}

// A rough measure of a scan's coding time: the coefficient places it visits.
std::uint64_t scan_work(const ProgressiveLayout& layout, const ScanSpec& scan) {
  std::uint64_t blocks = 0;
  for (std::uint8_t c : scan.components) {
    if (c < layout.components.size())
      blocks += std::uint64_t{layout.components[c].blocks_across} * layout.components[c].blocks_down;
  }
  return blocks * (std::uint64_t{scan.se} - scan.ss + 1);
}

// Counts every distinct scan of every script; the scans are independent, so up to `processors`
// scoped threads take them one at a time, each writing only its own entries.
ScanCountCache count_all_scans(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                               const ProgressiveLayout& layout, std::size_t processors);

Result<std::size_t> choose_counted(const ScanCountCache& cache, std::span<const JpegComponent> components);

Result<Bytes> write_counted(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                            const ProgressiveLayout& layout, const ScanScript& script, const ScanCountCache* cache,
                            std::size_t processors);

ScanSpec scan(std::vector<std::uint8_t> comps, std::uint8_t ss, std::uint8_t se, std::uint8_t ah, std::uint8_t al) {
  return ScanSpec{std::move(comps), ss, se, ah, al};
}

}  // namespace

const std::vector<ScanScript>& scan_scripts() {
  static const std::vector<ScanScript> scripts = [] {
    const std::vector<std::uint8_t> ycc = {0, 1, 2}, y = {0}, cb = {1}, cr = {2};
    return std::vector<ScanScript>{
        {"sa10",
         {scan(ycc, 0, 0, 0, 1), scan(y, 1, 5, 0, 2), scan(cr, 1, 63, 0, 1), scan(cb, 1, 63, 0, 1),
          scan(y, 6, 63, 0, 2), scan(y, 1, 63, 2, 1), scan(ycc, 0, 0, 1, 0), scan(cr, 1, 63, 1, 0),
          scan(cb, 1, 63, 1, 0), scan(y, 1, 63, 1, 0)}},
        {"spectral5",
         {scan(ycc, 0, 0, 0, 0), scan(y, 1, 5, 0, 0), scan(cr, 1, 63, 0, 0), scan(cb, 1, 63, 0, 0),
          scan(y, 6, 63, 0, 0)}},
        {"sa8",
         {scan(ycc, 0, 0, 0, 0), scan(y, 1, 8, 0, 1), scan(y, 9, 63, 0, 1), scan(cr, 1, 63, 0, 1),
          scan(cb, 1, 63, 0, 1), scan(y, 1, 63, 1, 0), scan(cr, 1, 63, 1, 0), scan(cb, 1, 63, 1, 0)}},
        {"minimal4", {scan(ycc, 0, 0, 0, 0), scan(y, 1, 63, 0, 0), scan(cr, 1, 63, 0, 0), scan(cb, 1, 63, 0, 0)}},
        {"bands7",
         {scan(ycc, 0, 0, 0, 0), scan(y, 1, 2, 0, 0), scan(y, 3, 8, 0, 0), scan(y, 9, 63, 0, 0), scan(cr, 1, 63, 0, 0),
          scan(cb, 1, 63, 0, 0)}},
    };
  }();
  return scripts;
}

ProgressiveCounts count_scan_symbols(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                                     const ProgressiveLayout& layout, const ScanSpec& scan) {
  CountSink sink;
  code_scan(sink, blocks, components, layout, scan);
  return sink.counts;
}

Result<std::uint64_t> scan_cost(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                                const ProgressiveLayout& layout, const ScanSpec& scan) {
  return cost_of(count_scan(blocks, components, layout, scan), components, scan);
}

namespace {

ScanCountCache count_all_scans(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                               const ProgressiveLayout& layout, std::size_t processors) {
  ScanCountCache cache;
  for (const ScanScript& script : scan_scripts())
    for (const ScanSpec& s : script.scans) cache.emplace(s, CountedScan{});
  std::vector<std::pair<const ScanSpec*, CountedScan*>> work;
  for (auto& [spec, counted] : cache) work.emplace_back(&spec, &counted);
  // The longest scans are handed out first, so that none of them is left for the end alone.
  std::stable_sort(work.begin(), work.end(), [&](const auto& a, const auto& b) {
    return scan_work(layout, *a.first) > scan_work(layout, *b.first);
  });
  parallel::for_each_index(work.size(), processors, [&](std::size_t, std::size_t i) {
    *work[i].second = count_scan(blocks, components, layout, *work[i].first);
  });
  return cache;
}

// The first failure in script order is the one reported, as when the scans are costed one by one.
Result<std::size_t> choose_counted(const ScanCountCache& cache, std::span<const JpegComponent> components) {
  const auto& scripts = scan_scripts();
  std::map<ScanSpec, std::uint64_t> costs;  // a scan shared by several scripts is costed once
  std::optional<std::size_t> best;
  std::uint64_t best_cost = 0;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    std::uint64_t total = 0;
    for (const ScanSpec& s : scripts[i].scans) {
      auto it = costs.find(s);
      if (it == costs.end()) {
        auto cost = cost_of(cache.at(s), components, s);
        if (!cost) return fail(cost.error());
        it = costs.emplace(s, *cost).first;
      }
      total += it->second;
    }
    if (!best || total < best_cost) {
      best = i;
      best_cost = total;
    }
  }
  return *best;
}

// Appends one scan's segments to `body`: [DHT], SOS and its coded data.
Status write_scan(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                  const ProgressiveLayout& layout, const ScanSpec& s, const ScanCountCache* cache, Bytes& body) {
  const auto cached = cache ? cache->find(s) : ScanCountCache::const_iterator();
  const ProgressiveCounts counts =
      cache && cached != cache->end() ? cached->second.counts : count_scan_symbols(blocks, components, layout, s);
  WriteProgSink sink;
  Bytes dht;
  const std::uint8_t tc = s.ss == 0 ? 0 : 1;
  for (std::uint8_t slot : scan_table_ids(s, components)) {
    auto table = optimal_table(counts.symbols[slot]);
    if (!table) return fail(table.error());
    append_dht_table(dht, static_cast<std::uint8_t>((tc << 4) | slot), *table);
    sink.tables[slot] = std::move(*table);
  }
  if (!dht.empty()) write_segment(body, 0xC4, dht);

  Bytes sos = {static_cast<std::uint8_t>(s.components.size())};
  for (std::uint8_t c : s.components) {
    const std::uint8_t slot = components[c].table;
    sos.push_back(static_cast<std::uint8_t>(c + 1));
    sos.push_back(static_cast<std::uint8_t>(s.ss == 0 ? slot << 4 : slot));
  }
  sos.insert(sos.end(), {s.ss, s.se, static_cast<std::uint8_t>((s.ah << 4) | s.al)});
  write_segment(body, 0xDA, sos);

  const bool coded = code_scan(sink, blocks, components, layout, s);
  if (!coded || sink.missing) return fail(EngineError::encode(MISSING_CODE));
  sink.writer.pad();
  const Bytes& data = sink.writer.bytes();
  body.insert(body.end(), data.begin(), data.end());
  return {};
}

// With more than one processor the scans are written side by side, each into a part of its own, and
// the parts joined in script order; with one they are written one after another into the body. The
// first failure in script order is the one reported.
Result<Bytes> write_counted(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                            const ProgressiveLayout& layout, const ScanScript& script, const ScanCountCache* cache,
                            std::size_t processors) {
  Bytes body;
  if (processors <= 1) {
    for (const ScanSpec& s : script.scans) {
      if (Status ok = write_scan(blocks, components, layout, s, cache, body); !ok) return fail(std::move(ok.error()));
    }
    return body;
  }
  std::vector<Bytes> parts(script.scans.size());
  std::vector<std::optional<Status>> written(parts.size());
  std::vector<std::size_t> order(parts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return scan_work(layout, script.scans[a]) > scan_work(layout, script.scans[b]);
  });
  parallel::for_each_index(order.size(), processors, [&](std::size_t, std::size_t i) {
    const std::size_t k = order[i];
    written[k].emplace(write_scan(blocks, components, layout, script.scans[k], cache, parts[k]));
  });
  std::size_t total = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (!*written[k]) return fail(written[k]->error());
    total += parts[k].size();
  }
  huge_pages::reserve_to_fill(body, total);
  for (Bytes& part : parts) {
    body.insert(body.end(), part.begin(), part.end());
    part = Bytes();  // each part goes as soon as it is joined
  }
  return body;
}

}  // namespace

Result<std::size_t> choose_script(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                                  const ProgressiveLayout& layout) {
  return choose_counted(count_all_scans(blocks, components, layout, 1), components);
}

Result<Bytes> write_script(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                           const ProgressiveLayout& layout, const ScanScript& script) {
  return write_counted(blocks, components, layout, script, nullptr, 1);
}

Result<Bytes> encode_progressive(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                                 const ProgressiveLayout& layout, std::size_t processors) {
  const ScanCountCache cache = count_all_scans(blocks, components, layout, processors);
  auto chosen = choose_counted(cache, components);
  if (!chosen) return fail(chosen.error());
  return write_counted(blocks, components, layout, scan_scripts()[*chosen], &cache, processors);
}

ProgressiveLayout progressive_layout(std::span<const JpegComponent> components, std::uint32_t mcu_cols,
                                     std::uint32_t mcu_rows) {
  ProgressiveLayout layout;
  std::uint32_t offset = 0;
  for (const JpegComponent& c : components) {
    layout.components.push_back({(c.width + 7) / 8, (c.height + 7) / 8, offset});
    offset += static_cast<std::uint32_t>(c.h) * c.v;
  }
  layout.blocks_per_mcu = offset;
  layout.mcu_cols = mcu_cols;
  layout.mcu_rows = mcu_rows;
  return layout;
}

}  // namespace kelvane::jpeg_encoder
