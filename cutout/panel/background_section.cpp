// The background section under the background row: the mode strip and the content of the current
// mode (palette and custom colour, gradient tiles and the custom gradient, the picture history).
#include <QColorDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "editor_model.h"
#include "editor_panel.h"
#include "panel_controls.h"
#include "panel_internal.h"
#include "text.h"

namespace kelvane::cutout {

using namespace panel;

// The list is parsed on the first call and shared by reference from then on. A colour's position
// here is also its grid column and the number in its "swatch%1" name, so reordering the list moves
// both.
const std::vector<CutoutRGBColor>& backgroundPalette() {
  static const std::vector<CutoutRGBColor> palette = [] {
    std::vector<CutoutRGBColor> colours;
    for (const char* hex : {"#FFFFFF", "#438EDB", "#D0342C", "#EEF1F5", "#1B2532", "#00B140", "#FFD666", "#F7C8D8"}) {
      colours.push_back(CutoutRGBColor::fromHex(QString::fromLatin1(hex)));
    }
    return colours;
  }();
  return palette;
}

namespace {

void paintTileBorder(QPainter& p, const QRectF& r, bool selected) {
  strokeRounded(p, r, 6, color(selected ? Role::accent : Role::swatchBorder), selected ? 2 : 1);
}

// The picture filling `rect` (aspect fill), clipped to a rounded rectangle.
void paintFilled(QPainter& p, const QRectF& rect, const QImage& image, double radius) {
  // The scaled picture is usually larger than the tile, and this clip cuts off the excess and
  // rounds the corners. The save and restore around it keep the clip from cutting the border that
  // the caller strokes next.
  QPainterPath clip;
  clip.addRoundedRect(rect, radius, radius);
  p.save();
  p.setClipPath(clip);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The larger of the two scale factors wins, so no gap is left. A 400 by 200 picture in an 80 by
  // 44 tile scales by 0.22 to 88 by 44, and centring it leaves 4 units to be clipped on the left
  // and on the right.
  const QSizeF size = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
  p.drawImage(QRectF(rect.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
  p.restore();
}

}  // namespace

// Sums up what decides which widgets rebuildBackground creates: expanded or not, the mode and, for
// pictures, the history ids in order. Colours, selection and the gradient angle are left out
// because the existing widgets read those again when they paint or refresh.
QString CutoutEditorPanel::backgroundKey() const {
  QString key = QStringLiteral("%1/%2/").arg(bgExpanded_).arg(int(currentBgMode()));
  if (currentBgMode() == BgMode::image) {
    for (const CutoutBackgroundEntry& entry : model_.backgroundHistory()) key += entry.id.toString() + u',';
  }
  return key;
}

// Builds the section from nothing on each call: the old content is dropped first, then the strip
// and the content of the current mode are created. A collapsed section stays hidden and empty, so
// its widgets exist only while it is expanded.
void CutoutEditorPanel::rebuildBackground() {
  auto* section = static_cast<QVBoxLayout*>(bgSection_->layout());
  forgetUnder(bgSection_);
  // These callbacks hold raw pointers to the slider, label and remove buttons of the previous
  // content. They have to go before the layout is emptied, or a later pass would call into widgets
  // that no longer belong to the section.
  backgroundRefresh_.clear();
  clearLayout(section);
  bgSection_->setVisible(bgExpanded_);
  if (!bgExpanded_) return;

  section->addSpacing(9);
  auto* strip = new FilledBox(Role::chipFill, 1, 8, bgSection_);
  auto* segments = new QHBoxLayout(strip);
  segments->setContentsMargins(2, 2, 2, 2);
  segments->setSpacing(2);
  for (BgMode mode : kAllBgModes) {
    // The painter and the selection test ask for the current mode each time they run, but the last
    // constructor argument is computed once, here, and reflects the mode at the time of the
    // rebuild.
    auto* segment = new PaintedButton(
        {10, 30},
        [this, mode](QPainter& p, const QRectF& r, const PaintedButton&) {
          const bool selected = currentBgMode() == mode;
          if (selected) {
            fillRounded(p, r.translated(0, 1), 6, QColor(0, 0, 0, 15));
            fillRounded(p, r, 6, color(Role::segmentFill));
          }
          p.setPen(color(selected ? Role::segmentText : Role::secondary));
          ui::drawOneLine(p, r.adjusted(4, 0, -4, 0), bgModeTitle(mode),
                          panel::font(12, selected ? QFont::DemiBold : QFont::Normal), Qt::AlignCenter, 0.7);
        },
        strip, 6, currentBgMode() != mode);
    segment->setFlexibleWidth(10);
    segment->setAccessibleName(bgModeTitle(mode));
    segment->setSelectedWhen([this, mode] { return currentBgMode() == mode; });
    remember(QStringLiteral("segment%1").arg(int(mode)), segment);
    connect(segment, &QAbstractButton::clicked, this, [this, mode] { selectBgMode(mode); });
    segments->addWidget(segment);
  }
  section->addWidget(strip);
  section->addSpacing(12);

  // The add...Content builders take the parent of their widgets from column->parentWidget(). That
  // gives this widget because the layout is constructed directly on it.
  auto* content = new QWidget(bgSection_);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  switch (currentBgMode()) {
    case BgMode::transparent: break;
    case BgMode::color: addColorContent(column); break;
    case BgMode::gradient: addGradientContent(column); break;
    case BgMode::image: addImageContent(column); break;
  }
  section->addWidget(content);
}

// Moves to another mode and gives the model a starting background for it: the remembered custom
// colour or the brand preset, not the custom gradient. Picture mode has no such default, so it
// only raises pendingImageMode_ and leaves the model's background as it is until a picture is
// added or chosen. Selecting the current mode again changes nothing, which keeps an existing
// choice from being reset.
void CutoutEditorPanel::selectBgMode(BgMode mode) {
  if (mode == currentBgMode()) return;
  // Cleared ahead of the switch so that moving to a mode other than pictures ends the waiting
  // state; the image case sets it again.
  pendingImageMode_ = false;
  switch (mode) {
    case BgMode::transparent: model_.setBackground(CutoutEditorBackground::transparent()); break;
    case BgMode::color:
      model_.setBackground(CutoutEditorBackground::ofColor(CutoutRGBColor::fromColor(customColor_)));
      break;
    case BgMode::gradient:
      model_.setBackground(CutoutEditorBackground::ofGradient(gradientPresetValue(CutoutGradientPreset::brand)));
      break;
    case BgMode::image: pendingImageMode_ = true; break;
  }
  emit stateChanged();
  refresh();
}

// A button that shows a colour and opens a dialog to change it. `read` supplies both the painted
// colour and the dialog's initial one, so the well follows outside changes. `picked` runs for each
// colour the user passes through while the dialog is open, not just for the accepted one.
PaintedButton* CutoutEditorPanel::colorWell(const QString& name, int width, std::function<QColor()> read,
                                            std::function<void(const QColor&)> picked, QWidget* parent) {
  auto* well = new PaintedButton(
      {width, 24},
      [read](QPainter& p, const QRectF& r, const PaintedButton&) {
        fillRounded(p, r, 6, read());
        strokeRounded(p, r, 6, color(Role::swatchBorder), 1);
      },
      parent, 6, false);
  remember(name, well);
  connect(well, &QAbstractButton::clicked, this, [this, read, picked] {
    auto* dialog = new QColorDialog(read(), this);
    // show() returns at once, so the dialog outlives this handler and has to delete itself when it
    // is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    dialog->setOption(QColorDialog::DontUseNativeDialog, true);
    connect(dialog, &QColorDialog::currentColorChanged, this, [picked](const QColor& c) {
      if (c.isValid()) picked(c);
    });
    dialogs_.push_back(dialog);
    dialog->show();
  });
  return well;
}

// Besides changing the background, this remembers the colour, so that selectBgMode can bring it
// back after a visit to another mode. Palette swatches go straight to the model and leave
// customColor_ alone.
void CutoutEditorPanel::setCustomColor(const QColor& colour) {
  customColor_ = colour;
  model_.setBackground(CutoutEditorBackground::ofColor(CutoutRGBColor::fromColor(colour)));
  emit stateChanged();
}

// The common last step of the three setters below, which change one part of customGradient_ and
// then call this. The whole gradient goes to the model, so editing a single stop or the angle
// makes the custom gradient the background even if a preset was selected. It is also saved on
// every call.
void CutoutEditorPanel::applyCustomGradient() {
  model_.setBackground(CutoutEditorBackground::ofGradient(customGradient_));
  saveCustomGradient(customGradient_);
  emit stateChanged();
}

void CutoutEditorPanel::setCustomGradientStart(const QColor& colour) {
  customGradient_.start = CutoutRGBColor::fromColor(colour);
  applyCustomGradient();
}

void CutoutEditorPanel::setCustomGradientEnd(const QColor& colour) {
  customGradient_.end = CutoutRGBColor::fromColor(colour);
  applyCustomGradient();
}

void CutoutEditorPanel::setCustomGradientAngle(double degrees) {
  // Out-of-range angles stop at the ends and do not wrap: -10 becomes 0 and 400 becomes 360. Both
  // 0 and 360 are accepted as they are.
  customGradient_.angle = std::clamp(degrees, 0.0, 360.0);
  applyCustomGradient();
}

void CutoutEditorPanel::addColorContent(QVBoxLayout* column) {
  QWidget* owner = column->parentWidget();
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  const auto& palette = backgroundPalette();
  for (size_t i = 0; i < palette.size(); ++i) {
    const CutoutRGBColor swatch = palette[i];
    auto* button = new PaintedButton(
        {10, 26},
        [this, swatch](QPainter& p, const QRectF& r, const PaintedButton&) {
          const auto& bg = model_.background();
          // The kind has to match as well, since the background carries a colour and a gradient
          // member side by side. The comparison is by value, so picking #FFFFFF in the custom well
          // also marks the white swatch.
          const bool selected = bg.kind == CutoutEditorBackground::Kind::color && bg.color == swatch;
          fillRounded(p, r, 6, swatch.toColor());
          paintTileBorder(p, r, selected);
        },
        owner, 6, false);
    button->setFlexibleWidth(10);
    remember(QStringLiteral("swatch%1").arg(i), button);
    button->setSelectedWhen([this, swatch] {
      const auto& bg = model_.background();
      return bg.kind == CutoutEditorBackground::Kind::color && bg.color == swatch;
    });
    connect(button, &QAbstractButton::clicked, this,
            [this, swatch] { model_.setBackground(CutoutEditorBackground::ofColor(swatch)); });
    grid->addWidget(button, 0, int(i));
  }
  column->addLayout(grid);
  auto* row = new QHBoxLayout;
  row->addWidget(new PanelText(L("desktop.cutout.editor.bg.customColor"), 12, QFont::Normal, Role::secondary, owner));
  row->addStretch(1);
  row->addWidget(colorWell(
      QStringLiteral("customColor"), 44,
      [this] {
        // The well shows whichever plain colour is in use, including one from the palette. After a
        // click on #D0342C it turns red while customColor_ keeps its own value, which shows again
        // once the background is not a plain colour.
        const auto& bg = model_.background();
        return bg.kind == CutoutEditorBackground::Kind::color ? bg.color.toColor() : customColor_;
      },
      [this](const QColor& c) { setCustomColor(c); }, owner));
  column->addLayout(row);
}

void CutoutEditorPanel::addGradientContent(QVBoxLayout* column) {
  QWidget* owner = column->parentWidget();
  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(8);
  // `value` is a function and not a gradient so that the custom tile reads customGradient_ afresh
  // for painting, selection and clicks, and follows edits without being rebuilt. Presets return
  // the same gradient each time.
  auto tile = [this, owner](const QString& name, std::function<CutoutGradientValue()> value) {
    auto* button = new PaintedButton(
        {10, 30},
        [this, value](QPainter& p, const QRectF& r, const PaintedButton&) {
          const CutoutGradientValue g = value();
          const auto& bg = model_.background();
          const bool selected = bg.kind == CutoutEditorBackground::Kind::gradient && bg.gradient == g;
          QPainterPath path;
          path.addRoundedRect(r, 6, 6);
          p.fillPath(path, g.linearGradient(r));
          paintTileBorder(p, r, selected);
        },
        owner, 6, false);
    button->setFlexibleWidth(10);
    remember(name, button);
    button->setSelectedWhen([this, value] {
      const auto& bg = model_.background();
      return bg.kind == CutoutEditorBackground::Kind::gradient && bg.gradient == value();
    });
    connect(button, &QAbstractButton::clicked, this,
            [this, value] { model_.setBackground(CutoutEditorBackground::ofGradient(value())); });
    return button;
  };
  for (CutoutGradientPreset preset : kAllGradientPresets) {
    tiles->addWidget(
        tile(QStringLiteral("preset%1").arg(int(preset)), [preset] { return gradientPresetValue(preset); }));
  }
  auto* custom = tile(QStringLiteral("gradCustom"), [this] { return customGradient_; });
  custom->setToolTip(L("desktop.cutout.editor.bg.gradCustom"));
  tiles->addWidget(custom);
  column->addLayout(tiles);

  auto* editor = new QVBoxLayout;
  editor->setSpacing(12);
  editor->addWidget(new PanelText(L("desktop.cutout.editor.bg.gradCustom"), 12, QFont::DemiBold, Role::muted, owner));
  auto* stops = new QHBoxLayout;
  stops->setSpacing(16);
  // Capturing by reference is fine here because this helper runs only inside the function. The
  // lambdas it hands to colorWell live as long as the button, so they capture by value.
  auto stop = [&](const char* key, const QString& name, bool start) {
    auto* pair = new QHBoxLayout;
    pair->setSpacing(8);
    pair->addWidget(new PanelText(L(key), 12, QFont::Normal, Role::secondary, owner));
    pair->addWidget(colorWell(
        name, 38, [this, start] { return (start ? customGradient_.start : customGradient_.end).toColor(); },
        [this, start](const QColor& c) { start ? setCustomGradientStart(c) : setCustomGradientEnd(c); }, owner));
    stops->addLayout(pair);
  };
  stop("desktop.cutout.editor.bg.gradStart", QStringLiteral("gradStart"), true);
  stop("desktop.cutout.editor.bg.gradEnd", QStringLiteral("gradEnd"), false);
  stops->addStretch(1);
  editor->addLayout(stops);

  auto* angle = new QVBoxLayout;
  angle->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->addWidget(new PanelText(L("desktop.cutout.editor.bg.gradAngle"), 12, QFont::Normal, Role::secondary, owner),
                    0, Qt::AlignBaseline);
  header->addStretch(1);
  auto* value = new PanelText({}, 12, QFont::Bold, Role::accent, owner, true);
  header->addWidget(value, 0, Qt::AlignBaseline);
  angle->addLayout(header);
  // The 360 degrees are divided into 3600 positions of 0.1 degree each, so the single step of 10
  // below is 1 degree and the page step of 150 is 15 degrees.
  auto* slider = new EditingSlider(0, 360, 3600, owner);
  slider->setSingleStep(10);
  slider->setPageStep(150);
  angle->addWidget(slider);
  editor->addLayout(angle);
  column->addLayout(editor);
  remember(QStringLiteral("slider.angle"), slider);
  remember(QStringLiteral("value.angle"), value);
  connect(slider, &EditingSlider::valueEdited, this, [this](double v) { setCustomGradientAngle(v); });
  // While the user is editing the slider its position is left alone, so that a refresh does not
  // pull the handle away. The label is updated in either case.
  backgroundRefresh_.push_back([this, slider, value] {
    if (!slider->editing()) slider->setDisplayedValue(customGradient_.angle);
    slider->refreshStyle();
    value->setText(angleText(customGradient_.angle));
  });
}

void CutoutEditorPanel::addImageContent(QVBoxLayout* column) {
  QWidget* owner = column->parentWidget();
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  const QString addText = L("desktop.cutout.editor.bg.add");
  auto* add = new PaintedButton(
      {10, 44},
      [addText](QPainter& p, const QRectF& r, const PaintedButton&) {
        fillRounded(p, r, 6, color(Role::tileFill));
        QPainterPath border;
        // Insetting by half the pen width keeps the 1-unit dashed outline inside the tile instead
        // of half outside it.
        border.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        QPen dashes(color(Role::swatchBorder), 1);
        dashes.setDashPattern({4, 3});
        p.strokePath(border, dashes);
        const QColor c = color(Role::secondary);
        // Centres a block of symbol (13), gap (3) and text (14), 30 in all. In a tile 44 high that
        // starts at 0, the top is 22 - 15 = 7: the symbol spans 7 to 20 and the text, at top + 16,
        // spans 23 to 37.
        const double top = r.center().y() - (13 + 3 + 14) / 2.0;
        panel::paintSymbol(p, QStringLiteral("plus"), QRectF(r.left(), top, r.width(), 13), 13, c);
        p.setPen(c);
        ui::drawOneLine(p, QRectF(r.left() + 2, top + 16, r.width() - 4, 14), addText, panel::font(12, QFont::DemiBold),
                        Qt::AlignCenter, 0.7);
      },
      owner, 6, false);
  add->setFlexibleWidth(10);
  add->setAccessibleName(addText);
  remember(QStringLiteral("add"), add);
  connect(add, &QAbstractButton::clicked, this, &CutoutEditorPanel::addBackgroundPicture);
  grid->addWidget(add, 0, 0);

  // Cell 0 belongs to the add button, so pictures start at cell 1 and fill rows of four: index 3
  // lands in row 0, column 3, and index 4 in row 1, column 0. The remembered names count from
  // zero, hence index - 1.
  int index = 1;
  for (const CutoutBackgroundEntry& entry : model_.backgroundHistory()) {
    // The lambdas keep a copy of the id and look the entry up when needed, because the history can
    // change while these widgets exist.
    const QUuid id = entry.id;
    auto* holder = new QWidget(owner);
    holder->setFixedHeight(44);
    holder->setMinimumWidth(10);
    auto* tile = new PaintedButton(
        {10, 44},
        [this, id](QPainter& p, const QRectF& r, const PaintedButton&) {
          // The entry id counts only while the background is a picture; under a colour or gradient
          // no history tile is marked.
          const bool selected = model_.background().kind == CutoutEditorBackground::Kind::image &&
                                model_.currentBackgroundEntryID() == id;
          const Picture thumb = model_.backgroundThumbs().value(id);
          // A thumbnail that is absent or empty leaves a plain filled tile, which can still be
          // clicked and removed.
          if (thumb && !thumb->isNull()) {
            paintFilled(p, r, *thumb, 6);
          } else {
            fillRounded(p, r, 6, color(Role::chipFill));
          }
          strokeRounded(p, r, 6, color(selected ? Role::accent : Role::border), selected ? 2 : 1);
        },
        holder, 6, false);
    auto* remove = new PaintedButton(
        {20, 20},
        [](QPainter& p, const QRectF& r, const PaintedButton&) {
          const QRectF circle = r.adjusted(2, 2, -2, -2);
          p.setPen(Qt::NoPen);
          p.setBrush(QColor(0, 0, 0, 158));
          p.drawEllipse(circle);
          panel::paintSymbol(p, QStringLiteral("xmark"), circle, 8, Qt::white);
        },
        holder, 8, false);
    remove->hover()->setKind(ui::KVHoverKind::locked);
    remove->setToolTip(L("desktop.cutout.editor.bg.removeFromHistory"));
    remove->setAccessibleName(remove->toolTip());
    remember(QStringLiteral("history%1").arg(index - 1), tile);
    tile->setSelectedWhen([this, id] {
      return model_.background().kind == CutoutEditorBackground::Kind::image && model_.currentBackgroundEntryID() == id;
    });
    remember(QStringLiteral("remove%1").arg(index - 1), remove);
    connect(tile, &QAbstractButton::clicked, this, [this, id] { applyHistoryEntry(id); });
    connect(remove, &QAbstractButton::clicked, this, [this, id] { model_.removeBackgroundEntry(id); });
    // Hover is followed on the holder, which spans both the tile and the remove button, so the
    // button's visibility depends on the whole area and not on the tile alone.
    ui::cursorTracking(holder, std::nullopt, [this, id](bool inside) { setHoveredHistoryID(id, inside); });
    // The tile fills the holder; the remove button sits on its top-trailing corner, above it.
    auto* stack = new QGridLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    tile->setFlexibleWidth(10);
    stack->addWidget(tile, 0, 0);
    stack->addWidget(remove, 0, 0, Qt::AlignTop | Qt::AlignRight);
    remove->raise();
    // Shows the button on the hovered tile only. With nothing hovered the optional is empty,
    // compares unequal to every id and hides them all.
    backgroundRefresh_.push_back([this, remove, id] { remove->setVisible(hoveredHistoryID_ == id); });
    grid->addWidget(holder, index / 4, index % 4);
    ++index;
  }
  // Equal stretch on all four columns keeps the tile width constant, so with an empty history the
  // add button takes a quarter of the row and not all of it.
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
  column->addLayout(grid);
}

// A leave notice clears the hover only if it comes from the tile that still holds it. If the
// pointer enters B before A reports leaving, A's late notice does not wipe out B. The refresh
// callbacks then update the remove buttons.
void CutoutEditorPanel::setHoveredHistoryID(const QUuid& id, bool inside) {
  if (inside) {
    hoveredHistoryID_ = id;
  } else if (hoveredHistoryID_ == id) {
    hoveredHistoryID_.reset();
  }
  for (const auto& update : backgroundRefresh_) update();
}

void CutoutEditorPanel::addBackgroundPicture() {
  // A picker set in picker_ replaces the file dialog. Either way the call yields a path, and an
  // empty one means nothing was chosen: the model is then left alone, but the waiting state below
  // still ends.
  const QString path = picker_ ? picker_(this) : [this] {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // PNG, JPEG, WebP, HEIC, GIF, BMP, TIFF and AVIF, in that order.
    dialog.setNameFilter(L("desktop.cutout.editor.bg.image") +
                         QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.heic *.heif *.gif *.bmp *.tif *.tiff *.avif)"));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                   : QString();
  }();
  if (!path.isEmpty()) model_.addBackgroundPicture(path);
  pendingImageMode_ = false;
  emit stateChanged();
  refresh();
}

// Looks the entry up by id at the time of the click. An id no longer in the history applies
// nothing, though the waiting state is still cleared and the panel refreshed.
void CutoutEditorPanel::applyHistoryEntry(const QUuid& id) {
  for (const CutoutBackgroundEntry& entry : model_.backgroundHistory()) {
    if (entry.id == id) {
      // The copy keeps the argument independent of the history list while the model is applying
      // it, and the break below means the loop does not touch the list again afterwards.
      const CutoutBackgroundEntry copy = entry;
      model_.applyBackgroundEntry(copy);
      break;
    }
  }
  pendingImageMode_ = false;
  emit stateChanged();
  refresh();
}

}  // namespace kelvane::cutout
