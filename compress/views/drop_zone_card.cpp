/*
 * Paints the button that adds files in its two forms and keeps the logo, its one child widget, in
 * step with them. setLarge() switches the form: it sets margins, height, accessible name and logo
 * visibility, then places the logo. The rest is drawn in paintEvent(), which reads form, drag
 * state and theme afresh, so a change of drag state or theme needs just a repaint. The column
 * heights in resizeEvent() and paintEvent() must stay equal, or the logo and the texts drift
 * apart.
 */
#include "drop_zone_card.h"

#include <QPainter>
#include <QPainterPath>

#include "hover.h"
#include "l10n.h"
#include "logo.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "workspace_style.h"

namespace kelvane {

namespace {

using l10n::localizedString;
using namespace workspacestyle;

QString zh(const char* key) { return localizedString(QString::fromLatin1(key)); }

// The logo's own glow: "#2767D6" at 0.28, radius 18, 6 down.
const ui::KVShadowList& logoShadow() {
  static const ui::KVShadowList list = {{alpha(QColor(0x27, 0x67, 0xD6), 0.28), 18, 0, 6}};
  return list;
}

}  // namespace

DropZoneCard::DropZoneCard(ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(zh("desktop.workspace.dropHint"));
  logo_ = new ui::LogoMark(64, this);
  // Clicks on the logo must reach the button beneath it, so the child takes no mouse events.
  logo_->setAttribute(Qt::WA_TransparentForMouseEvents);
  logo_->resize(logo_->sizeHint());
  ui::hoverable(this, ui::KVHoverKind::clickable, 16, false);
  // Must come after the logo is made, since setLarge() shows and moves it.
  setLarge(true);
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] { update(); });
}

void DropZoneCard::setLarge(bool large) {
  large_ = large;
  // The sides keep the shadow's room in both forms, so the card's edges stay where they are.
  const QMargins shadow = ui::shadowMargins(ui::cardShadow());
  const QMargins m = large ? shadow : QMargins(shadow.left(), 0, shadow.right(), 0);
  setContentsMargins(m);
  setFixedHeight((large ? kLargeHeight : kCompactHeight) + m.top() + m.bottom());
  setAccessibleName(zh(large ? "desktop.workspace.dropHint" : "desktop.workspace.addMore"));
  logo_->setVisible(large);
  // Places the logo at once instead of waiting for a resize event from Qt; the null event makes
  // the handler skip the base class.
  resizeEvent(nullptr);
  update();
}

void DropZoneCard::setDropTargeted(bool targeted) {
  if (targeted == targeted_) return;
  targeted_ = targeted;
  update();
}

QRectF DropZoneCard::cardRect() const { return QRectF(contentsRect()); }

QColor DropZoneCard::borderColor() const {
  if (targeted_) return ui::cachedHexColor("#4E9BF8");
  return theme_->scheme() == ui::ColorScheme::dark ? QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.18f)
                                                   : ui::cachedHexColor("#D2DAE6");
}

// A drag overrides the form. Otherwise the compact strip has opacity 0, so the page shows through
// it.
QColor DropZoneCard::fillColor() const {
  const bool dark = theme_->scheme() == ui::ColorScheme::dark;
  if (targeted_) return dark ? alpha(ui::cachedHexColor("#44B4DC"), 0.12) : ui::cachedHexColor("#EAF3FF");
  const double opacity = large_ ? 0.66 : 0.0;
  return alpha(dark ? ui::cachedHexColor("#131A24") : QColor(Qt::white), opacity);
}

QColor DropZoneCard::compactLabelColor() const {
  return targeted_ ? pair(theme_, "#2767D6", "#44B4DC") : mutedText(theme_);
}

void DropZoneCard::resizeEvent(QResizeEvent* event) {
  if (event) QAbstractButton::resizeEvent(event);
  if (!large_) return;
  // Logo, hint and formats as one centred column, 12 apart.
  const QRectF r = cardRect();
  const double block = 64 + 12 + 24 + 12 + 18;
  // The last term allows for a widget larger than the 64 points the column reserves: at a height
  // of 80 it moves up by a further 8.
  logo_->move(static_cast<int>(r.center().x() - logo_->width() / 2.0),
              static_cast<int>(r.center().y() - block / 2 - (logo_->height() - 64) / 2.0));
}

void DropZoneCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = cardRect();
  const double radius = large_ ? 16 : 14;
  const double line = large_ ? 2 : 1;
  if (large_) ui::paintTokenShadow(p, r, radius, ui::cardShadow(), theme_->scheme());
  QPainterPath shape;
  shape.addRoundedRect(r, radius, radius);
  p.fillPath(shape, fillColor());
  // Dashes are counted in line widths.
  QPen pen(borderColor(), line, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  // At line width 2 the large form gets dashes of 8 and gaps of 6; the compact form, at width 1,
  // gets 4 and 4.
  pen.setDashPattern(large_ ? QList<qreal>{4, 3} : QList<qreal>{4, 4});
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // A stroke is centred on its path, so half its width comes off each side and off the radius. In
  // the large form that is 1 point and a radius of 15, which puts the stroke's outer edge on the
  // card's outline.
  const double inset = line / 2;
  p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);

  if (large_) {
    const double block = 64 + 12 + 24 + 12 + 18;
    double y = r.center().y() - block / 2;
    // The parent paints before its children, so this glow ends up beneath the logo.
    ui::paintTokenShadow(p, QRectF(logo_->geometry()).adjusted(8, 8, -8, -8), 14, logoShadow(), theme_->scheme());
    y += 64 + 12;
    p.setPen(primaryText(theme_));
    p.setFont(ui::uiFont(18, QFont::DemiBold));
    p.drawText(QRectF(r.left(), y, r.width(), 24), Qt::AlignCenter, zh("desktop.workspace.dropHint"));
    y += 24 + 12;
    p.setPen(mutedText(theme_));
    p.setFont(ui::uiFont(14, QFont::Normal));
    p.drawText(QRectF(r.left(), y, r.width(), 18), Qt::AlignCenter, zh("desktop.workspace.formatsHint"));
    return;
  }
  const QFont font = ui::uiFont(14, QFont::Medium);
  const QString text = zh("desktop.workspace.addMore");
  // Symbol, gap and text are centred as one: a text 60 wide makes 80, so the symbol starts 40 left
  // of the centre and the text 20 left of it.
  const double width = 14 + 6 + ui::textWidth(text, font);
  const double x = r.center().x() - width / 2;
  ui::paintSymbol(p, QStringLiteral("plus"), QRectF(x, r.center().y() - 7, 14, 14), compactLabelColor());
  p.setPen(compactLabelColor());
  p.setFont(font);
  p.drawText(QRectF(x + 20, r.top(), width, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

}  // namespace kelvane
