/*
 * Paints the round-cornered icon button, its menu variant and the stop capsule, and turns their
 * clicks into the caller's callbacks. Hover changes only request a repaint; paintEvent then asks
 * the tracker which fill to use. The menu variant is the plain button with open() as its action,
 * and each opening builds a new menu, styles it and then lets the caller fill it.
 */
#include "ai_on_image_controls.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

namespace {

QString stopTitle() { return l10n::localizedString(QStringLiteral("desktop.aiimage.composer.stop")); }
QFont stopFont() { return ui::uiFont(12, QFont::DemiBold); }

}  // namespace

AIOnImageButton::AIOnImageButton(Inputs inputs, QWidget* parent) : QAbstractButton(parent), inputs_(std::move(inputs)) {
  setFixedSize(kSize, kSize);
  setToolTip(inputs_.help);
  setAccessibleName(inputs_.help);
  setFocusPolicy(Qt::NoFocus);
  tracker_ = new ui::HoverTracker(this, ui::KVHoverKind::clickable, kRadius, false, [this](bool) { update(); });
  connect(this, &QAbstractButton::clicked, this, [this] {
    // An empty action makes the click do nothing instead of throwing std::bad_function_call.
    if (inputs_.action) inputs_.action();
  });
}

bool AIOnImageButton::hovering() const { return tracker_->hovering(); }

bool AIOnImageButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void AIOnImageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(hovering() ? aiScrimStrong() : aiScrim());
  p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  // The rect becomes a QRectF before center() is taken, which gives (15, 15) for the 30-unit
  // square, so the symbol spans 8 to 22 on both axes. QRect::center() would round to (14, 14).
  const QRectF symbol(QRectF(rect()).center() - QPointF(7, 7), QSizeF(14, 14));
  ui::paintSymbol(p, aiSymbolOrStandIn(inputs_.icon), symbol, Qt::white);
}

// The base is built before items_, so the lambda may only capture this here; open() reads items_
// later, on a click.
AIOnImageMenu::AIOnImageMenu(std::function<void(QMenu&)> items, QWidget* parent)
    : AIOnImageButton({QStringLiteral("ellipsis"), l10n::localizedString(QStringLiteral("desktop.aiimage.action.more")),
                       [this] { open(); }},
                      parent),
      items_(std::move(items)) {}

void AIOnImageMenu::open() {
  // popup() returns at once, so the menu lives on the heap and deletes itself when closed. The
  // QPointer then turns null, which keeps this test valid for an earlier menu.
  if (menu_) menu_->close();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  styleAIMenu(*menu);
  if (items_) items_(*menu);
  menu_ = menu;
  menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

AIStopPill::AIStopPill(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(sizeHint());
  setText(stopTitle());
  setAccessibleName(stopTitle());
  setFocusPolicy(Qt::NoFocus);
  tracker_ = new ui::HoverTracker(this, ui::KVHoverKind::clickable, 13, false, [this](bool) { update(); });
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

bool AIStopPill::hovering() const { return tracker_->hovering(); }

int AIStopPill::contentWidth() {
  // Left margin, symbol, gap, text and right margin, rounded up: a text 40.2 wide gives 74.
  // paintEvent repeats these numbers as 23 (10 + 8 + 5) and 33 (23 + 10), so change them together.
  return static_cast<int>(std::ceil(10 + 8 + 5 + ui::textWidth(stopTitle(), stopFont()) + 10));
}

void AIStopPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = ui::currentScheme();
  // Half a unit of inset keeps the 1-wide outline inside the widget.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = aikit::hexIn(scheme, "#FFFFFF", "#131A24");
  if (hovering()) fill = aikit::hexIn(scheme, "#EAF3FF", "#1B2735");
  p.setPen(QPen(aikit::hairline(scheme), 1));
  p.setBrush(fill);
  p.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
  const QColor ink = aikit::secondaryText(scheme);
  ui::paintSymbol(p, QStringLiteral("stop.fill"), QRectF(10, (height() - 8) / 2.0, 8, 8), ink);
  p.setPen(ink);
  p.setFont(stopFont());
  p.drawText(QRectF(23, 0, width() - 33, height()), Qt::AlignVCenter | Qt::AlignLeft, stopTitle());
}

void styleAIMenu(QMenu& menu) {
  QPalette palette = menu.palette();
  palette.setColor(QPalette::Window, QColor(0x1B, 0x25, 0x32));
  palette.setColor(QPalette::Base, QColor(0x1B, 0x25, 0x32));
  palette.setColor(QPalette::WindowText, QColor(0xEA, 0xF0, 0xF7));
  palette.setColor(QPalette::Text, QColor(0xEA, 0xF0, 0xF7));
  palette.setColor(QPalette::ButtonText, QColor(0xEA, 0xF0, 0xF7));
  palette.setColor(QPalette::Highlight, QColor(0x3D, 0x86, 0xF5));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  // The calls above without a group set the disabled colours too, so these must come after them.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x7E, 0x8B, 0xA0));
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7E, 0x8B, 0xA0));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x7E, 0x8B, 0xA0));
  menu.setPalette(palette);
  menu.setFont(ui::uiFont(13));
}

}  // namespace kelvane
