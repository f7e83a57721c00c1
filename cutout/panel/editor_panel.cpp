// The panel's frame, the tools card and the tool-options card. The layers card and the background
// section are in layers_section.cpp and background_section.cpp.
#include "editor_panel.h"

#include <functional>

#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "buttons.h"
#include "editor_model.h"
#include "l10n.h"
#include "panel_controls.h"
#include "panel_internal.h"
#include "shadow.h"
#include "text.h"
#include "toggle_switch.h"
#include "tokens.h"

namespace kelvane::cutout {

using namespace panel;

// The letter does double duty: it is shown on the tile and in the options header, and it forms the
// control name "tool.V", "tool.R" and so on, so two tools must not share one. A value outside the
// enumerators falls through to an empty string.
QString toolKeyLetter(CutoutEditorTool tool) {
  switch (tool) {
    case CutoutEditorTool::move: return QStringLiteral("V");
    case CutoutEditorTool::restore: return QStringLiteral("R");
    case CutoutEditorTool::erase: return QStringLiteral("E");
    case CutoutEditorTool::rectSelect: return QStringLiteral("M");
    case CutoutEditorTool::lasso: return QStringLiteral("L");
    case CutoutEditorTool::wand: return QStringLiteral("W");
    case CutoutEditorTool::pen: return QStringLiteral("P");
    case CutoutEditorTool::crop: return QStringLiteral("C");
  }
  return {};
}

// These names go to paintSymbol when a tool tile is painted; a tool without a case gets an empty
// name.
QString toolSymbol(CutoutEditorTool tool) {
  switch (tool) {
    case CutoutEditorTool::move: return QStringLiteral("arrow.up.and.down.and.arrow.left.and.right");
    case CutoutEditorTool::restore: return QStringLiteral("paintbrush.pointed.fill");
    case CutoutEditorTool::erase: return QStringLiteral("eraser");
    case CutoutEditorTool::rectSelect: return QStringLiteral("rectangle.dashed");
    case CutoutEditorTool::lasso: return QStringLiteral("lasso");
    case CutoutEditorTool::wand: return QStringLiteral("wand.and.rays");
    case CutoutEditorTool::pen: return QStringLiteral("pencil.tip");
    case CutoutEditorTool::crop: return QStringLiteral("crop");
  }
  return {};
}

// Joins label and key letter in full-width brackets, so the move tool's label is followed by （V）.
// Being static, it needs no panel.
QString CutoutEditorPanel::toolHelpText(CutoutEditorTool tool) {
  return toolLabel(tool) + QStringLiteral("（") + toolKeyLetter(tool) + QStringLiteral("）");
}

namespace panel {

// Keys are read as Latin-1, so they must stay plain ASCII identifiers; the translated text comes
// from l10n.
QString L(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

void fillRounded(QPainter& p, const QRectF& rect, double radius, const QColor& fill) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  p.fillPath(path, fill);
}

// A pen is centred on its path, so the path moves in by half the width to keep the whole stroke
// inside the rectangle. With width 1, a side from 0 to 52 gets a path from 0.5 to 51.5, and the
// stroke covers exactly 0 to 52.
void strokeRounded(QPainter& p, const QRectF& rect, double radius, const QColor& stroke, double width) {
  const double inset = width / 2;
  QPainterPath path;
  path.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
  p.strokePath(path, QPen(stroke, width));
}

QColor withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(colour.alphaF() * opacity);
  return colour;
}

// Empties a layout depth first. Deleting a layout item does not delete its widget, and deleting a
// nested layout leaves the widgets it arranged alive under their parent, so both are dealt with
// before the item goes.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden at once because deleteLater waits for the event loop, and the old widget would
      // otherwise stay on screen beside its replacement. The delay itself matters too: a rebuild
      // can start from a click on a button in this very layout, which must survive until its
      // signal handler returns.
      w->hide();
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) {
      clearLayout(inner);
    }
    delete item;
  }
}

FilledBox::FilledBox(Role role, double opacity, double radius, QWidget* parent)
    : QWidget(parent), role_(role), opacity_(opacity), radius_(radius) {}

// The role is resolved to a colour at paint time, so a theme change needs a repaint and not a new
// widget.
void FilledBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  fillRounded(p, QRectF(rect()), radius_, withOpacity(color(role_), opacity_));
}

}  // namespace panel

namespace {

constexpr int kCardSpacing = 16;

// A header icon button of the tools card: undo and redo.
PaintedButton* headerIconButton(const QString& symbol, QWidget* parent) {
  // The enabled state is read during painting, which lets refresh() dim the icon through setActive
  // alone. The symbol is captured by value because the painter outlives this call.
  auto* button = new PaintedButton(
      {26, 24},
      [symbol](QPainter& p, const QRectF& r, const PaintedButton& b) {
        const QColor c = b.isEnabled() ? color(Role::secondary) : withOpacity(color(Role::muted), 0.55);
        panel::paintSymbol(p, symbol, r, 12, c);
      },
      parent, 6, true);
  return button;
}

PaintedButton* pillButton(const QString& text, QWidget* parent) {
  const QFont f = panel::font(12, QFont::DemiBold);
  // The extra 24 is the 12 points of padding that the painter takes off at each side. A text 30.2
  // wide is rounded up to 31 and gives a button 55 wide, which leaves 31 for the text.
  const int width = int(std::ceil(ui::textWidth(text, f))) + 24;
  return new PaintedButton(
      {width, 26},
      [text, f](QPainter& p, const QRectF& r, const PaintedButton&) {
        fillRounded(p, r, r.height() / 2, color(Role::chipFill));
        p.setPen(color(Role::secondary));
        ui::drawOneLine(p, r.adjusted(12, 0, -12, 0), text, f, Qt::AlignCenter, 0.8);
      },
      parent, 9999, false);
}

PaintedButton* roundButton(const QString& symbol, QWidget* parent) {
  return new PaintedButton(
      {24, 24},
      [symbol](QPainter& p, const QRectF& r, const PaintedButton&) {
        p.setPen(Qt::NoPen);
        p.setBrush(color(Role::chipFill));
        p.drawEllipse(r);
        panel::paintSymbol(p, symbol, r, 10, color(Role::secondary));
      },
      parent, 9999, false);
}

}  // namespace

// Construction runs in a fixed order: the cards, then their contents, then the connections, then
// one refresh(). That refresh uses the buttons, tiles and texts without null checks, so the build
// calls must come before it. It also fills the tool-options body, which buildOptionsCard leaves
// empty.
CutoutEditorPanel::CutoutEditorPanel(CutoutEditorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), customGradient_(loadCustomGradient().value_or(defaultCustomGradient())) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  const QMargins room = ui::shadowMargins(ui::cardShadow());
  // The shadow margins count towards the gap between cards. With 4 above and 6 below, the layout
  // adds 6 to reach 16. The clamp is needed because a box layout takes a negative spacing as a
  // request for the style's default.
  column->setSpacing(std::max(0, kCardSpacing - room.top() - room.bottom()));
  toolsCard_ = new Card(this);
  optionsCard_ = new Card(this);
  layersCard_ = new Card(this);
  column->addWidget(toolsCard_);
  column->addWidget(optionsCard_);
  column->addWidget(layersCard_);
  column->addStretch(1);
  buildToolsCard();
  buildOptionsCard();
  buildLayersCard();
  connect(&model_, &CutoutEditorModel::changed, this, &CutoutEditorPanel::refresh);
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, &CutoutEditorPanel::refresh);
  refresh();
}

// The dialogs go first, while the panel's members still exist. A dialog that was already destroyed
// has left a null QPointer, and deleting null does nothing.
CutoutEditorPanel::~CutoutEditorPanel() {
  for (const QPointer<QColorDialog>& dialog : dialogs_) {
    delete dialog.data();
  }
}

// Appends without replacing an earlier entry of the same name; control() resolves duplicates by
// searching from the newest. The QPointer in the list turns null when the widget is destroyed, so
// a stale entry is skipped rather than followed.
void CutoutEditorPanel::remember(const QString& name, QWidget* widget) {
  widget->setObjectName(name);
  named_.emplace_back(name, widget);
}

// Looks twice, newest entry first: once for a widget that is shown within the panel, then for one
// that merely exists. isVisibleTo asks about visibility relative to the panel, so the first pass
// also works before the panel itself is on screen. The const_cast is there because isVisibleTo
// takes a non-const pointer. Returns null for an unknown name.
QWidget* CutoutEditorPanel::control(const QString& name) const {
  for (auto it = named_.rbegin(); it != named_.rend(); ++it) {
    if (it->first == name && it->second && it->second->isVisibleTo(const_cast<CutoutEditorPanel*>(this))) {
      return it->second;
    }
  }
  for (auto it = named_.rbegin(); it != named_.rend(); ++it) {
    if (it->first == name && it->second) return it->second;
  }
  return nullptr;
}

// Drops the entries for root and its descendants, and on the way those whose widget is already
// gone. The null test comes first so that isAncestorOf is given a live widget, and root is
// compared separately because a widget does not count as its own ancestor.
void CutoutEditorPanel::forgetUnder(QWidget* root) {
  std::erase_if(named_, [root](const auto& entry) {
    return !entry.second || entry.second == root || root->isAncestorOf(entry.second);
  });
}

// The enum value is the index, so kAllEditorTools must list the tools in enum order starting at 0.
// refresh() relies on the same order to find the selected tile. A value past the end throws
// std::out_of_range here.
PaintedButton* CutoutEditorPanel::toolTile(CutoutEditorTool tool) const { return toolTiles_.at(size_t(tool)); }

// Takes the short name, so "size" looks up "slider.size". The cast gives null both for a missing
// control and for one of another type.
EditingSlider* CutoutEditorPanel::slider(const QString& name) const {
  return qobject_cast<EditingSlider*>(control(QStringLiteral("slider.") + name));
}

QWidget* CutoutEditorPanel::layersCard() const { return layersCard_; }

// Builds the parts that stay for the panel's lifetime: header, tool grid and zoom row. The buttons
// act on the model alone; what they show comes back through refresh(). The cast of the layout is
// unchecked, so Card must keep a QVBoxLayout.
void CutoutEditorPanel::buildToolsCard() {
  auto* column = static_cast<QVBoxLayout*>(toolsCard_->layout());
  auto* header = new QHBoxLayout;
  header->addWidget(
      new PanelText(L("desktop.cutout.editor.tools.title"), 12, QFont::DemiBold, Role::muted, toolsCard_));
  header->addStretch(1);
  undo_ = headerIconButton(QStringLiteral("arrow.uturn.backward"), toolsCard_);
  redo_ = headerIconButton(QStringLiteral("arrow.uturn.forward"), toolsCard_);
  undo_->setToolTip(L("desktop.cutout.editor.undo") + QStringLiteral(" (Ctrl+Z)"));
  redo_->setToolTip(L("desktop.cutout.editor.redo") + QStringLiteral(" (Ctrl+Shift+Z)"));
  undo_->setAccessibleName(undo_->toolTip());
  redo_->setAccessibleName(redo_->toolTip());
  connect(undo_, &QAbstractButton::clicked, this, [this] { model_.undo(); });
  connect(redo_, &QAbstractButton::clicked, this, [this] { model_.redo(); });
  header->addWidget(undo_);
  header->addWidget(redo_);
  column->addLayout(header);
  column->addSpacing(12);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  int index = 0;
  for (CutoutEditorTool tool : kAllEditorTools) {
    auto* tile = new PaintedButton(
        {10, 52},
        [this, tool](QPainter& p, const QRectF& r, const PaintedButton&) {
          // Selection is read from the model at each paint, so the tile holds no copy that could
          // fall out of step; refresh() only has to request the repaint.
          const bool selected = model_.tool() == tool;
          fillRounded(p, r, 8, color(selected ? Role::selectedFill : Role::tileFill));
          strokeRounded(p, r, 8, color(selected ? Role::accent : Role::border), 1);
          const QColor iconColour = color(selected ? Role::accent : Role::secondary);
          // Symbol (17 high) and letter (about 12), 5 apart, centred as one column.
          const double top = r.center().y() - (17 + 5 + 12) / 2.0;
          // The block is 17 + 5 + 12 = 34 high. In a tile 52 high the centre is 26, so top is 9:
          // the symbol covers 9 to 26 and the letter, 22 below top, covers 31 to 43, leaving 9 at
          // the bottom as well.
          panel::paintSymbol(p, toolSymbol(tool), QRectF(r.left(), top, r.width(), 17), 15, iconColour);
          p.setPen(color(selected ? Role::accent : Role::muted));
          p.setFont(panel::font(10, QFont::Medium, true));
          p.drawText(QRectF(r.left(), top + 22, r.width(), 12), Qt::AlignCenter, toolKeyLetter(tool));
        },
        toolsCard_, 8, true);
    tile->setFlexibleWidth(10);
    tile->setToolTip(toolHelpText(tool));
    tile->setAccessibleName(toolLabel(tool));
    tile->setSelectedWhen([this, tool] { return model_.tool() == tool; });
    remember(QStringLiteral("tool.") + toolKeyLetter(tool), tile);
    connect(tile, &QAbstractButton::clicked, this, [this, tool] { model_.selectTool(tool); });
    // Fills rows of four: index 5 lands in row 1, column 1.
    grid->addWidget(tile, index / 4, index % 4);
    toolTiles_.push_back(tile);
    ++index;
  }
  column->addLayout(grid);
  column->addSpacing(16);

  auto* zoom = new QHBoxLayout;
  zoom->setSpacing(8);
  auto* fit = pillButton(L("desktop.cutout.editor.zoom.fit"), toolsCard_);
  auto* actual = pillButton(QStringLiteral("100%"), toolsCard_);
  auto* minus = roundButton(QStringLiteral("minus"), toolsCard_);
  auto* plus = roundButton(QStringLiteral("plus"), toolsCard_);
  zoomText_ = new PanelText({}, 12, QFont::DemiBold, Role::secondary, toolsCard_, true);
  zoomText_->setMinimumWidth(40);
  zoomText_->setAlignment(Qt::AlignCenter);
  remember(QStringLiteral("zoom.fit"), fit);
  remember(QStringLiteral("zoom.actual"), actual);
  remember(QStringLiteral("zoom.minus"), minus);
  remember(QStringLiteral("zoom.plus"), plus);
  remember(QStringLiteral("zoom.percent"), zoomText_);
  // Zoom is relative to the fitted size, so 1 means fitted. The pan offset is cleared too, or the
  // picture would be fitted in size but still shifted.
  connect(fit, &QAbstractButton::clicked, this, [this] {
    model_.setZoom(1);
    model_.setPanOffset({0, 0});
  });
  connect(actual, &QAbstractButton::clicked, this, [this] {
    // Undoes the fit scale: at a fit scale of 0.4 the zoom becomes 2.5, and 2.5 × 0.4 is one to
    // one. While the fit scale is zero the click does nothing, which avoids a division by zero.
    if (model_.fitScale() > 0) model_.setZoom(1 / model_.fitScale());
  });
  connect(minus, &QAbstractButton::clicked, this, [this] { model_.setZoom(model_.zoomFactor() / 1.25); });
  // Plus and minus use the same factor, so one step each way asks for the starting zoom again: 1
  // to 1.25 and back to 1.
  connect(plus, &QAbstractButton::clicked, this, [this] { model_.setZoom(model_.zoomFactor() * 1.25); });
  zoom->addWidget(fit);
  zoom->addWidget(actual);
  zoom->addStretch(1);
  zoom->addWidget(minus);
  zoom->addWidget(zoomText_);
  zoom->addWidget(plus);
  column->addLayout(zoom);
}

// Splits the card into a body that rebuildOptions() replaces and a feather block below the divider
// that it leaves alone. The title, the key letter and the feather value start blank and are filled
// by refresh().
void CutoutEditorPanel::buildOptionsCard() {
  auto* column = static_cast<QVBoxLayout*>(optionsCard_->layout());
  auto* header = new QHBoxLayout;
  optionsTitle_ = new PanelText({}, 12, QFont::DemiBold, Role::muted, optionsCard_);
  optionsKeyText_ = new PanelText({}, 12, QFont::Normal, Role::muted, optionsCard_, true);
  header->addWidget(optionsTitle_);
  header->addStretch(1);
  header->addWidget(optionsKeyText_);
  column->addLayout(header);
  column->addSpacing(16);
  optionsBody_ = new QWidget(optionsCard_);
  auto* body = new QVBoxLayout(optionsBody_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(16);
  column->addWidget(optionsBody_);
  column->addSpacing(16);
  column->addWidget(new Divider(optionsCard_));
  column->addSpacing(16);
  auto* featherColumn = new QVBoxLayout;
  featherColumn->setSpacing(9);
  column->addLayout(featherColumn);

  // The feather block stays for every tool.
  auto* featherHeader = new QHBoxLayout;
  featherHeader->addWidget(
      new PanelText(L("desktop.cutout.editor.feather"), 13, QFont::DemiBold, Role::primary, optionsCard_), 0,
      Qt::AlignBaseline);
  featherHeader->addStretch(1);
  auto* value = new PanelText({}, 12, QFont::Bold, Role::accent, optionsCard_, true);
  featherHeader->addWidget(value, 0, Qt::AlignBaseline);
  featherColumn->addLayout(featherHeader);
  // 2000 steps over a range of 20 make one step 0.01. This slider is wired by hand and not through
  // addSliderGroup, whose update goes into optionsRefresh_ and would be lost at the next rebuild.
  auto* feather = new EditingSlider(0, 20, 2000, optionsCard_);
  remember(QStringLiteral("slider.feather"), feather);
  remember(QStringLiteral("value.feather"), value);
  connect(feather, &EditingSlider::editingChanged, this,
          [this](bool editing) { model_.featherEditingChanged(editing); });
  connect(feather, &EditingSlider::valueEdited, this, [this](double v) { model_.setFeather(v); });
  featherColumn->addWidget(feather);
}

// Covers what decides which widgets the body holds, not the values they show. Tool number 5 with a
// selection, no crop draft and at least one image layer gives "5/1/0/0". Slider values are left
// out on purpose: including them would rebuild the body, and destroy the slider, in the middle of
// a drag. A builder that starts to depend on another condition needs that condition added here.
QString CutoutEditorPanel::optionsKey() const {
  return QStringLiteral("%1/%2/%3/%4")
      .arg(int(model_.tool()))
      .arg(model_.selection().has_value())
      .arg(model_.cropDraft().has_value())
      .arg(model_.imageLayers().empty());
}

void CutoutEditorPanel::rebuildOptions() {
  auto* body = static_cast<QVBoxLayout*>(optionsBody_->layout());
  // Names are dropped while the old widgets are still children of the body, since the match goes
  // by parentage. It also keeps control() from returning a hidden widget that awaits deletion.
  forgetUnder(optionsBody_);
  // Keep the feather's entries: they live outside the body.
  optionsRefresh_.clear();
  // The update functions hold plain pointers to these widgets, so the list has to be emptied
  // before the widgets are released; a leftover update would later run on freed memory.
  clearLayout(body);
  switch (model_.tool()) {
    case CutoutEditorTool::move: {
      auto* hint = new PanelText(L("desktop.cutout.editor.move.hint"), 12, QFont::Normal, Role::muted, optionsBody_);
      hint->setWordWrap(true);
      body->addWidget(hint);
      break;
    }
    case CutoutEditorTool::restore:
    case CutoutEditorTool::erase: addBrushOptions(body); break;
    case CutoutEditorTool::wand: addWandOptions(body); break;
    case CutoutEditorTool::crop: addCropOptions(body); break;
    case CutoutEditorTool::rectSelect:
    case CutoutEditorTool::lasso:
    case CutoutEditorTool::pen: addSelectionOptions(body); break;
  }
}

// Adds a titled slider with a value text and ties both to the model through callbacks: write takes
// edits to the model, read and text bring the current value back. The update is kept in
// optionsRefresh_ for refresh() to run, so its lifetime matches that of the options body.
void CutoutEditorPanel::addSliderGroup(QVBoxLayout* column, const QString& name, const QString& title, double minimum,
                                       double maximum, int steps, std::function<double()> read,
                                       std::function<QString(double)> text, std::function<void(double)> write,
                                       std::function<void(bool)> editing) {
  // The layout's widget becomes the parent of the new controls, which is what lets forgetUnder()
  // find them later.
  QWidget* owner = column->parentWidget();
  auto* group = new QVBoxLayout;
  group->setSpacing(9);
  auto* header = new QHBoxLayout;
  header->addWidget(new PanelText(title, 13, QFont::DemiBold, Role::primary, owner), 0, Qt::AlignBaseline);
  header->addStretch(1);
  auto* value = new PanelText({}, 12, QFont::Bold, Role::accent, owner, true);
  header->addWidget(value, 0, Qt::AlignBaseline);
  group->addLayout(header);
  auto* slider = new EditingSlider(minimum, maximum, steps, owner);
  group->addWidget(slider);
  column->addLayout(group);
  remember(QStringLiteral("slider.") + name, slider);
  remember(QStringLiteral("value.") + name, value);
  connect(slider, &EditingSlider::valueEdited, this, std::move(write));
  // The callback is optional. An empty std::function must not be connected, because calling it
  // throws std::bad_function_call.
  if (editing) connect(slider, &EditingSlider::editingChanged, this, std::move(editing));
  auto update = [slider, value, read = std::move(read), text = std::move(text)] {
    const double v = read();
    // During a drag the slider keeps the position under the user's pointer instead of being set
    // back from the model, while the text still follows the model's value.
    if (!slider->editing()) slider->setDisplayedValue(v);
    value->setText(text(v));
    slider->refreshStyle();
  };
  optionsRefresh_.push_back(update);
  // Run once now, so the group shows the model's value as soon as it is built.
  update();
}

// Adds nothing when there are no image layers. optionsKey() includes that condition, so the hint
// comes and goes as the first image layer is added or the last removed.
void CutoutEditorPanel::addSubjectOnlyHint(QVBoxLayout* column) {
  if (model_.imageLayers().empty()) return;
  QWidget* owner = column->parentWidget();
  auto* row = new QHBoxLayout;
  row->setSpacing(5);
  auto* symbol = new PaintedButton(
      {12, 13},
      [](QPainter& p, const QRectF& r, const PaintedButton&) {
        panel::paintSymbol(p, QStringLiteral("info.circle"), r.adjusted(0, 1, 0, 0), 10, color(Role::muted));
      },
      owner, 0, false);
  // A PaintedButton serves here as a plain picture; mouse events pass through it, so it cannot be
  // clicked.
  symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
  symbol->hover()->setKind(ui::KVHoverKind::locked);
  row->addWidget(symbol, 0, Qt::AlignTop);
  auto* hint = new PanelText(L("desktop.cutout.editor.subjectOnly.hint"), 12, QFont::Normal, Role::muted, owner);
  hint->setWordWrap(true);
  row->addWidget(hint, 1);
  column->addLayout(row);
}

void CutoutEditorPanel::addBrushOptions(QVBoxLayout* column) {
  // The step counts set the resolution: 296 units in 2960 steps is 0.1 for the size, and 1 in 1000
  // steps is 0.001 for the hardness.
  addSliderGroup(
      column, QStringLiteral("size"), L("desktop.cutout.editor.brush.size"), 4, 300, 2960,
      [this] { return model_.brushSize(); }, brushSizeText, [this](double v) { model_.setBrushSize(v); });
  addSliderGroup(
      column, QStringLiteral("hardness"), L("desktop.cutout.editor.brush.hardness"), 0, 1, 1000,
      [this] { return model_.brushHardness(); }, hardnessText, [this](double v) { model_.setBrushHardness(v); });
  auto* hint = new PanelText(model_.tool() == CutoutEditorTool::restore ? L("desktop.cutout.editor.brush.restoreHint")
                                                                        : L("desktop.cutout.editor.brush.eraseHint"),
                             12, QFont::Normal, Role::muted, column->parentWidget());
  hint->setWordWrap(true);
  column->addWidget(hint);
  addSubjectOnlyHint(column);
}

void CutoutEditorPanel::addWandOptions(QVBoxLayout* column) {
  QWidget* owner = column->parentWidget();
  addSliderGroup(
      column, QStringLiteral("tolerance"), L("desktop.cutout.editor.wand.tolerance"), 0, 100, 1000,
      [this] { return model_.wandTolerance(); }, toleranceText, [this](double v) { model_.setWandTolerance(v); });
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(new PanelText(L("desktop.cutout.editor.wand.contiguous"), 13, QFont::DemiBold, Role::primary, owner));
  row->addStretch(1);
  auto* toggle = new ui::KVToggleSwitch(nullptr, owner);
  toggle->setAccessibleName(L("desktop.cutout.editor.wand.contiguous"));
  toggle->setCursor(Qt::PointingHandCursor);
  // Set before the signal is connected, so showing the initial state does not write it back to the
  // model.
  toggle->setChecked(model_.wandContiguous());
  remember(QStringLiteral("wand.contiguous"), toggle);
  connect(toggle, &QAbstractButton::toggled, this, [this](bool on) { model_.setWandContiguous(on); });
  optionsRefresh_.push_back([this, toggle] {
    if (toggle->isChecked() != model_.wandContiguous()) {
      // Without the blocker, taking over the model's state would emit toggled and send the value
      // to the model again, from inside a refresh.
      QSignalBlocker block(toggle);
      toggle->setChecked(model_.wandContiguous());
    }
  });
  row->addWidget(toggle);
  column->addLayout(row);
  auto* hint = new PanelText(L("desktop.cutout.editor.wand.hint"), 12, QFont::Normal, Role::muted, owner);
  hint->setWordWrap(true);
  column->addWidget(hint);
  addSubjectOnlyHint(column);
  addSelectionCard(column);
}

// Cancel exists only while there is a draft, and Apply is disabled without one. The draft's
// presence is part of optionsKey(), so starting or dropping a draft rebuilds this row.
void CutoutEditorPanel::addCropOptions(QVBoxLayout* column) {
  QWidget* owner = column->parentWidget();
  auto* hint = new PanelText(L("desktop.cutout.editor.crop.hint"), 12, QFont::Normal, Role::muted, owner);
  hint->setWordWrap(true);
  column->addWidget(hint);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  const bool hasDraft = model_.cropDraft().has_value();
  auto* apply = new ui::KVPrimaryButton(
      {.title = L("desktop.cutout.editor.crop.apply"), .disabled = !hasDraft, .action = [this] { model_.applyCrop(); }},
      owner);
  remember(QStringLiteral("crop.apply"), apply);
  row->addWidget(apply);
  if (hasDraft) {
    auto* cancel = new ui::KVSecondaryButton(
        {.title = L("desktop.common.cancel"), .action = [this] { model_.setCropDraft(std::nullopt); }}, owner);
    remember(QStringLiteral("crop.cancel"), cancel);
    row->addWidget(cancel);
  }
  row->addStretch(1);
  column->addLayout(row);
}

void CutoutEditorPanel::addSelectionOptions(QVBoxLayout* column) {
  const char* key = model_.tool() == CutoutEditorTool::rectSelect ? "desktop.cutout.editor.selection.rectHint"
                    : model_.tool() == CutoutEditorTool::lasso    ? "desktop.cutout.editor.selection.lassoHint"
                                                                  : "desktop.cutout.editor.selection.penHint";
  auto* hint = new PanelText(L(key), 12, QFont::Normal, Role::muted, column->parentWidget());
  hint->setWordWrap(true);
  column->addWidget(hint);
  addSubjectOnlyHint(column);
  addSelectionCard(column);
}

// Shared by the wand and the three selection tools. Both the "empty" note and the buttons' active
// state are fixed at build time; that is enough because optionsKey() changes when a selection
// appears or goes away.
void CutoutEditorPanel::addSelectionCard(QVBoxLayout* column) {
  QWidget* owner = column->parentWidget();
  const bool hasSelection = model_.selection().has_value();
  auto* card = new QVBoxLayout;
  card->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->addWidget(new PanelText(L("desktop.cutout.editor.selection.title"), 12, QFont::DemiBold, Role::muted, owner));
  header->addStretch(1);
  if (!hasSelection) {
    header->addWidget(new PanelText(L("desktop.cutout.editor.selection.empty"), 12, QFont::Normal, Role::muted, owner));
  }
  card->addLayout(header);
  struct Action {
    const char* name;
    const char* symbol;
    const char* key;
    void (CutoutEditorModel::*operation)();
  };
  const Action actions[] = {
      {"selection.delete", "scissors", "desktop.cutout.editor.selection.delete", &CutoutEditorModel::deleteSelection},
      {"selection.restore", "arrow.counterclockwise", "desktop.cutout.editor.selection.restore",
       &CutoutEditorModel::restoreSelection},
      {"selection.invert", "circle.lefthalf.filled", "desktop.cutout.editor.selection.invert",
       &CutoutEditorModel::invertSelection},
      {"selection.clear", "xmark.circle", "desktop.cutout.editor.selection.clear", &CutoutEditorModel::clearSelection},
  };
  QHBoxLayout* row = nullptr;
  for (int i = 0; i < 4; ++i) {
    // Starts a new row at 0 and 2, which puts the four actions in two rows of two.
    if (i % 2 == 0) {
      row = new QHBoxLayout;
      row->setSpacing(8);
      card->addLayout(row);
    }
    const Action& a = actions[i];
    const QString title = L(a.key);
    const QString symbol = QString::fromLatin1(a.symbol);
    auto* button = new PaintedButton(
        {10, 32},
        [title, symbol](QPainter& p, const QRectF& r, const PaintedButton& b) {
          fillRounded(p, r, 8, color(Role::tileFill));
          strokeRounded(p, r, 8, color(Role::border), 1);
          const QColor c = b.isEnabled() ? color(Role::primary) : withOpacity(color(Role::muted), 0.6);
          const QFont f = panel::font(12, QFont::DemiBold);
          // Icon 11, gap 5 and text are centred as one group, with at least 12 points left over.
          // In a button 100 wide, a title of 90 is limited to 72; the group is then 88 wide and
          // starts at 6, with the text from 22 to 94.
          const double textW = std::min(ui::textWidth(title, f), r.width() - 11 - 5 - 12);
          const double left = r.center().x() - (11 + 5 + textW) / 2;
          panel::paintSymbol(p, symbol, QRectF(left, r.top(), 11, r.height()), 11, c);
          p.setPen(c);
          ui::drawOneLine(p, QRectF(left + 16, r.top(), textW, r.height()), title, f, Qt::AlignVCenter | Qt::AlignLeft,
                          0.72);
        },
        owner, 8, true);
    button->setFlexibleWidth(10);
    button->setAccessibleName(title);
    button->setActive(hasSelection);
    remember(QString::fromLatin1(a.name), button);
    // Through a std::function: GCC's sanitizer build takes a captured member pointer for unset.
    const std::function<void()> run = std::bind(a.operation, &model_);
    connect(button, &QAbstractButton::clicked, this, run);
    row->addWidget(button);
  }
  column->addLayout(card);
}

// Brings the whole panel in line with the model, after a model change and after a theme change.
// Each changing part follows the same two steps: rebuild its widgets if its key differs, then run
// its update functions. The updates must come second, because a rebuild replaces the widgets they
// point to.
void CutoutEditorPanel::refresh() {
  // Tools card.
  undo_->setActive(model_.canUndo());
  redo_->setActive(model_.canRedo());
  for (PaintedButton* tile : toolTiles_) {
    const bool selected = tile == toolTiles_[size_t(model_.tool())];
    // The highlight is on for unselected tiles and off for the selected one.
    tile->setHighlight(!selected);
    tile->update();
  }
  zoomText_->setText(QString::number(model_.zoomPercent()) + QStringLiteral("%"));

  // Tool-options card.
  optionsTitle_->setText(toolLabel(model_.tool()));
  optionsKeyText_->setText(toolKeyLetter(model_.tool()));
  if (const QString key = optionsKey(); key != optionsKey_) {
    // Stored before the rebuild, so that a refresh set off during it finds a matching key and does
    // not start another.
    optionsKey_ = key;
    rebuildOptions();
  }
  for (const auto& update : optionsRefresh_) update();
  // The lookup gives null when no crop button is registered, and the block is skipped. Inputs are
  // written back only when the disabled flag really differs.
  if (auto* apply = qobject_cast<ui::KVPrimaryButton*>(control(QStringLiteral("crop.apply")))) {
    auto inputs = apply->inputs();
    if (inputs.disabled != !model_.cropDraft().has_value()) {
      inputs.disabled = !model_.cropDraft().has_value();
      apply->setInputs(inputs);
    }
  }
  if (auto* feather = slider(QStringLiteral("feather"))) {
    if (!feather->editing()) feather->setDisplayedValue(model_.feather());
    feather->refreshStyle();
    // The value text is registered together with the slider and lies outside the options body, so
    // it exists whenever the slider does. The cast and the pointer are unchecked: keep the two
    // names registered as a pair.
    static_cast<PanelText*>(control(QStringLiteral("value.feather")))->setText(featherText(model_.feather()));
  }

  // Layers card and background section.
  if (const QString key = layersKey(); key != layersKey_) {
    layersKey_ = key;
    rebuildLayerList();
  }
  for (const auto& update : layersRefresh_) update();
  if (const QString key = backgroundKey(); key != backgroundKey_) {
    backgroundKey_ = key;
    rebuildBackground();
  }
  for (const auto& update : backgroundRefresh_) update();
  // Painted widgets read colours and model state while painting, so they need a repaint even when
  // nothing was rebuilt. The search is recursive and covers the cards' contents. It runs last in
  // order to include widgets created by the rebuilds above.
  for (QWidget* child : findChildren<QWidget*>()) {
    if (auto* button = qobject_cast<PaintedButton*>(child)) button->syncSelected();
    if (qobject_cast<PaintedButton*>(child) || dynamic_cast<PanelText*>(child) || dynamic_cast<Card*>(child)) {
      child->update();
    }
  }
}

}  // namespace kelvane::cutout
