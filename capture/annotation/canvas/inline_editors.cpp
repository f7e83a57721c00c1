/*
 * Provides the three small input fields that open over the canvas, for text, a callout's note and
 * a callout's number. Each wraps a TextAnnotationTextView, which turns keys and lost focus into
 * commit or discard and edits into a change callback. In the text and note fields the typed
 * letters are transparent and the canvas draws the visible ones, so the field's layout has to
 * match that drawing; baselineShift_ lines the two up. didFinish lets an editor report its end
 * through onEndEditing at most once, after which the owner reads the text and disposes of the
 * widget.
 */
#include "inline_editors.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "anno_color.h"
#include "anno_renderer.h"
#include "l10n.h"
#include "number_callouts.h"
#include "text.h"

namespace kelvane {

namespace {

constexpr double kTextLineHeightFactor = 1.32;

// Falls back to a fixed blue if the hex string doesn't parse.
QColor accentColor() {
  const QColor c = cgColorFromHex(QString::fromLatin1(kEditorAccentHex));
  return c.isValid() ? c : QColor(0, 122, 255);
}

QTextBlockFormat fixedLineHeight(double lineHeight) {
  QTextBlockFormat format;
  format.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
  return format;
}

// Where a text view of this font and line height puts its first baseline, from the top of its text.
double editingFirstBaseline(const QFont& font, double lineHeight) {
  // Lays out a single letter in a throwaway document with the view's margin, font and line height,
  // and reads the baseline from the result instead of predicting how Qt places it.
  QTextDocument document;
  document.setDocumentMargin(0);
  document.setDefaultFont(font);
  document.setTextWidth(1000);
  QTextCursor cursor(&document);
  cursor.setBlockFormat(fixedLineHeight(lineHeight));
  cursor.insertText(QStringLiteral("A"));
  const QTextBlock block = document.firstBlock();
  // Asking the layout for this rectangle also makes sure the block is laid out before its first
  // line is read.
  const QRectF blockRect = document.documentLayout()->blockBoundingRect(block);
  const QTextLine line = block.layout()->lineAt(0);
  return blockRect.top() + line.y() + line.ascent();
}

// Shared set-up of the three text views: plain, transparent, no margins, never scrolled.
void prepareTextView(TextAnnotationTextView* view, const QFont& font, const QColor& textColor) {
  // Pasted text loses its formatting, so the font and line height set here hold for it as well.
  view->setAcceptRichText(false);
  view->setFrameStyle(QFrame::NoFrame);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->viewport()->setAutoFillBackground(false);
  view->setAutoFillBackground(false);
  view->setAttribute(Qt::WA_TranslucentBackground);
  // Text has to start exactly at the view's corner, as the geometry set by the editors assumes.
  view->document()->setDocumentMargin(0);
  view->document()->setDefaultFont(font);
  view->setFont(font);
  QPalette palette = view->palette();
  const QColor accent = accentColor();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Window, Qt::transparent);
  palette.setColor(QPalette::Text, textColor);
  // A quarter-strength fill, so letters drawn beneath the view stay readable while selected.
  QColor selection = accent;
  selection.setAlphaF(0.25);
  palette.setColor(QPalette::Highlight, selection);
  // Same as the normal text colour: transparent text must stay transparent when selected, or it
  // would show twice.
  palette.setColor(QPalette::HighlightedText, textColor);
  view->setPalette(palette);
  view->setCursorWidth(2);
}

// Applies the block format to every paragraph and the font to every character.
void applyToAll(QTextEdit* view, const QTextBlockFormat& block, const QFont& font) {
  QTextCursor cursor(view->document());
  cursor.select(QTextCursor::Document);
  cursor.mergeBlockFormat(block);
  QTextCharFormat chars;
  chars.setFont(font);
  cursor.mergeCharFormat(chars);
  // An empty document has no characters for the merge above to act on. Setting the view's own
  // cursor and current font covers what is typed next.
  QTextCursor current = view->textCursor();
  current.mergeBlockFormat(block);
  view->setTextCursor(current);
  view->setCurrentFont(font);
}

void caretToEnd(QTextEdit* view) {
  QTextCursor cursor = view->textCursor();
  cursor.movePosition(QTextCursor::End);
  view->setTextCursor(cursor);
}

}  // namespace

// --- TextAnnotationTextView

TextAnnotationTextView::TextAnnotationTextView(QWidget* parent) : QTextEdit(parent) {
  // The owner sizes the view to its text; any scroll would move the caret off the drawn glyphs.
  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()})
    connect(bar, &QScrollBar::valueChanged, bar, [bar](int value) {
      // Setting 0 emits the signal once more, and this check ends it there.
      if (value != 0) bar->setValue(0);
    });
  connect(this, &QTextEdit::textChanged, this, [this] {
    if (!quiet_ && onChange) onChange();
  });
}

// textChanged is emitted during setPlainText, so the flag needs to be up only for that call. It
// keeps text set by code from being taken for typing.
void TextAnnotationTextView::setTextQuietly(const QString& text) {
  quiet_ = true;
  setPlainText(text);
  quiet_ = false;
}

// Return or Enter commits and Escape discards. Accepting the event keeps these keys from
// travelling on to the parent widgets.
void TextAnnotationTextView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(event->modifiers() & Qt::ShiftModifier)) {
    event->accept();
    if (onCommit) onCommit();
    return;
  }
  if (key == Qt::Key_Escape) {
    event->accept();
    if (onDiscard) onDiscard();
    return;
  }
  // Shift+Return: the text edit inserts a line break within the paragraph.
  QTextEdit::keyPressEvent(event);
}

void TextAnnotationTextView::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  // The window losing activation or a popup opening keeps the editing going; only the focus moving
  // to another widget ends it.
  if (suppressResign || event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
    return;
  // The commit waits for the next turn of the event loop, so the focus change is complete before
  // the owner hides the editor. With the view as context, the call is dropped if the view is
  // deleted first.
  QTimer::singleShot(0, this, [this] {
    if (onCommit) onCommit();
  });
}

// Passes on a rebuilt copy of the event, with the text formats restyled and the other attributes,
// such as the cursor, unchanged.
void TextAnnotationTextView::inputMethodEvent(QInputMethodEvent* event) {
  // The pre-edit shows in the text's own colour (the committed text is transparent here) over an
  // accent underline.
  QList<QInputMethodEvent::Attribute> attributes;
  // Stays false if the input method sent no text format; then one is made below to cover the whole
  // pre-edit, from 0 to 3 for three characters.
  bool formatted = false;
  for (const QInputMethodEvent::Attribute& a : event->attributes()) {
    if (a.type != QInputMethodEvent::TextFormat) {
      attributes.append(a);
      continue;
    }
    // Starts from the input method's own format, so settings other than the underline and text
    // colour survive.
    QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
    format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    format.setUnderlineColor(accentColor());
    if (preeditColor_.isValid()) format.setForeground(preeditColor_);
    attributes.append(QInputMethodEvent::Attribute(a.type, a.start, a.length, format));
    formatted = true;
  }
  if (!formatted && !event->preeditString().isEmpty()) {
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    format.setUnderlineColor(accentColor());
    if (preeditColor_.isValid()) format.setForeground(preeditColor_);
    attributes.append(
        QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, 0, int(event->preeditString().size()), format));
  }
  QInputMethodEvent styled(event->preeditString(), attributes);
  // The committed text and its replacement range must be copied too, or finished compositions
  // would never reach the document.
  styled.setCommitString(event->commitString(), event->replacementStart(), event->replacementLength());
  QTextEdit::inputMethodEvent(&styled);
  // The sender looks at the original event, so the outcome is copied back to it.
  event->setAccepted(styled.isAccepted());
}

// --- TextAnnotationEditor

TextAnnotationEditor::TextAnnotationEditor(const QString& text, QPointF anchor, double maxWidthValue,
                                           const QString& colorHexValue, double fontSizeValue, int textShadowValue,
                                           std::function<void(bool)> onEnd, QWidget* parent)
    : QWidget(parent),
      textView(new TextAnnotationTextView(this)),
      anchorTopLeft(anchor),
      placeholder(l10n::localizedString(QStringLiteral("desktop.screenshot.textPlaceholder"))),
      onEndEditing(std::move(onEnd)) {
  setAttribute(Qt::WA_TranslucentBackground);
  prepareTextView(textView, ui::uiFont(fontSizeValue, QFont::Bold), Qt::transparent);
  // Lines wrap at the width set in applyStyle, not at the widget's width, which itself follows the
  // text.
  textView->setLineWrapMode(QTextEdit::FixedPixelWidth);
  textView->setTextQuietly(text);
  QPointer<TextAnnotationEditor> self(this);
  textView->onCommit = [self] {
    if (self) self->finish(true);
  };
  textView->onDiscard = [self] {
    if (self) self->finish(false);
  };
  textView->onChange = [self] {
    if (self) self->relayout();
  };
  // Comes last because it stores the font size and width that relayout reads, and then does the
  // first layout.
  applyStyle(colorHexValue, fontSizeValue, maxWidthValue, textShadowValue);
}

// Takes over a complete style and lays the editor out again; the text is kept, so it also serves
// while the user is typing.
void TextAnnotationEditor::applyStyle(const QString& colorHexValue, double fontSizeValue, double maxWidthValue,
                                      int textShadowValue) {
  colorHex = colorHexValue;
  fontSize = fontSizeValue;
  // A width without a bound is kept finite before it reaches the text layout.
  maxWidth = std::clamp(std::isfinite(maxWidthValue) ? maxWidthValue : 1e6, 1.0, 1e6);
  textShadow = textShadowValue;
  const QFont font = ui::uiFont(fontSize, QFont::Bold);
  const double lineHeight = kTextLineHeightFactor * fontSize;
  // If the drawn baseline lies at 20 and the view's own at 24, the shift is -4 and relayout moves
  // the view up by 4.
  baselineShift_ = textFirstBaselineOffset(fontSize) - editingFirstBaseline(font, lineHeight);
  textView->document()->setDefaultFont(font);
  textView->setFont(font);
  applyToAll(textView, fixedLineHeight(lineHeight), font);
  textView->setPreeditColor(cgColorFromHex(colorHex));
  // Qt takes whole pixels here. Rounding 240.3 up to 241 keeps a line that just fits from wrapping
  // early.
  textView->setLineWrapColumnOrWidth(int(std::ceil(maxWidth)));
  relayout();
}

// Keeps an empty field wide enough for its placeholder and for 5 times the font size. At size 20
// with a placeholder 88.4 wide that is at least 100, but a maxWidth of 60 still wins.
double TextAnnotationEditor::minimumTextWidth() const {
  const double placeholderWidth = QFontMetricsF(ui::uiFont(fontSize, QFont::Bold)).horizontalAdvance(placeholder);
  return std::min(std::max({minContentW, 5 * fontSize, std::ceil(placeholderWidth)}), maxWidth);
}

// Sizes the frame and the view to the text. The top left corner stays at anchorTopLeft, so growth
// goes right and down.
void TextAnnotationEditor::relayout() {
  QTextDocument* document = textView->document();
  if (!document || !document->documentLayout()) return;
  textView->setLineWrapColumnOrWidth(int(std::ceil(maxWidth)));
  // Set on the document as well, so the height read next belongs to the current width.
  document->setTextWidth(std::ceil(maxWidth));
  const double usedHeight = document->documentLayout()->documentSize().height();
  double usedWidth = 0;
  // The widest line is searched for because the document's own width reflects the wrap width. A
  // widest line of 130.4 gives 131, if the minimum is smaller and maxWidth larger.
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    for (int i = 0; layout && i < layout->lineCount(); ++i)
      usedWidth = std::max(usedWidth, layout->lineAt(i).naturalTextWidth());
  }
  const double textWidth = std::max(minimumTextWidth(), std::min(std::ceil(usedWidth), maxWidth));
  const QSizeF size(textWidth + 2 * inset.width(), std::ceil(usedHeight) + 2 * inset.height());
  setGeometry(QRectF(anchorTopLeft, size).toRect());
  // Two points of room for the caret after the widest line.
  textView->setGeometry(
      QRectF(inset.width(), inset.height() + baselineShift_, textWidth + 2, size.height()).toAlignedRect());
  update();
  // The parent draws the visible letters, so it has to repaint along with the frame.
  if (parentWidget()) parentWidget()->update();
}

void TextAnnotationEditor::focus() {
  relayout();
  textView->setFocus(Qt::OtherFocusReason);
  caretToEnd(textView);
}

// The first call wins. A commit queued by lost focus after Return or Escape ends at this check.
void TextAnnotationEditor::finish(bool commit) {
  if (didFinish) return;
  didFinish = true;
  if (onEndEditing) onEndEditing(commit);
}

void TextAnnotationEditor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(accentColor(), 1.5));
  painter.setBrush(Qt::NoBrush);
  // Half the pen width is taken off each side, so the stroke isn't cut at the widget's edge.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), corner, corner);
}

// --- NumberNoteEditor

NumberNoteEditor::NumberNoteEditor(const QString& text, QWidget* parent)
    : QWidget(parent), textView(new TextAnnotationTextView(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::OpenHandCursor);
  // The font is read from a styled sample letter, so the field follows whatever font notes are
  // given there.
  const QFont font = noteAttributedString(QStringLiteral("A"), QStringLiteral("#1B2532")).font;
  baselineShift_ = noteFirstBaseline() - editingFirstBaseline(font, kNoteLineHeight);
  prepareTextView(textView, font, Qt::transparent);
  textView->viewport()->setCursor(Qt::IBeamCursor);
  textView->setLineWrapMode(QTextEdit::FixedPixelWidth);
  textView->setLineWrapColumnOrWidth(int(kNoteWrapWidth));
  textView->setPreeditColor(cgColorFromHex(QStringLiteral("#1B2532")));
  textView->setTextQuietly(text);
  // Must follow setTextQuietly, because setPlainText drops paragraph formats. It runs before
  // onChange is set, so the owner hears nothing during construction.
  applyToAll(textView, fixedLineHeight(kNoteLineHeight), font);
  QPointer<NumberNoteEditor> self(this);
  textView->onCommit = [self] {
    if (self) self->finish(true);
  };
  textView->onDiscard = [self] {
    if (self) self->finish(false);
  };
  textView->onChange = [self] {
    if (self && self->onTextChange) self->onTextChange();
  };
}

// Undoes the margins of noteCardSize: a card of 102 x 32 leaves 80 x 18 for the text. The view is
// 2 wider for the caret and one line taller, and the lower bound of 1 keeps its size positive for
// tiny cards.
void NumberNoteEditor::placeTextView(QSizeF size) {
  const double w = std::max(size.width() - 22, 1.0), h = std::max(size.height() - 14, 1.0);
  textView->setGeometry(QRectF(11, 7 + baselineShift_, w + 2, h + kNoteLineHeight).toAlignedRect());
}

void NumberNoteEditor::focus() {
  textView->setFocus(Qt::OtherFocusReason);
  caretToEnd(textView);
}

void NumberNoteEditor::finish(bool commit) {
  if (didFinish) return;
  didFinish = true;
  if (onEndEditing) onEndEditing(commit);
}

// Gets presses on the card around the text; those on the text go to the child view. The start is
// kept in global coordinates because the card moves during the drag.
void NumberNoteEditor::mousePressEvent(QMouseEvent* event) {
  dragStart = event->globalPosition();
  dragging = false;
  if (onCardDrag) onCardDrag(DragPhase::began, event->globalPosition(), false);
}

void NumberNoteEditor::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  if (!dragging) {
    const QPointF d = event->globalPosition() - dragStart;
    // A move of (2, 2) is 2.8 long and still counts as a click, while (3, 1) is 3.2 and starts the
    // drag. From then on every move is reported, even back near the start.
    if (std::hypot(d.x(), d.y()) <= 3) return;
    dragging = true;
  }
  setCursor(Qt::ClosedHandCursor);
  if (onCardDrag) onCardDrag(DragPhase::moved, event->globalPosition(), true);
}

void NumberNoteEditor::mouseReleaseEvent(QMouseEvent* event) {
  // Reads and resets the flag in one step; the callback gets whether this press became a drag.
  const bool dragged = std::exchange(dragging, false);
  setCursor(Qt::OpenHandCursor);
  if (onCardDrag) onCardDrag(DragPhase::ended, event->globalPosition(), dragged);
  // Typing can go on after either a click or a drag.
  focus();
}

// --- NumberBadgeEditor

NumberBadgeEditor::NumberBadgeEditor(int number, const QString& colorHexValue, const QRectF& badge, QWidget* parent)
    : QWidget(parent), textView(new TextAnnotationTextView(this)), colorHex(colorHexValue) {
  setAttribute(Qt::WA_TranslucentBackground);
  // The 4 on each side make room for the ring: a badge of 26 gives a widget of 34. paintEvent
  // takes the same 4 off again to draw the badge at its own size.
  setGeometry(badge.adjusted(-4, -4, 4, 4).toAlignedRect());
  const QFont font = ui::uiFont(14, QFont::ExtraBold);
  prepareTextView(textView, font, Qt::white);
  QPalette palette = textView->palette();
  // The digits here are white and visible, so the accent selection is replaced by a faint white
  // one that shows on the badge colour.
  palette.setColor(QPalette::Highlight, QColor::fromRgbF(1, 1, 1, 0.3));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  textView->setPalette(palette);
  textView->setLineWrapMode(QTextEdit::NoWrap);
  textView->setPreeditColor(Qt::white);
  textView->setTextQuietly(QString::number(number));
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  applyToAll(textView, centred, font);
  // Centring needs a width to work in, and with wrapping off it has to be set by hand.
  textView->document()->setTextWidth(width());
  const QFontMetricsF metrics(font);
  const double lineHeight = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
  // Centres the digits by capital height, not by the line box. With height 34, ascent 14 and
  // capital height 10, top is 8 and the baseline 22, so the digits span 12 to 22 around the middle
  // at 17.
  const double top = height() / 2.0 - (metrics.ascent() - metrics.capHeight() / 2);
  textView->setGeometry(QRectF(0, top, width(), lineHeight).toAlignedRect());
  QPointer<NumberBadgeEditor> self(this);
  textView->onChange = [self] {
    if (self) self->filterDigits();
  };
  textView->onCommit = [self] {
    if (self) self->commit();
  };
  textView->onDiscard = [self] {
    if (self) self->discard();
  };
}

// Keeps the first two ASCII digits and drops everything else: "a1b234" becomes "12". Digits of
// other scripts are dropped too.
QString badgeDigits(const QString& text) {
  QString digits;
  for (const QChar c : text) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    if (digits.size() == 2) break;
  }
  return digits;
}

// "07" gives 7, while empty text, "0" and anything that doesn't parse give nullopt. Values too
// large for int are capped at its maximum.
std::optional<int> badgeNumberFromText(const QString& text) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok, 10);
  if (!ok || value <= 0) return std::nullopt;
  return int(std::min<qlonglong>(value, std::numeric_limits<int>::max()));
}

void NumberBadgeEditor::filterDigits() {
  const QString text = textView->toPlainText();
  const QString digits = badgeDigits(text);
  // Also ends the repeat call: applying the formats below emits textChanged again, and by then the
  // text is already filtered.
  if (digits == text) return;
  textView->setTextQuietly(digits);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  // Replacing the text resets the centring and puts the caret at the start, so both are set again.
  applyToAll(textView, centred, textView->font());
  caretToEnd(textView);
}

// Unusable text is reported as nullopt, just as discard() does, and the owner then keeps the old
// number.
void NumberBadgeEditor::commit() {
  if (didFinish) return;
  didFinish = true;
  if (onEndEditing) onEndEditing(badgeNumberFromText(textView->toPlainText()));
}

void NumberBadgeEditor::discard() {
  if (didFinish) return;
  didFinish = true;
  if (onEndEditing) onEndEditing(std::nullopt);
}

void NumberBadgeEditor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(accentColor(), 2));
  painter.setBrush(Qt::NoBrush);
  // In a widget of 34 the ring fills the outer 2, the next 2 stay clear, and the disc below takes
  // the inner 26.
  painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  painter.setPen(Qt::NoPen);
  painter.setBrush(cgColorFromHex(colorHex));
  painter.drawEllipse(QRectF(rect()).adjusted(4, 4, -4, -4));
}

}  // namespace kelvane
