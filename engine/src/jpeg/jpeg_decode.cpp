// libjpeg reports errors by longjmp, so every libjpeg call that may fail runs inside a small wrapper
// that holds no C++ objects.
#include "jpeg/jpeg_decode.h"

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

#include <jerror.h>  // after jpeglib.h, whose configuration decides its message codes

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/huge_pages.h"
#include "base/icc.h"
#include "base/limits.h"
#include "base/orientation.h"
#include "base/parallel.h"
#include "base/trace.h"

namespace kelvane::jpeg_decode {
namespace {

constexpr InputFormat JPEG = InputFormat::JPEG;

// Each progressive scan costs a pass over the whole coefficient buffer, so a small file with
// thousands of scans would keep a worker busy for minutes; real encoders write a dozen or so.
constexpr int MAX_SCANS = 500;

// A band decodes its neighbours' edge intervals as well; fewer intervals than this per band would
// spend more on those than the band saves.
constexpr std::size_t MIN_BAND_INTERVALS = 6;

// A file without usable restarts is decoded in bands only from this many pixels per band on, and
// with at least this many iMCU rows per band: below that, starting a decoder costs about what it saves.
constexpr std::uint64_t MIN_SKIP_BAND_PIXELS = std::uint64_t{1} << 16;
constexpr std::uint32_t MIN_SKIP_BAND_IMCU_ROWS = 4;
// What skipping a row (entropy-decoding it without transforming it) costs against decoding it grows
// with the bytes of entropy data per pixel e: about e / (e + SKIP_BYTES_PER_PIXEL), as measured on
// photographs (0.3 at 0.05 bytes per pixel, 0.5 at 0.15). The bands further down, which skip more,
// are made shorter by it.
constexpr double SKIP_BYTES_PER_PIXEL = 0.11;
// iMCU rows above a band that its decoder decodes in full and drops, so that the first rows it keeps
// are upsampled from chroma rows decoded like those of the whole-file decode. libjpeg-turbo's skip
// already decodes the rows it needs for that itself; the margin keeps the pixels exact with a
// library whose skip does not, at the cost of a few rows per band.
constexpr std::uint32_t SKIP_MARGIN_IMCU_ROWS = 2;

// Bytes of picture rows whose fresh pages are faulted in at once, ahead of the decoder.
constexpr std::uint64_t POPULATE_PART = std::uint64_t{8} << 20;

struct JpegErrors {
  jpeg_error_mgr pub;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char text[2 * JMSG_LENGTH_MAX];  // room for libjpeg's message inside one of our own
  char damage[JMSG_LENGTH_MAX];    // the first warning that the picture data is damaged; empty when none
  // The `count` bytes the source has just passed over before a marker, as its source can give them
  // back; empty when it cannot.
  ByteView (*passed_over)(j_decompress_ptr cinfo, std::size_t count) = nullptr;
  ByteView input;  // all the bytes of a decoder that reads one block of memory
};

constexpr char EXTRANEOUS_DAMAGE[] = "JPEG 数据已损坏：标记前有图像用不到的字节";

// The bytes before the source's position in one block of memory: libjpeg has read on to a marker
// and stepped back to its first byte.
ByteView passed_over_in_memory(j_decompress_ptr cinfo, std::size_t count) {
  const ByteView input = reinterpret_cast<JpegErrors*>(cinfo->err)->input;
  const auto at = reinterpret_cast<std::uintptr_t>(cinfo->src->next_input_byte);
  const auto begin = reinterpret_cast<std::uintptr_t>(input.data());
  if (at < begin || at - begin > input.size() || at - begin < count) return {};
  return input.subspan(at - begin - count, count);
}

// Whether the bytes libjpeg passed over before a marker (its "extraneous bytes") are only fill,
// zeros or 0xFF, which some writers leave before a marker: nothing of the picture is in them. Any
// other byte there is entropy data the decoder did not need (it went out of step with the data
// before it, and the pixels since are wrong) or the part of a segment that a wrong length skipped.
bool only_fill_passed_over(j_decompress_ptr cinfo, std::size_t count) {
  const auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (errors->passed_over == nullptr) return false;
  const ByteView bytes = errors->passed_over(cinfo, count);
  if (bytes.size() != count) return false;
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0x00 || b == 0xFF; });
}

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->text);
  std::longjmp(errors->jump, 1);
}

// libjpeg only warns about damaged data and decodes on. When the entropy data ends before the
// picture does, it would fill the rest with grey however large the header claims the picture to
// be, so that ends the decode at once. The other warnings that the picture data is damaged are
// kept, bytes passed over before a marker among them unless they are only fill: the picture
// decodes, and the pipeline refuses the file in every mode and format.
void on_jpeg_emit(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  switch (cinfo->err->msg_code) {
    case JWRN_HIT_MARKER:
      std::snprintf(errors->text, sizeof errors->text, "JPEG 熵编码数据在图像结束前中断，文件不完整或已损坏（%s）",
                    message);
      std::longjmp(errors->jump, 1);
    case JWRN_EXTRANEOUS_DATA:
      // Only decompressors are made here. The count and the marker libjpeg names depend on where it
      // reports the bytes (a band's decoder numbers its restart markers afresh): the note says neither.
      if (!only_fill_passed_over(reinterpret_cast<j_decompress_ptr>(cinfo),
                                 static_cast<std::size_t>(std::max(0, cinfo->err->msg_parm.i[0]))) &&
          errors->damage[0] == 0)
        std::snprintf(errors->damage, sizeof errors->damage, "%s", EXTRANEOUS_DAMAGE);
      break;
    case JWRN_JPEG_EOF:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      if (errors->damage[0] == 0) std::snprintf(errors->damage, sizeof errors->damage, "%s", message);
      break;
    default: break;  // odd headers or metadata: the picture itself is whole
  }
  ++cinfo->err->num_warnings;
}

void on_jpeg_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > MAX_SCANS) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    std::snprintf(errors->text, sizeof errors->text, "JPEG 扫描数超过 %d", MAX_SCANS);
    std::longjmp(errors->jump, 1);
  }
}

bool guarded_read_header(j_decompress_ptr cinfo, JpegErrors* errors, int* result) {
  if (setjmp(errors->jump)) return false;
  *result = jpeg_read_header(cinfo, TRUE);
  return true;
}

bool guarded_calc_output(j_decompress_ptr cinfo, JpegErrors* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

bool guarded_read_icc(j_decompress_ptr cinfo, JpegErrors* errors, JOCTET** profile, unsigned* length) {
  if (setjmp(errors->jump)) return false;
  return jpeg_read_icc_profile(cinfo, profile, length);
}

bool guarded_start(j_decompress_ptr cinfo, JpegErrors* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_start_decompress(cinfo);
  return true;
}

// Reads rows up to `until`. `out` has room reserved for every row. A fresh buffer grows (zeroed) by a
// row as the decoder reaches it, so a file whose data ends early costs only the rows decoded before
// that, whatever its header claims; rows a reused buffer already has are overwritten as they stand.
bool guarded_read_until(j_decompress_ptr cinfo, JpegErrors* errors, Bytes* out, std::size_t stride,
                        std::uint32_t until) {
  if (setjmp(errors->jump)) return false;
  while (cinfo->output_scanline < until) {
    const std::size_t end = (std::size_t{cinfo->output_scanline} + 1) * stride;
    if (out->size() < end) out->resize(end);
    JSAMPROW row = out->data() + std::size_t{cinfo->output_scanline} * stride;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  return true;
}

// Reads on to the end-of-image marker once every row is out: a file that ends without one (cut
// just after its last scan) draws libjpeg's "Premature end of JPEG file" warning here, which the
// rows alone need not reach. Whatever is after the marker is never read.
bool guarded_finish(j_decompress_ptr cinfo, JpegErrors* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_finish_decompress(cinfo);
  return true;
}

// Starts the decompression, skips the first `skip` rows (entropy-decoded, not transformed) and reads
// the rows up to `count`, each into the row `row_at` gives for its index.
template <class RowAt>
bool guarded_read_rows(j_decompress_ptr cinfo, JpegErrors* errors, std::uint32_t skip, std::uint32_t count,
                       const RowAt& row_at) {
  if (setjmp(errors->jump)) return false;
  jpeg_start_decompress(cinfo);
  if (skip > 0) jpeg_skip_scanlines(cinfo, skip);
  while (cinfo->output_scanline < count) {
    JSAMPROW row = row_at(cinfo->output_scanline);
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  return true;
}

// Owns the decompressor; not movable, libjpeg keeps pointers to the error and progress records.
class JpegReader {
 public:
  JpegReader() {
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = on_jpeg_error;
    errors.pub.emit_message = on_jpeg_emit;
    progress.progress_monitor = on_jpeg_progress;
    created = guarded_create();
    if (created) cinfo.progress = &progress;
  }
  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  EngineError error() const { return EngineError::decode(JPEG, errors.text); }

  // Reads `data`, which outlives the reader.
  void read_from_memory(ByteView data) {
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    errors.input = data;
    errors.passed_over = passed_over_in_memory;
  }

  // Reads on to the end-of-image marker once every row is out, keeping what that finds as damage
  // when nothing was found before: bytes passed over before the marker, or the file ending first.
  void finish_noting_damage() {
    if (!guarded_finish(&cinfo, &errors) && errors.damage[0] == 0) {
      const std::size_t n = std::min(std::strlen(errors.text), sizeof errors.damage - 1);
      std::memcpy(errors.damage, errors.text, n);
      errors.damage[n] = 0;
    }
  }

  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  jpeg_progress_mgr progress{};
  bool created = false;

 private:
  bool guarded_create() {
    if (setjmp(errors.jump)) return false;
    jpeg_create_decompress(&cinfo);
    return true;
  }
};

std::optional<Bytes> icc_profile(JpegReader& reader) {
  JOCTET* profile = nullptr;
  unsigned length = 0;
  bool ok = guarded_read_icc(&reader.cinfo, &reader.errors, &profile, &length);
  std::optional<Bytes> out;
  if (ok && profile && length > 0) out = Bytes(profile, profile + length);
  std::free(profile);  // allocated by libjpeg with malloc
  return out;
}

std::optional<std::uint8_t> orientation(const jpeg_decompress_struct& cinfo) {
  static constexpr std::uint8_t EXIF[6] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, EXIF, 6) == 0)
      return read_exif_orientation(ByteView(m->data, m->data_length));
  }
  return std::nullopt;
}

// Whether an APP2 segment holds part of a colour profile, read or not.
bool carries_icc(const jpeg_decompress_struct& cinfo) {
  static constexpr char ICC[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 2 && m->data_length >= 12 && std::memcmp(m->data, ICC, 12) == 0) return true;
  }
  return false;
}

// A baseline file that restarts at whole MCU rows, as far as the band decode needs it: where the
// header ends, the frame's height field, and where each restart interval's entropy data lies.
struct RestartLayout {
  std::size_t header_end = 0;  // the first byte of entropy data (after the scan header)
  std::size_t height_at = 0;   // the frame header's two height bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t interval_rows = 0;  // pixel rows per restart interval
  // Entropy data of each interval, marker excluded.
  std::vector<ByteView> intervals;
};

std::uint32_t read_u16(ByteView data, std::size_t at) { return (std::uint32_t{data[at]} << 8) | data[at + 1]; }

// The layout of a file whose restart intervals can be decoded in bands, or none: a baseline 8-bit
// frame of three components in one interleaved scan, each restart interval whole MCU rows, and the
// entropy data split by exactly the expected markers RST0..RST7 in turn. Anything else (any other
// marker inside the data, a missing or extra marker) is left to the whole-file decode.
std::optional<RestartLayout> restart_layout(ByteView data) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  RestartLayout layout;
  std::uint32_t restart = 0, mcu_w = 0, mcu_h = 0;
  std::size_t pos = 2;
  bool frame = false;
  while (true) {
    if (pos + 4 > data.size() || data[pos] != 0xFF) return std::nullopt;
    const std::uint8_t marker = data[pos + 1];
    const std::size_t length = read_u16(data, pos + 2);
    if (length < 2 || pos + 2 + length > data.size()) return std::nullopt;
    const std::size_t body = pos + 4;
    if (marker == 0xC0) {
      if (length != 17 || data[body] != 8 || data[body + 5] != 3) return std::nullopt;
      layout.height_at = body + 1;
      layout.height = read_u16(data, body + 1);
      layout.width = read_u16(data, body + 3);
      std::uint32_t max_h = 1, max_v = 1;
      for (std::size_t c = 0; c < 3; ++c) {
        const std::uint8_t sampling = data[body + 7 + 3 * c];
        const std::uint32_t h = sampling >> 4, v = sampling & 0x0F;
        if (h < 1 || h > 2 || v < 1 || v > 2) return std::nullopt;
        max_h = std::max(max_h, h);
        max_v = std::max(max_v, v);
      }
      mcu_w = 8 * max_h;
      mcu_h = 8 * max_v;
      frame = true;
    } else if ((marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
               marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7)) {
      return std::nullopt;  // another frame type, or a marker that has no place in a header
    } else if (marker == 0xDD) {
      if (length != 4) return std::nullopt;
      restart = read_u16(data, body);
    } else if (marker == 0xDA) {
      if (!frame || length != 12 || data[body] != 3) return std::nullopt;
      layout.header_end = pos + 2 + length;
      break;
    }
    pos += 2 + length;
  }
  if (layout.width == 0 || layout.height == 0 || restart == 0) return std::nullopt;
  const std::uint32_t mcu_cols = (layout.width + mcu_w - 1) / mcu_w;
  const std::uint32_t mcu_rows = (layout.height + mcu_h - 1) / mcu_h;
  if (restart % mcu_cols != 0) return std::nullopt;
  const std::uint32_t rows_per_interval = restart / mcu_cols;
  layout.interval_rows = rows_per_interval * mcu_h;
  const std::uint32_t count = (mcu_rows + rows_per_interval - 1) / rows_per_interval;
  layout.intervals.reserve(count);
  std::size_t start = layout.header_end;
  for (std::size_t at = start; at + 1 < data.size(); ++at) {
    if (data[at] != 0xFF) {
      // Entropy data is mostly bytes other than FF; jump to the next one.
      const void* next = std::memchr(data.data() + at, 0xFF, data.size() - at);
      if (next == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data.data());
      if (at + 1 >= data.size()) break;
    }
    const std::uint8_t code = data[at + 1];
    if (code == 0x00) {
      ++at;
      continue;
    }
    const bool expected_restart = code == 0xD0 + layout.intervals.size() % 8 && layout.intervals.size() + 1 < count;
    if (code >= 0xD0 && code <= 0xD7 && !expected_restart) return std::nullopt;
    layout.intervals.push_back(data.subspan(start, at - start));
    if (!expected_restart) {
      if (code != 0xD9 || layout.intervals.size() != count) return std::nullopt;
      return layout;
    }
    start = at + 2;
    ++at;
  }
  return std::nullopt;
}

// Feeds libjpeg a band file made of pieces of the whole one, without copying them.
struct PieceSource {
  jpeg_source_mgr pub;  // first member: libjpeg hands back a pointer to it
  std::vector<ByteView> pieces;
  std::size_t next = 0;
  ByteView current, previous;  // the piece being read and the one before it
};

// The bytes passed over before a marker: in the current piece, or at the end of the piece before
// when the marker opens the current one (each restart marker is a piece of its own).
ByteView passed_over_in_pieces(j_decompress_ptr cinfo, std::size_t count) {
  const auto* source = reinterpret_cast<PieceSource*>(cinfo->src);
  const auto at = reinterpret_cast<std::uintptr_t>(source->pub.next_input_byte);
  const auto begin = reinterpret_cast<std::uintptr_t>(source->current.data());
  if (at >= begin && at - begin <= source->current.size() && at - begin >= count && at != begin)
    return source->current.subspan(at - begin - count, count);
  if (at == begin && count <= source->previous.size()) return source->previous.last(count);
  return {};
}

void piece_init(j_decompress_ptr) {}
void piece_term(j_decompress_ptr) {}

boolean piece_fill(j_decompress_ptr cinfo) {
  static constexpr JOCTET END[] = {0xFF, 0xD9};
  auto* source = reinterpret_cast<PieceSource*>(cinfo->src);
  // Past the last piece the data has ended; libjpeg is given an end marker, as its own memory
  // source does, and warns.
  ByteView piece(END, sizeof END);
  if (source->next < source->pieces.size()) {
    piece = source->pieces[source->next++];
  } else {
    WARNMS(cinfo, JWRN_JPEG_EOF);
  }
  source->previous = source->current;
  source->current = piece;
  source->pub.next_input_byte = piece.data();
  source->pub.bytes_in_buffer = piece.size();
  return TRUE;
}

void piece_skip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto remaining = static_cast<std::size_t>(count);
  jpeg_source_mgr& pub = *cinfo->src;
  while (remaining > pub.bytes_in_buffer) {
    remaining -= pub.bytes_in_buffer;
    pub.bytes_in_buffer = 0;
    piece_fill(cinfo);
  }
  pub.next_input_byte += remaining;
  pub.bytes_in_buffer -= remaining;
}

// What one band's decode hands back besides its pixel rows.
struct BandResult {
  std::optional<EngineError> error;
  std::string damage;
};

// Reads the header of a band's decoder, whose source is set, for RGBA rows of `width` x `height`:
// the error when that fails or the frame is another.
std::optional<EngineError> read_band_header(JpegReader& reader, std::uint32_t width, std::uint32_t height) {
  jpeg_decompress_struct& cinfo = reader.cinfo;
  int header_state = 0;
  if (!guarded_read_header(&cinfo, &reader.errors, &header_state)) return reader.error();
  cinfo.out_color_space = JCS_EXT_RGBA;
  if (header_state == JPEG_HEADER_OK && !guarded_calc_output(&cinfo, &reader.errors)) return reader.error();
  if (header_state != JPEG_HEADER_OK || cinfo.output_components != 4 || cinfo.output_width != width ||
      cinfo.output_height != height)
    return EngineError::decode(JPEG, "分带解码的尺寸与文件头不符");
  return std::nullopt;
}

// Decodes the band of restart intervals [first, last) and writes the pixel rows of intervals
// [keep_first, keep_last) into `out` (the whole picture's rows). The intervals around the kept
// ones are decoded for the chroma rows their edges are upsampled from, and dropped.
void decode_band(ByteView data, const RestartLayout& layout, std::size_t first, std::size_t last,
                 std::size_t keep_first, std::size_t keep_last, std::uint8_t* out, BandResult& result) {
  static constexpr JOCTET RST[8][2] = {{0xFF, 0xD0}, {0xFF, 0xD1}, {0xFF, 0xD2}, {0xFF, 0xD3},
                                       {0xFF, 0xD4}, {0xFF, 0xD5}, {0xFF, 0xD6}, {0xFF, 0xD7}};
  static constexpr JOCTET END[] = {0xFF, 0xD9};
  const std::uint32_t rows = layout.interval_rows;
  const std::uint32_t top = static_cast<std::uint32_t>(first) * rows;
  const std::uint32_t height = std::min<std::uint32_t>(static_cast<std::uint32_t>(last) * rows, layout.height) - top;
  Bytes header(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(layout.header_end));
  header[layout.height_at] = static_cast<std::uint8_t>(height >> 8);
  header[layout.height_at + 1] = static_cast<std::uint8_t>(height & 0xFF);

  PieceSource source{};
  source.pieces.reserve(2 * (last - first) + 1);
  source.pieces.emplace_back(header);
  for (std::size_t i = first; i < last; ++i) {
    source.pieces.push_back(layout.intervals[i]);
    source.pieces.emplace_back(i + 1 < last ? RST[(i - first) % 8] : END, 2);
  }
  source.pub.init_source = piece_init;
  source.pub.fill_input_buffer = piece_fill;
  source.pub.skip_input_data = piece_skip;
  source.pub.resync_to_restart = jpeg_resync_to_restart;
  source.pub.term_source = piece_term;

  JpegReader reader;
  if (!reader.created) {
    result.error = reader.error();
    return;
  }
  jpeg_decompress_struct& cinfo = reader.cinfo;
  cinfo.src = &source.pub;
  reader.errors.passed_over = passed_over_in_pieces;
  if ((result.error = read_band_header(reader, layout.width, height))) return;
  const std::size_t stride = std::size_t{layout.width} * 4;
  const std::uint32_t keep_top = static_cast<std::uint32_t>(keep_first) * rows;
  const std::uint32_t keep_end = std::min<std::uint32_t>(static_cast<std::uint32_t>(keep_last) * rows, layout.height);
  Bytes dropped(stride);
  const auto row_at = [&](std::uint32_t line) -> JSAMPROW {
    const std::uint32_t y = top + line;
    return y < keep_top || y >= keep_end ? dropped.data() : out + std::size_t{y} * stride;
  };
  // Every row of the band's intervals is read and the band read on to its end marker: libjpeg counts
  // the bytes an interval's blocks leave over when it meets the restart marker after them, but only
  // reports them at the next marker it looks for itself, which may be this band's end.
  if (!guarded_read_rows(&cinfo, &reader.errors, 0, height, row_at)) {
    result.error = reader.error();
    return;
  }
  reader.finish_noting_damage();
  if (reader.errors.damage[0] != 0) result.damage = reader.errors.damage;
}

std::size_t bands_of(const RestartLayout& layout, std::size_t threads) {
  return std::max<std::size_t>(std::min(threads, layout.intervals.size() / MIN_BAND_INTERVALS), 1);
}

// The bands' outcome in the order of their rows: the first error, or else the first damage note.
// Each band decodes every row above its last one that the band before it decodes, so whichever fault
// the whole-file decode meets first is also the first one here.
Status merge_bands(std::vector<BandResult>& results, DecodedImage& image) {
  for (BandResult& result : results) {
    if (result.error) return fail(std::move(*result.error));
  }
  for (BandResult& result : results) {
    if (!result.damage.empty()) {
      image.damage = std::move(result.damage);
      break;
    }
  }
  return {};
}

// Decodes a file that restarts at whole MCU rows in bands of intervals side by side, into
// `image.rgba`, which already has room for every row.
Status decode_bands(ByteView data, const RestartLayout& layout, std::size_t bands, DecodedImage& image) {
  const std::size_t count = layout.intervals.size();
  std::vector<BandResult> results(bands);
  std::uint8_t* out = image.rgba.data();
  parallel::for_each_index(bands, bands, [&](std::size_t, std::size_t b) {
    const std::size_t keep_first = count * b / bands;
    const std::size_t keep_last = count * (b + 1) / bands;
    const std::size_t first = keep_first == 0 ? 0 : keep_first - 1;
    const std::size_t last = std::min(count, keep_last + 1);
    decode_band(data, layout, first, last, keep_first, keep_last, out, results[b]);
  });
  return merge_bands(results, image);
}

// Where the entropy data from `from` on ends: at the first marker other than a restart (stuffed
// zeros and fill bytes passed over), or none when the file ends first.
std::optional<std::size_t> entropy_end(ByteView data, std::size_t from) {
  for (std::size_t at = from; at + 1 < data.size(); ++at) {
    const void* next = std::memchr(data.data() + at, 0xFF, data.size() - at);
    if (next == nullptr) return std::nullopt;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data.data());
    if (at + 1 >= data.size()) return std::nullopt;
    const std::uint8_t code = data[at + 1];
    if (code != 0x00 && code != 0xFF && (code < 0xD0 || code > 0xD7)) return at;
  }
  return std::nullopt;
}

// Whether a file's decode can skip rows cheaply and is worth splitting: one interleaved Huffman scan
// (a progressive or multi-scan file is entropy-decoded whole before its first row comes out) whose
// data ends at the end-of-image marker and is long enough to hold every block (at least a DC and an
// end-of-block code of one bit each). A file cut short, or data broken by another marker, is left to
// the whole-file decode, which only takes the memory of the rows it reaches. The band count, or 1.
std::size_t skip_bands_of(j_decompress_ptr cinfo, ByteView data, std::size_t threads) {
  if (threads < 2 || cinfo->progressive_mode || cinfo->arith_code || jpeg_has_multiple_scans(cinfo)) return 1;
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo->num_components; ++c)
    blocks += std::uint64_t{cinfo->comp_info[c].width_in_blocks} * cinfo->comp_info[c].height_in_blocks;
  const auto entropy_at = static_cast<std::size_t>(cinfo->src->next_input_byte - data.data());
  if (entropy_at > data.size()) return 1;
  const std::optional<std::size_t> end = entropy_end(data, entropy_at);
  if (!end || data[*end + 1] != 0xD9 || *end - entropy_at < blocks / 4) return 1;
  const std::uint32_t imcu_rows = (cinfo->output_height + 8 * cinfo->max_v_samp_factor - 1) /
                                  (8 * static_cast<std::uint32_t>(cinfo->max_v_samp_factor));
  const std::uint64_t pixels = std::uint64_t{cinfo->output_width} * cinfo->output_height;
  return std::max<std::size_t>(1, std::min({threads, static_cast<std::size_t>(pixels / MIN_SKIP_BAND_PIXELS),
                                            std::size_t{imcu_rows / MIN_SKIP_BAND_IMCU_ROWS}}));
}

// The first row of each band and, last, the picture's height: whole iMCU rows, the bands further
// down shorter by what their decoders spend skipping the rows above, so that all end about together
// (with skipping at `skip_share` of decoding, band k + 1 starts at t + (1 - skip_share) * the start of
// band k, in shares of the height).
std::vector<std::uint32_t> skip_band_tops(std::uint32_t height, std::uint32_t imcu_lines, std::size_t bands,
                                          double skip_share) {
  const double keep = 1.0 - skip_share;
  const double first = skip_share / (1.0 - std::pow(keep, static_cast<double>(bands)));
  const std::uint32_t imcu_rows = (height + imcu_lines - 1) / imcu_lines;
  std::vector<std::uint32_t> tops(bands + 1, height);
  tops[0] = 0;
  double share = 0;
  for (std::size_t b = 1; b < bands; ++b) {
    share = first + keep * share;
    const auto row = static_cast<std::uint32_t>(std::lround(share * imcu_rows));
    tops[b] =
        std::clamp(row, tops[b - 1] / imcu_lines + 1, imcu_rows - static_cast<std::uint32_t>(bands - b)) * imcu_lines;
  }
  return tops;
}

// Decodes rows [top, end) of a one-scan file into `out` (the whole picture's rows) with a decoder of
// its own over the whole file: the rows above are entropy-decoded and skipped, but the margin's rows
// just above the band are decoded in full and dropped.
void decode_skip_band(ByteView data, std::uint32_t width, std::uint32_t height, std::uint32_t imcu_lines,
                      std::uint32_t top, std::uint32_t end, std::uint8_t* out, BandResult& result) {
  JpegReader reader;
  if (!reader.created) {
    result.error = reader.error();
    return;
  }
  jpeg_decompress_struct& cinfo = reader.cinfo;
  reader.read_from_memory(data);
  if ((result.error = read_band_header(reader, width, height))) return;
  const std::size_t stride = std::size_t{width} * 4;
  const std::uint32_t margin = SKIP_MARGIN_IMCU_ROWS * imcu_lines;
  const std::uint32_t skip = top > margin ? top - margin : 0;
  Bytes dropped(top > 0 ? stride : 0);
  const auto row_at = [&](std::uint32_t y) -> JSAMPROW {
    return y < top ? dropped.data() : out + std::size_t{y} * stride;
  };
  if (!guarded_read_rows(&cinfo, &reader.errors, skip, end, row_at)) {
    result.error = reader.error();
    return;
  }
  // The band that ends the picture reads on to its end, as the whole-file decode does.
  if (end == height) reader.finish_noting_damage();
  if (reader.errors.damage[0] != 0) result.damage = reader.errors.damage;
}

// Decodes a one-scan file in `bands` bands of rows side by side into `image.rgba`, which already has
// room for every row.
Status decode_skip_bands(ByteView data, std::uint32_t imcu_lines, std::size_t bands, DecodedImage& image) {
  const double per_pixel = static_cast<double>(data.size()) / static_cast<double>(image.pixel_count());
  const double skip_share = std::clamp(per_pixel / (per_pixel + SKIP_BYTES_PER_PIXEL), 0.1, 0.9);
  const std::vector<std::uint32_t> tops = skip_band_tops(image.height, imcu_lines, bands, skip_share);
  std::vector<BandResult> results(bands);
  std::uint8_t* out = image.rgba.data();
  parallel::for_each_index(bands, bands, [&](std::size_t, std::size_t b) {
    decode_skip_band(data, image.width, image.height, imcu_lines, tops[b], tops[b + 1], out, results[b]);
  });
  return merge_bands(results, image);
}

// How decode_into decodes a file on `threads` threads, from its header as `cinfo` read it: in bands of
// restart intervals, in bands of rows that skip the rows above them, or (bands 1) whole.
struct BandPlan {
  std::optional<RestartLayout> layout;
  std::size_t bands = 1;
};

BandPlan band_plan(j_decompress_ptr cinfo, ByteView data, std::size_t threads) {
  BandPlan plan;
  const J_COLOR_SPACE source = cinfo->jpeg_color_space;
  if (threads < 2 || source == JCS_CMYK || source == JCS_YCCK) return plan;
  if ((plan.layout = restart_layout(data)) && plan.layout->width == cinfo->output_width &&
      plan.layout->height == cinfo->output_height) {
    plan.bands = bands_of(*plan.layout, threads);
    if (plan.bands > 1) return plan;
  }
  plan.layout.reset();
  plan.bands = skip_bands_of(cinfo, data, threads);
  return plan;
}

}  // namespace

Result<DecodedImage> decode(ByteView data, const Limits& limits, std::size_t threads) {
  DecodedImage image;
  if (Status ok = decode_into(data, limits, image, threads); !ok) return fail(std::move(ok.error()));
  return image;
}

Status decode_into(ByteView data, const Limits& limits, DecodedImage& picture, std::size_t threads) {
  // Only the pixel buffer's allocation carries over.
  Bytes buffer = std::move(picture.rgba);
  picture = DecodedImage{};
  JpegReader reader;
  if (!reader.created) return fail(reader.error());
  jpeg_decompress_struct& cinfo = reader.cinfo;
  reader.read_from_memory(data);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);

  int header = 0;
  if (!guarded_read_header(&cinfo, &reader.errors, &header)) return fail(reader.error());
  if (header != JPEG_HEADER_OK || cinfo.image_width == 0 || cinfo.image_height == 0)
    return fail(EngineError::decode(JPEG, "头部缺失"));
  if (auto ok = check_limits(cinfo.image_width, cinfo.image_height, limits); !ok) return fail(ok.error());
  trace::count(trace::Work::JpegDecode, std::uint64_t{cinfo.image_width} * cinfo.image_height);

  const J_COLOR_SPACE source = cinfo.jpeg_color_space;
  const bool four_channel = source == JCS_CMYK || source == JCS_YCCK;
  cinfo.out_color_space = four_channel ? source : JCS_EXT_RGBA;
  if (!guarded_calc_output(&cinfo, &reader.errors)) return fail(reader.error());

  std::uint64_t stride = 0, total = 0;
  if (cinfo.output_components != 4 ||
      __builtin_mul_overflow(std::uint64_t{cinfo.output_width}, std::uint64_t{4}, &stride) ||
      __builtin_mul_overflow(stride, std::uint64_t{cinfo.output_height}, &total) || total > SIZE_MAX)
    return fail(EngineError::decode(JPEG, "输出缓冲大小溢出"));

  DecodedImage& image = picture;
  image.source_format = JPEG;
  image.width = cinfo.output_width;
  image.height = cinfo.output_height;
  // A reused buffer too small for this picture is let go before the new one is taken: growing it
  // would copy its stale contents and hold both at once.
  if (buffer.capacity() >= total) image.rgba = std::move(buffer);
  buffer = Bytes();
  if (image.rgba.size() > total) image.rgba.resize(static_cast<std::size_t>(total));

  // With several threads, a file that can be is decoded in bands side by side: the header's faults
  // and the limits above are those of the whole-file decode, and so are the pixels and the damage note.
  const BandPlan plan = band_plan(&cinfo, data, threads);
  const bool whole_file = plan.bands <= 1;
  if (!whole_file) {
    huge_pages::grow(image.rgba, static_cast<std::size_t>(total), plan.bands);
    const auto imcu_lines = 8 * static_cast<std::uint32_t>(cinfo.max_v_samp_factor);
    if (Status ok = plan.layout ? decode_bands(data, *plan.layout, plan.bands, image)
                                : decode_skip_bands(data, imcu_lines, plan.bands, image);
        !ok)
      return ok;
  } else {
    huge_pages::reserve(image.rgba, static_cast<std::size_t>(total));
    if (!guarded_start(&cinfo, &reader.errors)) return fail(reader.error());
    // The rows come in parts of about 8 MiB; the fresh pages of each part are first written (cleared)
    // on all the process's processors just before the decoder reaches them (which changes no pixel),
    // rather than one by one as the rows grow into them, and never more than a part ahead of the data.
    const std::size_t processors = parallel::online_processors();
    const auto part_rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, POPULATE_PART / stride));
    while (cinfo.output_scanline < cinfo.output_height) {
      const std::uint32_t until = std::min(cinfo.output_height, cinfo.output_scanline + part_rows);
      const std::size_t grown = image.rgba.size();
      const std::size_t end = static_cast<std::size_t>(until) * static_cast<std::size_t>(stride);
      if (end > grown) huge_pages::clear(image.rgba.data() + grown, end - grown, processors);
      if (!guarded_read_until(&cinfo, &reader.errors, &image.rgba, static_cast<std::size_t>(stride), until))
        return fail(reader.error());
    }
  }

  if (source == JCS_YCCK) ycck_to_rgba(image.rgba);
  if (source == JCS_CMYK) cmyk_to_rgba(image.rgba);
  // A CMYK profile describes the ink values, not the RGB the engine derived from them.
  if (!four_channel) {
    image.icc_profile = icc::accept_profile(icc_profile(reader), JPEG);
    image.profile_dropped = !image.icc_profile && carries_icc(cinfo);
  }
  image.exif_orientation = orientation(cinfo);
  // Finishing releases the saved markers, so it comes after the profile and orientation are read. The
  // tail after the image data failing to parse is damage too: the rows are whole, the file is not.
  if (whole_file) reader.finish_noting_damage();
  // In bands, this decoder read the header alone: what it found there comes before the bands' damage.
  if (reader.errors.damage[0] != 0) image.damage = reader.errors.damage;
  if (auto ok = check_rgba_length(image, JPEG); !ok) return fail(ok.error());
  return {};
}

std::size_t band_count(ByteView data, std::size_t threads) {
  if (threads <= 1) return 1;
  JpegReader reader;
  if (!reader.created) return 1;
  jpeg_decompress_struct& cinfo = reader.cinfo;
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  int header = 0;
  if (!guarded_read_header(&cinfo, &reader.errors, &header) || header != JPEG_HEADER_OK) return 1;
  const J_COLOR_SPACE source = cinfo.jpeg_color_space;
  if (source != JCS_CMYK && source != JCS_YCCK) cinfo.out_color_space = JCS_EXT_RGBA;
  if (!guarded_calc_output(&cinfo, &reader.errors)) return 1;
  return band_plan(&cinfo, data, threads).bands;
}

void cmyk_to_rgba(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    unsigned k = pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * k + 127) / 255);
    pixels[i + 3] = 255;
  }
}

void ycck_to_rgba(std::span<std::uint8_t> pixels) {
  auto to_byte = [](float v) { return static_cast<unsigned>(std::clamp(v, 0.0f, 255.0f)); };
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    float y = pixels[i];
    float cb = static_cast<float>(pixels[i + 1]) - 128.0f;
    float cr = static_cast<float>(pixels[i + 2]) - 128.0f;
    unsigned k = pixels[i + 3];
    unsigned rgb[3] = {to_byte(y + 1.402f * cr), to_byte(y - 0.344136f * cb - 0.714136f * cr),
                       to_byte(y + 1.772f * cb)};
    for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>(((255 - rgb[c]) * k + 127) / 255);
    pixels[i + 3] = 255;
  }
}

}  // namespace kelvane::jpeg_decode
