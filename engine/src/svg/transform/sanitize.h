// Takes out what can run code: script elements, event-handler attributes and javascript links.
#pragma once

#include "svg/transform/pass.h"

namespace kelvane::svg::transform {

class Sanitize final : public Pass {
 public:
  std::string_view name() const override { return "sanitize"; }
  void apply(model::Document& document, PassStats& stats) const override;
};

}  // namespace kelvane::svg::transform
