#include "svg/model.h"

#include <utility>

namespace kelvane::svg::model {

QName QName::parse(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
    return QName{std::string(text), std::nullopt};
  }
  return QName{std::string(text.substr(colon + 1)), std::string(text.substr(0, colon))};
}

std::string QName::to_qualified() const {
  if (!prefix) return local;
  std::string out;
  out.reserve(prefix->size() + 1 + local.size());
  out.append(*prefix).push_back(':');
  out.append(local);
  return out;
}

Element::~Element() {
  std::vector<ElementPtr> pending;
  auto take_children = [&pending](std::vector<Node>& nodes) {
    for (Node& child : nodes) {
      if (child.child) pending.push_back(std::move(child.child));
    }
  };
  take_children(children);
  while (!pending.empty()) {
    ElementPtr next = std::move(pending.back());
    pending.pop_back();
    take_children(next->children);
    // `next` now holds no element children, so its destruction does not recurse.
  }
}

const Attribute* Element::plain_attribute(std::string_view local) const {
  for (const Attribute& a : attributes) {
    if (!a.name.prefix && a.name.local == local) return &a;
  }
  return nullptr;
}

void push_text(Element& element, std::string_view text) {
  if (!element.children.empty()) {
    if (Text* last = element.children.back().text()) {
      last->text.append(text);
      return;
    }
  }
  element.children.push_back(Node::make_text(std::string(text)));
}

void merge_adjacent_texts(std::vector<Node>& children) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (out > 0 && children[i].text() && children[out - 1].text()) {
      children[out - 1].text()->text.append(children[i].text()->text);
      continue;
    }
    if (out != i) children[out] = std::move(children[i]);
    ++out;
  }
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(out), children.end());
}

namespace {
struct Frame {
  ElementPtr element;  // children moved out into `old`
  std::vector<Node> old;
  std::size_t next = 0;
  std::vector<Node> fresh;

  explicit Frame(ElementPtr e) : element(std::move(e)), old(std::move(element->children)) {
    element->children.clear();
    fresh.reserve(old.size());
  }
};
}  // namespace

void map_element(Document& document, const Decision& decide) {
  auto root = std::make_unique<Element>(std::exchange(document.root, Element{QName{"svg", std::nullopt}}));
  std::vector<Frame> stack;
  stack.emplace_back(std::move(root));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.old.size()) {
      Node& child = top.old[top.next++];
      if (child.kind == Node::Kind::Element) {
        ElementPtr moved = std::move(child.child);
        stack.emplace_back(std::move(moved));
      } else {
        top.fresh.push_back(std::move(child));
      }
      continue;
    }
    ElementPtr element = std::move(top.element);
    element->children = std::move(top.fresh);
    stack.pop_back();
    if (!decide(*element)) continue;
    if (!stack.empty()) {
      stack.back().fresh.emplace_back(std::move(element));
    } else {
      document.root = std::move(*element);
    }
  }
}

void for_each_element(const Element& root, const std::function<void(const Element&)>& visit) {
  std::vector<const Element*> stack{&root};
  while (!stack.empty()) {
    const Element* e = stack.back();
    stack.pop_back();
    visit(*e);
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) {
      if (const Element* c = it->element()) stack.push_back(c);
    }
  }
}

}  // namespace kelvane::svg::model
