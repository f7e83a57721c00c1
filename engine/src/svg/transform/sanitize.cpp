#include "svg/transform/sanitize.h"

#include <algorithm>
#include <string>

#include "svg/unicode.h"

namespace kelvane::svg::transform {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool is_event_handler(std::string_view local) {
  return local.size() > 2 && (local[0] | 0x20) == 'o' && (local[1] | 0x20) == 'n';
}

// The text with every White_Space and control character taken out, as browsers do before reading
// a link's scheme.
std::string squeeze(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    std::size_t start = i;
    char32_t c = unicode::next_code_point(value, i);
    if (c < 32 || c == 127 || unicode::is_white_space(c)) continue;
    out.append(value.substr(start, i - start));
  }
  return out;
}

bool is_javascript_link(std::string_view value) {
  std::string s = squeeze(value);
  return s.size() >= 11 && iequals_ascii(std::string_view(s).substr(0, 11), "javascript:");
}

// An animation that sets a link (set or animate with attributeName href) can plant a javascript
// address as effectively as the href attribute itself, so its value attributes are checked too.
bool animates_href(const model::Element& element) {
  const std::string& n = element.name.local;
  if (n != "set" && n != "animate") return false;
  const model::Attribute* target = element.plain_attribute("attributeName");
  return target && model::QName::parse(unicode::trim(target->value)).local == "href";
}

bool has_javascript_value(std::string_view value) {
  std::string_view rest = value;
  while (true) {
    std::size_t semi = rest.find(';');
    if (is_javascript_link(rest.substr(0, semi))) return true;
    if (semi == std::string_view::npos) return false;
    rest.remove_prefix(semi + 1);
  }
}

}  // namespace

void Sanitize::apply(model::Document& document, PassStats& stats) const {
  model::map_element(document, [&stats](model::Element& element) {
    if (iequals_ascii(element.name.local, "script")) {
      ++stats.scripts_removed;
      return false;
    }
    bool link_animation = animates_href(element);
    std::erase_if(element.attributes, [&](const model::Attribute& a) {
      const std::string& local = a.name.local;
      // A namespace declaration whose prefix starts with "on" is no handler, and taking it away
      // would leave elements with an undeclared prefix.
      if (is_event_handler(local) && a.name.prefix != "xmlns") {
        ++stats.event_handlers_removed;
        return true;
      }
      bool link = local == "href" && is_javascript_link(a.value);
      bool animated_link = link_animation && !a.name.prefix &&
                           (local == "to" || local == "from" || local == "by" || local == "values") &&
                           has_javascript_value(a.value);
      if (link || animated_link) {
        ++stats.javascript_links_removed;
        return true;
      }
      return false;
    });
    return true;
  });
}

}  // namespace kelvane::svg::transform
