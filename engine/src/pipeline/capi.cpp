// The flat C interface: argument checks, option records to CompressOptions, outcomes to status
// codes and result records. No exception crosses it; a failure's text stays with the calling
// thread until its next call.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/error.h"
#include "base/trace.h"
#include "base/types.h"
#include "gif/gif_encoder.h"
#include "kelvane_engine.h"
#include "pipeline/metadata.h"
#include "pipeline/pipeline.h"
#include "pipeline/raw_encode.h"
#include "pipeline/sniff.h"

// Exposes the engine to C callers, after proving at compile time that the records and constants
// agree with the engine's own. Working calls share one order: clear the thread's error text,
// refuse a null result, reset the result, check the arguments, then run the engine inside guarded.
// A refused argument returns a bare status and leaves the text empty, while an engine failure goes
// through failed_with, which sets both. Output bytes are copied into a malloc buffer that belongs
// to the caller until kelvane_buffer_free.
static_assert(sizeof(kelvane_options) == 56);
static_assert(offsetof(kelvane_options, mode) == 0);
static_assert(offsetof(kelvane_options, quality) == 4);
static_assert(offsetof(kelvane_options, target_bytes) == 8);
static_assert(offsetof(kelvane_options, output_format) == 16);
static_assert(offsetof(kelvane_options, preserve_copyright) == 20);
static_assert(offsetof(kelvane_options, preserve_creation) == 21);
static_assert(offsetof(kelvane_options, preserve_location) == 22);
static_assert(offsetof(kelvane_options, strip_icc) == 23);
static_assert(offsetof(kelvane_options, max_pixels) == 24);
static_assert(offsetof(kelvane_options, max_memory_bytes) == 32);
static_assert(offsetof(kelvane_options, max_input_bytes) == 40);
static_assert(offsetof(kelvane_options, reserved) == 48);
// The gaps in these offsets are padding: height ends at 36 but input_size starts at 40, and
// progressive ends at 68 but perceptual_score starts at 72. A field added or reordered shifts the
// offsets and stops the build, instead of making callers read the wrong bytes.
static_assert(sizeof(kelvane_result) == 80);
static_assert(offsetof(kelvane_result, data) == 0);
static_assert(offsetof(kelvane_result, len) == 8);
static_assert(offsetof(kelvane_result, capacity) == 16);
static_assert(offsetof(kelvane_result, format) == 24);
static_assert(offsetof(kelvane_result, width) == 28);
static_assert(offsetof(kelvane_result, height) == 32);
static_assert(offsetof(kelvane_result, input_size) == 40);
static_assert(offsetof(kelvane_result, output_size) == 48);
static_assert(offsetof(kelvane_result, ratio) == 56);
static_assert(offsetof(kelvane_result, quality) == 64);
static_assert(offsetof(kelvane_result, has_quality) == 65);
static_assert(offsetof(kelvane_result, attempts) == 66);
static_assert(offsetof(kelvane_result, progressive) == 67);
static_assert(offsetof(kelvane_result, perceptual_score) == 72);

// The engine's own enums carry the interface's values, so records convert by a cast.
namespace kelvane {
namespace {
// Being constexpr lets the assertions below use it, and the cast lets scoped enums be compared
// with the interface's plain constants.
template <class E>
constexpr std::uint32_t code(E value) {
  return static_cast<std::uint32_t>(value);
}
}  // namespace
static_assert(code(QualityTag::Smart) == KELVANE_MODE_SMART);
static_assert(code(QualityTag::HighFidelity) == KELVANE_MODE_HIGH_FIDELITY);
static_assert(code(QualityTag::Extreme) == KELVANE_MODE_EXTREME);
static_assert(code(QualityTag::Custom) == KELVANE_MODE_CUSTOM);
static_assert(code(QualityTag::Lossless) == KELVANE_MODE_LOSSLESS);
static_assert(code(QualityTag::TargetSize) == KELVANE_MODE_TARGET_SIZE);
// build_options casts the caller's number straight to OutputFormat, with no table between, so a
// renumbered enum must fail here.
static_assert(code(OutputFormat::Keep) == KELVANE_OUTPUT_KEEP);
static_assert(code(OutputFormat::Png) == KELVANE_OUTPUT_PNG);
static_assert(code(OutputFormat::Jpeg) == KELVANE_OUTPUT_JPEG);
static_assert(code(OutputFormat::Webp) == KELVANE_OUTPUT_WEBP);
static_assert(code(OutputFormat::Gif) == KELVANE_OUTPUT_GIF);
static_assert(code(OutputFormat::Avif) == KELVANE_OUTPUT_AVIF);
static_assert(code(OutputFormat::Tiff) == KELVANE_OUTPUT_TIFF);
// fill_from_output writes these values to callers unchanged through code().
static_assert(code(ConcreteFormat::Png) == KELVANE_FORMAT_PNG);
static_assert(code(ConcreteFormat::Jpeg) == KELVANE_FORMAT_JPEG);
static_assert(code(ConcreteFormat::Webp) == KELVANE_FORMAT_WEBP);
static_assert(code(ConcreteFormat::Gif) == KELVANE_FORMAT_GIF);
static_assert(code(ConcreteFormat::Avif) == KELVANE_FORMAT_AVIF);
static_assert(code(ConcreteFormat::Tiff) == KELVANE_FORMAT_TIFF);
static_assert(code(ConcreteFormat::Svg) == KELVANE_FORMAT_SVG);
// EngineError::status() is the kind plus one.
static_assert(code(EngineError::Kind::Decode) + 1 == KELVANE_ERR_DECODE);
static_assert(code(EngineError::Kind::Limit) + 1 == KELVANE_ERR_LIMIT);
static_assert(code(EngineError::Kind::Encode) + 1 == KELVANE_ERR_ENCODE);
static_assert(code(EngineError::Kind::Unsupported) + 1 == KELVANE_ERR_UNSUPPORTED);
}  // namespace kelvane

namespace kelvane {
namespace {

// The text of the calling thread's last failure; every working call starts by clearing it.
thread_local std::string t_last_error;

// Storing the text can allocate and so throw, which is why it is called only from inside guarded.
std::uint32_t failed_with(const EngineError& error) {
  t_last_error = error.message();
  return error.status();
}

// A score of -1 means that none was measured, since 0 could be a real one. The old data pointer is
// overwritten, not released: a caller reusing a record must free its buffer first.
void zero_result(kelvane_result* r) {
  std::memset(r, 0, sizeof *r);
  r->perceptual_score = -1.0;
}

// Copies bytes into a buffer that kelvane_buffer_free releases.
void give_buffer(kelvane_result* r, const Bytes& bytes) {
  // malloc(0) may return null, which would look like exhausted memory. Empty output therefore gets
  // one byte: len 0, capacity 1 and a non-null pointer.
  const std::size_t capacity = bytes.empty() ? 1 : bytes.size();
  auto* data = static_cast<std::uint8_t*>(std::malloc(capacity));
  // Nothing has been written to the record yet, so guarded finds no buffer to release.
  if (!data) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  r->data = data;
  r->len = bytes.size();
  r->capacity = capacity;
}

// The reset has to come before give_buffer; the other way round it would wipe the new pointer and
// leak the buffer.
void fill_from_output(kelvane_result* r, const PathOutput& out) {
  zero_result(r);
  give_buffer(r, out.data);
  r->format = code(out.format);
  r->width = out.width;
  r->height = out.height;
  r->input_size = out.input_size;
  r->output_size = out.output_size;
  r->ratio = out.ratio;
  r->quality = out.quality.value_or(0);
  // Tells a missing quality from a real quality of 0, as both leave 0 in the field above.
  r->has_quality = out.quality ? 1 : 0;
  r->attempts = out.attempts;
  r->progressive = out.progressive ? 1 : 0;
  r->perceptual_score = out.perceptual_score.value_or(-1.0);
}

// On failure the record is zeroed again, so a caller never sees partial output beside an error
// status.
std::uint32_t finish(kelvane_result* r, const Result<PathOutput>& outcome) {
  if (!outcome) {
    zero_result(r);
    return failed_with(outcome.error());
  }
  fill_from_output(r, *outcome);
  return KELVANE_OK;
}

// Runs one operation; any exception that escapes it (bad_alloc included) is an internal fault.
template <class Fn>
std::uint32_t guarded(kelvane_result* r, Fn&& fn) {
  try {
    return fn();
  } catch (...) {
    // The exception may come after give_buffer has succeeded, so the buffer is released before the
    // reset loses its pointer. This relies on the entry point having zeroed the record before
    // calling guarded; otherwise data could be a stray pointer.
    if (r->data) std::free(r->data);
    zero_result(r);
    // An internal fault carries no text, and a message stored before the throw must not be taken
    // for its cause.
    t_last_error.clear();
    return KELVANE_ERR_INTERNAL;
  }
}

// A range check that holds only while these two constants are the largest of their groups. It must
// pass before build_options runs, which casts the format unchecked and takes an unknown mode for
// target size.
bool valid_mode_and_format(std::uint32_t mode, std::uint32_t output_format) {
  return mode <= KELVANE_MODE_TARGET_SIZE && output_format <= KELVANE_OUTPUT_TIFF;
}

CompressOptions build_options(const kelvane_options& o) {
  CompressOptions c;
  switch (o.mode) {
    case KELVANE_MODE_SMART: c.mode = QualityMode::smart(); break;
    case KELVANE_MODE_HIGH_FIDELITY: c.mode = QualityMode::high_fidelity(); break;
    case KELVANE_MODE_EXTREME: c.mode = QualityMode::extreme(); break;
    case KELVANE_MODE_CUSTOM: c.mode = QualityMode::custom(o.quality); break;
    case KELVANE_MODE_LOSSLESS: c.mode = QualityMode::lossless(); break;
    default: c.mode = QualityMode::target_size(o.target_bytes); break;
  }
  c.output_format = static_cast<OutputFormat>(o.output_format);
  c.preserve_copyright = o.preserve_copyright != 0;
  c.preserve_creation = o.preserve_creation != 0;
  c.preserve_location = o.preserve_location != 0;
  c.strip_icc = o.strip_icc != 0;
  c.limits = Limits{};
  // Zero means "not set" and keeps the engine's default for that limit, so a caller cannot ask for
  // a limit of zero.
  if (o.max_pixels) c.limits.max_pixels = o.max_pixels;
  if (o.max_memory_bytes) c.limits.max_memory_bytes = o.max_memory_bytes;
  if (o.max_input_bytes) c.limits.max_input_bytes = o.max_input_bytes;
  return c;
}

// A null pointer gives an empty view whatever n is. No length is lost by that, because the entry
// points have already refused null with a nonzero length.
ByteView view(const std::uint8_t* p, std::uint64_t n) { return p ? ByteView(p, n) : ByteView(); }

// Anything other than JPEG or WebP, a failed sniff included, is reported as PNG. Both callers ask
// only after the metadata call has succeeded on the file.
std::uint32_t xmp_format_code(ByteView file) {
  auto f = decode::sniff_format(file);
  if (!f) return KELVANE_FORMAT_PNG;
  switch (*f) {
    case InputFormat::JPEG: return KELVANE_FORMAT_JPEG;
    case InputFormat::WebP: return KELVANE_FORMAT_WEBP;
    default: return KELVANE_FORMAT_PNG;
  }
}

// src_len must not be zero, as it divides the ratio; both callers refuse empty input first. A
// 500-byte packet taken from a 10000-byte file gives a ratio of 0.05. Dimensions, quality and
// attempts stay zero.
void fill_xmp_result(kelvane_result* r, const Bytes& bytes, std::uint64_t src_len, std::uint32_t format) {
  zero_result(r);
  give_buffer(r, bytes);
  r->format = format;
  r->input_size = src_len;
  r->output_size = bytes.size();
  r->ratio = static_cast<double>(bytes.size()) / static_cast<double>(src_len);
}

}  // namespace
}  // namespace kelvane

using namespace kelvane;

extern "C" {

KELVANE_API uint32_t kelvane_compress(const uint8_t* src, uint64_t src_len, const kelvane_options* options,
                                      kelvane_result* result) {
  t_last_error.clear();
  if (!result) return KELVANE_ERR_NULL_POINTER;
  zero_result(result);
  // Null with length 0 counts as empty input and goes on to the engine, which decides its outcome.
  if (!options || (!src && src_len != 0)) return KELVANE_ERR_NULL_POINTER;
  // A nonzero reserved field is refused, so callers must zero the whole record before filling it.
  if (options->reserved != 0 || !valid_mode_and_format(options->mode, options->output_format))
    return KELVANE_ERR_UNSUPPORTED;
  return guarded(result,
                 [&] { return finish(result, pipeline::compress(view(src, src_len), build_options(*options))); });
}

KELVANE_API uint32_t kelvane_encode_rgba(const uint8_t* rgba, uint64_t rgba_len, uint32_t width, uint32_t height,
                                         uint64_t stride, const kelvane_options* options, kelvane_result* result) {
  t_last_error.clear();
  if (!result) return KELVANE_ERR_NULL_POINTER;
  zero_result(result);
  if (!options || (!rgba && rgba_len != 0)) return KELVANE_ERR_NULL_POINTER;
  if (width == 0 || height == 0) return KELVANE_ERR_GEOMETRY;
  // Widened before multiplying: a width of 1073741824 times 4 would wrap to 0 in 32 bits and let
  // any stride pass.
  const std::uint64_t row = static_cast<std::uint64_t>(width) * 4;
  if (stride < row) return KELVANE_ERR_GEOMETRY;
  std::uint64_t needed;
  // The last row needs no padding after it, so the buffer must hold stride * (height - 1) + row
  // bytes. A 100 x 10 picture with stride 512 needs 4608 + 400 = 5008 bytes, not 5120. Height is
  // known to be nonzero here, so the subtraction cannot wrap, and a product or sum beyond 64 bits
  // is refused. A longer buffer is accepted.
  if (__builtin_mul_overflow(stride, static_cast<std::uint64_t>(height - 1), &needed) ||
      __builtin_add_overflow(needed, row, &needed) || rgba_len < needed)
    return KELVANE_ERR_GEOMETRY;
  if (options->reserved != 0 || !valid_mode_and_format(options->mode, options->output_format))
    return KELVANE_ERR_UNSUPPORTED;
  return guarded(result, [&] {
    return finish(result,
                  raw_encode::encode_raw_rgba(view(rgba, rgba_len), width, height, stride, build_options(*options)));
  });
}

KELVANE_API uint32_t kelvane_encode_gif_frames(const uint8_t* rgba, uint64_t rgba_len, const uint16_t* delays,
                                               uint64_t delay_count, uint32_t width, uint32_t height,
                                               uint32_t frame_count, uint16_t loop_count, uint32_t mode,
                                               uint8_t quality, kelvane_result* result) {
  t_last_error.clear();
  if (!result) return KELVANE_ERR_NULL_POINTER;
  zero_result(result);
  if ((!rgba && rgba_len != 0) || (!delays && delay_count != 0)) return KELVANE_ERR_NULL_POINTER;
  std::uint64_t expected;
  // Each factor fits in 64 bits by itself, but their product may not, and a wrapped value could
  // match a small rgba_len.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(width) * height, 4 * static_cast<std::uint64_t>(frame_count),
                             &expected))
    return KELVANE_ERR_GEOMETRY;
  // Frames are packed with no row padding and the length must match exactly: two 10 x 10 frames
  // take 800 bytes. GIF stores its dimensions in 16 bits, hence the 65535 bound. As expected is
  // nonzero once these checks pass, rgba and delays cannot be null beyond this point.
  if (delay_count != frame_count || frame_count == 0 || width == 0 || width > 65535 || height == 0 || height > 65535 ||
      rgba_len != expected)
    return KELVANE_ERR_GEOMETRY;
  // Target size lies above lossless and is refused, since this call has no parameter for a byte
  // target.
  if (mode > KELVANE_MODE_LOSSLESS) return KELVANE_ERR_UNSUPPORTED;
  return guarded(result, [&] {
    // Zero-initialised, so the limits stay at the engine's defaults and the preserve and strip
    // flags are off.
    kelvane_options o{};
    o.mode = mode;
    o.quality = quality;
    o.output_format = KELVANE_OUTPUT_KEEP;
    CompressOptions options = build_options(o);
    std::optional<std::uint16_t> loop;
    // A count of 0 reaches the encoder as an absent value, not as the number 0.
    if (loop_count != 0) loop = loop_count;
    return finish(result,
                  gif_encoder::encode_rgba_frames(width, height, view(rgba, rgba_len),
                                                  std::span<const std::uint16_t>(delays, delay_count), loop, options));
  });
}

KELVANE_API uint32_t kelvane_xmp_extract(const uint8_t* src, uint64_t src_len, kelvane_result* result) {
  t_last_error.clear();
  if (!result) return KELVANE_ERR_NULL_POINTER;
  zero_result(result);
  if (!src && src_len != 0) return KELVANE_ERR_NULL_POINTER;
  if (src_len == 0) return KELVANE_ERR_GEOMETRY;
  return guarded(result, [&]() -> std::uint32_t {
    ByteView file = view(src, src_len);
    auto packet = metadata::extract_xmp(file);
    if (!packet) return failed_with(packet.error());
    // A readable file without a packet gets its own status, with the error text left empty and the
    // result zeroed.
    if (!*packet) return KELVANE_ERR_NO_XMP;
    fill_xmp_result(result, **packet, src_len, xmp_format_code(file));
    return KELVANE_OK;
  });
}

KELVANE_API uint32_t kelvane_xmp_inject(const uint8_t* src, uint64_t src_len, const uint8_t* xmp, uint64_t xmp_len,
                                        kelvane_result* result) {
  t_last_error.clear();
  if (!result) return KELVANE_ERR_NULL_POINTER;
  zero_result(result);
  if ((!src && src_len != 0) || (!xmp && xmp_len != 0)) return KELVANE_ERR_NULL_POINTER;
  // An empty packet is refused, so this call cannot be used to blank a file's XMP.
  if (src_len == 0 || xmp_len == 0) return KELVANE_ERR_GEOMETRY;
  return guarded(result, [&]() -> std::uint32_t {
    auto file = metadata::inject_xmp(view(src, src_len), view(xmp, xmp_len));
    if (!file) return failed_with(file.error());
    // The result is the whole new file, and its format is sniffed from those new bytes. The ratio
    // exceeds 1 when the file has grown.
    fill_xmp_result(result, *file, src_len, xmp_format_code(*file));
    return KELVANE_OK;
  });
}

// Clearing the three fields makes a second call on the same record harmless, but a copy of the
// record would still hold the released pointer. Sizes, format and the other fields stay readable.
KELVANE_API void kelvane_buffer_free(kelvane_result* result) {
  if (!result || !result->data) return;
  if (result->capacity != 0) std::free(result->data);
  result->data = nullptr;
  result->len = 0;
  result->capacity = 0;
}

// The pointer is never null, but it refers to this thread's own string: copy the text before the
// thread's next working call or its end.
KELVANE_API const char* kelvane_last_error_message(void) { return t_last_error.c_str(); }

KELVANE_API uint32_t kelvane_capi_abi_version(void) { return KELVANE_CAPI_ABI_VERSION; }

// The string is static and built once, so the pointer is shared between threads and must not be
// freed.
KELVANE_API const char* kelvane_engine_version(void) {
  static std::once_flag once;
  static const char* text = nullptr;
  std::call_once(once, [] {
    static const std::string version = "0.1.0";
    text = version.c_str();
  });
  return text;
}

KELVANE_API void kelvane_set_trace(kelvane_trace_sink sink, void* context) { trace::set_sink(sink, context); }

}  // extern "C"
