#include "svg/svg.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "svg/parse.h"
#include "svg/serialize.h"
#include "svg/transform/remove_unreferenced.h"
#include "svg/transform/sanitize.h"
#include "svg/transform/strip_metadata.h"
#include "svg/unicode.h"

namespace kelvane::svg {
namespace {

constexpr std::uint64_t MEMORY_CAP = 1'073'741'824;
constexpr std::uint64_t MEMORY_BASE = 16'777'216;
constexpr std::uint64_t MEMORY_PER_INPUT_BYTE = 12;
constexpr double MAX_SIDE = 4'294'967'295.0;

// A decimal floating-point number: optional sign, digits with an optional fraction, optional
// exponent. Anything else, "inf" and "nan" included, is not one.
std::optional<double> parse_decimal(std::string_view s) {
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  // The power of ten of the leading significant digit, to tell overflow from underflow below.
  std::int64_t magnitude = 0;
  bool significant = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    significant |= s[i] != '0';
    if (significant) ++magnitude;
    ++i, ++digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (!significant && s[i] == '0') --magnitude;
      significant |= s[i] != '0';
      ++i, ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exponent_negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Still a number, only not a representable one: too large becomes infinite (and fails every
    // range check), too small becomes zero, so a viewBox counts it like any other number.
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
  }
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> side_from_length(const model::Element& root, std::string_view name) {
  const model::Attribute* a = root.plain_attribute(name);
  if (!a) return std::nullopt;
  std::string_view v = unicode::trim(a->value);
  if (v.ends_with("px")) v = unicode::trim(v.substr(0, v.size() - 2));
  auto number = parse_decimal(v);
  if (!number || *number < 1.0 || *number > MAX_SIDE) return std::nullopt;
  return static_cast<std::uint32_t>(std::round(*number));
}

struct Dimensions {
  std::uint32_t width;
  std::uint32_t height;
};

std::optional<Dimensions> read_dimensions(const model::Element& root) {
  auto w = side_from_length(root, "width");
  auto h = side_from_length(root, "height");
  if (w && h) return Dimensions{*w, *h};
  const model::Attribute* view_box = root.plain_attribute("viewBox");
  if (!view_box) return std::nullopt;
  std::vector<double> numbers;
  std::string_view v = view_box->value;
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t end = v.find_first_of("\t\n\r ,", i);
    if (end == std::string_view::npos) end = v.size();
    if (end > i) {
      if (auto n = parse_decimal(v.substr(i, end - i))) numbers.push_back(*n);
    }
    i = end + 1;
  }
  if (numbers.size() != 4 || !(numbers[2] > 0) || !(numbers[3] > 0)) return std::nullopt;
  double rw = std::round(numbers[2]), rh = std::round(numbers[3]);
  if (rw < 1 || rw > MAX_SIDE || rh < 1 || rh > MAX_SIDE) return std::nullopt;
  return Dimensions{static_cast<std::uint32_t>(rw), static_cast<std::uint32_t>(rh)};
}

bool passed(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  return deadline && std::chrono::steady_clock::now() > *deadline;
}

}  // namespace

Result<OptimizeOutput> optimize(ByteView input, const Limits& limits,
                                std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (input.size() > limits.max_input_bytes) {
    return fail(EngineError::limit(LimitError::input_bytes(input.size(), limits.max_input_bytes)));
  }
  std::uint64_t estimate = sat_add(sat_mul(input.size(), MEMORY_PER_INPUT_BYTE), MEMORY_BASE);
  std::uint64_t budget = std::min(limits.max_memory_bytes, MEMORY_CAP);
  if (estimate > budget) return fail(EngineError::limit(LimitError::memory(estimate, budget)));

  auto document = parse::parse(input, limits, deadline);
  if (!document) return fail(document.error());

  OptimizeOutput out;
  if (auto dims = read_dimensions(document->root)) {
    out.has_dimensions = true;
    out.width = dims->width;
    out.height = dims->height;
  }

  const transform::Sanitize sanitize;
  const transform::StripMetadata strip_metadata;
  const transform::RemoveUnreferenced remove_unreferenced;
  const transform::Pass* const passes[] = {&sanitize, &strip_metadata, &remove_unreferenced};
  for (const transform::Pass* pass : passes) {
    if (passed(deadline)) return fail(EngineError::limit(LimitError::svg_timeout(10000)));
    pass->apply(*document, out.stats);
  }
  if (passed(deadline)) return fail(EngineError::limit(LimitError::svg_timeout(10000)));
  Bytes cleaned = serialize::serialize(*document);
  document = model::Document{};  // the tree is not needed past this point

  const transform::PassStats& s = out.stats;
  if (s.scripts_removed || s.event_handlers_removed || s.javascript_links_removed || cleaned.size() < input.size()) {
    out.bytes = std::move(cleaned);
  } else {
    out.bytes.assign(input.begin(), input.end());
    out.stats = transform::PassStats{};
    out.stats.unchanged = true;
  }
  return out;
}

}  // namespace kelvane::svg
