#include "svg/transform/remove_unreferenced.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

#include "svg/unicode.h"

namespace kelvane::svg::transform {
namespace {

constexpr int MAX_SWEEPS = 8;

constexpr std::array<std::string_view, 5> ANIMATION_NAMES = {"set", "animate", "animateColor", "animateMotion",
                                                             "animateTransform"};
constexpr std::array<std::string_view, 8> RESOURCE_NAMES = {"mask",    "filter",   "marker",         "symbol",
                                                            "pattern", "clipPath", "linearGradient", "radialGradient"};
constexpr std::array<std::string_view, 7> KEEPER_NAMES = {"set",          "style",         "script",          "animate",
                                                          "animateColor", "animateMotion", "animateTransform"};
constexpr std::array<std::string_view, 11> SHAPE_NAMES = {"g",     "use",    "path",    "rect",    "line",    "text",
                                                          "image", "circle", "ellipse", "polygon", "polyline"};

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool contains_ci(std::string_view text, std::string_view needle) {
  auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return lower(a) == lower(b); });
  return it != text.end();
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'z'); }

bool is_style_ident(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_timing_ident(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
      ++i;
    } else if (!unicode::is_alphabetic_or_numeric(unicode::next_code_point(text, i))) {
      return false;
    }
  }
  return true;
}

const std::string* element_id(const model::Element& e) {
  const model::Attribute* id = e.plain_attribute("id");
  return id ? &id->value : nullptr;
}

// Style sheets that use escapes, attribute selectors or imports may name ids in ways this pass does
// not read, so it leaves such documents alone.
bool is_unsafe_style(std::string_view css) {
  return css.find('\\') != std::string_view::npos || css.find('[') != std::string_view::npos ||
         contains_ci(css, "@import");
}

void collect_hash_idents(std::string_view css, IdSet& ids) {
  for (std::size_t hash = css.find('#'); hash != std::string_view::npos; hash = css.find('#', hash + 1)) {
    std::size_t end = hash + 1;
    while (end < css.size() && is_style_ident(css[end])) ++end;
    if (end > hash + 1) ids.emplace(css.substr(hash + 1, end - hash - 1));
  }
}

void collect_timing_refs(std::string_view value, IdSet& ids) {
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t semi = value.find(';', start);
    std::string_view piece = unicode::trim(value.substr(start, semi == std::string_view::npos ? semi : semi - start));
    std::size_t dot = piece.find('.');
    if (dot != std::string_view::npos && dot > 0 && is_timing_ident(piece.substr(0, dot))) {
      ids.emplace(piece.substr(0, dot));
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
}

void collect_white_space_separated(std::string_view value, IdSet& ids) {
  std::size_t i = 0, word = 0;
  while (i < value.size()) {
    std::size_t at = i;
    if (unicode::is_white_space(unicode::next_code_point(value, i))) {
      if (at > word) ids.emplace(value.substr(word, at - word));
      word = i;
    }
  }
  if (value.size() > word) ids.emplace(value.substr(word));
}

// Calls found(start, end) for each id that a url reference in the text names, as text[start, end),
// in increasing order of start. References nested in one another ("url(#url(#...") name ids that
// end at the same character, so that end is found once and reused rather than searched again.
template <class Found>
void for_each_url_ref(std::string_view text, Found found) {
  std::size_t from = 0;
  std::optional<std::size_t> last_end;  // no terminator lies between the previous id's start and it
  while (true) {
    auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), std::begin("url("),
                          std::end("url(") - 1, [](char a, char b) { return lower(a) == lower(b); });
    if (it == text.end()) return;
    std::size_t open = static_cast<std::size_t>(it - text.begin());
    std::size_t i = open + 4;
    auto skip_space = [&] {
      while (i < text.size()) {
        std::size_t next = i;
        if (!unicode::is_white_space(unicode::next_code_point(text, next))) break;
        i = next;
      }
    };
    skip_space();
    while (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
    skip_space();
    if (i < text.size() && text[i] == '#') {
      if (!last_end || i + 1 > *last_end) {
        std::size_t end = text.find_first_of("\t\n\r \"')", i + 1);
        last_end = end == std::string_view::npos ? text.size() : end;
      }
      if (*last_end > i + 1) found(i + 1, *last_end);
    }
    from = open + 4;
  }
}

// Finds which element ids the url references of a text name. Only ids that elements carry can keep
// anything, and testing just those keeps the work linear: nested references name every suffix of
// one long run, and copying each of them out would cost time and memory quadratic in its length.
// Each run is hashed once from its end, which gives the hash of every suffix on the way.
class UrlRefMatcher {
 public:
  explicit UrlRefMatcher(const model::Element& root) {
    model::for_each_element(root, [this](const model::Element& e) {
      const std::string* id = element_id(e);
      if (!id || id->empty()) return;
      std::vector<Known>& bucket = known_[hash_of(*id)];
      if (std::none_of(bucket.begin(), bucket.end(), [&](const Known& k) { return k.id == *id; })) {
        bucket.push_back(Known{*id, false});
      }
    });
  }

  void add(std::string_view text, IdSet& ids) {
    std::vector<std::size_t> starts;  // ids of the current run, all ending at run_end
    std::size_t run_end = 0;
    auto flush = [&] {
      if (starts.empty()) return;
      std::uint64_t h = 0;
      std::size_t pending = starts.size();
      for (std::size_t q = run_end; q-- > starts.front();) {
        h = step(h, text[q]);
        if (q == starts[pending - 1]) {
          match(text.substr(q, run_end - q), h, ids);
          --pending;
        }
      }
      starts.clear();
    };
    for_each_url_ref(text, [&](std::size_t start, std::size_t end) {
      if (end != run_end) flush();
      starts.push_back(start);
      run_end = end;
    });
    flush();
  }

 private:
  struct Known {
    std::string_view id;
    bool found;
  };

  // A polynomial hash modulo 2^61 - 1, built from the last character towards the first.
  static std::uint64_t step(std::uint64_t h, char c) {
    constexpr std::uint64_t MOD = (std::uint64_t{1} << 61) - 1;
    constexpr std::uint64_t BASE = 1'000'003;
    unsigned __int128 x = static_cast<unsigned __int128>(h) * BASE + static_cast<unsigned char>(c) + 1;
    std::uint64_t r = static_cast<std::uint64_t>(x & MOD) + static_cast<std::uint64_t>(x >> 61);
    return r >= MOD ? r - MOD : r;
  }
  static std::uint64_t hash_of(std::string_view s) {
    std::uint64_t h = 0;
    for (std::size_t q = s.size(); q-- > 0;) h = step(h, s[q]);
    return h;
  }

  void match(std::string_view candidate, std::uint64_t h, IdSet& ids) {
    auto it = known_.find(h);
    if (it == known_.end()) return;
    for (Known& k : it->second) {
      if (!k.found && k.id == candidate) {
        k.found = true;
        ids.emplace(k.id);
      }
    }
  }

  std::unordered_map<std::uint64_t, std::vector<Known>> known_;
};

struct Facts {
  IdSet ids;
  bool has_style = false;
  bool has_animation = false;
  bool style_unsafe = false;
};

Facts collect(const model::Element& root) {
  Facts f;
  UrlRefMatcher urls(root);
  model::for_each_element(root, [&f, &urls](const model::Element& e) {
    const std::string& name = e.name.local;
    if (name == "style") {
      f.has_style = true;
      for (const model::Node& child : e.children) {
        const model::Text* t = child.text();
        if (!t) continue;
        if (is_unsafe_style(t->text)) f.style_unsafe = true;
        collect_hash_idents(t->text, f.ids);
        urls.add(t->text, f.ids);
      }
    }
    if (one_of(name, ANIMATION_NAMES)) f.has_animation = true;
    for (const model::Attribute& a : e.attributes) {
      urls.add(a.value, f.ids);
      const std::string& local = a.name.local;
      if (local == "href" && a.value.starts_with('#')) {
        f.ids.emplace(a.value.substr(1));
      } else if (local == "begin" || local == "end") {
        collect_timing_refs(a.value, f.ids);
      } else if (local == "aria-labelledby" || local == "aria-describedby") {
        collect_white_space_separated(a.value, f.ids);
      }
    }
  });
  return f;
}

// Whether the element or any element below it satisfies the test.
template <class Test>
bool any_in_subtree(const model::Element& root, bool include_root, Test test) {
  bool found = false;
  model::for_each_element(root, [&](const model::Element& e) {
    if (!found && (include_root || &e != &root) && test(e)) found = true;
  });
  return found;
}

bool referenced_in_subtree(const model::Element& e, const IdSet& ids) {
  return any_in_subtree(e, true, [&ids](const model::Element& x) {
    const std::string* id = element_id(x);
    return id && ids.contains(*id);
  });
}

bool is_writer_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_empty_group(const model::Element& e) {
  if (e.name.local != "g" || !e.attributes.empty()) return false;
  return std::all_of(e.children.begin(), e.children.end(), [](const model::Node& n) {
    const model::Text* t = n.text();
    return t && std::all_of(t->text.begin(), t->text.end(), is_writer_space);
  });
}

// The display values the element's inline style declares, "!important" removed.
std::vector<std::string_view> style_display_values(const model::Element& e) {
  std::vector<std::string_view> out;
  const model::Attribute* style = e.plain_attribute("style");
  if (!style) return out;
  std::string_view rest = style->value;
  while (true) {
    std::size_t semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    std::size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      std::string_view property = unicode::trim(piece.substr(0, colon));
      if (property.size() == 7 && contains_ci(property, "display")) {
        std::string_view value = unicode::trim(piece.substr(colon + 1));
        while (value.ends_with("!important")) value = unicode::trim(value.substr(0, value.size() - 10));
        out.push_back(value);
      }
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return out;
}

// An inline style declaration outranks the display attribute, so an element is taken as hidden
// only when every display its style declares is none, or it declares none and the attribute says so.
bool is_hidden(const model::Element& e) {
  std::vector<std::string_view> declared = style_display_values(e);
  if (!declared.empty()) {
    return std::all_of(declared.begin(), declared.end(), [](std::string_view v) { return v == "none"; });
  }
  const model::Attribute* display = e.plain_attribute("display");
  return display && unicode::trim(display->value) == "none";
}

}  // namespace

void collect_url_refs(std::string_view text, IdSet& ids) {
  for_each_url_ref(text, [&](std::size_t start, std::size_t end) { ids.emplace(text.substr(start, end - start)); });
}

namespace {
// The defs child when it is a resource element, the only kind that may be removed.
const model::Element* resource_element(const model::Node& child) {
  const model::Element* e = child.element();
  return e && !e->name.prefix && one_of(e->name.local, RESOURCE_NAMES) ? e : nullptr;
}
}  // namespace

bool keeps_defs_child(const model::Node& child, const IdSet& ids) {
  const model::Element* e = resource_element(child);
  if (!e) return true;
  if (referenced_in_subtree(*e, ids)) return true;
  return any_in_subtree(*e, false, [](const model::Element& x) { return one_of(x.name.local, KEEPER_NAMES); });
}

void RemoveUnreferenced::apply(model::Document& document, PassStats&) const {
  for (int sweep = 0; sweep < MAX_SWEEPS; ++sweep) {
    Facts facts = collect(document.root);
    if (facts.style_unsafe) return;
    bool hidden_removable = !facts.has_style && !facts.has_animation;
    bool removed = false;
    // Elements whose subtree holds a referenced id, filled bottom-up as the rewrite visits them, so
    // a deep chain of hidden groups costs one look at each group's children rather than a walk of
    // its whole subtree. Kept elements keep their addresses while the rewrite moves them.
    // The same for elements with a keeper below them. Both answer what keeps_defs_child answers by
    // walking the subtree.
    std::unordered_set<const model::Element*> referenced_below;
    std::unordered_set<const model::Element*> keeper_below;
    auto any_child = [](const model::Element& e, auto test) {
      return std::any_of(e.children.begin(), e.children.end(),
                         [&](const model::Node& n) { return n.element() && test(*n.element()); });
    };
    model::map_element(document, [&](model::Element& e) {
      const std::string* id = element_id(e);
      bool referenced = (id && facts.ids.contains(*id)) ||
                        any_child(e, [&](const model::Element& c) { return referenced_below.contains(&c); });
      if (referenced) referenced_below.insert(&e);
      if (any_child(e, [&](const model::Element& c) {
            return one_of(c.name.local, KEEPER_NAMES) || keeper_below.contains(&c);
          })) {
        keeper_below.insert(&e);
      }
      if (e.name.prefix) return true;
      if (e.name.local == "defs") {
        removed |= std::erase_if(e.children, [&](const model::Node& n) {
                     const model::Element* r = resource_element(n);
                     return r && !referenced_below.contains(r) && !keeper_below.contains(r);
                   }) > 0;
        model::merge_adjacent_texts(e.children);
        return true;
      }
      if (is_empty_group(e) || (hidden_removable && !referenced && one_of(e.name.local, SHAPE_NAMES) && is_hidden(e))) {
        removed = true;
        return false;
      }
      return true;
    });
    if (!removed) return;
  }
}

}  // namespace kelvane::svg::transform
