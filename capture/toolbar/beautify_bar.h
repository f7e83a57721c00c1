// The frame every secondary bar wears, and the beautify bar: corner radius, shadow and padding of
// the capture's frame, each on a slider, with a reset button.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <array>

#include "anno_model.h"
#include "binding.h"
#include "shadow.h"
#include "theme.h"

namespace kelvane::toolbar {

// A rounded, slightly translucent card with a hairline border and a soft shadow around a bar's row
// of controls. It always takes the row's ideal size. Where no compositor runs the card is opaque:
// the capture beneath must not show through its text.
class SecondaryBarChrome : public QWidget {
 public:
  SecondaryBarChrome(ui::ColorScheme scheme, QWidget* parent = nullptr);
  // The row the bar fills with its controls.
  QWidget* row() const { return row_; }
  QRectF cardRect() const;
  // The card is filled in full (no compositor ran when the bar was made).
  bool opaque() const { return opaque_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::KVShadowList shadow() const;
  ui::ColorScheme scheme_;
  QMargins shadowRoom_;
  QWidget* row_;
  bool opaque_;
};

// A bar's label: the localised text of `key`, 13 regular in the secondary text colour.
QLabel* secondaryBarLabel(const QString& key, ui::ColorScheme scheme, QWidget* parent);

// A labelled slider of a bar: label, slider `sliderWidth` wide (pointing hand, no focus) and a
// right-aligned monospaced value `valueWidth` wide, 8 apart.
struct BarSliderRow {
  QHBoxLayout* layout;
  QSlider* slider;
  QLabel* value;
};
BarSliderRow secondaryBarSliderRow(const QString& labelKey, int sliderWidth, int valueWidth, ui::ColorScheme scheme,
                                   QWidget* parent);

class BeautifyBar : public SecondaryBarChrome {
 public:
  enum Setting { radius, shadow, padding };
  static constexpr std::array<double, 3> kUpperBounds = {40, 60, 80};
  // Slider steps per point, so that a slider is continuous for the eye.
  static constexpr int kSliderScale = 100;

  // The host calls refresh() whenever the bound record changes by other means.
  BeautifyBar(ui::KVBinding<KVBeautify> beautify, ui::ColorScheme scheme, QWidget* parent = nullptr);

  void refresh();
  QSlider* slider(Setting setting) const { return sliders_[setting]; }
  QLabel* valueLabel(Setting setting) const { return values_[setting]; }
  QPushButton* resetButton() const { return reset_; }

  // A slider position in points: written rounded to the nearest whole number.
  void setSliderValue(Setting setting, double points);
  void resetBeautify();

 private:
  ui::KVBinding<KVBeautify> beautify_;
  ui::ColorScheme scheme_;
  std::array<QSlider*, 3> sliders_{};
  std::array<QLabel*, 3> values_{};
  QPushButton* reset_ = nullptr;
};

}  // namespace kelvane::toolbar
