// Turning the stored frames of a GIF recording into a file: the image engine's encoder (compressed)
// or a plain writer over giflib (one colour map a frame, endless loop), and the frame delays.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "engine_bridge.h"

namespace kelvane {

// Shortest delay a frame gets, in hundredths: most viewers slow anything faster down to 10.
inline constexpr std::uint16_t kMinimumGifDelay = 2;

// The delay of each frame in hundredths of a second: the time from its `times` (seconds) to the
// next frame's, the last lasting until `end`. Rounding remainders are carried to the next frame, so
// the delays add up to the time from the first frame to `end` (each at least kMinimumGifDelay).
std::vector<std::uint16_t> gifDelays(const std::vector<double>& times, double end);

// `rgba` holds `frames` frames of `width` x `height` x 4 bytes, premultiplied (the frames are
// opaque); one delay a frame.
KVEngineResult<QByteArray> encodeGifWithEngine(const std::uint8_t* rgba, std::size_t length,
                                               const std::vector<std::uint16_t>& delays, int width, int height,
                                               std::size_t frames);
// The plain writer: an error text on failure.
std::expected<QByteArray, QString> encodeGifPlain(const std::uint8_t* rgba, std::size_t length,
                                                  const std::vector<std::uint16_t>& delays, int width, int height,
                                                  std::size_t frames);

}  // namespace kelvane
