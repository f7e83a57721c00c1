/*
 * Draws a row of exclusive segments and keeps it in step with a bound value. The control paints
 * the track and the raised fill, while its child buttons paint only icon, label and chip on top. A
 * click writes the value through the subclass, then reads the selected index back and passes it to
 * the buttons, whose selected flags are the targets of the fill animation. Button, level and
 * start-level vectors share one index and must keep equal lengths.
 */
#include "segmented.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "color_value.h"
#include "shadow.h"
#include "spring.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane::ui {

namespace {

// The segment radius is the track radius less the padding, 8 - 2 = 6, which keeps both curves
// concentric.
constexpr double kTrackRadius = 8;
constexpr double kSegmentRadius = 6;
constexpr int kPadding = 2;
constexpr double kHorizontalPadding = 12;
constexpr double kChipPadding = 7;
constexpr double kIconSize = 12;

QColor pickHex(const char* light, const char* dark) { return cachedHexColor(pick(currentScheme(), light, dark)); }

QFont chipFont() { return uiFont(11, QFont::DemiBold, true); }

// Both the size hint and the painting use this width, so the chip gets exactly the room reserved
// for it.
double chipWidth(const QString& chip) { return std::ceil(textWidth(chip, chipFont())) + 2 * kChipPadding; }

// A segment speaks as a button, selected or not; the control is their group.
class SegmentAccessible : public QAccessibleWidget {
 public:
  explicit SegmentAccessible(KVSegmentButton* button) : QAccessibleWidget(button, QAccessible::Button) {}
  KVSegmentButton* button() const { return static_cast<KVSegmentButton*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return button()->spokenLabel();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = button()->selected();
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // Going through click() sends an assistive press down the same signal path as a mouse click.
    if (name == pressAction()) button()->click();
  }
};

// Qt may ask again with base class names, so each branch answers for one name only. KVSegmented
// declares no Q_OBJECT, so its instances report the base's class name here. A null result leaves
// the object to other factories.
QAccessibleInterface* segmentedAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(KVSegmentButton::staticMetaObject.className()))
    if (auto* b = qobject_cast<KVSegmentButton*>(object)) return new SegmentAccessible(b);
  if (auto* control = qobject_cast<KVSegmentedBase*>(object);
      control && className == QLatin1String(control->metaObject()->className()))
    return new QAccessibleWidget(control, QAccessible::Grouping);
  return nullptr;
}

void installAccessibleFactory() {
  // The static initialiser runs once per process, however many controls are built.
  static const bool installed = (QAccessible::installFactory(segmentedAccessibleFactory), true);
  (void)installed;
}

const KVShadowList& selectedShadow() {
  static const KVShadowList list{{QColor::fromRgbF(0, 0, 0, 0.06f), 1, 0, 1}};
  return list;
}

}  // namespace

// ---- one segment ---------------------------------------------------------------------------------

KVSegmentButton::KVSegmentButton(Content content, bool compact, KVSegmentedBase* control)
    : QAbstractButton(control), content_(std::move(content)), compact_(compact) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
  setText(content_.label);
  // setSelected() uses the tracker without a null check, so it has to exist before the first
  // selection.
  tracker_ = hoverable(this, KVHoverKind::clickable, kSegmentRadius, true);
}

void KVSegmentButton::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  tracker_->setHighlight(!selected_);
  // The selected label is semi-bold and may be wider, so the layout must ask for the size hint
  // again.
  updateGeometry();
  update();
  QAccessible::State changed;
  // In this event a set flag means "this state changed", not its new value, so it is true on
  // deselection too.
  changed.selected = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

QFont KVSegmentButton::labelFont() const { return uiFont(fontSize(), selected_ ? QFont::DemiBold : QFont::Normal); }

// Adds up the same parts that paintEvent() lays out, so the two must change together. A regular
// segment with a 40-wide label and an icon gets 40 + 12 + 4 + 24 = 80 by 32.
QSize KVSegmentButton::sizeHint() const {
  double width = std::ceil(textWidth(content_.label, labelFont()));
  if (content_.icon) width += kIconSize + spacing();
  if (content_.chip) width += spacing() + chipWidth(*content_.chip);
  return QSize(static_cast<int>(std::ceil(width + 2 * kHorizontalPadding)), compact_ ? 28 : 32);
}

bool KVSegmentButton::hitButton(const QPoint& pos) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kSegmentRadius, kSegmentRadius);
  // Tests the pixel's centre, so corner pixels outside the curve don't count: (0, 0) lies about
  // 7.8 from the arc's centre, beyond the radius of 6.
  return shape.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void KVSegmentButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor text = selected_ ? pickHex("#1B2532", "#EAF0F7") : pickHex("#5B6B82", "#A6B2C4");
  const QFont font = labelFont();
  double x = kHorizontalPadding;
  const double mid = height() / 2.0;
  if (content_.icon) {
    paintSymbol(p, *content_.icon, QRectF(x, mid - kIconSize / 2, kIconSize, kIconSize), text);
    x += kIconSize + spacing();
  }
  const double labelWidth = std::ceil(textWidth(content_.label, font));
  p.setPen(text);
  drawOneLine(p, QRectF(x, 0, labelWidth, height()), content_.label, font, Qt::AlignLeft | Qt::AlignVCenter);
  x += labelWidth;
  if (content_.chip) {
    x += spacing();
    const QRectF chip(x, mid - 9, chipWidth(*content_.chip), 18);
    const bool dark = currentScheme() == ColorScheme::dark;
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? KVColorValue::hexOpacity("#44B4DC", 0.20).color() : cachedHexColor("#D5E8FF"));
    p.drawRoundedRect(chip, 4, 4);
    p.setPen(pickHex("#194A9F", "#8AC2F5"));
    drawOneLine(p, chip, *content_.chip, chipFont());
  }
}

// ---- the control ---------------------------------------------------------------------------------

KVSegmentedBase::KVSegmentedBase(QWidget* parent) : QWidget(parent) {
  installAccessibleFactory();
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  row->setSpacing(2);
  // Ties the control's size to the layout's hint, so it follows when a segment's width changes.
  row->setSizeConstraint(QLayout::SetFixedSize);
  fillAnimation_.setDuration(220);
  fillAnimation_.setEasingCurve(easeInOutCurve());
  fillAnimation_.setStartValue(0.0);
  fillAnimation_.setEndValue(1.0);
  // Each tick blends from the stored start level to the target: at 0.25 a segment losing the
  // selection shows 0.75 of the fill and the one gaining it 0.25.
  connect(&fillAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    const double t = v.toDouble();
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
      const double target = buttons_[i]->selected() ? 1.0 : 0.0;
      fillLevels_[i] = fillFrom_[i] + (target - fillFrom_[i]) * t;
    }
    update();
  });
}

// Calls the virtual selectedIndex() through syncSelection(), so a subclass must have its options
// and binding in place first.
void KVSegmentedBase::rebuild(const std::vector<KVSegmentButton::Content>& contents, bool compact) {
  fillAnimation_.stop();
  for (KVSegmentButton* b : buttons_) delete b;
  buttons_.clear();
  for (std::size_t i = 0; i < contents.size(); ++i) {
    auto* b = new KVSegmentButton(contents[i], compact, this);
    // The captured index stays valid because buttons are never reordered, only replaced together.
    connect(b, &QAbstractButton::clicked, this, [this, i] { clicked(static_cast<int>(i)); });
    layout()->addWidget(b);
    buttons_.push_back(b);
  }
  // Sized before syncSelection(), which writes a level for every button.
  fillLevels_.assign(buttons_.size(), 0.0);
  fillFrom_ = fillLevels_;
  syncSelection(false);
  updateGeometry();
}

void KVSegmentedBase::refresh() { syncSelection(false); }

// The selection is read back rather than assumed from the index, so if the binding keeps its old
// value, the old segment stays selected.
void KVSegmentedBase::clicked(int index) {
  write(index);
  syncSelection(true);
}

void KVSegmentedBase::syncSelection(bool animate) {
  const int selected = selectedIndex();
  // An index of -1 matches no button and deselects them all.
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(static_cast<int>(i) == selected);
  fillAnimation_.stop();
  if (animate) {
    // Starting from the levels now on screen lets a click during a running fade continue without a
    // jump.
    fillFrom_ = fillLevels_;
    fillAnimation_.start();
  } else {
    for (std::size_t i = 0; i < buttons_.size(); ++i) fillLevels_[i] = buttons_[i]->selected() ? 1.0 : 0.0;
  }
  update();
}

QSize KVSegmentedBase::sizeHint() const {
  // An empty control is the padded track alone.
  return buttons_.empty() ? QSize(2 * kPadding, 2 * kPadding) : QWidget::sizeHint();
}

void KVSegmentedBase::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath track;
  track.addRoundedRect(QRectF(rect()), kTrackRadius, kTrackRadius);
  // Keeps the segment shadows inside the rounded track.
  p.setClipPath(track);
  p.fillPath(track, pickHex("#EFF3F9", "#212C3A"));
  const QColor fill = pickHex("#FFFFFF", "#131A24");
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    if (fillLevels_[i] <= 0.0) continue;
    const QRectF shape = QRectF(buttons_[i]->geometry());
    p.setOpacity(fillLevels_[i]);
    // The light scheme is passed in both themes because the dark one would replace this faint 6%
    // shadow with a 35% black one.
    paintTokenShadow(p, shape, kSegmentRadius, selectedShadow(), ColorScheme::light);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(shape, kSegmentRadius, kSegmentRadius);
  }
}

}  // namespace kelvane::ui
