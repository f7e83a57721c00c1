/*
 * Builds the card once, in the bubble's constructor: message on top, cancel and continue
 * right-aligned below, then a fixed size measured from the finished layout. The two callbacks move
 * into the buttons, whose clicks run them; the bubble neither hides nor closes itself. Painting
 * draws a shadow and the card inset in a see-through widget, while the buttons paint themselves on
 * top.
 */
#include "scroll_guard_bubble.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "l10n.h"
#include "shadow.h"
#include "text.h"
#include "tokens.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {

using l10n::hasKey;
using l10n::localizedString;

namespace {
// Margin on each side for the shadow, as a widget cannot paint beyond its own edges. The layout
// margins, the fixed width and cardRect() all use it and must agree.
constexpr int kShadowRoom = 18;
}

GuardActionButton::GuardActionButton(QString title, bool primary, ui::ColorScheme scheme, std::function<void()> action,
                                     QWidget* parent)
    : QAbstractButton(parent), primary_(primary), scheme_(scheme) {
  setText(title);
  setFont(ui::uiFont(12, QFont::Bold));
  setFocusPolicy(Qt::NoFocus);
  // Comes after setText and setFont because sizeHint() measures the text in the current font.
  setFixedSize(sizeHint());
  setCursorWhileHovering(this, Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    // Calling an empty std::function throws, so a button without an action does nothing.
    if (action) action();
  });
}

QSize GuardActionButton::sizeHint() const {
  // Rounded up so the last letter is not cut, plus 12 on each side of the centred text: a width of
  // 40.3 gives 41 + 24 = 65.
  return {static_cast<int>(std::ceil(ui::textWidth(text(), font()))) + 24, 26};
}

void GuardActionButton::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void GuardActionButton::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

void GuardActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  // Half the height makes the ends semicircles: 26 high gives a radius of 13.
  const double r = box.height() / 2;
  if (primary_) {
    QLinearGradient gradient = ui::brandGradient();
    gradient.setStart(box.topLeft());
    gradient.setFinalStop(box.bottomRight());
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(box, r, r);
  } else if (hovering_) {
    p.setPen(Qt::NoPen);
    p.setBrush(ui::pick(scheme_, hex("#EFF3F9"), hex("#212C3A")));
    p.drawRoundedRect(box, r, r);
  }
  // Needed after the fills above, which leave the painter without a pen; text drawn then would not
  // show.
  p.setPen(primary_ ? QColor(Qt::white) : ui::pick(scheme_, hex("#5B6B82"), hex("#A6B2C4")));
  p.setFont(font());
  p.drawText(box, Qt::AlignCenter, text());
}

ScrollGuardBubble::ScrollGuardBubble(ui::ColorScheme scheme, std::function<void()> onContinue,
                                     std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), scheme_(scheme) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kShadowRoom + 12, kShadowRoom + 12, kShadowRoom + 12, kShadowRoom + 12);
  column->setSpacing(10);
  message_ = new QLabel(localizedString(QStringLiteral("desktop.screenshot.scroll.confirm.reCapture")), this);
  message_->setWordWrap(true);
  message_->setFont(ui::uiFont(12, QFont::Medium));
  QPalette palette = message_->palette();
  palette.setColor(QPalette::WindowText, ui::pick(scheme, hex("#1B2532"), hex("#EAF0F7")));
  message_->setPalette(palette);
  // A wrapped text's height depends on its width, so the width is fixed before the height is
  // measured below: 250 - 24 = 226.
  message_->setFixedWidth(kWidth - 24);
  column->addWidget(message_);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  cancel_ = new GuardActionButton(localizedString(QStringLiteral("desktop.common.cancel")), false, scheme,
                                  std::move(onCancel), this);
  continue_ = new GuardActionButton(localizedString(QStringLiteral("desktop.screenshot.scroll.confirm.continue")), true,
                                    scheme, std::move(onContinue), this);
  row->addWidget(cancel_);
  row->addWidget(continue_);
  column->addLayout(row);
  setFixedWidth(kWidth + 2 * kShadowRoom);
  // Must follow the last layout addition. The height is not measured again, so a longer message
  // set later would not enlarge the card.
  setFixedHeight(column->sizeHint().height());
}

QRectF ScrollGuardBubble::cardRect() const {
  return QRectF(rect()).adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom);
}

void ScrollGuardBubble::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  // Painted before the card, which then covers the part of the shadow under it.
  ui::paintTokenShadow(p, card, 10, ui::raisedShadow(), scheme_);
  p.setBrush(ui::pick(scheme_, hex("#FFFFFF"), hex("#131A24")));
  p.setPen(QPen(ui::pick(scheme_, hex("#E9EEF5"), whiteAt(0.94, 0.1)), 1));
  // The half-unit inset keeps the 1-wide border inside the card instead of straddling its edge.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace kelvane::toolbar
