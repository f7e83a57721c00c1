/*
 * Builds, places and paints the countdown's window. showCountdownHUD creates the view, readies its
 * native window, gets its position from countdownPanelOrigin, shows it and hands it to a HUDPanel,
 * whose destruction takes it off the screen. The view fixes its size in its constructor and
 * afterwards repaints on remainingChanged, reading the number from the CountdownVM it points to.
 * Sizing and painting both go through measure, so the text rows land where the size left room for
 * them. Whether X11 is in use decides the window flags, the focus and so the way Esc arrives.
 */
#include "countdown_hud.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "color_value.h"
#include "floating_panel.h"
#include "l10n.h"
#include "save_palette.h"
#include "shadow.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane {

namespace {

// In order: the gap between text lines, the card's inner padding at the sides, the same at top and
// bottom, and the gap between window and screen area.
constexpr double kSpacing = 8;
constexpr double kPadX = 32;
constexpr double kPadY = 20;
constexpr double kMargin = 4;

QFont numberFont() { return ui::uiFont(48, QFont::Bold, true); }
QFont labelFont() { return ui::uiFont(13, QFont::DemiBold); }
QFont hintFont() { return ui::uiFont(12); }

QString label() { return l10n::localizedString(QStringLiteral("desktop.screenshot.countdown.label")); }
QString hint() { return l10n::localizedString(QStringLiteral("desktop.screenshot.countdown.cancel")); }

// The three lines' heights.
struct Lines {
  // The width is that of the widest line, without padding.
  double number, label, hint, width;
};

Lines measure(const QString& number) {
  const QFontMetricsF n(numberFont()), l(labelFont()), h(hintFont());
  // Two digits' room, so the card keeps its size while it counts.
  const double digits =
      std::max(ui::textWidth(number, numberFont()), ui::textWidth(QStringLiteral("00"), numberFont()));
  return {n.height(), l.height(), h.height(),
          std::max({digits, ui::textWidth(label(), labelFont()), ui::textWidth(hint(), hintFont())})};
}

// Owns the view, which has no parent to delete it. The QPointer turns null if the view is
// destroyed first, and the destructor then has nothing to do.
class HUDPanel : public KVCountdownPanel {
 public:
  explicit HUDPanel(CountdownHUDView* view) : view_(view) {}
  ~HUDPanel() override {
    if (view_) {
      view_->hide();
      delete view_.data();
    }
  }

 private:
  QPointer<CountdownHUDView> view_;
};

}  // namespace

QPointF countdownPanelOrigin(QPointF center, QSizeF size, const std::optional<QRectF>& available) {
  QPointF origin = center - QPointF(size.width() / 2, size.height() / 2);
  if (!available) return origin;
  const QRectF& a = *available;
  // The far edge is applied last, so it decides when both bounds conflict. In an area from 0 to
  // 1920, a width of 200 centred on 1910 starts at 1810, which the far bound 1920 - 200 - 4 lowers
  // to 1716.
  origin.setX(std::min(std::max(origin.x(), a.left() + kMargin), a.right() - size.width() - kMargin));
  origin.setY(std::min(std::max(origin.y(), a.top() + kMargin), a.bottom() - size.height() - kMargin));
  return origin;
}

CountdownHUDView::CountdownHUDView(const CountdownVM& vm, bool takesKeyboard, QWidget* parent)
    : QWidget(parent), vm_(&vm) {
  Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
  // Outside the window manager's frames, so that no frame window takes the clicks the panel lets
  // through.
  if (!takesKeyboard)
    flags |= Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint;
  setWindowFlags(flags);
  setAttribute(Qt::WA_TranslucentBackground);
  if (!takesKeyboard) setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(takesKeyboard ? Qt::StrongFocus : Qt::NoFocus);
  setObjectName(QStringLiteral("countdownHUD"));
  // Needs vm_ set, since the size is measured from the current number. Counting from 10 to 9 needs
  // no resize, as measure reserves two digits.
  setFixedSize(sizeHint());
  connect(&vm, &CountdownVM::remainingChanged, this, qOverload<>(&QWidget::update));
}

QString CountdownHUDView::numberText() const { return vm_ ? QString::number(vm_->remaining()) : QString(); }

QSize CountdownHUDView::sizeHint() const {
  const Lines lines = measure(numberText());
  // Text 120 wide gives a window of 120 + 64 + 36 = 220.
  const double w = lines.width + 2 * kPadX + 2 * kOuterPadding;
  const double h = lines.number + lines.label + lines.hint + 2 * kSpacing + 2 * kPadY + 2 * kOuterPadding;
  return {int(std::ceil(w)), int(std::ceil(h))};
}

QRectF CountdownHUDView::cardRect() const {
  return QRectF(rect()).adjusted(kOuterPadding, kOuterPadding, -kOuterPadding, -kOuterPadding);
}

void CountdownHUDView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  ui::paintTokenShadow(p, card, kCornerRadius, {{save_palette::cardShadow(), 12, 0, 5}}, ui::ColorScheme::light);
  QPainterPath shape;
  shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
  p.fillPath(shape, QColor::fromRgbF(16 / 255.0, 22 / 255.0, 34 / 255.0, 0.86));
  p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14), 1));
  p.drawPath(shape);

  const Lines lines = measure(numberText());
  const QRectF content = card.adjusted(kPadX, kPadY, -kPadX, -kPadY);
  double y = content.top();
  // The number: its glyphs filled with the brand gradient across their own box.
  QPainterPath digits;
  const QFont number = numberFont();
  const double width = ui::textWidth(numberText(), number);
  // addText takes the baseline, so the ascent is added to the row's top. The number is centred by
  // its own width, not by the two digits' room.
  digits.addText(QPointF(content.center().x() - width / 2, y + QFontMetricsF(number).ascent()), number, numberText());
  QLinearGradient gradient = ui::brandGradient();
  // In logical mode the start and final stop are read in the painter's coordinates, the same space
  // as the corners of the glyphs' box.
  gradient.setCoordinateMode(QGradient::LogicalMode);
  const QRectF box = digits.boundingRect();
  gradient.setStart(box.topLeft());
  gradient.setFinalStop(box.bottomRight());
  p.fillPath(digits, gradient);
  y += lines.number + kSpacing;
  p.setFont(labelFont());
  p.setPen(QColor::fromRgbF(1, 1, 1, 0.82));
  p.drawText(QRectF(content.left(), y, content.width(), lines.label), Qt::AlignCenter, label());
  y += lines.label + kSpacing;
  p.setFont(hintFont());
  p.setPen(QColor::fromRgbF(1, 1, 1, 0.55));
  p.drawText(QRectF(content.left(), y, content.width(), lines.hint), Qt::AlignCenter, hint());
}

void CountdownHUDView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && onEscape) {
    // Runs a copy, because the closure may destroy the view and onEscape with it.
    const auto run = onEscape;
    run();
    return;
  }
  QWidget::keyPressEvent(event);
}

std::unique_ptr<KVCountdownPanel> showCountdownHUD(CountdownVM& vm, QScreen* screen, QPointF center,
                                                   std::function<void()> onEscape) {
  // Without X11 there is no global Esc: the panel takes the keyboard instead.
  const bool takesKeyboard = !floating_panel::onX11();
  auto* view = new CountdownHUDView(vm, takesKeyboard);
  view->onEscape = std::move(onEscape);
  // Forces the native window into being, as windowHandle() would otherwise still be null before
  // the first show.
  view->winId();
  floating_panel::prepare(view->windowHandle());
  if (!floating_panel::compositorActive()) {
    // No translucency: the window is the card itself.
    QPainterPath card;
    card.addRoundedRect(view->cardRect(), CountdownHUDView::kCornerRadius, CountdownHUDView::kCornerRadius);
    view->setMask(QRegion(card.toFillPolygon().toPolygon()));
  }
  const std::optional<QRectF> available =
      screen ? std::optional<QRectF>(QRectF(screen->availableGeometry())) : std::nullopt;
  // The view's size includes the 18 of shadow room on each side, so near an edge the window stops
  // 4 away and the card itself 22.
  const QPointF origin = countdownPanelOrigin(center, QSizeF(view->size()), available);
  view->move(int(std::lround(origin.x())), int(std::lround(origin.y())));
  view->show();
  if (takesKeyboard) {
    view->activateWindow();
    view->setFocus();
  }
  return std::make_unique<HUDPanel>(view);
}

KVCountdownServices KVCountdownServices::live() {
  return {.scheduler = &Scheduler::system(), .showPanel = &showCountdownHUD, .escHost = nullptr};
}

}  // namespace kelvane
