// The floating card in which the user picks a colour of their own: a saturation/brightness area,
// a hue bar, and a hex field beside a swatch. Every drag move and every accepted hex entry is
// reported through colorChanged as "#RRGGBB".
#pragma once

#include <QLineEdit>
#include <QWidget>

#include "color_panel_state.h"
#include "shadow.h"
#include "theme.h"

namespace kelvane::toolbar {

class CustomColorPanel : public QWidget {
  Q_OBJECT
 public:
  CustomColorPanel(ui::ColorScheme scheme, CustomColorState state, QWidget* parent = nullptr);

  const CustomColorState& state() const { return state_; }
  QLineEdit* hexField() const { return field_; }
  // The area and the hue bar in this widget's coordinates.
  QRectF areaRect() const;
  QRectF hueBarRect() const;
  QRectF swatchRect() const;
  // The card's rectangle inside the widget (the rest is room for its shadow).
  QRectF cardRect() const;

 signals:
  void colorChanged(const QString& hex);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  enum class Drag { none, area, hue };
  void dragTo(QPointF point);
  void commitHex();
  void showState();
  ui::KVShadowList cardShadow() const;

  ui::ColorScheme scheme_;
  CustomColorState state_;
  QLineEdit* field_;
  QMargins shadowRoom_;
  Drag drag_ = Drag::none;
};

}  // namespace kelvane::toolbar
