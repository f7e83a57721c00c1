// The common shape of the clean-up passes that rewrite a parsed SVG document in place.
#pragma once

#include <cstdint>
#include <string_view>

#include "svg/model.h"

namespace kelvane::svg::transform {

// What the passes did during one optimisation; the counters decide whether cleaned output is
// returned even when it is not smaller.
struct PassStats {
  std::uint32_t scripts_removed = 0;
  std::uint32_t event_handlers_removed = 0;
  std::uint32_t javascript_links_removed = 0;
  bool metadata_changed = false;
  bool unchanged = false;
  bool operator==(const PassStats&) const = default;
};

// A pass holds no state; apply leaves a complete document for the next pass and cannot fail.
class Pass {
 public:
  virtual ~Pass() = default;
  virtual std::string_view name() const = 0;
  virtual void apply(model::Document& document, PassStats& stats) const = 0;
};

}  // namespace kelvane::svg::transform
