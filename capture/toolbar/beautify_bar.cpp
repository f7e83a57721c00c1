/*
 * Draws the card that secondary bars sit on, builds their labelled slider rows, and puts three
 * such rows and a reset button together as the beautify bar. The bound record is the source of
 * truth: a slider move copies it, changes one field and writes the whole record back. After each
 * write refresh() reads the record again and sets sliders, numbers and the reset button from it.
 * It does so with slider signals blocked, since they would otherwise start another write.
 */
#include "beautify_bar.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "floating_panel.h"
#include "l10n.h"
#include "text.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {

namespace {

// Returns a reference into the caller's record, so the same lookup serves reading in refresh() and
// writing in setSliderValue(). Padding leaves the switch and is returned at the end, which gives
// every path a result.
double& field(KVBeautify& value, BeautifyBar::Setting setting) {
  switch (setting) {
    case BeautifyBar::radius: return value.radius;
    case BeautifyBar::shadow: return value.shadow;
    case BeautifyBar::padding: break;
  }
  return value.padding;
}

// Indexed by the numeric value of Setting, so the order must match the enum, as must that of
// kUpperBounds.
const char* const kLabelKeys[] = {"desktop.screenshot.beautify.radius", "desktop.screenshot.beautify.shadow",
                                  "desktop.screenshot.beautify.padding"};

}  // namespace

QLabel* secondaryBarLabel(const QString& key, ui::ColorScheme scheme, QWidget* parent) {
  auto* label = new QLabel(l10n::localizedString(key), parent);
  label->setFont(ui::uiFont(13));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryText(scheme).name(QColor::HexArgb)));
  return label;
}

// The returned layout has no parent yet: the caller must add it to another layout, which then owns
// it. The slider and both labels belong to `parent` from the start.
BarSliderRow secondaryBarSliderRow(const QString& labelKey, int sliderWidth, int valueWidth, ui::ColorScheme scheme,
                                   QWidget* parent) {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(8);
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setFixedWidth(sliderWidth);
  slider->setFocusPolicy(Qt::NoFocus);
  // The small slider: a 4 high track filled with the accent up to a 14 white knob.
  const QColor track = scheme == ui::ColorScheme::dark ? whiteAt(0.94, 0.18) : hex("#D2DAE6");
  // The knob is 12 plus a border of 1 on each side, so 14. The margin of -5 lets it stand out
  // above and below the groove: 4 + 5 + 5 = 14.
  slider->setStyleSheet(
      QStringLiteral("QSlider { height: 16px; }"
                     " QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                     " QSlider::sub-page:horizontal { border-radius: 2px; background: %2; }"
                     " QSlider::handle:horizontal { width: 12px; height: 12px; margin: -5px 0px; border-radius: 7px;"
                     " background: #FFFFFF; border: 1px solid %3; }")
          .arg(track.name(QColor::HexArgb), selectedAccent(scheme).name(QColor::HexArgb),
               (scheme == ui::ColorScheme::dark ? QColor(0, 0, 0, 90) : hex("#D2DAE6")).name(QColor::HexArgb)));
  setCursorWhileHovering(slider, Qt::PointingHandCursor);
  auto* value = new QLabel(parent);
  value->setFont(ui::uiFont(13, QFont::Normal, true));
  value->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryText(scheme).name(QColor::HexArgb)));
  value->setFixedWidth(valueWidth);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(secondaryBarLabel(labelKey, scheme, parent));
  layout->addWidget(slider);
  layout->addWidget(value);
  return {layout, slider, value};
}

// shadow() reads scheme_ while shadowRoom_ is being initialised, so scheme_ must stay declared
// before shadowRoom_. The compositor is asked once, and a bar keeps that answer for its lifetime.
SecondaryBarChrome::SecondaryBarChrome(ui::ColorScheme scheme, QWidget* parent)
    : QWidget(parent),
      scheme_(scheme),
      shadowRoom_(ui::shadowMargins(shadow())),
      row_(new QWidget(this)),
      opaque_(!floating_panel::compositorActive()) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QHBoxLayout(this);
  // The widget is larger than the card by the shadow's room, and the 12 and 8 are the card's inner
  // padding. cardRect() takes off the same room, so both must use shadowRoom_.
  layout->setContentsMargins(shadowRoom_.left() + 12, shadowRoom_.top() + 8, shadowRoom_.right() + 12,
                             shadowRoom_.bottom() + 8);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(row_);
}

ui::KVShadowList SecondaryBarChrome::shadow() const {
  if (scheme_ == ui::ColorScheme::dark) return {{QColor::fromRgbF(0, 0, 0, 0.28), 12, 0, 5}};
  QColor ink = hex("#1B2532");
  ink.setAlphaF(0.14f);
  return {{ink, 12, 0, 5}};
}

QRectF SecondaryBarChrome::cardRect() const {
  return QRectF(rect()).adjusted(shadowRoom_.left(), shadowRoom_.top(), -shadowRoom_.right(), -shadowRoom_.bottom());
}

void SecondaryBarChrome::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  ui::paintTokenShadow(p, card, 12, shadow(), ui::ColorScheme::light);
  QColor fill = scheme_ == ui::ColorScheme::dark ? hex("#131A24") : hex("#FFFFFF");
  if (!opaque_) fill.setAlphaF(scheme_ == ui::ColorScheme::dark ? 0.97f : 0.96f);
  p.setPen(QPen(hairline(scheme_), 1));
  p.setBrush(fill);
  // The inset of half a unit centres the border, 1 wide, inside the card's edge, so that it does
  // not spill over it.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

BeautifyBar::BeautifyBar(ui::KVBinding<KVBeautify> beautify, ui::ColorScheme scheme, QWidget* parent)
    : SecondaryBarChrome(scheme, parent), beautify_(std::move(beautify)), scheme_(scheme) {
  auto* layout = new QHBoxLayout(row());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  // The index serves as the Setting value, the label key, the upper bound and the slot in both
  // arrays.
  for (int i = 0; i < 3; ++i) {
    const auto setting = static_cast<Setting>(i);
    const BarSliderRow settingRow = secondaryBarSliderRow(QString::fromLatin1(kLabelKeys[i]), 84, 22, scheme, row());
    QSlider* slider = settingRow.slider;
    QLabel* value = settingRow.value;
    // Positions are hundredths of a point, so the radius slider runs from 0 to 40 * 100 = 4000.
    slider->setRange(0, static_cast<int>(kUpperBounds[i]) * kSliderScale);
    connect(slider, &QSlider::valueChanged, this,
            [this, setting](int position) { setSliderValue(setting, static_cast<double>(position) / kSliderScale); });
    layout->addLayout(settingRow.layout);
    layout->addWidget(secondaryBarDivider(scheme, row()), 0, Qt::AlignVCenter);
    sliders_[i] = slider;
    values_[i] = value;
  }
  reset_ = new QPushButton(l10n::localizedString(QStringLiteral("desktop.screenshot.beautify.reset")), row());
  reset_->setFont(ui::uiFont(13, QFont::DemiBold));
  reset_->setFixedHeight(26);
  reset_->setFocusPolicy(Qt::NoFocus);
  reset_->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; background: transparent; border: none; border-radius: 7px;"
                     " padding: 0px 8px; } QPushButton:hover { background: %2; }")
          .arg(secondaryText(scheme).name(QColor::HexArgb), hoverFill(scheme).name(QColor::HexArgb)));
  setCursorWhileHovering(reset_, Qt::PointingHandCursor);
  // refresh() casts this effect without a check, so it must be set before the first refresh() at
  // the end of the constructor.
  reset_->setGraphicsEffect(new QGraphicsOpacityEffect(reset_));
  connect(reset_, &QPushButton::clicked, this, &BeautifyBar::resetBeautify);
  layout->addWidget(reset_);
  refresh();
}

void BeautifyBar::refresh() {
  KVBeautify current = beautify_.get();
  for (int i = 0; i < 3; ++i) {
    const double points = field(current, static_cast<Setting>(i));
    const QSignalBlocker quiet(sliders_[i]);
    // Only the slider is clamped, not the record or the number: a stored radius of 100 puts the
    // knob at 4000 while the label reads 100. A stored 7.8 puts it at 780.
    sliders_[i]->setValue(static_cast<int>(std::lround(std::clamp(points, 0.0, kUpperBounds[i]) * kSliderScale)));
    // The fraction is cut off, as a stored 7.8 shows 7 until the slider moves.
    values_[i]->setText(QString::number(static_cast<long long>(std::trunc(std::isfinite(points) ? points : 0))));
  }
  // One value above 0 is enough to enable the reset; otherwise the button stays in place, dimmed
  // to 0.4, so the row keeps its width.
  const bool anySet = current.radius > 0 || current.shadow > 0 || current.padding > 0;
  reset_->setEnabled(anySet);
  static_cast<QGraphicsOpacityEffect*>(reset_->graphicsEffect())->setOpacity(anySet ? 1.0 : 0.4);
}

// Starts from a fresh copy of the record so that the other two settings survive. Position 1234
// arrives as 12.34 and is written as 12; refresh() then moves the knob to the position of the
// stored value. The upper bound comes from the slider's range, so a direct caller has to keep to
// it.
void BeautifyBar::setSliderValue(Setting setting, double points) {
  KVBeautify next = beautify_.get();
  field(next, setting) = std::round(points);
  beautify_.set(next);
  refresh();
}

void BeautifyBar::resetBeautify() {
  beautify_.set(KVBeautify{});
  refresh();
}

}  // namespace kelvane::toolbar
