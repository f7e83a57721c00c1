/*
 * Paints the bracket frame around a region, the countdown circle and the GIF compression card as
 * translucent widgets. The frame follows its model: a setter emits changed, and the view then
 * keeps or restarts its blink, rebuilds the window mask and repaints. Mask and painting both take
 * their geometry from bracketRect, dimmingBands and bracketArmLength, so a change there reaches
 * both. The blink only writes the bracket opacity and asks for a repaint. The other two widgets
 * have a fixed size; the countdown repaints when its number changes.
 */
#include "record_frame_views.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "color_value.h"
#include "countdown_controller.h"
#include "indeterminate_bar.h"
#include "l10n.h"
#include "shadow.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {

namespace {

// Room around the GIF card for its shadow. The countdown's circleRect writes its own 18, so a
// change here does not reach it.
constexpr int kMargin = 18;

// Black at 0.28 in the dark scheme, #1B2532 at 0.14 in the light one; radius 12, 5 down.
void paintCardShadow(QPainter& p, const QRectF& shape, double radius, ui::ColorScheme scheme) {
  const QColor colour = scheme == ui::ColorScheme::dark ? QColor::fromRgbF(0, 0, 0, 0.28)
                                                        : ui::KVColorValue::hexOpacity("#1B2532", 0.14).color();
  // The colour is already picked for the scheme above, so light is passed in both cases.
  ui::paintTokenShadow(p, shape, radius, {{colour, 12, 0, 5}}, ui::ColorScheme::light);
}

// The stroke's round caps and the shadow (radius 2, one down) reach this far past the path.
constexpr double kBracketReach = RecordRegionFrameView::kLineWidth / 2 + 2 + 1 + 1;

}  // namespace

// Emits even when the value stays the same; applyBlinking in the view copes with such repeats.
void RecordRegionFrameModel::setDimmed(bool dimmed) {
  dimmed_ = dimmed;
  emit changed();
}

void RecordRegionFrameModel::setBlinking(bool blinking) {
  blinking_ = blinking;
  emit changed();
}

double bracketArmLength(const QRectF& region) {
  // A 400 x 300 region gives 84, cut to 26; a shorter side of 60 gives 16.8; one of 30 gives 8.4,
  // raised to 12.
  return std::max(std::min(std::min(region.width(), region.height()) * 0.28, 26.0), 12.0);
}

// Runs clockwise from the top-left corner. The moveTo before each corner keeps the sides open, so
// the path is meant to be stroked: filling it would close each corner into a triangle.
QPainterPath cornerBracketsPath(const QRectF& r, double arm) {
  QPainterPath path;
  path.moveTo(r.left(), r.top() + arm);
  path.lineTo(r.left(), r.top());
  path.lineTo(r.left() + arm, r.top());
  path.moveTo(r.right() - arm, r.top());
  path.lineTo(r.right(), r.top());
  path.lineTo(r.right(), r.top() + arm);
  path.moveTo(r.right(), r.bottom() - arm);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.right() - arm, r.bottom());
  path.moveTo(r.left() + arm, r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.lineTo(r.left(), r.bottom() - arm);
  return path;
}

RecordRegionFrameView::RecordRegionFrameView(RecordRegionFrameModel& model, QRectF region, QColor red, QImage still,
                                             bool compositing, QWidget* parent)
    : QWidget(parent), model_(&model), region_(region), red_(red), still_(std::move(still)), compositing_(compositing) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName(QStringLiteral("recordRegionFrame"));
  blink_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&blink_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    cornerOpacity_ = v.toDouble();
    update();
  });
  connect(&blink_, &QVariantAnimation::currentLoopChanged, this, [this] {
    // Turning a stopped animation round moves its loop, which would call this again.
    if (blink_.state() != QAbstractAnimation::Running) return;
    blink_.setDirection(blink_.direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                          : QAbstractAnimation::Forward);
  });
  // One signal serves both properties, so blink and mask are both brought up to date whichever of
  // them changed.
  connect(&model, &RecordRegionFrameModel::changed, this, [this] {
    applyBlinking();
    applyShape();
    update();
  });
  applyBlinking();
  applyShape();
}

QRectF RecordRegionFrameView::bracketRect() const {
  // Half the stroke falls on either side of the path: for a region starting at 100 the path runs
  // at 98.5 and the stroke covers 97 to 100.
  const double out = kLineWidth / 2;
  return region_.adjusted(-out, -out, out, out);
}

std::vector<QRectF> RecordRegionFrameView::dimmingBands() const {
  if (!model_ || !model_->dimmed()) return {};
  const double w = width(), h = height();
  const QRectF& r = region_;
  // Top and bottom take the full width, left and right only the region's height, so no spot is
  // darkened twice. In a 1920 x 1080 view with the region (100, 200, 400, 300) the top is 200
  // high, the bottom 580, the left 100 wide and the right 1420. A region reaching past the view
  // gives an empty band.
  return {QRectF(0, 0, w, std::max(r.top(), 0.0)), QRectF(0, r.bottom(), w, std::max(h - r.bottom(), 0.0)),
          QRectF(0, r.top(), std::max(r.left(), 0.0), r.height()),
          QRectF(r.right(), r.top(), std::max(w - r.right(), 0.0), r.height())};
}

QRegion RecordRegionFrameView::shape() const {
  QRegion region;
  for (const QRectF& band : dimmingBands())
    if (!band.isEmpty()) region += band.toAlignedRect();
  const QRectF b = bracketRect();
  const double arm = bracketArmLength(region_);
  const double reach = kBracketReach;
  // Each corner's two arms with the room their caps and shadow need.
  for (const QPointF corner : {b.topLeft(), b.topRight(), b.bottomLeft(), b.bottomRight()}) {
    // The arms point inwards: right and down from the top-left corner, left and up from the
    // bottom-right one.
    const double dx = corner.x() == b.left() ? 1 : -1;
    const double dy = corner.y() == b.top() ? 1 : -1;
    // An arm pointing left has a negative width, which must be turned round before the reach is
    // added, or the rectangle would shrink instead of grow. An arm of 26 with a reach of 5.5
    // becomes 37 x 11.
    const QRectF across =
        QRectF(corner, corner + QPointF(dx * arm, 0)).normalized().adjusted(-reach, -reach, reach, reach);
    const QRectF down =
        QRectF(corner, corner + QPointF(0, dy * arm)).normalized().adjusted(-reach, -reach, reach, reach);
    region += across.toAlignedRect();
    region += down.toAlignedRect();
  }
  // Taken away last, so the clear area wins over bands and brackets alike.
  return region - clear_;
}

// Painting knows nothing of this area; the mask alone leaves it out, so it has to be rebuilt here.
void RecordRegionFrameView::keepClear(const QRegion& area) {
  if (area == clear_) return;
  clear_ = area;
  applyShape();
  update();
}

void RecordRegionFrameView::applyBlinking() {
  const bool blinking = model_ && model_->blinking();
  // A change of dimming also ends up here and must not throw a running blink back to full opacity.
  // In the constructor the animation is not running yet, so the setup below is done even though
  // nothing differs.
  if (blinking == blinking_ && blink_.state() == QAbstractAnimation::Running) return;
  blinking_ = blinking;
  blink_.stop();
  // The last blink may have stopped while running backwards; both branches below count on going
  // from start value to end value.
  blink_.setDirection(QAbstractAnimation::Forward);
  if (blinking) {
    // To a quarter and back, 0.55 s each way, until blinking stops.
    cornerOpacity_ = 1;
    blink_.setStartValue(1.0);
    blink_.setEndValue(0.25);
    blink_.setDuration(550);
    blink_.setLoopCount(-1);
  } else {
    // Fades up from wherever the blink was, say 0.6, so the brackets do not jump to full strength.
    blink_.setStartValue(cornerOpacity_);
    blink_.setEndValue(1.0);
    blink_.setDuration(200);
    blink_.setLoopCount(1);
  }
  blink_.start();
}

void RecordRegionFrameView::applyShape() {
  // Without a compositor every pixel of the window is opaque: it shows only what it draws. With
  // one, the outline tells the recorder that nothing of the window lies inside the region. The
  // mask changes only with the dimming, never while the brackets blink.
  setMask(shape());
}

void RecordRegionFrameView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bands reach the display's edges.
  applyShape();
}

void RecordRegionFrameView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!compositing_ && !still_.isNull()) {
    // What lies beneath, as captured, stands in for the translucency no compositor provides.
    p.drawImage(QRectF(rect()), still_);
  } else if (!compositing_) {
    p.fillRect(rect(), Qt::black);
  }
  // Painted before the opacity is set below, so the dimming holds still while the brackets blink.
  for (const QRectF& band : dimmingBands()) p.fillRect(band, QColor::fromRgbF(0, 0, 0, 0.4));

  const QPainterPath brackets = cornerBracketsPath(bracketRect(), bracketArmLength(region_));
  p.setOpacity(cornerOpacity_);
  QPainterPathStroker stroker;
  stroker.setWidth(kLineWidth);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  // The stroke is turned into an outline so that shadow and fill share one shape, round caps
  // included.
  const QPainterPath outline = stroker.createStroke(brackets);
  ui::paintPathShadow(p, outline, QColor::fromRgbF(0, 0, 0, 0.35), 2, QPointF(0, 1));
  p.fillPath(outline, red_);
}

RecordCountdownView::RecordCountdownView(const CountdownVM& vm, ui::ColorScheme scheme, QWidget* parent)
    : QWidget(parent), vm_(&vm), scheme_(scheme) {
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(QStringLiteral("recordCountdown"));
  setFixedSize(sizeHint());
  connect(&vm, &CountdownVM::remainingChanged, this, qOverload<>(&QWidget::update));
}

// Empty once the view model is gone, in which case just the circle is painted.
QString RecordCountdownView::numberText() const { return vm_ ? QString::number(vm_->remaining()) : QString(); }

void RecordCountdownView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = circleRect();
  paintCardShadow(p, circle, circle.width() / 2, scheme_);
  p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14), 1));
  p.setBrush(QColor::fromRgbF(16 / 255.0, 22 / 255.0, 34 / 255.0, 0.86));
  p.drawEllipse(circle);
  const QFont font = ui::uiFont(60, QFont::Bold, true);
  const QString text = numberText();
  QPainterPath digits;
  const QFontMetricsF metrics(font);
  const double width = ui::textWidth(text, font);
  // addText takes the baseline, not the top. With an ascent of 56 and a descent of 14 it lies 21
  // below the centre, which centres the line's height on the circle.
  digits.addText(
      QPointF(circle.center().x() - width / 2, circle.center().y() + (metrics.ascent() - metrics.descent()) / 2), font,
      text);
  // The brand gradient across the frame the number stands in.
  QLinearGradient gradient = ui::brandGradient();
  // Makes the two points below count in widget coordinates, from (18, 18) to (150, 150), so the
  // colours do not shift with the digits' width.
  gradient.setCoordinateMode(QGradient::LogicalMode);
  gradient.setStart(circle.topLeft());
  gradient.setFinalStop(circle.bottomRight());
  p.fillPath(digits, gradient);
}

RecordGifProgressView::RecordGifProgressView(ui::ColorScheme scheme, QWidget* parent)
    : QWidget(parent), scheme_(scheme) {
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(QStringLiteral("recordGifProgress"));
  auto* column = new QVBoxLayout(this);
  // The shadow's margin plus the card's own padding: 42 at the sides, 38 above and below. cardRect
  // takes off the margin alone.
  column->setContentsMargins(kMargin + 24, kMargin + 20, kMargin + 24, kMargin + 20);
  column->setSpacing(12);
  auto* label = new QLabel(l10n::localizedString("desktop.record.gifCompressing"), this);
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::uiFont(14, QFont::DemiBold));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ui::cachedHexColor(scheme == ui::ColorScheme::dark ? "#EAF0F7" : "#1B2532"));
  label->setPalette(palette);
  column->addWidget(label, 0, Qt::AlignHCenter);
  auto* bar = new ui::KVIndeterminateBar(this);
  bar->setFixedWidth(200);
  column->addWidget(bar, 0, Qt::AlignHCenter);
  adjustSize();
  // Fixed only after label and bar are in the layout, as the width follows the translated text
  // when that is wider than the bar's 200.
  setFixedSize(sizeHint());
}

QRectF RecordGifProgressView::cardRect() const { return QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin); }

void RecordGifProgressView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  // The shadow goes first, with the same radius of 16 as the card that is painted over it.
  paintCardShadow(p, card, 16, scheme_);
  QPainterPath shape;
  shape.addRoundedRect(card, 16, 16);
  const bool dark = scheme_ == ui::ColorScheme::dark;
  p.fillPath(shape, ui::cachedHexColor(dark ? "#131A24" : "#FFFFFF"));
  p.setPen(QPen(dark ? QColor::fromRgbF(0.94, 0.94, 0.94, 0.1) : ui::cachedHexColor("#E9EEF5"), 1));
  p.drawPath(shape);
}

}  // namespace kelvane
