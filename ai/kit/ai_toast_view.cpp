/*
 * Sizes, places and paints one toast, and paints section headings. All toast geometry goes through
 * layOutFor: sizeHint and heightForWidth call it only to measure, while the constructor and
 * resizeEvent also let it move the children. Text, detail and action are child widgets that draw
 * themselves, so paintEvent adds just the shadow, the card and the symbol. The contents margins
 * hold the shadow's room, so widget widths and card widths differ by them and are converted at
 * each entry point.
 */
#include "ai_toast_view.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "ai_controls.h"
#include "ai_kit_paint.h"
#include "ai_wrapped_text.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane {

namespace {
constexpr double kSymbol = 18;  // the square a 15-pixel symbol is drawn in
constexpr int kSpacing = 10;
constexpr int kPadX = 14;
constexpr int kPadY = 10;
constexpr int kActionGap = 8;
}  // namespace

AIToastKindStyle aiToastKindStyle(AIToastKind kind) {
  switch (kind) {
    case AIToastKind::success: return {"checkmark.circle.fill", "#1FAE76", "#34D6A0"};
    case AIToastKind::info: return {"info.circle.fill", "#2767D6", "#53B1FD"};
    case AIToastKind::warning: return {"exclamationmark.circle.fill", "#B54708", "#FDB022"};
    case AIToastKind::error: return {"exclamationmark.triangle.fill", "#D92D20", "#F97066"};
  }
  // Reached only for a value outside the enumerators, which then looks like info.
  return {"info.circle.fill", "#2767D6", "#53B1FD"};
}

AIToastView::AIToastView(Content content, std::function<void()> onAction, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), onAction_(std::move(onAction)) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Set before anything else is sized: the width limits below, cardRect() and sizeHint() all read
  // these margins.
  setContentsMargins(ui::shadowMargins(ui::overlayShadow()));
  const QMargins m = contentsMargins();
  setMinimumWidth(kMinWidth + m.left() + m.right());
  setMaximumWidth(kMaxWidth + m.left() + m.right());
  QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  text_ = new AIWrappedText(
      content_.text, ui::uiFont(13), [] { return aikit::primaryText(ui::currentScheme()); }, 0, this);
  if (content_.detail)
    detail_ = new AIWrappedText(
        *content_.detail, ui::uiFont(13, QFont::Normal, true), [] { return aikit::secondaryText(ui::currentScheme()); },
        0, this);
  if (content_.actionTitle) {
    action_ = new AILinkButton({.title = *content_.actionTitle,
                                .size = 12.5,
                                .action =
                                    [this] {
                                      // The callback may be empty, as it is when a caller passes
                                      // {}; calling an empty std::function would throw.
                                      if (onAction_) onAction_();
                                    }},
                               this);
    // The toast's link keeps its colour while hovered: a plain hand, no underline.
    action_->hoverTracker()->setCornerRadius(6);
  }
  QString spoken = content_.text;
  if (content_.detail) spoken += QLatin1Char(' ') + *content_.detail;
  setAccessibleName(spoken);
  // Has to follow the creation of the children, since sizeHint() measures them. It gives them a
  // geometry at the hinted width even before the first resize event arrives.
  layOutFor(std::clamp(sizeHint().width() - m.left() - m.right(), kMinWidth, kMaxWidth), true);
}

QRectF AIToastView::symbolRect() const {
  const QRectF card = cardRect();
  return {card.left() + kPadX, card.center().y() - kSymbol / 2, kSymbol, kSymbol};
}

// The text gets whatever the symbol, detail, action and gaps leave over. A 480 card has 452 inside
// its padding; without detail or action 28 goes to the symbol and its gap, so the text wraps at
// 424. The row is as high as its tallest item, the others are centred in it, and the card adds 20
// of vertical padding. The method can be const because it moves the children, not its own members.
int AIToastView::layOutFor(int cardWidth, bool apply) const {
  const int avail = cardWidth - 2 * kPadX;
  int fixed = static_cast<int>(kSymbol) + kSpacing;
  // Rounded up, because a width cut below the text's own would wrap the detail onto a second line.
  const int detailWidth = detail_ ? static_cast<int>(std::ceil(detail_->naturalWidth())) : 0;
  if (detail_) fixed += kSpacing + detailWidth;
  // Without an action the default QSize has height -1, which cannot win the maximum below.
  const QSize actionSize = action_ ? action_->sizeHint() : QSize();
  if (action_) fixed += kActionGap + actionSize.width();
  const int textWidth = std::max(1, avail - fixed);
  const int textHeight = text_->heightForWidth(textWidth);
  const int detailHeight = detail_ ? detail_->heightForWidth(std::max(1, detailWidth)) : 0;
  const int rowHeight = std::max({static_cast<int>(kSymbol), textHeight, detailHeight, actionSize.height()});
  if (apply) {
    const QMargins m = contentsMargins();
    const int top = m.top() + kPadY;
    int x = m.left() + kPadX + static_cast<int>(kSymbol) + kSpacing;
    text_->setGeometry(x, top + (rowHeight - textHeight) / 2, textWidth, textHeight);
    x += textWidth;
    if (detail_) {
      x += kSpacing;
      detail_->setGeometry(x, top + (rowHeight - detailHeight) / 2, detailWidth, detailHeight);
      x += detailWidth;
    }
    if (action_)
      action_->setGeometry(m.left() + cardWidth - kPadX - actionSize.width(),
                           top + (rowHeight - actionSize.height()) / 2, actionSize.width(), actionSize.height());
  }
  return rowHeight + 2 * kPadY;
}

// A width outside the allowed range is answered with the height of the nearest allowed card, 260
// or 480.
int AIToastView::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const int card = std::clamp(width - m.left() - m.right(), kMinWidth, kMaxWidth);
  return layOutFor(card, false) + m.top() + m.bottom();
}

// Adds up the same paddings and gaps that layOutFor subtracts, so the two must change together. A
// 100-pixel text gives 28 + 18 + 10 + 100 = 156 and is raised to 260; a 600-pixel one gives 656,
// is cut to 480 and wraps.
QSize AIToastView::sizeHint() const {
  const QMargins m = contentsMargins();
  int natural = 2 * kPadX + static_cast<int>(kSymbol) + kSpacing + static_cast<int>(std::ceil(text_->naturalWidth()));
  if (detail_) natural += kSpacing + static_cast<int>(std::ceil(detail_->naturalWidth()));
  if (action_) natural += kActionGap + action_->sizeHint().width();
  const int card = std::clamp(natural, kMinWidth, kMaxWidth);
  return {card + m.left() + m.right(), layOutFor(card, false) + m.top() + m.bottom()};
}

QSize AIToastView::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return {kMinWidth + m.left() + m.right(), heightForWidth(kMinWidth + m.left() + m.right())};
}

void AIToastView::resizeEvent(QResizeEvent*) { layOutFor(static_cast<int>(cardRect().width()), true); }

void AIToastView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme s = ui::currentScheme();
  const QRectF card = cardRect();
  ui::paintTokenShadow(p, card, 12, ui::overlayShadow(), s);
  p.setPen(Qt::NoPen);
  p.setBrush(s == ui::ColorScheme::dark ? aikit::hexAt("#161E2A", 0.97) : aikit::whiteAt(1, 0.97));
  p.drawRoundedRect(card, 12, 12);
  p.setPen(QPen(aikit::hairline(s), 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset centres the 1-pixel pen inside the card's edge pixels, and the radius
  // shrinks by the same half to keep the corners concentric.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
  const AIToastKindStyle style = aiToastKindStyle(content_.kind);
  ui::paintSymbol(p, QString::fromLatin1(style.symbol), symbolRect().adjusted(1.5, 1.5, -1.5, -1.5),
                  aikit::hexIn(s, style.light, style.dark));
}

// ---- section label -------------------------------------------------------------------------------

AISectionLabel::AISectionLabel(QString title, std::optional<QString> hint, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), hint_(std::move(hint)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(hint_ ? title_ + QLatin1Char(' ') + *hint_ : title_);
  setAccessibleDescription(QStringLiteral("heading"));
}

// The gap of 8 is repeated in paintEvent, and the two must agree. Rounding up keeps the title from
// being given less than its measured width.
QSize AISectionLabel::sizeHint() const {
  double width = ui::textWidth(title_, ui::uiFont(12.5, QFont::DemiBold));
  if (hint_) width += 8 + ui::textWidth(*hint_, ui::uiFont(12.5));
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(QFontMetricsF(ui::uiFont(12.5)).height()))};
}

void AISectionLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ui::ColorScheme s = ui::currentScheme();
  const QFont titleFont = ui::uiFont(12.5, QFont::DemiBold);
  // The title is served first and the hint gets the rest. In a 100-pixel label a 70-pixel title
  // leaves the hint 22; a 95-pixel title would leave -3, which becomes 0.
  const double titleWidth = std::min<double>(ui::textWidth(title_, titleFont), width());
  p.setPen(aikit::secondaryText(s));
  ui::drawOneLine(p, QRectF(0, 0, titleWidth, height()), title_, titleFont, Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  if (!hint_) return;
  p.setPen(aikit::tertiaryText(s));
  ui::drawOneLine(p, QRectF(titleWidth + 8, 0, std::max(0.0, width() - titleWidth - 8), height()), *hint_,
                  ui::uiFont(12.5), Qt::AlignLeft | Qt::AlignVCenter, 1.0);
}

}  // namespace kelvane
