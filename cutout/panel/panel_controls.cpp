/*
 * Implements widgets that paint themselves from colour roles and sliders that group user changes
 * into edits. Colours are looked up at paint time, so a repaint is enough to follow a scheme
 * change; the slider is the exception, as its colours sit in a style sheet that refreshStyle()
 * must renew. Buttons hand their painting to a supplied function and poll a supplied predicate for
 * their selected state, so their owner calls syncSelected() after a change. In the slider, every
 * user change passes through the valueChanged handler, while begin() and end() bracket the changes
 * and keep nested input within one edit.
 */
#include "panel_controls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "shadow.h"
#include "symbols.h"
#include "tokens.h"

namespace kelvane::cutout::panel {

namespace {
constexpr double kCardRadius = 14;
constexpr int kCardPadding = 20;
}  // namespace

Card::Card(QWidget* parent) : QWidget(parent) {
  const QMargins room = ui::shadowMargins(ui::cardShadow());
  // The widget's own margins leave room for the shadow and the layout's margins add the padding
  // inside them; shape() relies on this, as contentsRect() leaves out only the former.
  setContentsMargins(room);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
  column->setSpacing(0);
  // The card may be squeezed vertically but does not grow beyond its size hint, so spare height in
  // the panel goes elsewhere.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// The half-pixel inset puts the 1-wide border on whole pixels: an edge at 10 is stroked around
// 10.5 and covers 10 to 11.
QRectF Card::shape() const { return QRectF(contentsRect()).adjusted(0.5, 0.5, -0.5, -0.5); }

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = ui::currentScheme();
  const QRectF box = shape();
  ui::paintTokenShadow(p, box, kCardRadius, ui::cardShadow(), scheme);
  QPainterPath path;
  path.addRoundedRect(box, kCardRadius, kCardRadius);
  QColor fill = color(Role::cardFill, scheme);
  fill.setAlphaF(fill.alphaF() * 0.9);
  p.fillPath(path, fill);
  p.setPen(QPen(color(Role::border, scheme), 1));
  p.drawPath(path);
}

PanelText::PanelText(const QString& text, double size, QFont::Weight weight, Role role, QWidget* parent,
                     bool monospaced)
    : QLabel(text, parent), role_(role) {
  // Qualified because a plain font() here would be the widget's own getter, which paintEvent()
  // uses to read this font back.
  setFont(panel::font(size, weight, monospaced));
  setTextFormat(Qt::PlainText);
}

void PanelText::setRole(Role role, double opacity) {
  if (role == role_ && opacity == opacity_) return;
  role_ = role;
  opacity_ = opacity;
  update();
}

void PanelText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor c = color(role_);
  c.setAlphaF(c.alphaF() * opacity_);
  p.setPen(c);
  p.setFont(font());
  int flags = int(alignment());
  if (wordWrap()) flags |= Qt::TextWordWrap;
  p.drawText(contentsRect(), flags, text());
}

PaintedButton::PaintedButton(QSize size, Paint paint, QWidget* parent, double hoverRadius, bool highlight)
    : QAbstractButton(parent), paint_(std::move(paint)), hint_(size), highlight_(highlight) {
  setFixedSize(size);
  setFocusPolicy(Qt::NoFocus);
  hover_ = ui::hoverable(this, ui::KVHoverKind::clickable, hoverRadius, highlight);
}

// Lifts the fixed width set in the constructor but leaves the fixed height alone. The hint
// follows, so layouts start from the minimum and stretch from there.
void PaintedButton::setFlexibleWidth(int minimumWidth) {
  setMinimumWidth(minimumWidth);
  setMaximumWidth(QWIDGETSIZE_MAX);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  hint_.setWidth(minimumWidth);
}

// The wanted highlight stays in highlight_ while the button is disabled. A setHighlight(true) made
// in that time shows once setActive(true) is called.
void PaintedButton::setActive(bool enabled) {
  setEnabled(enabled);
  hover_->setKind(enabled ? ui::KVHoverKind::clickable : ui::KVHoverKind::locked);
  hover_->setHighlight(enabled && highlight_);
  update();
}

void PaintedButton::setHighlight(bool highlight) {
  highlight_ = highlight;
  hover_->setHighlight(isEnabled() && highlight);
}

void PaintedButton::setSelectedWhen(std::function<bool()> selected) {
  selected_ = std::move(selected);
  // setChecked() has no effect on a button that is not checkable, so this must come before the
  // first sync.
  setCheckable(true);
  syncSelected();
}

void PaintedButton::syncSelected() {
  if (selected_) setChecked(selected_());
}

void PaintedButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paint_(p, QRectF(rect()), *this);
}

EditingSlider::EditingSlider(double minimum, double maximum, int steps, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), minimum_(minimum), maximum_(maximum), steps_(steps) {
  setRange(0, steps);
  setSingleStep(std::max(1, steps / 100));
  setPageStep(std::max(1, steps / 10));
  setFixedHeight(20);
  connect(this, &QSlider::valueChanged, this, [this](int) {
    if (settingFromCode_) return;
    // A change that did not come through one of the handlers below (accessibility, for one) is a
    // whole edit of its own.
    const bool wrap = !editing_;
    if (wrap) begin();
    emit valueEdited(realValue());
    if (wrap) end();
  });
  refreshStyle();
}

void EditingSlider::setDisplayedValue(double value) {
  const double fraction = maximum_ > minimum_ ? (value - minimum_) / (maximum_ - minimum_) : 0;
  const int position = int(std::lround(std::clamp(fraction, 0.0, 1.0) * steps_));
  if (position == QSlider::value()) return;
  // setValue() emits valueChanged before it returns; the flag keeps the handler from reporting
  // this as a user's edit.
  settingFromCode_ = true;
  setValue(position);
  settingFromCode_ = false;
}

// The inverse of setDisplayedValue() up to rounding: 0.4567 set over 0 to 1 in 1000 steps reads
// back as 0.457. The step count must not be zero.
double EditingSlider::realValue() const { return minimum_ + (maximum_ - minimum_) * double(value()) / steps_; }

void EditingSlider::refreshStyle() {
  const ui::ColorScheme scheme = ui::currentScheme();
  const QString sheet =
      QStringLiteral(
          "QSlider::groove:horizontal{height:4px;border-radius:2px;background:%1;}"
          "QSlider::sub-page:horizontal{height:4px;border-radius:2px;background:%2;}"
          "QSlider::handle:horizontal{width:16px;height:16px;margin:-6px 0;border-radius:8px;background:#FFFFFF;"
          "border:1px solid %3;}")
          .arg(color(Role::chipFill, scheme).name(QColor::HexArgb), color(Role::accent, scheme).name(QColor::HexArgb),
               color(Role::swatchBorder, scheme).name(QColor::HexArgb));
  // Setting a style sheet makes Qt restyle the widget, so an unchanged sheet is skipped and
  // frequent calls stay cheap.
  if (sheet == styledFor_) return;
  styledFor_ = sheet;
  setStyleSheet(sheet);
}

void EditingSlider::begin() {
  if (editing_) return;
  editing_ = true;
  emit editingChanged(true);
}

void EditingSlider::end() {
  if (!editing_) return;
  editing_ = false;
  emit editingChanged(false);
}

// The edit opens before the base class handles the press, since that may already change the value.
void EditingSlider::mousePressEvent(QMouseEvent* event) {
  mouseEditing_ = true;
  begin();
  QSlider::mousePressEvent(event);
}

// The base class goes first so that a last change still falls inside the edit. The flag ties the
// end to an edit opened by a press.
void EditingSlider::mouseReleaseEvent(QMouseEvent* event) {
  QSlider::mouseReleaseEvent(event);
  if (mouseEditing_) {
    mouseEditing_ = false;
    end();
  }
}

// A key pressed during a drag belongs to the drag's edit and must not end it, so the edit is
// closed here only if it was opened here.
void EditingSlider::keyPressEvent(QKeyEvent* event) {
  const bool own = !editing_;
  if (own) begin();
  QSlider::keyPressEvent(event);
  if (own) end();
}

void EditingSlider::wheelEvent(QWheelEvent* event) {
  const bool own = !editing_;
  if (own) begin();
  QSlider::wheelEvent(event);
  if (own) end();
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), color(Role::border));
}

void paintSymbol(QPainter& painter, const QString& name, const QRectF& rect, double size, const QColor& colour) {
  const QRectF square(rect.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
  ui::paintSymbol(painter, name, square, colour);
}

}  // namespace kelvane::cutout::panel
