/*
 * Builds and paints the shared widgets of the settings pages. A pane calls scrollingColumn once
 * and adds its cards, dividers and texts to the layout it gets back. The widgets keep a colour
 * pair or a colour function rather than a finished colour, and resolve it inside paintEvent, so a
 * repaint is enough to pick up another scheme. Setters that change a widget's size call
 * updateGeometry so that the surrounding layout measures it again.
 */
#include "pane_parts.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "hover.h"
#include "text.h"
#include "window_chrome.h"

namespace kelvane::panes {

// Null stands for the shared watcher; widgets store the pointer as given and settle it here on
// each lookup.
ui::ThemeWatcher& themeOf(ui::ThemeWatcher* theme) { return theme ? *theme : ui::ThemeWatcher::shared(); }

QColor colour(ui::ThemeWatcher* theme, const ColorPair& pair) { return cards::resolve(pair, themeOf(theme).scheme()); }

// ---- PaneText

PaneText::PaneText(QString text, double px, QFont::Weight weight, std::function<QColor()> color, bool wrap,
                   QWidget* parent, bool monospaced)
    : QWidget(parent),
      text_(std::move(text)),
      font_(ui::uiFont(px, weight, monospaced)),
      color_(std::move(color)),
      wrap_(wrap) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(wrap);
  setSizePolicy(policy);
  setAccessibleName(text_);
}

// The lambda holds the theme pointer, not the watcher's scheme, so a watcher passed in must
// outlive the text.
PaneText::PaneText(QString text, double px, QFont::Weight weight, ColorPair pair, bool wrap, ui::ThemeWatcher* theme,
                   QWidget* parent, bool monospaced)
    : PaneText(
          std::move(text), px, weight, [theme, pair] { return colour(theme, pair); }, wrap, parent, monospaced) {}

void PaneText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  updateGeometry();
  update();
}

void PaneText::setTopBottom(int top, int bottom) {
  top_ = top;
  bottom_ = bottom;
  updateGeometry();
}

void PaneText::setElideMiddle(bool elide) {
  elideMiddle_ = elide;
  // Ignored lets the layout squeeze the text below its full width, which is what makes paintEvent
  // cut it.
  if (elide) setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  updateGeometry();
}

int PaneText::heightForWidth(int width) const {
  const QFontMetrics metrics(font_);
  const int flags = wrap_ ? int(Qt::TextWordWrap) : 0;
  // The 10000 is only a tall limit to measure in. A width of 0 is measured as 1, and the margins
  // are added afterwards.
  return metrics.boundingRect(QRect(0, 0, std::max(1, width), 10000), flags, text_).height() + top_ + bottom_;
}

QSize PaneText::sizeHint() const {
  const QFontMetrics metrics(font_);
  // A wrapping text has no width of its own yet, so its height is guessed at 400; the layout later
  // asks heightForWidth with the real width.
  return {metrics.horizontalAdvance(text_), wrap_ ? heightForWidth(400) : metrics.height() + top_ + bottom_};
}

QSize PaneText::minimumSizeHint() const {
  // Wrapping and elided texts may shrink to 40, so a long one does not force the pane wider; other
  // texts insist on their full width.
  return {wrap_ || elideMiddle_ ? 40 : sizeHint().width(), sizeHint().height()};
}

void PaneText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(color_());
  p.setFont(font_);
  const QRect area = rect().adjusted(0, top_, 0, -bottom_);
  // The painter's metrics follow the font set above, so setFont has to come before this cut.
  const QString shown = elideMiddle_ ? p.fontMetrics().elidedText(text_, Qt::ElideMiddle, area.width()) : text_;
  p.drawText(area, Qt::AlignLeft | Qt::AlignTop | (wrap_ ? Qt::TextWordWrap : 0), shown);
}

// ---- PaneCard

PaneCard::PaneCard(ui::ThemeWatcher* theme, QWidget* parent, ColorPair fill, int padding)
    : QFrame(parent), theme_(theme), fill_(fill) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(padding, padding, padding, padding);
  column_->setSpacing(8);
}

void PaneCard::addHeader(const QString& title, const QString& subtitle) {
  // The two lines get a widget of their own to sit 4 apart, whereas the column spaces its children
  // by 8. It is appended, so call this before adding the card's content.
  auto* header = new QWidget(this);
  auto* lines = new QVBoxLayout(header);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(4);
  lines->addWidget(new PaneText(title, 14, QFont::DemiBold, kInk, false, theme_, header));
  lines->addWidget(new PaneText(subtitle, 13, QFont::Normal, kSecondaryInk, true, theme_, header));
  column_->addWidget(header);
}

void PaneCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colour(theme_, fill_));
  p.setPen(QPen(colour(theme_, kHairline), 1));
  // The half-pixel inset keeps the 1-wide outline inside the widget: at width 100 the path runs
  // from 0.5 to 99.5 and the stroke covers 0 to 100.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

// ---- Divider

Divider::Divider(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) { setFixedHeight(1); }

void Divider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), colour(theme_, kHairline)); }

// ---- ChoiceChip

ChoiceChip::ChoiceChip(QString title, bool selected, Look look, ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), title_(std::move(title)), selected_(selected), look_(look), theme_(theme) {
  setAccessibleName(title_);
  setFixedHeight(look_.height);
  // An unselected chip always gets the hover highlight; a selected one only if its look asks for
  // it. setSelected repeats this rule.
  tracker_ =
      ui::hoverable(this, ui::KVHoverKind::clickable, look_.cornerRadius, look_.highlightWhenSelected || !selected_);
}

void ChoiceChip::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  tracker_->setHighlight(look_.highlightWhenSelected || !selected_);
  updateGeometry();
  update();
}

QSize ChoiceChip::sizeHint() const {
  // Measured in DemiBold even when unselected, so selecting a chip does not change its width. A
  // text 40.2 wide with padding 12 gives 41 + 24 = 65.
  const double width = ui::textWidth(title_, ui::uiFont(look_.fontSize, QFont::DemiBold));
  return {static_cast<int>(std::ceil(width)) + 2 * look_.horizontalPadding, look_.height};
}

void ChoiceChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(shape, look_.cornerRadius, look_.cornerRadius);
  p.fillPath(path, colour(theme_, selected_ ? look_.selectedFill : look_.fill));
  if (selected_ && look_.outlineWhenSelected) {
    QColor outline = colour(theme_, kBrand);
    outline.setAlphaF(0.4f);
    p.setPen(QPen(outline, 1));
    p.drawPath(path);
  }
  p.setPen(colour(theme_, selected_ ? kInk : kSecondaryInk));
  p.setFont(ui::uiFont(look_.fontSize, selected_ ? QFont::DemiBold : QFont::Normal));
  p.drawText(rect(), Qt::AlignCenter, title_);
}

// ---- scrollingColumn

QVBoxLayout* scrollingColumn(QWidget* pane, const QString& title, int spacing, ui::ThemeWatcher* theme) {
  auto* outer = new QVBoxLayout(pane);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(pane);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so wrapping texts reflow instead of running out
  // sideways, where no scroll bar is offered.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(spacing);
  column->addWidget(new PaneText(title, 20, QFont::Bold, kInk, false, theme, content));
  // The content needs its layout before this call, or it would not show; the scroll area owns it
  // from here on.
  scroll->setWidget(content);
  ui::makeScrollAreaTransparent(scroll);
  // Must follow setWidget, which turns the background fill on.
  content->setAutoFillBackground(false);
  return column;
}

}  // namespace kelvane::panes
