// Where the toolbar's buttons are, so that a secondary bar can be centred on the button that opened
// it: each button reports its rectangle under a name ("rect", ..., "mosaic", "beautify", "qr",
// "watermark"), the reports are merged in view order and a later one replaces an earlier one of
// the same name.
#pragma once

#include <QRectF>
#include <QString>

#include <map>
#include <optional>

class QWidget;

namespace kelvane::toolbar {

class BarAnchorKey {
 public:
  // The default: no button reported.
  BarAnchorKey() = default;

  void report(const QString& name, const QRectF& bounds) { anchors_[name] = bounds; }
  // Merges the reports of views that come later.
  void merge(const BarAnchorKey& later);
  std::optional<QRectF> bounds(const QString& name) const;
  std::size_t size() const { return anchors_.size(); }

  // The left edge of a bar `barWidth` wide centred on the named button, or on the middle of a
  // toolbar `toolbarWidth` wide when that button reported nothing.
  double barLeft(const QString& name, double barWidth, double toolbarWidth) const;

 private:
  std::map<QString, QRectF> anchors_;
};

// Marks `button` as reporting its rectangle under `name`.
void setBarAnchor(QWidget* button, const QString& name);
// The reports of every visible marked widget inside `toolbar`, in the toolbar's coordinates,
// collected depth-first in child order (the order the views were added).
BarAnchorKey collectBarAnchors(const QWidget* toolbar);

}  // namespace kelvane::toolbar
