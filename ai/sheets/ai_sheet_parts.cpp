/*
 * Builds and paints the parts the AI sheets are made of, and gives a sheet its keyboard behaviour.
 * Colours are passed as functions rather than values, so a tile asks for them on every paint and a
 * label on every theme change. A sheet takes the focus when shown, routes Escape and Return to its
 * callbacks, and when hidden with the focus raises a counter in the view model's published state.
 * Opening a sheet goes through that same published state.
 */
#include "ai_sheet_parts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ai_image_view_model.h"
#include "ai_kit_paint.h"
#include "ai_wrapped_text.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane::aisheets {

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

std::optional<QUrl> webPageUrl(const QString& path) {
  const QUrl base(QStringLiteral(KELVANE_WEB_BASE_URL), QUrl::StrictMode);
  // An address that is malformed, not https or without a host yields no page at all, so nothing is
  // resolved against it.
  if (!base.isValid() || base.scheme() != QStringLiteral("https") || base.host().isEmpty()) return std::nullopt;
  const QUrl page = base.resolved(QUrl(path, QUrl::StrictMode));
  // Resolving can replace the host: "//elsewhere.example/x" keeps only the scheme of the base.
  // Hence scheme and host are compared again on the result.
  if (!page.isValid() || page.scheme() != QStringLiteral("https") || page.host() != base.host()) return std::nullopt;
  return page;
}

void openWebPage(const QString& path) {
  if (const auto page = webPageUrl(path)) QDesktopServices::openUrl(*page);
}

IconTile::IconTile(int side, double radius, QString symbol, double symbolSize, std::function<QColor()> fill,
                   std::function<QColor()> tint, QWidget* parent)
    : QWidget(parent),
      radius_(radius),
      symbol_(std::move(symbol)),
      symbolSize_(symbolSize),
      fill_(std::move(fill)),
      tint_(std::move(tint)) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TranslucentBackground);
}

void IconTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(rect()), radius_, radius_);
  p.fillPath(tile, fill_());
  const QRectF glyph(QPointF(width() / 2.0 - symbolSize_ / 2, height() / 2.0 - symbolSize_ / 2),
                     QSizeF(symbolSize_, symbolSize_));
  ui::paintSymbol(p, symbol_, glyph, tint_());
}

PlainLabel::PlainLabel(const QString& text, double pixels, QFont::Weight weight, std::function<QColor()> color,
                       QWidget* parent)
    : QLabel(parent), color_(std::move(color)) {
  // Without a fixed format QLabel guesses, and a text holding "<b>" could be drawn as markup.
  setTextFormat(Qt::PlainText);
  setText(text);
  setWordWrap(true);
  setFont(ui::uiFont(pixels, weight));
  restyle();
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, &PlainLabel::restyle);
}

void PlainLabel::restyle() {
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, color_());
  palette.setColor(QPalette::Text, color_());
  setPalette(palette);
}

void PlainLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // Only ThemeChange is answered: restyle sets the palette, which sends a PaletteChange here, so
  // answering that too would lead back into restyle.
  if (event->type() == QEvent::ThemeChange) restyle();
}

SheetBase::SheetBase(AIImageViewModel& model, QWidget* parent) : QWidget(parent), focusOwner_(&model) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
}

void SheetBase::setFrame(QWidget* frame) {
  QLayout* column = layout();
  // The old frame is hidden at once but deleted later, so a handler running in one of its children
  // can replace it without destroying itself mid-call. Deleting the layout item does not delete
  // its widget.
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  column->addWidget(frame);
}

void SheetBase::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A child that already has the focus keeps it.
  if (!isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
}

void SheetBase::hideEvent(QHideEvent* event) {
  const QWidget* focused = QApplication::focusWidget();
  const bool hadFocus = focused && (focused == this || isAncestorOf(focused));
  QWidget::hideEvent(event);
  // The composer takes the keyboard back only when nothing else of the page's layer is up: a sheet
  // that replaced this one, or the lightbox below it, keeps it.
  if (!hadFocus || !focusOwner_) return;
  const AIImageViewModel::Published& now = focusOwner_->published();
  if (now.modal || now.lightbox) return;
  // Counted up rather than set to a flag, so that a request differs from the one before it.
  focusOwner_->publish([](AIImageViewModel::Published& state) { ++state.focusToken; });
}

void SheetBase::keyPressEvent(QKeyEvent* event) {
  // Enter on the keypad carries KeypadModifier, so that one is masked out; with Shift, Ctrl or Alt
  // held the key goes to the base class.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && event->key() == Qt::Key_Escape && onEscape) {
    event->accept();
    onEscape();
    return;
  }
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onReturn) {
    event->accept();
    onReturn();
    return;
  }
  QWidget::keyPressEvent(event);
}

AlertHead alertHead(const QString& symbol, double symbolSize, std::function<QColor()> fill,
                    std::function<QColor()> tint, const QString& title, const QString& body) {
  AlertHead head;
  // Created without a parent: the caller has to lay it into something that then owns it.
  head.content = new QWidget;
  auto* row = new QHBoxLayout(head.content);
  row->setContentsMargins(20, 18, 20, 8);
  row->setSpacing(14);
  row->addWidget(new IconTile(40, 12, symbol, symbolSize, std::move(fill), std::move(tint)), 0, Qt::AlignTop);
  head.texts = new QVBoxLayout;
  head.texts->setSpacing(4);
  auto* heading =
      new AIWrappedText(title, ui::uiFont(16, QFont::DemiBold), [] { return aikit::primaryText(ui::currentScheme()); });
  heading->setAccessibleDescription(QStringLiteral("heading"));
  head.texts->addWidget(heading);
  head.texts->addWidget(new AIWrappedText(
      body, ui::uiFont(13), [] { return aikit::secondaryText(ui::currentScheme()); }, 3));
  // The column gets its parent only here, which also makes its texts children of the content
  // widget.
  row->addLayout(head.texts, 1);
  return head;
}

void paintCard(QWidget* widget, const ui::KVShadowList& shadows, double radius) {
  const ui::ColorScheme s = ui::currentScheme();
  // The shadow's room comes off the widget's own rectangle, so the widget must be larger than the
  // card by these margins.
  const QRectF shape = QRectF(widget->rect()).marginsRemoved(QMarginsF(ui::shadowMargins(shadows)));
  QPainter p(widget);
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintTokenShadow(p, shape, radius, shadows, s);
  QPainterPath card;
  // Half a pixel inwards, the border covers whole pixels: an edge at 0 is stroked along 0.5 and
  // fills 0 to 1.
  card.addRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.fillPath(card, s == ui::ColorScheme::dark ? aikit::hexAt("#161E2A", 0.97) : aikit::whiteAt(1, 0.97));
  p.setPen(QPen(aikit::hairline(s), 1));
  p.drawPath(card);
}

void openModal(AIImageViewModel& model, const AIModal& modal) {
  // Both fields change in one publish, so the sheet and the wallet panel are not published as open
  // together.
  model.publish([&](AIImageViewModel::Published& state) {
    state.walletPanelOpen = false;
    state.modal = modal;
  });
}

void paintTopRule(QWidget* widget) {
  QPainter p(widget);
  p.fillRect(QRectF(0, 0, widget->width(), 1), aikit::hairline(ui::currentScheme()));
}

}  // namespace kelvane::aisheets
