/*
 * Turns the colour descriptions of color_value.h into QColor and QLinearGradient. A hex text goes
 * from color() to cachedHexColor, which calls parseHexColor on a miss and keeps the result in one
 * map shared by the process. Named colours and white levels are computed afresh and bypass that
 * map. tokenLinearGradient resolves each stop through color(), so it is bound to the GUI thread as
 * well.
 */
#include "color_value.h"

#include <QCoreApplication>
#include <QString>
#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace kelvane::ui {

namespace {

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns -1 for anything that is not a hex digit; scanHex relies on that to find the end of the
// number.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters as a reader counts them (grapheme clusters); plain ASCII is one byte each.
qsizetype characterCount(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return static_cast<qsizetype>(text.size());
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  // The finder starts at position 0, and each step lands on the end of one cluster, so the steps
  // taken before -1 are the count.
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

// Leading white space (ASCII or any Unicode space) is skipped before the number.
std::string_view skipLeadingSpace(std::string_view text) {
  while (!text.empty()) {
    if (isAsciiSpace(text.front())) {
      text.remove_prefix(1);
      continue;
    }
    if (static_cast<unsigned char>(text.front()) < 0x80) break;
    // One UTF-8 sequence: is it a space or line separator?
    const unsigned char lead = static_cast<unsigned char>(text.front());
    // The lead byte gives the length of the sequence: U+3000 is E3 80 80, so 0xE3 means three
    // bytes, which decode to one space and are dropped together. A stray continuation byte counts
    // as length 1, decodes to the replacement character and ends the skipping.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > text.size()) break;
    const QString ch = QString::fromUtf8(text.data(), static_cast<qsizetype>(length));
    if (ch.size() != 1 || !ch.front().isSpace()) break;
    text.remove_prefix(length);
  }
  return text;
}

std::uint64_t scanHex(std::string_view text) {
  text = skipLeadingSpace(text);
  // The prefix is dropped only when a hex digit follows it. A bare "0x" keeps its 0, the scan
  // stops at the x, and the result is still 0.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigit(text[2]) >= 0)
    text.remove_prefix(2);
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0) break;
    // Tested before the shift: if any of the top four bits is already set, shifting by one more
    // digit would lose it. Leading zeros never trigger this, however many there are.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return overflow ? std::numeric_limits<std::uint64_t>::max() : value;
}

// Masks each channel to its low byte, so callers can pass the shifted number without trimming it.
// Alpha is already a fraction from 0 to 1.
QColor fromBytes(std::uint64_t r, std::uint64_t g, std::uint64_t b, double alpha) {
  return QColor::fromRgbF(static_cast<float>((r & 0xFF) / 255.0), static_cast<float>((g & 0xFF) / 255.0),
                          static_cast<float>((b & 0xFF) / 255.0), static_cast<float>(alpha));
}

QColor namedColor(KVNamedColorValue name) {
  switch (name) {
    case KVNamedColorValue::white: return QColor::fromRgbF(1, 1, 1, 1);
    case KVNamedColorValue::black: return QColor::fromRgbF(0, 0, 0, 1);
    case KVNamedColorValue::clear: return QColor::fromRgbF(0, 0, 0, 0);
  }
  return QColor::fromRgbF(0, 0, 0, 1);
}

// Multiplies the alpha the colour already has, where ColorPair::in replaces it: a hex text ending
// in alpha 80 (about 0.5) at opacity 0.5 comes out at about 0.25.
QColor withAlphaTimes(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
  return color;
}

// Being transparent, together with std::equal_to<>, lets find() take a string_view without
// building a std::string for each lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Only the GUI thread touches the cache, so it needs no lock.
std::unordered_map<std::string, QColor, TextHash, std::equal_to<>>& hexCache() {
  static std::unordered_map<std::string, QColor, TextHash, std::equal_to<>> cache;
  // Checked in debug builds only; before the application object exists any thread passes.
  Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
  return cache;
}

}  // namespace

QColor parseHexColor(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  while (!text.empty() && text.back() == '#') text.remove_suffix(1);
  const std::uint64_t v = scanHex(text);
  // "FF800040" gives red FF, green 80, blue 00 and alpha 40, which is 64/255 or about 0.25. "FFF"
  // takes the other branch as 000FFF: red 00, green 0F, blue FF.
  if (characterCount(text) == 8) return fromBytes(v >> 24, v >> 16, v >> 8, (v & 0xFF) / 255.0);
  return fromBytes(v >> 16, v >> 8, v, 1.0);
}

QColor cachedHexColor(std::string_view text) {
  auto& cache = hexCache();
  if (auto it = cache.find(text); it != cache.end()) return it->second;
  const QColor color = parseHexColor(text);
  cache.emplace(std::string(text), color);
  return color;
}

bool hexCacheContains(std::string_view text) { return hexCache().find(text) != hexCache().end(); }

QColor KVColorValue::color() const {
  // One overload per alternative of the variant: an alternative added without an overload here
  // stops std::visit from compiling.
  struct Resolve {
    QColor operator()(const Hex& v) const { return cachedHexColor(v.text); }
    QColor operator()(const HexOpacity& v) const { return withAlphaTimes(cachedHexColor(v.text), v.opacity); }
    QColor operator()(const White& v) const {
      const float level = static_cast<float>(std::clamp(v.level, 0.0, 1.0));
      return QColor::fromRgbF(level, level, level, static_cast<float>(std::clamp(v.opacity, 0.0, 1.0)));
    }
    QColor operator()(const Named& v) const { return namedColor(v.name); }
    QColor operator()(const NamedOpacity& v) const { return withAlphaTimes(namedColor(v.name), v.opacity); }
  };
  return std::visit(Resolve{}, value);
}

QLinearGradient tokenLinearGradient(const KVGradientValue& value) {
  QLinearGradient gradient(value.startPoint, value.endPoint);
  gradient.setCoordinateMode(QGradient::ObjectMode);
  QGradientStops stops;
  const auto n = value.stops.size();
  // Without locations three stops land at 0, 0.5 and 1. A single stop stays at 0, and the n > 1
  // test keeps it from dividing by zero.
  for (std::size_t i = 0; i < n; ++i) {
    const QColor color = value.stops[i].color.color();
    double at = 0.0;
    if (value.useLocations)
      at = std::clamp(value.stops[i].location, 0.0, 1.0);
    else if (n > 1)
      at = static_cast<double>(i) / static_cast<double>(n - 1);
    stops.append({at, color});
  }
  // Locations may come in any order, while Qt wants stops ascending. The sort is stable, so stops
  // that share a location, or were clamped to the same end, keep their given order.
  if (value.useLocations)
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Qt reads "no stops" as black to white; an empty gradient draws nothing here.
  if (stops.isEmpty()) stops = {{0.0, Qt::transparent}, {1.0, Qt::transparent}};
  // A lone stop is repeated at the end, giving a flat fill of its colour.
  if (stops.size() == 1) stops.append({1.0, stops.front().second});
  gradient.setStops(stops);
  return gradient;
}

}  // namespace kelvane::ui
