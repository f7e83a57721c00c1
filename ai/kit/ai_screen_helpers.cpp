/*
 * Supplies the image screens with formatted texts, symbol names, a column count, colours and card
 * painting, mostly as functions without state. paintAICardChrome() combines the shadow with the
 * fill and stroke chosen by the two chrome functions. The entrance effect does keep state: a Show
 * event, or a widget already visible, starts its animation, each animation step stores the
 * progress and requests a repaint, and draw() turns that progress into opacity and offset.
 */
#include "ai_screen_helpers.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

#include "color_value.h"
#include "formatters.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "tokens.h"

namespace kelvane {

namespace {

QColor withOpacity(std::string_view hex, double opacity) {
  QColor c = ui::parseHexColor(hex);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

QColor whiteAt(double level, double opacity) {
  QColor c = QColor::fromRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level));
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

}  // namespace

QString formatPoints(std::int64_t points) { return ui::formatGroupedInteger(points); }

QString formatClockTime(const QDateTime& date, const QDateTime& reference) {
  // Both times are made local before their dates are compared, so the calendar day decides, not
  // the distance: 23:50 seen from 00:10 the next day already gets the month and day.
  const QDateTime local = date.toLocalTime();
  // QDateTime's own patterns are locale-free.
  if (local.date() == reference.toLocalTime().date()) return local.toString(QStringLiteral("HH:mm"));
  return local.toString(QStringLiteral("MM-dd HH:mm"));
}

QString formatMonthDay(const QDateTime& date) {
  const QDate day = date.toLocalTime().date();
  return QStringLiteral("%1月%2日").arg(day.month()).arg(day.day());
}

QString aiRatioTitle(AIRatio ratio) {
  switch (ratio) {
    case AIRatio::autoRatio: return l10n::localizedString(QStringLiteral("desktop.aiimage.ratio.auto"));
    case AIRatio::square: return l10n::localizedString(QStringLiteral("desktop.aiimage.ratio.square"));
    case AIRatio::portrait: return l10n::localizedString(QStringLiteral("desktop.aiimage.ratio.portrait"));
    case AIRatio::landscape: return l10n::localizedString(QStringLiteral("desktop.aiimage.ratio.landscape"));
  }
  // Reached only by a value that the switch does not list.
  return {};
}

QString aiRatioSubtitle(AIRatio ratio) {
  switch (ratio) {
    case AIRatio::autoRatio: return l10n::localizedString(QStringLiteral("desktop.aiimage.ratio.autoDesc"));
    case AIRatio::square: return QStringLiteral("1:1");
    case AIRatio::portrait: return QStringLiteral("2:3");
    case AIRatio::landscape: return QStringLiteral("3:2");
  }
  return {};
}

QString aiTemplateSymbolName(const std::optional<QString>& iconKey) {
  struct Rule {
    // Shorter lists leave the remaining slots null, so the loop below tests each pointer before
    // comparing.
    std::array<const char*, 4> keys;
    const char* symbol;
  };
  // Keys must be written in lower case, because the incoming key is lowered first. No key occurs
  // twice, so the order of the rows does not affect the result.
  static const Rule rules[] = {
      {{"enhance", "fenhance", "sharpen", "clarity"}, "viewfinder"},
      {{"restore", "frestore", "oldphoto"}, "photo.on.rectangle.angled"},
      {{"whitebg", "fwhitebg", "product"}, "shippingbox"},
      {{"background", "bgswap", "fbgswap"}, "rectangle.on.rectangle"},
      {{"erase", "ferase", "eraser"}, "eraser"},
      {{"anime", "fanime", "palette"}, "paintpalette"},
      {{"outpaint", "foutpaint", "expand"}, "arrow.up.left.and.arrow.down.right"},
      {{"idphoto", "fidphoto", "portrait"}, "person.crop.square"},
      {{"poster", "fposter"}, "doc.richtext"},
      {{"image", "photo"}, "photo"},
      {{"sparkles"}, "sparkles"},
      {{"vector"}, "point.topleft.down.curvedto.point.bottomright.up"},
  };
  const QString key = iconKey.value_or(QString()).toLower();
  // The whole key must match: "Erase" finds "eraser", while " erase" or "erase2" falls through to
  // the default.
  for (const Rule& rule : rules)
    for (const char* k : rule.keys)
      if (k && key == QLatin1String(k)) return QString::fromLatin1(rule.symbol);
  return QStringLiteral("wand.and.stars");
}

QString aiSymbolOrStandIn(const QString& name) { return ui::hasSymbol(name) ? name : QStringLiteral("wand.and.stars"); }

// Starts from the most columns that fit and tries fewer. With count 6, width 700 and spacing 12,
// five fit: 5 columns give 2 rows with 4 empty cells, 4 give 2 rows with 2 empty, 3 give 2 rows
// with none, and 2 need 3 rows. The result is 3.
int aiGridColumns(int count, double width, double spacing) {
  constexpr double kMinTile = 128.0;
  if (width <= 0) return 5;
  // n tiles need n * 128 + (n - 1) * spacing, so adding one spacing to the width lets a plain
  // division find n. For 700 and 12 that is 712 / 140, cut to 5.
  const double fit = std::trunc((width + spacing) / (spacing + kMinTile));
  // The lower bound wins over the tile width: a grid too narrow for two tiles still gets 2
  // columns.
  const int start = static_cast<int>(std::clamp(fit, 2.0, 5.0));
  if (count <= 0) return start;
  int best = start;
  // Integer division rounded up, so a partly filled last row counts as a row.
  int bestRows = (count + start - 1) / start;
  int bestEmpty = bestRows * start - count;
  for (int g = start - 1; g >= 2; --g) {
    const int rows = (count + g - 1) / g;
    const int empty = rows * g - count;
    // Strict comparisons keep the earlier, larger column count on a tie.
    if (rows < bestRows || (rows == bestRows && empty < bestEmpty)) {
      best = g;
      bestRows = rows;
      bestEmpty = empty;
    }
  }
  return best;
}

QColor aiBlue() {
  static const QColor c = withOpacity("#3D86F5", 1);
  return c;
}
QColor aiBlueLight() {
  static const QColor c = withOpacity("#8AC2F5", 1);
  return c;
}
QColor aiBluePale() {
  static const QColor c = withOpacity("#B4D6FB", 1);
  return c;
}
QColor aiScrim() {
  static const QColor c = withOpacity("#0C121E", 0.55);
  return c;
}
QColor aiScrimStrong() {
  static const QColor c = withOpacity("#0C121E", 0.8);
  return c;
}
QColor aiLightboxBackdrop() {
  static const QColor c = withOpacity("#080C12", 0.92);
  return c;
}

QEasingCurve aiEaseCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The segment starts at (0, 0) implicitly, and the last point must be (1, 1) for the curve to
  // finish at full progress.
  curve.addCubicBezierSegment(QPointF(0.16, 1.0), QPointF(0.3, 1.0), QPointF(1.0, 1.0));
  return curve;
}

QColor aiCardChromeFill(ui::ColorScheme scheme, bool solid) {
  const bool dark = scheme == ui::ColorScheme::dark;
  if (solid) return dark ? withOpacity("#161E2A", 0.97) : whiteAt(1, 0.97);
  return dark ? withOpacity("#131A24", 0.82) : whiteAt(1, 0.86);
}

QColor aiCardChromeStroke(ui::ColorScheme scheme, bool solid) {
  const bool dark = scheme == ui::ColorScheme::dark;
  if (solid) return dark ? whiteAt(0.94, 0.1) : withOpacity("#E9EEF5", 1);
  return dark ? withOpacity("#EAF0F7", 0.08) : whiteAt(1, 0.85);
}

// Taken from the same shadow that paintAICardChrome() draws, so the reserved room follows any
// change to it.
QMargins aiCardChromeMargins() { return ui::shadowMargins(ui::cardShadow()); }

void paintAICardChrome(QPainter& painter, const QRectF& shape, ui::ColorScheme scheme, bool solid, double radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The shadow goes first so that the fill and stroke lie on top of it.
  ui::paintTokenShadow(painter, shape, radius, ui::cardShadow(), scheme);
  painter.setPen(Qt::NoPen);
  painter.setBrush(aiCardChromeFill(scheme, solid));
  painter.drawRoundedRect(shape, radius, radius);
  QPen stroke(aiCardChromeStroke(scheme, solid), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  stroke.setMiterLimit(10);
  painter.setPen(stroke);
  painter.setBrush(Qt::NoBrush);
  // The pen straddles its path, so moving the path in by half its width puts the outer edge of the
  // stroke on the shape. The radius shrinks equally to keep the corners concentric: 16 becomes
  // 15.5.
  painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  painter.restore();
}

// ---- entrance ------------------------------------------------------------------------------------

AIEntranceEffect::AIEntranceEffect(QWidget* widget, bool reduceMotion)
    : QGraphicsEffect(widget), reduceMotion_(reduceMotion) {
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  animation_.setDuration(kAIEaseMilliseconds);
  animation_.setEasingCurve(aiEaseCurve());
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toDouble();
    update();
  });
  widget->installEventFilter(this);
  // A widget already on screen may get no further Show event, so its entrance starts here.
  if (widget->isVisible()) {
    shown_ = true;
    animation_.start();
  }
}

bool AIEntranceEffect::eventFilter(QObject* watched, QEvent* event) {
  // The flag stays set, so hiding and showing the widget again does not replay the entrance. The
  // event is only observed and still reaches the widget.
  if (event->type() == QEvent::Show && !shown_) {
    shown_ = true;
    animation_.start();
  }
  return QGraphicsEffect::eventFilter(watched, event);
}

void AIEntranceEffect::draw(QPainter* painter) {
  // Nothing is drawn before the entrance starts, which also saves rendering the source.
  if (progress_ <= 0.0) return;
  QPoint origin;
  // Padding takes in the 8 extra pixels from boundingRectFor(), the room that the shifted content
  // needs below its place.
  const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin, QGraphicsEffect::PadToEffectiveBoundingRect);
  painter->save();
  // Multiplied into the painter's opacity so that one already set is kept. At progress 0.25 the
  // content has a quarter of it and sits 6 pixels low, or in place with reduced motion.
  painter->setOpacity(painter->opacity() * progress_);
  painter->drawPixmap(QPointF(origin) + QPointF(0, offset()), pixmap);
  painter->restore();
}

AIEntranceEffect* aiEntrance(QWidget* widget, bool reduceMotion) {
  auto* effect = new AIEntranceEffect(widget, reduceMotion);
  // A widget holds one graphics effect and deletes the previous one here, so a second call
  // invalidates the pointer returned by the first.
  widget->setGraphicsEffect(effect);
  return effect;
}

}  // namespace kelvane
