// Takes out definitions nothing references, empty groups and hidden shapes nothing uses.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "svg/transform/pass.h"

namespace kelvane::svg::transform {

using IdSet = std::unordered_set<std::string>;

class RemoveUnreferenced final : public Pass {
 public:
  std::string_view name() const override { return "remove_unreferenced"; }
  void apply(model::Document& document, PassStats& stats) const override;
};

// Adds every id named by a url(#id) reference in the text.
void collect_url_refs(std::string_view text, IdSet& ids);
// Whether a child of a defs element stays, given the referenced ids.
bool keeps_defs_child(const model::Node& child, const IdSet& ids);

}  // namespace kelvane::svg::transform
