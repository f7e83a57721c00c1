/*
 * Shows read-only, selectable text that takes the height its wrapped lines need instead of
 * scrolling. setPlain() stores the text, drops the cached measurements and asks for a new layout.
 * The size hints then measure copies of the text, and a resize asks for layout again when the new
 * width needs another height.
 */
#include "ai_plain_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kelvane {

// The colour function is called at each paint and must not be empty, since calling an empty
// std::function throws.
AIPlainTextView::AIPlainTextView(QFont font, double lineSpacing, double maxWidth, std::function<QColor()> color,
                                 QWidget* parent)
    : QTextEdit(parent), lineSpacing_(lineSpacing), maxWidth_(maxWidth), color_(std::move(color)) {
  setReadOnly(true);
  setAcceptRichText(false);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setFont(font);
  document()->setDefaultFont(font);
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setFocusPolicy(Qt::ClickFocus);
  setMaximumWidth(static_cast<int>(std::ceil(maxWidth_)));
}

void AIPlainTextView::setPlain(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Both caches belong to the old text and must go before the layout asks for sizes again.
  heights_.clear();
  natural_ = -1;
  setPlainText(text);
  // Has to follow setPlainText(), which builds new blocks without the line spacing.
  applySpacing();
  setAccessibleName(text);
  updateGeometry();
}

void AIPlainTextView::applySpacing() {
  QTextCursor cursor(document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
  cursor.mergeBlockFormat(format);
}

double AIPlainTextView::naturalWidth() const {
  if (natural_ >= 0) return natural_;
  // Measured without line spacing, which changes the height but not the width; -1 marks the width
  // as not yet measured.
  QTextDocument measure;
  measure.setDefaultFont(font());
  measure.setDocumentMargin(0);
  measure.setPlainText(text_);
  natural_ = measure.idealWidth();
  return natural_;
}

int AIPlainTextView::heightForWidth(int width) const {
  width = std::max(1, width);
  // Layouts ask often and for a few widths; the text changes far less often.
  for (const auto& [w, h] : heights_)
    if (w == width) return h;
  // The clone carries the block formats, so the spacing counts, and the visible document keeps its
  // own wrap width.
  std::unique_ptr<QTextDocument> measure(document()->clone());
  measure->setTextWidth(width);
  const int height = static_cast<int>(std::ceil(measure->size().height()));
  // Keeps four widths and drops the oldest: after 100, 200, 300 and 400, asking for 500 removes
  // 100.
  if (heights_.size() >= 4) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

QSize AIPlainTextView::sizeHint() const {
  // One pixel of slack keeps a short text from wrapping: with a limit of 640, a natural width of
  // 200.3 gives 202 and one of 900 gives 640.
  const int width = static_cast<int>(std::ceil(std::min(naturalWidth() + 1, maxWidth_)));
  return {width, heightForWidth(width)};
}

// A minimum width of 1 lets the layout narrow the view freely, while the height still fits the
// current width.
QSize AIPlainTextView::minimumSizeHint() const { return {1, heightForWidth(width() > 0 ? width() : 1)}; }

void AIPlainTextView::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // The height follows the wrapped text.
  const int wanted = heightForWidth(width());
  if (wanted != height()) updateGeometry();
  // Returns to the top, as a resize can leave the text scrolled with no scroll bar to show it.
  verticalScrollBar()->setValue(0);
}

void AIPlainTextView::wheelEvent(QWheelEvent* event) {
  // The transcript scrolls, not the text block.
  event->ignore();
}

void AIPlainTextView::paintEvent(QPaintEvent* event) {
  const QColor color = color_();
  // Remembering the painted colour stops the repaint that setPalette() causes from setting it
  // again.
  if (color != painted_) {
    painted_ = color;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
  }
  QTextEdit::paintEvent(event);
}

}  // namespace kelvane
