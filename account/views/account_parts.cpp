/*
 * Implements themed widgets that share one pattern: each keeps its tones and a theme watcher,
 * takes the shared watcher when given none, and resolves the tones against the current scheme. The
 * label stores the resolved colour in its palette and so has to recolour when the scheme changes;
 * the button and the card resolve theirs while painting and need only a repaint. The spinner picks
 * up a new scheme with its next animation step.
 */
#include "account_parts.h"

#include <QPainter>
#include <QtMath>

#include "buttons.h"
#include "color_value.h"
#include "hover.h"
#include "l10n.h"
#include "text.h"
#include "views_paint.h"

namespace kelvane::account_views {

QString keyText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// ---- ToneLabel

ToneLabel::ToneLabel(const QString& text, double px, QFont::Weight weight, Tone tone, ui::ThemeWatcher* theme,
                     QWidget* parent, bool monospaced)
    : QLabel(parent), tone_(tone), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(ui::uiFont(px, weight, monospaced));
  recolour();
  connect(theme_, &ui::ThemeWatcher::changed, this, &ToneLabel::recolour);
}

void ToneLabel::setTone(Tone tone) {
  tone_ = tone;
  recolour();
}

QColor ToneLabel::drawnColour() const { return palette().color(QPalette::WindowText); }

void ToneLabel::recolour() {
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, tone_.in(theme_->scheme()));
  setPalette(palette);
}

// ---- TextButton

TextButton::TextButton(const QString& title, double px, QFont::Weight weight, Tone tone, ui::ThemeWatcher* theme,
                       QWidget* parent, double cornerRadius)
    : QAbstractButton(parent),
      font_(ui::uiFont(px, weight)),
      tone_(tone),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setText(title);
  setAccessibleName(title);
  ui::hoverable(this, ui::KVHoverKind::clickable, cornerRadius, false);
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

void TextButton::setTone(Tone tone) {
  tone_ = tone;
  update();
}

void TextButton::setMonospaced(bool monospaced) {
  const QFont next = ui::uiFont(font_.pixelSize(), static_cast<QFont::Weight>(font_.weight()), monospaced);
  // A caller may repeat the same setting on each refresh; only a real change costs a new layout.
  if (next == font_) return;
  font_ = next;
  updateGeometry();
  update();
}

QSize TextButton::sizeHint() const {
  // The width is rounded up so that no fraction is cut off, and the 4 leaves 2 on each side of the
  // centred text: a text 50.3 wide gives 51 + 4 = 55.
  return {qCeil(ui::textWidth(text(), font_)) + 4, QFontMetrics(font_).height() + 4};
}

void TextButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(tone_.in(theme_->scheme()));
  p.setFont(font_);
  p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- SmallSpinner

SmallSpinner::SmallSpinner(Tone tone, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), tone_(tone), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setFixedSize(16, 16);
  // One turn takes 900 ms at an even pace, so after 225 ms the angle is 90. The loop count of -1
  // repeats it until it is stopped.
  turn_.setStartValue(0.0);
  turn_.setEndValue(360.0);
  turn_.setDuration(900);
  turn_.setLoopCount(-1);
  connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    degrees_ = value.toDouble();
    update();
  });
}

void SmallSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintSpinner(p, QRectF(rect()).adjusted(1, 1, -1, -1), tone_.in(theme_->scheme()), degrees_);
}

void SmallSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The animation runs only between show and hide, so a hidden spinner causes no repaints; after a
  // stop it begins at 0 degrees again.
  turn_.start();
}

void SmallSpinner::hideEvent(QHideEvent* event) {
  turn_.stop();
  QWidget::hideEvent(event);
}

// ---- ToneCard

ToneCard::ToneCard(Tone fill, Tone border, double radius, ui::ThemeWatcher* theme, QWidget* parent)
    : QFrame(parent),
      fill_(fill),
      border_(border),
      radius_(radius),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

void ToneCard::setBorder(Tone border) {
  border_ = border;
  update();
}

void ToneCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = theme_->scheme();
  // The pen is centred on the path, so the inset of half a pixel keeps the whole outline inside
  // the widget: at a width of 100 the path runs from 0.5 to 99.5 and the stroke from 0 to 100.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(border_.in(scheme), 1));
  p.setBrush(fill_.in(scheme));
  p.drawPath(roundedPath(box, radius_));
}

}  // namespace kelvane::account_views
