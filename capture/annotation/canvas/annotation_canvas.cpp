/*
 * Turns mouse events over a capture overlay into changes of the model's annotation items. A press
 * the canvas takes first commits open editors, then starts a draft, grabs an item, opens an editor
 * or deletes a callout. Moves feed the draft or the grabbed item; release hands the draft to the
 * model or, if the grab never travelled, opens an editor on that item. Model signals come back
 * through syncFromModel, which refreshes the canvas's copies of tool, style and selection. Drags
 * and finished drafts raise changingItems_ while they change items, and mark the repaint area
 * themselves.
 */
#include "annotation_canvas.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>

#include "anno_renderer.h"
#include "mosaic_grid.h"
#include "number_callouts.h"
#include "overlay_model.h"
#include "overlay_window.h"
#include "selection_geometry.h"

namespace kelvane {

namespace {

constexpr double kBadge = kCalloutBadgeSize;

// An item's position is the badge's top-left corner, while a callout's note offset runs from this
// centre to the card's top-left corner. Mixing the two shifts the card by half a badge.
QPointF badgeCenter(const KVAnnoItem& item) { return item.position + QPointF(kBadge / 2, kBadge / 2); }
QRectF badgeRect(const KVAnnoItem& item) { return QRectF(item.position, QSizeF(kBadge, kBadge)); }

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

}  // namespace

std::optional<QRectF> annotationItemReach(const KVAnnoItem& item) {
  QRectF area;
  switch (item.tool) {
    case KVAnnoTool::highlight: return std::nullopt;
    case KVAnnoTool::text: area = textAnnotationBox(item); break;
    case KVAnnoTool::number:
      area = badgeRect(item);
      if (const auto card = noteCardRect(item)) area = area.united(*card);
      break;
    case KVAnnoTool::arrow: area = QRectF(item.start, item.end).normalized(); break;
    case KVAnnoTool::pen:
    case KVAnnoTool::mosaic:
      if (!item.points.empty()) {
        area = QRectF(item.points.front(), QSizeF(0, 0));
        for (const QPointF& p : item.points) area = area.united(QRectF(p, QSizeF(0, 0)));
        break;
      }
      // A mosaic dragged with Shift has no points, only a rect, so it is measured like a shape.
      [[fallthrough]];
    default: area = item.rect.normalized(); break;
  }
  // The margin grows with whatever the item can paint beyond its outline. A shape of line width 5
  // with the defaults of newCanvasItem gets 25 + 24 + 22 + 24 = 95 points on each side.
  const double margin = 5 * item.lineWidth + 2 * item.mosaicBlock + item.fontSize + 24;
  return area.adjusted(-margin, -margin, margin, margin);
}

bool annotationCanvasTakesPress(const KVOverlayModel* model, QPointF point) {
  if (!model || model->subState() != KVOverlayModel::SubState::annotating || !model->tool() || !model->selection())
    return false;
  const QRectF& selection = *model->selection();
  // A handle within reach belongs to the selection beneath, for resizing.
  if (handleHitTest(point, selection)) return false;
  return selection.contains(point);
}

KVAnnoItem newCanvasItem(KVAnnoTool tool) {
  KVAnnoItem item;
  item.tool = tool;
  item.fontSize = 22;
  item.maxWidth = kMaxTextWrapWidth;
  item.mosaicBlock = 12;
  item.textShadow = 1;
  return item;
}

// At font size 22 and limit 500, a text at x = 100 gets min(528, 392) = 392. At x = 450 only 42
// points remain, so the floor of 4 * 22 = 88 wins and the text may run past the limit.
double textMaxWidth(double fontSize, double x, double limit) {
  return std::max(4 * fontSize, std::min(24 * fontSize, limit - x - 8));
}

AnnotationCanvas::AnnotationCanvas(QWidget* parent) : QWidget(parent) {
  // Without tracking, Qt sends moves only while a button is down, and neither the hover nor the
  // cursor would follow the pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  if (parent) {
    setGeometry(parent->rect());
    parent->installEventFilter(this);
  }
}

AnnotationCanvas::~AnnotationCanvas() {
  // The editors go with the canvas; none may commit into the model on its way out.
  for (TextAnnotationTextView* view :
       {textEditBox_ ? textEditBox_->textView : nullptr, noteEditor_ ? noteEditor_->textView : nullptr,
        badgeEditor_ ? badgeEditor_->textView : nullptr})
    if (view) view->suppressResign = true;
}

void AnnotationCanvas::install() {
  KVOverlayWindow::annotationCanvasFactory = [](KVOverlayModel& model, KVOverlayWindow& window) {
    // The window is the canvas's parent and so deletes it.
    auto* canvas = new AnnotationCanvas(&window);
    canvas->bind(&model);
    canvas->show();
  };
}

void AnnotationCanvas::bind(KVOverlayModel* model) {
  // A null model leaves bound_ false, so a later call can still bind; once bound, further calls do
  // nothing.
  if (bound_ || !model) return;
  bound_ = true;
  model_ = model;
  // The callback is stored in the model and may be called after the canvas is gone; the QPointer
  // then reads null and the call does nothing.
  QPointer<AnnotationCanvas> self(this);
  model->flushPendingEdits = [self] {
    if (self) self->commitAllEditors();
  };
  using M = KVOverlayModel;
  for (const auto signal : {&M::toolChanged, &M::colorHexChanged, &M::shapeLineWidthChanged, &M::textFontSizeChanged,
                            &M::textShadowChanged, &M::mosaicBrushChanged, &M::selectionChanged, &M::subStateChanged})
    connect(model, signal, this, &AnnotationCanvas::syncFromModel);
  for (const auto signal : {&M::itemsChanged, &M::watermarkChanged, &M::beautifyChanged, &M::spotlightDimChanged,
                            &M::spotlightCornerChanged})
    connect(model, signal, this, [this] {
      // The settled layer is stale after any of these changes, even when the repaint is left to
      // the code that raised changingItems_.
      invalidateSettled();
      if (!changingItems_) update();
      updateCursor();
    });
  // The signals report only later changes, so the model's present state is fetched once here.
  syncFromModel();
}

void AnnotationCanvas::syncFromModel() {
  if (!model_) return;
  const std::optional<KVAnnoTool> previous = tool_;
  tool_ = model_->tool();
  colorHex_ = model_->colorHex();
  lineWidth_ = model_->shapeLineWidth();
  fontSize_ = model_->textFontSize();
  textShadow_ = model_->textShadow();
  mosaicBrush_ = model_->mosaicBrush();
  mosaicBlock_ = mosaicBlockPoints(mosaicBrush_);
  selection_ = model_->selection();
  if (tool_ == previous) {
    syncTextEditorStyle();
    syncNoteEditorColor();
  } else {
    // After the change that is under way has run its course.
    QTimer::singleShot(0, this, [this] { endAllEditing(); });
  }
  update();
  updateCursor();
}

bool AnnotationCanvas::isNotBeingEdited(const KVAnnoItem& item) const {
  // An empty optional equals no id, so with no editor open every item passes. An open number
  // editor does not count here.
  return item.id != editingTextID_ && item.id != editingNoteID_;
}

QRectF AnnotationCanvas::boundingArea() const { return selection_ ? *selection_ : QRectF(rect()); }

QPointF AnnotationCanvas::clampBadgeOrigin(QPointF p) const {
  const QRectF r = boundingArea();
  // An area smaller than the badge has no place for it; clamping would push the origin beyond the
  // left or top edge, so the point is returned as it came.
  if (r.width() < kBadge || r.height() < kBadge) return p;
  return {std::min(std::max(p.x(), r.left()), r.right() - kBadge),
          std::min(std::max(p.y(), r.top()), r.bottom() - kBadge)};
}

std::optional<AnnotationCanvas::CalloutHit> AnnotationCanvas::calloutHitTest(QPointF p) const {
  if (!model_) return std::nullopt;
  const auto& items = model_->items();
  // Runs from the last item back, so the latest of overlapping callouts wins. Within one callout
  // the badge is tested before the card.
  for (std::size_t i = items.size(); i-- > 0;) {
    const KVAnnoItem& item = items[i];
    if (item.tool != KVAnnoTool::number) continue;
    if (badgeRect(item).contains(p)) return CalloutHit{i, NumberPart::marker};
    if (const auto card = noteCardRect(item); card && card->contains(p)) return CalloutHit{i, NumberPart::card};
  }
  return std::nullopt;
}

// --- Pointer

void AnnotationCanvas::mousePressEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  pointer_ = p;
  if (event->button() != Qt::LeftButton || !annotationCanvasTakesPress(model_, p)) {
    passedThrough_ = true;
    event->ignore();
    return;
  }
  passedThrough_ = false;
  event->accept();
  if (!model_ || !tool_) return;
  bool closing = false;
  if (textEditBox_) {
    finishTextEditing(true);
    closing = true;
  } else {
    // Read before the calls below end these editors. A press that closes an editor must not also
    // place a new text or callout, though it may still grab an existing one.
    closing = noteEditor_ || badgeEditor_;
  }
  finishNoteEditing(true);
  finishBadgeEditing(true);
  // Runs after the commits, so its hit tests see the items with the edits applied.
  pressWithTool(p, event, closing);
}

void AnnotationCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt reports the second press of a double click as this event instead of a press, so it takes
  // the same path with the flag raised for its duration.
  doubleClick_ = true;
  mousePressEvent(event);
  doubleClick_ = false;
}

void AnnotationCanvas::pressWithTool(QPointF p, QMouseEvent* event, bool closing) {
  const KVAnnoTool tool = *tool_;
  switch (tool) {
    case KVAnnoTool::mosaic: {
      KVAnnoItem item = newCanvasItem(KVAnnoTool::mosaic);
      item.colorHex = colorHex_;
      item.lineWidth = mosaicBrush_;
      item.mosaicBlock = mosaicBlock_;
      // Shift is read at the press alone: it gives the draft a rect, otherwise a first point. From
      // then on an empty point list is what marks the rectangular kind, whatever Shift does during
      // the drag.
      if (event->modifiers() & Qt::ShiftModifier) {
        dragOrigin_ = p;
        item.rect = QRectF(p, QSizeF(0, 0));
      } else {
        item.points = {p};
      }
      draft_ = item;
      update();
      return;
    }
    case KVAnnoTool::number: {
      if (hoverNumberID_) {
        const auto& items = model_->items();
        const auto it =
            std::find_if(items.begin(), items.end(), [&](const KVAnnoItem& i) { return i.id == *hoverNumberID_; });
        // The delete button is tested before the callouts, so a press on it does not grab a badge
        // or card lying under it.
        if (it != items.end() && calloutDeleteButtonRect(*it).contains(p)) {
          // Copied, because removing the callout can invalidate the iterator.
          const QUuid id = it->id;
          model_->removeCallout(id);
          hoverNumberID_.reset();
          updateHover(p);
          return;
        }
      }
      const auto hit = calloutHitTest(p);
      if (!hit) {
        if (closing) return;
        KVAnnoItem item = newCanvasItem(KVAnnoTool::number);
        item.colorHex = colorHex_;
        item.lineWidth = lineWidth_;
        item.number = model_->nextCalloutNumber();
        item.position = clampBadgeOrigin(p - QPointF(kBadge / 2, kBadge / 2));
        model_->addItem(item);
        update();
        beginNoteEditing(item.id, true);
        return;
      }
      const KVAnnoItem& item = model_->items()[hit->index];
      // The first click's release has already opened the number editor and this press has closed
      // it, so it is opened again. Nothing is grabbed, and the coming release has nothing to
      // finish.
      if (hit->part == NumberPart::marker && doubleClick_) {
        beginBadgeEditing(item.id);
        return;
      }
      movingItemID_ = item.id;
      numberGrab_ = hit->part;
      moveStartPoint_ = p;
      movePushedUndo_ = false;
      if (hit->part == NumberPart::card) {
        if (const auto card = noteCardRect(item)) moveGrabOffset_ = p - card->topLeft();
      } else {
        moveGrabOffset_ = p - item.position;
        // Card and centre are kept as they were at the grab. Each drag step works from them, so
        // corrections at an edge do not pile up.
        dragBaseCard_ = noteCardRect(item);
        dragBaseCenter_ = badgeCenter(item);
      }
      setHoverNumberID(std::nullopt);
      setCursor(Qt::ClosedHandCursor);
      return;
    }
    case KVAnnoTool::text: {
      const auto& items = model_->items();
      for (std::size_t i = items.size(); i-- > 0;) {
        const KVAnnoItem& item = items[i];
        if (item.tool != KVAnnoTool::text || !textAnnotationBox(item).contains(p)) continue;
        // Whether this is a drag or a click that edits the text is decided on release, by whether
        // the pointer passed the move threshold.
        movingItemID_ = item.id;
        moveGrabOffset_ = p - item.position;
        moveStartPoint_ = p;
        movePushedUndo_ = false;
        setCursor(Qt::ClosedHandCursor);
        return;
      }
      if (!closing) beginNewText(p);
      return;
    }
    case KVAnnoTool::rect:
    case KVAnnoTool::ellipse:
    case KVAnnoTool::arrow:
    case KVAnnoTool::pen:
    case KVAnnoTool::highlight: {
      dragOrigin_ = p;
      KVAnnoItem item = newCanvasItem(tool);
      item.colorHex = colorHex_;
      item.lineWidth = lineWidth_;
      if (tool == KVAnnoTool::pen) item.points = {p};
      if (tool == KVAnnoTool::arrow) item.start = item.end = p;
      if (tool == KVAnnoTool::highlight) item.cornerRadius = model_->spotlightCorner();
      if (tool != KVAnnoTool::pen && tool != KVAnnoTool::arrow) item.rect = QRectF(p, QSizeF(0, 0));
      draft_ = item;
      update();
      return;
    }
  }
}

void AnnotationCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (passedThrough_) {
    event->ignore();
    return;
  }
  const QPointF p = event->position();
  pointer_ = p;
  if (!(event->buttons() & Qt::LeftButton)) {
    updateHover(p);
    updateCursor();
    // The overlay beneath follows the pointer too.
    event->ignore();
    return;
  }
  if (movingItemID_ && model_) {
    dragGrabbed(p);
    return;
  }
  if (!draft_) return;
  // The copy from before the step lets the repaint also cover the place the shape is leaving.
  const KVAnnoItem before = *draft_;
  KVAnnoItem& item = *draft_;
  switch (item.tool) {
    case KVAnnoTool::mosaic:
      if (!item.points.empty()) {
        // The distance is taken from the last point kept, so slow movement still adds up: after
        // two steps of 0.6 in one direction the first is dropped and the second, at 1.2, is
        // stored.
        if (distance(item.points.back(), p) < 1) return;
        item.points.push_back(p);
        break;
      }
      [[fallthrough]];
    default:
      // Keeps the size positive whichever way the drag goes: from (100, 80) to (60, 120) gives
      // left 60, top 80, and 40 by 40.
      item.rect = QRectF(std::min(p.x(), dragOrigin_.x()), std::min(p.y(), dragOrigin_.y()),
                         std::abs(p.x() - dragOrigin_.x()), std::abs(p.y() - dragOrigin_.y()));
      break;
    case KVAnnoTool::pen: item.points.push_back(p); break;
    case KVAnnoTool::arrow: item.end = p; break;
  }
  updateDraftArea(before);
}

void AnnotationCanvas::updateDraftArea(const KVAnnoItem& before) {
  if (!draft_ || !draftOverSettled()) return update();
  const KVAnnoItem& item = *draft_;
  // Far enough for an arrow head, a stroke's round caps and the mosaic cells a brush touches.
  const double margin = 5 * item.lineWidth + 2 * item.mosaicBlock + 24;
  QRectF area;
  switch (item.tool) {
    case KVAnnoTool::pen:
    case KVAnnoTool::mosaic:
      // A stroke only grows at its end, so the newest segment is all that changes.
      if (item.points.size() >= 2)
        area = QRectF(item.points[item.points.size() - 2], item.points.back()).normalized();
      else
        area = before.rect.normalized().united(item.rect.normalized());
      break;
    case KVAnnoTool::arrow:
      area = QRectF(before.start, before.end).normalized().united(QRectF(item.start, item.end).normalized());
      break;
    default: area = before.rect.normalized().united(item.rect.normalized()); break;
  }
  // toAlignedRect rounds outward, so no partly covered pixel at the edge is left out.
  update(area.adjusted(-margin, -margin, margin, margin).toAlignedRect());
}

void AnnotationCanvas::dragGrabbed(QPointF p) {
  if (!movePushedUndo_) {
    // Up to 3 points of travel still counts as a click: (10, 10) to (12, 12) is 2.83 and does
    // nothing, (13, 12) is 3.61 and starts the drag. Once started, the threshold no longer
    // applies.
    if (distance(moveStartPoint_, p) <= kMoveThreshold) return;
    // Pushed once per drag and before the first change, so the whole drag is a single undo step.
    model_->pushUndo();
    movePushedUndo_ = true;
  }
  const auto& items = model_->items();
  const auto find = [&] {
    return std::find_if(items.begin(), items.end(), [&](const KVAnnoItem& i) { return i.id == *movingItemID_; });
  };
  const auto it = find();
  // Taken before the move, which overwrites the old position. No reach, for a highlight or a
  // missing item, leads to a full repaint below.
  const std::optional<QRectF> before = it != items.end() ? annotationItemReach(*it) : std::nullopt;
  // Only where the item was and where it goes is drawn again.
  changingItems_ = true;
  if (it != items.end() && it->tool == KVAnnoTool::number)
    dragCallout(*it, p);
  else
    model_->moveItem(*movingItemID_, p - moveGrabOffset_);
  changingItems_ = false;
  const auto moved = find();
  const std::optional<QRectF> after = moved != items.end() ? annotationItemReach(*moved) : std::nullopt;
  setCursor(Qt::ClosedHandCursor);
  if (before && after)
    update(before->united(*after).toAlignedRect());
  else
    update();
}

void AnnotationCanvas::dragCallout(const KVAnnoItem& item, QPointF p) {
  const QRectF r = boundingArea();
  if (numberGrab_ == NumberPart::card) {
    const auto card = noteCardRect(item);
    if (!card) return;
    // The badge stays where it is; the card is kept inside the area and stored as an offset from
    // the badge's centre.
    const QRectF moved = clampRect(QRectF(p - moveGrabOffset_, card->size()), r);
    model_->moveCallout(item.id, item.position, moved.topLeft() - badgeCenter(item));
    return;
  }
  const QPointF position = clampBadgeOrigin(p - moveGrabOffset_);
  std::optional<QPointF> offset = item.noteOffset;
  if (dragBaseCard_) {
    const QPointF c = position + QPointF(kBadge / 2, kBadge / 2);
    // The card follows the badge's travel since the grab, then is fitted around the new centre.
    // With the centre going from (100, 100) to (130, 90), a card at (120, 140) is proposed at
    // (150, 130), which keeps its offset of (20, 40) unless placeNoteCard shifts it.
    const QRectF placed = placeNoteCard(dragBaseCard_->translated(c - dragBaseCenter_), c, r);
    offset = placed.topLeft() - c;
  }
  model_->moveCallout(item.id, position, offset);
}

void AnnotationCanvas::mouseReleaseEvent(QMouseEvent* event) {
  // Reads and clears the flag in one step, so it does not outlast this press.
  if (std::exchange(passedThrough_, false)) {
    event->ignore();
    return;
  }
  const QPointF p = event->position();
  if (!movingItemID_) {
    if (model_ && draft_) {
      const KVAnnoItem item = *draft_;
      // A draft that lies over the others joins the settled layer as it was drawn last.
      const bool joins = settledValid_ && draftOverSettled();
      draft_.reset();
      const std::size_t count = model_->items().size();
      changingItems_ = true;
      model_->addItem(item);
      changingItems_ = false;
      // The item is painted in only if it is now last and the list grew by exactly one; otherwise
      // the layer stays stale and is rebuilt.
      if (joins && model_->items().size() == count + 1 && model_->items().back().id == item.id) {
        QPainter painter(&settled_);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.translate(-settled_.offset());
        drawAnnotationItem(item, painter, model_->mosaicGridLookup(), width(), height(), model_->captured.scale);
        painter.end();
        settledIDs_.push_back(item.id);
        // Adding the item had marked the layer stale; it counts as current again now that both its
        // pixels and its id list include the item.
        settledValid_ = true;
      }
      update();
    }
    return;
  }
  // Cleared before updateHover and updateCursor run below, since both take a set id for a drag in
  // progress.
  const QUuid id = *std::exchange(movingItemID_, std::nullopt);
  dragBaseCard_.reset();
  const bool moved = std::exchange(movePushedUndo_, false);
  update();
  // No undo step was pushed, so the pointer stayed within the threshold and the press counts as a
  // click: it opens the editor for what was grabbed.
  if (!moved && model_) {
    const auto& items = model_->items();
    const auto it = std::find_if(items.begin(), items.end(), [&](const KVAnnoItem& i) { return i.id == id; });
    if (it != items.end() && it->tool == KVAnnoTool::text) {
      beginEditingText(id);
    } else if (it != items.end() && it->tool == KVAnnoTool::number) {
      if (numberGrab_ == NumberPart::card) {
        beginNoteEditing(id, true);
      } else {
        // A click on the badge opens both editors; the note is opened without focus, as the number
        // is what was clicked.
        beginNoteEditing(id, false);
        beginBadgeEditing(id);
      }
    }
  }
  updateHover(p);
  updateCursor();
}

void AnnotationCanvas::leaveEvent(QEvent* event) {
  // Reset first, because clearing the hover can update the cursor, which would otherwise use the
  // old point.
  pointer_.reset();
  setHoverNumberID(std::nullopt);
  QWidget::leaveEvent(event);
}

bool AnnotationCanvas::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // The mosaic cursor follows Shift while it is held.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift)
      updateCursor();
  }
  return QWidget::eventFilter(watched, event);
}

// --- Hover and cursor

void AnnotationCanvas::setHoverNumberID(const std::optional<QUuid>& id) {
  // This runs on every move, so an unchanged hover must not cause a repaint.
  if (id == hoverNumberID_) return;
  hoverNumberID_ = id;
  update();
  updateCursor();
}

void AnnotationCanvas::updateHover(QPointF p) {
  if (tool_ != KVAnnoTool::number || movingItemID_ || !model_ ||
      model_->subState() != KVOverlayModel::SubState::annotating) {
    setHoverNumberID(std::nullopt);
    return;
  }
  const auto& items = model_->items();
  for (std::size_t i = items.size(); i-- > 0;) {
    const KVAnnoItem& item = items[i];
    if (item.tool != KVAnnoTool::number) continue;
    const auto card = item.id != editingNoteID_ ? noteCardRect(item) : std::nullopt;
    // The delete button counts as part of its callout, so it stays available while the pointer
    // travels from the badge to it.
    if (badgeRect(item).contains(p) || calloutDeleteButtonRect(item).contains(p) || (card && card->contains(p))) {
      setHoverNumberID(item.id);
      return;
    }
  }
  setHoverNumberID(std::nullopt);
}

std::optional<QCursor> AnnotationCanvas::cursorAt(QPointF p, Qt::KeyboardModifiers modifiers) const {
  if (!selection_ || !tool_ || !model_ || model_->subState() != KVOverlayModel::SubState::annotating)
    return std::nullopt;
  // Comes before the item tests because a press here goes to the selection's handle, even with a
  // badge or text beneath the pointer.
  if (handleHitTest(p, *selection_)) return std::nullopt;
  if (movingItemID_) return QCursor(Qt::ClosedHandCursor);
  const auto& items = model_->items();
  if (*tool_ == KVAnnoTool::number) {
    if (hoverNumberID_) {
      for (const KVAnnoItem& item : items)
        if (item.id == *hoverNumberID_ && calloutDeleteButtonRect(item).contains(p))
          return QCursor(Qt::PointingHandCursor);
    }
    for (const KVAnnoItem& item : items) {
      if (item.tool != KVAnnoTool::number) continue;
      if (badgeRect(item).contains(p)) return QCursor(Qt::OpenHandCursor);
      if (item.id == editingNoteID_) continue;
      if (const auto card = noteCardRect(item); card && card->contains(p)) return QCursor(Qt::OpenHandCursor);
    }
  }
  if (*tool_ == KVAnnoTool::text) {
    for (const KVAnnoItem& item : items)
      if (item.tool == KVAnnoTool::text && item.id != editingTextID_ && textAnnotationBox(item).contains(p))
        return QCursor(Qt::OpenHandCursor);
  }
  if (!selection_->contains(p)) return std::nullopt;
  switch (*tool_) {
    case KVAnnoTool::text: return QCursor(Qt::IBeamCursor);
    case KVAnnoTool::mosaic:
      if (!(modifiers & Qt::ShiftModifier)) return mosaicBrushCursor(mosaicBrush_);
      return QCursor(Qt::CrossCursor);
    default: return QCursor(Qt::CrossCursor);
  }
}

void AnnotationCanvas::updateCursor() {
  // With no move seen yet, or after the pointer has left, the position is asked of the system. The
  // modifiers are queried live too, since model signals also lead here without an input event.
  const QPointF p = pointer_ ? *pointer_ : QPointF(mapFromGlobal(QCursor::pos()));
  const std::optional<QCursor> cursor = cursorAt(p, QGuiApplication::queryKeyboardModifiers());
  if (cursor)
    setCursor(*cursor);
  else
    unsetCursor();
}

}  // namespace kelvane
