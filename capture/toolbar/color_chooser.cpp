/*
 * Lays out, paints and hit-tests a row of colour circles, and runs the custom colour panel that
 * the ring button toggles. Painting, hit tests and the button's position all derive from
 * swatches(), so they agree. The selection and the open state are read through callbacks, so
 * refresh() must be called when they change elsewhere. The panel is a child of the window rather
 * than of the chooser; it is therefore moved along, hidden and deleted explicitly.
 */
#include "color_chooser.h"

#include <QConicalGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "anno_model.h"
#include "color_value.h"
#include "custom_color_panel.h"
#include "fade.h"
#include "l10n.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {

namespace {

// The rainbow ring that opens the custom colour panel: a 3.5 wide ring inside a 16 circle with an
// angular gradient red, yellow, green, cyan, blue, purple and back to red.
class RainbowButton : public QAbstractButton {
 public:
  explicit RainbowButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(static_cast<int>(ColorChooser::kSwatch), static_cast<int>(ColorChooser::kSwatch));
    setFocusPolicy(Qt::NoFocus);
    setCursorWhileHovering(this, Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, ColorChooser::kSwatch, ColorChooser::kSwatch);
    // Angle 0 points right and the colours run clockwise on screen, as angles grow downwards.
    QConicalGradient ring(circle.center(), 0);
    const QColor stops[] = {Qt::red, Qt::yellow, Qt::green, Qt::cyan, Qt::blue, QColor(128, 0, 128), Qt::red};
    // Gradient positions grow counterclockwise, hence the subtraction: yellow, i = 1, lands at
    // 5/6, which is 300 degrees counterclockwise or 60 clockwise.
    for (int i = 0; i < 7; ++i) ring.setColorAt(1.0 - i / 6.0, stops[i]);
    const double width = 3.5;
    p.setPen(QPen(QBrush(ring), width));
    p.setBrush(Qt::NoBrush);
    // The pen is centred on the outline, so an inset of 1.75 keeps the ring inside the 16 square.
    p.drawEllipse(circle.adjusted(width / 2, width / 2, -width / 2, -width / 2));
  }
};

}  // namespace

ColorChooser::ColorChooser(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), custom_(options_.custom), button_(new RainbowButton(this)) {
  // Without tracking, move events would come only while a mouse button is held, and the hand
  // cursor would not follow hovering.
  setMouseTracking(true);
  const QString label = l10n::localizedString(QStringLiteral("desktop.screenshot.style.customColor"));
  button_->setAccessibleName(label);
  new OverlayTip(button_, label, options_.scheduler ? *options_.scheduler : Scheduler::system());
  connect(button_, &QAbstractButton::clicked, this, [this] {
    // Flips the host's flag only; refresh() then reads it back and opens or closes the panel.
    if (options_.pickerOpen.set) options_.pickerOpen.set(!options_.pickerOpen.get());
    refresh();
  });
  relayout();
}

// The window owns the panel, so it would outlive the chooser. The QPointer is null if the window
// has already deleted it.
ColorChooser::~ColorChooser() {
  if (panel_) delete panel_.data();
}

OverlayTip* ColorChooser::customButtonTip() const { return button_->findChild<OverlayTip*>(); }

// A custom colour equal to a preset gets no second swatch. The comparison is by exact text.
std::vector<QString> ColorChooser::shownColors() const {
  std::vector<QString> colors = options_.presets;
  if (custom_ && std::find(colors.begin(), colors.end(), *custom_) == colors.end()) colors.push_back(*custom_);
  return colors;
}

std::vector<ColorChooser::Swatch> ColorChooser::swatches() const {
  std::vector<Swatch> result;
  double x = kRingRoom + kPadding;
  const double y = (height() - kSwatch) / 2;
  for (const QString& hex : shownColors()) {
    result.push_back({hex, QRectF(x, y, kSwatch, kSwatch)});
    x += kSwatch + kSpacing;
  }
  return result;
}

// Counts the ring button as one more item. Five presets without a custom colour make 6 items: 6 +
// 96 + 30 = 132, plus 8 of ring room gives 140 by 24.
QSize ColorChooser::sizeHint() const {
  const auto items = static_cast<double>(shownColors().size() + 1);
  const double row = kPadding * 2 + items * kSwatch + (items - 1) * kSpacing;
  return {static_cast<int>(std::ceil(row)) + kRingRoom * 2, static_cast<int>(kSwatch) + kRingRoom * 2};
}

// The ring button goes one spacing after the last swatch, so this must run whenever the number of
// swatches or the height changes.
void ColorChooser::relayout() {
  updateGeometry();
  const std::vector<Swatch> shown = swatches();
  const double x = shown.empty() ? kRingRoom + kPadding : shown.back().circle.right() + kSpacing;
  button_->move(static_cast<int>(x), (height() - button_->height()) / 2);
  update();
}

// Closing works even while the chooser is hidden, but opening waits: showEvent() calls this again
// once it is visible. A panel that hideEvent() hid is shown again rather than rebuilt, so it keeps
// its state.
void ColorChooser::refresh() {
  relayout();
  const bool open = options_.pickerOpen.get && options_.pickerOpen.get();
  if (!open) {
    if (panel_) closePanel();
    return;
  }
  // The panel lives in the window, so it waits until the chooser is on screen.
  if (!isVisible()) return;
  if (!panel_)
    openPanel();
  else if (panel_->isHidden())
    panel_->show();
  placePanel();
}

std::optional<QString> ColorChooser::swatchAt(QPointF point) const {
  for (const Swatch& swatch : swatches()) {
    const QPointF d = point - swatch.circle.center();
    // Compares squared distances with the radius, 8 * 8 = 64, so the corners of a swatch's square
    // and the gaps do not count as hits.
    if (d.x() * d.x() + d.y() * d.y() <= kSwatch * kSwatch / 4) return swatch.hex;
  }
  return std::nullopt;
}

void ColorChooser::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = options_.scheme;
  const QString selected = options_.selected ? options_.selected() : QString();
  const QColor ring = selectedAccent(scheme);
  const auto drawRing = [&](const QRectF& circle) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ring, 2));
    // Grown by 3 with a pen 2 wide, the ring reaches 4 beyond the circle, which is exactly
    // kRingRoom.
    p.drawEllipse(circle.adjusted(-3, -3, 3, 3));
  };
  for (const Swatch& swatch : swatches()) {
    p.setPen(Qt::NoPen);
    p.setBrush(ui::cachedHexColor(swatch.hex.toStdString()));
    p.drawEllipse(swatch.circle);
    const bool white = swatch.hex == QStringLiteral("#FFFFFF");
    const QColor hairlineColor = white ? (scheme == ui::ColorScheme::dark ? whiteAt(0.94, 0.18) : hex("#D2DAE6"))
                                       : QColor::fromRgbF(0, 0, 0, 0.08);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(hairlineColor, 1));
    p.drawEllipse(swatch.circle.adjusted(0.5, 0.5, -0.5, -0.5));
    if (swatch.hex == selected) drawRing(swatch.circle);
  }
  if (options_.pickerOpen.get && options_.pickerOpen.get()) drawRing(QRectF(button_->geometry()));
}

void ColorChooser::mouseMoveEvent(QMouseEvent* event) {
  if (swatchAt(event->position()))
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

void ColorChooser::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton ? swatchAt(event->position()) : std::nullopt;
}

void ColorChooser::mouseReleaseEvent(QMouseEvent* event) {
  const std::optional<QString> released = swatchAt(event->position());
  // Press and release must land on the same colour, so dragging off a swatch before letting go
  // cancels the choice.
  if (pressed_ && released == pressed_ && options_.onSelect) options_.onSelect(*released);
  pressed_.reset();
}

// With the button from 300 to 316 in the window and a distance of 18, a card placed below starts
// at 334. Above, a card 200 high starts at 300 - 18 - 200 = 82. The card is not kept inside the
// window here.
QRectF ColorChooser::panelCardTarget(QSizeF cardSize) const {
  const QWidget* host = window();
  const QRectF button(QPointF(button_->mapTo(host, QPoint(0, 0))), QSizeF(button_->size()));
  const double left = button.center().x() - cardSize.width() / 2;
  const double d = options_.panel.distance();
  const double top = options_.panel.below ? button.bottom() + d : button.top() - d - cardSize.height();
  return QRectF(left, top, cardSize.width(), cardSize.height());
}

void ColorChooser::openPanel() {
  const QString selected = options_.selected ? options_.selected() : QString();
  auto* panel = new CustomColorPanel(options_.scheme, CustomColorState::fromHostColor(selected, 176, 112), window());
  connect(panel, &CustomColorPanel::colorChanged, this, &ColorChooser::panelChanged);
  panel_ = panel;
  placePanel();
  panel->raise();
  fadeIn(panel, kFadeMs);
}

// panel_ is cleared first, so refresh() can open a new panel while the old one still fades.
// Disconnecting keeps the fading panel from reporting further colours.
void ColorChooser::closePanel() {
  CustomColorPanel* panel = panel_;
  panel_ = nullptr;
  disconnect(panel, nullptr, this, nullptr);
  fadeOutAndDelete(panel, kFadeMs);
}

// The card may start inside the panel widget, so its offset is subtracted to make the card, not
// the widget, land on the target.
void ColorChooser::placePanel() {
  if (!panel_) return;
  const QRectF card = panel_->cardRect();
  const QRectF target = panelCardTarget(card.size());
  panel_->move(qRound(target.left() - card.left()), qRound(target.top() - card.top()));
}

// The first custom colour can add a swatch, which pushes the ring button 16 + 6 = 22 to the right.
// The panel is centred on that button, so it is placed again after relayout().
void ColorChooser::panelChanged(const QString& hex) {
  custom_ = hex;
  options_.preferences.setString(kCustomColorPreferenceKey, hex);
  if (options_.onSelect) options_.onSelect(hex);
  relayout();
  placePanel();
}

void ColorChooser::moveEvent(QMoveEvent* event) {
  placePanel();
  QWidget::moveEvent(event);
}

void ColorChooser::resizeEvent(QResizeEvent* event) {
  relayout();
  placePanel();
  QWidget::resizeEvent(event);
}

// Installing the filter again on each show is harmless, as Qt keeps one entry per filter object.
void ColorChooser::showEvent(QShowEvent* event) {
  // The panel stands in the window, so it follows every ancestor that moves.
  for (QWidget* ancestor = parentWidget(); ancestor && !ancestor->isWindow(); ancestor = ancestor->parentWidget())
    ancestor->installEventFilter(this);
  refresh();
  QWidget::showEvent(event);
}

void ColorChooser::hideEvent(QHideEvent* event) {
  if (panel_) panel_->hide();
  QWidget::hideEvent(event);
}

// Only watches: the panel is placed again and the event goes on to its receiver.
bool ColorChooser::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize) placePanel();
  return QWidget::eventFilter(watched, event);
}

}  // namespace kelvane::toolbar
