/*
 * Puts a floating toolbar on the screenshot overlay and keeps it in step with the overlay model.
 * Signals from the model lead to one refresh, which sets the button states and badge dots and then
 * adds, swaps or removes the secondary bar and the scroll guard bubble. Button presses go the
 * other way, either straight to a model operation or through a step that flushes pending edits
 * before the action runs. The bar and the bubble are children of the overlay, not of the toolbar,
 * so they have to be moved and deleted along with it by hand. A host object on the overlay
 * creates, places and removes the toolbar as the model's sub-state and selection change.
 */
#include "annotation_toolbar.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

#include "bar_anchors.h"
#include "fade.h"
#include "l10n.h"
#include "overlay_bars.h"
#include "overlay_model.h"
#include "overlay_window.h"
#include "qr_result_panel.h"
#include "scroll_guard_bubble.h"
#include "selection_geometry.h"
#include "style_bar.h"
#include "symbols.h"
#include "theme.h"
#include "tokens.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"
#include "translate_button.h"
#include "translate_capability.h"
#include "watermark_bar.h"

namespace kelvane::toolbar {

using l10n::hasKey;
using l10n::localizedString;

namespace {

constexpr int kFadeMs = 140;
// Least distance between the secondary bar and the left and right screen edges.
constexpr double kScreenMargin = 8;
// Vertical distance between the toolbar and the secondary bar's card.
constexpr double kBarGap = 10;
// Distance from the top of the scroll button up to the bottom of the guard bubble's card.
constexpr double kGuardGap = 8;

// The text tool has no symbol because build() gives its button the glyph "T" instead.
const char* toolSymbol(KVAnnoTool tool) {
  switch (tool) {
    case KVAnnoTool::rect: return "rectangle";
    case KVAnnoTool::ellipse: return "circle";
    case KVAnnoTool::arrow: return "arrow.up.right";
    case KVAnnoTool::pen: return "scribble.variable";
    case KVAnnoTool::highlight: return "rectangle.center.inset.filled";
    case KVAnnoTool::text: return "";
    case KVAnnoTool::number: return "list.number";
    case KVAnnoTool::mosaic: return "checkerboard.rectangle";
  }
  return "";
}

// The 6 x 6 dot on a button that has something set.
class BadgeDot : public QWidget {
 public:
  // The position is worked out once, from the button's width at this moment: a width of 30 puts
  // the dot at x = 21. The button must therefore have its final width before the dot is made.
  BadgeDot(ui::ColorScheme scheme, QWidget* button) : QWidget(button), scheme_(scheme) {
    // Lets clicks and hovering on the dot reach the button beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(6, 6);
    // Its top-trailing corner 3 left of and 3 below the button's.
    move(button->width() - 3 - 6, 3);
    // Hidden until AnnotationToolbar::refresh() finds something to mark.
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::pick(scheme_, hex("#2767D6"), hex("#44B4DC")));
    p.drawEllipse(QRectF(rect()));
  }

 private:
  ui::ColorScheme scheme_;
};

// The 1 x 18 separator with 3 of room on each side.
class ToolbarDivider : public QWidget {
 public:
  ToolbarDivider(ui::ColorScheme scheme, QWidget* parent) : QWidget(parent), scheme_(scheme) {
    setFixedSize(7, 18);
    setObjectName(QStringLiteral("toolbarDivider"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(3, 0, 1, 18), ui::pick(scheme_, hex("#E9EEF5"), whiteAt(0.94, 0.1)));
  }

 private:
  ui::ColorScheme scheme_;
};

// The done tile: a white check on the brand gradient.
class DoneTile : public QAbstractButton {
 public:
  // The action must not be empty, since calling an empty std::function throws.
  DoneTile(const QString& tip, std::function<void()> action, QWidget* parent, Scheduler& scheduler)
      : QAbstractButton(parent) {
    setFixedSize(30, 30);
    setFocusPolicy(Qt::NoFocus);
    setCursorWhileHovering(this, Qt::PointingHandCursor);
    new OverlayTip(this, tip, scheduler);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    QColor glow = hex("#26C0D2");
    glow.setAlphaF(0.5f);
    shadow->setColor(glow);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QLinearGradient gradient = ui::brandGradient();
    // Stretches the gradient from corner to corner of this tile, whatever points it came with.
    gradient.setStart(box.topLeft());
    gradient.setFinalStop(box.bottomRight());
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(box, 7, 7);
    // An inset of 7 on each side leaves a 16 x 16 check in the 30 x 30 tile.
    ui::paintSymbol(p, QStringLiteral("checkmark"), box.adjusted(7, 7, -7, -7), Qt::white);
  }
};

}  // namespace

// The order of the tests is the priority: if several panels were open, the first match would win,
// and a style bar appears only when no panel is open. The guard bubble sits above the toolbar, so
// while it is visible a secondary bar on that same side gives way to it; a bar below can stay.
SecondaryBarChoice secondaryBarChoice(const KVOverlayModel& model, bool secondaryBarAbove) {
  if (model.scrollGuardVisible() && secondaryBarAbove) return SecondaryBarChoice::none;
  if (model.qrPanelOpen()) return SecondaryBarChoice::qr;
  if (model.beautifyPanelOpen()) return SecondaryBarChoice::beautify;
  if (model.watermarkPanelOpen()) return SecondaryBarChoice::watermark;
  if (model.activeStyleKind()) return SecondaryBarChoice::style;
  return SecondaryBarChoice::none;
}

// Names the button that the secondary bar lines up with. The panel tests keep the order used in
// secondaryBarChoice(), so bar and anchor belong together, and the strings must equal the names
// given to setBarAnchor() in build(). With no panel and no tool the text button is the anchor.
QString activeBarKey(const KVOverlayModel& model) {
  if (model.qrPanelOpen()) return QStringLiteral("qr");
  if (model.beautifyPanelOpen()) return QStringLiteral("beautify");
  if (model.watermarkPanelOpen()) return QStringLiteral("watermark");
  if (model.tool()) return annoToolRawValue(*model.tool());
  return QStringLiteral("text");
}

// Centres the bar on the anchor, then keeps it on the screen. Both anchorX and the result count
// from the toolbar's left edge, so the screen limits are shifted by toolbarLeft. With anchorX 50,
// width 300, screenWidth 1000 and toolbarLeft 40, x starts at -100, the limits are -32 and 652,
// and the result -32 puts the bar at screen x 8.
double secondaryBarLeft(double anchorX, double width, double screenWidth, double toolbarLeft) {
  double x = anchorX - width / 2;
  // A width of zero or less means no limits are applied.
  if (screenWidth > 0) {
    const double lo = kScreenMargin - toolbarLeft;
    const double hi = screenWidth - toolbarLeft - kScreenMargin - width;
    // If the bar is too wide for the screen, hi falls below lo; taking the larger of them then
    // pins the bar to the left margin and lets it run over on the right.
    x = std::min(std::max(x, lo), std::max(lo, hi));
  }
  return x;
}

// The key is only the last part of the localized tip's name; the label and shortcut are shown as
// given.
QString toolbarTipText(const QString& label, const QString& key, const QString& shortcut) {
  const QString separator = QStringLiteral(" \u00B7 ");
  return label + separator + localizedString(QStringLiteral("desktop.screenshot.tip.") + key) + separator + shortcut;
}

QString toolLabel(KVAnnoTool tool) {
  return localizedString(QStringLiteral("desktop.screenshot.tool.") + annoToolRawValue(tool));
}

// Text for the tooltip only; nothing here binds the key. Highlight takes a letter, so the digits
// run on from pen (4) to text (5).
QString toolShortcut(KVAnnoTool tool) {
  switch (tool) {
    case KVAnnoTool::rect: return QStringLiteral("1");
    case KVAnnoTool::ellipse: return QStringLiteral("2");
    case KVAnnoTool::arrow: return QStringLiteral("3");
    case KVAnnoTool::pen: return QStringLiteral("4");
    case KVAnnoTool::highlight: return QStringLiteral("H");
    case KVAnnoTool::text: return QStringLiteral("5");
    case KVAnnoTool::number: return QStringLiteral("6");
    case KVAnnoTool::mosaic: return QStringLiteral("7");
  }
  return {};
}

// refresh() walks this full list, even when the toolbar was built with fewer drawing tools.
std::vector<KVAnnoTool> AnnotationToolbar::allTools() {
  return {KVAnnoTool::rect,      KVAnnoTool::ellipse, KVAnnoTool::arrow,  KVAnnoTool::pen,
          KVAnnoTool::highlight, KVAnnoTool::text,    KVAnnoTool::number, KVAnnoTool::mosaic};
}

// A null scheduler selects the system one. The overlay becomes the parent, so the toolbar's
// geometry is in overlay coordinates.
AnnotationToolbar::AnnotationToolbar(KVOverlayModel& model, Placement placement, ui::ColorScheme scheme,
                                     QWidget* overlay, std::vector<KVAnnoTool> drawTools, Scheduler* scheduler)
    : QWidget(overlay),
      model_(&model),
      placement_(placement),
      scheme_(scheme),
      scheduler_(scheduler ? scheduler : &Scheduler::system()),
      overlay_(overlay) {
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  setCursorWhileHovering(this, Qt::PointingHandCursor);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  QColor ink = scheme == ui::ColorScheme::dark ? QColor(0, 0, 0) : hex("#1B2532");
  ink.setAlphaF(scheme == ui::ColorScheme::dark ? 0.28f : 0.14f);
  shadow->setColor(ink);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 5);
  setGraphicsEffect(shadow);
  // The buttons must exist before refresh() can run, because it looks them up by name and uses
  // most of them without a null test.
  build(drawTools);
  using M = KVOverlayModel;
  // The braced list has a single element type, so a signal with a different signature needs a
  // connect of its own.
  for (const auto signal :
       {&M::toolChanged, &M::colorPickingChanged, &M::watermarkChanged, &M::watermarkPanelOpenChanged,
        &M::beautifyChanged, &M::beautifyPanelOpenChanged, &M::qrPanelOpenChanged, &M::qrCodesChanged,
        &M::selectionChanged, &M::scrollGuardVisibleChanged, &M::itemsChanged, &M::textEditingChanged,
        &M::subStateChanged})
    connect(&model, signal, this, &AnnotationToolbar::refresh);
  // Picks up the state the model already has, since no signal will report it.
  refresh();
}

// The overlay owns these two as their parent, so without this they would stay on screen after the
// toolbar is gone.
AnnotationToolbar::~AnnotationToolbar() {
  if (secondary_) delete secondary_.data();
  if (guard_) delete guard_.data();
}

// Registers the button in three places: the layout for its position, items_ for the order, and
// buttons_ for lookup by name. The name has to be unique, as a second use would replace the first
// entry in buttons_ while both buttons stayed in the row.
ToolIconButton* AnnotationToolbar::addButton(const QString& name, const QString& symbol, std::optional<QString> glyph,
                                             const QString& tip, std::function<void()> action) {
  auto* button = new ToolIconButton(symbol, std::move(glyph), tip, scheme_, std::move(action), this, *scheduler_);
  button->setObjectName(name);
  layout()->addWidget(button);
  items_ << button;
  buttons_[name] = button;
  return button;
}

void AnnotationToolbar::addDivider() {
  auto* divider = new ToolbarDivider(scheme_, this);
  layout()->addWidget(divider);
  items_ << divider;
}

// The order of the calls is the order of the buttons from left to right.
void AnnotationToolbar::build(const std::vector<KVAnnoTool>& drawTools) {
  // Passing this installs the layout on the toolbar, which addButton() and addDivider() rely on
  // when they call layout().
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(5);
  // Holds the toolbar at the size its contents ask for, so it cannot be resized by hand.
  row->setSizeConstraint(QLayout::SetFixedSize);
  // The callbacks hold this guarded pointer, which turns null when the model is destroyed, so a
  // late click does nothing.
  const QPointer<KVOverlayModel> model = model_;
  // Turns a model method without arguments into a button callback.
  const auto withModel = [model](void (KVOverlayModel::*operation)()) {
    return [model, operation] {
      if (model) (model.data()->*operation)();
    };
  };
  const auto op = [](const char* key) {
    return localizedString(QStringLiteral("desktop.screenshot.op.") + QLatin1String(key));
  };
  const auto tool = [](const char* key) {
    return localizedString(QStringLiteral("desktop.screenshot.tool.") + QLatin1String(key));
  };
  for (KVAnnoTool t : drawTools) {
    const QString name = annoToolRawValue(t);
    const bool text = t == KVAnnoTool::text;
    auto* button = addButton(name, QString::fromLatin1(toolSymbol(t)),
                             text ? std::optional<QString>(QStringLiteral("T")) : std::nullopt,
                             toolbarTipText(toolLabel(t), name, toolShortcut(t)), [this, t] { selectTool(t); });
    // The same raw tool name is the lookup key, the tip key and the anchor name that
    // activeBarKey() returns.
    setBarAnchor(button, name);
  }
  auto* watermark =
      addButton(QStringLiteral("watermark"), QStringLiteral("circle.rectangle.filled.pattern.diagonalline"),
                std::nullopt, toolbarTipText(tool("watermark"), QStringLiteral("watermark"), QStringLiteral("W")),
                withModel(&KVOverlayModel::toggleWatermarkPanel));
  setBarAnchor(watermark, QStringLiteral("watermark"));
  // Needs no stored pointer: refresh() and badgeShown() find the dot as a direct child of its
  // button.
  new BadgeDot(scheme_, watermark);
  auto* beautify = addButton(QStringLiteral("beautify"), QStringLiteral("sparkles"), std::nullopt,
                             toolbarTipText(tool("beautify"), QStringLiteral("beautify"), QStringLiteral("B")),
                             withModel(&KVOverlayModel::toggleBeautifyPanel));
  setBarAnchor(beautify, QStringLiteral("beautify"));
  new BadgeDot(scheme_, beautify);
  addButton(QStringLiteral("colorPick"), QStringLiteral("eyedropper"), std::nullopt,
            toolbarTipText(op("colorPick"), QStringLiteral("colorPick"), QStringLiteral("C")),
            withModel(&KVOverlayModel::toggleColorPicking));
  addButton(QStringLiteral("pin"), QStringLiteral("pin"), std::nullopt,
            toolbarTipText(op("pin"), QStringLiteral("pin"), QStringLiteral("F")),
            [this] { fire(ScreenshotAction::pin); });
  addDivider();
  addButton(QStringLiteral("scroll"), QStringLiteral("rectangle.expand.vertical"), std::nullopt,
            toolbarTipText(op("scroll"), QStringLiteral("scroll"), QStringLiteral("S")),
            withModel(&KVOverlayModel::requestScroll));
  addButton(QStringLiteral("ocr"), QStringLiteral("text.viewfinder"), std::nullopt,
            toolbarTipText(op("ocr"), QStringLiteral("ocr"), QStringLiteral("O")),
            [this] { fire(ScreenshotAction::ocr); });
  const KVTranslateCapability capability = currentTranslateCapability();
  // When translation is not available there is no button at all, so button("translate") gives
  // null.
  if (screenshotTranslationAvailable(capability)) {
    translate_ = new TranslateGlyphButton(
        toolbarTipText(op("translate"), QStringLiteral("translate"), QStringLiteral("L")), scheme_,
        translateEntryBadgeDue(capability, Preferences::standard()), [this] { fire(ScreenshotAction::translate); },
        this, *scheduler_);
    // This button is not a ToolIconButton, so the steps of addButton() are repeated here by hand.
    translate_->setObjectName(QStringLiteral("translate"));
    row->addWidget(translate_);
    items_ << translate_;
    buttons_[QStringLiteral("translate")] = translate_;
  }
  auto* qr = addButton(QStringLiteral("qr"), QStringLiteral("qrcode.viewfinder"), std::nullopt,
                       toolbarTipText(op("qr"), QStringLiteral("qr"), QStringLiteral("Q")),
                       withModel(&KVOverlayModel::toggleQRPanel));
  setBarAnchor(qr, QStringLiteral("qr"));
  new BadgeDot(scheme_, qr);
  addDivider();
  // Undo and redo show a bare label as their tip, with no description or shortcut.
  addButton(QStringLiteral("undo"), QStringLiteral("arrow.uturn.backward"), std::nullopt, tool("undo"),
            withModel(&KVOverlayModel::undo));
  addButton(QStringLiteral("redo"), QStringLiteral("arrow.uturn.forward"), std::nullopt, tool("redo"),
            withModel(&KVOverlayModel::redo));
  addDivider();
  // Cancelling calls onCancel directly and skips the flush that fire() does.
  addButton(QStringLiteral("cancel"), QStringLiteral("xmark"), std::nullopt,
            toolbarTipText(localizedString(QStringLiteral("desktop.common.cancel")), QStringLiteral("cancel"),
                           QStringLiteral("Esc")),
            [model] {
              if (model && model->onCancel) model->onCancel();
            });
  addButton(QStringLiteral("save"), QStringLiteral("square.and.arrow.down"), std::nullopt,
            toolbarTipText(op("save"), QStringLiteral("save"), QStringLiteral("Ctrl+S")),
            [this] { fire(ScreenshotAction::save); });
  auto* done = new DoneTile(
      toolbarTipText(localizedString(QStringLiteral("desktop.screenshot.done")), QStringLiteral("complete"),
                     QStringLiteral("\u23CE")),
      [this] { fire(ScreenshotAction::complete); }, this, *scheduler_);
  // Also registered by hand. DoneTile is not a ToolIconButton, so the casts in refresh() must not
  // be used on this name.
  done->setObjectName(QStringLiteral("done"));
  row->addWidget(done);
  items_ << done;
  buttons_[QStringLiteral("done")] = done;
}

// Pressing the active tool again switches it off: with rect active, a press on rect sets no tool,
// while a press on pen sets pen.
void AnnotationToolbar::selectTool(KVAnnoTool tool) {
  if (!model_) return;
  model_->setTool(model_->tool() == tool ? std::nullopt : std::optional<KVAnnoTool>(tool));
}

// Pending edits are flushed first so that the action runs after them. The flush is a callback that
// may destroy the model or this toolbar, so the pointer is kept in a local, tested again
// afterwards, and no member is touched from then on.
void AnnotationToolbar::fire(ScreenshotAction action) {
  if (!model_) return;
  const QPointer<KVOverlayModel> model = model_;
  if (model->flushPendingEdits) model->flushPendingEdits();
  if (model && model->onAction) model->onAction(action);
}

// Gives null for an unknown name, which includes a drawing tool left out of drawTools.
QAbstractButton* AnnotationToolbar::button(const QString& name) const {
  const auto it = buttons_.find(name);
  return it == buttons_.end() ? nullptr : it->second;
}

bool AnnotationToolbar::badgeShown(const QString& name) const {
  QAbstractButton* b = button(name);
  if (!b) return false;
  const auto* dot = b->findChild<BadgeDot*>(QString(), Qt::FindDirectChildrenOnly);
  // Tests the dot's own hidden flag rather than isVisible(), so the answer is right even while the
  // toolbar itself is not shown.
  return dot && !dot->isHidden();
}

QList<QWidget*> AnnotationToolbar::items() const { return items_; }

ScrollGuardBubble* AnnotationToolbar::scrollGuard() const { return guard_; }

// Recomputes everything from the model instead of tracking which signal arrived, so it can be
// called at any time and repeated without harm.
void AnnotationToolbar::refresh() {
  if (!model_) return;
  const KVOverlayModel& m = *model_;
  // Tools without a button are skipped. The cast holds because build() makes the drawing tools
  // through addButton().
  for (KVAnnoTool t : allTools())
    if (auto* b = static_cast<ToolIconButton*>(button(annoToolRawValue(t)))) b->setActive(m.tool() == t);
  // The result is used without a null test, so each name passed below must be one that build()
  // adds unconditionally as a ToolIconButton.
  const auto tool = [this](const char* name) { return static_cast<ToolIconButton*>(button(QLatin1String(name))); };
  tool("watermark")->setActive(m.watermarkPanelOpen());
  tool("beautify")->setActive(m.beautifyPanelOpen());
  tool("colorPick")->setActive(m.colorPicking());
  tool("qr")->setActive(m.qrPanelOpen());
  const bool hasCodes = !m.qrCodesInSelection().empty();
  tool("qr")->setToolEnabled(hasCodes);
  tool("undo")->setToolEnabled(!m.undoStack().empty());
  tool("redo")->setToolEnabled(!m.redoStack().empty());
  // The dots mark settings whose panel is closed; opening the panel hides the dot.
  const auto setDot = [this](const char* name, bool shown) {
    if (auto* dot = button(QLatin1String(name))->findChild<BadgeDot*>(QString(), Qt::FindDirectChildrenOnly))
      dot->setVisible(shown);
  };
  const KVBeautify& b = m.beautify();
  setDot("watermark", m.watermark().has_value() && !m.watermarkPanelOpen());
  // One value above zero is enough: a padding of 12 with radius and shadow at 0 still shows the
  // dot.
  setDot("beautify", (b.radius > 0 || b.shadow > 0 || b.padding > 0) && !m.beautifyPanelOpen());
  setDot("qr", hasCodes && !m.qrPanelOpen());
  updateSecondaryBar();
  updateScrollGuard();
}

void AnnotationToolbar::setPlacement(Placement placement) {
  // A new screenWidth alone does not count as a change, since it only moves the bar and
  // relayoutFloating() handles that.
  const bool changed = placement.secondaryBarAbove != placement_.secondaryBarAbove ||
                       placement.colorPanelBelow != placement_.colorPanelBelow;
  placement_ = placement;
  if (changed && secondary_) {
    // The colour panels open the other way: build the bar again.
    delete secondary_.data();
    // Forgetting the old choice makes updateSecondaryBar() see a difference and build the bar with
    // the new placement.
    choice_ = SecondaryBarChoice::none;
  }
  updateSecondaryBar();
  relayoutFloating();
}

// Replaces the bar only when the choice or the style kind differs from what is on screen, so the
// many refreshes in between only reposition it and do not restart the fade.
void AnnotationToolbar::updateSecondaryBar() {
  if (!model_ || !overlay_) return;
  KVOverlayModel& m = *model_;
  const SecondaryBarChoice choice = secondaryBarChoice(m, placement_.secondaryBarAbove);
  const std::optional<KVStyleKind> kind = choice == SecondaryBarChoice::style ? m.activeStyleKind() : std::nullopt;
  // The last test rebuilds a bar that should be there but has gone; for the choice none, a missing
  // bar is the correct state.
  if (choice == choice_ && kind == styleKind_ && (secondary_ || choice == SecondaryBarChoice::none)) {
    relayoutFloating();
    return;
  }
  // The old bar fades out on its own. Dropping the pointer means later layout and resize handling
  // apply to the new bar alone.
  if (secondary_) fadeOutAndDelete(secondary_, kFadeMs);
  secondary_ = nullptr;
  choice_ = choice;
  styleKind_ = kind;
  // The second value is true when the flags agree: bar above with the colour panel below, or bar
  // below with the panel above. In both cases the panel opens towards the toolbar.
  const ColorPanelPlacement panel{placement_.colorPanelBelow,
                                  placement_.secondaryBarAbove == placement_.colorPanelBelow};
  QWidget* bar = nullptr;
  switch (choice) {
    case SecondaryBarChoice::none: break;
    case SecondaryBarChoice::qr: bar = new QRResultPanel(m, scheme_, overlay_, scheduler_); break;
    case SecondaryBarChoice::beautify: bar = beautifyBarFor(m, scheme_, overlay_); break;
    case SecondaryBarChoice::watermark: bar = new WatermarkBar(m, panel, scheme_, overlay_, scheduler_); break;
    // The kind has a value here, because secondaryBarChoice() returns style only when the model
    // has an active style kind.
    case SecondaryBarChoice::style: bar = new StyleBar(m, *kind, panel, scheme_, overlay_, scheduler_); break;
  }
  if (!bar) return;
  bar->setObjectName(QStringLiteral("secondaryBar"));
  bar->adjustSize();
  // Bars grow and shrink with their content (a colour panel, QR rows): keep them in place.
  bar->installEventFilter(this);
  secondary_ = bar;
  // Positioned before the fade starts, so the bar does not appear in one place and jump to
  // another.
  relayoutFloating();
  bar->raise();
  fadeIn(bar, kFadeMs);
}

// Whether guard_ is set serves as the record of what is shown, so repeated calls with the same
// model state do nothing.
void AnnotationToolbar::updateScrollGuard() {
  if (!model_ || !overlay_) return;
  const bool visible = model_->scrollGuardVisible();
  if (visible == bool(guard_)) return;
  if (!visible) {
    fadeOutAndDelete(guard_, kFadeMs);
    guard_ = nullptr;
    return;
  }
  const QPointer<KVOverlayModel> model = model_;
  guard_ = new ScrollGuardBubble(
      scheme_,
      [model] {
        if (model) model->confirmScroll();
      },
      [model] {
        if (model) model->setScrollGuardVisible(false);
      },
      overlay_);
  relayoutFloating();
  guard_->raise();
  fadeIn(guard_, kFadeMs);
}

// Places the translate bubble, secondary bar and guard from the toolbar's current position. The
// bar and the guard are moved in overlay coordinates, the same ones geometry() uses.
void AnnotationToolbar::relayoutFloating() {
  if (!overlay_) return;
  if (translate_) translate_->placeBubble();
  const QRect frame = geometry();
  if (auto* chrome = dynamic_cast<SecondaryBarChrome*>(secondary_.data())) {
    // The card is the visible bar inside a widget that can be larger, so the card is what gets
    // aligned and its offset is subtracted in the move. With the toolbar at 200, left -32 and a
    // card offset of 12, the widget goes to 156 and the card to 168.
    const QRectF card = chrome->cardRect();
    const BarAnchorKey anchors = collectBarAnchors(this);
    const std::optional<QRectF> anchor = anchors.bounds(model_ ? activeBarKey(*model_) : QString());
    // Without a matching anchor the bar is centred on the toolbar.
    const double anchorX = anchor ? anchor->center().x() : frame.width() / 2.0;
    const double left = secondaryBarLeft(anchorX, card.width(), placement_.screenWidth, frame.left());
    // With the toolbar's top at 500, its height 42 and a card 40 high, the card's top is 450 when
    // above and 552 when below.
    const double cardTop =
        placement_.secondaryBarAbove ? frame.top() - kBarGap - card.height() : frame.top() + frame.height() + kBarGap;
    chrome->move(qRound(frame.left() + left - card.left()), qRound(cardTop - card.top()));
  } else if (secondary_) {
    // A bar that offers no card rectangle is centred as a whole widget and is not held to the
    // screen margins. The + 1 is there because QRect::bottom() is top + height - 1.
    secondary_->move(frame.left() + (frame.width() - secondary_->width()) / 2,
                     placement_.secondaryBarAbove ? frame.top() - qRound(kBarGap) - secondary_->height()
                                                  : frame.bottom() + 1 + qRound(kBarGap));
  }
  if (guard_) {
    if (QAbstractButton* scroll = button(QStringLiteral("scroll"))) {
      // mapTo() needs an ancestor of the button, which the overlay is as the toolbar's parent.
      const QPoint top = scroll->mapTo(overlay_, QPoint(scroll->width() / 2, 0));
      const QRectF card = guard_->cardRect();
      guard_->move(qRound(top.x() - card.center().x()), qRound(top.y() - kGuardGap - card.bottom()));
    }
  }
}

void AnnotationToolbar::placeCentredAt(QPointF center) {
  // The size must be settled first, because the centre is turned into a top-left corner: a 600 x
  // 42 toolbar centred at (500, 300) moves to (200, 279).
  adjustSize();
  move(qRound(center.x() - width() / 2.0), qRound(center.y() - height() / 2.0));
  // Done explicitly because a move to the same position sends no move event, and a hidden widget
  // gets its event only later.
  reportFrame();
  relayoutFloating();
}

// The model receives the frame in overlay coordinates.
void AnnotationToolbar::reportFrame() {
  if (model_) model_->toolbarFrame = QRectF(geometry());
}

bool AnnotationToolbar::eventFilter(QObject* watched, QEvent* event) {
  // The layout only moves the bar, which sends no resize event, so this does not loop. The event
  // is passed on and not consumed.
  if (watched == secondary_.data() && event->type() == QEvent::Resize) relayoutFloating();
  return QWidget::eventFilter(watched, event);
}

// The floating parts are siblings of the toolbar and would stay behind if they were not moved
// here.
void AnnotationToolbar::moveEvent(QMoveEvent*) {
  reportFrame();
  relayoutFloating();
}

void AnnotationToolbar::resizeEvent(QResizeEvent*) {
  reportFrame();
  relayoutFloating();
}

void AnnotationToolbar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel of inset puts the 1 wide outline fully inside the widget instead of cutting it at
  // the edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = ui::pick(scheme_, hex("#FFFFFF"), hex("#131A24"));
  fill.setAlphaF(scheme_ == ui::ColorScheme::dark ? 0.97f : 0.96f);
  p.setBrush(fill);
  p.setPen(QPen(ui::pick(scheme_, hex("#E9EEF5"), whiteAt(0.94, 0.1)), 1));
  p.drawRoundedRect(box, 12, 12);
}

// The overlay is the parent, so the host lives exactly as long as the overlay unless deleted
// earlier. The direct update() covers a model that is already annotating.
AnnotationToolbarHost::AnnotationToolbarHost(KVOverlayModel& model, QWidget& overlay)
    : QObject(&overlay), model_(&model), overlay_(&overlay) {
  connect(&model, &KVOverlayModel::subStateChanged, this, &AnnotationToolbarHost::update);
  connect(&model, &KVOverlayModel::selectionChanged, this, &AnnotationToolbarHost::update);
  update();
}

// Runs for each sub-state or selection change, so a moving selection takes the existing toolbar
// along instead of building a new one.
void AnnotationToolbarHost::update() {
  if (!model_ || !overlay_) return;
  const bool wanted = model_->subState() == KVOverlayModel::SubState::annotating && model_->selection();
  if (!wanted) {
    if (toolbar_) {
      // Hidden at once but deleted later, because this may be running inside a click on one of the
      // toolbar's own buttons. Its destructor then removes the secondary bar and guard.
      toolbar_->hide();
      toolbar_->deleteLater();
    }
    toolbar_ = nullptr;
    // Clears the frame so the model does not go on holding the place of a toolbar that is gone.
    model_->toolbarFrame = QRectF();
    return;
  }
  const QSizeF view = overlay_->size();
  const ToolbarPlacement where = toolbarPlacement(*model_->selection(), view);
  const AnnotationToolbar::Placement placement{where.secondaryBarAbove, where.colorPanelBelow, view.width()};
  if (!toolbar_) {
    // The colour scheme is read when the toolbar is created; update() does not pass a new one to
    // an existing toolbar.
    toolbar_ = new AnnotationToolbar(*model_, placement, ui::ThemeWatcher::shared().scheme(), overlay_);
    toolbar_->show();
  } else {
    toolbar_->setPlacement(placement);
  }
  toolbar_->raise();
  // Comes last, so the final layout uses the new placement flags together with the new position.
  toolbar_->placeCentredAt(where.center);
}

// Has to run before the factory is used to set up a window. The host needs no owner here because
// its constructor makes the window its parent.
void AnnotationToolbarHost::install() {
  KVOverlayWindow::annotationToolbarFactory = [](KVOverlayModel& model, KVOverlayWindow& window) {
    new AnnotationToolbarHost(model, window);
  };
}

}  // namespace kelvane::toolbar
