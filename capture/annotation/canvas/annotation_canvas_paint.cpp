// What the canvas shows: the model's items over the frozen capture, clipped to the selection
// (rounded as the beautify frame will round it), with the item being dragged, the live text of
// the open text editor or its placeholder at half strength, the open note with its ring, the
// hovered callout's delete button, and the watermark. Items draw through the renderer, so the
// screen shows what a copy will hold.
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "anno_renderer.h"
#include "annotation_canvas.h"
#include "l10n.h"
#include "number_callouts.h"
#include "overlay_model.h"

namespace kelvane {

namespace {

// A text item as the open editor will commit it, showing `text`.
KVAnnoItem liveTextItem(const TextAnnotationEditor& editor, const QString& text) {
  KVAnnoItem item;
  item.tool = KVAnnoTool::text;
  item.colorHex = editor.colorHex;
  item.fontSize = editor.fontSize;
  item.maxWidth = editor.maxWidth;
  item.textShadow = editor.textShadow;
  item.text = text;
  item.position = editor.anchorTopLeft + QPointF(editor.inset.width(), editor.inset.height());
  item.mosaicBlock = 12;
  return item;
}

}  // namespace

void AnnotationCanvas::paintPlaceholder(QPainter& painter, const KVAnnoItem& item) const {
  // Drawn whole into a layer and laid down at half strength, so the halo does not show through
  // the letters.
  const double margin = item.fontSize + 2;
  const QRectF box = textAnnotationBox(item).adjusted(-margin, -margin, margin, margin);
  const double ratio = devicePixelRatioF();
  QImage layer((box.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) return;
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-box.topLeft());
    drawAnnotationItems({item}, p, {}, width(), height(), ratio, 0);
  }
  painter.save();
  painter.setOpacity(0.5);
  painter.drawImage(box.topLeft(), layer);
  painter.restore();
}

bool AnnotationCanvas::draftOverSettled() const {
  if (!draft_ || !model_ || draft_->tool == KVAnnoTool::highlight) return false;
  if (draft_->tool != KVAnnoTool::mosaic) return true;
  const auto& items = model_->items();
  return std::none_of(items.begin(), items.end(), [](const KVAnnoItem& i) { return i.tool == KVAnnoTool::highlight; });
}

bool AnnotationCanvas::paintsThroughSettled() const {
  // While an item is moved the layer would be drawn anew for every step: the items are drawn
  // where the step changes them instead.
  if (movingItemID_) return false;
  return !draft_ || draftOverSettled();
}

const QImage& AnnotationCanvas::settledLayer(const std::vector<KVAnnoItem>& items) {
  const QRect area = model_->selection()->toAlignedRect() & rect();
  const double ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(area.size()) * ratio).toSize();
  const auto sameItems = [&] {
    return std::equal(items.begin(), items.end(), settledIDs_.begin(), settledIDs_.end(),
                      [](const KVAnnoItem& item, const QUuid& id) { return item.id == id; });
  };
  if (settledValid_ && settled_.size() == pixels && settled_.devicePixelRatio() == ratio &&
      settled_.offset() == area.topLeft() && sameItems())
    return settled_;
  settled_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  settledValid_ = !settled_.isNull();
  settledIDs_.clear();
  if (!settledValid_) return settled_;
  settled_.setDevicePixelRatio(ratio);
  settled_.setOffset(area.topLeft());
  settled_.fill(Qt::transparent);
  QPainter painter(&settled_);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  painter.translate(-area.topLeft());
  drawAnnotationItems(items, painter, model_->mosaicGridLookup(), width(), height(), model_->captured.scale,
                      model_->spotlightDim());
  for (const KVAnnoItem& item : items) settledIDs_.push_back(item.id);
  return settled_;
}

void AnnotationCanvas::paintEvent(QPaintEvent* event) {
  if (!model_ || model_->subState() != KVOverlayModel::SubState::annotating || !model_->selection()) return;
  const QRectF selection = *model_->selection();
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  const double radius = std::min({model_->beautify().radius, selection.width() / 2, selection.height() / 2});
  QPainterPath clip;
  if (radius > 0)
    clip.addRoundedRect(selection, radius, radius);
  else
    clip.addRect(selection);
  painter.setClipPath(clip);

  const bool layeredPaint = paintsThroughSettled();
  std::vector<KVAnnoItem> items;
  items.reserve(model_->items().size() + 1);
  for (const KVAnnoItem& item : model_->items()) {
    if (!isNotBeingEdited(item)) continue;
    // Drawn directly (an item being moved), only what reaches the repainted area is drawn.
    if (!layeredPaint)
      if (const auto reach = annotationItemReach(item); reach && !reach->intersects(QRectF(event->rect()))) continue;
    items.push_back(item);
  }
  const QString typed = textEditBox_ ? textEditBox_->textView->toPlainText() : QString();
  // The stored items stand still while a draft is dragged or the canvas is repainted for other
  // reasons: their drawing is kept in a layer, and only the area a change touches is repainted.
  bool layered = false;
  if (layeredPaint) {
    const QImage& layer = settledLayer(items);
    if (!layer.isNull()) {
      const QRect area = event->rect() & QRect(layer.offset(), layer.deviceIndependentSize().toSize());
      const double ratio = layer.devicePixelRatio();
      const QPointF from = (QPointF(area.topLeft() - layer.offset())) * ratio;
      painter.drawImage(QRectF(area), layer, QRectF(from, QSizeF(area.size()) * ratio));
      items.clear();
      layered = true;
    }
  }
  std::optional<KVAnnoItem> last;
  if (draft_) {
    // A highlight dims nothing until it is more than 2 points wide and high.
    const QRectF r = draft_->rect.normalized();
    if (draft_->tool != KVAnnoTool::highlight || (r.width() > 2 && r.height() > 2)) last = *draft_;
  } else if (textEditBox_ && !typed.isEmpty()) {
    last = liveTextItem(*textEditBox_, typed);
  }
  // Over the layer the last item is drawn alone, as the layer's rules allow only then.
  if (last && layered)
    drawAnnotationItem(*last, painter, model_->mosaicGridLookup(), width(), height(), model_->captured.scale);
  else if (last)
    items.push_back(*last);
  if (!items.empty())
    drawAnnotationItems(items, painter, model_->mosaicGridLookup(), width(), height(), model_->captured.scale,
                        model_->spotlightDim());
  if (const auto& watermark = model_->watermark()) drawWatermark(*watermark, painter, selection);

  if (textEditBox_ && typed.isEmpty())
    paintPlaceholder(painter, liveTextItem(*textEditBox_, textEditBox_->placeholder));

  const auto itemWithID = [&](const std::optional<QUuid>& id) -> const KVAnnoItem* {
    if (!id) return nullptr;
    const auto& all = model_->items();
    const auto it = std::find_if(all.begin(), all.end(), [&](const KVAnnoItem& i) { return i.id == *id; });
    return it == all.end() ? nullptr : &*it;
  };
  if (noteEditor_) {
    if (const KVAnnoItem* item = itemWithID(editingNoteID_)) {
      KVAnnoItem open = *item;
      open.colorHex = liveNoteColor_;
      open.note = noteEditor_->textView->toPlainText();
      open.noteOffset = liveNoteCard_.topLeft() - (open.position + QPointF(13, 13));
      drawNumberCallout(open, painter, l10n::localizedString(QStringLiteral("desktop.screenshot.note.placeholder")),
                        true);
    }
  }
  if (tool_ == KVAnnoTool::number && !movingItemID_ && hoverNumberID_ != editingBadgeID_)
    if (const KVAnnoItem* item = itemWithID(hoverNumberID_))
      drawCalloutDeleteButton(painter, calloutDeleteButtonRect(*item));
}

}  // namespace kelvane
