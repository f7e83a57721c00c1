/*
 * Adjusts windows and scroll areas through Qt's events rather than by subclassing the windows. The
 * two helper objects are children of the widget they serve and do their first work from the event
 * loop, when the widget can already sit in its final parent. The drag area is a small state
 * machine: a press records positions, a move past the drag distance starts the drag, and the
 * release ends it or toggles maximised.
 */
#include "window_chrome.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

namespace kelvane::ui {

// ---- window title --------------------------------------------------------------------------------

WindowConfigurator::WindowConfigurator(QWidget* view, QString title)
    : QObject(view), view_(view), title_(std::move(title)) {
  view->installEventFilter(this);
  // A view is often built before it is put into its window, so the title waits for the event loop.
  // With this object as context, the call is dropped if the object dies first.
  QTimer::singleShot(0, this, [this] { configure(); });
}

void WindowConfigurator::configure() {
  if (!view_) return;
  view_->window()->setWindowTitle(title_);
}

// Returning false lets the event go on to the view; the filter only watches.
bool WindowConfigurator::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::ParentChange) configure();
  return false;
}

// ---- drag area -----------------------------------------------------------------------------------

WindowDragArea::WindowDragArea(QWidget* parent)
    : QWidget(parent), systemMove_([](QWindow* w) { return w->startSystemMove(); }) {
  setAttribute(Qt::WA_TranslucentBackground);
}

// A press alone moves nothing. Positions are taken in global coordinates, because local ones would
// shift under the pointer as the window moves.
void WindowDragArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = true;
  moving_ = false;
  pressGlobal_ = event->globalPosition().toPoint();
  windowOrigin_ = window()->pos();
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint now = event->globalPosition().toPoint();
  if (moving_) {
    // Computed from the press, not from the last event, so errors don't add up: a window at (100,
    // 50) pressed at (300, 60) goes to (120, 60) when the pointer is at (320, 70).
    window()->move(windowOrigin_ + now - pressGlobal_);
    return;
  }
  // Below the drag distance the press still counts as a click, so a slightly shaky double click
  // can toggle.
  if ((now - pressGlobal_).manhattanLength() < QApplication::startDragDistance()) return;
  QWindow* handle = window()->windowHandle();
  // A drag begun on the second press cancels the toggle, or the release would maximise the window
  // just moved.
  toggleOnRelease_ = false;
  if (handle && systemMove_ && systemMove_(handle)) {
    // The desktop moves the window from here on and keeps the rest of the drag.
    pressed_ = false;
    return;
  }
  // No system move on this desktop: follow the pointer ourselves.
  moving_ = true;
  window()->move(windowOrigin_ + now - pressGlobal_);
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  pressed_ = false;
  moving_ = false;
  if (!toggleOnRelease_) return;
  toggleOnRelease_ = false;
  QWidget* w = window();
  if (w->isMaximized())
    w->showNormal();
  else
    w->showMaximized();
}

// Qt sends this in place of the second press, so it has to record the same state as
// mousePressEvent for a drag to start from here.
void WindowDragArea::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // The second press; the toggle comes with its release, like a title bar's.
  pressed_ = true;
  moving_ = false;
  toggleOnRelease_ = true;
  pressGlobal_ = event->globalPosition().toPoint();
  windowOrigin_ = window()->pos();
}

// ---- scroller ------------------------------------------------------------------------------------

namespace {

// Scroll bars that float over the content and show while scrolling.
class TransientScrollBarStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_ScrollBar_Transient) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

// One style serves all the bars, since setStyle takes no ownership. The application owns it, and
// the QPointer turns null when it is destroyed, so a later application gets a new one.
QStyle* transientStyle() {
  static QPointer<QStyle> style;
  if (!style) {
    style = new TransientScrollBarStyle;
    style->setParent(qApp);
  }
  return style;
}

// The search starts at the parent, so content that is itself a scroll area finds the one around
// it; the nearest wins.
QAbstractScrollArea* enclosingScrollArea(QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) return area;
  return nullptr;
}

}  // namespace

void makeScrollAreaTransparent(QAbstractScrollArea* area) {
  area->setFrameShape(QFrame::NoFrame);
  area->setAutoFillBackground(false);
  area->setAttribute(Qt::WA_TranslucentBackground);
  area->viewport()->setAutoFillBackground(false);
  area->viewport()->setAttribute(Qt::WA_TranslucentBackground);
  // A scroll area fills its content's background; here the content lies on what is behind.
  if (auto* scrollArea = qobject_cast<QScrollArea*>(area); scrollArea && scrollArea->widget())
    scrollArea->widget()->setAutoFillBackground(false);
  // Bars that already have the style are skipped, so a repeated call does not set it again.
  for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
    if (bar && bar->style() != transientStyle()) bar->setStyle(transientStyle());
  // The bars now float: lay the viewport out again over the whole area.
  QEvent relayout(QEvent::StyleChange);
  QCoreApplication::sendEvent(area, &relayout);
}

TransparentScroller::TransparentScroller(QWidget* content) : QObject(content), content_(content) {
  QTimer::singleShot(0, this, [this] { configure(); });
}

QAbstractScrollArea* TransparentScroller::configure() {
  QAbstractScrollArea* area = enclosingScrollArea(content_);
  if (area) makeScrollAreaTransparent(area);
  return area;
}

void showCoveringDisplay(QWidget* window) {
  if (window == nullptr) return;
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
    // Creates the native window, without which windowHandle() would be null below. The screen has
    // to be set before showing, as the full-screen request goes to that output.
    window->winId();
    if (QScreen* screen = QGuiApplication::screenAt(window->geometry().center()))
      window->windowHandle()->setScreen(screen);
    window->showFullScreen();
  } else {
    window->show();
  }
  window->raise();
}

}  // namespace kelvane::ui
