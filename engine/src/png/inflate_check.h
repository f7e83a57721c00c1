// Whether zlib's inflate reads a zlib stream through without an error. Other inflaters (faster ones)
// agree with zlib on every stream zlib takes, but some of them also take streams zlib refuses (code
// lengths over the format's counts, the two unused length and distance symbols); this walk decodes
// the block structure and every code of a stream, without writing its bytes, so that a fast inflate
// is only trusted where zlib would have given the same bytes.
#pragma once

#include <cstdint>

#include "base/types.h"

namespace kelvane::inflate_check {

// True when `stream` is one zlib stream with a 32 KiB window (header 0x78, no preset dictionary)
// whose blocks zlib decodes without an error into exactly `size` bytes, and whose 4-byte check value
// ends exactly at the end of `stream`. Stricter than zlib only where zlib would fail later anyway
// (a code-length code with no codes). The check value itself is not compared.
bool reads_cleanly(ByteView stream, std::uint64_t size);

}  // namespace kelvane::inflate_check
