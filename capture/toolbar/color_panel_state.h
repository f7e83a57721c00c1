// The colour of the custom colour panel as hue, saturation and brightness, with the rules of its
// two drags and of the hex field. The widget forwards pointer positions and Return here and fires
// its change signal with what comes back.
#pragma once

#include <QPointF>
#include <QString>

#include <QColor>

#include <optional>
#include <vector>

namespace kelvane {

class CustomColorState {
 public:
  // The starting colour of a host colour string: its hue, saturation and brightness, or pure red
  // when the string is no colour; the hex field starts with the normalised string ("#FF0000").
  static CustomColorState fromHostColor(const QString& hex, double areaWidth = 176, double areaHeight = 112);

  CustomColorState(double hue, double sat, double bri, QString hexText, double areaWidth, double areaHeight);

  double hue() const { return hue_; }
  double sat() const { return sat_; }
  double bri() const { return bri_; }
  double areaWidth() const { return w_; }
  double areaHeight() const { return h_; }
  const QString& hexText() const { return hexText_; }
  // The colour the panel stands for, "#RRGGBB" in upper case; the swatch and markers show it.
  QString currentHex() const;

  // Typing only changes the text; the colour stays until the text is committed.
  void setHexText(const QString& text) { hexText_ = text; }

  // A press or move on the saturation/brightness area, in the area's coordinates (y downwards).
  // Returns the colour to report.
  QString dragArea(QPointF point);
  // A press or move on the hue bar; x in the bar's coordinates. The right end stops at 0.999 so
  // it does not wrap round to red.
  QString dragHue(double x);
  // Return in the hex field: an accepted colour is taken and returned; anything else puts
  // currentHex back into the field and returns none.
  std::optional<QString> commitHexText();

 private:
  double hue_;
  double sat_;
  double bri_;
  QString hexText_;
  double w_;
  double h_;
};

}  // namespace kelvane

namespace kelvane {

// Colours of full saturation and brightness at the hues start, start + step, ... up to and
// including `end` when a step lands on it; 0 to 1 by 1/6 gives seven colours, red to red.
std::vector<QColor> hueSpectrumColors(double start, double end, double step);

}  // namespace kelvane
