/* Kelvane image engine: the flat interface.
 *
 * Ten functions with C linkage and C record layouts. Input buffers and options are borrowed for
 * the length of a call; on status 0 the result owns an engine buffer that the caller returns with
 * kelvane_buffer_free. On every other status the result is zeroed (data NULL, score -1.0). All
 * functions may be called from several threads at once. */
#ifndef KELVANE_ENGINE_H
#define KELVANE_ENGINE_H

#include <stdint.h>

#if defined(KELVANE_ENGINE_BUILDING)
#define KELVANE_API __attribute__((visibility("default")))
#else
#define KELVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface's records and functions, as kelvane_capi_abi_version reports it. A
 * caller built against another version must not call the engine. */
#define KELVANE_CAPI_ABI_VERSION 8

/* Status codes of the working functions. */
enum {
  KELVANE_OK = 0,
  KELVANE_ERR_DECODE = 1,
  KELVANE_ERR_LIMIT = 2,
  KELVANE_ERR_ENCODE = 3,
  KELVANE_ERR_UNSUPPORTED = 4,
  KELVANE_ERR_NULL_POINTER = 10,
  KELVANE_ERR_INTERNAL = 11,
  KELVANE_ERR_GEOMETRY = 12,
  KELVANE_ERR_NO_XMP = 13
};

/* Quality modes. */
enum {
  KELVANE_MODE_SMART = 0,
  KELVANE_MODE_HIGH_FIDELITY = 1,
  KELVANE_MODE_EXTREME = 2,
  KELVANE_MODE_CUSTOM = 3,
  KELVANE_MODE_LOSSLESS = 4,
  KELVANE_MODE_TARGET_SIZE = 5
};

/* Requested output containers. */
enum {
  KELVANE_OUTPUT_KEEP = 0,
  KELVANE_OUTPUT_PNG = 1,
  KELVANE_OUTPUT_JPEG = 2,
  KELVANE_OUTPUT_WEBP = 3,
  KELVANE_OUTPUT_GIF = 4,
  KELVANE_OUTPUT_AVIF = 5,
  KELVANE_OUTPUT_TIFF = 6
};

/* Containers of produced bytes (kelvane_result.format). */
enum {
  KELVANE_FORMAT_PNG = 0,
  KELVANE_FORMAT_JPEG = 1,
  KELVANE_FORMAT_WEBP = 2,
  KELVANE_FORMAT_GIF = 3,
  KELVANE_FORMAT_AVIF = 4,
  KELVANE_FORMAT_TIFF = 5,
  KELVANE_FORMAT_SVG = 6
};

/* 56 bytes, written by the caller. */
typedef struct kelvane_options {
  uint32_t mode;   /* KELVANE_MODE_* */
  uint8_t quality; /* custom quality 1..100, read in mode CUSTOM only */
  uint8_t _pad0[3];
  uint64_t target_bytes;      /* size target, read in mode TARGET_SIZE only */
  uint32_t output_format;     /* KELVANE_OUTPUT_* */
  uint8_t preserve_copyright; /* any non-zero byte means true */
  uint8_t preserve_creation;
  uint8_t preserve_location;
  uint8_t strip_icc;
  uint64_t max_pixels;       /* 0 selects 100,000,000 */
  uint64_t max_memory_bytes; /* 0 selects 3,221,225,472 */
  uint64_t max_input_bytes;  /* 0 selects 83,886,080 */
  uint32_t reserved;         /* must be 0 */
  uint8_t _pad1[4];
} kelvane_options;

/* 80 bytes, written by the engine. */
typedef struct kelvane_result {
  uint8_t* data; /* output bytes, owned by the engine until kelvane_buffer_free */
  uint64_t len;
  uint64_t capacity;
  uint32_t format; /* KELVANE_FORMAT_* */
  uint32_t width;  /* 0 when unknown */
  uint32_t height;
  uint8_t _pad0[4];
  uint64_t input_size;
  uint64_t output_size;
  double ratio; /* output_size / input_size */
  uint8_t quality;
  uint8_t has_quality;
  uint8_t attempts;
  uint8_t progressive;
  uint8_t _pad1[4];
  double perceptual_score; /* 0..1, or -1.0 when none was computed */
} kelvane_result;

KELVANE_API uint32_t kelvane_compress(const uint8_t* src, uint64_t src_len, const kelvane_options* options,
                                      kelvane_result* result);

KELVANE_API uint32_t kelvane_encode_rgba(const uint8_t* rgba, uint64_t rgba_len, uint32_t width, uint32_t height,
                                         uint64_t stride, const kelvane_options* options, kelvane_result* result);

KELVANE_API uint32_t kelvane_encode_gif_frames(const uint8_t* rgba, uint64_t rgba_len, const uint16_t* delays,
                                               uint64_t delay_count, uint32_t width, uint32_t height,
                                               uint32_t frame_count, uint16_t loop_count, uint32_t mode,
                                               uint8_t quality, kelvane_result* result);

KELVANE_API uint32_t kelvane_xmp_extract(const uint8_t* src, uint64_t src_len, kelvane_result* result);

KELVANE_API uint32_t kelvane_xmp_inject(const uint8_t* src, uint64_t src_len, const uint8_t* xmp, uint64_t xmp_len,
                                        kelvane_result* result);

KELVANE_API void kelvane_buffer_free(kelvane_result* result);

/* The text of the calling thread's last failed working call (compress, encode, XMP), such as
 * "目标体积 10240 字节不可达：此图最低可压至 143 KB" for a size target the image cannot reach; "" when
 * that call succeeded or its failure has no text. Valid until the thread's next engine call. */
KELVANE_API const char* kelvane_last_error_message(void);

KELVANE_API uint32_t kelvane_capi_abi_version(void);

KELVANE_API const char* kelvane_engine_version(void);

/* Debug lines of the engine's decisions, one line per call without a line break, for development
 * tools: the engine itself prints nothing. The sink may be called from any thread that runs an
 * engine call, one line at a time; NULL turns the lines off again. */
typedef void (*kelvane_trace_sink)(const char* line, void* context);

KELVANE_API void kelvane_set_trace(kelvane_trace_sink sink, void* context);

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_ENGINE_H */
