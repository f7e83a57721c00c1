// Feeds arbitrary bytes to the SVG optimiser. Besides crashes and sanitizer reports it checks that
// every text the writer produces reads back with the same parser.
#include <cstdint>
#include <cstdlib>

#include "svg/parse.h"
#include "svg/svg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::Limits limits;
  limits.max_svg_elements = 20'000;
  limits.max_svg_depth = 64;
  limits.max_svg_attribute_bytes = 4096;
  auto out = kelvane::svg::optimize(kelvane::ByteView(data, size), limits, std::nullopt);
  if (!out || out->stats.unchanged) return 0;
  auto again = kelvane::svg::parse::parse(out->bytes, kelvane::Limits{}, std::nullopt);
  if (!again) std::abort();
  return 0;
}
