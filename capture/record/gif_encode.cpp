/*
 * Turns raw RGBA frames into the bytes of an animated GIF, held in memory. Frame times first
 * become whole delays in hundredths of a second, which either of two encoders then takes along
 * with the pixels. One hands everything to the engine's C interface and insists that buffer,
 * delays and frame count agree exactly; the other writes the GIF block by block through giflib and
 * accepts a buffer that ends early. Both expect frames back to back, four bytes a pixel, without
 * row padding, and return either the bytes or an error.
 */
#include "gif_encode.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "kelvane_engine.h"

namespace kelvane {

namespace {

// giflib's write callback: UserData is the QByteArray given to EGifOpen. Returning the full length
// reports success; giflib takes a shorter count as a failed write.
int appendToBytes(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

// Closes the encoder on the early error returns, where the first error is already being reported
// and the result of the close is dropped.
struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};

struct MapFree {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// GifErrorString returns null for codes it does not know, so the number is shown instead.
QString gifError(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? QString::fromLatin1(text) : QStringLiteral("giflib error %1").arg(code);
}

}  // namespace

std::vector<std::uint16_t> gifDelays(const std::vector<double>& times, double end) {
  std::vector<std::uint16_t> delays;
  delays.reserve(times.size());
  double carry = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    // The last frame lasts until end; an end before its own time counts as zero length, not a
    // negative one.
    const double next = i + 1 < times.size() ? times[i + 1] : std::max(end, times[i]);
    const double exact = (next - times[i]) * 100.0 + carry;
    double whole = std::round(exact);
    whole = std::clamp(whole, static_cast<double>(kMinimumGifDelay),
                       static_cast<double>(std::numeric_limits<std::uint16_t>::max()));
    // What rounding or clamping added or took away passes to the next frame, so errors do not pile
    // up. Frames 0.125 s apart are 12.5 each: the first becomes 13 and carries -0.5, the next is
    // exactly 12, together 25 for 0.25 s, as long as the clamp does not step in.
    carry = exact - whole;
    delays.push_back(static_cast<std::uint16_t>(whole));
  }
  return delays;
}

KVEngineResult<QByteArray> encodeGifWithEngine(const std::uint8_t* rgba, std::size_t length,
                                               const std::vector<std::uint16_t>& delays, int width, int height,
                                               std::size_t frames) {
  // The sizes are widened before multiplying, since the product could overflow an int. The frame
  // count has to fit the 32 bits it is cast to below.
  if (width < 1 || height < 1 || delays.size() != frames ||
      length != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 * frames ||
      frames > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(KVEngineError::of(KVEngineError::Case::encode));
  if (auto ready = checkEngineInterface(); !ready) return std::unexpected(ready.error());
  kelvane_result result{};
  const std::uint32_t status = kelvane_encode_gif_frames(
      rgba, length, delays.data(), delays.size(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
      static_cast<std::uint32_t>(frames), 0, 0, 0, &result);
  QByteArray bytes;
  // Copied out before kelvane_buffer_free, which runs whether the status is good or bad; the
  // returned array never points into the engine's buffer.
  if (status == 0 && result.data != nullptr && result.len > 0)
    bytes = QByteArray(reinterpret_cast<const char*>(result.data), static_cast<qsizetype>(result.len));
  kelvane_buffer_free(&result);
  if (status != 0) return std::unexpected(KVEngineError::fromStatus(static_cast<std::int32_t>(status)));
  if (bytes.isEmpty()) return std::unexpected(KVEngineError::of(KVEngineError::Case::encode));
  return bytes;
}

std::expected<QByteArray, QString> encodeGifPlain(const std::uint8_t* rgba, std::size_t length,
                                                  const std::vector<std::uint16_t>& delays, int width, int height,
                                                  std::size_t frames) {
  // GIF stores width and height in 16 bits, hence 65535.
  if (width < 1 || height < 1 || width > 65535 || height > 65535 || frames == 0)
    return std::unexpected(QStringLiteral("no frames"));
  // Declared before gif so that it is destroyed after it: closing the encoder still writes here
  // through the callback.
  QByteArray out;
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> gif(EGifOpen(&out, appendToBytes, &error));
  if (!gif) return std::unexpected(gifError(error));
  // Selects GIF89a, which the extension blocks need. It must precede the screen descriptor,
  // because the version is written with it.
  EGifSetGifVersion(gif.get(), true);
  if (EGifPutScreenDesc(gif.get(), width, height, 8, 0, nullptr) == GIF_ERROR)
    return std::unexpected(gifError(gif->Error));
  // NETSCAPE2.0 block: loop for ever, a single frame too.
  const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  // Sub-block id 1, then the repeat count as a little-endian 16-bit number, where 0 means endless.
  const GifByteType loop[] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif.get(), sizeof netscape, netscape) == GIF_ERROR ||
      EGifPutExtensionBlock(gif.get(), sizeof loop, loop) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif.get()) == GIF_ERROR)
    return std::unexpected(gifError(gif->Error));

  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // GifQuantizeBuffer wants the channels as separate planes. They are allocated once and
  // overwritten by each frame; alpha is not read.
  std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indices(pixels);
  for (std::size_t f = 0; f < frames; ++f) {
    // A store that ends early gives the frames it holds.
    if ((f + 1) * pixels * 4 > length) break;
    const std::uint8_t* frame = rgba + f * pixels * 4;
    for (std::size_t i = 0; i < pixels; ++i) {
      red[i] = frame[i * 4];
      green[i] = frame[i * 4 + 1];
      blue[i] = frame[i * 4 + 2];
    }
    // Both input and output: the quantizer may lower it to the colours it used, so it starts at
    // 256 again for each frame.
    int colours = 256;
    std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(256, nullptr));
    if (!map || GifQuantizeBuffer(static_cast<unsigned>(width), static_cast<unsigned>(height), &colours, red.data(),
                                  green.data(), blue.data(), indices.data(), map->Colors) == GIF_ERROR)
      continue;
    GraphicsControlBlock control{};
    // Each image covers the whole canvas, so the one before it need not be cleared.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = f < delays.size() ? delays[f] : kMinimumGifDelay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType controlBytes[4];
    const std::size_t controlLength = EGifGCBToExtension(&control, controlBytes);
    // A graphics control block applies to the image that follows, so it goes out before the
    // descriptor. The descriptor carries this frame's own palette, as no global one was written;
    // giflib copies the map, so ours can be freed at the end of the pass.
    if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(controlLength), controlBytes) ==
            GIF_ERROR ||
        EGifPutImageDesc(gif.get(), 0, 0, width, height, false, map.get()) == GIF_ERROR)
      return std::unexpected(gifError(gif->Error));
    for (int y = 0; y < height; ++y)
      if (EGifPutLine(gif.get(), indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                      width) == GIF_ERROR)
        return std::unexpected(gifError(gif->Error));
  }
  // Released first so that the deleter does not close it a second time. This close writes the
  // trailer, so out is complete only after it, and its error is reported.
  GifFileType* raw = gif.release();
  if (EGifCloseFile(raw, &error) == GIF_ERROR) return std::unexpected(gifError(error));
  return out;
}

}  // namespace kelvane
