/*
 * Implements the preset chips and the custom size group, which share one value: the model's custom
 * target in bytes. A chip is selected when that value equals its own bytes, and the group shows
 * the same value as a number with a unit. Edits are turned into bytes, written to the model and
 * then read back for display, so the controls show what was stored and not what was typed. The
 * unit is kept in the group and is not written to the model.
 */
#include "target_size_input.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "byte_count.h"
#include "color_value.h"
#include "hover.h"
#include "l10n.h"
#include "quality_value_field.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "workspace_model.h"

namespace kelvane {

namespace {

// Resolves the pair for the scheme at the moment of the call, so the helpers below belong in paint
// code and their results should not be stored.
QColor schemeColor(const ui::KVColorValue& light, const ui::KVColorValue& dark) {
  return ui::pick(ui::currentScheme(), light, dark).color();
}
ui::KVColorValue hex(const char* text) { return ui::KVColorValue::hex(text); }
QColor brandColor() { return schemeColor(hex("#2767D6"), hex("#44B4DC")); }
QColor activeFill() { return schemeColor(hex("#EAF3FF"), ui::KVColorValue::hexOpacity("#44B4DC", 0.12)); }

QString chipText(std::uint64_t bytes) { return QStringLiteral("≤") + formatCompactByteCount(bytes); }

// The brand outline over the unit switch while a custom size is in use; it takes no clicks.
class UnitFrame : public QWidget {
 public:
  UnitFrame(TargetCustomGroup* group, QWidget* parent) : QWidget(parent), group_(group) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!group_->customActive()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(brandColor(), 1.5));
    // Insets the rect by half of the 1.5 pen, because a stroke is centred on its path and its
    // outer half would otherwise be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
  }

 private:
  TargetCustomGroup* group_;
};

}  // namespace

TargetPresetChip::TargetPresetChip(WorkspaceViewModel& vm, std::uint64_t bytes, QWidget* parent)
    : QAbstractButton(parent), vm_(vm), bytes_(bytes) {
  setText(chipText(bytes));
  setAccessibleName(text());
  setCheckable(true);
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
  // Qt toggles a checkable button before it emits clicked, so a click on the selected chip
  // unchecks it although the target stays the same. The direct refresh() sets the check again
  // without depending on a changed signal.
  connect(this, &QAbstractButton::clicked, this, [this] {
    vm_.setCustomTargetBytes(bytes_);
    refresh();
  });
  connect(&vm_, &WorkspaceViewModel::changed, this, &TargetPresetChip::refresh);
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  refresh();
}

bool TargetPresetChip::selected() const { return vm_.customTargetBytes() == bytes_; }

void TargetPresetChip::refresh() {
  // The checked state is what assistive tools read as selected; it follows the model only.
  const bool on = selected();
  // setChecked() emits toggled but not clicked, so following the model here does not write back to
  // it.
  if (isChecked() != on) setChecked(on);
  // The width follows the selection (check mark, bolder text). A click checks the button itself
  // before the model changes, so the layout is told when the model's selection moves.
  if (laidOutSelected_ != on) {
    laidOutSelected_ = on;
    updateGeometry();
  }
  update();
}

// The 28 is 14 of padding on each side, and a selected chip adds 10 for the check mark and 4 for
// the gap. A text 41.3 wide gives 42 + 28 = 70; selected and 43.2 wide in the bolder font it gives
// 58 + 28 = 86.
QSize TargetPresetChip::sizeHint() const {
  const QFont font = ui::uiFont(13, selected() ? QFont::DemiBold : QFont::Medium, true);
  const double check = selected() ? 10 + 4 : 0;
  return QSize(static_cast<int>(std::ceil(check + ui::textWidth(text(), font))) + 28, 32);
}

bool TargetPresetChip::hitButton(const QPoint& pos) const {
  QPainterPath path;
  // The radius of 16 is half the fixed height of 32 from sizeHint(), so clicks in the corners
  // outside the capsule are ignored. Change the two together.
  path.addRoundedRect(QRectF(rect()), 16, 16);
  return path.contains(pos);
}

void TargetPresetChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool on = selected();
  const QRectF shape = QRectF(rect());
  const double strokeWidth = on ? 1.5 : 1.0;
  // Moves the outline in by half its width so that both the thin and the thick stroke stay inside
  // the widget.
  const QRectF inner = shape.adjusted(strokeWidth / 2, strokeWidth / 2, -strokeWidth / 2, -strokeWidth / 2);
  const QColor fill = on          ? activeFill()
                      : hovering_ ? schemeColor(hex("#EFF3F9"), hex("#212C3A"))
                                  : schemeColor(hex("#FFFFFF"), hex("#131A24"));
  const QColor stroke = on ? brandColor() : schemeColor(hex("#D2DAE6"), ui::KVColorValue::white(0.94, 0.18));
  p.setBrush(fill);
  p.setPen(QPen(stroke, strokeWidth));
  p.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);

  const QColor fg = on ? brandColor() : schemeColor(hex("#5B6B82"), hex("#A6B2C4"));
  const QFont font = ui::uiFont(13, on ? QFont::DemiBold : QFont::Medium, true);
  double x = 14;
  if (on) {
    ui::paintSymbol(p, QStringLiteral("checkmark"), QRectF(x, shape.center().y() - 5, 10, 10), fg);
    x += 14;
  }
  p.setPen(fg);
  // The text ends 13 before the right edge, one less than the padding, which leaves it a little
  // slack. For the selected chip of width 86, x is 28 and the text gets 45 for its 43.2.
  ui::drawOneLine(p, QRectF(x, 0, shape.width() - x - 13, shape.height()), text(), font,
                  Qt::AlignLeft | Qt::AlignVCenter, 1.0);
}

TargetCustomGroup::TargetCustomGroup(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8 - KVNumberField::kRingMargin);
  // The callbacks tie the field to this group: put the stored value back, commit the typed text,
  // step by a delta, and tell whether a custom size is in use.
  field_ = new KVNumberField(
      88, 72, Qt::AlignRight,
      {[this] { showStored(); }, [this] { commit(); }, [this](int d) { step(d); }, [this] { return customActive(); }},
      this);
  field_->setPlaceholderText(l10n::localizedString(QStringLiteral("desktop.quality.customPlaceholder")));
  field_->setAccessibleName(l10n::localizedString(QStringLiteral("desktop.quality.sizeInputAria")));
  row->addWidget(field_, 0, Qt::AlignVCenter);

  ui::KVSegmented<KVTargetUnit>::Inputs inputs;
  inputs.options = {{KVTargetUnit::kb, rawValue(KVTargetUnit::kb)}, {KVTargetUnit::mb, rawValue(KVTargetUnit::mb)}};
  // The switch reads unit_ through this getter, so unit_ must be up to date before its refresh()
  // is called.
  inputs.selection = {[this] { return unit_; }, [this](const KVTargetUnit& u) { changeUnit(u); }};
  inputs.compact = true;
  unitSwitch_ = new ui::KVSegmented<KVTargetUnit>(std::move(inputs), this);
  row->addWidget(unitSwitch_, 0, Qt::AlignVCenter);
  // The frame is a child of the group but not part of the layout; the event filter on the switch
  // is what gives it its place.
  unitFrame_ = new UnitFrame(this, this);
  unitSwitch_->installEventFilter(this);

  // Comes after the field, the switch and the frame are created, since showStored() uses all
  // three.
  showStored();
  connect(&vm_, &WorkspaceViewModel::changed, this, [this] {
    // While the user is typing, a model change must not replace the text. Field and frame are
    // repainted anyway, because customActive() may have changed.
    if (!field_->hasFocus()) showStored();
    field_->update();
    unitFrame_->update();
  });
}

bool TargetCustomGroup::customActive() const { return !isTargetPreset(vm_.customTargetBytes()); }

bool TargetCustomGroup::eventFilter(QObject* watched, QEvent* event) {
  if (watched == unitSwitch_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    // Switch and frame have the same parent, so the geometry can be copied as it is. The event
    // itself is passed on, as the filter only watches it.
    unitFrame_->setGeometry(unitSwitch_->geometry());
    unitFrame_->raise();
  }
  return QWidget::eventFilter(watched, event);
}

// Reads the stored bytes back into number and unit. targetDisplay() gets the current unit and
// returns the one to show, so unit_ is updated before the switch refreshes.
void TargetCustomGroup::showStored() {
  const KVTargetDisplay shown = targetDisplay(vm_.customTargetBytes(), unit_);
  field_->setText(shown.text);
  unit_ = shown.unit;
  unitSwitch_->refresh();
  field_->update();
  unitFrame_->update();
}

void TargetCustomGroup::commit() {
  // Text that yields no byte count leaves the model alone, and the showStored() below then
  // replaces it with the stored value.
  if (const auto bytes = committedTargetBytes(field_->text(), unit_)) vm_.setCustomTargetBytes(*bytes);
  showStored();
}

void TargetCustomGroup::step(int delta) {
  // Passes both the typed text and the stored bytes, so a step can take an edit into account that
  // was not committed yet.
  vm_.setCustomTargetBytes(steppedTargetBytes(field_->text(), vm_.customTargetBytes(), unit_, delta));
  showStored();
}

void TargetCustomGroup::changeUnit(KVTargetUnit unit) {
  if (unit == unit_) return;
  // Set before the model is written: a changed signal sent from the setter can run showStored(),
  // which would otherwise still use the old unit.
  unit_ = unit;
  // If the helper returns no bytes, the model and the text stay as they are and only the unit
  // changes.
  if (const auto bytes = unitChangedTargetBytes(field_->text(), vm_.customTargetBytes(), unit)) {
    vm_.setCustomTargetBytes(*bytes);
    showStored();
  }
  unitSwitch_->refresh();
}

}  // namespace kelvane
