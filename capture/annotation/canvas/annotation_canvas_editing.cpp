// The canvas's side of the inline editors: opening them on an item, keeping them in step with the
// toolbar, moving an open note card, and turning what they hold into model changes when they close.
#include <QApplication>

#include "annotation_canvas.h"
#include "l10n.h"
#include "number_callouts.h"
#include "overlay_model.h"

namespace kelvane {

namespace {

// A callout's position is the top left corner of its badge. Adding this on both axes gives the
// badge centre, from which note offsets are measured.
constexpr double kBadgeHalf = kCalloutBadgeSize / 2;

QString notePlaceholder() { return l10n::localizedString(QStringLiteral("desktop.screenshot.note.placeholder")); }

// Returns a copy, so the caller can go on using the item after changing the model. A null model
// and an unknown id both give nullopt.
std::optional<KVAnnoItem> findItem(const KVOverlayModel* model, const QUuid& id) {
  if (!model) return std::nullopt;
  for (const KVAnnoItem& item : model->items())
    if (item.id == id) return item;
  return std::nullopt;
}

// The 22 and 14 are twice the margins of 11 and 7 at which NumberNoteEditor::placeTextView sets
// its text, so both places must change together. Text of 80 x 18 gives a card of 102 x 32.
QSizeF noteCardSize(const QString& text) { return noteTextSize(text) + QSizeF(22, 14); }

// A card of `size` that keeps the edge of `base` facing the badge centre `c` where it was.
QRectF growAwayFromBadge(const QRectF& base, QSizeF size, QPointF c) {
  // With the badge centre at x 100, a card spanning 123 to 223 keeps its left edge at 123 and
  // grows to the right; a card on the left keeps its right edge. Vertically, a card centred at or
  // above the badge keeps its bottom and grows upwards.
  const double x = base.center().x() >= c.x() ? base.left() : base.right() - size.width();
  const double y = base.center().y() <= c.y() ? base.bottom() - size.height() : base.top();
  return {QPointF(x, y), size};
}

}  // namespace

// Callers clear their own pointer to the editor first, so callbacks that still arrive from it no
// longer match and are ignored.
void AnnotationCanvas::retireEditor(QWidget* editor, TextAnnotationTextView* view) {
  // Hiding a focused view sends it a focus-out, which would otherwise queue another commit.
  view->suppressResign = true;
  // Asked before hide(), because hiding moves the focus elsewhere.
  const QWidget* focused = QApplication::focusWidget();
  const bool hadFocus = focused && (focused == editor || editor->isAncestorOf(focused));
  editor->hide();
  // Deletion waits for the event loop: this can run inside a callback that the editor itself
  // holds.
  editor->deleteLater();
  if (hadFocus && parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
  update();
}

// --- Text

void AnnotationCanvas::beginNewText(QPointF p) {
  finishTextEditing(true);
  // Having no id is what later makes finishTextEditing add an item instead of changing one.
  editingTextID_.reset();
  const double limit = selection_ ? selection_->right() : width();
  // The editor's corner lies one inset up and left of p, so the text itself starts at p.
  // finishTextEditing adds the inset back to get the item's position.
  beginTextEditing(QString(), colorHex_, textShadow_, p - QPointF(textInset_.width(), textInset_.height()),
                   textMaxWidth(fontSize_, p.x(), limit), fontSize_);
}

void AnnotationCanvas::beginEditingText(const QUuid& id) {
  // Closing the open editor may change or erase items, so the lookup has to come after it.
  finishTextEditing(true);
  const std::optional<KVAnnoItem> item = findItem(model_, id);
  if (!item || item->tool != KVAnnoTool::text) return;
  editingTextID_ = id;
  invalidateSettled();
  // The toolbar shows the item's style.
  model_->setColorHex(item->colorHex);
  model_->setTextFontSize(item->fontSize);
  model_->setTextShadow(item->textShadow);
  const double limit = selection_ ? selection_->right() : width();
  // The stored width is a ceiling: with 300 of room and a stored 200 the text still wraps at 200,
  // while 150 of room narrows it to 150.
  const double maxWidth = std::min(textMaxWidth(item->fontSize, item->position.x(), limit), item->maxWidth);
  beginTextEditing(item->text, item->colorHex, item->textShadow,
                   item->position - QPointF(textInset_.width(), textInset_.height()), maxWidth, item->fontSize);
}

void AnnotationCanvas::beginTextEditing(const QString& text, const QString& colorHex, int textShadow, QPointF anchor,
                                        double maxWidth, double fontSize) {
  QPointer<AnnotationCanvas> self(this);
  auto* editor = new TextAnnotationEditor(text, anchor, maxWidth, colorHex, fontSize, textShadow, {}, this);
  // The pointer comparison drops a late call from an editor that has since been replaced, so it
  // can't close its successor.
  editor->onEndEditing = [self, editor](bool commit) {
    if (self && self->textEditBox_ == editor) self->finishTextEditing(commit);
  };
  editor->show();
  textEditBox_ = editor;
  if (model_) model_->setTextEditing(true);
  editor->focus();
  update();
  updateCursor();
}

// Closes the open text editor. New text is added if committed and not blank; for an existing item,
// committing blank text deletes it and cancelling leaves it as stored.
void AnnotationCanvas::finishTextEditing(bool commit) {
  if (!textEditBox_) return;
  // The id and the editor pointer are cleared before the calls that follow, so a nested call
  // returns at the guard above.
  const std::optional<QUuid> id = std::exchange(editingTextID_, std::nullopt);
  invalidateSettled();
  TextAnnotationEditor* editor = textEditBox_;
  textEditBox_ = nullptr;
  if (model_) model_->setTextEditing(false);
  const QString text = editor->textView->toPlainText().trimmed();
  const QString colorHex = editor->colorHex;
  const double fontSize = editor->fontSize, maxWidth = editor->maxWidth;
  const int textShadow = editor->textShadow;
  const QPointF position = editor->anchorTopLeft + QPointF(textInset_.width(), textInset_.height());
  // Makes the editor's own finish() return early, so it doesn't report an end that has already
  // been handled.
  editor->didFinish = true;
  retireEditor(editor, editor->textView);
  updateCursor();
  if (!model_) return;
  if (!id) {
    if (!commit || text.isEmpty()) return;
    KVAnnoItem item = newCanvasItem(KVAnnoTool::text);
    item.colorHex = colorHex;
    item.lineWidth = lineWidth_;
    item.text = text;
    item.fontSize = fontSize;
    item.maxWidth = maxWidth;
    item.position = position;
    item.textShadow = textShadow;
    model_->addItem(item);
    return;
  }
  if (!commit) return;
  std::vector<KVAnnoItem> items = model_->items();
  const auto it = std::find_if(items.begin(), items.end(), [&](const KVAnnoItem& i) { return i.id == *id; });
  // The item may have left the model while its editor was open; then there is nothing to write
  // back.
  if (it == items.end()) return;
  KVAnnoItem updated = *it;
  updated.text = text;
  updated.colorHex = colorHex;
  updated.fontSize = fontSize;
  updated.maxWidth = maxWidth;
  updated.position = position;
  updated.textShadow = textShadow;
  if (text.isEmpty()) {
    // Undo is pushed while the model still holds the old list; the change reaches it with setItems
    // below.
    model_->pushUndo();
    items.erase(it);
  } else {
    // Opening and closing an editor without a change adds no undo step.
    if (updated == *it) return;
    model_->pushUndo();
    *it = updated;
  }
  model_->setItems(std::move(items));
}

void AnnotationCanvas::syncTextEditorStyle() {
  TextAnnotationEditor* editor = textEditBox_;
  if (!editor) return;
  if (editor->colorHex == colorHex_ && editor->fontSize == fontSize_ && editor->textShadow == textShadow_) return;
  const double limit = selection_ ? selection_->right() : width();
  // The left edge of the text, not of the frame. The available width depends on the font size, so
  // it is worked out again with the new one.
  const double x = editor->anchorTopLeft.x() + textInset_.width();
  editor->applyStyle(colorHex_, fontSize_, textMaxWidth(fontSize_, x, limit), textShadow_);
  update();
}

// --- Callout note

void AnnotationCanvas::beginNoteEditing(const QUuid& id, bool focus) {
  finishNoteEditing(true);
  // A number editor on the same callout stays open; one on another callout is committed.
  if (editingBadgeID_ != id) finishBadgeEditing(true);
  const std::optional<KVAnnoItem> item = findItem(model_, id);
  if (!item || item->tool != KVAnnoTool::number) return;
  const QPointF c = item->position + QPointF(kBadgeHalf, kBadgeHalf);
  // An empty note is sized for its placeholder, which is what the card then shows.
  const QSizeF size = noteCardSize(item->note.isEmpty() ? notePlaceholder() : item->note);
  // Without a card yet: right of the badge, its bottom edge 2 above the badge centre.
  const QRectF card =
      item->noteOffset ? QRectF(c + *item->noteOffset, size)
                       : placeNoteCard(QRectF(QPointF(c.x() + 23, c.y() - 2 - size.height()), size), c, boundingArea());
  // The base card changes only when the card is dragged, while the live card is derived from it at
  // each layout. Text that grows and shrinks again therefore brings the card back to where it was.
  noteBaseCard_ = liveNoteCard_ = card;
  liveNoteColor_ = item->colorHex;
  model_->setColorHex(item->colorHex);

  QPointer<AnnotationCanvas> self(this);
  auto* editor = new NumberNoteEditor(item->note, this);
  editor->onTextChange = [self] {
    if (self) self->layoutNoteEditor();
  };
  editor->onEndEditing = [self, editor](bool commit) {
    if (self && self->noteEditor_ == editor) self->finishNoteEditing(commit);
  };
  // The pointer arrives in global coordinates because the editor moves under it during a drag.
  editor->onCardDrag = [self, editor](NumberNoteEditor::DragPhase phase, QPointF global, bool) {
    if (self && self->noteEditor_ == editor) self->handleNoteCardDrag(phase, self->mapFromGlobal(global));
  };
  editor->show();
  // Both members must be set before layoutNoteEditor, which returns early without them.
  noteEditor_ = editor;
  editingNoteID_ = id;
  invalidateSettled();
  layoutNoteEditor();
  if (focus) editor->focus();
  updateCursor();
}

void AnnotationCanvas::layoutNoteEditor() {
  NumberNoteEditor* editor = noteEditor_;
  if (!editor || !editingNoteID_) return;
  const std::optional<KVAnnoItem> item = findItem(model_, *editingNoteID_);
  if (!item) return;
  const QString typed = editor->textView->toPlainText();
  const QSizeF size = noteCardSize(typed.isEmpty() ? notePlaceholder() : typed);
  const QPointF c = item->position + QPointF(kBadgeHalf, kBadgeHalf);
  // Starting from the base card, not the last live one, keeps shifts made to fit the bounds from
  // adding up.
  liveNoteCard_ = placeNoteCard(growAwayFromBadge(noteBaseCard_, size, c), c, boundingArea());
  editor->setGeometry(liveNoteCard_.toRect());
  editor->placeTextView(liveNoteCard_.size());
  update();
}

void AnnotationCanvas::handleNoteCardDrag(NumberNoteEditor::DragPhase phase, QPointF p) {
  switch (phase) {
    case NumberNoteEditor::DragPhase::began: noteDragGrab_ = p - liveNoteCard_.topLeft(); return;
    case NumberNoteEditor::DragPhase::moved:
      // A card at (200, 100) pressed at (210, 105) has a grab of (10, 5), so a pointer at (260,
      // 125) moves it to (250, 120) before clamping. The model isn't touched until the note is
      // finished.
      noteBaseCard_ = clampRect(QRectF(p - noteDragGrab_, liveNoteCard_.size()), boundingArea());
      layoutNoteEditor();
      return;
    case NumberNoteEditor::DragPhase::ended: return;
  }
}

void AnnotationCanvas::finishNoteEditing(bool commit) {
  if (!noteEditor_ || !editingNoteID_) return;
  NumberNoteEditor* editor = noteEditor_;
  noteEditor_ = nullptr;
  const QUuid id = *std::exchange(editingNoteID_, std::nullopt);
  invalidateSettled();
  const QString text = editor->textView->toPlainText().trimmed();
  editor->didFinish = true;
  retireEditor(editor, editor->textView);
  updateCursor();
  if (!commit) return;
  // This also covers a null model, so model_ can be used below.
  const std::optional<KVAnnoItem> item = findItem(model_, id);
  if (!item) return;
  // An emptied note keeps the offset stored before.
  std::optional<QPointF> offset = item->noteOffset;
  if (!text.isEmpty()) {
    const QPointF c = item->position + QPointF(kBadgeHalf, kBadgeHalf);
    // Trimming can make the text smaller than what was on screen, so the card is sized again. A
    // corner at (150, 66) with the badge centre at (100, 100) is stored as (50, -34).
    const QRectF placed = placeNoteCard(growAwayFromBadge(liveNoteCard_, noteCardSize(text), c), c, boundingArea());
    offset = placed.topLeft() - c;
  }
  model_->updateCalloutNote(id, text, offset, liveNoteColor_);
}

// The colour is held here and painted from here; it reaches the model when the note is committed.
void AnnotationCanvas::syncNoteEditorColor() {
  if (!noteEditor_ || liveNoteColor_ == colorHex_) return;
  liveNoteColor_ = colorHex_;
  update();
}

// --- Callout number

void AnnotationCanvas::beginBadgeEditing(const QUuid& id) {
  if (editingNoteID_ != id) finishNoteEditing(true);
  // Runs for the same badge too, so the lookup below reads the number just committed.
  finishBadgeEditing(true);
  const std::optional<KVAnnoItem> item = findItem(model_, id);
  if (!item || item->tool != KVAnnoTool::number) return;
  QPointer<AnnotationCanvas> self(this);
  auto* editor = new NumberBadgeEditor(item->number, item->colorHex, QRectF(item->position, QSizeF(26, 26)), this);
  editor->onEndEditing = [self, editor](std::optional<int> number) {
    if (self && self->badgeEditor_ == editor) self->endBadgeEditing(number);
  };
  editor->show();
  badgeEditor_ = editor;
  editingBadgeID_ = id;
  update();
  editor->textView->setFocus(Qt::OtherFocusReason);
  editor->textView->selectAll();
}

// Cancelling, and text that is not a positive number, both pass nullopt, which leaves the
// callout's number as it was.
void AnnotationCanvas::finishBadgeEditing(bool commit) {
  if (!badgeEditor_) return;
  endBadgeEditing(commit ? badgeNumberFromText(badgeEditor_->textView->toPlainText()) : std::nullopt);
}

void AnnotationCanvas::endBadgeEditing(std::optional<int> number) {
  if (!badgeEditor_ || !editingBadgeID_) return;
  NumberBadgeEditor* editor = badgeEditor_;
  badgeEditor_ = nullptr;
  const QUuid id = *std::exchange(editingBadgeID_, std::nullopt);
  // Asked before the editor is hidden. Focus returns to the note only if the number field had it
  // and the note of the same callout is open.
  const bool refocus = QApplication::focusWidget() == editor->textView && editingNoteID_ == id;
  editor->didFinish = true;
  retireEditor(editor, editor->textView);
  if (number && model_) model_->setCalloutNumber(id, *number);
  if (refocus && noteEditor_) noteEditor_->focus();
}

// --- All of them

void AnnotationCanvas::commitAllEditors() {
  finishTextEditing(true);
  finishNoteEditing(true);
  finishBadgeEditing(true);
}

void AnnotationCanvas::endAllEditing() {
  commitAllEditors();
  setHoverNumberID(std::nullopt);
}

}  // namespace kelvane
