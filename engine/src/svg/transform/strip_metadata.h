// Takes out comments, the metadata element and the private namespaces of drawing programs.
#pragma once

#include "svg/transform/pass.h"

namespace kelvane::svg::transform {

class StripMetadata final : public Pass {
 public:
  std::string_view name() const override { return "strip_metadata"; }
  void apply(model::Document& document, PassStats& stats) const override;
};

}  // namespace kelvane::svg::transform
