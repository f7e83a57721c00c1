#include "webp_encoder.h"

#include <webp/decode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>

namespace kelvane::webp_encoder {
namespace {

constexpr InputFormat WEBP = InputFormat::WebP;

struct MuxDelete {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using MuxPtr = std::unique_ptr<WebPMux, MuxDelete>;

struct WebpFree {
  void operator()(void* p) const { WebPFree(p); }
};

MuxPtr open_mux(ByteView data, bool copy) {
  WebPData bytes{data.data(), data.size()};
  return MuxPtr(WebPMuxCreate(&bytes, copy ? 1 : 0));
}

// Assembles the mux into an engine-owned buffer.
WebpResult<Bytes> assemble(WebPMux* mux) {
  WebPData out;
  WebPDataInit(&out);
  WebPMuxError err = WebPMuxAssemble(mux, &out);
  std::unique_ptr<std::uint8_t, WebpFree> owned(const_cast<std::uint8_t*>(out.bytes));
  if (err != WEBP_MUX_OK || !out.bytes) return std::unexpected(WebpFailure{static_cast<int>(err)});
  return Bytes(out.bytes, out.bytes + out.size);
}

std::string chunk_id(std::string_view fourcc) {
  std::string id(fourcc.substr(0, 4));
  id.resize(4, ' ');
  return id;
}

}  // namespace

EngineError WebpFailure::to_error() const {
  if (auto* text = std::get_if<std::string>(&value)) return EngineError::encode(*text);
  return EngineError::webp_status(std::get<int>(value));
}

WebpResult<Bytes> strip_metadata_chunks(ByteView data, bool also_icc) {
  MuxPtr mux = open_mux(data, true);
  if (!mux) return std::unexpected(WebpFailure{std::string("WebPMuxCreate 解析容器失败")});
  for (const char* id : {"EXIF", "XMP ", "ICCP"}) {
    if (!also_icc && std::strcmp(id, "ICCP") == 0) continue;
    WebPMuxError err = WebPMuxDeleteChunk(mux.get(), id);
    if (err != WEBP_MUX_OK && err != WEBP_MUX_NOT_FOUND) return std::unexpected(WebpFailure{static_cast<int>(err)});
  }
  return assemble(mux.get());
}

std::optional<Bytes> get_chunk(ByteView data, std::string_view fourcc) {
  MuxPtr mux = open_mux(data, false);  // reads the caller's bytes in place for this call
  if (!mux) return std::nullopt;
  WebPData chunk;
  WebPDataInit(&chunk);
  if (WebPMuxGetChunk(mux.get(), chunk_id(fourcc).c_str(), &chunk) != WEBP_MUX_OK || !chunk.bytes || chunk.size == 0)
    return std::nullopt;
  return Bytes(chunk.bytes, chunk.bytes + chunk.size);
}

Result<DecodedImage> decode_rgba(ByteView data, const Limits& limits) {
  int w = 0, h = 0;
  if (!WebPGetInfo(data.data(), data.size(), &w, &h) || w <= 0 || h <= 0)
    return fail(EngineError::decode(WEBP, "WebPGetInfo 无法解析头部"));
  const std::uint64_t pixels = std::uint64_t{static_cast<std::uint32_t>(w)} * static_cast<std::uint32_t>(h);
  if (pixels > limits.max_pixels)
    return fail(EngineError::decode(WEBP, display_text(LimitError::pixels(static_cast<std::uint32_t>(w),
                                                                           static_cast<std::uint32_t>(h), pixels,
                                                                           limits.max_pixels))));
  const std::uint64_t needed = sat_mul(pixels, MEMORY_BYTES_PER_PIXEL);
  if (needed > limits.max_memory_bytes)
    return fail(EngineError::decode(WEBP, display_text(LimitError::memory(needed, limits.max_memory_bytes))));

  int dw = 0, dh = 0;
  std::unique_ptr<std::uint8_t, WebpFree> pixels_out(WebPDecodeRGBA(data.data(), data.size(), &dw, &dh));
  if (!pixels_out || dw <= 0 || dh <= 0) return fail(EngineError::decode(WEBP, "WebPDecodeRGBA 解码失败"));
  DecodedImage image;
  image.width = static_cast<std::uint32_t>(dw);
  image.height = static_cast<std::uint32_t>(dh);
  image.source_format = WEBP;
  const std::size_t size = std::size_t{image.width} * image.height * 4;
  image.rgba.assign(pixels_out.get(), pixels_out.get() + size);
  return image;
}

}  // namespace kelvane::webp_encoder
