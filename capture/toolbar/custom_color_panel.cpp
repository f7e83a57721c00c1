/*
 * Lays out, paints and drives the card from one chain of rectangles: the card sits inside the
 * shadow margins, the area hangs from the card, the hue bar from the area and the swatch from the
 * bar. Painting and hit testing read the same chain, so a changed constant moves both. A press
 * chooses which part is dragged, dragTo turns the point into that part's coordinates, and the
 * state computes the colour. Typed text reaches the state at each edit but is judged only on
 * Return.
 */
#include "custom_color_panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "anno_color.h"
#include "text.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {

namespace {

constexpr double kPadding = 12;
constexpr double kSpacing = 8;
constexpr double kHueHeight = 14;
constexpr double kRowHeight = 24;

}  // namespace

CustomColorPanel::CustomColorPanel(ui::ColorScheme scheme, CustomColorState state, QWidget* parent)
    : QWidget(parent), scheme_(scheme), state_(std::move(state)) {
  setAttribute(Qt::WA_TranslucentBackground);
  // The margins must be known before the size is fixed and before cardRect is used, because both
  // count on them.
  shadowRoom_ = ui::shadowMargins(cardShadow());
  field_ = new QLineEdit(this);
  field_->setPlaceholderText(QStringLiteral("#RRGGBB"));
  field_->setFont(ui::uiFont(13, QFont::Normal, true));
  field_->setFixedHeight(static_cast<int>(kRowHeight));
  field_->setStyleSheet(
      QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                     " padding: 0px 6px; }")
          .arg(primaryText(scheme).name(QColor::HexArgb), fieldBackground(scheme).name(QColor::HexArgb),
               hairline(scheme).name(QColor::HexArgb)));
  field_->setText(state_.hexText());
  setCursorWhileHovering(field_, Qt::IBeamCursor);
  // textEdited fires for the user's typing but not for setText, so the text that showState writes
  // does not come back through this slot.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setHexText(text); });
  // Only Return commits; leaving the field keeps the typed text as it is.
  connect(field_, &QLineEdit::returnPressed, this, &CustomColorPanel::commitHex);
  setMouseTracking(true);

  const double w = state_.areaWidth();
  const double h = state_.areaHeight();
  const int fieldWidth = field_->sizeHint().width();
  // The swatch row can be wider than the area, so the wider of the two sets the width. With the
  // default area of 176 x 112 the card is 24 + 112 + 8 + 14 + 8 + 24 = 190 high.
  const double contentWidth = std::max(w, 24 + kSpacing + fieldWidth);
  const double cardHeight = kPadding * 2 + h + kSpacing + kHueHeight + kSpacing + kRowHeight;
  setFixedSize(static_cast<int>(std::ceil(kPadding * 2 + contentWidth)) + shadowRoom_.left() + shadowRoom_.right(),
               static_cast<int>(std::ceil(cardHeight)) + shadowRoom_.top() + shadowRoom_.bottom());
  const QRectF swatch = swatchRect();
  field_->move(static_cast<int>(swatch.right() + kSpacing), static_cast<int>(swatch.top()));
}

// The constructor takes the margins from this list and paintEvent draws the same list, so a change
// here alters the widget's size as well as its look.
ui::KVShadowList CustomColorPanel::cardShadow() const {
  if (scheme_ == ui::ColorScheme::dark) return {{QColor::fromRgbF(0, 0, 0, 0.28), 12, 0, 5}};
  QColor ink = hex("#1B2532");
  ink.setAlphaF(0.14f);
  return {{ink, 12, 0, 5}};
}

QRectF CustomColorPanel::cardRect() const {
  return QRectF(rect()).adjusted(shadowRoom_.left(), shadowRoom_.top(), -shadowRoom_.right(), -shadowRoom_.bottom());
}

QRectF CustomColorPanel::areaRect() const {
  const QRectF card = cardRect();
  return QRectF(card.left() + kPadding, card.top() + kPadding, state_.areaWidth(), state_.areaHeight());
}

QRectF CustomColorPanel::hueBarRect() const {
  const QRectF area = areaRect();
  return QRectF(area.left(), area.bottom() + kSpacing, state_.areaWidth(), kHueHeight);
}

QRectF CustomColorPanel::swatchRect() const {
  const QRectF bar = hueBarRect();
  return QRectF(bar.left(), bar.bottom() + kSpacing, kRowHeight, kRowHeight);
}

void CustomColorPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  // Shadows are drawn exactly as listed in both schemes.
  ui::paintTokenShadow(p, card, 12, cardShadow(), ui::ColorScheme::light);
  p.setPen(QPen(hairline(scheme_), 1));
  p.setBrush(scheme_ == ui::ColorScheme::dark ? hex("#131A24") : hex("#FFFFFF"));
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

  // Saturation left to right, brightness top to bottom.
  const QRectF area = areaRect();
  QPainterPath clip;
  clip.addRoundedRect(area, 6, 6);
  p.save();
  p.setClipPath(clip);
  // Two layers give the colour at each point: white to the full hue across, then black of growing
  // opacity downwards. For hue 0 at the centre the first layer gives about (255, 128, 128) and
  // half black makes it (128, 64, 64), which is saturation 0.5 and brightness 0.5.
  QLinearGradient across(area.topLeft(), area.topRight());
  across.setColorAt(0, Qt::white);
  across.setColorAt(1, cgColorFromHex(hsbToHex(state_.hue(), 1, 1)));
  p.fillRect(area, across);
  QLinearGradient down(area.topLeft(), area.bottomLeft());
  down.setColorAt(0, Qt::transparent);
  down.setColorAt(1, Qt::black);
  p.fillRect(area, down);
  // Brightness is turned over because y grows downwards: 1 lies on the top edge. The clip still
  // holds here, so the rings are cut off at the area's border instead of spilling onto the card.
  const QPointF marker(area.left() + state_.sat() * area.width(), area.top() + (1 - state_.bri()) * area.height());
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0, 0, 0, 102), 3));
  p.drawEllipse(marker, 6, 6);
  p.setPen(QPen(Qt::white, 2));
  p.drawEllipse(marker, 5, 5);
  p.restore();

  const QRectF bar = hueBarRect();
  const QRectF track(bar.left(), bar.center().y() - 5, bar.width(), 10);
  QLinearGradient spectrum(track.topLeft(), track.topRight());
  // Seven colours give a divisor of 6, so the stops sit at 0, 1/6 and so on up to 1, with red at
  // both ends.
  const std::vector<QColor> stops = hueSpectrumColors(0, 1, 1.0 / 6);
  for (std::size_t i = 0; i < stops.size(); ++i)
    spectrum.setColorAt(static_cast<double>(i) / static_cast<double>(stops.size() - 1), stops[i]);
  p.setPen(Qt::NoPen);
  p.setBrush(spectrum);
  p.drawRoundedRect(track, 5, 5);
  const QPointF knob(bar.left() + state_.hue() * bar.width(), bar.center().y());
  p.setBrush(QColor(0, 0, 0, 89));
  p.drawEllipse(knob + QPointF(0, 0.5), 7.5, 7.5);
  p.setBrush(Qt::white);
  p.drawEllipse(knob, 7, 7);

  const QRectF swatch = swatchRect();
  p.setPen(QPen(hairline(scheme_), 1));
  p.setBrush(cgColorFromHex(state_.currentHex()));
  p.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

// The part under the press stays the target until the release. A left press outside both parts
// sets the target to none, so the moves after it drag nothing.
void CustomColorPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const QPointF point = event->position();
  if (areaRect().contains(point))
    drag_ = Drag::area;
  else if (hueBarRect().contains(point))
    drag_ = Drag::hue;
  else
    drag_ = Drag::none;
  if (drag_ != Drag::none) dragTo(point);
}

void CustomColorPanel::mouseMoveEvent(QMouseEvent* event) {
  const QPointF point = event->position();
  // During a drag the point is passed on even when it has left the part, with no limit applied
  // here. The cursor shapes below are for hovering, which reaches this handler only because mouse
  // tracking is on.
  if (drag_ != Drag::none) {
    dragTo(point);
    return;
  }
  if (areaRect().contains(point))
    setCursor(Qt::CrossCursor);
  else if (hueBarRect().contains(point))
    setCursor(Qt::PointingHandCursor);
}

void CustomColorPanel::mouseReleaseEvent(QMouseEvent*) { drag_ = Drag::none; }

// Callers make sure a drag is active, so the else branch can only mean the hue bar. The field and
// the picture are brought up to date before the signal, so a slot that looks at the panel finds it
// in step with the reported colour.
void CustomColorPanel::dragTo(QPointF point) {
  QString fired;
  if (drag_ == Drag::area) {
    const QRectF area = areaRect();
    fired = state_.dragArea(point - area.topLeft());
  } else {
    fired = state_.dragHue(point.x() - hueBarRect().left());
  }
  showState();
  emit colorChanged(fired);
}

void CustomColorPanel::commitHex() {
  // Text put into the field by code does not pass through textEdited, so the field is read once
  // more before the commit. A refused entry still needs showState, which puts the restored text
  // back into the field, but it emits nothing.
  state_.setHexText(field_->text());
  const std::optional<QString> accepted = state_.commitHexText();
  showState();
  if (accepted) emit colorChanged(*accepted);
}

void CustomColorPanel::showState() {
  // setText moves the cursor to the end and drops the undo history, so it is left out when the
  // text already matches.
  if (field_->text() != state_.hexText()) field_->setText(state_.hexText());
  update();
}

}  // namespace kelvane::toolbar
