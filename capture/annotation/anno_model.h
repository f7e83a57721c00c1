// The values every annotation surface shares: the tools, one annotation item and the rule for
// keeping a freshly drawn one, the watermark and beautify settings with their stored JSON, the
// style-bar kinds, the two palettes and the user's custom colour.
//
// Geometry is in points, top-left origin, y downwards, in the space of the image being annotated.
// Colours travel as "#RRGGBB" strings and become drawing colours only when drawn (anno_color.h).
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <vector>

#include "preferences.h"

namespace kelvane {

enum class KVAnnoTool { rect, ellipse, arrow, pen, highlight, text, number, mosaic };

// Every tool in order.
inline constexpr std::array<KVAnnoTool, 8> kAllAnnoTools = {
    KVAnnoTool::rect,      KVAnnoTool::ellipse, KVAnnoTool::arrow,  KVAnnoTool::pen,
    KVAnnoTool::highlight, KVAnnoTool::text,    KVAnnoTool::number, KVAnnoTool::mosaic};

// The tool's name, which is also its stored form ("rect", "ellipse", ...).
QString annoToolRawValue(KVAnnoTool tool);
// Exactly one of the eight names; anything else (another letter case, "") is none.
std::optional<KVAnnoTool> annoToolFromRawValue(const QString& raw);

struct KVAnnoItem {
  QUuid id = QUuid::createUuid();
  KVAnnoTool tool = KVAnnoTool::rect;
  QString colorHex;
  double lineWidth = 0;
  // May have a negative width or height; drawing standardises it.
  QRectF rect;
  QPointF start;
  QPointF end;
  std::vector<QPointF> points;
  // Top-left of a text box, or of the 26 x 26 badge of a number callout.
  QPointF position;
  QString text;
  double fontSize = 0;
  double maxWidth = 0;
  int number = 0;
  QString note;
  // Offset of the note card's top-left corner from the badge centre; none: no card.
  std::optional<QPointF> noteOffset;
  double mosaicBlock = 0;
  double cornerRadius = 0;
  // 0 none, 1 light, 2 strong; any other non-zero level draws as 1.
  int textShadow = 0;

  // All eighteen fields with exact floating-point equality (a NaN equals nothing; Qt's own point
  // and rectangle comparisons are fuzzy, so they are not used). Rectangles compare standardised.
  bool operator==(const KVAnnoItem& other) const;

  // Whether a freshly drawn item is worth adding.
  bool isMeaningful() const;
};

struct KVWatermark {
  QString text;
  QString colorHex;
  double opacity = 0.2;  // kept within 0.05 ... 0.6 when loaded
  int sizeIndex = 1;     // 0 small, 1 medium, 2 large; others draw as the nearest step
  bool operator==(const KVWatermark&) const = default;

  // The stored watermark with its loading rules, else the defaults.
  static KVWatermark load(const Preferences& preferences = Preferences::standard());
  // Stores it as JSON; a value JSON cannot hold (a non-finite opacity) stores nothing.
  void save(Preferences preferences = Preferences::standard()) const;

  // Compact JSON, keys in field order; none when a number is not finite.
  std::optional<QByteArray> encoded() const;
  // Every key with its type, else none.
  static std::optional<KVWatermark> decoded(const QByteArray& json);
};

// Zero everywhere means the frame is off.
struct KVBeautify {
  double radius = 0;
  double shadow = 0;
  double padding = 0;
  bool operator==(const KVBeautify&) const = default;

  // Frames a finished image of `scale` pixels per point: rounded corners, a transparent margin and
  // a soft shadow (anno_renderer.cpp). The same image comes back when every setting is zero or
  // framing fails.
  QImage apply(const QImage& image, double scale) const;

  // The stored radius and shadow with padding 0 (padding is not restored); zeros when nothing
  // readable is stored.
  static KVBeautify load(const Preferences& preferences = Preferences::standard());
  void save(Preferences preferences = Preferences::standard()) const;

  std::optional<QByteArray> encoded() const;
  static std::optional<KVBeautify> decoded(const QByteArray& json);
};

enum class KVStyleKind { shape, highlight, text, number, mosaic };

// The style bar of a tool.
KVStyleKind styleKindForTool(KVAnnoTool tool);

// The five colours offered for items; the first is the default item colour.
const std::array<QString, 5>& annotationPalette();
// "#8A94A6", the annotation palette, "#FFFFFF"; the first is the default watermark colour.
const std::array<QString, 7>& watermarkPalette();

inline const QString kWatermarkPreferenceKey = QStringLiteral("ai.kelvane.screenshot.watermark.v2");
inline const QString kBeautifyPreferenceKey = QStringLiteral("ai.kelvane.screenshot.beautify.v1");
inline const QString kCustomColorPreferenceKey = QStringLiteral("ai.kelvane.screenshot.customColor.v1");

// The stored custom colour, canonical; none when absent or not a colour.
std::optional<QString> loadCustomColor(const Preferences& preferences = Preferences::standard());

}  // namespace kelvane
