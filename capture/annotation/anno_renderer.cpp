#include "anno_renderer.h"

#include <QColorSpace>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "anno_color.h"
#include "blur.h"
#include "capped_image.h"
#include "image_buffer.h"
#include "number_callouts.h"
#include "shadow.h"
#include "text.h"

namespace kelvane {

namespace {

bool finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Text is laid out at one reference size and its outlines scaled, so fractional font sizes keep
// their exact proportions (Qt rounds pixel sizes to whole pixels).
constexpr double kReferenceSize = 100;
constexpr double kLineHeightFactor = 1.32;

QFont annotationFont() { return ui::uiFont(kReferenceSize, QFont::Bold); }

// The glyph outlines of a text item at its font size, with their origin at the box's top-left
// corner, and the laid-out size.
struct LaidOutText {
  QPainterPath glyphs;
  QSizeF size;
};

LaidOutText layOutAnnotationTextAnew(const QString& text, double fontSize, double maxWidth) {
  const double k = fontSize / kReferenceSize;
  // Without a positive limit a line is as long as its text.
  const double width = maxWidth > 0 && std::isfinite(maxWidth) ? maxWidth / k : 1e7;
  QTextLayout layout;
  const QSizeF size =
      layoutWithFixedLineHeight(layout, text, annotationFont(), width, kLineHeightFactor * kReferenceSize);
  QPainterPath glyphs;
  glyphs.setFillRule(Qt::WindingFill);
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont font = run.rawFont();
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < indexes.size(); ++i) {
      QPainterPath glyph = font.pathForGlyph(indexes[i]);
      glyph.translate(positions[i]);
      glyphs.addPath(glyph);
    }
  }
  return {QTransform::fromScale(k, k).map(glyphs), size * k};
}

// Laying out and taking the glyph outlines is the larger part of drawing a text item, and the same
// texts are drawn over and over (every repaint of the canvas while editing, then the flattened
// capture): the latest layouts are kept, per thread.
LaidOutText layOutAnnotationText(const QString& text, double fontSize, double maxWidth) {
  if (text.isEmpty() || !(fontSize > 0) || !std::isfinite(fontSize)) return {};
  struct Entry {
    QString text;
    double fontSize, maxWidth;
    LaidOutText layout;
  };
  constexpr std::size_t kKept = 64;
  thread_local std::vector<Entry> recent;
  const auto same = [&](const Entry& e) {
    return e.fontSize == fontSize && (e.maxWidth == maxWidth || (std::isnan(e.maxWidth) && std::isnan(maxWidth))) &&
           e.text == text;
  };
  if (auto hit = std::find_if(recent.begin(), recent.end(), same); hit != recent.end()) {
    std::rotate(recent.begin(), hit, hit + 1);  // most recent first
    return recent.front().layout;
  }
  LaidOutText made = layOutAnnotationTextAnew(text, fontSize, maxWidth);
  if (recent.size() == kKept) recent.pop_back();
  recent.insert(recent.begin(), Entry{text, fontSize, maxWidth, made});
  return made;
}

QColor haloColor(const QString& colorHex) {
  return isLightColor(colorHex) ? cgColorFromHex(QStringLiteral("#101418"), 0.92)
                                : cgColorFromHex(QStringLiteral("#FFFFFF"), 0.95);
}

// The glow behind text: the glyphs' outline stroked `width` wide with round joins, under a soft
// shadow of itself. The fill drawn over it hides the outline's inner half, so the outer half is
// what shows: the glyphs' coverage grown by half the width, made in device pixels (a grey-level
// dilation, far cheaper than filling a stroked outline of many curves).
void drawHalo(QPainter& painter, const QPainterPath& glyphs, double width, const QColor& color,
              const QColor& shadowColor, double blurRadius) {
  const ui::KVDeviceSpace space = ui::KVDeviceSpace::of(painter);
  const double grow = width / 2 * space.scale;
  const double sigma = blurRadius / 2 * space.scale;
  const double reach = grow + 3 * sigma + 1;
  const QPainterPath devicePath = space.toDevice.map(glyphs);
  const QRect pixels = (devicePath.boundingRect().adjusted(-grow - 1, -grow - 1, grow + 1, grow + 1) &
                        space.visible.adjusted(-reach, -reach, reach, reach))
                           .toAlignedRect();
  if (pixels.isEmpty() || !std::isfinite(grow) || !std::isfinite(sigma)) return;
  QImage mask(pixels.size(), QImage::Format_Alpha8);
  if (mask.isNull()) return;
  mask.fill(0);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(devicePath.translated(-pixels.topLeft()));
  }
  ui::dilateDisk(mask, grow);
  const ui::KVBlurredShadow shadow = ui::blurredShadow(
      mask.size(), [&](QPainter& p) { p.drawImage(0, 0, mask); }, sigma, shadowColor);
  if (!shadow.image.isNull()) space.draw(painter, shadow.image, shadow.area(pixels.topLeft()));
  QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
  if (tinted.isNull()) return;
  tinted.fill(color);
  {
    QPainter p(&tinted);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
  }
  space.draw(painter, tinted, QRectF(pixels));
}

void strokeShape(const KVAnnoItem& item, QPainter& painter, bool ellipse) {
  const double w = item.lineWidth;
  if (!(w > 0) || !std::isfinite(w)) return;
  const QRectF inset = item.rect.normalized().adjusted(w / 2, w / 2, -w / 2, -w / 2);
  // The stroke lies inside the dragged box; a box thinner than the line leaves no room for it.
  if (!(inset.width() >= 0) || !(inset.height() >= 0)) return;
  painter.save();
  painter.setPen(QPen(cgColorFromHex(item.colorHex), w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  painter.setBrush(Qt::NoBrush);
  if (ellipse)
    painter.drawEllipse(inset);
  else
    painter.drawRect(inset);
  painter.restore();
}

void drawArrow(const KVAnnoItem& item, QPainter& painter) {
  const auto outline = arrowOutline(item.start, item.end, item.lineWidth);
  if (!outline) return;
  const QColor color = cgColorFromHex(item.colorHex);
  QPainterPath body;
  body.setFillRule(Qt::WindingFill);
  body.addPolygon(QPolygonF(QList<QPointF>(outline->points.begin(), outline->points.end())));
  body.closeSubpath();
  QPainterPath head;
  head.moveTo(outline->points[1]);
  for (int i = 2; i <= 5; ++i) head.lineTo(outline->points[i]);
  painter.save();
  painter.fillPath(body, color);
  // Rounds the tip and the barbs and widens the head a little.
  painter.strokePath(head, QPen(color, outline->strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
  painter.restore();
}

void drawPen(const KVAnnoItem& item, QPainter& painter) {
  if (item.points.size() < 2 || !(item.lineWidth > 0)) return;
  painter.save();
  painter.setPen(QPen(cgColorFromHex(item.colorHex), item.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  // Segment by segment (round caps make the round joins; the colour is opaque, so overlaps do not
  // show): a long stroke that crosses itself many times stays cheap, where one outline of the
  // whole stroke grows costly to fill.
  for (std::size_t i = 1; i < item.points.size(); ++i) painter.drawLine(item.points[i - 1], item.points[i]);
  painter.restore();
}

}  // namespace

std::optional<KVArrowOutline> arrowOutline(QPointF start, QPointF end, double lineWidth) {
  const QPointF d = end - start;
  const double length = std::hypot(d.x(), d.y());
  if (!(length >= 1) || !std::isfinite(length) || !std::isfinite(lineWidth)) return std::nullopt;
  const double w = lineWidth;
  const QPointF u = d / length;
  const QPointF n(-u.y(), u.x());
  double headLength = std::max(4.5 * w + 8, 14.0);
  double shaftWidth = std::max(2.2 * w, 3.5);
  double halfHead = 0.58 * headLength;
  if (length < 1.6 * headLength) {
    const double f = length / (1.6 * headLength);
    headLength *= f;
    halfHead *= f;
    shaftWidth = std::min(0.8 * halfHead, shaftWidth);
  }
  const double base = length - headLength;
  const double tail = std::max(0.45 * w, 1.5);
  const double cap = std::min(base / 2, tail / 2);
  const QPointF q = start + (base + 0.12 * headLength) * u;

  KVArrowOutline outline;
  auto& p = outline.points;
  p[0] = start + cap * u - (tail / 2) * n;
  p[1] = q - (shaftWidth / 2) * n;
  p[2] = start + base * u - halfHead * n;
  p[3] = start + length * u;
  p[4] = start + base * u + halfHead * n;
  p[5] = q + (shaftWidth / 2) * n;
  for (int i = 0; i < 8; ++i) {
    const double theta = std::numbers::pi / 2 - i * std::numbers::pi / 8;
    p[6 + i] = start + cap * (1 - std::cos(theta)) * u + (tail / 2) * std::sin(theta) * n;
  }
  outline.strokeWidth = std::max(0.6 * w, 2.0);
  return outline;
}

std::optional<KVTextHalo> textHaloForLevel(int level) {
  if (level == 0) return std::nullopt;
  if (level == 2) return KVTextHalo{28, 0.3, 0.5};
  return KVTextHalo{20, 0.16, 0.28};
}

QRectF textAnnotationBox(const KVAnnoItem& item) {
  if (item.tool != KVAnnoTool::text || item.text.isEmpty()) return QRectF(item.position, QSizeF(0, 0));
  const LaidOutText text = layOutAnnotationText(item.text, item.fontSize, item.maxWidth);
  return QRectF(item.position, QSizeF(std::ceil(text.size.width()) + 2, std::ceil(text.size.height()) + 2));
}

double textFirstBaselineOffset(double fontSize) {
  if (!(fontSize > 0) || !std::isfinite(fontSize)) return fontSize;
  QTextLayout layout(QStringLiteral("A"), annotationFont());
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1000);
  const double baseline = kLineHeightFactor * kReferenceSize - line.descent();
  layout.endLayout();
  return baseline * fontSize / kReferenceSize;
}

void drawTextAnnotation(const KVAnnoItem& item, QPainter& painter) {
  if (item.text.isEmpty()) return;
  const LaidOutText text = layOutAnnotationText(item.text, item.fontSize, item.maxWidth);
  if (text.glyphs.isEmpty()) return;
  const QPainterPath glyphs = text.glyphs.translated(item.position);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (const auto halo = textHaloForLevel(item.textShadow)) {
    const QColor color = haloColor(item.colorHex);
    drawHalo(painter, glyphs, halo->outlinePercent / 100 * item.fontSize, color,
             QColor::fromRgbF(0, 0, 0, halo->shadowAlpha * color.alphaF()), item.fontSize * halo->blurFactor);
  }
  painter.fillPath(glyphs, cgColorFromHex(item.colorHex));
  painter.restore();
}

void drawNumberCallout(const KVAnnoItem& item, QPainter& painter, const std::optional<QString>& placeholder,
                       bool selected) {
  const QPointF centre = item.position + QPointF(kCalloutBadgeSize / 2, kCalloutBadgeSize / 2);
  std::optional<QRectF> card;
  QString text;
  QString textColor = QStringLiteral("#1B2532");
  if (placeholder && item.noteOffset) {
    // The editing form: an empty note shows the placeholder, and a note shows as typed.
    text = item.note.isEmpty() ? *placeholder : item.note;
    if (item.note.isEmpty()) textColor = QStringLiteral("#8A94A6");
    card = QRectF(centre + *item.noteOffset, noteTextSize(text) + QSizeF(22, 14));
  } else if ((card = noteCardRect(item))) {
    text = item.note.trimmed();
  }

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (card) {
    QPainterPath body;
    body.addRoundedRect(*card, 9, 9);
    const std::optional<QPainterPath> tail = noteConnectorPath(*card, centre);
    QPainterPath both = body;
    both.setFillRule(Qt::WindingFill);
    if (tail) both.addPath(*tail);
    // One shadow for card and tail together, so they read as one shape.
    ui::paintPathShadow(painter, both, QColor::fromRgbF(0, 0, 0, 0.22), 10, QPointF(0, 2));
    painter.strokePath(both,
                       QPen(cgColorFromHex(QStringLiteral("#D2DAE6")), 2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    // The white fill covers the inner half of the outline and the seam between card and tail.
    painter.fillPath(body, Qt::white);
    if (tail) painter.fillPath(*tail, Qt::white);
    if (selected) {
      QPainterPath ring;
      ring.addRoundedRect(card->adjusted(-1.5, -1.5, 1.5, 1.5), 10.5, 10.5);
      painter.strokePath(ring, QPen(cgColorFromHex(QStringLiteral("#3D86F5")), 1.5));
    }
    if (!text.isEmpty()) drawNoteText(painter, noteAttributedString(text, textColor), card->topLeft() + QPointF(11, 7));
  }

  const QRectF badge(item.position, QSizeF(kCalloutBadgeSize, kCalloutBadgeSize));
  QPainterPath disc;
  disc.addEllipse(badge);
  ui::paintPathShadow(painter, disc, QColor::fromRgbF(0, 0, 0, 0.35), 4, QPointF(0, 1.5));
  painter.fillPath(disc, cgColorFromHex(item.colorHex));

  // The ink, not the line box, is centred, so digits sit optically centred whatever their ascent.
  QPainterPath digits;
  digits.addText(0, 0, ui::uiFont(14, QFont::ExtraBold), QString::number(item.number));
  const QPointF ink = digits.boundingRect().center();
  painter.fillPath(digits.translated(centre - ink), Qt::white);
  painter.restore();
}

double watermarkFontSize(int sizeIndex) {
  if (sizeIndex <= 0) return 14;
  if (sizeIndex == 1) return 20;
  return 28;
}

void drawWatermark(const KVWatermark& watermark, QPainter& painter, const QRectF& rect) {
  QString text = watermark.text.trimmed();
  if (text.isEmpty() || !(rect.width() > 0) || !(rect.height() > 0) || !finite({rect.width(), rect.height()})) return;
  // One line: inner line breaks show as spaces.
  text = withLineSeparators(text).replace(QChar::LineSeparator, QLatin1Char(' '));
  const double s = watermarkFontSize(watermark.sizeIndex);
  QTextLayout layout(text, ui::uiFont(s, QFont::DemiBold));
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1e7);
  layout.endLayout();
  const double tw = line.naturalTextWidth(), ascent = line.ascent(), descent = line.descent();
  const QList<QGlyphRun> runs = layout.glyphRuns();

  const double columnStep = tw + 6 * s, rowStep = 6 * s;
  const double reach = std::hypot(rect.width(), rect.height()) / 2;
  const int hc = static_cast<int>(std::ceil(reach / columnStep)), hr = static_cast<int>(std::ceil(reach / rowStep));

  painter.save();
  painter.setClipRect(rect, Qt::IntersectClip);
  painter.translate(rect.center());
  painter.rotate(-20);
  painter.setPen(cgColorFromHex(watermark.colorHex, watermark.opacity));
  for (int j = -(hr + 1); j <= hr + 1; ++j) {
    const double stagger = j % 2 != 0 ? columnStep / 2 : 0;
    const double baseline = j * rowStep + (ascent - descent) / 2;
    for (int i = -(hc + 1); i <= hc + 1; ++i) {
      // Glyph runs are placed with the line's top at the origin; the baseline is `ascent` below it.
      const QPointF origin(i * columnStep + stagger - tw / 2, baseline - ascent);
      for (const QGlyphRun& run : runs) painter.drawGlyphRun(origin, run);
    }
  }
  painter.restore();
}

namespace {

// Whether every pixel of `rect` of a premultiplied ARGB image is opaque.
bool opaqueWithin(const QImage& image, const QRect& rect) {
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y)) + rect.left();
    QRgb all = 0xffffffffu;
    for (int x = 0; x < rect.width(); ++x) all &= row[x];
    if (qAlpha(all) != 255) return false;
  }
  return true;
}

}  // namespace

QImage premultipliedCrop(const QImage& source, const QRect& rect) {
  QImage out = allocateImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  const QRect inside = rect & source.rect();
  // Rows are copied as they stand from the formats that need at most a per-pixel step; any other
  // is converted first (only the part that is used).
  const QImage::Format format = source.format();
  const bool direct = format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32 ||
                      format == QImage::Format_ARGB32;
  QImage converted;
  if (!direct && !inside.isEmpty()) {
    converted = source.copy(inside).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (converted.isNull()) return {};
  }
  const QImage& from = direct ? source : converted;
  const QPoint fromOrigin = direct ? inside.topLeft() : QPoint(0, 0);
  const QImage::Format fromFormat = direct ? format : QImage::Format_ARGB32_Premultiplied;
  const int left = inside.left() - rect.left(), count = inside.width();
  const std::size_t lineBytes = static_cast<std::size_t>(rect.width()) * 4;
  // Rows are reached from the buffer's start: scanLine() would count a detach on every call, from
  // every thread.
  uchar* const bits = out.bits();
  const qsizetype stride = out.bytesPerLine();
  const auto copyRows = [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
      const int sourceRow = rect.top() + y - inside.top();
      if (inside.isEmpty() || sourceRow < 0 || sourceRow >= inside.height()) {
        std::memset(line, 0, lineBytes);
        continue;
      }
      std::memset(line, 0, static_cast<std::size_t>(left) * 4);
      std::memset(line + left + count, 0, static_cast<std::size_t>(rect.width() - left - count) * 4);
      const QRgb* in = reinterpret_cast<const QRgb*>(from.constScanLine(fromOrigin.y() + sourceRow)) + fromOrigin.x();
      QRgb* target = line + left;
      switch (fromFormat) {
        case QImage::Format_RGB32:
          for (int x = 0; x < count; ++x) target[x] = in[x] | 0xff000000u;
          break;
        case QImage::Format_ARGB32:
          for (int x = 0; x < count; ++x) target[x] = qPremultiply(in[x]);
          break;
        default: std::memcpy(target, in, static_cast<std::size_t>(count) * 4); break;
      }
    }
  };
  // Large pictures are copied in bands on a few threads: the first writes into fresh memory cost
  // page faults that the system serves in parallel. Every row is written the same way whatever
  // the number of threads.
  constexpr int kRowsPerBand = 256;
  const unsigned threads =
      std::min<unsigned>({std::max(1u, std::thread::hardware_concurrency()), 4u,
                          static_cast<unsigned>((rect.height() + kRowsPerBand - 1) / kRowsPerBand)});
  if (threads <= 1 || lineBytes * static_cast<std::size_t>(rect.height()) < (std::size_t{8} << 20)) {
    copyRows(0, rect.height());
    return out;
  }
  std::vector<std::thread> helpers;
  const int band = (rect.height() + static_cast<int>(threads) - 1) / static_cast<int>(threads);
  for (unsigned i = 1; i < threads; ++i) {
    const int first = static_cast<int>(i) * band;
    if (first < rect.height()) helpers.emplace_back(copyRows, first, std::min(rect.height(), first + band));
  }
  copyRows(0, std::min(rect.height(), band));
  for (std::thread& helper : helpers) helper.join();
  return out;
}

std::optional<QSize> renderedPixelSize(const QRectF& selection, double scale) {
  if (!finite({selection.x(), selection.y(), selection.width(), selection.height(), scale})) return std::nullopt;
  const double w = std::round(selection.width() * scale), h = std::round(selection.height() * scale);
  if (!(w >= 1) || !(h >= 1) || !finite({w, h})) return std::nullopt;
  if (w * h > static_cast<double>(kMaxDecodedPixels)) return std::nullopt;
  return QSize(static_cast<int>(w), static_cast<int>(h));
}

QImage renderAnnotatedImage(const KVRenderInput& input) {
  if (!finite({input.pointWidth, input.pointHeight, input.spotlightDim}) || !(input.scale > 0)) return {};
  const auto size = renderedPixelSize(input.selection, input.scale);
  if (!size) return {};
  // The display lies on whole pixels of the output at its own size in the usual case: then it is
  // the output's start as it stands, copied without a painter.
  const double originX = input.selection.x() * input.scale, originY = input.selection.y() * input.scale;
  const bool pixelAligned = double(input.image.width()) == input.pointWidth * input.scale &&
                            double(input.image.height()) == input.pointHeight * input.scale &&
                            originX == std::round(originX) && originY == std::round(originY) &&
                            std::abs(originX) < 1e9 && std::abs(originY) < 1e9;
  QImage out;
  if (pixelAligned) {
    out = premultipliedCrop(input.image, QRect(QPoint(int(originX), int(originY)), *size));
  } else {
    out = allocateImage(*size, QImage::Format_ARGB32_Premultiplied);
    if (!out.isNull()) out.fill(Qt::transparent);
  }
  if (out.isNull()) return {};
  out.setColorSpace(QColorSpace::SRgb);

  const QTransform toPixels =
      QTransform::fromScale(input.scale, input.scale).translate(-input.selection.x(), -input.selection.y());
  QPainter painter(&out);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  painter.setTransform(toPixels);
  if (!pixelAligned) painter.drawImage(QRectF(0, 0, input.pointWidth, input.pointHeight), input.image);

  drawAnnotationItems(input.items, painter, input.mosaicGrid, input.pointWidth, input.pointHeight, input.scale,
                      input.spotlightDim);
  if (input.watermark) drawWatermark(*input.watermark, painter, input.selection);
  painter.end();
  return out;
}

void drawAnnotationItems(const std::vector<KVAnnoItem>& items, QPainter& painter, const MosaicGridLookup& mosaicGrid,
                         double pointWidth, double pointHeight, double scale, double spotlightDim) {
  const auto draw = [&](const KVAnnoItem& item) {
    drawAnnotationItem(item, painter, mosaicGrid, pointWidth, pointHeight, scale);
  };
  const bool spotlights =
      std::any_of(items.begin(), items.end(), [](const KVAnnoItem& i) { return i.tool == KVAnnoTool::highlight; });
  if (!spotlights) {
    for (const KVAnnoItem& item : items) draw(item);
    return;
  }
  for (const KVAnnoItem& item : items)
    if (item.tool == KVAnnoTool::mosaic) draw(item);
  // The dimming covers the display except the holes, so they show everything drawn so far at
  // full strength.
  QPainterPath holes;
  holes.setFillRule(Qt::WindingFill);
  for (const KVAnnoItem& item : items) {
    if (item.tool != KVAnnoTool::highlight) continue;
    const QRectF hole = item.rect.normalized();
    const double radius = std::max(0.0, std::min({hole.width() / 2, hole.height() / 2, item.cornerRadius}));
    holes.addRoundedRect(hole, radius, radius);
  }
  QPainterPath dimming;
  dimming.addRect(QRectF(0, 0, pointWidth, pointHeight));
  painter.fillPath(dimming.subtracted(holes.simplified()),
                   QColor::fromRgbF(0, 0, 0, std::clamp(spotlightDim, 0.0, 1.0)));
  for (const KVAnnoItem& item : items)
    if (item.tool != KVAnnoTool::highlight && item.tool != KVAnnoTool::mosaic) draw(item);
}

void drawAnnotationItem(const KVAnnoItem& item, QPainter& painter, const MosaicGridLookup& mosaicGrid,
                        double pointWidth, double pointHeight, double scale) {
  switch (item.tool) {
    case KVAnnoTool::rect: return strokeShape(item, painter, false);
    case KVAnnoTool::ellipse: return strokeShape(item, painter, true);
    case KVAnnoTool::arrow: return drawArrow(item, painter);
    case KVAnnoTool::pen: return drawPen(item, painter);
    case KVAnnoTool::highlight: return;
    case KVAnnoTool::text: return drawTextAnnotation(item, painter);
    case KVAnnoTool::number: return drawNumberCallout(item, painter);
    case KVAnnoTool::mosaic: return drawMosaicItem(item, painter, mosaicGrid, pointWidth, pointHeight, scale);
  }
}

std::optional<int> beautifyMargin(const KVBeautify& beautify, double scale) {
  const double extent = std::max(beautify.padding, beautify.shadow > 0 ? 1.5 * beautify.shadow : 0.0);
  const double margin = std::round(std::max(extent, 0.0) * scale);
  if (!finite({beautify.radius, beautify.shadow, beautify.padding, scale, margin}) || margin > 1e5) return std::nullopt;
  return static_cast<int>(margin);
}

double beautifyCornerRadius(const KVBeautify& beautify, double scale, QSize size) {
  return std::max(0.0, std::min({size.width() / 2.0, size.height() / 2.0, beautify.radius * scale}));
}

QImage KVBeautify::apply(const QImage& image, double scale) const {
  if (!(radius > 0) && !(shadow > 0) && !(padding > 0)) return image;
  const auto margin = beautifyMargin(*this, scale);
  if (!margin || image.isNull()) return image;
  const int m = *margin;
  const double w = image.width() + 2.0 * m, h = image.height() + 2.0 * m;
  if (w * h > static_cast<double>(kMaxDecodedPixels)) return image;
  // The picture at its place with clear margins, written in one pass.
  QImage out = premultipliedCrop(image, QRect(-m, -m, static_cast<int>(w), static_cast<int>(h)));
  if (out.isNull()) return image;
  out.setColorSpace(QColorSpace::SRgb);

  const double corner = beautifyCornerRadius(*this, scale, image.size());
  const QRectF frame(QPointF(m, m), image.size());
  QPainterPath shape;
  shape.addRoundedRect(frame, corner, corner);
  QPainter painter(&out);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  // The corners cut away: cheaper than filling the rounded shape with the picture.
  if (corner > 0) {
    QPainterPath outside;
    outside.addRect(frame);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(outside.subtracted(shape), Qt::black);
  }
  if (shadow > 0) {
    // Cast by the rounded picture as a whole (its own alpha inside the shape), and laid behind it.
    const ui::KVBlurredShadow cast = ui::blurredShadow(
        image.size(),
        [&](QPainter& p) {
          // The blur is wide: the picture's alpha sampled without smoothing is enough.
          p.setRenderHint(QPainter::SmoothPixmapTransform, false);
          p.setClipPath(shape.translated(-m, -m));
          p.drawImage(0, 0, image);
        },
        shadow * scale / 2, QColor::fromRgbF(0, 0, 0, 0.35));
    if (!cast.image.isNull()) {
      // Behind opaque pixels the shadow leaves no trace: where the picture is opaque inside its
      // rounded corners, the pass is left out.
      const int inset = static_cast<int>(std::ceil(corner)) + 1;
      const QRect inner = QRect(m, m, image.width(), image.height()).adjusted(inset, inset, -inset, -inset);
      if (!inner.isEmpty() && opaqueWithin(out, inner)) painter.setClipRegion(QRegion(out.rect()).subtracted(inner));
      painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
      painter.drawImage(cast.area(QPointF(m, m + 0.25 * shadow * scale)), cast.image);
    }
  }
  painter.end();
  return out;
}

}  // namespace kelvane
