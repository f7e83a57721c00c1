/*
 * Builds and paints the frame around a dialog, and the row of small print and buttons at its foot.
 * The shell's constructor stacks header, content and footer in one column, which makes them its
 * children, and paintEvent() draws shadow, fill and border beneath them. The contents margins hold
 * the shadow, so the visible card is smaller than the widget. Painted colours are looked up on
 * each paint, and text colours are handed over as functions.
 */
#include "ai_dialog_shell.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ai_kit_paint.h"
#include "ai_wrapped_text.h"
#include "hover.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane {

namespace {

// The header's close button: "xmark" in a 30 x 30 square with the hover fill behind it.
class CloseButton : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(30, 30);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(l10n::localizedString(QStringLiteral("desktop.common.close")));
    setToolTip(accessibleName());
    ui::hoverable(this, ui::KVHoverKind::clickable, 8, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The symbol is centred: 8.5 + 13 + 8.5 = 30.
    ui::paintSymbol(p, QStringLiteral("xmark"), QRectF(8.5, 8.5, 13, 13), aikit::secondaryText(ui::currentScheme()));
  }
};

// A widget whose bottom (or top) edge carries the 1-pixel hairline.
class Ruled : public QWidget {
 public:
  Ruled(bool bottom, QWidget* parent = nullptr) : QWidget(parent), bottom_(bottom) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // With bottom_ set this fills the last pixel row, for example y = 59 in a widget 60 high.
    p.fillRect(QRectF(0, bottom_ ? height() - 1 : 0, width(), 1), aikit::hairline(ui::currentScheme()));
  }

 private:
  bool bottom_;
};

}  // namespace

AIDialogShell::AIDialogShell(Inputs inputs, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setContentsMargins(ui::shadowMargins(ui::overlayShadow()));
  const QMargins m = contentsMargins();
  // The requested width is the card's, and the margins come on top: with 24 pixels on each side,
  // 420 would make the widget 468 wide. They must therefore be set before this line.
  setFixedWidth(inputs.width + m.left() + m.right());
  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  // Subtitle and close button live inside the header, so without a title both inputs go unused and
  // their accessors return null.
  if (inputs.title) {
    header_ = new Ruled(true);
    auto* row = new QHBoxLayout(header_);
    // The extra 1 keeps the row clear of the hairline that Ruled paints along the bottom edge.
    row->setContentsMargins(20, 18, 20, 14 + 1);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new AIWrappedText(*inputs.title, ui::uiFont(18, QFont::DemiBold),
                               [] { return aikit::primaryText(ui::currentScheme()); });
    title_->setAccessibleDescription(QStringLiteral("heading"));
    texts->addWidget(title_);
    if (inputs.subtitle) {
      subtitle_ = new AIWrappedText(*inputs.subtitle, ui::uiFont(12.5),
                                    [] { return aikit::secondaryText(ui::currentScheme()); });
      texts->addWidget(subtitle_);
    }
    row->addLayout(texts, 1);
    row->setAlignment(texts, Qt::AlignTop);
    if (inputs.onClose) {
      close_ = new CloseButton(header_);
      // The callback is copied into the connection because inputs is gone once the constructor
      // returns.
      connect(close_, &QAbstractButton::clicked, this, [onClose = inputs.onClose] { onClose(); });
      row->addWidget(close_, 0, Qt::AlignTop);
    }
    column->addWidget(header_);
  }
  if (inputs.content) column->addWidget(inputs.content);
  if (inputs.footer) column->addWidget(inputs.footer);
  setAccessibleName(inputs.title.value_or(QString()));
  setAccessibleDescription(QStringLiteral("modal"));
}

void AIDialogShell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme s = ui::currentScheme();
  const QRectF card = cardRect();
  ui::paintTokenShadow(p, card, 16, ui::overlayShadow(), s);
  p.setPen(Qt::NoPen);
  p.setBrush(aikit::hexIn(s, "#FFFFFF", "#131A24"));
  p.drawRoundedRect(card, 16, 16);
  p.setPen(QPen(aikit::hairline(s), 1));
  p.setBrush(Qt::NoBrush);
  // A 1-pixel pen is centred on its path, so moving the path in by half a pixel keeps the stroke
  // inside the card. The radius shrinks by the same half to follow the fill's corners.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
}

AIDialogFooter::AIDialogFooter(Inputs inputs, QWidget* parent) : QWidget(parent), divider_(inputs.divider) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(20, 14, 20, 18);
  row->setSpacing(10);
  if (inputs.fine) {
    fine_ = new AIWrappedText(
        *inputs.fine, ui::uiFont(11.5), [] { return aikit::tertiaryText(ui::currentScheme()); }, 2);
    row->addWidget(fine_, 1, Qt::AlignVCenter);
  } else {
    // Without small print the stretch takes the free width and keeps the buttons at the trailing
    // end.
    row->addStretch(1);
  }
  for (QWidget* button : inputs.buttons) row->addWidget(button, 0, Qt::AlignVCenter);
}

void AIDialogFooter::paintEvent(QPaintEvent*) {
  if (!divider_) return;
  QPainter p(this);
  p.fillRect(QRectF(0, 0, width(), 1), aikit::hairline(ui::currentScheme()));
}

}  // namespace kelvane
