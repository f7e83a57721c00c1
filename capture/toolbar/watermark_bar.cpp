/*
 * Builds the row of controls that edit the model's watermark and keeps them in step with it. An
 * edit to the text, opacity or size goes to the model first, and refresh() then reads back what
 * the model holds, so a control never keeps a value the model changed or ignored. refresh() also
 * runs on the model's watermarkChanged signal. While the model has no watermark, the text field is
 * empty and the other controls show the record from KVWatermark::load().
 */
#include "watermark_bar.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "l10n.h"
#include "overlay_bars.h"
#include "overlay_model.h"
#include "text.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {

namespace {

// A 20 x 20 chip showing the letter "A" at one of the three watermark sizes.
class WatermarkSizeChip : public QAbstractButton {
 public:
  // The index also picks the letter size from a three-entry table in paintEvent, so it must be 0,
  // 1 or 2.
  WatermarkSizeChip(int index, ui::ColorScheme scheme, QWidget* parent)
      : QAbstractButton(parent), index_(index), scheme_(scheme) {
    setFixedSize(20, 20);
    // Without focus on click, choosing a size leaves the keyboard focus where it was, for instance
    // in the text field.
    setFocusPolicy(Qt::NoFocus);
    // The button holds no checked state of its own: the highlight comes from selected_, which
    // refresh() sets from the record.
    setCheckable(false);
    setCursorWhileHovering(this, Qt::PointingHandCursor);
  }
  void setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    static constexpr double kLetterSizes[] = {11, 14, 18};
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(ui::uiFont(kLetterSizes[index_], QFont::Bold));
    p.setPen(selected_ ? selectedAccent(scheme_) : secondaryText(scheme_));
    p.drawText(QRectF(rect()), Qt::AlignCenter, QStringLiteral("A"));
  }

 private:
  int index_;
  ui::ColorScheme scheme_;
  bool selected_ = false;
};

}  // namespace

// 0.125 gives 12.5, which rounds to 13 and shows as "13%"; a NaN or infinite opacity shows as
// "0%".
QString watermarkOpacityText(double opacity) {
  const double percent = std::round(opacity * 100);
  return QString::number(std::isfinite(percent) ? percent : 0, 'f', 0) + QLatin1Char('%');
}

WatermarkBar::WatermarkBar(KVOverlayModel& model, ColorPanelPlacement panel, ui::ColorScheme scheme, QWidget* parent,
                           Scheduler* scheduler)
    : SecondaryBarChrome(scheme, parent), model_(model), scheme_(scheme) {
  auto* layout = new QHBoxLayout(row());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  const auto divider = [&] { layout->addWidget(secondaryBarDivider(scheme, row()), 0, Qt::AlignVCenter); };

  text_ = new QLineEdit(row());
  text_->setPlaceholderText(l10n::localizedString(QStringLiteral("desktop.screenshot.watermark.placeholder")));
  text_->setFont(ui::uiFont(13));
  text_->setFixedSize(150, 28);
  text_->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 7px;"
                                      " padding: 0px 8px; }")
                           .arg(primaryText(scheme).name(QColor::HexArgb),
                                fieldBackground(scheme).name(QColor::HexArgb), hairline(scheme).name(QColor::HexArgb)));
  setCursorWhileHovering(text_, Qt::IBeamCursor);
  // The field always shows what the model kept (it cuts long texts and ignores edits without a
  // watermark), also when the model published nothing.
  connect(text_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.setWatermarkText(text);
    refresh();
  });
  connect(text_, &QLineEdit::returnPressed, this, [this] { model_.setWatermarkPanelOpen(false); });
  layout->addWidget(text_, 0, Qt::AlignVCenter);
  divider();

  const BarSliderRow opacity =
      secondaryBarSliderRow(QStringLiteral("desktop.screenshot.watermark.opacity"), 96, 34, scheme, row());
  slider_ = opacity.slider;
  percent_ = opacity.value;
  // The slider runs from 50 to 600. The range is set before valueChanged is connected, because a
  // range that moves the current value emits that signal and would write an opacity to the model
  // while the bar is being built.
  slider_->setRange(static_cast<int>(std::lround(kMinOpacity * kSliderScale)),
                    static_cast<int>(std::lround(kMaxOpacity * kSliderScale)));
  connect(slider_, &QSlider::valueChanged, this, [this](int position) {
    // The cast keeps the division from being done in integers: position 125 gives 0.125, not 0.
    model_.setWatermarkOpacity(static_cast<double>(position) / kSliderScale);
    refresh();
  });
  layout->addLayout(opacity.layout);
  divider();

  auto* sizeGroup = new QWidget(row());
  sizeGroup->setAccessibleName(l10n::localizedString(QStringLiteral("desktop.screenshot.watermark.size")));
  auto* sizes = new QHBoxLayout(sizeGroup);
  sizes->setContentsMargins(0, 0, 0, 0);
  sizes->setSpacing(5);
  for (int i = 0; i < 3; ++i) {
    sizes_[i] = new WatermarkSizeChip(i, scheme, sizeGroup);
    connect(sizes_[i], &QAbstractButton::clicked, this, [this, i] {
      model_.setWatermarkSizeIndex(i);
      refresh();
    });
    sizes->addWidget(sizes_[i]);
  }
  layout->addWidget(sizeGroup, 0, Qt::AlignVCenter);
  divider();

  ColorChooser::Options options = overlayChooserOptions(model, watermarkPalette(), panel, scheme, scheduler);
  // Asks shown() on each call instead of keeping a colour, so the chooser follows the model and
  // falls back to the stored record without a watermark.
  options.selected = [this] { return shown().colorHex; };
  options.onSelect = [&model](const QString& hex) { model.setWatermarkColor(hex); };
  chooser_ = new ColorChooser(std::move(options), row());
  chooser_->setAccessibleName(l10n::localizedString(QStringLiteral("desktop.screenshot.watermark.color")));
  layout->addWidget(chooser_, 0, Qt::AlignVCenter);
  divider();

  remove_ = new RemoveWatermarkButton(
      scheme, [&model] { model.removeWatermark(); }, row(), scheduler ? *scheduler : Scheduler::system());
  layout->addWidget(remove_, 0, Qt::AlignVCenter);

  // Connected after all the controls exist, since refresh() uses them without null checks.
  connect(&model, &KVOverlayModel::watermarkChanged, this, &WatermarkBar::refresh);
  connect(&model, &KVOverlayModel::customColorPickerOpenChanged, chooser_, &ColorChooser::refresh);
  refresh();
}

// Returns a copy, so the caller's record stays as it was if the model's watermark changes or is
// removed meanwhile.
KVWatermark WatermarkBar::shown() const {
  if (model_.watermark()) return *model_.watermark();
  return KVWatermark::load();
}

void WatermarkBar::refresh() {
  const KVWatermark record = shown();
  // The field shows the model's text only; rewriting an equal text would move the caret.
  const QString text = model_.watermark() ? model_.watermark()->text : QString();
  if (text_->text() != text) text_->setText(text);
  {
    // Without the blocker, setValue would run the valueChanged handler, which writes the slider's
    // rounded position back as an edit: 0.12345 would become 0.123 just by being shown.
    const QSignalBlocker quiet(slider_);
    // std::clamp passes NaN through and lround has no defined result for it, so non-finite values
    // are replaced first.
    const double opacity = std::isfinite(record.opacity) ? record.opacity : kMinOpacity;
    slider_->setValue(static_cast<int>(std::lround(std::clamp(opacity, kMinOpacity, kMaxOpacity) * kSliderScale)));
  }
  percent_->setText(watermarkOpacityText(record.opacity));
  // The cast holds because the constructor fills sizes_ with WatermarkSizeChip objects only. A
  // size index outside 0 to 2 highlights no chip.
  for (int i = 0; i < 3; ++i) static_cast<WatermarkSizeChip*>(sizes_[i])->setSelected(record.sizeIndex == i);
  chooser_->refresh();
}

}  // namespace kelvane::toolbar
