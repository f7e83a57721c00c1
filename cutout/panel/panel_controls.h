// The pieces the side panel is built from: the card, painted buttons with hover feedback, texts
// that take their colour from the scheme when painted, and sliders over a real-valued range that
// report the start and end of every change made by the user.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QSlider>
#include <QWidget>

#include <functional>

#include "hover.h"
#include "panel_style.h"

namespace kelvane::cutout::panel {

// A rounded card: fill at 0.9, hairline border, the card shadow. Its content goes into layout(),
// which keeps 20 points of padding inside the card and the shadow's room outside it.
class Card : public QWidget {
 public:
  explicit Card(QWidget* parent);
  // The card's shape in widget coordinates.
  QRectF shape() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A text painted in a colour role (and an opacity) of the current scheme; sizes and wrapping are
// QLabel's.
class PanelText : public QLabel {
 public:
  PanelText(const QString& text, double size, QFont::Weight weight, Role role, QWidget* parent,
            bool monospaced = false);
  void setRole(Role role, double opacity = 1);
  Role role() const { return role_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Role role_;
  double opacity_ = 1;
};

// A plain button drawn by a function. Disabled buttons get the locked hover (no highlight, no
// hand cursor).
class PaintedButton : public QAbstractButton {
  Q_OBJECT
 public:
  using Paint = std::function<void(QPainter&, const QRectF&, const PaintedButton&)>;
  PaintedButton(QSize size, Paint paint, QWidget* parent, double hoverRadius, bool highlight);
  // A fixed height and any width from `minimumWidth` on.
  void setFlexibleWidth(int minimumWidth);
  void setActive(bool enabled);
  void setHighlight(bool highlight);
  ui::HoverTracker* hover() const { return hover_; }
  QSize sizeHint() const override { return hint_; }
  // Whether the button shows a selected choice (reported to accessibility as checked); a click
  // never changes it, syncSelected() does.
  void setSelectedWhen(std::function<bool()> selected);
  void syncSelected();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}

 private:
  Paint paint_;
  std::function<bool()> selected_;
  QSize hint_;
  ui::HoverTracker* hover_;
  bool highlight_;
};

// A horizontal slider over [minimum, maximum] in `steps` integer steps, tinted with the accent.
// valueEdited() follows every change made by the user; editingChanged(true) comes before the
// first of them and editingChanged(false) after the last, for a drag, a click on the track, a key
// (arrows, page steps, home and end) and a wheel turn alike. setDisplayedValue() from code sends
// nothing.
class EditingSlider : public QSlider {
  Q_OBJECT
 public:
  EditingSlider(double minimum, double maximum, int steps, QWidget* parent);
  void setDisplayedValue(double value);
  double realValue() const;
  bool editing() const { return editing_; }
  // Takes the accent of the current scheme.
  void refreshStyle();

 signals:
  void valueEdited(double value);
  void editingChanged(bool editing);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void begin();
  void end();

  double minimum_;
  double maximum_;
  int steps_;
  bool editing_ = false;
  bool mouseEditing_ = false;
  bool settingFromCode_ = false;
  QString styledFor_;
};

// A horizontal hairline in the border colour.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Paints a symbol of the bundled set centred in `rect` at `size` points.
void paintSymbol(QPainter& painter, const QString& name, const QRectF& rect, double size, const QColor& color);

}  // namespace kelvane::cutout::panel
