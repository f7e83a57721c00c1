// The JPEG marker walks over untrusted input: quality estimation and the progressive test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_quality.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::ByteView bytes(data, size);
  namespace je = kelvane::jpeg_encoder;
  const auto table = je::find_luma_quant_table(bytes);
  const auto closed = je::estimate_quality(bytes);
  const auto fit = je::estimate_ijg_quality(bytes);
  // A luma table and both quality estimates must be present or absent together, so a walk that
  // disagrees with the others aborts. This also lets the range checks below treat each estimate by
  // itself: 1 to 100 whenever present.
  if (table.has_value() != closed.has_value() || table.has_value() != fit.has_value()) std::abort();
  if (closed && (*closed < 1 || *closed > 100)) std::abort();
  if (fit && (*fit < 1 || *fit > 100)) std::abort();
  (void)je::is_progressive(bytes);
  return 0;
}
