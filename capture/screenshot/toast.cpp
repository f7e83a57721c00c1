/*
 * Shows one short message at a time in a capsule-shaped window and takes it down when its time is
 * up. The shared state is the current panel, the scheduler and the compositing override. show()
 * removes the old panel, then shapes, places and records the new one and schedules its fadeOut();
 * when the fade ends, finishFade() clears the record and deletes the panel. Callbacks hold the
 * panel by QPointer, so one that comes late finds null and does nothing.
 */
#include "toast.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <chrono>
#include <cmath>

#include "clock.h"
#include "color_value.h"
#include "save_palette.h"
#include "screen_capture.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "window_fade.h"

namespace kelvane {

namespace {

constexpr double kSymbolSize = 14;
constexpr double kTextSize = 13;
constexpr double kSpacing = 8;
constexpr double kPadX = 16;
constexpr double kPadY = 12;

// The QPointer turns null by itself when the widget is destroyed, so no dangling panel can be
// returned.
QPointer<ToastPill>& current() {
  static QPointer<ToastPill> panel;
  return panel;
}
Scheduler*& schedulerSlot() {
  static Scheduler* scheduler = nullptr;
  return scheduler;
}
std::optional<bool>& compositingSlot() {
  static std::optional<bool> compositing;
  return compositing;
}

Scheduler& scheduler() { return schedulerSlot() != nullptr ? *schedulerSlot() : Scheduler::system(); }
bool compositing() { return compositingSlot().value_or(desktopCompositing()); }

QFont textFont() { return ui::uiFont(kTextSize, QFont::DemiBold); }

// Hiding takes effect at once, while deletion waits for the event loop, so code still running on
// the panel can finish.
void orderOut(ToastPill* panel) {
  panel->hide();
  panel->deleteLater();
}

}  // namespace

ToastPill::ToastPill(const QString& text) : text_(text) {
  setObjectName(QStringLiteral("screenshotToast"));
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(sizeHint());
}

// With a text 100 wide, the width is 14 + 8 + 100 + 2 × 16 = 154, plus 2 × 18 for the shadow, 190
// in all. Rounding up keeps the text from being cut. paintEvent() takes the same insets off again,
// so the two must change together.
QSize ToastPill::sizeHint() const {
  const QFontMetricsF metrics(textFont());
  const double content = kSymbolSize + kSpacing + ui::textWidth(text_, textFont());
  const double height = std::max(kSymbolSize, metrics.height());
  return {static_cast<int>(std::ceil(content + 2 * kPadX)) + 2 * KVScreenshotToast::kShadowInset,
          static_cast<int>(std::ceil(height + 2 * kPadY)) + 2 * KVScreenshotToast::kShadowInset};
}

QRectF ToastPill::pillRect() const {
  const double inset = KVScreenshotToast::kShadowInset;
  return QRectF(rect()).adjusted(inset, inset, -inset, -inset);
}

void ToastPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF pill = pillRect();
  const double radius = pill.height() / 2;
  // The colour is already the scheme's: draw it as it stands.
  ui::paintTokenShadow(p, pill, radius, {{save_palette::cardShadow(), 12, 0, 5}}, ui::ColorScheme::light);

  QPainterPath capsule;
  capsule.addRoundedRect(pill, radius, radius);
  p.fillPath(capsule, QColor::fromRgbF(14 / 255.0, 20 / 255.0, 34 / 255.0, 0.9));
  p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14), 1));
  p.drawPath(capsule.translated(0, 0));

  const QRectF content = pill.adjusted(kPadX, kPadY, -kPadX, -kPadY);
  const QRectF symbol(content.left(), content.center().y() - kSymbolSize / 2, kSymbolSize, kSymbolSize);
  ui::paintSymbol(p, QStringLiteral("lock.shield"), symbol, Qt::white);
  p.setPen(Qt::white);
  p.setFont(textFont());
  p.drawText(content.adjusted(kSymbolSize + kSpacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

void KVScreenshotToast::show(const QString& text, QScreen* screen, double seconds) {
  // The old toast's timer is not cancelled; when it fires, fadeOut() sees that another panel is
  // current.
  if (ToastPill* old = current()) orderOut(old);

  auto* panel = new ToastPill(text);
  if (!compositing()) {
    // No translucency: the window is the capsule itself.
    QPainterPath capsule;
    const QRectF pill = panel->pillRect();
    capsule.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    panel->setMask(QRegion(capsule.toFillPolygon().toPolygon()));
  }
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    // QRect::center() rounds down, to 959 for an area 1920 wide from 0. With the half added, a 190
    // wide panel gets 959.5 - 95 = 864.5, rounded to 865, the exact middle.
    panel->move(static_cast<int>(std::lround(area.center().x() + 0.5 - panel->width() * 0.5)), area.top() + kTopGap);
  } else {
    panel->move(0, 0);
  }
  // A Wayland client places no window of its own: the compositor puts the toast where it likes,
  // and a full-screen window of this program (a capture overlay) would cover it. Made the child of
  // the window that has the keyboard, it is shown over that window.
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
    if (QWindow* focused = QGuiApplication::focusWindow()) {
      // winId() forces the native window into being; before that windowHandle() is null. The
      // parent is set before show() so that it holds when the window first appears.
      panel->winId();
      panel->windowHandle()->setTransientParent(focused);
    }
  panel->show();
  current() = panel;

  const QPointer<ToastPill> guard(panel);
  scheduler().schedule(std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000))), [guard] {
    if (guard) fadeOut(guard);
  });
}

ToastPill* KVScreenshotToast::currentPanel() { return current(); }

// Only the pointer is kept: the scheduler must live until it is replaced or reset to null.
void KVScreenshotToast::useScheduler(Scheduler* s) { schedulerSlot() = s; }
void KVScreenshotToast::assumeCompositing(std::optional<bool> c) { compositingSlot() = c; }

void KVScreenshotToast::fadeOut(ToastPill* panel) {
  // A toast that has been replaced is never touched again.
  if (current() != panel) return;
  const QPointer<ToastPill> guard(panel);
  fadeOutWindow(panel, kFadeMs, compositing(), scheduler(), [guard] { finishFade(guard); });
}

void KVScreenshotToast::finishFade(const QPointer<ToastPill>& panel) {
  if (!panel) return;
  // A newer toast may have become current during the fade, and its record must stay.
  if (current() == panel) current() = nullptr;
  orderOut(panel);
}

}  // namespace kelvane
