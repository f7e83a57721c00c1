/*
 * Turns indexed frames into GIF89a bytes and replays stored frames to learn what the screen shows
 * around them. The writing functions append to one buffer, so calls must run header, frames,
 * trailer. render_list replays an animation through composite_frame and the disposal helpers,
 * giving each entry the screen it is drawn onto. decodes_to decodes a finished file again and
 * compares its runs of equal pictures with the expected ones.
 */
#include "gif/gif_writer.h"

#include <cstring>

#include "gif/gif_decode.h"
#include "gif/lzw.h"

namespace kelvane::gif_encoder {

namespace {

void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Values 4 to 7 also leave the pixels alone in render_list, but frames that use them are not
// merged.
bool keeps_screen(std::uint8_t disposal) { return disposal == 0 || disposal == 1; }

}  // namespace

std::uint8_t table_bits(std::size_t entries) {
  std::uint8_t k = 1;
  while ((std::size_t{1} << k) < entries) ++k;
  return k;
}

void write_header(Bytes& out, const GifAnimation& anim, ByteView table, std::uint8_t background, bool loop_block) {
  const char* sig = "GIF89a";
  out.insert(out.end(), sig, sig + 6);
  put16(out, anim.width);
  put16(out, anim.height);
  if (table.empty()) {
    out.insert(out.end(), {0, 0, 0});
  } else {
    // Five colours give k = 3: the flag byte is 0xF2 (the low three bits hold k - 1) and 15 table
    // bytes are padded to 24. The three-bit field allows at most 256 colours.
    const std::uint8_t k = table_bits(table.size() / 3);
    out.push_back(static_cast<std::uint8_t>(0xF0 | (k - 1)));
    out.push_back(background);
    out.push_back(0);
    out.insert(out.end(), table.begin(), table.end());
    out.resize(out.size() + (std::size_t{3} << k) - table.size(), 0);
  }
  const bool plays_once = anim.loop_finite && anim.loop_count == 0;
  if (loop_block && !plays_once) {
    const char* app = "NETSCAPE2.0";
    out.insert(out.end(), {0x21, 0xFF, 0x0B});
    out.insert(out.end(), app, app + 11);
    out.insert(out.end(), {0x03, 0x01});
    // A stored count of 0 means endless looping, which is why a finite count of 0 must not get
    // this far.
    put16(out, anim.loop_finite ? anim.loop_count : 0);
    out.push_back(0);
  }
}

// min_code_size must already lie in 2..8: it is written as given, while lzw::encode clamps its own
// copy.
void write_frame(Bytes& out, const EncodedGifFrame& f) {
  out.insert(out.end(), {0x21, 0xF9, 0x04});
  out.push_back(static_cast<std::uint8_t>((f.transparent ? 1 : 0) | (f.disposal << 2)));
  put16(out, f.delay);
  out.push_back(f.transparent ? f.transparent_index : 0);
  out.push_back(0);

  out.push_back(0x2C);
  put16(out, f.left);
  put16(out, f.top);
  put16(out, f.width);
  put16(out, f.height);
  if (f.local) {
    out.push_back(static_cast<std::uint8_t>(f.table_bits == 0 ? 0x80 : 0x80 | (f.table_bits - 1)));
    // The smallest table has two entries, so table_bits 0 counts as 1, matching the flag byte. A
    // short palette is padded but a long one is not cut, so it must not exceed this size.
    const std::size_t entries = std::size_t{1} << std::max<std::uint8_t>(f.table_bits, 1);
    out.insert(out.end(), f.palette.begin(), f.palette.end());
    if (f.palette.size() < entries * 3) out.resize(out.size() + entries * 3 - f.palette.size(), 0);
  } else {
    out.push_back(0);
  }
  out.push_back(f.min_code_size);
  const Bytes code = lzw::encode(f.indices, f.min_code_size);
  // A sub-block length is one byte, so 600 code bytes go out as 255, 255 and 90; a length of 0
  // then ends the data.
  for (std::size_t at = 0; at < code.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, code.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), code.begin() + static_cast<std::ptrdiff_t>(at),
               code.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
}

// Nothing is bounds-checked: the rectangle must lie inside the canvas and indices must hold width
// * height bytes.
void composite_frame(Bytes& canvas, std::uint32_t canvas_width, const GifRawFrame& raw) {
  const std::size_t entries = raw.palette.size() / 3;
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    const std::uint8_t* src = raw.indices.data() + static_cast<std::size_t>(y) * raw.width;
    std::uint8_t* dst = canvas.data() + ((static_cast<std::size_t>(raw.top) + y) * canvas_width + raw.left) * 4;
    for (std::uint32_t x = 0; x < raw.width; ++x, dst += 4) {
      const std::uint8_t i = src[x];
      // An index past the end of the table leaves the pixel as it was, just as the transparent one
      // does.
      if ((raw.transparent && i == raw.transparent_index) || i >= entries) continue;
      std::memcpy(dst, raw.palette.data() + static_cast<std::size_t>(i) * 3, 3);
      dst[3] = 255;
    }
  }
}

void clear_frame_rect(Bytes& canvas, std::uint32_t canvas_width, const GifRawFrame& raw) {
  gif_decode::clear_rect(canvas, canvas_width, raw.left, raw.top, raw.width, raw.height);
}

Bytes crop_rect(const Bytes& canvas, std::uint32_t canvas_width, const GifRawFrame& raw) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(raw.width) * raw.height * 4);
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    const auto* row = canvas.data() + ((static_cast<std::size_t>(raw.top) + y) * canvas_width + raw.left) * 4;
    out.insert(out.end(), row, row + static_cast<std::size_t>(raw.width) * 4);
  }
  return out;
}

std::vector<RenderEntry> render_list(const GifAnimation& anim) {
  std::vector<RenderEntry> entries;
  Bytes canvas(static_cast<std::size_t>(anim.width) * anim.height * 4, 0);
  for (const GifFrame& frame : anim.frames) {
    const GifRawFrame& raw = frame.raw;
    Bytes before = canvas;
    Bytes kept;
    // Has to be saved before compositing overwrites the pixels that restore_rect puts back.
    if (raw.disposal == 3) kept = crop_rect(canvas, anim.width, raw);
    composite_frame(canvas, anim.width, raw);
    if (raw.disposal == 2)
      clear_frame_rect(canvas, anim.width, raw);
    else if (raw.disposal == 3)
      gif_decode::restore_rect(canvas, anim.width, raw.left, raw.top, raw.width, raw.height, kept);

    if (!entries.empty()) {
      RenderEntry& last = entries.back();
      // Only the first frame of an entry is kept, so neither disposal may change the screen.
      // Delays of 65000 and 600 sum to 65600, above 65535, and so start a new entry.
      if (keeps_screen(raw.disposal) && keeps_screen(last.frame->raw.disposal) && frame.canvas == last.frame->canvas &&
          static_cast<std::uint32_t>(last.delay) + frame.delay <= 0xFFFF) {
        last.delay = static_cast<std::uint16_t>(last.delay + frame.delay);
        continue;
      }
    }
    entries.push_back(RenderEntry{std::move(before), anim.width, anim.height, &frame, frame.delay});
  }
  return entries;
}

// Disposal is ignored and the sum is 64 bits wide, so a stretch that render_list had to split
// forms one run again.
std::vector<Run> coalesce_frames(const std::vector<GifFrame>& frames) {
  std::vector<Run> runs;
  for (const GifFrame& f : frames) {
    if (!runs.empty() && runs.back().canvas.size() == f.canvas.size() &&
        std::equal(runs.back().canvas.begin(), runs.back().canvas.end(), f.canvas.begin())) {
      runs.back().delay += f.delay;
      continue;
    }
    runs.push_back(Run{ByteView(f.canvas), f.delay});
  }
  return runs;
}

bool decodes_to(ByteView candidate, const std::vector<Run>& expected, const Limits& limits) {
  auto decoded = gif_decode::decode(candidate, limits);
  if (!decoded) return false;
  const auto runs = coalesce_frames(decoded->frames);
  if (runs.size() != expected.size()) return false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].delay != expected[i].delay || runs[i].canvas.size() != expected[i].canvas.size() ||
        !std::equal(runs[i].canvas.begin(), runs[i].canvas.end(), expected[i].canvas.begin()))
      return false;
  }
  return true;
}

}  // namespace kelvane::gif_encoder
