// Small painted pieces that the local engine's overlay controls are built from: one-line texts,
// symbols, a row button whose children only show, the cancel-download glyph, the progress ring of
// the chip and the pack bar, and the thin progress bar of the language menu. Colours are given as
// the views' tables write them: dark value first, light value second.
#pragma once

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "color_value.h"
#include "theme.h"

namespace kelvane::local_parts {

// The dark or the light value; every scheme but dark takes the light one.
QColor pick(ui::ColorScheme scheme, const ui::KVColorValue& dark, const ui::KVColorValue& light);
inline QColor pick(ui::ColorScheme scheme, const char* dark, const char* light) {
  return pick(scheme, ui::KVColorValue::hex(dark), ui::KVColorValue::hex(light));
}

// A plain text on one line (never rich text), in a pixel font of `size` and `weight`.
QLabel* text(const QString& value, double size, QFont::Weight weight, const QColor& color, QWidget* parent,
             bool monospaced = false);
// A text that wraps over as many lines as it needs.
QLabel* wrappingText(const QString& value, double size, QFont::Weight weight, const QColor& color, QWidget* parent);

// The hairline of the bars and hints: their border and the divider between a bar's text and buttons.
QColor hairlineColor(ui::ColorScheme scheme);
// The 1 × 22 divider between a bar's text and its buttons.
QWidget* barDivider(ui::ColorScheme scheme, QWidget* parent);

// A symbol of the bundled set drawn in `size` pixels, in a square of that side.
class SymbolGlyph : public QWidget {
 public:
  SymbolGlyph(const QString& name, double size, const QColor& color, QWidget* parent);
  const QString& name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QColor color_;
};

// A button whose content is a row of child widgets; the children take no clicks, so the whole
// rectangle is the button. It draws its `fill` (when valid) as a capsule or a rounded rectangle.
class RowButton : public QAbstractButton {
 public:
  RowButton(std::function<void()> action, QWidget* parent);
  QHBoxLayout* row() const { return row_; }
  // Adds `widget` to the row; it stops taking mouse events.
  void add(QWidget* widget, int stretch = 0, Qt::Alignment alignment = Qt::AlignVCenter);
  void setFill(const QColor& fill, double radius);  // a negative radius: a capsule
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* row_;
  QColor fill_;
  double radius_ = -1;
};

// The cancel-download button: an "xmark" of `fontSize` in a `size` square, a circle for hit area.
class CancelGlyph : public QAbstractButton {
 public:
  CancelGlyph(int size, double fontSize, ui::ColorScheme scheme, std::function<void()> action, QWidget* parent);
  QSize sizeHint() const override { return QSize(size_, size_); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  int size_;
  double fontSize_;
  QColor color_;
};

// A circular progress: a faint track and a gradient arc from twelve o'clock clockwise over
// `fraction` of the circle (at least a dot), changes eased linearly over 0.25 s.
class TranslateProgressRing : public QWidget {
 public:
  TranslateProgressRing(double fraction, int size, ui::ColorScheme scheme, QWidget* parent);
  void setFraction(double fraction);
  // The fraction asked for, and the one drawn now (it moves towards the asked one).
  double fraction() const { return target_; }
  double shownFraction() const { return shown_; }
  // The arc drawn for a fraction: at least 0.001, at most the whole circle.
  static double arcFraction(double fraction);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ColorScheme scheme_;
  double target_;
  double shown_;
  QVariantAnimation ease_;
};

// The menu's 56 x 4 bar: a track capsule and a gradient capsule over `fraction` of it.
class ThinProgressBar : public QWidget {
 public:
  ThinProgressBar(double fraction, ui::ColorScheme scheme, QWidget* parent);
  double fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_;
  ui::ColorScheme scheme_;
};

// The first child widget of `within` that is a T (these pieces carry no meta-object of their own,
// so Qt's findChild cannot tell them).
template <class T>
T* findPart(const QObject* within) {
  if (!within) return nullptr;
  for (QWidget* child : within->findChildren<QWidget*>())
    if (auto* found = dynamic_cast<T*>(child)) return found;
  return nullptr;
}

// A fixed gap in a row or column.
QWidget* gap(int width, int height, QWidget* parent);

}  // namespace kelvane::local_parts
