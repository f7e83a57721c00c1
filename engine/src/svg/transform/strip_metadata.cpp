#include "svg/transform/strip_metadata.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

namespace kelvane::svg::transform {
namespace {

constexpr std::array<std::string_view, 8> EDITOR_PREFIXES = {"figma",  "adobe",    "serif",    "krita",
                                                             "sketch", "sodipodi", "inkscape", "vectornator"};

constexpr std::array<std::string_view, 4> STANDARD_NAMESPACES = {
    "http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink", "http://www.w3.org/1999/xhtml",
    "http://www.w3.org/1998/Math/MathML"};

bool is_editor_prefix(std::string_view p) {
  return std::find(EDITOR_PREFIXES.begin(), EDITOR_PREFIXES.end(), p) != EDITOR_PREFIXES.end();
}

}  // namespace

void StripMetadata::apply(model::Document& document, PassStats& stats) const {
  // A document that binds an editor prefix to a standard namespace uses it as an ordinary prefix.
  std::set<std::string, std::less<>> protected_prefixes;
  model::for_each_element(document.root, [&](const model::Element& e) {
    for (const model::Attribute& a : e.attributes) {
      if (a.name.prefix == "xmlns" && is_editor_prefix(a.name.local) &&
          std::find(STANDARD_NAMESPACES.begin(), STANDARD_NAMESPACES.end(), a.value) != STANDARD_NAMESPACES.end()) {
        protected_prefixes.insert(a.name.local);
      }
    }
  });
  auto unprotected = [&](std::string_view p) { return is_editor_prefix(p) && !protected_prefixes.contains(p); };

  bool changed = false;
  auto is_comment = [](const model::Misc& m) { return m.kind == model::Misc::Kind::Comment; };
  changed |= std::erase_if(document.prolog, is_comment) > 0;
  changed |= std::erase_if(document.epilog, is_comment) > 0;

  model::map_element(document, [&](model::Element& element) {
    if ((!element.name.prefix && element.name.local == "metadata") ||
        (element.name.prefix && unprotected(*element.name.prefix))) {
      changed = true;
      return false;
    }
    if (std::erase_if(element.children, [](const model::Node& n) { return n.comment() != nullptr; }) > 0) {
      changed = true;
      model::merge_adjacent_texts(element.children);
    }
    changed |= std::erase_if(element.attributes, [&](const model::Attribute& a) {
                 if (!a.name.prefix) return false;
                 if (*a.name.prefix == "xmlns") return unprotected(a.name.local);
                 return unprotected(*a.name.prefix);
               }) > 0;
    return true;
  });
  if (changed) stats.metadata_changed = true;
}

}  // namespace kelvane::svg::transform
