/*
 * Draws and operates a slider over an integer range, with clickable anchor dots and text labels.
 * The value is not stored here: value() reads it through the getter in inputs_, and mouse,
 * keyboard and accessibility changes go through write(), which calls the setter and then reads
 * back. fraction(), centreX() and valueAt() convert between values and positions relative to
 * frame(), and both painting and hit testing use them. Labels measure their own text and report
 * the widths, from which the slider places them. Drag and hover each run an animation whose level
 * shapes the thumb.
 */
#include "quality_slider.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "color_value.h"
#include "hover.h"
#include "key_bridges.h"
#include "l10n.h"
#include "log.h"
#include "shadow.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane::ui {

namespace {

QColor pickHex(const char* light, const char* dark) { return cachedHexColor(pick(currentScheme(), light, dark)); }

// Hairlines and resting strokes: #D2DAE6, in the dark scheme white 0.94 at 0.18.
QColor restingStroke() {
  return currentScheme() == ColorScheme::dark ? KVColorValue::white(0.94, 0.18).color() : cachedHexColor("#D2DAE6");
}
QColor accent() { return pickHex("#2767D6", "#44B4DC"); }

constexpr double kLabelHeight = 14;
constexpr int kTicks[] = {10, 20, 30, 40, 50, 60, 70, 80, 90};

// One element that speaks the value and is adjusted in steps of 5; its dots and labels are not
// elements of their own.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderAccessible(KVQualitySlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}
  KVQualitySlider* slider() const { return static_cast<KVQualitySlider*>(widget()); }

  void* interface_cast(QAccessible::InterfaceType t) override {
    // The explicit cast is needed because the value interface is a second base class, whose
    // address differs from that of the object.
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return l10n::localizedString(QStringLiteral("desktop.output.customQualityAria"));
    if (t == QAccessible::Value) return slider()->accessibleValueText();
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override { return slider()->value(); }
  void setCurrentValue(const QVariant& v) override { slider()->setValueClamped(v.toInt()); }
  QVariant maximumValue() const override { return slider()->inputs().upper; }
  QVariant minimumValue() const override { return slider()->inputs().lower; }
  // The finest step is 1, as with the plain arrow keys, while the increase and decrease actions
  // below move by 5.
  QVariant minimumStepSize() const override { return 1; }

  QStringList actionNames() const override { return {increaseAction(), decreaseAction(), setFocusAction()}; }
  void doAction(const QString& name) override {
    const auto& in = slider()->inputs();
    if (name == increaseAction())
      slider()->setValueClamped(std::min(slider()->value() + 5, in.upper));
    else if (name == decreaseAction())
      slider()->setValueClamped(std::max(slider()->value() - 5, in.lower));
    else
      QAccessibleWidget::doAction(name);
  }
};

// Qt offers each installed factory the class name of an object; null means that this factory does
// not handle it.
QAccessibleInterface* sliderAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(KVQualitySlider::staticMetaObject.className()))
    if (auto* s = qobject_cast<KVQualitySlider*>(object)) return new SliderAccessible(s);
  return nullptr;
}

}  // namespace

void mergeAnchorLabelWidths(KVAnchorLabelWidths& into, const KVAnchorLabelWidths& from) {
  // Widths in `from` replace those for the same value and the rest stay: {50: 12} merged into {10:
  // 11, 50: 13} gives {10: 11, 50: 12}.
  for (const auto& [value, width] : from) into[value] = width;
}

// ---- anchor labels -------------------------------------------------------------------------------

KVAnchorLabel::KVAnchorLabel(int value, QString text, KVQualitySlider* slider)
    : QAbstractButton(slider), slider_(slider), value_(value) {
  setText(std::move(text));
  // Clicking a label must not take the keyboard focus away from the slider.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  connect(this, &QAbstractButton::clicked, slider_, [this] { slider_->anchorClicked(value_); });
}

QFont KVAnchorLabel::labelFont() const {
  // The weight depends on the current value, so a label's width changes when its anchor becomes
  // current or stops being so.
  return uiFont(11, slider_->isCurrent(value_) ? QFont::DemiBold : QFont::Medium);
}

QSize KVAnchorLabel::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(textWidth(text(), labelFont()))), static_cast<int>(kLabelHeight) + 2);
}

void KVAnchorLabel::reportWidth() {
  // The width is rounded up just as in sizeHint(), so the slider centres the label by the width it
  // really gets.
  slider_->reportAnchorLabelWidths({{value_, std::ceil(textWidth(text(), labelFont()))}});
}

void KVAnchorLabel::showEvent(QShowEvent*) { reportWidth(); }

void KVAnchorLabel::enterEvent(QEnterEvent*) { slider_->anchorHovered(value_, true); }

void KVAnchorLabel::leaveEvent(QEvent*) { slider_->anchorHovered(value_, false); }

void KVAnchorLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool current = slider_->isCurrent(value_);
  // Being current takes precedence over being hovered.
  p.setPen(current                              ? accent()
           : slider_->hoveredAnchor() == value_ ? pickHex("#1B2532", "#EAF0F7")
                                                : pickHex("#5B6B82", "#A6B2C4"));
  p.setFont(labelFont());
  p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// ---- the slider ----------------------------------------------------------------------------------

KVQualitySlider::KVQualitySlider(Inputs inputs, QWidget* parent) : QWidget(parent) {
  // The static initialiser runs once for all sliders, so the factory is installed a single time;
  // the comma expression only supplies a value to store.
  static const bool factory = (QAccessible::installFactory(sliderAccessibleFactory), true);
  (void)factory;
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // frame() is the rectangle inside these margins, and the focus ring is drawn outside it.
  setContentsMargins(kRingMargin, kRingMargin, kRingMargin, kRingMargin);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (QVariantAnimation* a : {&dragAnimation_, &hoverAnimation_}) {
    a->setDuration(140);
    a->setEasingCurve(easeOutCurve());
  }
  connect(&dragAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    dragLevel_ = v.toDouble();
    update();
  });
  connect(&hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    hoverLevel_ = v.toDouble();
    update();
  });
  // The catcher starts disabled; the focus events switch it on and off.
  catcher_ = new KVFunctionKeyCatcher(this, false, [this](int key, Qt::KeyboardModifiers) { return onKey(key); });
  setInputs(std::move(inputs));
}

void KVQualitySlider::setInputs(Inputs inputs) {
  if (inputs.upper < inputs.lower) {
    appLog(KVLogLevel::warn,
           QStringLiteral("slider range upper=%1 below lower=%2; using the lower bound alone")
               .arg(inputs.upper)
               .arg(inputs.lower),
           QStringLiteral("ui"));
    // The range must never be reversed, because std::clamp in setValueClamped() needs ordered
    // bounds. Lower 10 with upper 3 becomes 10 to 10.
    inputs.upper = inputs.lower;
  }
  inputs_ = std::move(inputs);
  rebuildLabels();
  updateGeometry();
  update();
}

void KVQualitySlider::rebuildLabels() {
  for (KVAnchorLabel* l : labels_) delete l;
  labels_.clear();
  // Widths and hover are keyed by anchor value and belong to the deleted labels, so they are
  // dropped with them.
  labelWidths_.clear();
  hoveredAnchor_.reset();
  for (const KVSliderAnchor& a : inputs_.anchors) {
    auto* label = new KVAnchorLabel(a.value, a.label, this);
    labels_.push_back(label);
    // Qt does not show a child added to an already visible parent by itself. Before the first show
    // this is not needed, as the labels appear together with the slider.
    if (isVisible()) label->show();
  }
  layoutLabels();
}

void KVQualitySlider::refresh() {
  // Each label is measured again; the layout runs only if a width has changed.
  for (KVAnchorLabel* l : labels_) l->reportWidth();
  update();
}

// Without a getter the slider stands at the lower bound.
int KVQualitySlider::value() const { return inputs_.value.get ? inputs_.value.get() : inputs_.lower; }

QRectF KVQualitySlider::frame() const { return QRectF(contentsRect()); }

// This is how far the thumb's centre can travel. The minimum of 1 keeps the division in valueAt()
// finite on a very narrow widget.
double KVQualitySlider::usableWidth() const { return std::max(frame().width() - inputs_.metrics.thumbSize, 1.0); }

double KVQualitySlider::fraction(int v) const {
  // Subtracting as doubles avoids integer overflow with extreme bounds.
  const double span = static_cast<double>(inputs_.upper) - inputs_.lower;
  const double f = (static_cast<double>(v) - inputs_.lower) / span;
  // With equal bounds the span is 0: the bound itself gives 0/0, which is NaN and becomes 0, while
  // a larger value gives infinity and is clamped to 1.
  if (std::isnan(f)) return 0.0;
  return std::clamp(f, 0.0, 1.0);
}

// With a frame 216 wide and a thumb of 16, the usable width is 200, so a value halfway through the
// range lies at 8 + 100 = 108.
double KVQualitySlider::centreX(int v) const { return inputs_.metrics.thumbSize / 2 + usableWidth() * fraction(v); }

double KVQualitySlider::thumbLeft() const { return usableWidth() * fraction(value()); }

double KVQualitySlider::trackTop() const { return (inputs_.metrics.bandHeight - inputs_.metrics.trackHeight) / 2; }

double KVQualitySlider::labelTop() const {
  // From the track downwards come a gap of 3, the ticks and a gap of 4. A band of 20, a track of 6
  // and ticks 4 high give 7 + 6 + 3 + 4 + 4 = 24.
  return trackTop() + inputs_.metrics.trackHeight + 3 + inputs_.metrics.tickSize.height() + 4;
}

int KVQualitySlider::valueAt(double x) const {
  // This reverses centreX(). With a frame of 216, a thumb of 16 and the range 1 to 100, x = 108
  // gives 0.5; 99 * 0.5 = 49.5 rounds to 50, so the value is 51. Positions beyond either end give
  // the bounds.
  const double g = std::clamp((x - inputs_.metrics.thumbSize / 2) / usableWidth(), 0.0, 1.0);
  const double span = static_cast<double>(inputs_.upper) - inputs_.lower;
  return static_cast<int>(inputs_.lower + std::round(span * g));
}

double KVQualitySlider::labelLeft(int anchorValue) const {
  const double W = frame().width();
  const double m = centreX(anchorValue);
  const auto it = labelWidths_.find(anchorValue);
  const double w = it == labelWidths_.end() ? 0.0 : it->second;
  const double h = w / 2;
  // The label is centred on its anchor but kept inside the frame. With a frame of 216, an anchor
  // at 208 and a label 30 wide, the centre moves back to 201 and the label spans 186 to 216. If
  // the label is wider than the frame, the right edge wins; std::clamp would not allow such
  // crossed bounds.
  const double c = w == 0 ? m : (std::max(m, h) > W - h ? W - h : std::max(m, h));
  return c - h;
}

void KVQualitySlider::reportAnchorLabelWidths(const KVAnchorLabelWidths& widths) {
  KVAnchorLabelWidths merged = labelWidths_;
  mergeAnchorLabelWidths(merged, widths);
  // Labels report again on every show and refresh, so unchanged widths stop here without another
  // layout.
  if (merged == labelWidths_) return;
  labelWidths_ = std::move(merged);
  layoutLabels();
}

void KVQualitySlider::layoutLabels() {
  const QRectF f = frame();
  for (KVAnchorLabel* l : labels_) {
    const QSize natural = l->sizeHint();
    // labelLeft() is relative to the frame, whereas child geometry is relative to the widget,
    // hence the added offset.
    const double left = f.left() + labelLeft(l->anchorValue());
    l->setGeometry(QRect(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(f.top() + labelTop())),
                         natural.width(), natural.height()));
  }
}

QSize KVQualitySlider::sizeHint() const {
  // Without anchors there are neither ticks nor labels, and the band alone gives the height.
  const double height = inputs_.anchors.empty() ? inputs_.metrics.bandHeight : labelTop() + kLabelHeight;
  return QSize(300 + 2 * kRingMargin, static_cast<int>(std::ceil(height)) + 2 * kRingMargin);
}

QSize KVQualitySlider::minimumSizeHint() const { return QSize(60, sizeHint().height()); }

QString KVQualitySlider::accessibleValueText() const {
  const int v = value();
  const QString number = QString::number(v);
  for (const KVSliderAnchor& a : inputs_.anchors)
    if (a.value == v)
      return l10n::localizedString(QStringLiteral("desktop.components.sliderValueAnchored"), {number, a.label});
  return number;
}

void KVQualitySlider::write(int v) {
  // The old value has to be read before the setter runs. What follows relies on value() and not on
  // v, so a setter that refuses the change causes no relayout and no accessibility event.
  const int before = value();
  if (inputs_.value.set) inputs_.value.set(v);
  update();
  if (value() != before) {
    // Anchor labels change weight with the current anchor, so their widths change too.
    for (KVAnchorLabel* l : labels_) {
      if (l->anchorValue() == before || l->anchorValue() == value()) {
        l->reportWidth();
        l->update();
      }
    }
    // The labels' sizes have to follow their new weight too, not just their positions.
    layoutLabels();
    QAccessibleValueChangeEvent event(this, value());
    QAccessible::updateAccessibility(&event);
  }
}

void KVQualitySlider::setValueClamped(int v) { write(std::clamp(v, inputs_.lower, inputs_.upper)); }

void KVQualitySlider::anchorHovered(int v, bool inside) {
  const std::optional<int> before = hoveredAnchor_;
  if (inside)
    hoveredAnchor_ = v;
  else if (hoveredAnchor_ == v)
    hoveredAnchor_.reset();
  if (before == hoveredAnchor_) return;
  update();
  // Only the labels that lost or gained the hover need repainting.
  for (KVAnchorLabel* l : labels_)
    if (l->anchorValue() == before || l->anchorValue() == hoveredAnchor_) l->update();
}

std::optional<int> KVQualitySlider::anchorDotAt(QPointF p) const {
  const auto& m = inputs_.metrics;
  // Dots are painted in list order, so searching backwards finds the topmost one where hit squares
  // overlap.
  for (auto it = inputs_.anchors.rbegin(); it != inputs_.anchors.rend(); ++it) {
    const QRectF square(centreX(it->value) - m.anchorHit / 2, (m.bandHeight - m.anchorHit) / 2, m.anchorHit,
                        m.anchorHit);
    if (square.contains(p)) return it->value;
  }
  return std::nullopt;
}

void KVQualitySlider::animate(QVariantAnimation& animation, double target) {
  // The address of the animation tells which level it drives. Starting from that level lets a fade
  // reverse midway without a jump.
  const double now = &animation == &dragAnimation_ ? dragLevel_ : hoverLevel_;
  if (animation.state() == QAbstractAnimation::Running && animation.endValue().toDouble() == target) return;
  animation.stop();
  animation.setStartValue(now);
  animation.setEndValue(target);
  animation.start();
}

void KVQualitySlider::setDragging(bool dragging) {
  if (dragging == dragging_) return;
  // The flag changes the thumb's shadow at once, while its growth and halo ease in through
  // dragLevel_.
  dragging_ = dragging;
  animate(dragAnimation_, dragging_ ? 1.0 : 0.0);
}

void KVQualitySlider::drag(double x) {
  setDragging(true);
  const int v = valueAt(x);
  // Pointer moves that stay on the same value do not call the setter again.
  if (v != value()) write(v);
}

void KVQualitySlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const QPointF p = event->position() - frame().topLeft();
  if (p.y() < 0 || p.y() >= inputs_.metrics.bandHeight || p.x() < 0 || p.x() >= frame().width()) {
    // Outside the band (under it sit only the labels, which take their own clicks).
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    return;
  }
  pressedAnchor_ = anchorDotAt(p);
  pressedAt_ = p;
  // Away from the dots the thumb jumps to the pointer at once; on a dot nothing is written until
  // release or until the press turns into a drag.
  if (!pressedAnchor_) drag(p.x());
}

void KVQualitySlider::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position() - frame().topLeft();
  // Dots are hovered whatever the button does; a label's own leave event clears a label hover.
  if (const std::optional<int> dot = anchorDotAt(p))
    anchorHovered(*dot, true);
  else if (hoveredAnchor_) {
    const auto it = std::find_if(labels_.begin(), labels_.end(),
                                 [&](KVAnchorLabel* l) { return l->anchorValue() == *hoveredAnchor_; });
    if (it == labels_.end() || !(*it)->underMouse()) anchorHovered(*hoveredAnchor_, false);
  }
  // A press on a dot that moves on is a drag: the thumb often rests on a dot.
  if (pressedAnchor_ && (event->buttons() & Qt::LeftButton) &&
      (p - pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
    // The dot is forgotten here so that the release does not write its value over the dragged one.
    pressedAnchor_.reset();
    drag(p.x());
    return;
  }
  if (dragging_) drag(p.x());
}

void KVQualitySlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const QPointF p = event->position() - frame().topLeft();
  if (pressedAnchor_) {
    const std::optional<int> dot = anchorDotAt(p);
    const int pressed = *pressedAnchor_;
    pressedAnchor_.reset();
    // A press on a dot counts only if it is released on the same dot; letting go elsewhere leaves
    // the value alone.
    if (dot == pressed) write(pressed);
  }
  setDragging(false);
}

void KVQualitySlider::enterEvent(QEnterEvent*) {
  hovering_ = true;
  animate(hoverAnimation_, 1.0);
}

void KVQualitySlider::leaveEvent(QEvent*) {
  hovering_ = false;
  animate(hoverAnimation_, 0.0);
  // A label still under the pointer keeps its hover until its own leave event.
  if (hoveredAnchor_ && !std::any_of(labels_.begin(), labels_.end(), [](KVAnchorLabel* l) { return l->underMouse(); }))
    anchorHovered(*hoveredAnchor_, false);
}

void KVQualitySlider::keyPressEvent(QKeyEvent* event) {
  // Shift makes the step 10, and clamping shortens the last one: from 95 with an upper bound of
  // 100 it stops at 100.
  const int step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
  switch (event->key()) {
    case Qt::Key_Left: setValueClamped(value() - step); return;
    case Qt::Key_Right: setValueClamped(value() + step); return;
    default: QWidget::keyPressEvent(event);
  }
}

// Called by the catcher before the focus widget sees the key; true consumes it and false lets it
// travel on, for instance to keyPressEvent().
bool KVQualitySlider::onKey(int key) {
  switch (key) {
    case Qt::Key_Home: write(inputs_.lower); return true;
    case Qt::Key_End: write(inputs_.upper); return true;
    case Qt::Key_PageUp: setValueClamped(value() + 10); return true;
    case Qt::Key_PageDown: setValueClamped(value() - 10); return true;
    default: return false;
  }
}

void KVQualitySlider::focusInEvent(QFocusEvent* event) {
  // The catcher watches the whole window, so outside the slider's focus it must be off, or it
  // would take Home and End from other widgets.
  catcher_->setEnabled(true);
  update();
  QWidget::focusInEvent(event);
}

void KVQualitySlider::focusOutEvent(QFocusEvent* event) {
  catcher_->setEnabled(false);
  update();
  QWidget::focusOutEvent(event);
}

void KVQualitySlider::resizeEvent(QResizeEvent*) { layoutLabels(); }

void KVQualitySlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF f = frame();
  const bool dark = currentScheme() == ColorScheme::dark;
  const auto& m = inputs_.metrics;
  const double W = f.width();
  const double y0 = trackTop();
  const double t = thumbLeft();
  // From here on coordinates are relative to the frame, as in the mouse handlers.
  p.translate(f.topLeft());

  // Track and its filled part.
  const double r = m.trackHeight / 2;
  p.setPen(QPen(dark ? KVColorValue::white(0.94, 0.10).color() : cachedHexColor("#E9EEF5"), 1));
  p.setBrush(pickHex("#EFF3F9", "#212C3A"));
  // The half-unit inset keeps the 1 wide outline inside the track, and the radius shrinks to
  // match.
  p.drawRoundedRect(QRectF(0, y0, W, m.trackHeight).adjusted(0.5, 0.5, -0.5, -0.5), r - 0.5, r - 0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(brandGradient());
  // The fill ends at the thumb's centre, so its rounded end is covered by the thumb.
  p.drawRoundedRect(QRectF(0, y0, t + m.thumbSize / 2, m.trackHeight), r, r);

  if (!inputs_.anchors.empty()) {
    p.setBrush(restingStroke());
    for (int tick : kTicks)
      p.drawRect(QRectF(centreX(tick) - m.tickSize.width() / 2, y0 + m.trackHeight + 3, m.tickSize.width(),
                        m.tickSize.height()));
  }

  // Anchor dots.
  for (const KVSliderAnchor& a : inputs_.anchors) {
    const bool current = isCurrent(a.value);
    const bool hovered = hoveredAnchor_ == a.value;
    const QColor fill = current ? accent() : pickHex("#FFFFFF", "#131A24");
    // Hovering changes only the outline; the accent fill is kept for the current anchor.
    const QColor stroke = current || hovered ? accent() : restingStroke();
    p.setPen(QPen(stroke, 1.5));
    p.setBrush(fill);
    const QPointF c(centreX(a.value), m.bandHeight / 2);
    p.drawEllipse(c, m.anchorDotSize / 2, m.anchorDotSize / 2);
  }

  // The thumb with its halo and shadow, grown while dragged or hovered.
  const QPointF centre(t + m.thumbSize / 2, m.bandHeight / 2);
  if (dragLevel_ > 0) {
    // The halo fades with the drag level, and the opacity must return to 1 before the thumb is
    // drawn.
    p.setOpacity(dragLevel_);
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? KVColorValue::hexOpacity("#44B4DC", 0.12).color() : cachedHexColor("#EAF3FF"));
    p.drawEllipse(centre, (m.thumbSize + 10) / 2, (m.thumbSize + 10) / 2);
    p.setOpacity(1);
  }
  // The larger effect wins instead of adding up: fully dragged and hovered gives 1.1, hovered
  // alone 1.05.
  const double scale = 1.0 + std::max(0.1 * dragLevel_, 0.05 * hoverLevel_);
  const double side = m.thumbSize * scale;
  const QRectF thumb(centre.x() - side / 2, centre.y() - side / 2, side, side);
  const KVShadowList shadow{dragging_ ? KVShadowSpec{QColor::fromRgbF(0, 0, 0, 0.18f), 4, 0, 1}
                                      : KVShadowSpec{QColor::fromRgbF(0, 0, 0, 0.12f), 2, 0, 1}};
  paintTokenShadow(p, thumb, side / 2, shadow, ColorScheme::light);
  p.setPen(QPen(restingStroke(), 1));
  p.setBrush(Qt::white);
  p.drawEllipse(thumb.adjusted(0.5, 0.5, -0.5, -0.5));

  if (hasFocus()) {
    p.setPen(QPen(accent(), 2));
    p.setBrush(Qt::NoBrush);
    // The ring reaches 5 beyond the frame, 4 plus half of its 2 wide pen, so the margins have to
    // leave that much room.
    p.drawRoundedRect(QRectF(-4, -4, W + 8, f.height() + 8), 6, 6);
  }
}

}  // namespace kelvane::ui
