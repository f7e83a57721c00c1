/*
 * Lays out and paints the report of a failed turn. The card's constructor adds a part only when
 * its input has something to show, so the accessors of the parts left out return null; the badge
 * is no child widget but is drawn in paintEvent() from the tone and the symbol name. The reference
 * row owns the copied flag: a press fills the clipboard, sets the flag and starts a timer that
 * clears it again, while the copy button merely reads the flag when it paints.
 */
#include "ai_error_card.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "ai_wrapped_text.h"
#include "announce.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using ui::ColorScheme;

namespace {

constexpr double kBadge = 36;

// The row's copy button: a symbol in a 20 x 20 square that is all of its hit area.
class CopyButton : public QAbstractButton {
 public:
  // The button refers to the row's own flag instead of keeping a copy, so the two cannot disagree.
  // The flag must live as long as the button can paint, which holds because the row is its parent.
  CopyButton(const bool& copied, QWidget* parent) : QAbstractButton(parent), copied_(copied) {
    setFixedSize(20, 20);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(l10n::localizedString(QStringLiteral("desktop.aiimage.error.copyRef")));
    ui::hoverable(this, ui::KVHoverKind::clickable, 4, false, [this](bool inside) {
      hovering_ = inside;
      update();
    });
  }
  bool hovering() const { return hovering_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme s = ui::currentScheme();
    // The copied state wins over hovering, since the pointer is normally still on the button just
    // after a press.
    const QColor color = copied_     ? hexIn(s, "#1FAE76", "#34D6A0")
                         : hovering_ ? aikit::linkBlue(s)
                                     : aikit::tertiaryText(s);
    ui::paintSymbol(p, copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), QRectF(5, 5, 10, 10),
                    color);
  }

 private:
  const bool& copied_;
  bool hovering_ = false;
};

}  // namespace

// ---- refund pill ---------------------------------------------------------------------------------

AIRefundPill::AIRefundPill(int points, QWidget* parent) : QWidget(parent), points_(points) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text());
}

QString AIRefundPill::text() const {
  return l10n::localizedString(QStringLiteral("desktop.aiimage.turn.refunded"), {QString::number(points_)});
}

QSize AIRefundPill::sizeHint() const {
  // Width is 8 left padding, 10 symbol, 4 gap, the text and 8 right padding. Rounding up keeps the
  // last glyph from being cut: a text 61.3 wide gives 91.3, so 92. The fixed size policy makes
  // this hint the real size, so paintEvent() must use the same font and offsets.
  return {static_cast<int>(std::ceil(16 + 10 + 4 + ui::textWidth(text(), ui::uiFont(11.5, QFont::DemiBold)))), 22};
}

void AIRefundPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  p.setPen(Qt::NoPen);
  p.setBrush(s == ColorScheme::dark ? hexAt("#34D6A0", 0.14) : ui::cachedHexColor("#E5F7EF"));
  p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  const QColor color = hexIn(s, "#13784F", "#6FE6C0");
  ui::paintSymbol(p, QStringLiteral("arrow.uturn.backward"), QRectF(8, (height() - 10) / 2.0, 10, 10), color);
  p.setPen(color);
  // The text starts at 22 = 8 + 10 + 4 and leaves 8 at the right, hence width() - 30.
  ui::drawOneLine(p, QRectF(22, 0, width() - 30, height()), text(), ui::uiFont(11.5, QFont::DemiBold),
                  Qt::AlignLeft | Qt::AlignVCenter, 1.0);
}

// ---- error reference row -------------------------------------------------------------------------

AIErrorRefRow::AIErrorRefRow(QString errorRef, QWidget* parent) : QWidget(parent), errorRef_(std::move(errorRef)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  label_ = new QLabel(l10n::localizedString(QStringLiteral("desktop.aiimage.error.ref"), {errorRef_}));
  // A QLabel guesses the format by default; plain text makes it show markup characters in a
  // reference literally.
  label_->setTextFormat(Qt::PlainText);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label_->setFont(ui::uiFont(11, QFont::Normal, true));
  row->addWidget(label_, 0, Qt::AlignVCenter);
  button_ = new CopyButton(copied_, this);
  row->addWidget(button_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  setAccessibleName(label_->text());
  reset_.setSingleShot(true);
  reset_.setInterval(kCopiedMilliseconds);
  connect(&reset_, &QTimer::timeout, this, [this] { setCopied(false); });
  connect(button_, &QAbstractButton::clicked, this, [this] { copy(); });
  // Sets the first tooltip and label colour. It needs label_ and button_, so it comes after both
  // are made.
  setCopied(false);
}

void AIErrorRefRow::copy() {
  // Whether the clipboard took the text cannot be told; the row shows the copy either way.
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(errorRef_);
  setCopied(true);
  ui::announceAccessibilityText(l10n::localizedString(QStringLiteral("desktop.aiimage.error.refCopied")));
  // Starting a running timer begins its interval anew: presses at 0 and 1000 ms clear the mark at
  // 2500 ms, not at 1500.
  reset_.start();  // from the last press
}

void AIErrorRefRow::setCopied(bool copied) {
  copied_ = copied;
  button_->setToolTip(l10n::localizedString(copied ? QStringLiteral("desktop.aiimage.error.refCopied")
                                                   : QStringLiteral("desktop.aiimage.error.copyRef")));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, aikit::tertiaryText(ui::currentScheme()));
  label_->setPalette(palette);
  // The button holds only a reference to the flag and cannot notice the change, so it is told to
  // repaint.
  button_->update();
}

// ---- card ----------------------------------------------------------------------------------------

AIErrorCard::AIErrorCard(Inputs inputs, QWidget* parent) : QWidget(parent), tone_(inputs.tone), icon_(inputs.icon) {
  setAttribute(Qt::WA_TranslucentBackground);
  setContentsMargins(aiCardChromeMargins());
  const QMargins m = contentsMargins();
  // The limit of 520 applies to the card itself, so the margins around it are added.
  setMaximumWidth(kMaxCardWidth + m.left() + m.right());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(m.left() + 16, m.top() + 14, m.right() + 16, m.bottom() + 14);
  row->setSpacing(12);
  row->addSpacing(static_cast<int>(kBadge));  // the badge is painted
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  row->addLayout(column, 1);
  row->setAlignment(column, Qt::AlignTop);

  title_ = new AIWrappedText(inputs.title, ui::uiFont(14, QFont::DemiBold),
                             [] { return aikit::primaryText(ui::currentScheme()); });
  column->addWidget(title_);
  // An empty message is treated like a missing one, so it adds neither a blank line nor spacing.
  if (inputs.message && !inputs.message->isEmpty()) {
    message_ = new AIWrappedText(
        *inputs.message, ui::uiFont(13), [] { return aikit::secondaryText(ui::currentScheme()); }, 3);
    column->addWidget(message_);
  }
  // Zero or negative points show no pill.
  if (inputs.refunded && *inputs.refunded >= 1) {
    column->addSpacing(2);
    pill_ = new AIRefundPill(*inputs.refunded);
    column->addWidget(pill_, 0, Qt::AlignLeft);
  }
  // The extra spacing belongs to the optional part and is added inside its condition, so a card
  // without actions has no gap there. The pill and the reference row do the same.
  if (!inputs.actions.empty()) {
    column->addSpacing(6);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    for (QWidget* action : inputs.actions) actions->addWidget(action, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    column->addLayout(actions);
  }
  // A reference made only of white space trims to nothing and gets no row.
  const QString ref = inputs.errorRef.value_or(QString()).trimmed();
  if (!ref.isEmpty()) {
    column->addSpacing(2);
    refRow_ = new AIErrorRefRow(ref);
    column->addWidget(refRow_);
  }
  column->addStretch(0);
  // The card's accessible name joins title and message, for example "Title Message"; without a
  // message it is the title alone.
  QString spoken = inputs.title;
  if (message_) spoken += QLatin1Char(' ') + message_->text();
  setAccessibleName(spoken);
}

QRectF AIErrorCard::badgeRect() const {
  const QRectF card = cardRect();
  return {card.left() + 16, card.top() + 14, kBadge, kBadge};
}

QColor AIErrorCard::badgeColor(Tone tone) {
  const ColorScheme s = ui::currentScheme();
  const bool dark = s == ColorScheme::dark;
  switch (tone) {
    // In the dark scheme the warn and danger fills are the colour tintColor() returns for that
    // tone, at 14 percent opacity, so change the two functions together. The neutral fill is
    // opaque in both schemes.
    case Tone::warn: return dark ? hexAt("#FDB022", 0.14) : ui::cachedHexColor("#FEF3E5");
    case Tone::danger: return dark ? hexAt("#F97066", 0.14) : ui::cachedHexColor("#FEE4E2");
    case Tone::neutral: return hexIn(s, "#EFF3F9", "#212C3A");
  }
  // Reached only with a value outside the enum; the result is an invalid colour.
  return {};
}

QColor AIErrorCard::tintColor(Tone tone) {
  const ColorScheme s = ui::currentScheme();
  switch (tone) {
    case Tone::warn: return hexIn(s, "#B54708", "#FDB022");
    case Tone::danger: return hexIn(s, "#D92D20", "#F97066");
    case Tone::neutral: return aikit::secondaryText(s);
  }
  return {};
}

void AIErrorCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintAICardChrome(p, cardRect(), ui::currentScheme(), false, 14);
  const QRectF badge = badgeRect();
  p.setPen(Qt::NoPen);
  p.setBrush(badgeColor(tone_));
  p.drawRoundedRect(badge, 10, 10);
  // Ten pixels off each side of the 36-pixel badge leave a 16-pixel symbol.
  ui::paintSymbol(p, aiSymbolOrStandIn(icon_), badge.adjusted(10, 10, -10, -10), tintColor(tone_));
}

}  // namespace kelvane
