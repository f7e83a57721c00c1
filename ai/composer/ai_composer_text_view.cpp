/*
 * Runs a multi-line prompt editor and keeps it in step with inputs handed over from outside. The
 * editor subclass turns keys, pastes, focus and width changes into callbacks, and paints its own
 * placeholder. A controller object installs those callbacks, writes typed text to a binding, and
 * pushes new text, colours and focus requests back into the editor. Typing runs from the
 * document's change signal to the binding and then to a height report; update() runs the other
 * way, and comparing the texts on both sides keeps the two from chasing each other.
 */
#include "ai_composer_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <cmath>

#include "text.h"

namespace kelvane {

// Maps a key press to a menu-style command, or none when the editor should handle it. A running
// composition yields none, so the input method keeps its Return, Tab and arrows. Ctrl+Return still
// gives commit, while Shift+Return and Alt+Return give none and go on to insert a line break.
std::optional<AIInputKey> aiInputKey(int key, Qt::KeyboardModifiers modifiers, bool composing) {
  if (composing) return std::nullopt;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (modifiers & (Qt::ShiftModifier | Qt::AltModifier)) return std::nullopt;
      return AIInputKey::commit;
    case Qt::Key_Tab:
      if (modifiers & Qt::ShiftModifier) return std::nullopt;
      return AIInputKey::commit;
    case Qt::Key_Escape: return AIInputKey::escape;
    case Qt::Key_Down: return AIInputKey::down;
    case Qt::Key_Up: return AIInputKey::up;
    default:
      // Shift+Tab arrives as Backtab: no key.
      return std::nullopt;
  }
}

const QFont& AIInputTextView::inputFont() {
  static const QFont font = ui::uiFont(14.5);
  return font;
}

AIInputTextView::AIInputTextView(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setUndoRedoEnabled(true);
  setFont(inputFont());
  document()->setDefaultFont(inputFont());
  // The inset comes from the viewport margins alone. A document margin would shift the text away
  // from the painted placeholder and add height that neededHeight() already counts through
  // kInsetY.
  document()->setDocumentMargin(0);
  setViewportMargins(kInsetX, kInsetY, kInsetX, kInsetY);
  placeholderColor_ = palette().color(QPalette::PlaceholderText);
  applyLineSpacing();
}

// Merges the spacing into all existing blocks, then into the caret's block. Blocks added later by
// a line break take over the format of the block they split from. Merging a format also emits
// textChanged, though the text is the same.
void AIInputTextView::applyLineSpacing() {
  QTextBlockFormat format;
  format.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  all.mergeBlockFormat(format);
  QTextCursor caret = textCursor();
  caret.mergeBlockFormat(format);
  setTextCursor(caret);
}

// Setting plain text clears the undo history and rebuilds the blocks, so the spacing is applied
// again and the caret is moved to the end.
void AIInputTextView::replaceText(const QString& text) {
  setPlainText(text);
  applyLineSpacing();
  QTextCursor caret = textCursor();
  caret.movePosition(QTextCursor::End);
  setTextCursor(caret);
}

void AIInputTextView::setPlaceholder(const QString& text, const QColor& color) {
  placeholder_ = text;
  placeholderColor_ = color;
  viewport()->update();
}

void AIInputTextView::keyPressEvent(QKeyEvent* event) {
  const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The hook is asked first. If it declines, Return goes on to submit below and Tab reaches
  // QTextEdit as an ordinary key.
  if (const auto key = aiInputKey(event->key(), event->modifiers(), hasMarkedText()); key && onKey && onKey(*key)) {
    event->accept();
    return;
  }
  if (!isReturn) {
    QTextEdit::keyPressEvent(event);
    return;
  }
  // From here each Return is consumed, so QTextEdit does not add a line break of its own before or
  // after a submit.
  event->accept();
  if (hasMarkedText()) {
    // The composition is committed as it stands; Return adds nothing of its own.
    QInputMethodEvent commit;
    // The event carries an empty preedit string, so handling it also clears preedit_ and ends the
    // composed state.
    commit.setCommitString(preedit_);
    inputMethodEvent(&commit);
    return;
  }
  if (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) {
    textCursor().insertText(QStringLiteral("\n"));
    ensureCursorVisible();
    return;
  }
  if (onSubmit) onSubmit();
}

void AIInputTextView::inputMethodEvent(QInputMethodEvent* event) {
  // Stored before the base class runs, because its document changes can emit textChanged at once
  // and the handlers there should meet the new composition state.
  preedit_ = event->preeditString();
  QTextEdit::inputMethodEvent(event);
  viewport()->update();
}

// Images and URLs are accepted here so that a paste holding no text still reaches
// insertFromMimeData(), where onPaste may take it.
bool AIInputTextView::canInsertFromMimeData(const QMimeData* source) const {
  return source->hasText() || source->hasImage() || source->hasUrls() || QTextEdit::canInsertFromMimeData(source);
}

void AIInputTextView::insertFromMimeData(const QMimeData* source) {
  if (onPaste && onPaste(source)) return;
  // Styled text arrives plain.
  if (source->hasText()) textCursor().insertText(source->text());
  ensureCursorVisible();
}

void AIInputTextView::focusInEvent(QFocusEvent* event) {
  QTextEdit::focusInEvent(event);
  if (onFocusChange) onFocusChange(true);
}

void AIInputTextView::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  if (onFocusChange) onFocusChange(false);
}

void AIInputTextView::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // The viewport's resizes arrive here too: the editor's own width is what counts.
  const double width = this->width();
  if (std::abs(width - lastWidth_) > 0.5) {
    lastWidth_ = width;
    if (onWidthChange) onWidthChange();
  }
}

void AIInputTextView::paintEvent(QPaintEvent* event) {
  QTextEdit::paintEvent(event);
  // Composed text is not yet part of the document, which still counts as empty, so the composition
  // is tested separately to keep the placeholder from showing beneath it.
  if (!document()->isEmpty() || hasMarkedText() || placeholder_.isEmpty()) return;
  // The viewport starts at the insets already: the placeholder sits where the first line would.
  QPainter p(viewport());
  p.setPen(placeholderColor_);
  const QFont font = this->font();
  const QRectF area(0, 0, viewport()->width(), viewport()->height() + kInsetY);
  QTextLayout layout(placeholder_, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  const QFontMetricsF metrics(font);
  double y = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(area.width());
    // Asks whether one more line fits below this one. With a font height of 18 and a spacing of 4,
    // say, the first line at y = 0 needs 40 in all; an area of 39 makes it the last line, elided
    // if text remains.
    const bool nextFits = y + 2 * metrics.height() + kLineSpacing <= area.height();
    if (!nextFits && line.textStart() + line.textLength() < placeholder_.size()) {
      // The last visible line is truncated.
      layout.endLayout();
      for (int i = 0; i < layout.lineCount() - 1; ++i) layout.lineAt(i).draw(&p, QPointF(0, 0));
      const QString rest = placeholder_.mid(line.textStart());
      p.setFont(font);
      p.drawText(QPointF(0, y + metrics.ascent()), metrics.elidedText(rest, Qt::ElideRight, area.width()));
      return;
    }
    line.setPosition(QPointF(0, y));
    y += metrics.height() + kLineSpacing;
  }
  layout.endLayout();
  layout.draw(&p, QPointF(0, 0));
}

// The starting focus token is recorded as already seen, so creating the editor does not take the
// focus; a later change of token does. It is read from parent_ because inputs has been moved from,
// which relies on parent_ being declared first.
AIComposerTextView::AIComposerTextView(Inputs inputs, QWidget* parent)
    : QObject(parent), parent_(std::move(inputs)), lastFocusToken_(parent_.focusToken) {
  auto* view = new AIInputTextView(parent);
  textView_ = view;
  connect(view, &QTextEdit::textChanged, this, &AIComposerTextView::textChanged);
  connect(view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          &AIComposerTextView::recomputeHeight);
  synchronise();
  if (parent_.text.get) view->replaceText(parent_.text.get());
  recomputeHeight();
}

void AIComposerTextView::synchronise() {
  AIInputTextView* view = textView_;
  if (!view) return;
  // Equal values mean a mismatch: read-only true with enabled true has to flip.
  if (view->isReadOnly() == parent_.isEnabled) view->setReadOnly(!parent_.isEnabled);
  QPalette palette = view->palette();
  // While an input method composes, the colours stay as they are.
  if (!view->hasMarkedText() && parent_.textColor.isValid() && palette.color(QPalette::Text) != parent_.textColor) {
    palette.setColor(QPalette::Text, parent_.textColor);
    view->setTextColor(parent_.textColor);
  }
  view->setPalette(palette);
  if (view->placeholder() != parent_.placeholder || view->placeholderColor() != parent_.placeholderColor) {
    view->setPlaceholder(parent_.placeholder, parent_.placeholderColor);
    // Qt's own placeholder is emptied so that the text is not painted twice; the accessible
    // description still offers it to screen readers.
    view->setPlaceholderText(QString());
    view->setAccessibleDescription(parent_.placeholder);
  }
  // The callbacks reach the composer's latest inputs, and nothing once this object is gone.
  QPointer<AIComposerTextView> self(this);
  // Each is copied before the call: the composer may hand over new inputs while it runs.
  view->onSubmit = [self] {
    if (!self) return;
    const auto submit = self->parent_.onSubmit;
    if (submit) submit();
  };
  // Returning false once this object is gone lets the editor fall back to inserting plain text.
  view->onPaste = [self](const QMimeData* data) {
    if (!self) return false;
    const auto paste = self->parent_.onPaste;
    return paste && paste(data);
  };
  view->onKey = [self](AIInputKey key) {
    if (!self) return false;
    const auto onKey = self->parent_.onKey;
    return onKey && onKey(key);
  };
  view->onFocusChange = [self](bool focused) {
    if (!self) return;
    const auto report = self->parent_.onFocusChange;
    if (report) report(focused);
  };
  view->onWidthChange = [self] {
    if (self) self->recomputeHeight();
  };
}

void AIComposerTextView::update(Inputs inputs) {
  parent_ = std::move(inputs);
  AIInputTextView* view = textView_;
  if (!view) return;
  synchronise();
  const QString bound = parent_.text.get ? parent_.text.get() : QString();
  // Text the user has just typed already matches the binding and is left alone; replacing it would
  // move the caret and drop the undo history. A composition is left undisturbed too.
  if (view->toPlainText() != bound && !view->hasMarkedText()) {
    view->replaceText(bound);
    recomputeHeight();
  }
  if (parent_.focusToken != lastFocusToken_) {
    lastFocusToken_ = parent_.focusToken;
    // Deferred to the event loop and tied to the view, so it is dropped if the view is destroyed
    // first. The token is already marked as seen, so a request that finds the editor read-only is
    // not retried.
    QTimer::singleShot(0, view, [view] {
      if (view->isReadOnly()) return;
      view->setFocus(Qt::OtherFocusReason);
      QTextCursor caret = view->textCursor();
      caret.movePosition(QTextCursor::End);
      view->setTextCursor(caret);
    });
  }
}

void AIComposerTextView::textChanged() {
  AIInputTextView* view = textView_;
  if (!view) return;
  const QString now = view->toPlainText();
  // Copied because the setter may lead to update(), which replaces parent_ while the call is
  // running.
  const ui::KVBinding<QString> text = parent_.text;
  // Skipping equal text stops a replacement made by update(), or a mere format change, from being
  // written back.
  if (text.set && (!text.get || text.get() != now)) text.set(now);
  recomputeHeight();
}

// Document height plus both vertical insets, rounded up: 37.2 with insets of 8, say, gives 54. It
// is 0 once the view is gone.
double AIComposerTextView::neededHeight() const {
  if (!textView_) return 0;
  const QSizeF size = textView_->document()->documentLayout()->documentSize();
  return std::ceil(size.height() + 2 * AIInputTextView::kInsetY);
}

void AIComposerTextView::recomputeHeight() {
  const double height = neededHeight();
  if (std::abs(height - reported_) <= 0.5) return;
  // Recorded before the report is delivered, so repeated calls for the same height queue a single
  // report.
  reported_ = height;
  // Reported from the event loop, not from inside the change that caused it.
  QPointer<AIComposerTextView> self(this);
  QTimer::singleShot(0, this, [self, height] {
    if (!self) return;
    const auto report = self->parent_.onHeightChange;
    if (report) report(height);
  });
}

}  // namespace kelvane
