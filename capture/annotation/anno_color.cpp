/*
 * Converts annotation colours between text, hue/saturation/brightness and QColor, with two ways of
 * reading text. normalizeHex is strict and rejects whatever is not six digits, and hexToHSB builds
 * on it. cgColorFromHex is lenient and always yields a colour, so drawing never has to handle a
 * failure; isLightColor builds on that one. The functions keep no state.
 */
#include "anno_color.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvane {

namespace {

QString stripHashes(QString s) {
  while (s.startsWith(QLatin1Char('#'))) s.remove(0, 1);
  while (s.endsWith(QLatin1Char('#'))) s.chop(1);
  return s;
}

int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// A hexadecimal scanner over the text's start: leading white space, an optional 0x prefix, digits
// up to the first other character; saturates at all ones.
std::uint64_t scanHex(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s.at(i).isSpace()) ++i;
  // The prefix counts only with a digit after it. "0x1F" skips two characters and reads 31, while
  // "0xZ" reads the 0 and stops at the x.
  const bool prefixed = i + 2 < s.size() && s.at(i) == QLatin1Char('0') &&
                        (s.at(i + 1) == QLatin1Char('x') || s.at(i + 1) == QLatin1Char('X')) &&
                        hexDigit(s.at(i + 2)) >= 0;
  if (prefixed) i += 2;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    const int d = hexDigit(s.at(i));
    if (d < 0) break;
    // Tested before the shift: a value above this limit has bits in its top four places, which the
    // shift would push out.
    if (value > (UINT64_MAX >> 4)) overflow = true;
    value = (value << 4) | static_cast<std::uint64_t>(d);
  }
  return overflow ? UINT64_MAX : value;
}

int channelByte(double c) {
  // A NaN fails ordinary comparisons and lround has no defined result for it, so it is caught
  // here.
  if (!std::isfinite(c) || c <= 0) return 0;
  return static_cast<int>(std::lround(std::min(c, 1.0) * 255.0));
}

}  // namespace

std::optional<QString> normalizeHex(const QString& input) {
  const QString body = stripHashes(input.trimmed()).toUpper();
  if (body.size() != 6) return std::nullopt;
  for (QChar c : body)
    if (hexDigit(c) < 0) return std::nullopt;
  return QLatin1Char('#') + body;
}

QString hsbToHex(double hue, double saturation, double brightness) {
  if (!std::isfinite(hue)) hue = 0;
  const double h = (hue - std::floor(hue)) * 6.0;
  const double whole = std::floor(h);
  // A tiny negative hue such as -1e-20 rounds to a fraction of exactly 1, which makes h 6; the
  // modulo brings that back to sector 0.
  const int i = static_cast<int>(whole) % 6;
  const double f = h - whole;
  const double v = brightness, s = saturation;
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  double r = 0, g = 0, b = 0;
  switch (i) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
  return QStringLiteral("#%1%2%3")
      .arg(channelByte(r), 2, 16, QLatin1Char('0'))
      .arg(channelByte(g), 2, 16, QLatin1Char('0'))
      .arg(channelByte(b), 2, 16, QLatin1Char('0'))
      .toUpper();
}

std::optional<KVHSB> hexToHSB(const QString& hex) {
  const auto canonical = normalizeHex(hex);
  if (!canonical) return std::nullopt;
  // Cannot fail, since normalizeHex has left exactly six digits after the "#".
  const std::uint32_t rgb = canonical->mid(1).toUInt(nullptr, 16);
  const double r = ((rgb >> 16) & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0, b = (rgb & 0xFF) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double delta = mx - mn;
  double hue = 0;
  if (delta > 0) {
    if (mx == r)
      hue = std::fmod((g - b) / delta, 6.0);
    else if (mx == g)
      hue = (b - r) / delta + 2;
    else
      hue = (r - g) / delta + 4;
    hue /= 6;
    // fmod keeps the sign, so reds leaning to blue come out negative: "#FF0080" gives about -0.084
    // and becomes 0.916.
    if (hue < 0) hue += 1;
  }
  return KVHSB{hue, mx == 0 ? 0.0 : delta / mx, mx};
}

QColor cgColorFromHex(const QString& hex, double alpha) {
  // "#12" is read as 0x000012, a dark blue, and "#11223344" keeps its low 24 bits, 223344.
  const std::uint64_t value = scanHex(stripHashes(hex));
  QColor color =
      QColor::fromRgbF(((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f, (value & 0xFF) / 255.0f,
                       static_cast<float>(std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0));
  return color;
}

bool isLightColor(const QString& hex) {
  const QColor c = cgColorFromHex(hex);
  // Pure green reaches 0.7152 and counts as light; pure red, at 0.2126, does not.
  return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF() > 0.6;
}

}  // namespace kelvane
