/*
 * Implements the controls around sending in the AI composer: the send button, the note and
 * estimate beside it, the quick template chips and the chip of the chosen template. Each widget
 * keeps one Inputs value that setInputs replaces as a whole, and size, colours, accessible text
 * and painting are derived from it. Widths come from the same text measurements and fixed gaps
 * that the paint code uses, so a gap changed in one place must be changed in the other. Inputs
 * with measuring set suppress tooltips and pointer actions where a widget supports them. Selection
 * and mode belong to the caller: a click only runs a callback, and the new state comes back
 * through setInputs.
 */
#include "ai_send_button.h"

#include <QEasingCurve>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using aikit::whiteAt;
using ui::ColorScheme;
using Style = AISendButtonModel::Style;

namespace {

// The radius is half the height, which makes the ends semicircles. The hit tests use this path so
// that the empty corners of the bounding box do not take clicks.
QPainterPath capsulePath(const QRectF& r) {
  QPainterPath path;
  path.addRoundedRect(r, r.height() / 2, r.height() / 2);
  return path;
}

// Draws nothing for an invalid or fully transparent colour, which is how a style goes without a
// border. The line is inset by half its width to stay inside the shape: a capsule 36 high gets an
// outline 35 high with radius 17.5. The painter's pen and brush are left changed, so callers set
// their own afterwards.
void strokeCapsule(QPainter& p, const QRectF& shape, const QColor& color) {
  if (!color.isValid() || color.alpha() == 0) return;
  p.setPen(QPen(color, 1));
  p.setBrush(Qt::NoBrush);
  const QRectF inner = shape.adjusted(0.5, 0.5, -0.5, -0.5);
  p.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
}

bool dark(ColorScheme s) { return s == ColorScheme::dark; }

// The curve of the lift: control points (0.32, 0.72) and (0.32, 1).
QEasingCurve liftCurve() {
  // Segments can only be added to a curve of the BezierSpline type, and the last one has to end at
  // (1, 1). The second control point is level with the end, so the movement slows smoothly into
  // its final position.
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.32, 0.72), QPointF(0.32, 1.0), QPointF(1, 1));
  return curve;
}

const QFont& sendFont() {
  static const QFont font = ui::uiFont(13.5, QFont::DemiBold);
  return font;
}

double sendIconSize(const AISendButtonModel& m) { return m.style == Style::stop ? 9 : 13; }

// The width of the icon, a gap of 8 and the title, or of the title alone when there is no icon.
// sizeHint reserves this width and paintEvent centres it, so both must go through here.
double sendContentWidth(const AISendButtonModel& m) {
  return (m.icon ? sendIconSize(m) + 8 : 0.0) + ui::textWidth(ui::singleLine(m.title), sendFont());
}

}  // namespace

// Colours in the order text, fill, border. The primary style has no valid fill because paintEvent
// uses the brand gradient for it.
AISendButtonColors sendButtonColors(Style style, ColorScheme s) {
  switch (style) {
    case Style::primary: return {Qt::white, QColor(), Qt::transparent};
    case Style::disabled: return {hexIn(s, "#AEB8C8", "#6B7890"), hexIn(s, "#E9EEF5", "#212C3A"), Qt::transparent};
    case Style::ghost:
      return {hexIn(s, "#2767D6", "#44B4DC"), dark(s) ? hexAt("#44B4DC", 0.12) : ui::cachedHexColor("#EAF3FF"),
              dark(s) ? hexAt("#44B4DC", 0.35) : ui::cachedHexColor("#B4D6FB")};
    case Style::warn:
      return {hexIn(s, "#7A2E0E", "#FDB022"), dark(s) ? hexAt("#FDB022", 0.14) : ui::cachedHexColor("#FEF3E5"),
              dark(s) ? hexAt("#FDB022", 0.25) : hexAt("#B54708", 0.25)};
    case Style::stop:
      return {hexIn(s, "#1B2532", "#EAF0F7"), hexIn(s, "#FFFFFF", "#131A24"),
              dark(s) ? whiteAt(0.94, 0.18) : ui::cachedHexColor("#D2DAE6")};
  }
  return {};
}

// The title alone, or title and estimate note joined by a full-width comma, so that the note is
// part of the button's accessible name.
QString sendButtonAccessibleLabel(const AISendButtonModel& model) {
  if (!model.estimateNote) return model.title;
  return model.title + QChar(0xFF0C) + *model.estimateNote;
}

// ---- send button ------------------------------------------------------------------------------

AISendButton::AISendButton(Inputs inputs, QWidget* parent) : QAbstractButton(parent), inputs_(std::move(inputs)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
  // The primary glow's room is kept for every style, so that the button does not move when it restyles.
  setContentsMargins(ui::shadowMargins(ui::brandGlowShadow()));
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false, [this](bool inside) {
    hovering_ = inside;
    const double target = hovering_ && inputs_.model.style == Style::primary ? -1.0 : 0.0;
    // Stopped before anything else, so that an older run cannot go on changing lift_ after a new
    // target is set or after the reduced-motion branch has placed the button.
    liftAnimation_.stop();
    // With reduced motion the button takes its place at once.
    if (ui::ThemeWatcher::shared().reduceMotion()) {
      lift_ = target;
      update();
      return;
    }
    // Starts from the present offset, not from an end position. If the pointer leaves when the
    // button is at -0.4, it returns from -0.4 to 0 without a jump.
    liftAnimation_.setStartValue(lift_);
    liftAnimation_.setEndValue(target);
    liftAnimation_.start();
  });
  liftAnimation_.setDuration(140);
  liftAnimation_.setEasingCurve(liftCurve());
  connect(&liftAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    lift_ = v.toDouble();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    // A copy: the action may give the button new inputs while it runs.
    if (inputs_.model.action != AISendButtonModel::Action::idle && inputs_.action)
      std::function<void()>(inputs_.action)();
  });
  // Must come after the tracker is created, since applyInputs sets its kind.
  applyInputs();
}

void AISendButton::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  applyInputs();
}

// Brings the widget's state in line with inputs_. An idle action disables the button and locks its
// hover; measuring also locks the hover, but leaves the enabled state alone and lets mouse events
// pass through.
void AISendButton::applyInputs() {
  const AISendButtonModel& m = inputs_.model;
  const bool idle = m.action == AISendButtonModel::Action::idle;
  setText(m.title);
  setEnabled(!idle);
  setAttribute(Qt::WA_TransparentForMouseEvents, inputs_.measuring);
  tracker_->setKind(idle || inputs_.measuring ? ui::KVHoverKind::locked : ui::KVHoverKind::clickable);
  setToolTip(inputs_.measuring ? QString() : m.tooltip.value_or(QString()));
  setAccessibleName(sendButtonAccessibleLabel(m));
  setAccessibleDescription(m.tooltip.value_or(QString()));
  // Only the primary style lifts, and the hover handler picks its target when hover changes. A
  // button restyled under the pointer would otherwise stay raised.
  if (m.style != Style::primary && lift_ != 0) {
    liftAnimation_.stop();
    lift_ = 0;
  }
  // The size policy is fixed, so a longer or shorter title only takes effect once the layout asks
  // for sizeHint again.
  updateGeometry();
  update();
}

// A negative lift_ moves the capsule up. Only the painted shape moves: hitButton uses the resting
// rectangle, so the clickable area stays put during the animation.
QRectF AISendButton::capsuleRect() const { return QRectF(contentsRect()).translated(0, lift_); }

// The 28 is 14 of padding on each side, and the margins add the glow's room. A 13 icon with a
// title 50 wide gives 13 + 8 + 50 + 28 = 99 before margins. Fractions are rounded up so that the
// title is not squeezed.
QSize AISendButton::sizeHint() const {
  const QMargins m = contentsMargins();
  return {static_cast<int>(std::ceil(sendContentWidth(inputs_.model) + 28)) + m.left() + m.right(),
          36 + m.top() + m.bottom()};
}

bool AISendButton::hitButton(const QPoint& pos) const {
  // Tests the middle of the pixel against the capsule, so neither the glow's margin nor the square
  // corners react. With a capsule 36 high, its corner pixel is about 24.7 from the centre of the
  // rounded end, beyond the radius of 18.
  return capsulePath(QRectF(contentsRect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void AISendButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const AISendButtonModel& m = inputs_.model;
  const AISendButtonColors colors = sendButtonColors(m.style, s);
  const QRectF shape = capsuleRect();
  const double radius = shape.height() / 2;
  p.setPen(Qt::NoPen);
  if (m.style == Style::primary) {
    // The shadow has to be painted before the capsule, which then covers its inner part.
    ui::paintTokenShadow(p, shape, radius, ui::brandGlowShadow(), s);
    p.setBrush(ui::brandGradient());
  } else {
    p.setBrush(colors.fill);
  }
  p.drawRoundedRect(shape, radius, radius);
  strokeCapsule(p, shape, colors.border);

  // Content that fits is centred; content that does not is held to the space inside the padding.
  // In a shape 100 wide, 60 of content starts at 20. In one 80 wide it is limited to 52 and starts
  // at 14, and the title gets only what is left up to the right padding.
  const double content = std::min(sendContentWidth(m), shape.width() - 28);
  double x = shape.center().x() - content / 2;
  if (m.icon) {
    const double size = sendIconSize(m);
    ui::paintSymbol(p, aiSymbolOrStandIn(*m.icon), QRectF(x, shape.center().y() - size / 2, size, size), colors.text);
    x += size + 8;
  }
  p.setPen(colors.text);
  ui::drawOneLine(p, QRectF(x, shape.top(), shape.right() - 14 - x, shape.height()), ui::singleLine(m.title),
                  sendFont(), Qt::AlignLeft | Qt::AlignVCenter, 1.0);
}

// ---- note group -------------------------------------------------------------------------------

namespace {

QFont noteFont(bool warn) { return ui::uiFont(12, warn ? QFont::DemiBold : QFont::Normal); }
const QFont& estimateFont() {
  static const QFont font = ui::uiFont(11.5, QFont::DemiBold, true);
  return font;
}
const QString& middleDot() {
  static const QString dot(QChar(0x00B7));
  return dot;
}
constexpr double kNoteHeight = 20;

}  // namespace

AINoteGroup::AINoteGroup(Inputs inputs, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setInputs(std::move(inputs));
}

void AINoteGroup::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  // Either part may be missing; with neither, the accessible name is empty. The dot between them
  // is decoration and is left out.
  QStringList parts;
  if (inputs_.note) parts << *inputs_.note;
  if (inputs_.estimate) parts << *inputs_.estimate;
  // One element for assistive technologies.
  setAccessibleName(parts.join(QChar(0xFF0C)));
  updateGeometry();
  update();
}

// Places the parts that are present from left to right and leaves the others as empty rectangles,
// which the tooltip test and paintEvent rely on. Painting, size and tooltips all take their
// positions from here.
AINoteGroup::Layout AINoteGroup::layout() const {
  Layout l;
  double x = 0;
  const auto place = [&](QRectF& rect, double width) {
    // The gap goes before every part except the first. A note of 40, a dot of 4 and an estimate of
    // 62 land at 0, 46 and 56, for a total width of 118.
    if (x > 0) x += 6;
    rect = QRectF(x, 0, width, kNoteHeight);
    x += width;
  };
  if (inputs_.note) place(l.note, ui::textWidth(ui::singleLine(*inputs_.note), noteFont(inputs_.model.noteWarn)));
  // The dot needs something on both sides, so it appears only when note and estimate are both
  // there.
  if (inputs_.note && inputs_.estimate) place(l.separator, ui::textWidth(middleDot(), noteFont(false)));
  // The 9 is the sparkle symbol and the 3 its gap; paintEvent repeats them as 9 and 12.
  if (inputs_.estimate) place(l.estimate, 9 + 3 + ui::textWidth(ui::singleLine(*inputs_.estimate), estimateFont()));
  l.width = x;
  return l;
}

QRectF AINoteGroup::noteRect() const { return layout().note; }
QRectF AINoteGroup::separatorRect() const { return layout().separator; }
QRectF AINoteGroup::estimateRect() const { return layout().estimate; }

QSize AINoteGroup::sizeHint() const {
  return {static_cast<int>(std::ceil(layout().width)), static_cast<int>(kNoteHeight)};
}

// Chooses the tip by the part under the pointer: the note explains itself only in chat mode, while
// the estimate shows the model's tooltip in any mode. The gaps and the dot give an empty string.
QString AINoteGroup::toolTipAt(const QPointF& pos) const {
  if (inputs_.measuring) return {};
  const Layout l = layout();
  if (l.note.contains(pos) && inputs_.mode == AIComposerMode::chat)
    return l10n::localizedString(QStringLiteral("desktop.aiimage.composer.chatFreeHelp"));
  if (l.estimate.contains(pos)) return inputs_.model.tooltip.value_or(QString());
  return {};
}

bool AINoteGroup::event(QEvent* event) {
  // One widget has several tips, so the event is handled here and not by the base class. An empty
  // result hides a tip that is still showing from another part.
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = toolTipAt(help->pos());
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, this);
    return true;
  }
  return QWidget::event(event);
}

void AINoteGroup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const Layout l = layout();
  const QRectF band(0, 0, width(), height());
  // Keeps a part's horizontal place but stretches it to the widget's real height, so the text
  // stays vertically centred if the widget is not 20 high.
  const auto row = [&](const QRectF& r) { return QRectF(r.left(), band.top(), r.width(), band.height()); };
  const QColor muted = hexIn(s, "#7C8AA0", "#7E8BA0");
  if (inputs_.note) {
    p.setPen(inputs_.model.noteWarn ? hexIn(s, "#B54708", "#FDB022") : muted);
    ui::drawOneLine(p, row(l.note), ui::singleLine(*inputs_.note), noteFont(inputs_.model.noteWarn),
                    Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  }
  if (!l.separator.isEmpty()) {
    p.setPen(muted);
    ui::drawOneLine(p, row(l.separator), middleDot(), noteFont(false), Qt::AlignCenter, 1.0);
  }
  if (inputs_.estimate) {
    const QColor color = hexIn(s, "#5B6B82", "#A6B2C4");
    const QRectF r = row(l.estimate);
    ui::paintSymbol(p, QStringLiteral("sparkle"), QRectF(r.left(), r.center().y() - 4.5, 9, 9), color);
    p.setPen(color);
    ui::drawOneLine(p, r.adjusted(12, 0, 0, 0), ui::singleLine(*inputs_.estimate), estimateFont(),
                    Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  }
}

// ---- quick chip -------------------------------------------------------------------------------

namespace {

QFont chipFont(bool selected) { return ui::uiFont(12, selected ? QFont::DemiBold : QFont::Normal); }
const QFont& chipSymbolFont() {
  static const QFont font = ui::uiFont(11, QFont::DemiBold);
  return font;
}

}  // namespace

AIQuickChip::AIQuickChip(Inputs inputs, QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCheckable(true);
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
  // A checkable button has already flipped its checked state when clicked arrives. The handler
  // first puts back the state from inputs_, so the chip does not look selected to assistive
  // technologies before the composer agrees.
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The selection is the composer's to change.
    setChecked(inputs_.selected);
    // A copy: the action may give the chip new inputs while it runs.
    if (inputs_.action) std::function<void()>(inputs_.action)();
  });
  setInputs(std::move(inputs));
}

void AIQuickChip::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  setText(inputs_.tmpl.name);
  setAccessibleName(inputs_.tmpl.name);
  setChecked(inputs_.selected);
  // Selection alone can change the width, because a selected name is set in a heavier font.
  updateGeometry();
  update();
}

// Selected wins over hovered, here and in fillColor, so a selected chip keeps its colours under
// the pointer.
QColor AIQuickChip::nameColor() const {
  const ColorScheme s = ui::currentScheme();
  if (inputs_.selected) return hexIn(s, "#194A9F", "#8AC2F5");
  if (hovering_) return hexIn(s, "#2767D6", "#44B4DC");
  return hexIn(s, "#5B6B82", "#A6B2C4");
}

QColor AIQuickChip::fillColor() const {
  const ColorScheme s = ui::currentScheme();
  if (inputs_.selected) return dark(s) ? hexAt("#44B4DC", 0.2) : ui::cachedHexColor("#D5E8FF");
  if (hovering_) return dark(s) ? hexAt("#44B4DC", 0.12) : ui::cachedHexColor("#EAF3FF");
  return dark(s) ? hexAt("#131A24", 0.82) : whiteAt(1, 0.86);
}

QSize AIQuickChip::sizeHint() const {
  // Symbol 11, gap 5, name, and 10 of padding at each end: a name 40 wide gives 76. paintEvent
  // takes the symbol's size from chipSymbolFont, so a change to that font must be matched by the
  // 11 here.
  const double content = 11 + 5 + ui::textWidth(ui::singleLine(inputs_.tmpl.name), chipFont(inputs_.selected));
  return {static_cast<int>(std::ceil(content + 20)), 28};
}

bool AIQuickChip::hitButton(const QPoint& pos) const {
  return capsulePath(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void AIQuickChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const QRectF shape(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(fillColor());
  p.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
  if (!inputs_.selected) strokeCapsule(p, shape, dark(s) ? hexAt("#EAF0F7", 0.08) : whiteAt(1, 0.85));
  const QColor symbolColor = inputs_.selected ? hexIn(s, "#194A9F", "#8AC2F5") : hexIn(s, "#2767D6", "#44B4DC");
  const double size = chipSymbolFont().pixelSize();
  ui::paintSymbol(p, aiTemplateSymbolName(inputs_.tmpl.icon), QRectF(10, shape.center().y() - size / 2, size, size),
                  symbolColor);
  // Set after strokeCapsule, which leaves its own pen on the painter.
  p.setPen(nameColor());
  // With a symbol of 11 the name starts at 26 and ends 10 before the right edge. A chip 76 wide
  // leaves exactly the 40 that sizeHint measured for the name.
  ui::drawOneLine(p, QRectF(10 + size + 5, 0, shape.width() - 10 - size - 5 - 10, shape.height()),
                  ui::singleLine(inputs_.tmpl.name), chipFont(inputs_.selected), Qt::AlignLeft | Qt::AlignVCenter, 1.0);
}

// ---- template chip ----------------------------------------------------------------------------

namespace {

const QFont& templateChipFont() {
  static const QFont font = ui::uiFont(12.5, QFont::DemiBold);
  return font;
}

// The chip's close button: "xmark" in a 26 x 26 circle.
class AITemplateChipClose : public QAbstractButton {
 public:
  explicit AITemplateChipClose(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(26, 26);
    setFocusPolicy(Qt::NoFocus);
    tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 9999, true);
  }
  ui::HoverTracker* tracker_ = nullptr;

 protected:
  bool hitButton(const QPoint& pos) const override {
    // Limits clicks to the circle of radius 13. The middle of the corner pixel is about 17.7 from
    // the centre and is rejected.
    return QLineF(QPointF(pos) + QPointF(0.5, 0.5), QRectF(rect()).center()).length() <= 13;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSymbol(p, QStringLiteral("xmark"), QRectF(8, 8, 10, 10), hexIn(ui::currentScheme(), "#194A9F", "#8AC2F5"));
  }
};

}  // namespace

AITemplateChip::AITemplateChip(Inputs inputs, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Created before setInputs, which updates the button and, by resizing the chip, can lead to
  // resizeEvent moving it.
  close_ = new AITemplateChipClose(this);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (!inputs_.measuring && inputs_.onClear) inputs_.onClear();
  });
  setInputs(std::move(inputs));
}

void AITemplateChip::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  setToolTip(inputs_.measuring ? QString() : inputs_.tmpl.name);
  setAccessibleName(inputs_.tmpl.name);
  close_->setAttribute(Qt::WA_TransparentForMouseEvents, inputs_.measuring);
  close_->setAccessibleName(
      l10n::localizedString(QStringLiteral("desktop.aiimage.composer.exitTemplate"), {inputs_.tmpl.name}));
  updateGeometry();
  // The chip takes its new size by itself, so it is right even when no layout manages it, and the
  // close button then follows through resizeEvent.
  resize(sizeHint());
  update();
}

// A tight chip shows no name and gets an empty rectangle. Otherwise the name follows the padding,
// the 12-wide symbol and a gap of 6.
QRectF AITemplateChip::nameRect() const {
  if (inputs_.tight) return {};
  const double x = leadingPadding() + 12 + 6;
  return QRectF(x, 0, ui::textWidth(ui::singleLine(inputs_.tmpl.name), templateChipFont()), 32);
}

// Adds the parts from left to right, ending with the 26-wide close button and 3 of margin. A name
// 50 wide gives the leading padding plus 103; a tight chip gives the padding plus 47, since the
// name's own gap of 6 goes as well.
QSize AITemplateChip::sizeHint() const {
  double width = leadingPadding() + 12 + 6;
  if (!inputs_.tight) width += nameRect().width() + 6;
  width += 26 + 3;
  return {static_cast<int>(std::ceil(width)), 32};
}

// Keeps the close button 3 from the right edge. At the usual height of 32 it also has 3 above and
// below, so its circle sits evenly in the chip's rounded end.
void AITemplateChip::resizeEvent(QResizeEvent*) { close_->move(width() - 3 - 26, (height() - 26) / 2); }

void AITemplateChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const QRectF shape(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(dark(s) ? hexAt("#44B4DC", 0.2) : ui::cachedHexColor("#D5E8FF"));
  p.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
  const QColor color = hexIn(s, "#194A9F", "#8AC2F5");
  ui::paintSymbol(p, aiTemplateSymbolName(inputs_.tmpl.icon), QRectF(leadingPadding(), shape.center().y() - 6, 12, 12),
                  color);
  if (!inputs_.tight) {
    p.setPen(color);
    ui::drawOneLine(p, nameRect(), ui::singleLine(inputs_.tmpl.name), templateChipFont(),
                    Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  }
}

}  // namespace kelvane
