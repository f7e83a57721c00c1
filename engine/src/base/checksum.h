// The two checksums our own writers need: CRC-32 for PNG chunks and Adler-32 for zlib streams.
#pragma once

#include <array>
#include <cstdint>

#include "base/types.h"

namespace kelvane::checksum {

// Lookup table of the standard reflected CRC-32 (polynomial 0xEDB88320), as PNG and zlib use it.
extern const std::array<std::uint32_t, 256> CRC_TABLE;

// CRC-32 of `data` continued from a previous result (0 to start), so a chunk's type and data can be
// checksummed in two calls.
std::uint32_t crc32(ByteView data, std::uint32_t previous = 0);

// Adler-32 (RFC 1950) of `data` continued from a previous result (1 to start).
std::uint32_t adler32(ByteView data, std::uint32_t previous = 1);

}  // namespace kelvane::checksum
