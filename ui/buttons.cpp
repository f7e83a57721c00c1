/*
 * Implements a filled primary button and an outlined secondary one, plus two painting helpers for
 * half-transparent layers and spinners. Each button keeps an Inputs value; its row function turns
 * that into a LabelRow, which sizeHint measures and painting places, so both see the same fonts
 * and spacing. Hover callbacks start short animations whose value handlers store a level and
 * request a repaint, and the paint code reads only that stored level. Clicks reach the owner
 * through the action in Inputs.
 */
#include "buttons.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "color_value.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane::ui {

namespace {

constexpr double kSpinnerSize = 16.0;

QColor hex(const char* text) { return cachedHexColor(text); }

// Reads the scheme at each call, so a scheme switch shows at the next paint.
QColor pickHex(const char* light, const char* dark) { return hex(pick(currentScheme(), light, dark)); }

// One row of an optional leading element and a title, measured and drawn the same way.
struct LabelRow {
  double leadSize = 0.0;  // 0: nothing before the title
  double spacing = 0.0;
  QFont font;
  QString title;

  double width() const { return (leadSize > 0 ? leadSize + spacing : 0.0) + textWidth(title, font); }

  // Lays the row out centred in `rect`; returns the leading element's square and the title's box.
  std::pair<QRectF, QRectF> place(const QRectF& rect) const {
    // When space is short only the title shrinks, while the leading element keeps its size. In a
    // rect 100 wide starting at 0, a lead of 16, spacing of 8 and a title of 40 total 64: the lead
    // starts at 18 and the title at 42.
    const double total = std::min(width(), rect.width());
    double x = rect.center().x() - total / 2;
    QRectF lead;
    if (leadSize > 0) {
      lead = QRectF(x, rect.center().y() - leadSize / 2, leadSize, leadSize);
      x += leadSize + spacing;
    }
    const double titleWidth = total - (leadSize > 0 ? leadSize + spacing : 0.0);
    return {lead, QRectF(x, rect.top(), std::max(0.0, titleWidth), rect.height())};
  }
};

QEasingCurve liftCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // Qt expects the last segment of a spline curve to end at (1, 1).
  curve.addCubicBezierSegment(QPointF(0.32, 0.72), QPointF(0.32, 1.0), QPointF(1.0, 1.0));
  return curve;
}

}  // namespace

void paintAsLayer(QPainter& painter, const QWidget* widget, double opacity,
                  const std::function<void(QPainter&)>& paint) {
  const double ratio = widget->devicePixelRatioF();
  // The layer is sized in device pixels but painted in logical ones: a 100 x 40 widget at ratio 2
  // gets a 200 x 80 image, and `paint` still uses widget coordinates. Fading the finished layer,
  // not each shape, keeps the capsule from showing through its title.
  QImage layer((QSizeF(widget->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  // A new QImage holds uninitialised pixels, so it must be cleared before anything is blended into
  // it.
  layer.fill(Qt::transparent);
  {
    // The inner scope ends this painter before the layer is drawn, so the image is no longer being
    // painted on when it is read.
    QPainter lp(&layer);
    lp.setRenderHint(QPainter::Antialiasing);
    paint(lp);
  }
  painter.save();
  painter.setOpacity(opacity);
  painter.drawImage(QPointF(0, 0), layer);
  painter.restore();
}

void paintSpinner(QPainter& painter, const QRectF& rect, const QColor& color, double degrees) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double width = std::max(1.5, rect.width() / 8);
  // A pen straddles its path, so the ring moves in by half the pen width to keep the stroke inside
  // `rect`. For a 16-pixel square the pen is 2 wide and the ring 14 across.
  const QRectF ring = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  QColor track = color;
  track.setAlphaF(color.alphaF() * 0.3f);
  painter.setPen(QPen(track, width));
  painter.drawEllipse(ring);
  painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  // Qt counts angles anticlockwise in 1/16 degree; the arc turns clockwise.
  painter.drawArc(ring, static_cast<int>(std::lround(-degrees * 16)), 100 * 16);
  painter.restore();
}

// ---- primary -------------------------------------------------------------------------------------

KVPrimaryButton::KVPrimaryButton(Inputs inputs, QWidget* parent) : QAbstractButton(parent), inputs_(std::move(inputs)) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Reserves room around the capsule for the glow, which would otherwise be clipped at the
  // widget's edge.
  setContentsMargins(shadowMargins(brandGlowShadow()));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  tracker_ = hoverable(this, KVHoverKind::clickable, 9999, false, [this](bool inside) {
    hovering_ = inside;
    updateLift();
  });
  liftAnimation_.setDuration(140);
  liftAnimation_.setEasingCurve(liftCurve());
  connect(&liftAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    lift_ = v.toDouble();
    update();
  });
  spinAnimation_.setStartValue(0.0);
  // 360 degrees looks the same as 0, so the endless loop has no visible jump.
  spinAnimation_.setEndValue(360.0);
  spinAnimation_.setDuration(900);
  spinAnimation_.setLoopCount(-1);
  connect(&spinAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    spin_ = v.toDouble();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (inputs_.action && !inactive()) inputs_.action();
  });
  // Has to come after the tracker is assigned, because applyInputs uses it.
  applyInputs();
}

void KVPrimaryButton::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  applyInputs();
}

void KVPrimaryButton::applyInputs() {
  setText(inputs_.title);
  setEnabled(!inactive());
  tracker_->setKind(inactive() ? KVHoverKind::locked : KVHoverKind::clickable);
  // A button that turns inactive under the pointer gets no hover change, so its lift is brought
  // back down here.
  updateLift();
  if (inputs_.loading)
    spinAnimation_.start();
  else
    spinAnimation_.stop();
  updateGeometry();
  update();
}

void KVPrimaryButton::updateLift() {
  const double target = hovering_ && !inactive() ? -1.0 : 0.0;
  // Leaves an animation alone if it already heads for the target, and a resting button that is
  // already there, so repeated setInputs calls do not restart the movement.
  if (liftAnimation_.state() == QAbstractAnimation::Running ? liftAnimation_.endValue().toDouble() == target
                                                            : lift_ == target)
    return;
  liftAnimation_.stop();
  // Starting from the current lift avoids a jump on reversal: if the pointer leaves at -0.4, the
  // capsule sinks from -0.4 to 0. Negative values move it up.
  liftAnimation_.setStartValue(lift_);
  liftAnimation_.setEndValue(target);
  liftAnimation_.start();
}

namespace {
LabelRow primaryRow(const KVPrimaryButton::Inputs& in) {
  const double fontSize = in.compact ? 13 : 16;
  LabelRow row;
  row.font = uiFont(fontSize, QFont::DemiBold);
  row.title = in.title;
  row.spacing = in.compact ? 4 : 8;
  // The spinner takes the symbol's place instead of joining it. In a compact button it is 16 wide
  // against the symbol's 13, so a switch to loading can change the width, and applyInputs
  // therefore updates the geometry.
  if (in.loading)
    row.leadSize = kSpinnerSize;
  else if (in.systemImage)
    row.leadSize = fontSize;
  return row;
}
}  // namespace

QSize KVPrimaryButton::sizeHint() const {
  const QMargins m = contentsMargins();
  const double padding = inputs_.compact ? 16 : 24;
  const double height = inputs_.compact ? 28 : 44;
  // The margins are added outside the capsule, so the widget is larger than the 28 or 44 pixels of
  // visible height.
  return QSize(static_cast<int>(std::ceil(primaryRow(inputs_).width() + 2 * padding)) + m.left() + m.right(),
               static_cast<int>(height) + m.top() + m.bottom());
}

bool KVPrimaryButton::hitButton(const QPoint& pos) const {
  const QRectF r = capsuleRect();
  QPainterPath capsule;
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  // Tests the pixel's centre against the rounded shape, so clicks in the glow margins or outside
  // the round ends do not count. The lift is not applied here, which keeps the clickable area
  // still while the capsule rises.
  return capsule.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void KVPrimaryButton::paintCapsule(QPainter& p, const QRectF& shape) {
  const double radius = shape.height() / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(brandGradient());
  p.drawRoundedRect(shape, radius, radius);

  // Must match the padding in sizeHint, or the row would no longer fit the width that was measured
  // for it.
  const double padding = inputs_.compact ? 16 : 24;
  const LabelRow row = primaryRow(inputs_);
  const auto [lead, titleBox] = row.place(shape.adjusted(padding, 0, -padding, 0));
  const QColor foreground = onBrandColor();
  if (inputs_.loading)
    paintSpinner(p, lead, foreground, spin_);
  else if (inputs_.systemImage)
    paintSymbol(p, *inputs_.systemImage, lead, foreground);
  p.setPen(foreground);
  drawOneLine(p, titleBox, row.title, row.font, Qt::AlignLeft | Qt::AlignVCenter);
}

void KVPrimaryButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = capsuleRect().translated(0, lift_);
  if (!dimmed()) {
    // The glow goes first so that the capsule covers its middle, and it uses the lifted shape so
    // that both move together. The dimmed path below draws no glow.
    paintTokenShadow(p, shape, shape.height() / 2, brandGlowShadow(), currentScheme());
    paintCapsule(p, shape);
    return;
  }
  // Dimmed: the whole button at half opacity, as one layer.
  paintAsLayer(p, this, 0.5, [&](QPainter& lp) { paintCapsule(lp, shape); });
}

// ---- secondary -----------------------------------------------------------------------------------

namespace {
LabelRow secondaryRow(const KVSecondaryButton::Inputs& in) {
  const double fontSize = in.compact ? 13 : 14;
  LabelRow row;
  row.font = uiFont(fontSize, QFont::Medium);
  row.title = in.title;
  row.spacing = 4;
  // The symbol's square follows the font size, 13 or 14; without a symbol the lead stays 0 and
  // `spacing` is not counted.
  if (in.systemImage) row.leadSize = fontSize;
  return row;
}
}  // namespace

KVSecondaryButton::KVSecondaryButton(Inputs inputs, QWidget* parent)
    : QAbstractButton(parent), inputs_(std::move(inputs)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  tracker_ = hoverable(this, KVHoverKind::clickable, 8, false, [this](bool inside) {
    hovering_ = inside;
    // Restarts from the level reached so far, so a quick enter and leave fades back without a
    // flash.
    hoverAnimation_.stop();
    hoverAnimation_.setStartValue(hoverLevel_);
    hoverAnimation_.setEndValue(inside ? 1.0 : 0.0);
    hoverAnimation_.start();
  });
  hoverAnimation_.setDuration(140);
  hoverAnimation_.setEasingCurve(easeOutCurve());
  connect(&hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    hoverLevel_ = v.toDouble();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (inputs_.action) inputs_.action();
  });
  // The parameter is taken by value, so this passes a copy and `inputs_` is not moved into itself.
  setInputs(inputs_);
}

void KVSecondaryButton::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  // Painting uses `inputs_.title`; this keeps the text of the Qt base class, which accessibility
  // tools can read, in step with it.
  setText(inputs_.title);
  updateGeometry();
  update();
}

QSize KVSecondaryButton::sizeHint() const {
  const double padding = inputs_.compact ? 12 : 16;
  const double height = inputs_.compact ? 28 : 36;
  return QSize(static_cast<int>(std::ceil(secondaryRow(inputs_).width() + 2 * padding)), static_cast<int>(height));
}

void KVSecondaryButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = contentsRect();
  const ColorScheme scheme = currentScheme();
  QPainterPath clip;
  clip.addRoundedRect(shape, 8, 8);
  // The clip stays on for the rest of the paint, so the label and border are also kept within the
  // rounded corners.
  p.setClipPath(clip);
  p.fillPath(clip, pickHex("#FFFFFF", "#131A24"));

  const double padding = inputs_.compact ? 12 : 16;
  const LabelRow row = secondaryRow(inputs_);
  const auto [lead, titleBox] = row.place(shape.adjusted(padding, 0, -padding, 0));
  const QColor text =
      inputs_.role == KVButtonRole::destructive ? pickHex("#D92D20", "#F97066") : pickHex("#1B2532", "#EAF0F7");
  if (inputs_.systemImage) paintSymbol(p, *inputs_.systemImage, lead, text);
  p.setPen(text);
  drawOneLine(p, titleBox, row.title, row.font, Qt::AlignLeft | Qt::AlignVCenter);

  // The border fades towards the hover colour.
  const QColor rest = scheme == ColorScheme::dark ? KVColorValue::white(0.94, 0.18).color() : hex("#D2DAE6");
  const QColor hover = KVColorValue::hexOpacity(pick(scheme, "#2767D6", "#44B4DC"), 0.4).color();
  // Linear blend, applied to each channel and to alpha: level 0 gives the rest colour and 1 the
  // hover colour. At level 0.25, a channel going from 0.2 to 0.6 becomes 0.3.
  const auto mix = [t = hoverLevel_](double a, double b) { return a + (b - a) * t; };
  const QColor border = QColor::fromRgbF(
      static_cast<float>(mix(rest.redF(), hover.redF())), static_cast<float>(mix(rest.greenF(), hover.greenF())),
      static_cast<float>(mix(rest.blueF(), hover.blueF())), static_cast<float>(mix(rest.alphaF(), hover.alphaF())));
  p.setPen(QPen(border, 1));
  p.setBrush(Qt::NoBrush);
  // Inset by half the 1-pixel pen, with the radius cut from 8 to 7.5 to match, so the outer edge
  // of the border follows the filled shape. Drawn last, it lies over the fill.
  p.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

}  // namespace kelvane::ui
