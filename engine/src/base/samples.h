// Sample layouts of decoded rows widened to the engine's 8-bit RGBA. Each ignores a trailing partial
// unit; the decoder's length check catches it.
#pragma once

#include "base/types.h"

namespace kelvane {

Bytes gray_to_rgba(ByteView gray);
Bytes gray_alpha_to_rgba(ByteView gray_alpha);
Bytes rgb_to_rgba(ByteView rgb);
// Big-endian 16-bit samples to 8 bits with (v + 128) / 257.
Bytes narrow_16_to_8(ByteView samples);

}  // namespace kelvane
