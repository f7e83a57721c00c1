/*
 * Buttons are tagged with a name held in a dynamic property, and a recursive walk over the widget
 * tree turns the tags into rectangles. The result is a snapshot, so it has to be collected again
 * after the layout changes. A bar's left edge is then derived from the named rectangle.
 */
#include "bar_anchors.h"

#include <QVariant>
#include <QWidget>

namespace kelvane::toolbar {

namespace {

constexpr const char* kAnchorProperty = "kelvaneBarAnchor";

void collect(const QWidget* toolbar, const QWidget* parent, BarAnchorKey& into) {
  for (QObject* child : parent->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // A hidden widget is skipped with its whole subtree.
    if (!widget || widget->isHidden()) continue;
    const QVariant name = widget->property(kAnchorProperty);
    if (name.isValid())
      into.report(name.toString(), QRectF(widget->mapTo(toolbar, QPoint(0, 0)), QSizeF(widget->size())));
    collect(toolbar, widget, into);
  }
}

}  // namespace

void BarAnchorKey::merge(const BarAnchorKey& later) {
  for (const auto& [name, bounds] : later.anchors_) anchors_[name] = bounds;
}

std::optional<QRectF> BarAnchorKey::bounds(const QString& name) const {
  const auto found = anchors_.find(name);
  if (found == anchors_.end()) return std::nullopt;
  return found->second;
}

// With a button centred at 100, a bar 60 wide starts at 70. Nothing is clamped here, so a wide bar
// can get a negative edge.
double BarAnchorKey::barLeft(const QString& name, double barWidth, double toolbarWidth) const {
  const std::optional<QRectF> button = bounds(name);
  const double centre = button ? button->center().x() : toolbarWidth / 2;
  return centre - barWidth / 2;
}

void setBarAnchor(QWidget* button, const QString& name) { button->setProperty(kAnchorProperty, name); }

BarAnchorKey collectBarAnchors(const QWidget* toolbar) {
  BarAnchorKey anchors;
  collect(toolbar, toolbar, anchors);
  return anchors;
}

}  // namespace kelvane::toolbar
