/*
 * Builds the column of custom-quality controls once, in the constructor, and then only changes
 * what is visible in it. The controls read the workspace model through getters and write through
 * its setters; the model's change signal runs refresh(), which picks the top edge, the row for the
 * current mode and the note at the bottom. No setting is stored here, so the model is the one
 * source of truth. The panel and its callbacks hold the model by reference, so it must outlive
 * them. Colours are looked up while painting, except in the text labels, which carry a palette and
 * re-tint themselves.
 */
#include "quality_control_panel.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "color_value.h"
#include "hover.h"
#include "l10n.h"
#include "quality_slider.h"
#include "quality_value_field.h"
#include "recompress_rail.h"
#include "symbols.h"
#include "target_size_input.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

namespace {

using ui::KVColorValue;

// Looks the scheme up on each call, so painting code must call it again in each paint rather than
// keep the colour.
QColor schemeColor(const KVColorValue& light, const KVColorValue& dark) {
  return ui::pick(ui::currentScheme(), light, dark).color();
}
QColor labelColor() { return schemeColor(KVColorValue::hex("#5B6B82"), KVColorValue::hex("#A6B2C4")); }

QString zh(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// A text in the label colour, re-tinted when the scheme changes.
QLabel* panelText(const QString& text, QFont::Weight weight, bool wrap, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::uiFont(13, weight));
  label->setWordWrap(wrap);
  // A palette holds a fixed colour, so this runs at creation and again on each theme change. The
  // label is also the context of the connection, which therefore ends with the label and never
  // calls this with a dead pointer.
  const auto tint = [label] {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, labelColor());
    label->setPalette(pal);
  };
  tint();
  QObject::connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, label, tint);
  return label;
}

// The row label: 64 wide, leading, with a top padding that lines it up with the row's controls.
QWidget* rowLabel(const char* key, int topPadding) {
  auto* label = panelText(zh(key), QFont::Medium, false);
  // With this fixed width and a row spacing of 16, the controls of the mode, quality and size rows
  // all start 80 from the panel's left edge, however long the translated label is.
  label->setFixedWidth(64);
  label->setContentsMargins(0, topPadding, 0, 0);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

class Divider : public QWidget {
 public:
  Divider() {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), schemeColor(KVColorValue::hex("#E9EEF5"), KVColorValue::white(0.94, 0.1)));
  }
};

// Keeps both colours and chooses between them while painting, so a plain repaint is enough to
// follow a theme change.
class SymbolView : public QWidget {
 public:
  SymbolView(QString name, int size, KVColorValue light, KVColorValue dark)
      : name_(std::move(name)), light_(std::move(light)), dark_(std::move(dark)) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSymbol(p, name_, QRectF(rect()), schemeColor(light_, dark_));
  }

 private:
  QString name_;
  KVColorValue light_, dark_;
};

class DismissButton : public QAbstractButton {
 public:
  DismissButton() {
    setFixedSize(20, 20);
    setAccessibleName(zh("desktop.quality.nudgeDismiss"));
    // The button takes the focus from the Tab key but not from a click.
    setFocusPolicy(Qt::TabFocus);
    ui::hoverable(this, ui::KVHoverKind::clickable, 6, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An 11 wide symbol centred in the 20 wide button: (20 - 11) / 2 = 4.5 on each side.
    ui::paintSymbol(p, QStringLiteral("xmark"), QRectF(4.5, 4.5, 11, 11), labelColor());
  }
};

class NudgeStrip : public QWidget {
 public:
  // Lets the panel show through outside the rounded corners, and through the strip itself in the
  // dark scheme, where its fill is only 14% opaque.
  NudgeStrip() { setAttribute(Qt::WA_TranslucentBackground); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(schemeColor(KVColorValue::hex("#EAF2FE"), KVColorValue::hexOpacity("#53B1FD", 0.14)));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

// Shows `w` fading in with an ease-out over `ms`; the effect is removed at the end, so that the
// widget paints directly again. Hiding is immediate.
void setVisibleFading(QWidget* w, bool visible, int ms) {
  // isVisibleTo asks about the widget's own hidden flag, so the answer holds even before the
  // window is shown. The early return matters because refresh() runs on each model change: without
  // it, a visible widget would start its fade again each time.
  if (visible == w->isVisibleTo(w->parentWidget())) return;
  w->setVisible(visible);
  // In a window that is not on screen there is nothing to animate, so the widget just appears at
  // full opacity.
  if (!visible || !w->window()->isVisible()) return;
  auto* effect = new QGraphicsOpacityEffect(w);
  effect->setOpacity(0.0);
  // The widget owns the effect and deletes the one it had before. The fade is a child of the
  // effect, so a widget hidden and shown again in mid-fade loses the old animation together with
  // the old effect, and the two can't compete.
  w->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", effect);
  fade->setDuration(ms);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setEasingCurve(ui::easeOutCurve());
  QObject::connect(fade, &QPropertyAnimation::finished, w, [w] { w->setGraphicsEffect(nullptr); });
  fade->start();
}

}  // namespace

QualityControlPanel::QualityControlPanel(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  divider_ = new Divider;
  rail_ = new KVRecompressRail;
  column->addWidget(divider_);
  column->addWidget(rail_);

  auto* rows = new QVBoxLayout;
  rows->setContentsMargins(0, 16, 0, 0);
  rows->setSpacing(16);
  column->addLayout(rows);

  // Mode row.
  {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(rowLabel("desktop.quality.modeRow", 0), 0, Qt::AlignVCenter);
    ui::KVSegmented<KVCustomControlMode>::Inputs inputs;
    inputs.options = {{KVCustomControlMode::quality, zh("desktop.quality.modeQuality")},
                      {KVCustomControlMode::size, zh("desktop.quality.modeSize")}};
    // A getter and a setter on the model, so the switch needs no copy of the mode that could drift
    // from it.
    inputs.selection = {[this] { return vm_.customMode(); },
                        [this](const KVCustomControlMode& mode) { vm_.setCustomMode(mode); }};
    inputs.compact = true;
    inputs.iconFor = [](const KVCustomControlMode& mode) -> std::optional<QString> {
      return mode == KVCustomControlMode::size ? QStringLiteral("arrow.down.to.line")
                                               : QStringLiteral("slider.horizontal.3");
    };
    modeSwitch_ = new ui::KVSegmented<KVCustomControlMode>(std::move(inputs));
    row->addWidget(modeSwitch_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    rows->addLayout(row);
  }

  // The fields keep a margin for their focus ring; the labels move down by as much.
  const int labelTop = 9 + KVNumberField::kRingMargin;

  // Quality row.
  {
    qualityRow_ = new QWidget;
    auto* row = new QHBoxLayout(qualityRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(rowLabel("desktop.quality.qualityRow", labelTop), 0, Qt::AlignTop);
    ui::KVQualitySlider::Inputs inputs;
    inputs.value = {[this] { return vm_.customQuality(); }, [this](const int& q) { vm_.setCustomQuality(q); }};
    inputs.lower = 1;
    inputs.upper = 100;
    inputs.anchors = {{30, zh("desktop.quality.anchor30")},
                      {60, zh("desktop.quality.anchor60")},
                      {80, zh("desktop.quality.anchor80")},
                      {95, zh("desktop.quality.anchor95")}};
    inputs.metrics = ui::KVSliderMetrics{6, 16, 24, QSizeF(1, 4), 10, 24};
    slider_ = new ui::KVQualitySlider(std::move(inputs));
    slider_->setMinimumWidth(240);
    slider_->setMaximumWidth(360);
    slider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* sliderBox = new QVBoxLayout;
    // The slider has a ring margin of its own, so only the difference between the two margins is
    // added. This puts the slider's content 4 below the top of the field's frame.
    sliderBox->setContentsMargins(0, 4 + KVNumberField::kRingMargin - ui::KVQualitySlider::kRingMargin, 0, 0);
    sliderBox->addWidget(slider_);
    auto* controls = new QHBoxLayout;
    // The field's own margin makes up the rest of the gap, so 16 remain between the slider and the
    // visible frame.
    controls->setSpacing(16 - KVNumberField::kRingMargin);
    controls->addLayout(sliderBox, 1);
    qualityField_ = new QualityValueField(vm_);
    controls->addWidget(qualityField_, 0, Qt::AlignTop);
    row->addLayout(controls, 1);
    row->addStretch(0);
    rows->addWidget(qualityRow_);
  }

  // Size row.
  {
    sizeRow_ = new QWidget;
    auto* row = new QHBoxLayout(sizeRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(rowLabel("desktop.quality.sizeRow", labelTop), 0, Qt::AlignTop);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(16);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    // One chip for each preset, so chips_ has the same order as kTargetPresets.
    for (const std::uint64_t bytes : kTargetPresets) {
      auto* chip = new TargetPresetChip(vm_, bytes);
      chips_.push_back(chip);
      chips->addWidget(chip, 0, Qt::AlignVCenter);
    }
    line->addLayout(chips);
    customGroup_ = new TargetCustomGroup(vm_);
    line->addWidget(customGroup_, 0, Qt::AlignVCenter);
    line->addStretch(1);
    stack->addLayout(line);
    auto* hint = panelText(zh("desktop.quality.sizeHint"), QFont::Normal, true);
    stack->addWidget(hint);
    row->addLayout(stack, 1);
    rows->addWidget(sizeRow_);
  }

  // The nudge strip.
  {
    nudge_ = new NudgeStrip;
    auto* strip = new QHBoxLayout(nudge_);
    strip->setContentsMargins(12, 8, 12, 8);
    strip->setSpacing(8);
    strip->addWidget(
        new SymbolView(QStringLiteral("info.circle"), 13, KVColorValue::hex("#2767D6"), KVColorValue::hex("#53B1FD")),
        0, Qt::AlignVCenter);
    strip->addWidget(panelText(zh("desktop.quality.nudge"), QFont::Normal, true), 1);
    auto* dismiss = new DismissButton;
    dismiss_ = dismiss;
    // Changes the model only; the strip itself goes when refresh() next reads the flag.
    connect(dismiss, &QAbstractButton::clicked, this, [this] { vm_.setQualityNudgeVisible(false); });
    strip->addWidget(dismiss, 0, Qt::AlignVCenter);
    rows->addWidget(nudge_);
  }
  emptyHint_ = panelText(zh("desktop.quality.s0Hint"), QFont::Normal, true);
  rows->addWidget(emptyHint_);
  // Takes up spare height, so the rows stay together at the top of a tall panel.
  column->addStretch(1);

  connect(&vm_, &WorkspaceViewModel::changed, this, &QualityControlPanel::refresh);
  // Covers the parts that pick their colours while painting; the labels from panelText have their
  // own connection.
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, [this] { update(); });
  // Must come after the building code, as refresh() uses the widgets without checking for null. It
  // also sets the first state, since no change signal may have arrived yet.
  refresh();
}

// Asks for both conditions, so it is true only when the rail has really replaced the hairline.
bool QualityControlPanel::showsRail() const { return rail_->isVisibleTo(this) && !divider_->isVisibleTo(this); }
bool QualityControlPanel::showsSizeRow() const {
  return sizeRow_->isVisibleTo(this) && !qualityRow_->isVisibleTo(this);
}
bool QualityControlPanel::showsNudge() const { return nudge_->isVisibleTo(this); }
bool QualityControlPanel::showsEmptyHint() const { return emptyHint_->isVisibleTo(this); }
// Reads the height of whichever widget forms the top edge now, not the sum of both.
int QualityControlPanel::topEdgeHeight() const { return showsRail() ? rail_->height() : divider_->height(); }

void QualityControlPanel::refresh() {
  // What shows is a function of the model alone: the rail while recompressing, the row of the
  // custom mode, and the nudge before the empty-workspace hint.
  const bool rail = vm_.isRecompressing();
  const bool size = vm_.customMode() == KVCustomControlMode::size;
  // Each pair gets opposite conditions, so one of the two shows. On a switch from quality to size,
  // the quality row goes at once and the size row fades in over 220 ms.
  setVisibleFading(divider_, !rail, 220);
  setVisibleFading(rail_, rail, 220);
  setVisibleFading(qualityRow_, !size, 220);
  setVisibleFading(sizeRow_, size, 220);
  setVisibleFading(nudge_, vm_.qualityNudgeVisible(), 140);
  // The nudge wins over the hint: with no tasks and the nudge on, only the nudge shows, and the
  // hint follows once it is dismissed.
  setVisibleFading(emptyHint_, !vm_.qualityNudgeVisible() && vm_.tasks().empty(), 140);
  // The quality field is left out because it listens to the model itself and must not lose text
  // while the user types.
  modeSwitch_->refresh();
  slider_->refresh();
}

}  // namespace kelvane
