/*
 * Paints a capsule with an icon and one line of text, in a size computed from the metrics and the
 * text. The setters return early on an equal value; otherwise they store it and ask for a repaint,
 * and a new text also asks for a new layout. Colours are picked from the current scheme at each
 * paint, so none are stored.
 */
#include "ai_chat_tag.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ai_kit_paint.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

namespace {

QColor foreground(AIChatTag::Tone tone, ui::ColorScheme s) {
  return tone == AIChatTag::Tone::warm ? aikit::hexIn(s, "#7A2E0E", "#FDB022") : aikit::hexIn(s, "#194A9F", "#8AC2F5");
}

QColor capsule(AIChatTag::Tone tone, ui::ColorScheme s) {
  const bool dark = s == ui::ColorScheme::dark;
  if (tone == AIChatTag::Tone::warm) return dark ? aikit::hexAt("#FDB022", 0.14) : ui::cachedHexColor("#FEF3E5");
  return dark ? aikit::hexAt("#44B4DC", 0.2) : ui::cachedHexColor("#D5E8FF");
}

}  // namespace

AIChatTag::AIChatTag(Tone tone, QString icon, QString text, Metrics metrics, QWidget* parent)
    : QWidget(parent), tone_(tone), icon_(std::move(icon)), text_(std::move(text)), metrics_(metrics) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text_);
}

void AIChatTag::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  // The text is the one settable value that sizeHint() depends on; icon and tone changes need a
  // repaint alone.
  updateGeometry();
  update();
}

void AIChatTag::setIcon(const QString& icon) {
  if (icon == icon_) return;
  icon_ = icon;
  update();
}

void AIChatTag::setTone(Tone tone) {
  if (tone == tone_) return;
  tone_ = tone;
  update();
}

// Measuring and painting share this font; if they differed, the text would no longer fit its
// capsule.
QFont AIChatTag::font() const { return ui::uiFont(metrics_.fontSize, QFont::DemiBold); }

QSize AIChatTag::sizeHint() const {
  const double textWidth = QFontMetricsF(font()).horizontalAdvance(text_);
  // Header metrics give 16 + 10 + 4 = 30 around the text, so a text 40.2 wide makes a tag 71 wide.
  const double width = metrics_.padding * 2 + metrics_.iconSize + metrics_.spacing + textWidth;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(metrics_.height)};
}

void AIChatTag::paintEvent(QPaintEvent*) {
  const ui::ColorScheme s = ui::currentScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  QPainterPath shape;
  shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
  p.fillPath(shape, capsule(tone_, s));
  const QColor fg = foreground(tone_, s);
  const double icon = metrics_.iconSize;
  ui::paintSymbol(p, icon_, QRectF(metrics_.padding, (r.height() - icon) / 2, icon, icon), fg);
  p.setPen(fg);
  p.setFont(font());
  const double x = metrics_.padding + icon + metrics_.spacing;
  // The extra pixel gives the text slack: in a 71 wide header tag x is 22, which leaves 42 for a
  // text of 40.2.
  p.drawText(QRectF(x, 0, r.width() - x - metrics_.padding + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

}  // namespace kelvane
