/*
 * Sizes, paints and hit-tests five kinds of button built on QAbstractButton, whose clicked signal
 * runs the action or writes the binding. The two capsule buttons build the same Row for sizeHint()
 * and for painting, so the measured width matches what is drawn. Their contents margins hold the
 * primary glow, and the capsule fills the contents rectangle. The checkbox and the switch keep no
 * checked state of their own: a click writes the opposite value to the binding, and refresh() then
 * reads it back.
 */
#include "ai_controls.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "ai_wrapped_text.h"
#include "buttons.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using aikit::whiteAt;
using ui::ColorScheme;

namespace {

QPainterPath capsulePath(const QRectF& r) {
  QPainterPath path;
  path.addRoundedRect(r, r.height() / 2, r.height() / 2);
  return path;
}

bool insideCapsule(const QRectF& r, const QPoint& pos) {
  // Tests the centre of the pixel, not its corner. In a capsule 30 high at the origin, pixel (0,
  // 0) lies about 20.5 from the arc's centre (15, 15), beyond the radius of 15, so the corner does
  // not count.
  return capsulePath(r).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

// A symbol of `symbolSize` (when given) then a one-line title, `spacing` apart, centred in `rect`.
struct Row {
  QString symbol;  // empty: none
  double symbolSize = 0;
  bool spinner = false;
  double spacing = 0;
  QFont font;
  QString title;

  bool leads() const { return spinner || !symbol.isEmpty(); }
  // The spacing counts only when something leads the title. A 12 wide symbol, a spacing of 6 and a
  // 60 wide title make 78; without the symbol the width is 60.
  double width() const { return (leads() ? symbolSize + spacing : 0.0) + ui::textWidth(title, font); }

  void paint(QPainter& p, const QRectF& rect, const QColor& color, double spin = 0) const {
    // Capped at the rectangle, so a row that is too wide starts at the left edge instead of
    // spilling out on both sides. The title then gets whatever width remains after the lead.
    const double total = std::min(width(), rect.width());
    double x = rect.center().x() - total / 2;
    if (leads()) {
      const QRectF lead(x, rect.center().y() - symbolSize / 2, symbolSize, symbolSize);
      if (spinner)
        ui::paintSpinner(p, lead, color, spin);
      else
        ui::paintSymbol(p, aiSymbolOrStandIn(symbol), lead, color);
      x += symbolSize + spacing;
    }
    p.setPen(color);
    ui::drawOneLine(p, QRectF(x, rect.top(), rect.right() - x, rect.height()), title, font,
                    Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  }
};

// Built on first use and shared by all switches. Alpha 51 of 255 makes the black 20 % opaque.
const ui::KVShadowList& knobShadow() {
  static const ui::KVShadowList list{{QColor(0, 0, 0, 51), 1.5, 0, 1}};
  return list;
}

}  // namespace

// ---- action button -------------------------------------------------------------------------------

AIActionButton::AIActionButton(Inputs inputs, QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
  // Reads the action from inputs_ at the time of the click, so setInputs() can replace it without
  // reconnecting.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (inputs_.action) inputs_.action();
  });
  setInputs(std::move(inputs));
}

void AIActionButton::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  setText(inputs_.title);
  setToolTip(inputs_.help.value_or(QString()));
  // Only a primary button reserves room for the glow. Switching between primary and plain
  // therefore changes the size hint, which updateGeometry() below reports to the layout.
  setContentsMargins(inputs_.primary ? ui::shadowMargins(ui::brandGlowShadow()) : QMargins());
  updateGeometry();
  update();
}

namespace {
Row actionRow(const AIActionButton::Inputs& in) {
  Row row;
  row.symbol = in.icon.value_or(QString());
  row.symbolSize = 12;
  row.spacing = 6;
  row.font = ui::uiFont(12.5, QFont::DemiBold);
  row.title = in.title;
  return row;
}
}  // namespace

QSize AIActionButton::sizeHint() const {
  const QMargins m = contentsMargins();
  // The 22 is the 11 of padding on each side that paintEvent() takes off again; change both
  // together. A row 78.3 wide gives 100.3, rounded up to 101 so that the title is not cut, plus
  // the margins.
  return {static_cast<int>(std::ceil(actionRow(inputs_).width() + 22)) + m.left() + m.right(),
          30 + m.top() + m.bottom()};
}

QColor AIActionButton::foregroundColor() const {
  const ColorScheme s = ui::currentScheme();
  if (inputs_.primary) return Qt::white;
  return hovering_ ? hexIn(s, "#2767D6", "#44B4DC") : hexIn(s, "#5B6B82", "#A6B2C4");
}

// Clicks in the glow's margins or outside the rounded ends do not press the button.
bool AIActionButton::hitButton(const QPoint& pos) const { return insideCapsule(capsuleRect(), pos); }

void AIActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const QRectF shape = capsuleRect();
  const double radius = shape.height() / 2;
  if (inputs_.primary) {
    // The shadow goes first so that the gradient capsule covers its middle.
    ui::paintTokenShadow(p, shape, radius, ui::brandGlowShadow(), s);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::brandGradient());
    p.drawRoundedRect(shape, radius, radius);
  } else {
    const QColor fill = hovering_ ? (s == ColorScheme::dark ? hexAt("#44B4DC", 0.12) : ui::cachedHexColor("#EAF3FF"))
                                  : (s == ColorScheme::dark ? hexAt("#131A24", 0.82) : whiteAt(1, 0.86));
    const QColor border = hovering_ ? aiBluePale() : aikit::hairline(s);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(shape, radius, radius);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    // A 1 px pen straddles its path, so the outline is inset by half a pixel to stay within the
    // fill. A capsule 30 high gets an outline path 29 high with a radius of 14.5.
    const QRectF inner = shape.adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
  }
  actionRow(inputs_).paint(p, shape.adjusted(11, 0, -11, 0), foregroundColor());
}

// ---- dialog button -------------------------------------------------------------------------------

AIDialogButton::AIDialogButton(Inputs inputs, QWidget* parent) : QAbstractButton(parent), inputs_(std::move(inputs)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false);
  spinAnimation_.setStartValue(0.0);
  spinAnimation_.setEndValue(360.0);
  spinAnimation_.setDuration(900);
  // Loops until stopped, one turn from 0 to 360 every 900 ms. Each step stores spin_ and repaints.
  spinAnimation_.setLoopCount(-1);
  connect(&spinAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    spin_ = v.toDouble();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    // Checks the state again although applyInputs() also disables the widget, so a clicked signal
    // alone cannot run the action of an inert button.
    if (inputs_.action && !inputs_.disabled && !inputs_.loading) inputs_.action();
  });
  // Must come after the tracker is created, because applyInputs() calls tracker_->setKind().
  applyInputs();
}

void AIDialogButton::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  applyInputs();
}

void AIDialogButton::applyInputs() {
  setText(inputs_.title);
  setEnabled(!inputs_.disabled && !inputs_.loading);
  tracker_->setKind(inputs_.disabled ? ui::KVHoverKind::locked : ui::KVHoverKind::clickable);
  // The glow's room is kept whether or not it is drawn, so that a button does not move when it
  // becomes enabled.
  setContentsMargins(inputs_.kind == Kind::primary ? ui::shadowMargins(ui::brandGlowShadow()) : QMargins());
  // start() does nothing on a running animation, so new inputs that are still loading do not make
  // the spinner jump back.
  if (inputs_.loading)
    spinAnimation_.start();
  else
    spinAnimation_.stop();
  updateGeometry();
  update();
}

namespace {
// While loading, the spinner takes the icon's place. A button with an icon grows by 1 (14 instead
// of 13), while one without grows by 21, the spinner plus the spacing of 7, so applyInputs() has
// to call updateGeometry().
Row dialogRow(const AIDialogButton& b) {
  const AIDialogButton::Inputs& in = b.inputs();
  Row row;
  row.spinner = in.loading;
  row.symbol = in.loading ? QString() : in.icon.value_or(QString());
  row.symbolSize = in.loading ? 14 : 13;
  row.spacing = 7;
  row.font = ui::uiFont(b.fontSize(), QFont::DemiBold);
  row.title = in.title;
  return row;
}
}  // namespace

QSize AIDialogButton::sizeHint() const {
  const QMargins m = contentsMargins();
  // The height also selects the font and the padding. At 36 the text is 12.5 with 12 on each side;
  // at 44 it is 13.5 with 18 on each side.
  return {static_cast<int>(std::ceil(dialogRow(*this).width() + 2 * horizontalPadding())) + m.left() + m.right(),
          static_cast<int>(std::lround(inputs_.height)) + m.top() + m.bottom()};
}

bool AIDialogButton::hitButton(const QPoint& pos) const { return insideCapsule(capsuleRect(), pos); }

// Draws with the painter it is given, so that paintEvent() can send it either straight to the
// widget or into a half-opaque layer. The glow is not part of it.
void AIDialogButton::paintCapsule(QPainter& p, const QRectF& shape) {
  const ColorScheme s = ui::currentScheme();
  const double radius = shape.height() / 2;
  p.setPen(Qt::NoPen);
  switch (inputs_.kind) {
    case Kind::primary: p.setBrush(ui::brandGradient()); break;
    case Kind::secondary: p.setBrush(hexIn(s, "#FFFFFF", "#131A24")); break;
    case Kind::danger: p.setBrush(hexIn(s, "#D92D20", "#F97066")); break;
  }
  p.drawRoundedRect(shape, radius, radius);
  QColor text = Qt::white;
  QColor spinner = Qt::white;
  if (inputs_.kind == Kind::secondary) {
    p.setPen(QPen(s == ColorScheme::dark ? whiteAt(0.94, 0.18) : ui::cachedHexColor("#D2DAE6"), 1));
    p.setBrush(Qt::NoBrush);
    const QRectF inner = shape.adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    text = aikit::primaryText(s);
    spinner = aikit::secondaryText(s);
  }
  const double pad = horizontalPadding();
  const Row row = dialogRow(*this);
  if (inputs_.loading) {
    // The spinner takes its own tint, the title the text colour.
    const double total = std::min(row.width(), shape.width() - 2 * pad);
    const double x = shape.center().x() - total / 2;
    ui::paintSpinner(p, QRectF(x, shape.center().y() - row.symbolSize / 2, row.symbolSize, row.symbolSize), spinner,
                     spin_);
    p.setPen(text);
    ui::drawOneLine(
        p, QRectF(x + row.symbolSize + row.spacing, shape.top(), total - row.symbolSize - row.spacing, shape.height()),
        row.title, row.font, Qt::AlignLeft | Qt::AlignVCenter, 1.0);
    return;
  }
  row.paint(p, shape.adjusted(pad, 0, -pad, 0), text);
}

void AIDialogButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = capsuleRect();
  // casting() ignores loading, so a primary button keeps its glow while it spins.
  if (casting()) ui::paintTokenShadow(p, shape, shape.height() / 2, ui::brandGlowShadow(), ui::currentScheme());
  // Tests the input and not isEnabled(), which is also false while loading; a loading button must
  // stay at full opacity.
  if (!inputs_.disabled) {
    paintCapsule(p, shape);
    return;
  }
  // Disabled: at half opacity, as one layer.
  ui::paintAsLayer(p, this, 0.5, [&](QPainter& lp) { paintCapsule(lp, shape); });
}

// ---- link ----------------------------------------------------------------------------------------

AILinkButton::AILinkButton(Inputs inputs, QWidget* parent) : QAbstractButton(parent), inputs_(std::move(inputs)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setText(inputs_.title);
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 4, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (inputs_.action) inputs_.action();
  });
}

QSize AILinkButton::sizeHint() const {
  // Measured without the underline. Hovering changes only the decoration, not the text's width, so
  // it needs a repaint but no new layout.
  const QFont font = ui::uiFont(inputs_.size, QFont::DemiBold);
  return {static_cast<int>(std::ceil(ui::textWidth(inputs_.title, font))),
          static_cast<int>(std::ceil(QFontMetricsF(font).height()))};
}

void AILinkButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font = ui::uiFont(inputs_.size, QFont::DemiBold);
  font.setUnderline(hovering_);
  p.setPen(aikit::linkBlue(ui::currentScheme()));
  ui::drawOneLine(p, rect(), inputs_.title, font, Qt::AlignLeft | Qt::AlignVCenter, 1.0);
}

// ---- checkbox ------------------------------------------------------------------------------------

namespace {
constexpr double kBox = 18;
constexpr double kBoxGap = 8;
// The title size and line spacing are used for measuring as well as painting; the two must agree
// or wrapped text will not fit the height given by heightForWidth().
constexpr double kTitleSize = 13;
constexpr double kTitleLineSpacing = 3;
}  // namespace

AICheckbox::AICheckbox(Inputs inputs, QWidget* parent) : QAbstractButton(parent), inputs_(std::move(inputs)) {
  aikit::installAccessibleValues();
  aikit::setAccessibleValue(this, QString());
  setAttribute(Qt::WA_TranslucentBackground);
  // A wrapping title can take the width it is offered and derives its height from it, while a
  // one-line title keeps its size hint. This is decided once, here in the constructor.
  QSizePolicy policy(inputs_.multiline ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
  policy.setHeightForWidth(inputs_.multiline);
  setSizePolicy(policy);
  setText(inputs_.title);
  setAccessibleName(inputs_.title);
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 4, false);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The widget is not checkable in Qt's sense; the binding alone holds the value. If the setter
    // leaves the value as it was, refresh() shows the old state again. Without a getter isOn() is
    // false, so each click writes true.
    if (inputs_.isOn.set) inputs_.isOn.set(!isOn());
    refresh();
  });
  refresh();
}

// Updates the value for assistive technologies along with the picture. Call it after changing the
// bound value elsewhere, as nothing here watches the binding.
void AICheckbox::refresh() {
  aikit::setAccessibleValue(this, l10n::localizedString(isOn() ? QStringLiteral("desktop.aiimage.a11y.checked")
                                                               : QStringLiteral("desktop.aiimage.a11y.unchecked")));
  update();
}

QRectF AICheckbox::boxRect() const {
  // With several lines the box stays at the top beside the first line instead of being centred on
  // the whole text. A single line centres it: a height of 24 puts it at y = 3.
  if (inputs_.multiline) return {0, 1, kBox, kBox};
  return {0, (height() - kBox) / 2, kBox, kBox};
}

int AICheckbox::heightForWidth(int width) const {
  if (!inputs_.multiline) return sizeHint().height();
  // A width of 200 leaves 174 for the text. Widths of 27 or less are held at 1, so the wrapping
  // never gets a zero or negative width.
  const double textWidth = std::max(1.0, width - kBox - kBoxGap);
  const QSizeF text = wrappedTextSize(inputs_.title, ui::uiFont(kTitleSize), textWidth, kTitleLineSpacing);
  // The box starts at y = 1 when wrapping, so its lower edge needs 19 even if the text is shorter.
  return static_cast<int>(std::ceil(std::max(kBox + 1, text.height())));
}

QSize AICheckbox::sizeHint() const {
  const QFont font = ui::uiFont(kTitleSize);
  const int width = static_cast<int>(std::ceil(kBox + kBoxGap + ui::textWidth(inputs_.title, font)));
  // The preferred width stops at 360 and the title wraps beyond that. A title that needs 500 in
  // all asks for 360, with 334 of it for text.
  if (inputs_.multiline) return {std::min(width, 360), heightForWidth(std::min(width, 360))};
  return {width, static_cast<int>(std::ceil(std::max(kBox, QFontMetricsF(font).height())))};
}

QSize AICheckbox::minimumSizeHint() const {
  // Leaves 40 for text beside the box and the gap, 66 in all, with the height that this narrow
  // column needs.
  if (inputs_.multiline)
    return {static_cast<int>(kBox + kBoxGap + 40), heightForWidth(static_cast<int>(kBox + kBoxGap + 40))};
  return sizeHint();
}

void AICheckbox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const bool on = isOn();
  const QRectF box = boxRect();
  const QColor fill = on ? aikit::linkBlue(s) : hexIn(s, "#FFFFFF", "#131A24");
  const QColor stroke = on ? fill : (s == ColorScheme::dark ? whiteAt(0.94, 0.18) : ui::cachedHexColor("#D2DAE6"));
  p.setPen(QPen(stroke, 1.5));
  p.setBrush(fill);
  // Insetting by half of the 1.5 pen keeps the stroke inside the box, and taking the same 0.75 off
  // the radius leaves an outer corner radius of 5.
  const QRectF inner = box.adjusted(0.75, 0.75, -0.75, -0.75);
  p.drawRoundedRect(inner, 5 - 0.75, 5 - 0.75);
  // An inset of 4 on each side leaves a 10 x 10 mark in the 18 x 18 box.
  if (on) ui::paintSymbol(p, QStringLiteral("checkmark"), box.adjusted(4, 4, -4, -4), QColor(Qt::white));
  p.setPen(aikit::primaryText(s));
  const QFont font = ui::uiFont(kTitleSize);
  const double x = kBox + kBoxGap;
  if (inputs_.multiline) {
    // The text starts at the top, since heightForWidth() measured it with the same width, font and
    // line spacing.
    paintWrappedText(p, QPointF(x, 0), inputs_.title, font, width() - x, kTitleLineSpacing);
  } else {
    ui::drawOneLine(p, QRectF(x, 0, width() - x, height()), inputs_.title, font, Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  }
}

// ---- switch --------------------------------------------------------------------------------------

AISwitch::AISwitch(Inputs inputs, QWidget* parent) : QAbstractButton(parent), inputs_(std::move(inputs)) {
  aikit::installAccessibleValues();
  aikit::setAccessibleValue(this, QString());
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(inputs_.label);
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false);
  // Placed directly at the bound value, so the refresh() below finds nothing to move and the
  // switch does not slide when it first appears.
  knob_ = isOn() ? 1.0 : 0.0;
  slide_.setDuration(140);
  slide_.setEasingCurve(aiEaseCurve());
  connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    knob_ = v.toDouble();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (inputs_.isOn.set) inputs_.isOn.set(!isOn());
    refresh();
  });
  refresh();
}

void AISwitch::refresh() {
  const double target = isOn() ? 1.0 : 0.0;
  aikit::setAccessibleValue(this, l10n::localizedString(isOn() ? QStringLiteral("desktop.aiimage.a11y.on")
                                                               : QStringLiteral("desktop.aiimage.a11y.off")));
  // Starts a slide only if the knob is elsewhere and not already heading for the target, so
  // repeated calls do not restart it. A change of direction begins where the knob is: switched off
  // at 0.4, it runs from 0.4 back to 0.
  if (knob_ != target && !(animating() && slide_.endValue().toDouble() == target)) {
    slide_.stop();
    slide_.setStartValue(knob_);
    slide_.setEndValue(target);
    slide_.start();
  }
  update();
}

QSize AISwitch::sizeHint() const { return {40, 24}; }

QRectF AISwitch::trackRect() const { return {0, 0, 40, 24}; }

// The knob travels 16 within the track: x is 2 when off, 10 halfway and 18 when on, where its
// right edge at 38 again leaves a gap of 2.
QRectF AISwitch::knobRect() const { return {2 + 16 * knob_, 2, 20, 20}; }

// Uses the fixed track, not the widget's rectangle, so the target stays the same while the knob
// moves.
bool AISwitch::hitButton(const QPoint& pos) const { return insideCapsule(trackRect(), pos); }

void AISwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const QRectF track = trackRect();
  p.setPen(Qt::NoPen);
  // The track's colour follows the binding at once, while the knob takes the length of the slide
  // to catch up.
  p.setBrush(isOn() ? aikit::linkBlue(s) : hexIn(s, "#D2DAE6", "#212C3A"));
  p.drawRoundedRect(track, 12, 12);
  const QRectF knob = knobRect();
  // The light scheme is passed in dark mode too, so the knob's shadow is the same in both.
  ui::paintTokenShadow(p, knob, 10, knobShadow(), ColorScheme::light);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(knob);
}

}  // namespace kelvane
