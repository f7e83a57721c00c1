// The SVG document tree: just what the writer reproduces. Names are kept as written (namespaces
// are not resolved) and every node owns its strings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::svg::model {

struct QName {
  std::string local;
  std::optional<std::string> prefix;

  // Splits at the first colon unless that colon is the first or the last character.
  static QName parse(std::string_view text);
  std::string to_qualified() const;
  bool has_prefix() const { return prefix.has_value(); }
  bool operator==(const QName&) const = default;
};

struct Attribute {
  QName name;
  std::string value;
  bool operator==(const Attribute&) const = default;
};

struct Element;
using ElementPtr = std::unique_ptr<Element>;

// The content of a text or comment node.
struct Text {
  std::string text;
};

// One child of an element: an element, a text or a comment. A plain record rather than a variant
// keeps moves cheap and simple for the tree rewrites.
struct Node {
  enum class Kind : std::uint8_t { Element, Text, Comment };

  Node() = default;
  // These are defined after Element: clang needs the complete type for the pointer's destructor.
  explicit Node(ElementPtr element);
  static Node make_text(std::string text);
  static Node make_comment(std::string text);

  Element* element() const { return kind == Kind::Element ? child.get() : nullptr; }
  const Text* text() const { return kind == Kind::Text ? &content : nullptr; }
  Text* text() { return kind == Kind::Text ? &content : nullptr; }
  const Text* comment() const { return kind == Kind::Comment ? &content : nullptr; }

  Kind kind = Kind::Text;
  ElementPtr child;  // for Kind::Element
  Text content;      // for Kind::Text and Kind::Comment

 private:
  Node(Kind k, std::string text);
};

struct Element {
  QName name;
  std::vector<Attribute> attributes;
  std::vector<Node> children;

  Element() = default;
  explicit Element(QName n) : name(std::move(n)) {}
  Element(Element&&) noexcept = default;
  Element& operator=(Element&&) noexcept = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  // Tears the subtree down without recursion, so nesting depth never costs call stack.
  ~Element();

  // The first attribute without a prefix of this local name, or null.
  const Attribute* plain_attribute(std::string_view local) const;
};

inline Node::Node(ElementPtr element) : kind(Kind::Element), child(std::move(element)) {}
inline Node::Node(Kind k, std::string text) : kind(k), content{std::move(text)} {}
inline Node Node::make_text(std::string text) { return Node(Kind::Text, std::move(text)); }
inline Node Node::make_comment(std::string text) { return Node(Kind::Comment, std::move(text)); }

struct Misc {
  enum class Kind { Comment, Stylesheet };
  Kind kind = Kind::Comment;
  std::string text;
  bool operator==(const Misc&) const = default;
};

struct Document {
  std::vector<Misc> prolog;
  Element root{QName{"svg", std::nullopt}};
  std::vector<Misc> epilog;
  bool standalone = false;
};

// Appends text to an element, merging it into a trailing text child.
void push_text(Element& element, std::string_view text);
// Joins text children that became neighbours (after a comment between them was removed).
void merge_adjacent_texts(std::vector<Node>& children);

// Rewrites the whole tree bottom-up without recursion. The decision sees each element once, after
// its children were rewritten; it may change the element and returns false to drop it (and all
// below it). A dropped root leaves an empty element named svg in its place.
using Decision = std::function<bool(Element&)>;
void map_element(Document& document, const Decision& decide);

// Calls visit on the element and every element below it, parents first, without recursion.
void for_each_element(const Element& root, const std::function<void(const Element&)>& visit);

}  // namespace kelvane::svg::model
