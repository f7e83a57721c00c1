/*
 * Builds the annotation dialog: a canvas on a checkerboard and, below it, a toolbar of
 * custom-painted buttons, all working on one shared model. The buttons keep no selection of their
 * own. A click changes the model, the model emits changed(), and the toolbar's refresh updates the
 * history buttons and repaints its children, which read the model again as they paint. The sheet
 * owns the model and must destroy both views before it. Cancel and done leave the closing itself
 * to the callback the sheet was given.
 */
#include "viewer_annotate_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "buttons.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "viewer_annotate_canvas.h"
#include "viewer_annotate_model.h"
#include "viewer_surfaces.h"

namespace kelvane {

namespace {

QString localText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The dark variant is translucent and so takes on some of what lies beneath it; the light one is
// opaque. Both the dividers and the toolbar's border use it.
QColor hairline(ui::ColorScheme scheme) {
  return scheme == ui::ColorScheme::dark ? QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.1f) : QColor("#E9EEF5");
}
QColor accent(ui::ColorScheme scheme) { return QColor(ui::pick<QString>(scheme, "#2767D6", "#44B4DC")); }
QColor secondaryText(ui::ColorScheme scheme) { return QColor(ui::pick<QString>(scheme, "#5B6B82", "#A6B2C4")); }

// Moves a size x size square so that its centre meets that of the bounds: size 16 in a 34 x 34
// button shifts by 17 - 8 = 9, giving a square from 9 to 25 on both axes.
void paintCentredSymbol(QPainter& p, const QRectF& bounds, const QString& symbol, double size, const QColor& colour) {
  const QRectF square(0, 0, size, size);
  ui::paintSymbol(p, symbol, square.translated(bounds.center() - square.center()), colour);
}

struct ToolGlyph {
  KVAnnoTool tool;
  const char* symbol;  // empty: the letter "T"
  const char* tipKey;
};

// Rows are found by tool, so their order has no effect; the order of the buttons comes from the
// list handed to the toolbar.
constexpr std::array<ToolGlyph, 7> kToolGlyphs = {{
    {KVAnnoTool::rect, "rectangle", "desktop.screenshot.tool.rect"},
    {KVAnnoTool::ellipse, "circle", "desktop.screenshot.tool.ellipse"},
    {KVAnnoTool::arrow, "arrow.up.right", "desktop.screenshot.tool.arrow"},
    {KVAnnoTool::pen, "scribble.variable", "desktop.screenshot.tool.pen"},
    {KVAnnoTool::text, "", "desktop.screenshot.tool.text"},
    {KVAnnoTool::number, "list.number", "desktop.screenshot.tool.number"},
    {KVAnnoTool::mosaic, "checkerboard.rectangle", "desktop.screenshot.tool.mosaic"},
}};

// A tool without a row, such as highlight, gets the first row's rectangle glyph and tip, so the
// returned reference always names a real entry.
const ToolGlyph& glyphOf(KVAnnoTool tool) {
  for (const ToolGlyph& glyph : kToolGlyphs)
    if (glyph.tool == tool) return glyph;
  return kToolGlyphs.front();
}

// A 34 x 34 tool button: the glyph on the brand gradient while its tool is chosen.
class AnnotateToolButton : public ViewerControl {
 public:
  // A click toggles: the tool already chosen is replaced by no tool, any other becomes the chosen
  // one. The base class is built before the members, so its arguments use the parameters and not
  // tool_ or model_. The action keeps a bare model pointer, so the model must outlive the button.
  AnnotateToolButton(ViewerAnnotateModel* model, KVAnnoTool tool, ui::ColorScheme scheme, QWidget* parent)
      : ViewerControl(
            QSize(34, 34), 8, localText(glyphOf(tool).tipKey),
            [model, tool] { model->setTool(model->tool() == tool ? std::nullopt : std::optional(tool)); }, parent),
        model_(model),
        tool_(tool),
        scheme_(scheme) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With no tool chosen the optional equals no tool, so no button is highlighted.
    const bool selected = model_->tool() == tool_;
    if (selected) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()), 8, 8);
      p.fillPath(shape, ui::brandGradient());
    }
    const QColor colour = selected ? QColor(Qt::white) : secondaryText(scheme_);
    const ToolGlyph& glyph = glyphOf(tool_);
    if (*glyph.symbol) {
      paintCentredSymbol(p, QRectF(rect()), QString::fromLatin1(glyph.symbol), 16, colour);
    } else {
      p.setPen(colour);
      p.setFont(ui::uiFont(16, QFont::Bold));
      p.drawText(rect(), Qt::AlignCenter, QStringLiteral("T"));
    }
  }

 private:
  ViewerAnnotateModel* model_;
  KVAnnoTool tool_;
  ui::ColorScheme scheme_;
};

// A colour: an 18-point disc, ringed while chosen; dimmed and deaf while the mosaic is chosen.
class SwatchButton : public ViewerControl {
 public:
  // The index must be 0 to 4, since the palette lookup is unchecked. The colour's hex string goes
  // where the other buttons pass their localized text.
  SwatchButton(ViewerAnnotateModel* model, int index, ui::ColorScheme scheme, QWidget* parent)
      : ViewerControl(
            QSize(24, 24), 9, ViewerAnnotateModel::palette()[index],
            [model, index] {
              // hitButton turns away only mouse presses; this test also covers the action being
              // run in another way, such as a programmatic click.
              if (model->tool() != KVAnnoTool::mosaic) model->setColorIndex(index);
            },
            parent),
        model_(model),
        index_(index),
        scheme_(scheme) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so the ring dims together with the disc. swatchOpacity reports
    // the same rule and has to change with it.
    p.setOpacity(model_->tool() == KVAnnoTool::mosaic ? 0.3 : 1.0);
    const QPointF centre = QRectF(rect()).center();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(ViewerAnnotateModel::palette()[index_]));
    p.drawEllipse(centre, 9, 9);
    if (model_->colorIndex() == index_) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(accent(scheme_), 2));
      // The pen of 2 on a radius of 11 covers 10 to 12: a gap of 1 remains around the disc of
      // radius 9, and the ring just reaches the edge of the 24-point cell.
      p.drawEllipse(centre, 11, 11);
    }
  }
  // Only the disc itself takes the mouse, not the square cell around it. From the centre (12, 12),
  // a press at (12, 4) is 8 away and counts, while one at (2, 2) is about 14.1 away and does not.
  bool hitButton(const QPoint& pos) const override {
    return model_->tool() != KVAnnoTool::mosaic && QLineF(QRectF(rect()).center(), pos).length() <= 9;
  }

 private:
  ViewerAnnotateModel* model_;
  int index_;
  ui::ColorScheme scheme_;
};

// A stroke size: a dot of 6, 9 or 13 points in a 22-point cell.
class StrokeDot : public ViewerControl {
 public:
  // The one index selects line width, text size and the mosaic sizes together, so these dots,
  // unlike the swatches, stay active while the mosaic is chosen. It must be 0 to 2, as painting
  // looks up the diameter unchecked.
  StrokeDot(ViewerAnnotateModel* model, int index, ui::ColorScheme scheme, QWidget* parent)
      : ViewerControl(
            QSize(22, 22), 11, localText("desktop.screenshot.tool.stroke"),
            [model, index] { model->setStrokeIndex(index); }, parent),
        model_(model),
        index_(index),
        scheme_(scheme) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // These diameters serve the display only; the sizes actually drawn with come from the model's
    // own tables.
    static constexpr std::array<double, 3> kDiameters = {6, 9, 13};
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor rest =
        scheme_ == ui::ColorScheme::dark ? QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.18f) : QColor("#D2DAE6");
    p.setBrush(model_->strokeIndex() == index_ ? accent(scheme_) : rest);
    // drawEllipse takes radii, so the largest dot of 13 is drawn with 6.5.
    const double r = kDiameters[index_] / 2;
    p.drawEllipse(QRectF(rect()).center(), r, r);
  }

 private:
  ViewerAnnotateModel* model_;
  int index_;
  ui::ColorScheme scheme_;
};

// Undo or redo: greyed and disabled while its history is empty.
class HistoryButton : public ViewerControl {
 public:
  // The button does not watch the history itself; the toolbar's refresh enables or disables it.
  HistoryButton(const QString& symbol, const char* tipKey, std::function<void()> action, ui::ColorScheme scheme,
                QWidget* parent)
      : ViewerControl(QSize(34, 34), 8, localText(tipKey), std::move(action), parent),
        symbol_(symbol),
        scheme_(scheme) {}

 protected:
  // A disabled button leaves the pointer as it is.
  void changeEvent(QEvent* event) override {
    ViewerControl::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
      if (auto* tracker = findChild<ui::HoverTracker*>(QString(), Qt::FindDirectChildrenOnly))
        tracker->setKind(isEnabled() ? ui::KVHoverKind::clickable : ui::KVHoverKind::locked);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor colour = secondaryText(scheme_);
    if (!isEnabled()) {
      colour = QColor(ui::pick<QString>(scheme_, "#7C8AA0", "#7E8BA0"));
      p.setOpacity(0.4);
    }
    paintCentredSymbol(p, QRectF(rect()), symbol_, 15, colour);
  }

 private:
  QString symbol_;
  ui::ColorScheme scheme_;
};

// A 1 x 24 line with 2 points either side.
class ToolbarDivider : public QWidget {
 public:
  ToolbarDivider(ui::ColorScheme scheme, QWidget* parent) : QWidget(parent), scheme_(scheme) { setFixedSize(5, 24); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(2, 0, 1, 24), hairline(scheme_));
  }

 private:
  ui::ColorScheme scheme_;
};

// The canvas's checkerboard backdrop.
class CheckerboardBackdrop : public QWidget {
 public:
  // Qt paints a parent before its children, so the pattern lies beneath the canvas placed inside
  // this widget.
  CheckerboardBackdrop(ui::ColorScheme scheme, QWidget* parent) : QWidget(parent), scheme_(scheme) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintViewerCheckerboard(p, QRectF(rect()), scheme_);
  }

 private:
  ui::ColorScheme scheme_;
};

}  // namespace

// Lays out one row: tools, colours, stroke sizes, history and actions, with four dividers between
// the five groups. The model must outlive the toolbar, whose buttons hold bare pointers to it.
ViewerAnnotateToolbar::ViewerAnnotateToolbar(ViewerAnnotateModel* model, ui::ColorScheme scheme,
                                             std::vector<KVAnnoTool> tools, Actions actions, QWidget* parent)
    : QWidget(parent), model_(model), scheme_(scheme), tools_(std::move(tools)) {
  setObjectName(QStringLiteral("viewerAnnotateToolbar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(5);
  const auto divider = [&] {
    row->addWidget(new ToolbarDivider(scheme, this), 0, Qt::AlignVCenter);
    ++dividers_;
  };
  // Reads the member, because the parameter has been moved from. Buttons are appended in the same
  // order, so toolButtons_[i] belongs to tools_[i]; toolButton relies on that.
  for (KVAnnoTool tool : tools_) {
    toolButtons_.push_back(new AnnotateToolButton(model, tool, scheme, this));
    row->addWidget(toolButtons_.back(), 0, Qt::AlignVCenter);
  }
  divider();
  auto* swatchRow = new QHBoxLayout;
  // The cells already carry the gaps: discs 18 wide in cells of 24 stand 6 apart without extra
  // spacing.
  swatchRow->setSpacing(0);
  for (int i = 0; i < 5; ++i) swatchRow->addWidget(swatches_[i] = new SwatchButton(model, i, scheme, this));
  row->addLayout(swatchRow);
  divider();
  auto* dotRow = new QHBoxLayout;
  dotRow->setSpacing(6);
  for (int i = 0; i < 3; ++i) dotRow->addWidget(dots_[i] = new StrokeDot(model, i, scheme, this));
  row->addLayout(dotRow);
  divider();
  undo_ = new HistoryButton(
      QStringLiteral("arrow.uturn.backward"), "desktop.screenshot.tool.undo", [model] { model->undo(); }, scheme, this);
  redo_ = new HistoryButton(
      QStringLiteral("arrow.uturn.forward"), "desktop.screenshot.tool.redo", [model] { model->redo(); }, scheme, this);
  row->addWidget(undo_, 0, Qt::AlignVCenter);
  row->addWidget(redo_, 0, Qt::AlignVCenter);
  divider();
  // Makes a secondary button, adds it to the row and returns it for the accessors. The order of
  // the calls below is therefore the order on screen.
  const auto secondary = [&](const char* key, const char* symbol, std::function<void()> action) {
    auto* button = new ui::KVSecondaryButton(
        {.title = localText(key), .systemImage = QString::fromLatin1(symbol), .action = std::move(action)}, this);
    row->addWidget(button, 0, Qt::AlignVCenter);
    return button;
  };
  cancel_ = secondary("desktop.common.cancel", "xmark", std::move(actions.onCancel));
  copy_ = secondary("desktop.viewer.tool.copy", "doc.on.doc", std::move(actions.onCopy));
  save_ = secondary("desktop.viewer.dock.save", "square.and.arrow.down", std::move(actions.onSave));
  done_ = new ui::KVPrimaryButton({.title = localText("desktop.viewer.annotate.done"),
                                   .systemImage = QStringLiteral("checkmark"),
                                   .action = std::move(actions.onDone)},
                                  this);
  // The glow keeps its room at the sides; above and below it may reach into the bar's padding.
  const QMargins glow = done_->contentsMargins();
  done_->setContentsMargins(glow.left(), 0, glow.right(), 0);
  row->addWidget(done_, 0, Qt::AlignVCenter);
  // Ties the toolbar to its size hint, the same figure the sheet reads when it settles its own
  // width.
  row->setSizeConstraint(QLayout::SetFixedSize);
  // Connected only after undo_ and redo_ exist, as refresh uses both without a null check.
  connect(model, &ViewerAnnotateModel::changed, this, &ViewerAnnotateToolbar::refresh);
  // No signal has arrived yet, so this first call sets the history buttons to match the model.
  refresh();
}

// Walks the two parallel lists; a tool that is not offered gives null, so callers must check.
QAbstractButton* ViewerAnnotateToolbar::toolButton(KVAnnoTool tool) const {
  for (std::size_t i = 0; i < tools_.size(); ++i)
    if (tools_[i] == tool) return toolButtons_[i];
  return nullptr;
}

double ViewerAnnotateToolbar::swatchOpacity() const { return model_->tool() == KVAnnoTool::mosaic ? 0.3 : 1.0; }

void ViewerAnnotateToolbar::refresh() {
  undo_->setEnabled(model_->canUndo());
  redo_->setEnabled(model_->canRedo());
  // One change can affect several groups, as choosing the mosaic also dims the swatches, so every
  // descendant is repainted. update() only schedules, and several changes in a row can share one
  // paint.
  for (QWidget* child : findChildren<QWidget*>()) child->update();
}

void ViewerAnnotateToolbar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the centre of the 1-wide border at 0.5, so it covers 0 to 1, the
  // outermost pixels, instead of being cut in half by the widget's edge.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(hairline(scheme_), 1));
  p.setBrush(QColor(ui::pick<QString>(scheme_, "#FFFFFF", "#131A24")));
  p.drawRoundedRect(shape, 16, 16);
}

// A tool added here also needs a row in kToolGlyphs, or it shows the rectangle's glyph, and the
// model's drawItem must draw it, which it does not for highlights.
const std::vector<KVAnnoTool>& ViewerAnnotateSheet::offeredTools() {
  static const std::vector<KVAnnoTool> tools = {KVAnnoTool::rect,  KVAnnoTool::ellipse, KVAnnoTool::arrow,
                                                KVAnnoTool::pen,   KVAnnoTool::text,    KVAnnoTool::number,
                                                KVAnnoTool::mosaic};
  return tools;
}

// The model is created first because the canvas and the toolbar both receive it.
ViewerAnnotateSheet::ViewerAnnotateSheet(const QImage& base, std::function<void()> onClose, QWidget* parent)
    : QDialog(parent), model_(new ViewerAnnotateModel(base, this)) {
  setObjectName(QStringLiteral("viewerAnnotateSheet"));
  setFixedSize(kWidth, kHeight);
  const ui::ColorScheme scheme = ui::currentScheme();
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(ui::pick<QString>(scheme, "#F3F6FB", "#0E131B")));
  setPalette(palette);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* backdrop = new CheckerboardBackdrop(scheme, this);
  auto* backdropLayout = new QVBoxLayout(backdrop);
  backdropLayout->setContentsMargins(0, 0, 0, 0);
  canvas_ = new ViewerAnnotateCanvas(model_, backdrop);
  backdropLayout->addWidget(canvas_);
  // The stretch gives the canvas all the height that the toolbar's row leaves over.
  column->addWidget(backdrop, 1);

  // An empty callback is allowed; calling it unchecked would throw. Cancel and done each hold a
  // copy of this wrapper.
  const auto close = [onClose = std::move(onClose)] {
    if (onClose) onClose();
  };
  ViewerAnnotateToolbar::Actions actions;
  actions.onCancel = close;
  actions.onCopy = [this] { model_->copyImage(); };
  actions.onSave = [this] { model_->saveImage(this); };
  // Copies before closing, because the drawing is discarded when the sheet closes.
  actions.onDone = [this, close] {
    model_->copyImage();
    close();
  };
  toolbar_ = new ViewerAnnotateToolbar(model_, scheme, offeredTools(), std::move(actions), this);
  auto* toolbarArea = new QHBoxLayout;
  // The side margins, 12 + 12, are the 24 added to the toolbar's width below: a toolbar 950 wide
  // makes the sheet max(900, 974) = 974 wide.
  toolbarArea->setContentsMargins(12, 12, 12, 12);
  toolbarArea->addWidget(toolbar_, 0, Qt::AlignCenter);
  column->addLayout(toolbarArea);
  // The toolbar's row is as wide as its controls; with this program's fonts it may not fit the
  // usual width, so the sheet widens rather than cut the row off.
  setFixedSize(std::max(kWidth, toolbar_->sizeHint().width() + 24), kHeight);
}

// The model is an earlier child of the sheet than either view, so leaving all three to Qt's own
// child clean-up could destroy it while they still point to it.
ViewerAnnotateSheet::~ViewerAnnotateSheet() {
  // The views go before the model they draw and change.
  delete toolbar_;
  // Deleting a child detaches it from its parent, so the backdrop does not delete the canvas a
  // second time.
  delete canvas_;
}

}  // namespace kelvane
