/*
 * Builds and paints the small widgets of the local engine's overlay. Free functions return
 * parented labels, spacers and dividers that are already sized and coloured, while the classes
 * paint themselves from the values given to their constructor or a setter. No piece can change its
 * scheme once built, so a theme change means building new ones. Clicks leave through the function
 * handed to a button's constructor, and the purely visual classes let the mouse through to what
 * lies beneath them.
 */
#include "local_parts.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "hover.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"

namespace kelvane::local_parts {

QColor pick(ui::ColorScheme scheme, const ui::KVColorValue& dark, const ui::KVColorValue& light) {
  return (scheme == ui::ColorScheme::dark ? dark : light).color();
}

QLabel* text(const QString& value, double size, QFont::Weight weight, const QColor& color, QWidget* parent,
             bool monospaced) {
  auto* label = new QLabel(parent);
  // The format is set before the text because a label's default is to detect markup by itself; a
  // name containing tags must show them literally.
  label->setTextFormat(Qt::PlainText);
  label->setText(ui::singleLine(value));
  label->setFont(ui::uiFont(size, weight, monospaced));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  // Inside a button a child would take the button's text role, which the palette above leaves alone.
  label->setForegroundRole(QPalette::WindowText);
  label->setAttribute(Qt::WA_TranslucentBackground);
  // Fixed in both directions holds the label at its size hint, so a row with spare room gives it
  // to stretches and other widgets and not to the text.
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

QLabel* wrappingText(const QString& value, double size, QFont::Weight weight, const QColor& color, QWidget* parent) {
  // The label is created empty and filled on the next line, because text() would pass the value
  // through singleLine. The plain-text format, font and colour set there still apply.
  QLabel* label = text(QString(), size, weight, color, parent);
  label->setText(value);
  label->setWordWrap(true);
  // Unlike the fixed one-line label, this one may be narrowed by its layout; the vertical policy
  // treats the height hint as a minimum.
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return label;
}

SymbolGlyph::SymbolGlyph(const QString& name, double size, const QColor& color, QWidget* parent)
    : QWidget(parent), name_(name), color_(color) {
  // Rounded up to whole pixels, since widgets have integer sizes. The symbol fills the whole
  // rectangle, so a size of 10.5 is drawn 11 pixels wide.
  const int side = int(std::ceil(size));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  ui::paintSymbol(painter, name_, QRectF(rect()), color_);
}

RowButton::RowButton(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
  // Without a focus policy a click leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  // The function is moved into the connection and lives as long as the button. An empty one is
  // allowed: the click then does nothing.
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

// Mouse transparency also covers the widget's own children, so a press anywhere in the row reaches
// the button. Only a label added directly can supply the accessible name, not one nested in a
// container.
void RowButton::add(QWidget* widget, int stretch, Qt::Alignment alignment) {
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Its text is a label inside it: screen readers get the first one as the button's name.
  if (auto* label = qobject_cast<QLabel*>(widget); label && accessibleName().isEmpty())
    setAccessibleName(label->text());
  row_->addWidget(widget, stretch, alignment);
}

// An invalid colour takes the fill away again, leaving just the children visible.
void RowButton::setFill(const QColor& fill, double radius) {
  fill_ = fill;
  radius_ = radius;
  update();
}

// The row's content decides the size unless the caller has set a larger minimum: a 40 x 20 row
// with a minimum of 60 x 24 gives 60 x 24. minimumSizeHint returns the same, so layouts do not
// squeeze the content.
QSize RowButton::sizeHint() const { return row_->sizeHint().expandedTo(minimumSize()); }

void RowButton::paintEvent(QPaintEvent*) {
  if (!fill_.isValid()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  // Half the height makes the ends full semicircles: a 22 pixel high button gets a radius of 11.
  const double radius = radius_ < 0 ? bounds.height() / 2 : radius_;
  QPainterPath shape;
  shape.addRoundedRect(bounds, radius, radius);
  painter.fillPath(shape, fill_);
}

CancelGlyph::CancelGlyph(int size, double fontSize, ui::ColorScheme scheme, std::function<void()> action,
                         QWidget* parent)
    : QAbstractButton(parent), size_(size), fontSize_(fontSize), color_(pick(scheme, "#7E8BA0", "#7C8AA0")) {
  setObjectName(QStringLiteral("cancelDownload"));
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

void CancelGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The symbol's box is its font size; the glyph's bold weight is in the icon itself.
  const QRectF glyph(QPointF(width() - fontSize_, height() - fontSize_) / 2, QSizeF(fontSize_, fontSize_));
  ui::paintSymbol(painter, QStringLiteral("xmark"), glyph, color_);
}

bool CancelGlyph::hitButton(const QPoint& pos) const {
  const QPointF centre = QRectF(rect()).center();
  const QPointF d = QPointF(pos) + QPointF(0.5, 0.5) - centre;
  return d.x() * d.x() + d.y() * d.y() <= (size_ / 2.0) * (size_ / 2.0);
}

// Target and shown value start equal, so a new ring appears at its fraction at once; only later
// changes are eased.
TranslateProgressRing::TranslateProgressRing(double fraction, int size, ui::ColorScheme scheme, QWidget* parent)
    : QWidget(parent), scheme_(scheme), target_(fraction), shown_(fraction) {
  setObjectName(QStringLiteral("translateProgressRing"));
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  ease_.setDuration(250);
  ease_.setEasingCurve(QEasingCurve::Linear);
  connect(&ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shown_ = value.toDouble();
    update();
  });
}

void TranslateProgressRing::setFraction(double fraction) {
  // Repeated reports of the same progress must not restart a running animation.
  if (fraction == target_) return;
  target_ = fraction;
  ease_.stop();
  // Starts from what is on screen, not from the old target, so a change in mid-animation does not
  // jump: a ring showing 0.3 on its way to 0.4 and now given 0.6 runs from 0.3 to 0.6.
  ease_.setStartValue(shown_);
  ease_.setEndValue(fraction);
  ease_.start();
}

double TranslateProgressRing::arcFraction(double fraction) { return std::min(std::max(fraction, 0.001), 1.0); }

void TranslateProgressRing::paintEvent(QPaintEvent*) {
  constexpr double kLine = 2.4;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  // Inset by half the pen width, because a stroke is centred on its path and would otherwise be
  // cut at the widget's edge. A 20 pixel ring gets a 17.6 pixel circle at 1.2.
  const QRectF circle(kLine / 2, kLine / 2, side - kLine, side - kLine);
  painter.setPen(QPen(pick(scheme_, ui::KVColorValue::white(0.94, 0.18), ui::KVColorValue::hex("#D2DAE6")), kLine,
                      Qt::SolidLine, Qt::FlatCap));
  painter.drawEllipse(circle);
  QLinearGradient gradient = ui::brandGradient();
  // Logical mode makes the two points below count as widget coordinates, so the gradient runs
  // across the whole circle, however short the arc.
  gradient.setCoordinateMode(QGradient::LogicalMode);
  gradient.setStart(circle.topLeft());
  gradient.setFinalStop(circle.bottomRight());
  painter.setPen(QPen(QBrush(gradient), kLine, Qt::SolidLine, Qt::RoundCap));
  // From twelve o'clock, clockwise (negative spans turn clockwise on screen).
  const int span = -std::max(1, int(std::lround(arcFraction(shown_) * 360 * 16)));
  // Qt counts in sixteenths of a degree from three o'clock, so 90 * 16 is the top. A fraction of
  // 0.25 spans -1440; an empty download is raised to 0.001 and spans -6, which the round caps show
  // as a dot.
  painter.drawArc(circle, 90 * 16, span);
}

// The fraction is clamped once here and has no setter, so new progress needs a new bar.
ThinProgressBar::ThinProgressBar(double fraction, ui::ColorScheme scheme, QWidget* parent)
    : QWidget(parent), fraction_(std::clamp(fraction, 0.0, 1.0)), scheme_(scheme) {
  setObjectName(QStringLiteral("menuProgressBar"));
  setFixedSize(56, 4);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ThinProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath track;
  track.addRoundedRect(QRectF(rect()), 2, 2);
  painter.fillPath(track, pick(scheme_, "#212C3A", "#EFF3F9"));
  if (fraction_ <= 0) return;
  QPainterPath done;
  done.addRoundedRect(QRectF(0, 0, 56 * fraction_, 4), 2, 2);
  painter.fillPath(done, ui::brandGradient());
}

QWidget* gap(int width, int height, QWidget* parent) {
  auto* spacer = new QWidget(parent);
  spacer->setFixedSize(width, height);
  spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
  return spacer;
}

QColor hairlineColor(ui::ColorScheme scheme) {
  return pick(scheme, ui::KVColorValue::white(0.94, 0.1), ui::KVColorValue::hex("#E9EEF5"));
}

QWidget* barDivider(ui::ColorScheme scheme, QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("divider"));
  line->setFixedSize(1, 22);
  // A plain QWidget paints its palette's window colour only with this set; without it the divider
  // would be invisible.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, hairlineColor(scheme));
  line->setPalette(palette);
  return line;
}

}  // namespace kelvane::local_parts
