/*
 * Puts a short text in a frameless window at the lower right of a screen and takes it away after a
 * delay. show() replaces the current window, records the new one and schedules dismiss() for it;
 * dismiss() fades the window if a compositor runs, then hides and deletes it. Both work through
 * one static state, whose current pointer decides whether a timer that fires still has anything to
 * do.
 */
#include "corner_toast.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVariantAnimation>

#include <chrono>
#include <cmath>

#include "clock.h"
#include "color_value.h"
#include "log.h"
#include "screen_capture.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {
namespace {

constexpr double kIcon = 14;
constexpr double kSpacing = 9;
constexpr double kPadX = 16;
constexpr double kPadY = 9;

// The process's one toast and the tests' overrides, touched on the main thread only.
struct ToastState {
  QPointer<KVCornerToastPill> current;
  Scheduler* scheduler = nullptr;         // none: the system's
  std::optional<bool> assumeCompositing;  // none: the desktop's answer
};

ToastState& state() {
  static ToastState toasts;
  return toasts;
}
// Looked up at each call, so an override affects what is scheduled after it is set. The override
// is borrowed: it must stay alive while it is set.
Scheduler& scheduler() { return state().scheduler ? *state().scheduler : Scheduler::system(); }
bool compositing() { return state().assumeCompositing.value_or(desktopCompositing()); }

QFont textFont() { return ui::uiFont(13, QFont::Medium); }

// The window disappears at once, but the object lives until the event loop deletes it. Until then
// a QPointer to it is not null, so a non-null guard does not prove that the toast is still the
// current one.
void orderOut(KVCornerToastPill* panel) {
  panel->hide();
  panel->deleteLater();
}

}  // namespace

KVCornerToastPill::KVCornerToastPill(const QString& text, bool compositing) : text_(ui::singleLine(text)) {
  setObjectName(QStringLiteral("cornerToast"));
  // The text is painted: screen readers get it as the window's name.
  setAccessibleName(text_);
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                 Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  if (compositing) {
    setAttribute(Qt::WA_TranslucentBackground);
  } else {
    // No translucency: the window is the capsule itself.
    setAttribute(Qt::WA_NoSystemBackground);
  }
  // The size must be set before the mask is made, because capsuleRect() is derived from the
  // widget's rectangle.
  setFixedSize(sizeHint());
  if (!compositing) {
    QPainterPath capsule;
    const QRectF pill = capsuleRect();
    capsule.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    // A mask has no partial transparency, so the edge is hard, and the padding with the shadow in
    // it is cut away.
    setMask(QRegion(capsule.toFillPolygon().toPolygon()));
  }
}

// Rounded up so that fractional text widths are not cut. Text 100.4 wide gives 14 + 9 + 100.4 + 32
// = 155.4, so 156, and with 30 of padding on both sides 216.
QSize KVCornerToastPill::sizeHint() const {
  const QFontMetricsF metrics(textFont());
  const double content = kIcon + kSpacing + ui::textWidth(text_, textFont());
  const double height = std::max(kIcon, metrics.height());
  return {int(std::ceil(content + 2 * kPadX)) + 2 * kOuterPadding,
          int(std::ceil(height + 2 * kPadY)) + 2 * kOuterPadding};
}

QRectF KVCornerToastPill::capsuleRect() const {
  return QRectF(rect()).adjusted(kOuterPadding, kOuterPadding, -kOuterPadding, -kOuterPadding);
}

void KVCornerToastPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF pill = capsuleRect();
  const double radius = pill.height() / 2;
  // Read at each paint, so a repaint after a theme change picks the new shadow; the capsule's own
  // colours are the same in both schemes.
  const bool dark = ui::ThemeWatcher::shared().scheme() == ui::ColorScheme::dark;
  const QColor shadow = dark ? ui::KVColorValue::namedOpacity(ui::KVNamedColorValue::black, 0.28).color()
                             : ui::KVColorValue::hexOpacity("#1B2532", 0.14).color();
  // The colour is already the scheme's: drawn as it stands.
  ui::paintTokenShadow(p, pill, radius, {{shadow, 12, 0, 5}}, ui::ColorScheme::light);
  QPainterPath capsule;
  capsule.addRoundedRect(pill, radius, radius);
  p.fillPath(capsule, QColor::fromRgbF(16 / 255.0, 22 / 255.0, 34 / 255.0, 0.88));
  p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14), 1));
  p.drawPath(capsule);
  const QRectF content = pill.adjusted(kPadX, kPadY, -kPadX, -kPadY);
  ui::paintSymbol(p, QStringLiteral("checkmark.circle"),
                  QRectF(content.left(), content.center().y() - kIcon / 2, kIcon, kIcon),
                  ui::KVColorValue::hex("#8AC2F5").color());
  p.setPen(Qt::white);
  p.setFont(textFont());
  p.drawText(content.adjusted(kIcon + kSpacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

void KVCornerToast::show(const QString& text, QScreen* screen, double seconds) {
  if (KVCornerToastPill* old = state().current) orderOut(old);
  auto* panel = new KVCornerToastPill(text, compositing());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    // Uses x plus width because QRect::right() is one pixel less. On an available area of 1920 by
    // 1040 at the origin, a window of 216 by 95 goes to (1700, 941). The visible capsule ends 34
    // from the edges: 4 here and 30 of padding.
    const QRect visible = screen->availableGeometry();
    panel->move(visible.x() + visible.width() - panel->width() - 4,
                visible.y() + visible.height() - panel->height() - 4);
  } else {
    panel->move(0, 0);
  }
  panel->show();
  state().current = panel;
  appLog(KVLogLevel::info, QStringLiteral("翻译：右下角轻提示「") + text + QStringLiteral("」"),
         QStringLiteral("translate"));
  const QPointer<KVCornerToastPill> guard(panel);
  // Rounded to whole milliseconds, with negative times raised to 0: 2.5 gives 2500 and -1 gives 0.
  // The guard turns null if the window is deleted before the timer fires.
  scheduler().schedule(std::chrono::milliseconds(std::max<long long>(0, std::llround(seconds * 1000))), [guard] {
    if (guard) dismiss(guard);
  });
}

void KVCornerToast::dismiss(KVCornerToastPill* panel) {
  if (!panel || state().current != panel) return;
  const QPointer<KVCornerToastPill> guard(panel);
  if (compositing()) {
    // The panel is the animation's parent, so deleting the panel early ends the fade too.
    auto* fade = new QVariantAnimation(panel);
    fade->setDuration(kFadeMs);
    fade->setStartValue(panel->windowOpacity());
    fade->setEndValue(0.0);
    QObject::connect(fade, &QVariantAnimation::valueChanged, panel, [guard](const QVariant& value) {
      if (guard) guard->setWindowOpacity(value.toDouble());
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }
  // Removal is timed by the scheduler and not by the animation's end, so it follows an injected
  // clock. orderOut() merely queues the deletion, so the guard can still be compared with the
  // current toast on the line after it.
  const auto finish = [guard] {
    if (!guard) return;
    orderOut(guard);
    if (state().current == guard) state().current = nullptr;
  };
  if (compositing())
    scheduler().schedule(std::chrono::milliseconds(kFadeMs), finish);
  else
    finish();
}

KVCornerToastPill* KVCornerToast::current() { return state().current; }

void KVCornerToast::useScheduler(Scheduler* s) { state().scheduler = s; }
void KVCornerToast::assumeCompositing(std::optional<bool> c) { state().assumeCompositing = c; }

}  // namespace kelvane
