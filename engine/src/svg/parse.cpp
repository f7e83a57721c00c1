#include "svg/parse.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "svg/unicode.h"

namespace kelvane::svg::parse {
namespace {

using model::Attribute;
using model::Document;
using model::Element;
using model::ElementPtr;
using model::Misc;
using model::QName;

EngineError decode_error(std::string message) { return EngineError::decode(InputFormat::SVG, std::move(message)); }

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool only_xml_space(std::string_view text) {
  for (char c : text) {
    if (!is_xml_space(c)) return false;
  }
  return true;
}

// ---- Input checks -------------------------------------------------------------------------------

std::string hex_bytes(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    std::snprintf(buf, sizeof buf, "%02X", b);
    out.append(buf);
  }
  return out;
}

// Describes the first invalid UTF-8 sequence, or returns nothing when the text is valid.
std::optional<std::string> invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    std::size_t good = len == 0 ? 0 : 1;
    while (good > 0 && good < len && i + good < s.size()) {
      auto b = static_cast<unsigned char>(s[i + good]);
      bool ok = good == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++good;
    }
    if (len == 0 || good < len) {
      std::size_t shown = std::max<std::size_t>(good, 1);
      if (good < len && i + good < s.size()) ++shown;
      return format_message("第 {} 字节处的字节序列 {} 无效", static_cast<std::uint64_t>(i),
                            hex_bytes(s.substr(i, shown)));
    }
    i += len;
  }
  return std::nullopt;
}

// XML 1.0 forbids most control characters and the non-characters U+FFFE and U+FFFF anywhere.
std::optional<std::string> invalid_xml_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = unicode::next_code_point(s, i);
    bool ok = c >= 0x20 ? (c != 0xFFFE && c != 0xFFFF) : (c == 0x09 || c == 0x0A || c == 0x0D);
    if (!ok) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      return format_message("第 {} 字节处出现 XML 不允许的字符 {}", static_cast<std::uint64_t>(at), code);
    }
  }
  return std::nullopt;
}

bool is_xml_char(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

bool is_name_start(char32_t c) {
  if (c < 0x80) return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(char32_t c) {
  return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Replaces CR LF and lone CR by LF, as XML line-end handling prescribes.
std::string normalise_line_ends(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Resolves the name of a reference (between "&" and ";"): a character reference or one of the five
// predefined entities. Anything else is refused; nothing is ever looked up elsewhere.
Result<std::string> resolve_reference(std::string_view name) {
  std::string out;
  if (!name.empty() && name[0] == '#') {
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    std::uint32_t value = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      if (d < 0) {
        ok = false;
        break;
      }
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
      if (value > 0x10FFFF) {
        ok = false;
        break;
      }
    }
    if (!ok || !is_xml_char(value)) return fail(decode_error("无效字符引用"));
    append_utf8(out, value);
    return out;
  }
  if (name == "lt") return std::string("<");
  if (name == "gt") return std::string(">");
  if (name == "amp") return std::string("&");
  if (name == "apos") return std::string("'");
  if (name == "quot") return std::string("\"");
  return fail(EngineError::refusal(RefusalReason::UnknownEntity));
}

// ---- The pull reader ----------------------------------------------------------------------------

struct RawAttribute {
  std::string_view name;
  std::string_view raw;  // between the quotes, before any replacement
};

struct Event {
  enum class Kind {
    StartTag,
    EmptyTag,
    EndTag,
    Text,
    CData,
    Comment,
    XmlDecl,
    ProcessingInstruction,
    Doctype,
    Reference,
    End
  };
  Kind kind = Kind::End;
  std::string_view name;  // tag name, instruction target or reference name
  std::string_view body;  // text, CDATA content, comment, instruction data or declaration text
  std::vector<RawAttribute> attributes;
  std::optional<std::string_view> standalone;  // XML declaration only
};

class Reader {
 public:
  explicit Reader(std::string_view src) : src_(src) {}

  // The next event; an error text when the markup is malformed.
  std::expected<Event, std::string> next() {
    Event ev;
    if (pos_ >= src_.size()) return ev;
    if (src_[pos_] == '<') return markup();
    if (src_[pos_] == '&') {
      std::size_t semi = src_.find(';', pos_ + 1);
      std::size_t stop = src_.find_first_of("<&\"' \t\n", pos_ + 1);
      if (semi == std::string_view::npos || (stop != std::string_view::npos && stop < semi)) {
        return error("“&” 没有开始一个完整的引用");
      }
      ev.kind = Event::Kind::Reference;
      ev.name = src_.substr(pos_ + 1, semi - pos_ - 1);
      pos_ = semi + 1;
      return ev;
    }
    std::size_t end = src_.find_first_of("<&", pos_);
    if (end == std::string_view::npos) end = src_.size();
    ev.kind = Event::Kind::Text;
    ev.body = src_.substr(pos_, end - pos_);
    if (ev.body.find("]]>") != std::string_view::npos) return error("文本中出现 “]]>”");
    pos_ = end;
    return ev;
  }

  std::size_t position() const { return pos_; }

 private:
  std::unexpected<std::string> error(std::string_view what) const {
    return std::unexpected(format_message("第 {} 字节：{}", static_cast<std::uint64_t>(pos_), what));
  }

  bool starts_with(std::string_view s) const { return src_.substr(pos_).starts_with(s); }

  bool skip_space() {
    std::size_t start = pos_;
    while (pos_ < src_.size() && is_xml_space(src_[pos_])) ++pos_;
    return pos_ > start;
  }

  // Reads an XML name at the current position; empty when none starts here.
  std::string_view name() {
    std::size_t start = pos_;
    std::size_t at = pos_;
    while (at < src_.size()) {
      std::size_t next = at;
      char32_t c = unicode::next_code_point(src_, next);
      if (at == start ? !is_name_start(c) : !is_name_char(c)) break;
      at = next;
    }
    pos_ = at;
    return src_.substr(start, at - start);
  }

  std::expected<std::string_view, std::string> quoted() {
    if (pos_ >= src_.size() || (src_[pos_] != '"' && src_[pos_] != '\'')) return error("属性值缺少引号");
    char quote = src_[pos_];
    std::size_t close = src_.find(quote, pos_ + 1);
    if (close == std::string_view::npos) return error("属性值的引号没有闭合");
    std::string_view value = src_.substr(pos_ + 1, close - pos_ - 1);
    if (value.find('<') != std::string_view::npos) return error("属性值中出现 “<”");
    pos_ = close + 1;
    return value;
  }

  // Reads name="value" pairs until `end` (">" or "/>" for tags, "?>" for the XML declaration).
  std::expected<std::vector<RawAttribute>, std::string> attribute_list(bool tag) {
    std::vector<RawAttribute> out;
    while (true) {
      bool spaced = skip_space();
      if (pos_ >= src_.size()) return error("标签在文档末尾截断");
      if (tag && (src_[pos_] == '>' || starts_with("/>"))) return out;
      if (!tag && starts_with("?>")) return out;
      if (!spaced) return error("属性之间缺少空白");
      RawAttribute attr;
      attr.name = name();
      if (attr.name.empty()) return error("属性名无效");
      skip_space();
      if (pos_ >= src_.size() || src_[pos_] != '=') return error("属性缺少等号");
      ++pos_;
      skip_space();
      auto value = quoted();
      if (!value) return std::unexpected(value.error());
      attr.raw = *value;
      out.push_back(attr);
    }
  }

  std::expected<Event, std::string> markup() {
    Event ev;
    if (starts_with("<?")) return instruction();
    if (starts_with("<!--")) {
      std::size_t close = src_.find("-->", pos_ + 4);
      if (close == std::string_view::npos) return error("注释没有闭合");
      ev.kind = Event::Kind::Comment;
      ev.body = src_.substr(pos_ + 4, close - pos_ - 4);
      if (ev.body.find("--") != std::string_view::npos || ev.body.ends_with('-')) return error("注释中出现 “--”");
      pos_ = close + 3;
      return ev;
    }
    if (starts_with("<![CDATA[")) {
      std::size_t close = src_.find("]]>", pos_ + 9);
      if (close == std::string_view::npos) return error("CDATA 段没有闭合");
      ev.kind = Event::Kind::CData;
      ev.body = src_.substr(pos_ + 9, close - pos_ - 9);
      pos_ = close + 3;
      return ev;
    }
    if (starts_with("<!DOCTYPE")) return doctype();
    if (starts_with("<!")) return error("无法识别的标记声明");
    if (starts_with("</")) {
      pos_ += 2;
      ev.kind = Event::Kind::EndTag;
      ev.name = name();
      if (ev.name.empty()) return error("闭合标签名无效");
      skip_space();
      if (pos_ >= src_.size() || src_[pos_] != '>') return error("闭合标签缺少 “>”");
      ++pos_;
      return ev;
    }
    ++pos_;
    ev.name = name();
    if (ev.name.empty()) return error("标签名无效");
    auto attrs = attribute_list(true);
    if (!attrs) return std::unexpected(attrs.error());
    ev.attributes = std::move(*attrs);
    if (src_[pos_] == '/') {
      ev.kind = Event::Kind::EmptyTag;
      pos_ += 2;
    } else {
      ev.kind = Event::Kind::StartTag;
      pos_ += 1;
    }
    return ev;
  }

  std::expected<Event, std::string> instruction() {
    Event ev;
    std::size_t start = pos_;
    pos_ += 2;
    ev.name = name();
    if (ev.name.empty()) return error("处理指令缺少目标名");
    bool reserved =
        ev.name.size() == 3 && (ev.name[0] | 0x20) == 'x' && (ev.name[1] | 0x20) == 'm' && (ev.name[2] | 0x20) == 'l';
    if (reserved) {
      if (start != 0 || ev.name != "xml") return error("XML 声明只能出现在文档开头");
      auto attrs = attribute_list(false);
      if (!attrs) return std::unexpected(attrs.error());
      if (attrs->empty() || attrs->front().name != "version") return error("XML 声明缺少 version");
      for (const RawAttribute& a : *attrs) {
        if (a.name == "standalone")
          ev.standalone = a.raw;
        else if (a.name != "version" && a.name != "encoding")
          return error("XML 声明中出现未知的伪属性");
      }
      pos_ += 2;
      ev.kind = Event::Kind::XmlDecl;
      return ev;
    }
    std::size_t close = src_.find("?>", pos_);
    if (close == std::string_view::npos) return error("处理指令没有闭合");
    if (close != pos_ && !is_xml_space(src_[pos_])) return error("处理指令目标名之后缺少空白");
    ev.kind = Event::Kind::ProcessingInstruction;
    ev.body = src_.substr(pos_, close - pos_);
    pos_ = close + 2;
    return ev;
  }

  // Finds the end of a document type declaration, stepping over its internal subset, quoted
  // literals, comments and instructions. Nothing in it is interpreted or fetched.
  std::expected<Event, std::string> doctype() {
    std::size_t start = pos_;
    pos_ += 9;
    if (!skip_space() || name().empty()) return error("文档类型声明缺少名称");
    bool in_subset = false;
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '"' || c == '\'') {
        std::size_t close = src_.find(c, pos_ + 1);
        if (close == std::string_view::npos) break;
        pos_ = close + 1;
      } else if (in_subset && starts_with("<!--")) {
        std::size_t close = src_.find("-->", pos_ + 4);
        if (close == std::string_view::npos) break;
        pos_ = close + 3;
      } else if (in_subset && starts_with("<?")) {
        std::size_t close = src_.find("?>", pos_ + 2);
        if (close == std::string_view::npos) break;
        pos_ = close + 2;
      } else if (c == '[' && !in_subset) {
        in_subset = true;
        ++pos_;
      } else if (c == ']' && in_subset) {
        in_subset = false;
        ++pos_;
      } else if (c == '>' && !in_subset) {
        ++pos_;
        Event ev;
        ev.kind = Event::Kind::Doctype;
        ev.body = src_.substr(start, pos_ - start);
        return ev;
      } else {
        ++pos_;
      }
    }
    return error("文档类型声明没有闭合");
  }

  std::string_view src_;
  std::size_t pos_ = 0;
};

// ---- Tree building ------------------------------------------------------------------------------

bool is_data_href(const QName& name, std::string_view raw) {
  if (name.local != "href" || raw.size() < 5) return false;
  return (raw[0] | 0x20) == 'd' && (raw[1] | 0x20) == 'a' && (raw[2] | 0x20) == 't' && (raw[3] | 0x20) == 'a' &&
         raw[4] == ':';
}

// An attribute value after XML attribute-value normalisation and reference replacement.
Result<std::string> attribute_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c == '&') {
      // As in text, a reference ends at the first ";" and holds no white space, quote or "&".
      std::size_t semi = raw.find(';', i + 1);
      std::size_t stop = raw.find_first_of("&\"' \t\n\r", i + 1);
      if (semi == std::string_view::npos || (stop != std::string_view::npos && stop < semi)) {
        return fail(decode_error("属性值中的 “&” 没有开始一个完整的引用"));
      }
      auto resolved = resolve_reference(raw.substr(i + 1, semi - i - 1));
      if (!resolved) return fail(resolved.error());
      out.append(*resolved);
      i = semi + 1;
      continue;
    }
    out.push_back(is_xml_space(c) ? ' ' : c);
    ++i;
  }
  return out;
}

Result<ElementPtr> element_from_start(const Event& tag, std::uint64_t attribute_limit) {
  auto element = std::make_unique<Element>(QName::parse(tag.name));
  element->attributes.reserve(tag.attributes.size());
  // A tag may carry hundreds of thousands of attributes; comparing each with all before it would
  // make one tag cost minutes, so long lists are checked through a set.
  constexpr std::size_t LINEAR_DUPLICATE_CHECK = 16;
  std::unordered_set<std::string_view> seen;
  if (tag.attributes.size() > LINEAR_DUPLICATE_CHECK) seen.reserve(tag.attributes.size());
  for (std::size_t i = 0; i < tag.attributes.size(); ++i) {
    const RawAttribute& raw = tag.attributes[i];
    bool duplicate = false;
    if (tag.attributes.size() > LINEAR_DUPLICATE_CHECK) {
      duplicate = !seen.insert(raw.name).second;
    } else {
      for (std::size_t j = 0; j < i && !duplicate; ++j) duplicate = tag.attributes[j].name == raw.name;
    }
    if (duplicate) return fail(decode_error(format_message("元素 <{}> 的属性 {} 重复", tag.name, raw.name)));
    QName name = QName::parse(raw.name);
    if (raw.raw.size() > attribute_limit && !is_data_href(name, raw.raw)) {
      return fail(EngineError::limit(LimitError::svg_attribute(raw.raw.size(), attribute_limit)));
    }
    auto value = attribute_value(raw.raw);
    if (!value) return fail(value.error());
    element->attributes.push_back(Attribute{std::move(name), std::move(*value)});
  }
  return element;
}

Status attach_element(std::vector<ElementPtr>& stack, std::optional<Element>& root, ElementPtr element) {
  if (!stack.empty()) {
    stack.back()->children.emplace_back(std::move(element));
    return {};
  }
  if (root) return fail(decode_error("根元素之后出现第二个顶层元素"));
  root.emplace(std::move(*element));
  return {};
}

class Builder {
 public:
  Builder(const Limits& limits, Deadline deadline) : limits_(limits), deadline_(deadline) {}

  Result<Document> run(std::string_view text) {
    Reader reader(text);
    while (true) {
      if (++event_counter_ == 1024) {
        event_counter_ = 0;
        if (deadline_ && std::chrono::steady_clock::now() > *deadline_) {
          return fail(EngineError::limit(LimitError::svg_timeout(10000)));
        }
      }
      auto ev = reader.next();
      if (!ev) return fail(decode_error(ev.error()));
      if (ev->kind == Event::Kind::End) return finish();
      if (auto st = handle(*ev); !st) return fail(st.error());
    }
  }

 private:
  Status open(const Event& ev) {
    if (root_ && stack_.empty()) return fail(decode_error("根元素之后出现第二个顶层元素"));
    if (++elements_ > limits_.max_svg_elements) {
      return fail(EngineError::limit(
          LimitError::svg_elements(static_cast<std::uint32_t>(elements_), limits_.max_svg_elements)));
    }
    std::uint64_t depth = stack_.size() + 1;
    if (depth > limits_.max_svg_depth) {
      return fail(EngineError::limit(LimitError::svg_depth(static_cast<std::uint32_t>(depth), limits_.max_svg_depth)));
    }
    auto element = element_from_start(ev, limits_.max_svg_attribute_bytes);
    if (!element) return fail(element.error());
    if (ev.kind == Event::Kind::EmptyTag) return attach_element(stack_, root_, std::move(*element));
    stack_.push_back(std::move(*element));
    return {};
  }

  void add_misc(Misc::Kind kind, std::string text) {
    (root_ ? doc_.epilog : doc_.prolog).push_back(Misc{kind, std::move(text)});
  }

  Status handle(const Event& ev) {
    switch (ev.kind) {
      case Event::Kind::StartTag:
      case Event::Kind::EmptyTag: return open(ev);
      case Event::Kind::EndTag: {
        if (stack_.empty()) return fail(decode_error("多余的闭合标签"));
        std::string open_name = stack_.back()->name.to_qualified();
        if (open_name != ev.name) {
          return fail(decode_error(format_message("闭合标签 </{}> 与开始标签 <{}> 不匹配", ev.name, open_name)));
        }
        ElementPtr done = std::move(stack_.back());
        stack_.pop_back();
        return attach_element(stack_, root_, std::move(done));
      }
      case Event::Kind::Text:
        if (!stack_.empty()) {
          model::push_text(*stack_.back(), ev.body);
        } else if (!only_xml_space(ev.body)) {
          return fail(decode_error("根元素之外出现文本内容"));
        }
        return {};
      case Event::Kind::CData:
        if (stack_.empty()) return fail(decode_error("根元素之外出现 CDATA"));
        model::push_text(*stack_.back(), ev.body);
        return {};
      case Event::Kind::Comment:
        if (!stack_.empty()) {
          stack_.back()->children.push_back(model::Node::make_comment(std::string(ev.body)));
        } else {
          add_misc(Misc::Kind::Comment, std::string(ev.body));
        }
        return {};
      case Event::Kind::XmlDecl:
        if (ev.standalone) doc_.standalone = *ev.standalone == "yes";
        return {};
      case Event::Kind::ProcessingInstruction:
        if (ev.name == "xml-stylesheet" && stack_.empty()) {
          std::string_view body = ev.body;
          while (!body.empty() && is_xml_space(body.front())) body.remove_prefix(1);
          add_misc(Misc::Kind::Stylesheet, std::string(body));
        }
        return {};
      case Event::Kind::Doctype: {
        if (root_ || !stack_.empty() || seen_doctype_) return fail(decode_error("文档类型声明的位置无效"));
        seen_doctype_ = true;
        std::string lowered(ev.body);
        for (char& c : lowered) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        if (lowered.find("<!entity") != std::string::npos) {
          return fail(EngineError::refusal(RefusalReason::EntityDeclaration));
        }
        return {};
      }
      case Event::Kind::Reference: {
        if (stack_.empty()) return fail(decode_error("根元素之外出现实体引用"));
        auto resolved = resolve_reference(ev.name);
        if (!resolved) return fail(resolved.error());
        model::push_text(*stack_.back(), *resolved);
        return {};
      }
      case Event::Kind::End: break;
    }
    return {};
  }

  Result<Document> finish() {
    if (!stack_.empty()) return fail(decode_error("文档在标签未闭合处截断"));
    if (!root_) return fail(decode_error("缺少根元素"));
    if (root_->name.local != "svg") {
      return fail(decode_error("根元素为 <" + root_->name.to_qualified() + ">，不是 SVG 文档"));
    }
    doc_.root = std::move(*root_);
    return std::move(doc_);
  }

  const Limits& limits_;
  Deadline deadline_;
  std::vector<ElementPtr> stack_;
  std::optional<Element> root_;
  Document doc_;
  std::uint64_t elements_ = 0;
  std::uint32_t event_counter_ = 0;
  bool seen_doctype_ = false;
};

}  // namespace

Result<Document> parse(ByteView input, const Limits& limits, Deadline deadline) {
  std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
    return fail(EngineError::refusal(RefusalReason::Utf16Input));
  }
  if (auto bad = invalid_utf8(text)) return fail(decode_error("非 UTF-8 编码：" + *bad));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (auto bad = invalid_xml_char(text)) return fail(decode_error(*bad));
  std::string normalised;
  if (text.find('\r') != std::string_view::npos) {
    normalised = normalise_line_ends(text);
    text = normalised;
  }
  return Builder(limits, deadline).run(text);
}

}  // namespace kelvane::svg::parse
