/*
 * Builds complete GIF byte streams from an animation and its list of rendered entries. Each
 * assemble function turns the entries, in order, into EncodedGifFrame values, writes a header into
 * a buffer and hands both to finish, which appends the frames and the trailer; it returns nothing
 * when the input does not fit its method. A frame points either into the shared global table or
 * into a table of its own, and the helpers build both kinds and compare LZW lengths where there is
 * a choice. Canvases hold four bytes per pixel, row by row with alpha last, and changed pixels are
 * found by comparing all four bytes and gathered in a Box. Nothing is kept between calls.
 */
#include "gif/gif_strategies.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "gif/gif_decode.h"
#include "gif/lzw.h"

namespace kelvane::gif_encoder {

namespace {

// Packs three bytes into one map key, so 1, 2, 3 gives 0x010203. Alpha is not part of the key, so
// callers have to deal with transparent pixels before they look a colour up.
std::uint32_t rgb_key(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]; }

const std::uint8_t* pixel(const Bytes& canvas, std::uint32_t canvas_width, std::uint32_t x, std::uint32_t y) {
  // The row offset is widened before the multiplication so that a large canvas does not wrap in 32
  // bits.
  return canvas.data() + (static_cast<std::size_t>(y) * canvas_width + x) * 4;
}

// The smallest rectangle holding the pixels added so far.
struct Box {
  // Both corners are inclusive. The start values are chosen so that the first add replaces all
  // four, and x0 still at UINT32_MAX marks a box without pixels.
  std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  bool empty() const { return x0 == UINT32_MAX; }
  void add(std::uint32_t x, std::uint32_t y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  void unite(const Box& o) {
    // The corners of an empty box are start values, not pixels; adding them would stretch this box
    // to UINT32_MAX.
    if (o.empty()) return;
    add(o.x0, o.y0);
    add(o.x1, o.y1);
  }
  bool contains(std::uint32_t x, std::uint32_t y) const { return !empty() && x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  // Call only on a box that is not empty, since the start values give a meaningless rectangle. The
  // corners are inclusive, hence the + 1: x0 = 2 and x1 = 5 give a width of 4.
  Rect rect() const {
    return Rect{static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0), static_cast<std::uint16_t>(x1 - x0 + 1),
                static_cast<std::uint16_t>(y1 - y0 + 1)};
  }
};

Rect rect_of(const GifRawFrame& raw) { return Rect{raw.left, raw.top, raw.width, raw.height}; }

// Indices of `inner` cut out of indices that cover `outer` (inner lies inside outer).
Bytes crop_indices(ByteView indices, Rect outer, Rect inner) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(inner.width) * inner.height);
  for (std::uint32_t y = 0; y < inner.height; ++y) {
    // Offset of the first wanted pixel of this row. With outer at (10, 10) and 8 wide, and inner
    // at (12, 11), row 0 starts at 1 * 8 + 2 = 10.
    const std::size_t row =
        static_cast<std::size_t>(inner.top - outer.top + y) * outer.width + (inner.left - outer.left);
    out.insert(out.end(), indices.begin() + static_cast<std::ptrdiff_t>(row),
               indices.begin() + static_cast<std::ptrdiff_t>(row + inner.width));
  }
  return out;
}

}  // namespace

// GIF asks for a code size of at least 2 even for two colours, so k = 1 gives 2 and larger values
// pass through.
std::uint8_t min_code_for(std::uint8_t k) { return std::max<std::uint8_t>(k, 2); }

namespace {

EncodedGifFrame frame_at(Rect r, std::uint16_t delay, std::uint8_t disposal) {
  EncodedGifFrame f;
  f.left = r.left;
  f.top = r.top;
  f.width = r.width;
  f.height = r.height;
  f.delay = delay;
  f.disposal = disposal;
  return f;
}

}  // namespace

EncodedGifFrame global_frame(Rect r, Bytes indices, bool transparent, std::uint8_t transparent_index,
                             std::uint8_t min_code, std::uint16_t delay, std::uint8_t disposal) {
  EncodedGifFrame f = frame_at(r, delay, disposal);
  f.indices = std::move(indices);
  f.transparent = transparent ? 1 : 0;
  // The index is set to 0 when unused, so opaque frames do not carry a stray value.
  f.transparent_index = transparent ? transparent_index : 0;
  f.min_code_size = min_code;
  return f;
}

namespace {

// Takes the table by value and moves its parts into the frame. The table size and the code size
// both come from the entry count, so they agree with each other; the count must be read before the
// table is moved away.
EncodedGifFrame local_frame(Rect r, CompactTable t, std::uint16_t delay, std::uint8_t disposal) {
  EncodedGifFrame f = frame_at(r, delay, disposal);
  f.local = 1;
  f.table_bits = table_bits(t.table.size() / 3);
  f.min_code_size = min_code_for(f.table_bits);
  f.palette = std::move(t.table);
  f.indices = std::move(t.indices);
  f.transparent = t.transparent ? 1 : 0;
  f.transparent_index = t.transparent ? t.transparent_index : 0;
  return f;
}

}  // namespace

EncodedGifFrame empty_local_frame(std::uint16_t left, std::uint16_t top, std::uint16_t delay, std::uint8_t disposal) {
  return local_frame(Rect{left, top, 1, 1}, CompactTable{Bytes(6, 0), Bytes{0}, true, 0}, delay, disposal);
}

namespace {

Bytes pad_table(ByteView table) {
  Bytes out(table.begin(), table.end());
  // An empty table must stay empty rather than be padded, because GlobalTable::present takes
  // emptiness to mean that there is no global table.
  if (out.empty()) return out;
  out.resize((std::size_t{3} << table_bits(table.size() / 3)), 0);
  return out;
}

// The global table as written (padded to 2^k entries) with a map from RGB to its first index.
struct GlobalTable {
  Bytes padded;
  std::uint8_t k = 1;
  std::unordered_map<std::uint32_t, std::uint8_t> first_index;

  explicit GlobalTable(ByteView table) : padded(pad_table(table)) {
    if (padded.empty()) return;
    k = table_bits(table.size() / 3);
    const std::size_t n = std::min<std::size_t>(padded.size() / 3, 256);
    // emplace does not overwrite, so a colour listed twice keeps its lowest index. Padding entries
    // are included, which lets black be found there when the table itself has none. The limit of
    // 256 keeps the index within one byte.
    for (std::size_t i = 0; i < n; ++i) first_index.emplace(rgb_key(&padded[i * 3]), static_cast<std::uint8_t>(i));
  }
  bool present() const { return !padded.empty(); }
  std::size_t entries() const { return std::min<std::size_t>(padded.size() / 3, 256); }
};

// Frame of a table of its own: compacted, then moved onto the global table when every colour is
// there and that codes strictly smaller than the local table costs.
EncodedGifFrame own_table_frame(Rect r, ByteView indices, bool transparent, std::uint8_t transparent_index,
                                ByteView table, const GlobalTable& global, std::uint16_t delay, std::uint8_t disposal) {
  // A copy of the compacted table goes into the local frame, which is both the fallback result and
  // the source for the remapping below.
  CompactTable c = compact_palette(table, indices, transparent, transparent_index);
  EncodedGifFrame local = local_frame(r, c, delay, disposal);
  if (!global.present()) return local;

  const std::size_t m = local.palette.size() / 3;
  std::vector<std::uint8_t> to_global(m, 0);
  std::vector<bool> used(global.entries(), false);
  for (std::size_t j = 0; j < m; ++j) {
    // The colour of the transparent entry is never shown, so it need not exist in the global
    // table; it gets a slot of its own afterwards.
    if (local.transparent && j == local.transparent_index) continue;
    auto it = global.first_index.find(rgb_key(&local.palette[j * 3]));
    // One colour missing from the global table rules out the move, as the result has to look the
    // same.
    if (it == global.first_index.end()) return local;
    to_global[j] = it->second;
    used[it->second] = true;
  }
  std::uint8_t global_transparent = 0;
  if (local.transparent) {
    // Transparency needs a global slot that none of this frame's colours map to, otherwise visible
    // pixels would vanish. With slots 0, 1 and 3 in use it takes 2. The colour in that slot does
    // not matter, and other frames may still use it as a colour.
    auto free = std::find(used.begin(), used.end(), false);
    if (free == used.end()) return local;
    global_transparent = static_cast<std::uint8_t>(free - used.begin());
    to_global[local.transparent_index] = global_transparent;
  }
  Bytes remapped(local.indices.size());
  for (std::size_t i = 0; i < remapped.size(); ++i) remapped[i] = to_global[local.indices[i]];
  const std::uint8_t global_code = min_code_for(global.k);
  const std::size_t remapped_len = lzw::encode(remapped, global_code).size();
  // The local choice also pays for its colour table: with table_bits at 2 that is 3 << 2 = 12
  // bytes. The global table is written anyway and is not counted. On a tie the local frame stays.
  const std::size_t local_len =
      lzw::encode(local.indices, local.min_code_size).size() + (std::size_t{3} << local.table_bits);
  if (remapped_len >= local_len) return local;
  return global_frame(r, std::move(remapped), local.transparent, global_transparent, global_code, delay, disposal);
}

// Expects a buffer that already holds the header. Frames are written in vector order, which is
// playback order, and the trailer must come last.
Bytes finish(Bytes out, const std::vector<EncodedGifFrame>& frames) {
  for (const auto& f : frames) write_frame(out, f);
  write_trailer(out);
  return out;
}

}  // namespace

CompactTable compact_palette(ByteView table, ByteView indices, bool transparent, std::uint8_t transparent_index) {
  // At least one entry is assumed, so the position array is never empty; an absent table then
  // yields a single black entry if that entry is marked.
  const std::size_t n = std::max<std::size_t>(1, table.size() / 3);
  std::vector<bool> marked(n, false);
  for (std::uint8_t i : indices)
    if (i < n) marked[i] = true;
  // The transparent entry is kept even when no pixel uses it, so the flag still has an entry to
  // refer to.
  if (transparent && transparent_index < n) marked[transparent_index] = true;

  CompactTable out;
  std::vector<std::uint8_t> position(n, 0);
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!marked[i]) continue;
    // Maps old index to new. Four entries with indices 0, 3, 3 keep entries 0 and 3, giving
    // positions 0 and 1 and the output 0, 1, 1. Marks come from one-byte indices, so the new
    // position fits in a byte too.
    position[i] = static_cast<std::uint8_t>(next++);
    for (std::size_t c = 0; c < 3; ++c) out.table.push_back(i * 3 + c < table.size() ? table[i * 3 + c] : 0);
  }
  if (out.table.empty()) out.table.assign(3, 0);
  out.indices.resize(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) out.indices[i] = indices[i] < n ? position[indices[i]] : 0;
  out.transparent = transparent && transparent_index < n;
  out.transparent_index = out.transparent ? position[transparent_index] : 0;
  return out;
}

// Gives colours indices in the order they are first met, scanning row by row. Only RGB is stored,
// so pixels that are drawn are expected to be opaque; assemble_exact_opaque checks this before
// calling.
std::optional<CompactTable> exact_rect_palette(Rect rect, std::uint32_t canvas_width, const Bytes* previous,
                                               const Bytes& current) {
  CompactTable out;
  if (rect.width == 0 || rect.height == 0) {
    out.table.assign(3, 0);
    return out;
  }
  std::unordered_map<std::uint32_t, std::uint8_t> seen;
  std::vector<std::size_t> marked;
  out.indices.assign(static_cast<std::size_t>(rect.width) * rect.height, 0);
  std::size_t colours = 0;
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    for (std::uint32_t x = 0; x < rect.width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * rect.width + x;
      const auto* p = pixel(current, canvas_width, rect.left + x, rect.top + y);
      if (previous && std::memcmp(p, pixel(*previous, canvas_width, rect.left + x, rect.top + y), 4) == 0) {
        // The transparent index follows the last colour and is not known until the scan ends, so
        // the position is only noted here.
        marked.push_back(at);
        continue;
      }
      auto [it, fresh] = seen.emplace(rgb_key(p), static_cast<std::uint8_t>(colours));
      if (fresh) {
        // Checked before the index is assigned: 256 colours fill the table, and one more would not
        // fit in a byte.
        if (colours == 256) return std::nullopt;
        it->second = static_cast<std::uint8_t>(colours++);
        out.table.insert(out.table.end(), p, p + 3);
      }
      out.indices[at] = it->second;
    }
  }
  if (!marked.empty()) {
    // Transparency takes an entry of its own, so 256 colours plus unchanged pixels would need 257.
    // With 3 colours, indices 0 to 2 are colours and 3 is transparent.
    if (colours >= 256) return std::nullopt;
    out.transparent = true;
    out.transparent_index = static_cast<std::uint8_t>(colours);
    out.table.insert(out.table.end(), {0, 0, 0});
    for (std::size_t at : marked) out.indices[at] = out.transparent_index;
  }
  if (out.table.empty()) out.table.assign(3, 0);
  return out;
}

// Counts how often each index occurs, sorts the used ones by count and renumbers the pixels. The
// frame always gets disposal 1, and its cost is filled in so that choose_frame_variant can compare
// it.
std::optional<EncodedGifFrame> usage_sorted_local_palette(Rect rect, ByteView indices, bool transparent,
                                                          std::uint8_t transparent_index, ByteView table,
                                                          std::uint16_t delay) {
  const std::size_t n = table.size() / 3;
  std::vector<std::uint64_t> count(256, 0);
  for (std::uint8_t i : indices)
    if (i < n) ++count[i];
  std::vector<std::uint16_t> list;
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 256); ++i)
    if (count[i] > 0) list.push_back(static_cast<std::uint16_t>(i));
  // An unused transparent index still needs an entry. Its count is 0, so the sort puts it last.
  if (transparent && std::find(list.begin(), list.end(), transparent_index) == list.end())
    list.push_back(transparent_index);
  if (list.empty() || list.size() > 256) return std::nullopt;
  // Equal counts keep their table order, which makes the result repeatable. If index 2 occurs 10
  // times and indices 0 and 5 four times each, the new order is 2, 0, 5.
  std::stable_sort(list.begin(), list.end(), [&](std::uint16_t a, std::uint16_t b) { return count[a] > count[b]; });

  CompactTable t;
  std::vector<std::uint8_t> position(256, 0);
  for (std::size_t p = 0; p < list.size(); ++p) {
    position[list[p]] = static_cast<std::uint8_t>(p);
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t at = static_cast<std::size_t>(list[p]) * 3 + c;
      t.table.push_back(at < table.size() ? table[at] : 0);
    }
  }
  t.indices.resize(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) t.indices[i] = indices[i] < n ? position[indices[i]] : 0;
  t.transparent = transparent;
  t.transparent_index = transparent ? position[transparent_index] : 0;
  EncodedGifFrame f = local_frame(rect, std::move(t), delay, 1);
  // The table bytes are added because this frame carries them itself, while the global variants
  // are charged for LZW data alone.
  f.cost = (std::uint64_t{3} << f.table_bits) + lzw::encode(f.indices, f.min_code_size).size();
  return f;
}

// Both index arrays must cover the same rectangle; they differ only in whether unchanged pixels
// are transparent or drawn again. Repeating the colours can compress better than breaking a run
// with transparency, so both are encoded and measured.
EncodedGifFrame choose_frame_variant(Rect rect, ByteView with_transparency, ByteView plain, ByteView global_table,
                                     std::uint8_t transparent_index, std::uint8_t min_code_size, std::uint16_t delay) {
  EncodedGifFrame best = global_frame(rect, Bytes(with_transparency.begin(), with_transparency.end()), true,
                                      transparent_index, min_code_size, delay, 1);
  best.cost = lzw::encode(best.indices, min_code_size).size();
  auto consider = [&](std::optional<EncodedGifFrame> f) {
    // Only a strictly lower cost replaces the best so far, so on a tie the earlier candidate wins.
    // A missing candidate is skipped.
    if (f && f->cost < best.cost) best = std::move(*f);
  };
  EncodedGifFrame opaque = global_frame(rect, Bytes(plain.begin(), plain.end()), false, 0, min_code_size, delay, 1);
  opaque.cost = lzw::encode(opaque.indices, min_code_size).size();
  consider(std::move(opaque));
  consider(usage_sorted_local_palette(rect, with_transparency, true, transparent_index, global_table, delay));
  consider(usage_sorted_local_palette(rect, plain, false, 0, global_table, delay));
  return best;
}

// Keeps the pixel indices, tables and disposal of the raw frames, but replaces pixels that change
// nothing with a transparent index and crops the rectangle where that is possible. Relies on
// entry.before holding the screen as it stands before the frame is drawn.
std::optional<Bytes> assemble_keep_indices(const GifAnimation& anim, const std::vector<RenderEntry>& entries) {
  if (entries.empty()) return std::nullopt;
  const GlobalTable global(anim.palette);
  Bytes out;
  write_header(out, anim, anim.palette, anim.global_table_flag ? anim.background : 0, entries.size() > 1);
  const std::uint32_t W = anim.width;

  std::vector<EncodedGifFrame> frames;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const RenderEntry& entry = entries[e];
    const GifRawFrame& raw = entry.frame->raw;
    const bool uses_global = global.present() && !raw.local;
    // The padded table is used here, so its padding entries also count as slots that may serve as
    // the transparent index.
    const ByteView table = uses_global ? ByteView(global.padded) : ByteView(raw.palette);
    const Rect full = rect_of(raw);

    auto write = [&](Rect r, ByteView indices, bool transparent, std::uint8_t index) {
      if (uses_global)
        return global_frame(r, Bytes(indices.begin(), indices.end()), transparent, index, min_code_for(global.k),
                            entry.delay, raw.disposal);
      return own_table_frame(r, indices, transparent, index, table, global, entry.delay, raw.disposal);
    };
    auto whole = [&] { return write(full, raw.indices, raw.transparent, raw.transparent_index); };
    // These frames are written whole; only the others are reduced to their changes.
    if (e == 0 || entries.size() == 1 || raw.disposal == 3) {
      frames.push_back(whole());
      continue;
    }

    // The frame as a change against the screen before it.
    const std::size_t n = std::min<std::size_t>(table.size() / 3, 256);
    std::vector<bool> changed(raw.indices.size(), false);
    std::vector<bool> index_used(256, false);
    Box box;
    for (std::uint32_t y = 0; y < raw.height; ++y) {
      for (std::uint32_t x = 0; x < raw.width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * raw.width + x;
        const std::uint8_t i = raw.indices[at];
        // Four zero bytes stand for a pixel that draws nothing. Over a visible pixel this counts
        // as a change, so the box grows, but the pixel keeps its own index and still draws
        // nothing.
        std::uint8_t drawn[4] = {0, 0, 0, 0};
        if (!(raw.transparent && i == raw.transparent_index) && i < table.size() / 3) {
          std::memcpy(drawn, &table[static_cast<std::size_t>(i) * 3], 3);
          drawn[3] = 255;
        }
        if (std::memcmp(drawn, pixel(entry.before, W, raw.left + x, raw.top + y), 4) != 0) {
          changed[at] = true;
          // Only changed pixels reserve their index. The unchanged ones are about to be
          // overwritten, so an index used by them alone is free to become the transparent one.
          index_used[i] = true;
          box.add(raw.left + x, raw.top + y);
        }
      }
    }
    std::uint8_t transparent_index = raw.transparent_index;
    if (!raw.transparent) {
      std::size_t free = 0;
      while (free < n && index_used[free]) ++free;
      // Every entry is needed for a changed pixel, so none can mean transparent and the frame is
      // written as it was.
      if (free == n) {
        frames.push_back(whole());
        continue;
      }
      transparent_index = static_cast<std::uint8_t>(free);
    }
    // Nothing changes, yet the frame must stay for its delay. One transparent pixel is enough to
    // carry it.
    if (box.empty()) {
      if (uses_global)
        frames.push_back(global_frame(Rect{raw.left, raw.top, 1, 1}, Bytes{transparent_index}, true, transparent_index,
                                      min_code_for(global.k), entry.delay, raw.disposal));
      else
        frames.push_back(empty_local_frame(raw.left, raw.top, entry.delay, raw.disposal));
      continue;
    }
    Bytes change(raw.indices.size());
    for (std::size_t at = 0; at < change.size(); ++at) change[at] = changed[at] ? raw.indices[at] : transparent_index;

    Rect r = full;
    // Disposal 0 and 1 leave the drawn pixels on screen, so the area outside the box has no effect
    // and can go.
    if (raw.disposal <= 1) {
      r = box.rect();
    } else if (raw.disposal == 2) {
      // Disposal 2 clears the frame's rectangle afterwards. A visible pixel outside the box would
      // escape that clearing if the frame were cropped, so cropping is allowed only when
      // everything outside the box is already transparent.
      bool keep_whole = false;
      for (std::uint32_t y = 0; y < raw.height && !keep_whole; ++y)
        for (std::uint32_t x = 0; x < raw.width && !keep_whole; ++x)
          if (!box.contains(raw.left + x, raw.top + y) && pixel(entry.before, W, raw.left + x, raw.top + y)[3] != 0)
            keep_whole = true;
      if (!keep_whole) r = box.rect();
    }
    const Bytes cropped = crop_indices(change, full, r);
    frames.push_back(write(r, cropped, true, transparent_index));
  }
  return finish(std::move(out), frames);
}

// Rebuilds every frame from the finished canvases, which must all be fully opaque. One table is
// shared when all frames together have at most 255 colours; otherwise each frame gets an exact
// table of its own, and the whole attempt fails if a frame needs more than 256 entries.
std::optional<Bytes> assemble_exact_opaque(const GifAnimation& anim, const std::vector<RenderEntry>& entries) {
  if (entries.size() < 2) return std::nullopt;
  const std::uint32_t W = anim.width, H = anim.height;
  const std::size_t pixels = static_cast<std::size_t>(W) * H;
  std::unordered_map<std::uint32_t, std::uint8_t> index_of;
  Bytes colours;
  bool global = true;
  for (const auto& entry : entries) {
    const Bytes& canvas = entry.frame->canvas;
    if (canvas.size() != pixels * 4) return std::nullopt;
    for (std::size_t p = 0; p < pixels; ++p) {
      const std::uint8_t* px = &canvas[p * 4];
      if (px[3] != 255) return std::nullopt;
      // The loop goes on after the shared table is given up, because the remaining pixels still
      // have to pass the opacity test.
      if (!global) continue;
      auto [it, fresh] = index_of.emplace(rgb_key(px), 0);
      if (fresh) {
        // The limit is 255 colours, not 256, to leave one index free for transparency.
        if (index_of.size() == 256) {
          global = false;
          continue;
        }
        it->second = static_cast<std::uint8_t>(colours.size() / 3);
        colours.insert(colours.end(), px, px + 3);
      }
    }
  }
  // Doubles as the transparent index: with 3 colours they take 0 to 2, and the black entry
  // appended below sits at 3.
  const std::uint8_t colour_count = static_cast<std::uint8_t>(colours.size() / 3);
  Bytes with_black = colours;
  with_black.insert(with_black.end(), {0, 0, 0});
  const std::uint8_t min_code = min_code_for(table_bits(colour_count + 1u));
  auto global_indices = [&](const Bytes& canvas, Rect r) {
    Bytes idx;
    idx.reserve(static_cast<std::size_t>(r.width) * r.height);
    for (std::uint32_t y = 0; y < r.height; ++y)
      for (std::uint32_t x = 0; x < r.width; ++x)
        idx.push_back(index_of.at(rgb_key(pixel(canvas, W, r.left + x, r.top + y))));
    return idx;
  };

  std::vector<EncodedGifFrame> frames;
  const Rect screen{0, 0, static_cast<std::uint16_t>(W), static_cast<std::uint16_t>(H)};
  if (global) {
    frames.push_back(global_frame(screen, global_indices(entries[0].frame->canvas, screen), false, 0, min_code,
                                  entries[0].delay, 1));
  } else {
    auto t = exact_rect_palette(screen, W, nullptr, entries[0].frame->canvas);
    if (!t) return std::nullopt;
    frames.push_back(local_frame(screen, std::move(*t), entries[0].delay, 1));
  }
  for (std::size_t e = 1; e < entries.size(); ++e) {
    // All frames use disposal 1, so the screen before this frame is exactly the previous canvas.
    const Bytes& prev = entries[e - 1].frame->canvas;
    const Bytes& cur = entries[e].frame->canvas;
    const std::uint16_t delay = entries[e].delay;
    Box box;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x)
        if (std::memcmp(pixel(prev, W, x, y), pixel(cur, W, x, y), 4) != 0) box.add(x, y);
    if (box.empty()) {
      // A local table is used here so that an unchanged frame does not by itself force the black
      // entry into the global table.
      frames.push_back(empty_local_frame(0, 0, delay, 1));
      continue;
    }
    const Rect r = box.rect();
    if (global) {
      const Bytes plain = global_indices(cur, r);
      Bytes with_transparency = plain;
      for (std::uint32_t y = 0; y < r.height; ++y)
        for (std::uint32_t x = 0; x < r.width; ++x)
          if (std::memcmp(pixel(prev, W, r.left + x, r.top + y), pixel(cur, W, r.left + x, r.top + y), 4) == 0)
            with_transparency[static_cast<std::size_t>(y) * r.width + x] = colour_count;
      frames.push_back(choose_frame_variant(r, with_transparency, plain, with_black, colour_count, min_code, delay));
    } else {
      auto t = exact_rect_palette(r, W, &prev, cur);
      if (!t) return std::nullopt;
      frames.push_back(local_frame(r, std::move(*t), delay, 1));
    }
  }

  Bytes out;
  if (global) {
    // This is known only after every frame has chosen its variant, which is why the header is
    // written last. Local frames carry their own transparent entry. Without the extra one, 4
    // colours stay at 4 entries instead of growing to 5 and being padded.
    const bool needs_black =
        std::any_of(frames.begin(), frames.end(), [](const EncodedGifFrame& f) { return !f.local && f.transparent; });
    write_header(out, anim, needs_black ? ByteView(with_black) : ByteView(colours), 0, true);
  } else {
    write_header(out, anim, {}, 0, true);
  }
  return finish(std::move(out), frames);
}

// Redraws the canvases with the global palette, whose last entry is given up for transparency.
// Unlike the opaque method it can make pixels disappear, by giving the frame before them disposal
// 2.
std::optional<Bytes> assemble_from_canvas(const GifAnimation& anim, const std::vector<RenderEntry>& entries) {
  const std::size_t n = anim.palette.size() / 3;
  if (entries.size() <= 1 || n < 2 || n > 256) return std::nullopt;
  const std::uint32_t W = anim.width, H = anim.height;
  const std::size_t pixels = static_cast<std::size_t>(W) * H;
  for (const auto& entry : entries)
    if (entry.frame->canvas.size() != pixels * 4) return std::nullopt;
  const std::uint8_t transparent_index = static_cast<std::uint8_t>(n - 1);
  std::unordered_map<std::uint32_t, std::uint8_t> index_of;
  // The last entry is left out, so a colour found only there counts as missing.
  for (std::size_t i = 0; i + 1 < n; ++i) index_of.emplace(rgb_key(&anim.palette[i * 3]), static_cast<std::uint8_t>(i));
  const std::uint8_t min_code = min_code_for(table_bits(n));

  std::vector<EncodedGifFrame> frames;
  // Follows what a player would show: it starts fully transparent and receives each frame's
  // drawing and disposal in turn.
  Bytes running(pixels * 4, 0);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const Bytes& canvas = entries[e].frame->canvas;
    const std::uint16_t delay = entries[e].delay;
    // Pixels visible now but transparent in the next canvas. Drawing cannot erase a pixel, so this
    // frame's disposal has to do it. The last frame has no successor and clears nothing.
    Box clearing;
    if (e + 1 < entries.size()) {
      const Bytes& next = entries[e + 1].frame->canvas;
      for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
          if (pixel(canvas, W, x, y)[3] != 0 && pixel(next, W, x, y)[3] == 0) clearing.add(x, y);
    }
    Box diff;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x)
        if (std::memcmp(pixel(canvas, W, x, y), pixel(running, W, x, y), 4) != 0) diff.add(x, y);
    if (diff.empty() && clearing.empty()) {
      frames.push_back(
          global_frame(Rect{0, 0, 1, 1}, Bytes{transparent_index}, true, transparent_index, min_code, delay, 1));
      for (std::size_t p = 0; p < pixels; ++p)
        if (canvas[p * 4 + 3] != 0) std::memcpy(&running[p * 4], &canvas[p * 4], 4);
      continue;
    }
    Box box = diff;
    // The rectangle must cover both what is drawn and what is cleared. A change at (2, 3) and a
    // clearing at (5, 5) give a frame at (2, 3) that is 4 wide and 3 high.
    box.unite(clearing);
    const std::uint8_t disposal = clearing.empty() ? 1 : 2;
    const Rect r = box.rect();
    Bytes indices;
    indices.reserve(static_cast<std::size_t>(r.width) * r.height);
    for (std::uint32_t y = 0; y < r.height; ++y) {
      for (std::uint32_t x = 0; x < r.width; ++x) {
        const auto* c = pixel(canvas, W, r.left + x, r.top + y);
        if (std::memcmp(c, pixel(running, W, r.left + x, r.top + y), 4) == 0) {
          indices.push_back(transparent_index);
          continue;
        }
        // The canvas wants a transparent pixel where the screen still shows something, which no
        // drawn index can produce.
        if (c[3] == 0) return std::nullopt;
        auto it = index_of.find(rgb_key(c));
        if (it == index_of.end()) return std::nullopt;
        indices.push_back(it->second);
      }
    }
    frames.push_back(global_frame(r, std::move(indices), true, transparent_index, min_code, delay, disposal));
    for (std::size_t p = 0; p < pixels; ++p)
      if (canvas[p * 4 + 3] != 0) std::memcpy(&running[p * 4], &canvas[p * 4], 4);
    // Must follow the copy above, since disposal happens after the frame is shown. It clears the
    // whole rectangle, including pixels that should stay; the next frame finds those missing from
    // running and draws them again.
    if (disposal == 2) gif_decode::clear_rect(running, W, r.left, r.top, r.width, r.height);
  }
  Bytes out;
  write_header(out, anim, anim.palette, transparent_index, true);
  return finish(std::move(out), frames);
}

// Writes each raw frame over the full screen with its indices unchanged and the global table.
std::optional<Bytes> assemble_full_frames(const GifAnimation& anim, const std::vector<RenderEntry>& entries) {
  if (entries.empty() || anim.palette.size() < 3) return std::nullopt;
  const std::uint8_t min_code = min_code_for(table_bits(anim.palette.size() / 3));
  const Rect screen{0, 0, anim.width, anim.height};
  std::vector<EncodedGifFrame> frames;
  for (const auto& entry : entries) {
    const GifRawFrame& raw = entry.frame->raw;
    // Only frames that already cover the screen can be written over it.
    if (raw.left != 0 || raw.top != 0 || raw.width != anim.width || raw.height != anim.height) return std::nullopt;
    frames.push_back(
        global_frame(screen, raw.indices, raw.transparent, raw.transparent_index, min_code, entry.delay, 2));
  }
  Bytes out;
  write_header(out, anim, anim.palette, anim.global_table_flag ? anim.background : 0, entries.size() > 1);
  return finish(std::move(out), frames);
}

}  // namespace kelvane::gif_encoder
