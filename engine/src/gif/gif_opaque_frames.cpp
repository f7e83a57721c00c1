#include "gif/gif_opaque_frames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include "base/parallel.h"
#include "gif/gif_decode.h"
#include "gif/gif_encoder.h"
#include "gif/gif_encoder_internal.h"
#include "gif/gif_strategies.h"
#include "gif/gif_writer.h"

namespace kelvane::gif_encoder {

namespace {

void rethrow_first(const std::vector<std::exception_ptr>& faults) {
  for (const auto& fault : faults)
    if (fault) std::rethrow_exception(fault);
}

// A frame of the render list (with the identical frames after it merged in) or a run of identical
// frames the file must decode to: its first frame and the delay it lasts.
struct Span {
  std::size_t frame = 0;
  std::uint64_t delay = 0;
};

// The frames as palette indices. Two pixels show the same colour exactly when their indices have
// the same canonical index (the first palette entry of that colour).
class IndexedFrames {
 public:
  IndexedFrames(std::uint32_t width, std::uint32_t height, const quantize::Palette& palette)
      : width_(width),
        height_(height),
        table_(global_table_of(palette)),
        transparent_(static_cast<std::uint8_t>(palette.size())) {
    for (std::size_t i = 0; i < 256; ++i) {
      canon_[i] = static_cast<std::uint8_t>(i);
      if (i >= palette.size()) continue;
      for (std::size_t j = 0; j < i; ++j)
        if (std::memcmp(&table_[j * 3], &table_[i * 3], 3) == 0) {
          canon_[i] = static_cast<std::uint8_t>(j);
          identity_ = false;
          break;
        }
    }
  }

  // Maps every frame onto the palette, frames spread over the processors.
  void map_all(std::span<const ByteView> rgba, const quantize::Palette& palette, float tolerance) {
    frames_.assign(rgba.size(), Bytes{});
    const std::size_t workers = std::min(parallel::online_processors(), rgba.size());
    rethrow_first(parallel::run_scoped(workers, [&](std::size_t worker) {
      for (std::size_t f = worker; f < rgba.size(); f += workers)
        frames_[f] = map_to_palette(rgba[f], width_, height_, palette, tolerance);
    }));
  }
  std::size_t size() const { return frames_.size(); }
  const Bytes& operator[](std::size_t f) const { return frames_[f]; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t pixels() const { return static_cast<std::size_t>(width_) * height_; }
  // The palette's colours and the black entry whose index (`transparent()`) is transparent.
  const Bytes& table() const { return table_; }
  std::uint8_t transparent() const { return transparent_; }
  std::uint8_t canon(std::uint8_t index) const { return canon_[index]; }

  bool same_pixel(const Bytes& a, const Bytes& b, std::size_t at) const { return canon_[a[at]] == canon_[b[at]]; }

  bool same_frame(std::size_t a, std::size_t b) const {
    if (identity_) return frames_[a] == frames_[b];
    for (std::size_t at = 0; at < pixels(); ++at)
      if (!same_pixel(frames_[a], frames_[b], at)) return false;
    return true;
  }

  // The smallest rectangle holding every pixel that differs between two frames; none when equal.
  std::optional<Rect> changed_box(std::size_t before, std::size_t after) const {
    const Bytes& a = frames_[before];
    const Bytes& b = frames_[after];
    std::uint32_t x0 = width_, y0 = height_, x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < height_; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * width_;
      std::uint32_t first = width_;
      std::uint32_t last = 0;
      for (std::uint32_t x = 0; x < width_; ++x)
        if (!same_pixel(a, b, row + x)) {
          if (first == width_) first = x;
          last = x;
        }
      if (first == width_) continue;
      x0 = std::min(x0, first);
      x1 = std::max(x1, last);
      y0 = std::min(y0, y);
      y1 = y;
    }
    if (x0 == width_) return std::nullopt;
    return Rect{static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0), static_cast<std::uint16_t>(x1 - x0 + 1),
                static_cast<std::uint16_t>(y1 - y0 + 1)};
  }

  // The frame as displayed (opaque RGBA).
  void render(std::size_t f, Bytes& canvas) const {
    canvas.resize(pixels() * 4);
    const Bytes& indices = frames_[f];
    for (std::size_t at = 0; at < indices.size(); ++at) {
      std::memcpy(&canvas[at * 4], &table_[static_cast<std::size_t>(indices[at]) * 3], 3);
      canvas[at * 4 + 3] = 255;
    }
  }

  // The indices of a rectangle of frame `f`, each through `map`, or `keep` where frame `before` (when
  // given) shows the same colour.
  template <class Map>
  Bytes cut(std::size_t f, Rect r, Map map, const Bytes* before = nullptr, std::uint8_t keep = 0) const {
    const Bytes& cur = frames_[f];
    Bytes out;
    out.reserve(static_cast<std::size_t>(r.width) * r.height);
    for (std::uint32_t y = 0; y < r.height; ++y)
      for (std::uint32_t x = 0; x < r.width; ++x) {
        const std::size_t at = static_cast<std::size_t>(r.top + y) * width_ + r.left + x;
        out.push_back(before && same_pixel(*before, cur, at) ? keep : map(cur[at]));
      }
    return out;
  }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  Bytes table_;
  std::uint8_t transparent_;
  std::array<std::uint8_t, 256> canon_{};
  bool identity_ = true;
  std::vector<Bytes> frames_;
};

// Frames that keep the screen and show the same picture as the entry before merge into it while the
// summed delay fits in 16 bits.
std::vector<Span> render_entries(const IndexedFrames& frames, std::span<const std::uint16_t> delays) {
  std::vector<Span> entries;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (!entries.empty() && entries.back().delay + delays[f] <= 0xFFFF && frames.same_frame(entries.back().frame, f)) {
      entries.back().delay += delays[f];
      continue;
    }
    entries.push_back(Span{f, delays[f]});
  }
  return entries;
}

// Runs of identical frames with their whole delay: what every candidate file must decode to.
std::vector<Span> expected_spans(const IndexedFrames& frames, std::span<const std::uint16_t> delays) {
  std::vector<Span> runs;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (!runs.empty() && frames.same_frame(runs.back().frame, f)) {
      runs.back().delay += delays[f];
      continue;
    }
    runs.push_back(Span{f, delays[f]});
  }
  return runs;
}

std::uint16_t delay_of(const Span& entry) { return static_cast<std::uint16_t>(entry.delay); }

Rect screen_of(const IndexedFrames& frames) {
  return Rect{0, 0, static_cast<std::uint16_t>(frames.width()), static_cast<std::uint16_t>(frames.height())};
}

auto same_index = [](std::uint8_t i) { return i; };

// The shared palette as stored: the first frame whole, every later one as the rectangle of its
// changes with the unchanged pixels transparent.
Bytes keep_indices(const GifAnimation& anim, const IndexedFrames& frames, const std::vector<Span>& entries) {
  const std::uint8_t P = frames.transparent();
  const std::uint8_t code = min_code_for(table_bits(frames.table().size() / 3));
  Bytes out;
  write_header(out, anim, frames.table(), P, entries.size() > 1);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const std::size_t f = entries[e].frame;
    if (e == 0 || entries.size() == 1) {
      write_frame(out, global_frame(screen_of(frames), frames[f], true, P, code, delay_of(entries[e]), 1));
      continue;
    }
    const std::size_t before = entries[e - 1].frame;
    const auto box = frames.changed_box(before, f);
    if (!box) {
      write_frame(out, global_frame(Rect{0, 0, 1, 1}, Bytes{P}, true, P, code, delay_of(entries[e]), 1));
      continue;
    }
    write_frame(out, global_frame(*box, frames.cut(f, *box, same_index, &frames[before], P), true, P, code,
                                  delay_of(entries[e]), 1));
  }
  write_trailer(out);
  return out;
}

// A table of exactly the colours shown, in order of first appearance, and for each later frame the
// cheapest of its change rectangle's variants.
std::optional<Bytes> exact_opaque(const GifAnimation& anim, const IndexedFrames& frames,
                                  const std::vector<Span>& entries) {
  if (entries.size() < 2) return std::nullopt;
  std::array<int, 256> exact;
  exact.fill(-1);
  Bytes colours;
  for (const Span& entry : entries)
    for (std::uint8_t index : frames[entry.frame]) {
      const std::uint8_t c = frames.canon(index);
      if (exact[c] >= 0) continue;
      exact[c] = static_cast<int>(colours.size() / 3);
      colours.insert(colours.end(), &frames.table()[c * 3u], &frames.table()[c * 3u] + 3);
    }
  // Every colour is a palette colour, and the palette holds at most 255.
  if (colours.size() / 3 >= 256) return std::nullopt;
  const auto colour_count = static_cast<std::uint8_t>(colours.size() / 3);
  Bytes with_black = colours;
  with_black.insert(with_black.end(), {0, 0, 0});
  const std::uint8_t code = min_code_for(table_bits(colour_count + 1u));
  auto to_exact = [&](std::uint8_t i) { return static_cast<std::uint8_t>(exact[frames.canon(i)]); };

  Bytes body;
  bool needs_black = false;
  auto put = [&](const EncodedGifFrame& frame) {
    needs_black = needs_black || (!frame.local && frame.transparent);
    write_frame(body, frame);
  };
  put(global_frame(screen_of(frames), frames.cut(entries[0].frame, screen_of(frames), to_exact), false, 0, code,
                   delay_of(entries[0]), 1));
  for (std::size_t e = 1; e < entries.size(); ++e) {
    const std::size_t before = entries[e - 1].frame, f = entries[e].frame;
    const std::uint16_t delay = delay_of(entries[e]);
    const auto box = frames.changed_box(before, f);
    if (!box) {
      put(empty_local_frame(0, 0, delay, 1));
      continue;
    }
    const Bytes plain = frames.cut(f, *box, to_exact);
    const Bytes with_transparency = frames.cut(f, *box, to_exact, &frames[before], colour_count);
    put(choose_frame_variant(*box, with_transparency, plain, with_black, colour_count, code, delay));
  }
  Bytes out;
  write_header(out, anim, needs_black ? ByteView(with_black) : ByteView(colours), 0, true);
  out.insert(out.end(), body.begin(), body.end());
  write_trailer(out);
  return out;
}

// The shared palette through colours: every frame as the rectangle of its changes, each colour by
// its first palette entry.
std::optional<Bytes> from_canvas(const GifAnimation& anim, const IndexedFrames& frames,
                                 const std::vector<Span>& entries) {
  const std::size_t n = frames.table().size() / 3;
  if (entries.size() <= 1 || n < 2 || n > 256) return std::nullopt;
  const std::uint8_t P = frames.transparent();
  const std::uint8_t code = min_code_for(table_bits(n));
  auto to_canon = [&](std::uint8_t i) { return frames.canon(i); };
  Bytes out;
  write_header(out, anim, frames.table(), P, true);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const std::size_t f = entries[e].frame;
    const std::uint16_t delay = delay_of(entries[e]);
    // The screen starts transparent, so all of the first frame differs from it.
    if (e == 0) {
      write_frame(out,
                  global_frame(screen_of(frames), frames.cut(f, screen_of(frames), to_canon), true, P, code, delay, 1));
      continue;
    }
    const std::size_t before = entries[e - 1].frame;
    const auto box = frames.changed_box(before, f);
    if (!box) {
      write_frame(out, global_frame(Rect{0, 0, 1, 1}, Bytes{P}, true, P, code, delay, 1));
      continue;
    }
    write_frame(out, global_frame(*box, frames.cut(f, *box, to_canon, &frames[before], P), true, P, code, delay, 1));
  }
  write_trailer(out);
  return out;
}

// Every frame whole, cleared after it is shown.
std::optional<Bytes> full_frames(const GifAnimation& anim, const IndexedFrames& frames,
                                 const std::vector<Span>& entries) {
  if (entries.empty() || frames.table().size() < 3) return std::nullopt;
  const std::uint8_t P = frames.transparent();
  const std::uint8_t code = min_code_for(table_bits(frames.table().size() / 3));
  Bytes out;
  write_header(out, anim, frames.table(), P, entries.size() > 1);
  for (const Span& entry : entries)
    write_frame(out, global_frame(screen_of(frames), frames[entry.frame], true, P, code, delay_of(entry), 2));
  write_trailer(out);
  return out;
}

// True when the candidate decodes under the limits to exactly the expected runs, one decoded
// canvas and one expected canvas at a time.
bool decodes_to(ByteView candidate, const IndexedFrames& frames, const std::vector<Span>& expected,
                const Limits& limits) {
  std::size_t next = 0;
  Bytes run, want;
  std::uint64_t run_delay = 0;
  bool have = false;
  auto close_run = [&] {
    if (next >= expected.size() || run_delay != expected[next].delay) return false;
    frames.render(expected[next].frame, want);
    if (run != want) return false;
    ++next;
    return true;
  };
  auto decoded = gif_decode::decode_each(candidate, limits, [&](GifFrame&& frame) {
    if (have && frame.canvas == run) {
      run_delay += frame.delay;
      return true;
    }
    if (have && !close_run()) return false;
    run = std::move(frame.canvas);
    run_delay = frame.delay;
    have = true;
    return true;
  });
  if (!decoded || !have || !close_run()) return false;
  return next == expected.size();
}

}  // namespace

Result<PathOutput> encode_opaque_frames(std::uint32_t width, std::uint32_t height, std::span<const ByteView> frames,
                                        std::span<const std::uint16_t> delays, std::optional<std::uint16_t> loop_count,
                                        const quantize::Palette& palette, float tolerance, const Limits& limits) {
  if (palette.empty() || palette.size() > 255 || frames.size() != delays.size() || frames.empty())
    return fail(EngineError::encode("录屏 GIF 共享调色板构建失败"));
  IndexedFrames indexed(width, height, palette);
  indexed.map_all(frames, palette, tolerance);
  std::uint64_t input_size = 0;
  for (ByteView frame : frames) input_size += frame.size();

  GifAnimation anim;
  anim.loop_finite = loop_count.has_value();
  anim.loop_count = loop_count.value_or(0);
  anim.global_table_flag = 1;
  anim.background = indexed.transparent();
  anim.width = static_cast<std::uint16_t>(width);
  anim.height = static_cast<std::uint16_t>(height);

  const std::vector<Span> entries = render_entries(indexed, delays);
  const std::vector<Span> runs = expected_spans(indexed, delays);
  // The candidates are made side by side, then taken in order: the smallest that decodes to the
  // frames wins, the earlier one on a tie.
  std::array<std::optional<Bytes>, 4> candidates;
  rethrow_first(parallel::run_scoped(candidates.size(), [&](std::size_t i) {
    switch (i) {
      case 0: candidates[i] = keep_indices(anim, indexed, entries); break;
      case 1: candidates[i] = exact_opaque(anim, indexed, entries); break;
      case 2: candidates[i] = from_canvas(anim, indexed, entries); break;
      default: candidates[i] = full_frames(anim, indexed, entries); break;
    }
  }));
  std::optional<Bytes> best;
  for (auto& candidate : candidates) {
    if (!candidate || (best && candidate->size() >= best->size())) continue;
    if (decodes_to(*candidate, indexed, runs, limits)) best = std::move(candidate);
  }
  if (!best) return fail(EngineError::encode("录屏 GIF 组装未产出自洽产物（组装器缺陷）"));
  return gif_output(std::move(*best), width, height, input_size, static_cast<std::uint32_t>(delays.size()));
}

}  // namespace kelvane::gif_encoder
