/*
 * Turns pointer, wheel and key input into a loupe position, a zoom radius, a pick or a cancel.
 * Moves pass through pointerGlobal and trackCursor to updateLoupe, which samples the frozen
 * picture and places the loupe; nudge and zoom call updateLoupe directly. Picks and cancels leave
 * through the owner's callbacks, and copyPickedColor then writes the clipboard and freezes the
 * view. The X11 functions at the end work in the desktop's device pixels, while the view works in
 * Qt's coordinates, with the sampler's scale between the two.
 */
#include "color_loupe_content.h"

#include <QAccessible>
#include <QClipboard>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QRegion>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "capture_service.h"
#include "l10n.h"
#include "log.h"

#include <xcb/xcb.h>

namespace kelvane {

namespace {

// An empty function here sends copyPickedColor to the system clipboard.
std::function<bool(const QString&)>& clipboardWriter() {
  static std::function<bool(const QString&)> writer;
  return writer;
}

// The clipboard took the text when this program owns it and it reads back the same.
bool writeSystemClipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  // Once the clipboard is cleared, the same colour left by an earlier pick no longer satisfies the
  // comparison below.
  clipboard->clear();
  clipboard->setText(text);
  return clipboard->text() == text;
}

}  // namespace

ColorLoupeContentView::ColorLoupeContentView(std::shared_ptr<const KVColorSampler> sampler, const QString& hintText,
                                             QRect screenFrame, QWidget* parent)
    : QWidget(parent), sampler_(std::move(sampler)), screenFrame_(screenFrame) {
  setObjectName(QStringLiteral("colorLoupeContent"));
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Without a parent the loupe and hint bar become children of the view, and a mask on the view
  // then clips them as well.
  QWidget* host = parent ? parent : this;
  loupe_ = new ColorLoupeView(host);
  loupe_->setObjectName(QStringLiteral("colorLoupe"));
  loupe_->hide();
  hintBar_ = new PickHintBar(hintText, host);
  hintBar_->setObjectName(QStringLiteral("colorPickHint"));
  // Spoken by screen readers when its name changes.
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("colorPickStatus"));
  status_->hide();
  // Needs the hint bar to exist, since it is placed here as well as the view.
  fitParent();
  if (parent) parent->installEventFilter(this);
  if (parent) parent->setMouseTracking(true);
  // Raised in this order, the hint bar ends up above the loupe where they overlap.
  loupe_->raise();
  hintBar_->raise();
}

// Both are QPointers: if the parent has destroyed one already, it reads as null and the delete
// does nothing.
ColorLoupeContentView::~ColorLoupeContentView() {
  // The loupe and hint bar live in the parent; they go with the view.
  delete loupe_;
  delete hintBar_;
}

void ColorLoupeContentView::fitParent() {
  const QSize size = parentWidget() ? parentWidget()->size() : screenFrame_.size();
  setGeometry(QRect(QPoint(0, 0), size));
  // In a parent 1080 high, a bar 28 high goes to y = 1080 - 24 - 28 = 1028.
  if (hintBar_)
    hintBar_->move((size.width() - hintBar_->width()) / 2, size.height() - kHintBottomGap - hintBar_->height());
}

// The filter just watches: the base class's answer is returned, so the parent still handles its
// own resize.
bool ColorLoupeContentView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) fitParent();
  return QWidget::eventFilter(watched, event);
}

void ColorLoupeContentView::hideCursor() {
  if (cursorHidden_) return;
  setCursor(Qt::BlankCursor);
  cursorHidden_ = true;
}

void ColorLoupeContentView::showCursor() {
  if (!cursorHidden_) return;
  unsetCursor();
  cursorHidden_ = false;
}

// The area is rounded outwards: an x range of 10.4 to 50.2 cuts out pixels 10 to 50. An empty
// area, or no callback, gives the view its full shape back.
void ColorLoupeContentView::refreshPassthrough() {
  const QRect area = passthroughArea ? passthroughArea().toAlignedRect() : QRect();
  if (area.isEmpty()) {
    clearMask();
    return;
  }
  setMask(QRegion(rect()).subtracted(QRegion(area)));
}

// The mask is renewed on each call because the owner's area may have moved. Over that area
// currentGlobal_ and the last sample stay as they were.
void ColorLoupeContentView::trackCursor(QPointF global) {
  const QPointF local = global - QPointF(screenFrame_.topLeft());
  refreshPassthrough();
  if (passthroughArea && passthroughArea().contains(local)) {
    loupe_->hide();
    showCursor();
    return;
  }
  hideCursor();
  updateLoupe(global);
  loupe_->show();
}

// The sample is taken at the true position while placeLoupe keeps the circle inside the display,
// so near an edge the circle's centre is no longer under the pointer.
void ColorLoupeContentView::updateLoupe(QPointF global) {
  currentGlobal_ = global;
  const QPointF local = global - QPointF(screenFrame_.topLeft());
  loupe_->sample = sampler_->sample(local, zoomRadius_);
  const LoupePlacement placement = placeLoupe(local, size());
  loupe_->badgeAbove = placement.badgeAbove;
  loupe_->setGeometry(placement.frame.toRect());
  loupe_->update();
}

// A notch of 120 adds 12, which is one step; three deltas of 40 add up to the same. Scrolling up
// shrinks the radius and so enlarges the pixels. The sum restarts from 0 after a step, so one
// delta of 360 is still a single step.
void ColorLoupeContentView::zoom(double angleDelta) {
  if (frozen_) return;
  scrollAccum_ += angleDelta / 10;
  if (std::abs(scrollAccum_) < kZoomStep) return;
  const int step = scrollAccum_ > 0 ? -1 : 1;
  scrollAccum_ = 0;
  const int radius = std::clamp(zoomRadius_ + step, kMinRadius, kMaxRadius);
  if (radius == zoomRadius_) return;
  zoomRadius_ = radius;
  updateLoupe(currentGlobal_);
}

bool ColorLoupeContentView::handleKey(int key) {
  // Between the pick and the closing even Esc is swallowed; closing is then up to the owner.
  if (frozen_) return true;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (loupe_->sample && onPick) onPick(*loupe_->sample);
      return true;
    case Qt::Key_Escape:
      if (onCancel) onCancel();
      return true;
    case Qt::Key_Left: nudge(-1, 0); return true;
    case Qt::Key_Right: nudge(1, 0); return true;
    case Qt::Key_Up: nudge(0, -1); return true;
    case Qt::Key_Down: nudge(0, 1); return true;
    default: return false;
  }
}

void ColorLoupeContentView::nudge(int dx, int dy) {
  // One step is one captured pixel; the pointer stays on the display's pixels.
  const double scale = sampler_->scale();
  // At scale 2, x = 100.25 is pixel 200; a step right gives 201, whose middle is 201.5 / 2 =
  // 100.75. The 1e-6 keeps a product that falls just short of a whole number from being floored to
  // the pixel before.
  const QPointF local = currentGlobal_ - QPointF(screenFrame_.topLeft());
  const int px = std::clamp(int(std::floor(local.x() * scale + 1e-6)) + dx, 0, sampler_->widthPx() - 1);
  const int py = std::clamp(int(std::floor(local.y() * scale + 1e-6)) + dy, 0, sampler_->heightPx() - 1);
  QScreen* screen = QGuiApplication::screenAt(screenFrame_.center());
  // The result can be ignored: a moved pointer, read back by pointerGlobal, gives the same pixel
  // middle that is set below.
  warpPointer(screen, QPoint(px, py));
  // Where the pointer cannot be moved the loupe moves on its own.
  updateLoupe(QPointF(screenFrame_.topLeft()) + QPointF((px + 0.5) / scale, (py + 0.5) / scale));
}

QPointF ColorLoupeContentView::pointerGlobal(QPointF fallback) {
  // The outer optional says whether the lookup was done, the inner one whether it found an origin,
  // so a failed lookup is not repeated either.
  if (!nativeOrigin_) nativeOrigin_ = displayOrigin(QGuiApplication::screenAt(screenFrame_.center()));
  const std::optional<QPoint> pixel = *nativeOrigin_ ? pointerPixel() : std::nullopt;
  if (!pixel) return fallback;
  // The middle of the device pixel under the pointer: exact at any ratio.
  const QPointF local = QPointF(*pixel - **nativeOrigin_) + QPointF(0.5, 0.5);
  // With the origin at x = 1920, the pointer at 2020 and scale 2, local x is 100.5 / 2 = 50.25.
  return QPointF(screenFrame_.topLeft()) + local / sampler_->scale();
}

void ColorLoupeContentView::trackPointer() { trackCursor(pointerGlobal(QCursor::pos())); }

void ColorLoupeContentView::mouseMoveEvent(QMouseEvent* event) {
  if (!frozen_) trackCursor(pointerGlobal(event->globalPosition()));
}

void ColorLoupeContentView::mousePressEvent(QMouseEvent* event) {
  // Accepted even when nothing is picked, so the press does not travel on to the parent. The
  // button is not checked.
  event->accept();
  if (frozen_ || !loupe_->sample || !onPick) return;
  onPick(*loupe_->sample);
}

void ColorLoupeContentView::enterEvent(QEnterEvent* event) {
  if (frozen_) return;
  // Called before tracking; the standalone picker uses it to move the keyboard to the display just
  // entered.
  if (onCursorEntered) onCursorEntered();
  trackCursor(pointerGlobal(event->globalPosition()));
}

void ColorLoupeContentView::leaveEvent(QEvent*) {
  if (frozen_) return;
  showCursor();
  loupe_->hide();
}

// The factor of ten cancels the division in zoom(), so 12 pixels of touchpad scrolling make one
// step.
void ColorLoupeContentView::wheelEvent(QWheelEvent* event) {
  event->accept();
  // Touchpads report pixels; they add up the same way.
  const double delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y() * 10.0;
  zoom(delta);
}

QString ColorLoupeContentView::announcement() const { return status_->accessibleName(); }

void ColorLoupeContentView::announce(const QString& text) {
  // An empty text leaves the last announcement in place.
  if (text.isEmpty()) return;
  // Qt has no spoken announcement: the text becomes the name of a hidden status label, whose
  // name change screen readers report.
  status_->setAccessibleName(text);
  QAccessibleEvent event(status_, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

bool copyPickedColor(const KVColorSample& sample, ColorLoupeContentView& view) {
  const bool copied = clipboardWriter() ? clipboardWriter()(sample.hex) : writeSystemClipboard(sample.hex);
  view.showCursor();
  view.loupe()->flash = copied ? ColorLoupeView::Flash::copied : ColorLoupeView::Flash::failed;
  view.loupe()->update();
  // Frozen after a failed copy too, so the loupe keeps showing the outcome until the owner closes
  // it.
  view.setFrozen(true);
  if (copied) {
    view.announce(l10n::localizedString(QStringLiteral("desktop.colorpicker.a11yCopied"), {sample.hexBody}));
  } else {
    appLog(KVLogLevel::warn, QStringLiteral("取色复制到剪贴板失败"), QStringLiteral("colorpicker"));
  }
  return copied;
}

void useClipboardWriter(std::function<bool(const QString&)> writer) { clipboardWriter() = std::move(writer); }

namespace {

// Null when Qt is not running on X11; the functions below then report nothing or false, and
// callers fall back to Qt's positions.
xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

}  // namespace

std::optional<QPoint> displayOrigin(QScreen* screen) {
  if (x11Connection() == nullptr || screen == nullptr) return std::nullopt;
  for (const CaptureDisplay& display : KVScreenCapture::backend().displays())
    if (display.screen == screen) return display.pixelRect.topLeft();
  return std::nullopt;
}

std::optional<QPoint> pointerPixel() {
  xcb_connection_t* connection = x11Connection();
  if (connection == nullptr) return std::nullopt;
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(connection, xcb_query_pointer(connection, rootWindow(connection)), nullptr);
  if (reply == nullptr) return std::nullopt;
  const QPoint pixel(reply->root_x, reply->root_y);
  // xcb hands the reply to the caller, who has to free it.
  free(reply);
  return pixel;
}

bool warpPointer(QScreen* screen, QPoint devicePixel) {
  xcb_connection_t* connection = x11Connection();
  const std::optional<QPoint> origin = displayOrigin(screen);
  if (connection == nullptr || !origin) return false;
  const QPoint target = *origin + devicePixel;
  // With no source window the move is unconditional, and the root as destination makes the target
  // absolute.
  xcb_warp_pointer(connection, XCB_NONE, rootWindow(connection), 0, 0, 0, 0, std::int16_t(target.x()),
                   std::int16_t(target.y()));
  // xcb buffers requests; without the flush the pointer would stay put until something else sent
  // the buffer.
  xcb_flush(connection);
  return true;
}

}  // namespace kelvane
