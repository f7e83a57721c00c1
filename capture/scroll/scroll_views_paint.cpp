/*
 * Paints the shared pieces of the capture's views and drives their animated levels. The capsule's
 * size and its painting both go through the same line breaking, so a caller can measure a text
 * first and get the same rectangle when it is painted. `LevelAnimation` keeps the current level
 * itself: one-shot runs, endless swings and direct sets all end in `level_` followed by `onStep_`,
 * and `swing_` tells a step how to read the animation's value.
 */
#include "scroll_views_paint.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

#include "color_value.h"
#include "symbols.h"
#include "text.h"

namespace kelvane::scroll_views {

// `opacity` scales the alpha the colour already has: 0.5 in the text with 0.4 here gives 0.2.
QColor hex(const char* text, double opacity) {
  QColor c = ui::cachedHexColor(text);
  c.setAlphaF(c.alphaF() * opacity);
  return c;
}

QColor whiteLevel(double level, double opacity) { return QColor::fromRgbF(level, level, level, opacity); }

QColor mix(const QColor& a, const QColor& b, double t) {
  const auto lerp = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                          lerp(a.alphaF(), b.alphaF()));
}

QFont viewFont(double pixels, QFont::Weight weight, bool monospaced) { return ui::uiFont(pixels, weight, monospaced); }

void drawSymbol(QPainter& p, const QString& name, QPointF centre, double size, const QColor& colour) {
  ui::paintSymbol(p, name, QRectF(centre - QPointF(size / 2, size / 2), QSizeF(size, size)), colour);
}

namespace {

constexpr QSizeF kCapsulePadding(15, 7);

// The text broken into lines no wider than `wrapWidth`, at most 3.
QStringList wrapLines(const QString& text, const QFont& font, double wrapWidth) {
  QTextLayout layout(text, font);
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Setting the width is what lays the line out; its start and length can be read only
    // afterwards.
    line.setLineWidth(wrapWidth);
    // Trimming drops the space left at a break, which would otherwise widen the line and push it
    // off centre.
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  while (lines.size() > 3) lines.removeLast();
  return lines;
}

}  // namespace

QSizeF darkCapsuleSize(const QString& text, const QFont& font, double wrapWidth) {
  const QStringList lines = wrapLines(text, font, wrapWidth);
  const QFontMetricsF metrics(font);
  double width = 0;
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  // With no lines the capsule still has the height of one.
  const double height = metrics.height() * std::max<qsizetype>(1, lines.size());
  return {std::ceil(width) + 2 * kCapsulePadding.width(), std::ceil(height) + 2 * kCapsulePadding.height()};
}

QRectF paintDarkCapsule(QPainter& p, QPointF centre, const QString& text, const QFont& f, const QColor& colour,
                        double wrapWidth, double opacity) {
  const QSizeF size = darkCapsuleSize(text, f, wrapWidth);
  const QRectF rect(centre - QPointF(size.width() / 2, size.height() / 2), size);
  p.save();
  p.setOpacity(p.opacity() * opacity);
  const double r = std::min(rect.height(), rect.width()) / 2;
  p.setPen(QPen(whiteLevel(1, 0.14), 1));
  p.setBrush(QColor::fromRgbF(12 / 255.0, 18 / 255.0, 30 / 255.0, 0.72));
  // Moved in by half the pen's width, so the border stays inside the returned rectangle.
  p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  p.setPen(colour);
  p.setFont(f);
  const QStringList lines = wrapLines(text, f, wrapWidth);
  const double lineHeight = QFontMetricsF(f).height();
  double y = rect.top() + kCapsulePadding.height();
  for (const QString& line : lines) {
    p.drawText(QRectF(rect.left(), y, rect.width(), lineHeight), Qt::AlignCenter, line);
    y += lineHeight;
  }
  p.restore();
  return rect;
}

LevelAnimation::LevelAnimation(QObject* parent, std::function<void()> onStep, double start)
    : QVariantAnimation(parent), onStep_(std::move(onStep)), level_(start) {}

void LevelAnimation::go(double target, int ms, QEasingCurve::Type curve) { go(target, ms, QEasingCurve(curve)); }

void LevelAnimation::go(double target, int ms, const QEasingCurve& curve) {
  // Stopped first, because `updateCurrentValue` ignores the new start and end values only in that
  // state.
  stop();
  // A swing before this one left the loop count at -1.
  setLoopCount(1);
  // With nothing to animate, `onStep_` still runs once.
  if (ms <= 0 || level_ == target) return setNow(target);
  swing_.reset();
  setStartValue(level_);
  setEndValue(target);
  setDuration(ms);
  setEasingCurve(curve);
  start();
}

void LevelAnimation::swing(double from, double to, int ms) {
  stop();
  setNow(from);
  // Set after `setNow`, which clears it.
  swing_ = {from, to};
  setStartValue(0.0);
  setEndValue(1.0);
  // One loop is the way there and back. From 0.4 to 1 with `ms` 800, the level is 0.7 at 400 ms, 1
  // at 800 and 0.4 again at 1600, so loops join without a jump.
  setDuration(2 * ms);
  setEasingCurve(QEasingCurve::Linear);
  setLoopCount(-1);
  start();
}

void LevelAnimation::setNow(double value) {
  stop();
  swing_.reset();
  level_ = value;
  if (onStep_) onStep_();
}

void LevelAnimation::updateCurrentValue(const QVariant& value) {
  // Values set while stopped (a new start or end) are not steps; a paused animation moved by hand is.
  if (state() == QAbstractAnimation::Stopped) return;
  // A swing eases in and out each way: half a cosine period per direction.
  level_ = swing_ ? swing_->first + (swing_->second - swing_->first) * (1 - std::cos(2 * M_PI * value.toDouble())) / 2
                  : value.toDouble();
  if (onStep_) onStep_();
}

}  // namespace kelvane::scroll_views
