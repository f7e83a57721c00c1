// The GIF variable-width LZW coder: palette indices in, packed code stream out.
#pragma once

#include <cstdint>

#include "base/types.h"

namespace kelvane::lzw {

// The code stream of `indices` with the given minimum code size (clamped to 2..8), least significant
// bit first, without the code-size byte and without sub-block framing. A full table is always
// followed by a clear code, never frozen.
Bytes encode(ByteView indices, std::uint8_t min_code_size);

}  // namespace kelvane::lzw
