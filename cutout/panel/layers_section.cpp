// The layers card: the layer list (image layers top first, then the subject), the controls of the
// active image layer, the background row and, while it is open, the background section.
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "editor_model.h"
#include "editor_panel.h"
#include "l10n.h"
#include "panel_controls.h"
#include "panel_internal.h"
#include "text.h"

namespace kelvane::cutout {

using namespace panel;

namespace {

// The number comes from the layer's own ordinal, not from its place in the list; the same ordinal
// also ends the "layer." and "eye." control names below.
QString layerName(const CutoutImageLayer& layer) {
  return l10n::localizedString(QStringLiteral("desktop.cutout.editor.layers.imageLayer"),
                               {QString::number(layer.ordinal)});
}

void paintEye(QPainter& p, const QRectF& r, bool visible) {
  panel::paintSymbol(p, visible ? QStringLiteral("eye") : QStringLiteral("eye.slash"), r, 12,
                     color(visible ? Role::accent : Role::muted));
}

void paintRowFrame(QPainter& p, const QRectF& r, bool active) {
  fillRounded(p, r, 8, color(active ? Role::selectedFill : Role::tileFill));
  strokeRounded(p, r, 8, color(active ? Role::accent : Role::border), 1);
}

}  // namespace

QString bgModeTitle(BgMode mode) {
  switch (mode) {
    case BgMode::transparent: return L("desktop.cutout.editor.bg.transparent");
    case BgMode::color: return L("desktop.cutout.editor.bg.color");
    case BgMode::gradient: return L("desktop.cutout.editor.bg.gradient");
    case BgMode::image: return L("desktop.cutout.editor.bg.image");
  }
  return {};
}

// A pending image choice wins over the model, so the row and the section can show image mode while
// the model's background is still of another kind. The switch has no default; the last return
// covers a value outside the listed kinds.
BgMode CutoutEditorPanel::currentBgMode() const {
  if (pendingImageMode_) return BgMode::image;
  switch (model_.background().kind) {
    case CutoutEditorBackground::Kind::color: return BgMode::color;
    case CutoutEditorBackground::Kind::gradient: return BgMode::gradient;
    case CutoutEditorBackground::Kind::image: return BgMode::image;
    case CutoutEditorBackground::Kind::transparent: return BgMode::transparent;
  }
  return BgMode::transparent;
}

// Builds the fixed frame of the card. The layer list and the background section start as empty
// containers: rebuildLayerList() fills the first, and both must exist before anything reads their
// layouts. The card must already have a QVBoxLayout, because the cast is unchecked.
void CutoutEditorPanel::buildLayersCard() {
  auto* column = static_cast<QVBoxLayout*>(layersCard_->layout());
  auto* header = new QHBoxLayout;
  header->addWidget(
      new PanelText(L("desktop.cutout.editor.layers.title"), 12, QFont::DemiBold, Role::muted, layersCard_));
  header->addStretch(1);
  column->addLayout(header);
  column->addSpacing(16);
  layerList_ = new QWidget(layersCard_);
  auto* list = new QVBoxLayout(layerList_);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(8);
  column->addWidget(layerList_);
  column->addSpacing(12);
  column->addWidget(new Divider(layersCard_));
  column->addSpacing(12);

  // The width of 10 is only a starting value; setFlexibleWidth() below lets the row stretch across
  // the card while its height stays 20.
  auto* row = new PaintedButton(
      {10, 20},
      [this](QPainter& p, const QRectF& r, const PaintedButton&) {
        const QFont title = panel::font(13, QFont::DemiBold);
        p.setPen(color(Role::primary));
        p.setFont(title);
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, L("desktop.cutout.editor.layers.background"));
        // Chevron at the right, half a turn while open; the mode's title 8 before it.
        const QRectF chevron(r.right() - 12, r.top(), 12, r.height());
        // Moving the origin to the chevron's centre makes the rotation turn it in place, which is
        // why the symbol's rectangle is centred on zero. The restore puts the title back in
        // unrotated coordinates.
        p.save();
        p.translate(chevron.center());
        p.rotate(chevronAngle_);
        panel::paintSymbol(p, QStringLiteral("chevron.down"), QRectF(-6, -6, 12, 12), 10, color(Role::muted));
        p.restore();
        p.setPen(color(Role::muted));
        p.setFont(panel::font(12));
        // The title's rectangle ends 8 before the chevron: in a row 200 wide the chevron starts at
        // 188 and the title ends at 180.
        p.drawText(QRectF(r.left(), r.top(), chevron.left() - 8 - r.left(), r.height()),
                   Qt::AlignVCenter | Qt::AlignRight, bgModeTitle(currentBgMode()));
      },
      layersCard_, 8, false);
  row->setFlexibleWidth(10);
  row->setAccessibleName(L("desktop.cutout.editor.layers.background"));
  // The animation in toggleBackgroundExpanded() finds the row by this name in order to repaint it.
  remember(QStringLiteral("bgRow"), row);
  connect(row, &QAbstractButton::clicked, this, &CutoutEditorPanel::toggleBackgroundExpanded);
  column->addWidget(row);

  bgSection_ = new QWidget(layersCard_);
  auto* section = new QVBoxLayout(bgSection_);
  section->setContentsMargins(0, 0, 0, 0);
  section->setSpacing(0);
  column->addWidget(bgSection_);
}

// Flips the flag first, so that both the signal's receivers and refresh() meet the new state, then
// turns the chevron towards 180 (open) or 0 (closed).
void CutoutEditorPanel::toggleBackgroundExpanded() {
  bgExpanded_ = !bgExpanded_;
  const double target = bgExpanded_ ? 180 : 0;
  // Created on the first toggle and reused afterwards, so the value handler is connected once; the
  // panel owns it as its parent.
  if (!chevronTurn_) {
    chevronTurn_ = new QVariantAnimation(this);
    chevronTurn_->setDuration(220);
    chevronTurn_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(chevronTurn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      chevronAngle_ = value.toDouble();
      if (QWidget* row = control(QStringLiteral("bgRow"))) row->update();
    });
  }
  // Stopping first lets a running turn be redirected. The new one starts at the angle reached so
  // far: a second click at 70 degrees turns back from 70 to 0, not from 180.
  chevronTurn_->stop();
  // With reduced motion no frames run, so the angle takes its final value at once.
  if (ui::ThemeWatcher::shared().reduceMotion()) {
    chevronAngle_ = target;
  } else {
    chevronTurn_->setStartValue(chevronAngle_);
    chevronTurn_->setEndValue(target);
    chevronTurn_->start();
  }
  emit stateChanged();
  refresh();
}

// A fingerprint of the list's structure: the layer ids in model order, each followed by a comma,
// then the active one. Layers A and B with B active give "A,B,B". Adding, removing, moving or
// activating a layer changes the key; opacity and visibility are not part of it.
QString CutoutEditorPanel::layersKey() const {
  QString key;
  for (const CutoutImageLayer& layer : model_.imageLayers()) key += layer.id.toString(QUuid::WithoutBraces) + u',';
  const CutoutActiveLayer& active = model_.activeLayer();
  key += active.isSubject() ? QStringLiteral("subject") : active.layer->toString(QUuid::WithoutBraces);
  return key;
}

// Reads the rows back from the layout, top to bottom, through their "layerRow" property. An image
// row holds its id and the subject row an empty string, returned as nullopt.
std::vector<std::optional<QUuid>> CutoutEditorPanel::listedLayers() const {
  std::vector<std::optional<QUuid>> rows;
  QLayout* list = layerList_->layout();
  for (int i = 0; i < list->count(); ++i) {
    QWidget* row = list->itemAt(i)->widget();
    const QVariant id = row ? row->property("layerRow") : QVariant();
    // The controls block under the active row has no such property, so its invalid variant is
    // skipped. The subject's empty string is still a valid variant and passes.
    if (!id.isValid()) continue;
    rows.push_back(id.toString().isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid(id.toString())));
  }
  return rows;
}

// No id means the subject. Its tag carries the rounded feather, so 2.5 gives 3 and 0.4 gives no
// tag. An image layer at 0.994 gives "99%", a fully opaque one nothing, and an id not in the model
// an empty text. The painter in imageLayerRow() works out the same opacity text itself, so the two
// must change together.
QString CutoutEditorPanel::rowTrailingText(const std::optional<QUuid>& layer) const {
  if (!layer)
    return featherTagShown(model_.feather())
               ? l10n::localizedString(QStringLiteral("desktop.cutout.editor.layers.featherTag"),
                                       {QString::number(roundHalfAway(model_.feather()))})
               : QString();
  for (const CutoutImageLayer& l : model_.imageLayers()) {
    if (l.id == *layer) return layerOpacityShown(l.opacity) ? percentText(l.opacity) : QString();
  }
  return {};
}

// Empty while no image layer is active, whereas the refresh step in layerControls() falls back to
// 100%.
QString CutoutEditorPanel::opacityHeaderText() const {
  const CutoutImageLayer* layer = model_.activeImageLayer();
  return layer ? percentText(layer->opacity) : QString();
}

// Recreates the rows from the model. The remembered controls and the refresh callbacks are dropped
// before the widgets are cleared, since the callbacks hold raw pointers to those widgets and must
// not run after their deletion.
void CutoutEditorPanel::rebuildLayerList() {
  auto* list = static_cast<QVBoxLayout*>(layerList_->layout());
  forgetUnder(layerList_);
  layersRefresh_.clear();
  clearLayout(list);
  // One local copy, so that rbegin() and rend() belong to the same vector.
  const std::vector<CutoutImageLayer> layers = model_.imageLayers();
  // The model keeps the top layer last, hence the reverse walk. Layers 1, 2, 3 with 2 active give
  // the rows 3, 2, the controls of 2, 1 and then the subject.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    list->addWidget(imageLayerRow(*it, layerList_));
    if (model_.activeLayer() == CutoutActiveLayer::image(it->id)) list->addWidget(layerControls(it->id, layerList_));
  }
  list->addWidget(subjectRow(layerList_));
}

// The callbacks capture the id and the name, not the layer reference, because they outlive this
// call. The layer is looked up again at each paint or click, so opacity, visibility and image are
// current without rebuilding the row.
QWidget* CutoutEditorPanel::imageLayerRow(const CutoutImageLayer& layer, QWidget* parent) {
  const QUuid id = layer.id;
  const QString name = layerName(layer);
  auto* row = new PaintedButton(
      {10, 36},
      [this, id, name](QPainter& p, const QRectF& r, const PaintedButton&) {
        const CutoutImageLayer* l = nullptr;
        for (const CutoutImageLayer& each : model_.imageLayers()) {
          if (each.id == id) l = &each;
        }
        // Rows are deleted later, not at once, so one may still be asked to paint after its layer
        // has left the model; it then draws nothing.
        if (!l) return;
        paintRowFrame(p, r, model_.activeLayer() == CutoutActiveLayer::image(id));
        // Eye (a child button) at 8..34, thumbnail 34 x 24 after it, then the name.
        const QRectF thumb(8 + 26 + 8, r.center().y() - 12, 34, 24);
        if (l->image && !l->image->isNull()) {
          QPainterPath clip;
          clip.addRoundedRect(thumb, 4, 4);
          p.save();
          p.setClipPath(clip);
          // Scales the image to cover the thumbnail and lets the clip cut the overhang. A 400 x
          // 200 image becomes 48 x 24, which loses 7 on the left and on the right.
          const QSizeF size = QSizeF(l->image->size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
          p.setRenderHint(QPainter::SmoothPixmapTransform);
          p.drawImage(QRectF(thumb.center() - QPointF(size.width() / 2, size.height() / 2), size), *l->image);
          p.restore();
        }
        strokeRounded(p, thumb, 4, color(Role::border), 1);
        const QString trailing = layerOpacityShown(l->opacity) ? percentText(l->opacity) : QString();
        const QFont mono = panel::font(12, QFont::Normal, true);
        // Includes the gap of 8 before the text. In a row 300 wide with a text of 30, the name
        // runs from 84 to 254 and the percentage starts at 262.
        const double trailingWidth = trailing.isEmpty() ? 0 : ui::textWidth(trailing, mono) + 8;
        p.setPen(color(Role::primary));
        ui::drawOneLine(
            p, QRectF(thumb.right() + 8, r.top(), r.right() - 8 - trailingWidth - thumb.right() - 8, r.height()), name,
            panel::font(13, QFont::DemiBold), Qt::AlignVCenter | Qt::AlignLeft, 1);
        if (!trailing.isEmpty()) {
          p.setPen(color(Role::muted));
          p.setFont(mono);
          p.drawText(r.adjusted(0, 0, -8, 0), Qt::AlignVCenter | Qt::AlignRight, trailing);
        }
      },
      parent, 8, true);
  row->setFlexibleWidth(10);
  // listedLayers() reads this property to tell which layer the row stands for.
  row->setProperty("layerRow", id.toString(QUuid::WithoutBraces));
  row->setAccessibleName(name);
  row->setSelectedWhen([this, id] { return model_.activeLayer() == CutoutActiveLayer::image(id); });
  remember(QStringLiteral("layer.") + QString::number(layer.ordinal), row);
  connect(row, &QAbstractButton::clicked, this, [this, id] { model_.setActiveLayer(CutoutActiveLayer::image(id)); });
  // As a child of the row, the eye takes the left clicks that land on it, so toggling visibility
  // does not also activate the layer.
  auto* eye = new PaintedButton(
      {26, 24},
      [this, id](QPainter& p, const QRectF& r, const PaintedButton&) {
        for (const CutoutImageLayer& each : model_.imageLayers()) {
          if (each.id == id) paintEye(p, r, each.visible);
        }
      },
      row, 6, true);
  eye->move(8, 6);
  remember(QStringLiteral("eye.") + QString::number(layer.ordinal), eye);
  // Takes the visibility at the time of the click, not the one the row was built with. The return
  // right after the setter matters: the change may alter the list being walked.
  connect(eye, &QAbstractButton::clicked, this, [this, id] {
    for (const CutoutImageLayer& each : model_.imageLayers()) {
      if (each.id == id) {
        model_.setLayerVisible(id, !each.visible);
        return;
      }
    }
  });
  // The active row gets no hover highlight. The captured row pointer is good until
  // rebuildLayerList() clears this list along with the rows.
  layersRefresh_.push_back(
      [this, row, id] { row->setHighlight(model_.activeLayer() != CutoutActiveLayer::image(id)); });
  return row;
}

// The counterpart of imageLayerRow() for the subject, without a thumbnail and with the feather tag
// in a capsule instead of an opacity.
QWidget* CutoutEditorPanel::subjectRow(QWidget* parent) {
  auto* row = new PaintedButton(
      {10, 36},
      [this](QPainter& p, const QRectF& r, const PaintedButton&) {
        paintRowFrame(p, r, model_.activeLayer().isSubject());
        const QString tag = rowTrailingText(std::nullopt);
        const QFont mono = panel::font(12, QFont::Normal, true);
        // The right limit of the name. In a row 300 wide without a tag it is 292; a tag text of 40
        // makes a capsule from 236 to 292 and moves the limit to 228. The name starts at 42, the
        // space taken by the eye, hence the 42 subtracted below.
        double tagLeft = r.right() - 8;
        if (!tag.isEmpty()) {
          const double w = ui::textWidth(tag, mono) + 16;
          const QRectF capsule(r.right() - 8 - w, r.center().y() - 10, w, 20);
          fillRounded(p, capsule, 10, color(Role::chipFill));
          p.setPen(color(Role::muted));
          p.setFont(mono);
          p.drawText(capsule, Qt::AlignCenter, tag);
          tagLeft = capsule.left() - 8;
        }
        p.setPen(color(Role::primary));
        ui::drawOneLine(p, QRectF(8 + 26 + 8, r.top(), tagLeft - 42, r.height()),
                        L("desktop.cutout.editor.layers.subject"), panel::font(13, QFont::DemiBold),
                        Qt::AlignVCenter | Qt::AlignLeft, 1);
      },
      parent, 8, true);
  row->setFlexibleWidth(10);
  // An empty string rather than no property at all: listedLayers() skips rows without the property
  // and reads the empty one as the subject.
  row->setProperty("layerRow", QString());
  row->setAccessibleName(L("desktop.cutout.editor.layers.subject"));
  row->setSelectedWhen([this] { return model_.activeLayer().isSubject(); });
  remember(QStringLiteral("layer.subject"), row);
  connect(row, &QAbstractButton::clicked, this, [this] { model_.setActiveLayer(CutoutActiveLayer::subject()); });
  auto* eye = new PaintedButton(
      {26, 24}, [this](QPainter& p, const QRectF& r, const PaintedButton&) { paintEye(p, r, model_.subjectVisible()); },
      row, 6, true);
  eye->move(8, 6);
  eye->setAccessibleName(L("desktop.cutout.editor.layers.toggleSubject"));
  remember(QStringLiteral("eye.subject"), eye);
  connect(eye, &QAbstractButton::clicked, this, [this] { model_.setSubjectVisible(!model_.subjectVisible()); });
  layersRefresh_.push_back([this, row] { row->setHighlight(!model_.activeLayer().isSubject()); });
  return row;
}

// The buttons act on the given id, but the slider edits whichever layer is active. The two agree
// because rebuildLayerList() adds this block only under the active layer's row.
QWidget* CutoutEditorPanel::layerControls(const QUuid& id, QWidget* parent) {
  auto* box = new FilledBox(Role::tileFill, 0.6, 8, parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(12);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  // The name serves both as the key given to remember() and as the choice of the click action
  // below, so renaming an entry changes both.
  struct Spec {
    const char* name;
    const char* symbol;
    const char* key;
  };
  const Spec specs[] = {{"moveUp", "chevron.up", "desktop.cutout.editor.layers.moveUp"},
                        {"moveDown", "chevron.down", "desktop.cutout.editor.layers.moveDown"},
                        {"delete", "trash", "desktop.cutout.editor.layers.deleteLayer"}};
  for (const Spec& spec : specs) {
    // Copied out of the array, since the paint function is called long after this loop has ended.
    const QString symbol = QString::fromLatin1(spec.symbol);
    auto* button = new PaintedButton(
        {28, 24},
        [symbol](QPainter& p, const QRectF& r, const PaintedButton& b) {
          fillRounded(p, r, 6, color(Role::chipFill));
          panel::paintSymbol(p, symbol, r, 11,
                             b.isEnabled() ? color(Role::secondary) : withOpacity(color(Role::muted), 0.5));
        },
        box, 6, true);
    button->setToolTip(L(spec.key));
    button->setAccessibleName(L(spec.key));
    remember(QString::fromLatin1(spec.name), button);
    buttons->addWidget(button);
    const QString name = QString::fromLatin1(spec.name);
    if (name == QLatin1String("delete")) {
      connect(button, &QAbstractButton::clicked, this, [this, id] { model_.deleteLayer(id); });
    } else {
      const bool up = name == QLatin1String("moveUp");
      connect(button, &QAbstractButton::clicked, this, [this, id, up] { model_.moveLayer(id, up); });
      // Disables a move that would lead past the end of the stack. Up goes towards the back of the
      // vector, so with layers 1, 2, 3 it is off for 3 and down is off for 1; a single layer has
      // both off. The empty check comes first because back() and front() need an element.
      layersRefresh_.push_back([this, button, id, up] {
        const auto& layers = model_.imageLayers();
        const bool atEnd = !layers.empty() && (up ? layers.back().id == id : layers.front().id == id);
        button->setActive(!atEnd);
      });
    }
  }
  buttons->addStretch(1);
  column->addLayout(buttons);

  auto* opacity = new QVBoxLayout;
  opacity->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->addWidget(new PanelText(L("desktop.cutout.editor.layers.opacity"), 12, QFont::DemiBold, Role::secondary, box),
                    0, Qt::AlignBaseline);
  header->addStretch(1);
  auto* value = new PanelText({}, 12, QFont::Bold, Role::accent, box, true);
  header->addWidget(value, 0, Qt::AlignBaseline);
  opacity->addLayout(header);
  auto* slider = new EditingSlider(0, 1, 1000, box);
  opacity->addWidget(slider);
  column->addLayout(opacity);
  remember(QStringLiteral("slider.opacity"), slider);
  remember(QStringLiteral("value.opacity"), value);
  // The model hears of the start before the first new value and of the end after the last one, so
  // the values between them can be told apart as one edit.
  connect(slider, &EditingSlider::editingChanged, this,
          [this](bool editing) { model_.opacityEditingChanged(editing); });
  connect(slider, &EditingSlider::valueEdited, this, [this](double v) { model_.setActiveLayerOpacity(v); });
  layersRefresh_.push_back([this, slider, value] {
    const CutoutImageLayer* layer = model_.activeImageLayer();
    const double v = layer ? layer->opacity : 1;
    // During an edit the handle belongs to the user; moving it from here could pull it away from
    // the pointer. The percentage below still follows the model.
    if (!slider->editing()) slider->setDisplayedValue(v);
    slider->refreshStyle();
    value->setText(percentText(v));
  });
  return box;
}

}  // namespace kelvane::cutout
