/*
 * Measures and paints a speech bubble made of a rounded body, an upward arrow, a symbol and
 * wrapped text. Setting a bubble or a width limit runs relayout(), which measures the text and
 * resizes the widget. Painting derives its rectangles from the same functions instead of storing
 * them. Measuring and painting share the font, the wrap mode and the paddings, and these have to
 * change together.
 */
#include "hotkey_bubble_view.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

#include "color_value.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane {

namespace {

using ui::ColorScheme;
using ui::pick;
using Tag = KVHotKeyBubbleKind::Tag;

constexpr double kPadX = 12.0, kPadY = 8.0, kGap = 6.0, kSymbol = 13.0, kCorner = 8.0;
constexpr double kArrowW = 11.3, kArrowH = 5.7, kArrowUp = 4.7;

QColor hex(const char* text) { return ui::cachedHexColor(text); }

struct KindLook {
  const char* symbol;
  const char* textKey;  // none for rejected: its text is the reason
  QColor ink;
  QColor outline;
};

// The scheme affects only the two colours; symbol and text key depend on the tag alone. ink is for
// the symbol and the text, outline for the frame, which paintEvent() makes partly transparent.
KindLook lookOf(Tag tag, ColorScheme scheme) {
  const bool dark = scheme == ColorScheme::dark;
  switch (tag) {
    case Tag::recording:
      return {"keyboard", "desktop.settings.hotkeys.bubble.recording", hex(dark ? "#44B4DC" : "#2767D6"),
              hex(dark ? "#44B4DC" : "#2767D6")};
    case Tag::saved:
      return {"checkmark.circle.fill", "desktop.settings.hotkeys.bubble.saved", hex(dark ? "#6FE6C0" : "#13784F"),
              hex(dark ? "#34D6A0" : "#1FAE76")};
    case Tag::savedOccupied:
      return {"exclamationmark.triangle.fill", "desktop.settings.hotkeys.bubble.savedOccupied",
              hex(dark ? "#FDB022" : "#7A2E0E"), hex(dark ? "#FDB022" : "#B54708")};
    case Tag::rejected:
      return {"xmark.circle.fill", nullptr, hex(dark ? "#FDA29B" : "#912018"), hex(dark ? "#F97066" : "#D92D20")};
  }
  return {};
}

QFont textFont() { return ui::uiFont(13); }

// Lays `text` out in lines of at most `width`; the lines' extent.
QSizeF wrappedSize(const QString& text, double width) {
  QTextLayout layout(text, textFont());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0, widest = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A line has no usable height or text width until its width is set, so this comes first.
    // createLine() returns an invalid line once the text is used up, which ends the loop.
    line.setLineWidth(width);
    height += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  // Rounded up so that the text gets no less room than was measured and doesn't wrap differently
  // when painted.
  return {std::ceil(widest), std::ceil(height)};
}

}  // namespace

QPainterPath bubbleArrowPath(const QRectF& r, bool closed) {
  QPainterPath path;
  path.moveTo(r.left(), r.bottom());
  path.lineTo(r.center().x(), r.top());
  path.lineTo(r.right(), r.bottom());
  if (closed) path.closeSubpath();
  return path;
}

KVHotKeyBubbleView::KVHotKeyBubbleView(QWidget* parent) : QWidget(parent) {
  // Clicks and hovering pass through to whatever lies under the bubble and its shadow room.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName({});
  setAccessibleDescription({});
  relayout();
}

void KVHotKeyBubbleView::setBubble(const KVHotKeyBubble& bubble) {
  bubble_ = bubble;
  relayout();
}

void KVHotKeyBubbleView::setMaximumBubbleWidth(double width) {
  maxWidth_ = width;
  relayout();
}

QString KVHotKeyBubbleView::symbolName() const {
  // Either scheme would do here, since the symbol doesn't depend on it; the same holds in text().
  return QString::fromLatin1(lookOf(bubble_.kind.tag, ColorScheme::light).symbol);
}

QString KVHotKeyBubbleView::text() const {
  const KindLook look = lookOf(bubble_.kind.tag, ColorScheme::light);
  // A refusal's text is already localised; it is shown as it stands, never looked up again.
  return look.textKey != nullptr ? l10n::localizedString(QString::fromLatin1(look.textKey)) : bubble_.kind.reason;
}

QRectF KVHotKeyBubbleView::arrowRect() const {
  const QRectF body = bodyRect();
  // With the body's right edge at 300, the arrow spans 226.7 to 238: 62 px of inset, then 11.3 px
  // of arrow.
  return {body.right() - kArrowRightInset - kArrowW, body.top() - kArrowUp, kArrowW, kArrowH};
}

QMargins KVHotKeyBubbleView::outerMargins() const {
  QMargins m = ui::shadowMargins(ui::cardShadow());
  // The arrow needs ceil(4.7) + 1 = 6 px above the body; a larger shadow margin already covers
  // that.
  m.setTop(std::max(m.top(), int(std::ceil(kArrowUp)) + 1));
  return m;
}

QSizeF KVHotKeyBubbleView::bodySize() const {
  // With the default limit of 320 the text gets 320 - 24 - 13 - 6 = 277 px. The lower bound of 1
  // keeps the wrap width positive when the limit is smaller than the fixed parts.
  const double textRoom = std::max(1.0, maxWidth_ - 2 * kPadX - kSymbol - kGap);
  const QSizeF lines = wrappedSize(text(), textRoom);
  // The width follows the widest line, so a short text makes a narrow bubble. The extra 2 px match
  // the symbol's offset below the top padding in paintEvent(), which makes the body at least 15 +
  // 16 = 31 px high.
  return {lines.width() + 2 * kPadX + kSymbol + kGap, std::max(lines.height(), kSymbol + 2) + 2 * kPadY};
}

QRectF KVHotKeyBubbleView::bodyRect() const {
  const QMargins m = outerMargins();
  return QRectF(QPointF(m.left(), m.top()), bodySize());
}

void KVHotKeyBubbleView::relayout() {
  const QMargins m = outerMargins();
  const QSizeF body = bodySize();
  // Only the size changes here; the widget's position is left to its owner. The update() that
  // follows is needed because two kinds can measure the same, and then resize() alone would
  // repaint nothing.
  resize(int(std::ceil(body.width())) + m.left() + m.right(), int(std::ceil(body.height())) + m.top() + m.bottom());
  update();
}

void KVHotKeyBubbleView::paintEvent(QPaintEvent*) {
  const ColorScheme scheme = ui::currentScheme();
  const KindLook look = lookOf(bubble_.kind.tag, scheme);
  const QRectF body = bodyRect();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintTokenShadow(p, body, kCorner, ui::cardShadow(), scheme);

  const QColor fill = pick(scheme, hex("#FFFFFF"), hex("#131A24"));
  QColor outline = look.outline;
  outline.setAlphaF(scheme == ColorScheme::dark ? 0.45 : 0.35);
  p.setBrush(fill);
  p.setPen(QPen(outline, 1));
  // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole stroke inside the
  // body.
  p.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), kCorner, kCorner);

  // The filled triangle covers the outline where its base lies below the top edge.
  const QRectF arrow = arrowRect();
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawPath(bubbleArrowPath(arrow, true));
  QPen arrowPen(outline, 1);
  arrowPen.setMiterLimit(10);
  p.setPen(arrowPen);
  p.setBrush(Qt::NoBrush);
  // The open path strokes just the two slanted sides, so no line separates the arrow from the
  // body.
  p.drawPath(bubbleArrowPath(arrow, false));

  const QRectF symbolRect(body.left() + kPadX, body.top() + kPadY + 2, kSymbol, kSymbol);
  ui::paintSymbol(p, symbolName(), symbolRect, look.ink);
  // Takes away the same paddings that bodySize() added, which leaves exactly the measured line
  // width.
  const QRectF textRect(symbolRect.right() + kGap, body.top() + kPadY, body.right() - kPadX - symbolRect.right() - kGap,
                        body.height() - 2 * kPadY);
  p.setPen(look.ink);
  p.setFont(textFont());
  QTextOption option(Qt::AlignLeading | Qt::AlignTop);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // The added pixel on the right and bottom gives slack, so a small rounding difference doesn't
  // wrap a line anew.
  p.drawText(textRect.adjusted(0, 0, 1, 1), text(), option);
}

}  // namespace kelvane
