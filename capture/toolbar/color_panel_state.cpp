/*
 * Keeps hue, saturation and brightness as fractions beside the hex text shown for them. Drags turn
 * pointer positions into fractions and rewrite the text, while commitHexText() goes the other way.
 * Between an edit of the text and its commit the two may differ.
 */
#include "color_panel_state.h"

#include <cmath>
#include <utility>

#include "anno_color.h"

namespace kelvane {

namespace {

// A quotient of a length by an area side; a side of 0 or less leaves the position at the start.
double quotient(double length, double side) {
  // Written as a negated comparison so that a NaN side is caught too.
  if (!(side > 0) || std::isnan(length)) return 0;
  return length / side;
}

}  // namespace

// An unreadable colour starts as pure red, in the values and in the text alike.
CustomColorState CustomColorState::fromHostColor(const QString& hex, double areaWidth, double areaHeight) {
  const std::optional<KVHSB> hsb = hexToHSB(hex);
  const KVHSB start = hsb.value_or(KVHSB{0, 1, 1});
  return CustomColorState(start.hue, start.saturation, start.brightness,
                          normalizeHex(hex).value_or(QStringLiteral("#FF0000")), areaWidth, areaHeight);
}

CustomColorState::CustomColorState(double hue, double sat, double bri, QString hexText, double areaWidth,
                                   double areaHeight)
    : hue_(hue), sat_(sat), bri_(bri), hexText_(std::move(hexText)), w_(areaWidth), h_(areaHeight) {}

QString CustomColorState::currentHex() const { return hsbToHex(hue_, sat_, bri_); }

QString CustomColorState::dragArea(QPointF point) {
  const double sx = quotient(point.x(), w_);
  sat_ = sx <= 0 ? 0 : (sx > 1 ? 1 : sx);
  const double by = quotient(point.y(), h_);
  bri_ = by <= 0 ? 1 : 1 - std::min(by, 1.0);
  hexText_ = currentHex();
  return hexText_;
}

// Stops at 0.999 because a hue of 1 is the same red as 0.
QString CustomColorState::dragHue(double x) {
  const double hx = quotient(x, w_);
  hue_ = hx <= 0 ? 0 : (hx > 0.999 ? 0.999 : hx);
  hexText_ = currentHex();
  return hexText_;
}

// Unreadable text is replaced by the current colour's and leaves the values alone.
std::optional<QString> CustomColorState::commitHexText() {
  const std::optional<QString> normalized = normalizeHex(hexText_);
  const std::optional<KVHSB> hsb = normalized ? hexToHSB(*normalized) : std::nullopt;
  if (!hsb) {
    hexText_ = currentHex();
    return std::nullopt;
  }
  hue_ = hsb->hue;
  sat_ = hsb->saturation;
  bri_ = hsb->brightness;
  hexText_ = *normalized;
  return hexText_;
}

}  // namespace kelvane

namespace kelvane {

// The end is included: from 0 to 0.3 by 0.1 the quotient falls just under 3, and the added 1e-9
// still yields 4 colours.
std::vector<QColor> hueSpectrumColors(double start, double end, double step) {
  std::vector<QColor> colors;
  if (!(step > 0) || !std::isfinite(start) || !std::isfinite(end) || end < start) return colors;
  // Counted by index so that repeated additions of an inexact step do not miss the end.
  const auto count = static_cast<long>(std::floor((end - start) / step + 1e-9)) + 1;
  for (long i = 0; i < count; ++i) {
    const double hue = start + static_cast<double>(i) * step;
    colors.push_back(cgColorFromHex(hsbToHex(hue, 1, 1)));
  }
  return colors;
}

}  // namespace kelvane
