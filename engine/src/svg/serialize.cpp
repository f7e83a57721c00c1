#include "svg/serialize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "svg/unicode.h"

namespace kelvane::svg::serialize {
namespace {

constexpr std::array<std::string_view, 26> SINGLE_NUMBER_ATTRIBUTES = {"r",
                                                                       "x",
                                                                       "y",
                                                                       "x1",
                                                                       "y1",
                                                                       "x2",
                                                                       "y2",
                                                                       "cx",
                                                                       "cy",
                                                                       "rx",
                                                                       "ry",
                                                                       "dx",
                                                                       "dy",
                                                                       "fx",
                                                                       "fy",
                                                                       "fr",
                                                                       "width",
                                                                       "height",
                                                                       "offset",
                                                                       "opacity",
                                                                       "fill-opacity",
                                                                       "stop-opacity",
                                                                       "stroke-width",
                                                                       "stroke-opacity",
                                                                       "stroke-miterlimit",
                                                                       "stroke-dashoffset"};
constexpr std::array<std::string_view, 3> NUMBER_LIST_ATTRIBUTES = {"points", "viewBox", "stroke-dasharray"};
constexpr std::array<std::string_view, 6> TEXT_LIKE = {"text", "tref", "tspan", "style", "textPath", "foreignObject"};

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool all_space(std::string_view s) { return std::all_of(s.begin(), s.end(), is_space); }

std::optional<std::string> normalize_list(std::string_view value) {
  std::string out;
  std::size_t pieces = 0;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (is_space(value[i]) || value[i] == ',')) ++i;
    if (i >= value.size()) break;
    std::size_t end = i;
    while (end < value.size() && !is_space(value[end]) && value[end] != ',') ++end;
    auto number = normalize_number(value.substr(i, end - i));
    if (!number) return std::nullopt;
    if (pieces++ > 0) out.push_back(' ');
    out.append(*number);
    i = end;
  }
  if (pieces == 0) return std::nullopt;
  return out;
}

// The rewritten value of a number attribute; nothing when the value is written as it stands.
std::optional<std::string> rewritten_number(const model::Attribute& a) {
  if (a.name.prefix) return std::nullopt;
  if (one_of(a.name.local, SINGLE_NUMBER_ATTRIBUTES)) return normalize_number(unicode::trim(a.value));
  if (one_of(a.name.local, NUMBER_LIST_ATTRIBUTES)) return normalize_list(a.value);
  return std::nullopt;
}

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  void raw(std::string_view s) {
    if (s.empty()) return;
    std::size_t at = out_.size();
    out_.resize(at + s.size());
    std::memcpy(out_.data() + at, s.data(), s.size());
  }
  void put(char c) { out_.push_back(static_cast<std::uint8_t>(c)); }

  void misc(const model::Misc& m) {
    if (m.kind == model::Misc::Kind::Comment) {
      raw("<!--");
      raw(m.text);
      raw("-->");
    } else {
      raw("<?xml-stylesheet ");
      raw(m.text);
      raw("?>");
    }
  }

  void attribute(const model::Attribute& a) {
    std::optional<std::string> number = rewritten_number(a);
    std::string_view value = number ? std::string_view(*number) : std::string_view(a.value);
    bool has_quot = value.find('"') != std::string_view::npos;
    char quote = has_quot && value.find('\'') == std::string_view::npos ? '\'' : '"';
    put(' ');
    raw(a.name.to_qualified());
    put('=');
    put(quote);
    for (char c : value) {
      switch (c) {
        case '\t': raw("&#9;"); break;
        case '\n': raw("&#10;"); break;
        case '\r': raw("&#13;"); break;
        case '&': raw("&amp;"); break;
        case '<': raw("&lt;"); break;
        case '"': quote == '"' ? raw("&quot;") : put(c); break;
        case '\'': quote == '\'' ? raw("&apos;") : put(c); break;
        default: put(c);
      }
    }
    put(quote);
  }

  void text(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      char c = t[i];
      if (c == '&')
        raw("&amp;");
      else if (c == '<')
        raw("&lt;");
      else if (c == '>' && i >= 2 && t[i - 1] == ']' && t[i - 2] == ']')
        raw("&gt;");
      else
        put(c);
    }
  }

  // Writes the element and its subtree with an explicit stack of open elements.
  void element(const model::Element& root) {
    struct Open {
      const model::Element* element;
      std::size_t next;
      bool preserve;
    };
    std::vector<Open> stack;
    auto start = [&](const model::Element& e, bool inherited) {
      put('<');
      raw(e.name.to_qualified());
      bool preserve = inherited;
      bool space_seen = false;
      for (const model::Attribute& a : e.attributes) {
        attribute(a);
        if (!space_seen && a.name.prefix == "xml" && a.name.local == "space") {
          space_seen = true;
          preserve = a.value == "preserve";
        }
      }
      if (e.children.empty()) {
        raw("/>");
        return;
      }
      if (one_of(e.name.local, TEXT_LIKE)) {
        preserve = true;
      } else if (!preserve && std::all_of(e.children.begin(), e.children.end(),
                                          [](const model::Node& n) { return n.text() && all_space(n.text()->text); })) {
        raw("/>");
        return;
      }
      put('>');
      stack.push_back(Open{&e, 0, preserve});
    };
    start(root, false);
    while (!stack.empty()) {
      Open& top = stack.back();
      if (top.next == top.element->children.size()) {
        raw("</");
        raw(top.element->name.to_qualified());
        put('>');
        stack.pop_back();
        continue;
      }
      const model::Node& child = top.element->children[top.next++];
      bool preserve = top.preserve;
      if (const model::Element* e = child.element()) {
        start(*e, preserve);  // may grow the stack; `top` is not used after this
      } else if (const model::Text* t = child.text()) {
        if (preserve || !all_space(t->text)) text(t->text);
      } else if (const model::Text* c = child.comment()) {
        raw("<!--");
        raw(c->text);
        raw("-->");
      }
    }
  }

 private:
  Bytes& out_;
};

}  // namespace

std::optional<std::string> normalize_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  std::size_t dots = 0;
  for (char c : text) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return std::nullopt;
  }
  if (dots > 1 || text == ".") return std::nullopt;
  std::size_t dot = text.find('.');
  std::string_view integer = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  while (!integer.empty() && integer.front() == '0') integer.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string out;
  if (!fraction.empty()) {
    if (negative) out.push_back('-');
    out.append(integer).push_back('.');
    out.append(fraction);
  } else if (!integer.empty()) {
    if (negative) out.push_back('-');
    out.append(integer);
  } else {
    out = "0";
  }
  return out;
}

Bytes serialize(const model::Document& document) {
  Bytes out;
  Writer w(out);
  if (document.standalone) w.raw(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
  for (const model::Misc& m : document.prolog) w.misc(m);
  w.element(document.root);
  for (const model::Misc& m : document.epilog) w.misc(m);
  return out;
}

}  // namespace kelvane::svg::serialize
