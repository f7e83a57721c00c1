/*
 * Turns GIF bytes into full-canvas RGBA frames in two passes over the same data. precheck first
 * walks the raw blocks, testing bounds, limits and LZW codes; only then does decode_each open
 * giflib on a MemoryReader and allocate the canvas. One canvas is carried from image to image:
 * each image is drawn on it, a copy becomes the frame, and then the disposal prepares it for the
 * next. A graphic control extension fills a FrameControl that the next image uses up. decode and
 * decode_first_frame both end in decode_each.
 */
#include "gif/gif_decode.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/limits.h"

namespace kelvane::gif_decode {

namespace {

// Flat charges per frame in the two memory estimates. The walk leaves palettes out of its sum and
// charges the larger figure; decode_each adds the palette bytes it really holds and charges the
// smaller one.
constexpr std::uint64_t PRECHECK_BYTES_PER_FRAME = 1024;
constexpr std::uint64_t DECODE_BYTES_PER_FRAME = 208;

// Reads low byte first: 0x40 0x01 gives 320. There is no bounds check, so the caller must know
// that at + 1 lies inside the data.
std::uint16_t le16(ByteView d, std::size_t at) { return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8)); }

// The low three bits n stand for 2^(n+1) colours of three bytes: 0 gives 6 bytes, 7 gives 768.
std::size_t table_bytes(std::uint8_t packed) { return 3u * (std::size_t{1} << ((packed & 7) + 1)); }

// k counts the current frame too. Each frame is charged the whole canvas, however small its
// rectangle, because each one yields a full canvas. Reaching a limit exactly passes.
Status check_frame_count(std::uint64_t pixels, std::uint32_t k, const Limits& limits) {
  if (k > limits.max_frames) return fail(EngineError::limit(LimitError::frames(k, limits.max_frames)));
  const std::uint64_t total = sat_mul(pixels, k);
  if (total > limits.max_animation_pixels)
    return fail(EngineError::limit(LimitError::animation_pixels(total, limits.max_animation_pixels)));
  return {};
}

// Skips data sub-blocks starting at `pos`, up to and including the zero-length terminator.
Status skip_sub_blocks(ByteView d, std::size_t& pos) {
  for (;;) {
    if (pos >= d.size()) return fail(gif_error("GIF sub-block 长度字段截断"));
    const std::size_t len = d[pos++];
    if (len == 0) return {};
    // Compares with what remains instead of adding to pos, so pos never moves beyond the end of
    // the data.
    if (len > d.size() - pos) return fail(gif_error("GIF sub-block 数据截断"));
    pos += len;
  }
}

// Walks the LZW codes of one image (`pos` at its code-size byte) as giflib reads them, until the
// end code, the image's last pixel or the end of its data. giflib takes a code the table does not
// hold yet as if it did and decodes on with wrong pixels, so such a code is damage here. A code
// size giflib refuses, and data that ends early, are left to giflib to report.
Status check_lzw_codes(ByteView d, std::size_t pos, std::uint64_t pixels) {
  // Unchecked read: precheck has already made sure this byte exists.
  const unsigned min_bits = d[pos++];
  if (min_bits < 1 || min_bits > 8) return {};
  constexpr unsigned MAX_BITS = 12, TABLE = 1u << MAX_BITS;
  // With min_bits 2 the colours are codes 0 to 3, clear is 4, end is 5, the first free entry is 6
  // and codes start 3 bits wide.
  const unsigned clear = 1u << min_bits, end = clear + 1;
  // Entries from clear upwards start uninitialised. An entry is read only after it has been
  // defined, which the range test on each code below ensures.
  std::uint16_t lengths[TABLE];  // pixels of each code the table holds
  for (unsigned c = 0; c < clear; ++c) lengths[c] = 1;
  unsigned bits = min_bits + 1, limit = 1u << bits;
  unsigned running = end + 1;    // giflib's count: one past the entry the next code defines
  unsigned table_end = end + 1;  // the codes below it are in the table
  int previous = -1;             // none right after a clear code
  std::uint64_t produced = 0;
  // Codes are packed from the low bit up and may straddle sub-blocks, so leftover bits stay here.
  // At most 11 are held when a byte is added, making 19, well within 32.
  std::uint32_t buffer = 0;
  unsigned held = 0;
  std::size_t block_left = 0;
  while (produced < pixels) {
    while (held < bits) {
      if (block_left == 0) {
        if (pos >= d.size() || d[pos] == 0) return {};
        block_left = d[pos++];
        if (block_left > d.size() - pos) return {};
      }
      buffer |= std::uint32_t{d[pos++]} << held;
      held += 8;
      --block_left;
    }
    const unsigned code = buffer & (limit - 1);
    buffer >>= bits;
    held -= bits;
    // The width grows before the next code is read, and stops at 12 bits. With min_bits 2, running
    // goes 7, 8, 9 over the first three codes after a clear; 9 exceeds 8, so the fourth code is
    // read with 4 bits. The cap at TABLE + 1 holds running still once the table is full.
    if (running < TABLE + 1 && ++running > limit && bits < MAX_BITS) {
      limit <<= 1;
      ++bits;
    }
    if (code == clear) {
      bits = min_bits + 1;
      limit = 1u << bits;
      running = table_end = end + 1;
      previous = -1;
      continue;
    }
    if (code == end) return {};
    // The code this one defines, if any: running - 2, whose pixels are the previous code's and one more.
    const unsigned defined = running - 2;
    // A code equal to defined is legal: it means the previous pixels plus their first one again.
    // With min_bits 2, code 1 and then 6 after a clear passes, as the second code defines 6; a 7
    // in that place is refused.
    if (code > end && (previous < 0 || code > defined))
      return fail(gif_error("GIF LZW 编码越出码表（图像数据已损坏）"));
    // Must come before the sum below, which may need the length of the entry just defined. Once
    // the table is full, defined stays at 4095 while table_end is 4096, so nothing more is added.
    if (previous >= 0 && defined == table_end && table_end < TABLE) {
      lengths[defined] = static_cast<std::uint16_t>(std::min<unsigned>(lengths[previous] + 1u, 0xFFFF));
      ++table_end;
    }
    produced += lengths[code];
    previous = static_cast<int>(code);
  }
  return {};
}

// The structural walk, with each image's LZW codes checked: allocates nothing.
Status precheck(ByteView d, const Limits& limits) {
  // 13 bytes are the signature and the screen descriptor, so the fixed offsets read below are in
  // range.
  if (d.size() < 13 || (std::memcmp(d.data(), "GIF87a", 6) != 0 && std::memcmp(d.data(), "GIF89a", 6) != 0))
    return fail(gif_error("GIF 头部截断或签名非法"));
  const std::uint32_t W = le16(d, 6), H = le16(d, 8);
  if (W == 0 || H == 0) return fail(gif_error("GIF 画布尺寸为 0"));
  if (auto ok = check_limits(W, H, limits); !ok) return ok;
  const std::uint64_t pixels = static_cast<std::uint64_t>(W) * H;

  std::size_t pos = 13;
  if (d[10] & 0x80) {
    const std::size_t n = table_bytes(d[10]);
    if (n > d.size() - pos) return fail(gif_error("GIF 全局调色板截断"));
    pos += n;
  }
  // k counts images; area_sum adds up their rectangles, which can be far smaller than the canvas.
  std::uint32_t k = 0;
  std::uint64_t area_sum = 0;
  // On each turn pos stands on the first byte of a block. Every branch either moves it past that
  // block or returns.
  for (;;) {
    if (pos >= d.size()) return fail(gif_error("GIF 缺少 trailer 或文件截断"));
    const std::uint8_t id = d[pos];
    if (id == 0x21) {
      pos += 2;  // introducer and label; a missing label shows as a missing size byte
      // Without this clamp pos could pass the end; at the end, skip_sub_blocks reports the
      // truncation.
      if (pos > d.size()) pos = d.size();
      if (auto ok = skip_sub_blocks(d, pos); !ok) return ok;
    } else if (id == 0x2C) {
      if (d.size() - pos < 10) return fail(gif_error("GIF 图像描述符截断"));
      const std::uint32_t left = le16(d, pos + 1), top = le16(d, pos + 3);
      const std::uint32_t w = le16(d, pos + 5), h = le16(d, pos + 7);
      const std::uint8_t packed = d[pos + 9];
      // The fields are 16 bits widened to 32, so the sums cannot wrap. Later canvas offsets depend
      // on the rectangle lying inside.
      if (left + w > W || top + h > H || w == 0 || h == 0) return fail(gif_error("GIF 帧矩形非法或越出画布"));
      pos += 10;
      if (packed & 0x80) {
        const std::size_t n = table_bytes(packed);
        if (n > d.size() - pos) return fail(gif_error("GIF 局部调色板截断"));
        pos += n;
      }
      if (pos >= d.size()) return fail(gif_error("GIF LZW 码宽字段截断"));
      // The sub-block chain is walked to its terminator first, so a broken chain is reported as
      // truncation before any code is examined.
      const std::size_t code_size_at = pos++;
      if (auto ok = skip_sub_blocks(d, pos); !ok) return ok;
      if (auto ok = check_lzw_codes(d, code_size_at, std::uint64_t{w} * h); !ok) return ok;
      ++k;
      if (auto ok = check_frame_count(pixels, k, limits); !ok) return ok;
      area_sum = sat_add(area_sum, static_cast<std::uint64_t>(w) * h);
      // Recomputed for every image so that the walk stops at the first one over the limit. Ten
      // full frames on a 100 by 100 canvas add 400,000 bytes for canvases and 200,000 for twice
      // the rectangle areas, besides the working memory, file size and flat charges.
      std::uint64_t estimate = sat_mul(pixels, MEMORY_BYTES_PER_PIXEL);
      estimate = sat_add(estimate, sat_mul(sat_mul(pixels, 4), k));
      estimate = sat_add(estimate, sat_mul(area_sum, 2));
      estimate = sat_add(estimate, d.size());
      estimate = sat_add(estimate, sat_mul(PRECHECK_BYTES_PER_FRAME, k));
      if (estimate > limits.max_memory_bytes)
        return fail(EngineError::limit(LimitError::memory(estimate, limits.max_memory_bytes)));
    } else if (id == 0x3B) {
      // The trailer ends the walk; bytes after it are not looked at.
      if (k == 0) return fail(gif_error("GIF 无任何帧"));
      return {};
    } else {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", id);
      return fail(gif_error(format_message("GIF 未知块标识 0x{}", hex)));
    }
  }
}

// The read position giflib works from. giflib keeps a pointer to it, so it must outlive the
// handle.
struct MemoryReader {
  ByteView data;
  std::size_t pos = 0;
};

// giflib's read callback. Near the end it hands over fewer bytes than asked, then 0, which giflib
// takes as a read failure. pos never exceeds the size, so the subtraction cannot wrap.
int read_memory(GifFileType* gif, GifByteType* out, int len) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  if (len <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), reader->data.size() - reader->pos);
  std::memcpy(out, reader->data.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

// Closes the handle on every return path of decode_each. unique_ptr does not call it for a null
// handle, and the close error is dropped.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

EngineError library_error(int code) {
  // GifErrorString gives null for a code it does not know, hence the numbered fallback.
  const char* text = GifErrorString(code);
  return gif_error(text ? text : format_message("giflib 错误 {}", code));
}

// Copies the colours into packed RGB triples, so that they do not depend on giflib's own map. An
// empty result stands for no table, which the callers test for.
Bytes table_of(const ColorMapObject* map) {
  Bytes out;
  if (!map || map->ColorCount <= 0 || !map->Colors) return out;
  out.reserve(static_cast<std::size_t>(map->ColorCount) * 3);
  for (int i = 0; i < map->ColorCount; ++i) {
    out.push_back(map->Colors[i].Red);
    out.push_back(map->Colors[i].Green);
    out.push_back(map->Colors[i].Blue);
  }
  return out;
}

// Frame control from the most recent graphic control extension before an image.
struct FrameControl {
  // These defaults apply to an image with no graphic control before it. The delay is in hundredths
  // of a second.
  std::uint8_t disposal = 0;
  std::uint16_t delay = 0;
  // The transparent index, or -1 for none (a plain int keeps GCC's optimiser from warning about
  // an optional it cannot prove set).
  int transparent = -1;
};

// The rows of one image in file order: interlaced images store every 8th row from 0, every 8th
// from 4, every 4th from 2, then every 2nd from 1.
std::vector<std::uint32_t> row_order(std::uint32_t h, bool interlaced) {
  std::vector<std::uint32_t> rows;
  rows.reserve(h);
  if (!interlaced) {
    for (std::uint32_t y = 0; y < h; ++y) rows.push_back(y);
    return rows;
  }
  // For 10 rows the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9: each row exactly once. A pass whose
  // start is beyond h adds nothing.
  constexpr std::uint32_t start[4] = {0, 4, 2, 1};
  constexpr std::uint32_t step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (std::uint32_t y = start[pass]; y < h; y += step[pass]) rows.push_back(y);
  return rows;
}

}  // namespace

EngineError gif_error(std::string message) { return EngineError::decode(InputFormat::GIF, std::move(message)); }

// The rectangle must lie inside the canvas, since nothing is checked here. top is widened before
// the multiplication so that large canvases do not overflow 32 bits.
void clear_rect(Bytes& canvas, std::uint32_t canvas_width, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                std::uint32_t height) {
  for (std::uint32_t y = 0; y < height; ++y) {
    auto* row = canvas.data() + ((static_cast<std::size_t>(top) + y) * canvas_width + left) * 4;
    std::memset(row, 0, static_cast<std::size_t>(width) * 4);
  }
}

// saved holds the rectangle's rows with no gap between them, the layout decode_each builds for
// disposal 3.
void restore_rect(Bytes& canvas, std::uint32_t canvas_width, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                  std::uint32_t height, ByteView saved) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    auto* row = canvas.data() + ((static_cast<std::size_t>(top) + y) * canvas_width + left) * 4;
    std::memcpy(row, saved.data() + y * row_bytes, row_bytes);
  }
}

Result<GifAnimation> decode(ByteView data, const Limits& limits) { return decode_each(data, limits, nullptr); }

Result<GifAnimation> decode_each(ByteView data, const Limits& limits, const FrameSink& sink) {
  // Must come first: the header reads below rely on its length check, and the canvas allocation on
  // its limits.
  if (auto ok = precheck(data, limits); !ok) return fail(ok.error());

  // Declared before the handle so that it is destroyed after it.
  MemoryReader reader{data, 0};
  int open_error = 0;
  GifHandle gif(DGifOpen(&reader, read_memory, &open_error));
  if (!gif) return fail(library_error(open_error));

  const std::uint32_t W = le16(data, 6), H = le16(data, 8);
  // The limits were checked on the sizes read from the raw bytes, so giflib has to agree on them.
  if (static_cast<std::uint32_t>(gif->SWidth) != W || static_cast<std::uint32_t>(gif->SHeight) != H)
    return fail(gif_error("GIF 预检与解码器画布尺寸不一致"));
  const std::uint64_t pixels = static_cast<std::uint64_t>(W) * H;

  GifAnimation anim;
  anim.width = static_cast<std::uint16_t>(W);
  anim.height = static_cast<std::uint16_t>(H);
  anim.palette = table_of(gif->SColorMap);
  if (!anim.palette.empty()) {
    anim.global_table_flag = 1;
    // A background index outside the table is not recorded; the field keeps its default.
    if (gif->SBackGroundColor >= 0 && static_cast<std::size_t>(gif->SBackGroundColor) < anim.palette.size() / 3)
      anim.background = static_cast<std::uint8_t>(gif->SBackGroundColor);
  }
  // No loop block: the animation plays once.
  anim.loop_finite = 1;
  // Finite with count 0 means one play. A loop block storing 0 clears the finite flag instead,
  // meaning endless.
  anim.loop_count = 0;

  Bytes canvas(pixels * 4, 0);
  FrameControl control;
  std::uint64_t kept_bytes = 0;  // indices and palettes of the frames kept so far
  std::uint32_t k = 0;

  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return fail(library_error(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return fail(library_error(gif->Error));
      bool loop_block = false;
      if (code == GRAPHICS_EXT_FUNC_CODE && block) {
        GraphicsControlBlock gcb;
        // block[0] is the length and the data follows it. If giflib rejects the block, the earlier
        // control values stay.
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
          control.disposal = static_cast<std::uint8_t>(gcb.DisposalMode & 7);
          control.delay = static_cast<std::uint16_t>(gcb.DelayTime);
          control.transparent = gcb.TransparentColor >= 0 && gcb.TransparentColor <= 255 ? gcb.TransparentColor : -1;
        }
      } else if (code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                 std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0) {
        // The count sits in a following sub-block, so only a flag is set here.
        loop_block = true;
      }
      // A missing first sub-block means the terminator was already read; asking for another would
      // take the next block's first byte as a length.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return fail(library_error(gif->Error));
        if (!block) break;
        // The length test covers block[1] to block[3]. Clearing the flag afterwards makes the
        // first matching sub-block win.
        if (loop_block && block[0] >= 3 && block[1] == 1) {
          const std::uint16_t count = static_cast<std::uint16_t>(block[2] | (block[3] << 8));
          anim.loop_finite = count != 0;
          anim.loop_count = count;
          loop_block = false;
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return fail(library_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    ++k;
    if (auto ok = check_frame_count(pixels, k, limits); !ok) return fail(ok.error());
    if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0 ||
        static_cast<std::uint64_t>(desc.Left) + desc.Width > W ||
        static_cast<std::uint64_t>(desc.Top) + desc.Height > H)
      return fail(gif_error("GIF 帧矩形越出画布"));
    const std::uint32_t left = desc.Left, top = desc.Top, fw = desc.Width, fh = desc.Height;

    GifRawFrame raw;
    raw.local = desc.ColorMap ? 1 : 0;
    // A local table replaces the global one for this image alone; with neither, the image cannot
    // be coloured and decoding fails.
    raw.palette = desc.ColorMap ? table_of(desc.ColorMap) : anim.palette;
    if (raw.palette.empty()) return fail(gif_error("GIF 帧无可用调色板"));
    const std::size_t entries = raw.palette.size() / 3;

    const std::uint64_t area = static_cast<std::uint64_t>(fw) * fh;
    // Checked before this image's pixel buffers are allocated. All k canvases are charged even
    // when a sink takes them, so both modes refuse the same files. Disposal 3 adds four bytes per
    // rectangle pixel for the saved copy.
    std::uint64_t estimate = sat_mul(sat_mul(pixels, 4), k);
    estimate = sat_add(estimate, sat_mul(pixels, MEMORY_BYTES_PER_PIXEL));
    estimate = sat_add(estimate, kept_bytes);
    estimate = sat_add(estimate, sat_mul(sat_add(area, raw.palette.size()), 2));
    if (control.disposal == 3) estimate = sat_add(estimate, sat_mul(area, 4));
    estimate = sat_add(estimate, data.size());
    estimate = sat_add(estimate, anim.palette.size());
    estimate = sat_add(estimate, sat_mul(DECODE_BYTES_PER_FRAME, k));
    if (estimate > limits.max_memory_bytes)
      return fail(EngineError::limit(LimitError::memory(estimate, limits.max_memory_bytes)));

    raw.indices.assign(area, 0);
    // giflib delivers rows in file order; writing each to its real row leaves the indices top to
    // bottom.
    for (std::uint32_t y : row_order(fh, desc.Interlace)) {
      if (DGifGetLine(gif.get(), raw.indices.data() + static_cast<std::size_t>(y) * fw, static_cast<int>(fw)) ==
          GIF_ERROR)
        return fail(library_error(gif->Error));
    }
    // Keeps the palette lookup below in range. The transparent index may lie outside, say 7 in a
    // table of 4, because it is never looked up.
    for (std::uint8_t index : raw.indices)
      if (index >= entries && index != control.transparent) return fail(gif_error("GIF 帧索引越出有效调色板"));

    raw.transparent = control.transparent >= 0 ? 1 : 0;
    raw.transparent_index = control.transparent >= 0 ? static_cast<std::uint8_t>(control.transparent) : 0;
    raw.left = static_cast<std::uint16_t>(left);
    raw.top = static_cast<std::uint16_t>(top);
    raw.width = static_cast<std::uint16_t>(fw);
    raw.height = static_cast<std::uint16_t>(fh);
    raw.disposal = control.disposal;

    // Taken before drawing, as disposal 3 must bring back what was there earlier.
    Bytes saved;
    if (raw.disposal == 3) {
      saved.resize(area * 4);
      for (std::uint32_t y = 0; y < fh; ++y)
        std::memcpy(saved.data() + static_cast<std::size_t>(y) * fw * 4,
                    canvas.data() + ((static_cast<std::size_t>(top) + y) * W + left) * 4,
                    static_cast<std::size_t>(fw) * 4);
    }
    for (std::uint32_t y = 0; y < fh; ++y) {
      const std::uint8_t* src = raw.indices.data() + static_cast<std::size_t>(y) * fw;
      std::uint8_t* dst = canvas.data() + ((static_cast<std::size_t>(top) + y) * W + left) * 4;
      for (std::uint32_t x = 0; x < fw; ++x, dst += 4) {
        const std::uint8_t i = src[x];
        // Skipped pixels keep what earlier images left on the canvas.
        if (raw.transparent && i == raw.transparent_index) continue;
        std::memcpy(dst, raw.palette.data() + i * 3, 3);
        dst[3] = 255;
      }
    }

    GifFrame frame;
    // Copied after drawing but before disposal, which affects only the images that follow.
    frame.canvas = canvas;
    frame.width = W;
    frame.height = H;
    frame.delay = control.delay;
    if (raw.disposal == 2)
      clear_rect(canvas, W, left, top, fw, fh);
    else if (raw.disposal == 3)
      restore_rect(canvas, W, left, top, fw, fh, saved);
    // Counted before the move below empties raw.
    kept_bytes = sat_add(kept_bytes, raw.indices.size() + raw.palette.size());
    frame.raw = std::move(raw);
    if (sink) {
      if (!sink(std::move(frame))) return fail(gif_error("GIF 帧被调用方拒绝"));
    } else {
      anim.frames.push_back(std::move(frame));
    }
    // Keeps this image's delay, disposal and transparency from leaking into a next image that has
    // no control of its own.
    control = FrameControl{};
  }
  if (k == 0) return fail(gif_error("GIF 无任何帧"));
  return anim;
}

Result<DecodedImage> decode_first_frame(ByteView data, const Limits& limits) {
  // Decodes and holds every frame, then moves out the first canvas, so damage in a later frame
  // also fails the still image.
  auto anim = decode(data, limits);
  if (!anim) return fail(anim.error());
  if (anim->frames.empty()) return fail(gif_error("GIF 无任何帧"));
  DecodedImage image;
  image.rgba = std::move(anim->frames.front().canvas);
  image.width = anim->width;
  image.height = anim->height;
  image.source_format = InputFormat::GIF;
  return image;
}

}  // namespace kelvane::gif_decode
