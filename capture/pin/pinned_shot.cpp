#include "pinned_shot.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

#include "clock.h"
#include "color_value.h"
#include "floating_panel.h"
#include "l10n.h"
#include "save_palette.h"
#include "shadow.h"
#include "symbols.h"
#include "theme.h"
#include "window_fade.h"

namespace kelvane {

namespace {

using E = PinnedResizeEdge;

Qt::Edges qtEdges(PinnedResizeEdges edges) {
  Qt::Edges out;
  if (edges & E::left) out |= Qt::LeftEdge;
  if (edges & E::right) out |= Qt::RightEdge;
  if (edges & E::top) out |= Qt::TopEdge;
  if (edges & E::bottom) out |= Qt::BottomEdge;
  return out;
}

// The close button: above the grips, drawn at the opacity its panel gives it.
class PinCloseButton : public QWidget {
 public:
  explicit PinCloseButton(PinnedShotView* panel) : QWidget(panel), panel_(panel) {
    setObjectName(QStringLiteral("pinCloseButton"));
    setFixedSize(PinnedShotView::kCloseSize, PinnedShotView::kCloseSize);
    setCursor(Qt::PointingHandCursor);
    setToolTip(l10n::localizedString(QStringLiteral("desktop.common.close")));
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(panel_->closeOpacity());
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    ui::paintTokenShadow(p, circle, circle.width() / 2, {{QColor::fromRgbF(0, 0, 0, 0.2), 3, 0, 1}},
                         ui::ColorScheme::light);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.95));
    p.drawEllipse(circle);
    const QRectF glyph(rect().center().x() - 4.5, rect().center().y() - 4.5, 10, 10);
    ui::paintSymbol(p, QStringLiteral("xmark"), glyph, QColor(0x5B, 0x6B, 0x82));
  }
  // Taken here, so that the release comes here too and the press does not move the panel.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && panel_->onClose) {
      const auto close = panel_->onClose;
      close();
    }
  }

 private:
  PinnedShotView* panel_;
};

}  // namespace

PinnedShotView::PinnedShotView(const QImage& image, QSizeF, QSize minimumFrame, bool compositing, QWidget* parent)
    : QWidget(parent),
      image_(image),
      compositing_(compositing),
      closeFade_(new QVariantAnimation(this)),
      hoverPoll_(new QTimer(this)),
      settle_(new QTimer(this)) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // A see-through window only where a compositor draws it: elsewhere the server would keep the
  // whole window in an extra buffer and blend it on every change. The margin is cut away there.
  if (compositing_)
    setAttribute(Qt::WA_TranslucentBackground);
  else
    setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  setObjectName(QStringLiteral("pinnedShot"));
  setMouseTracking(true);
  setMinimumSize(minimumFrame);
  const struct {
    PinnedResizeEdges edges;
  } table[] = {{E::top},
               {E::bottom},
               {E::left},
               {E::right},
               {E::top | E::left},
               {E::top | E::right},
               {E::bottom | E::left},
               {E::bottom | E::right}};
  for (const auto& entry : table) {
    auto* grip = new PinnedResizeGrip(entry.edges, minimumFrame, this);
    grip->installEventFilter(this);
    grips_.push_back(grip);
  }
  auto* close = new PinCloseButton(this);
  close->installEventFilter(this);
  closeButton_ = close;

  // Crossings are not always reported to a window that never takes the focus: the pointer is also
  // looked at now and then while the panel shows.
  hoverPoll_->setInterval(kHoverPollMs);
  connect(hoverPoll_, &QTimer::timeout, this, &PinnedShotView::updateHover);

  settle_->setSingleShot(true);
  settle_->setInterval(kSettleMs);
  connect(settle_, &QTimer::timeout, this, qOverload<>(&QWidget::update));

  closeFade_->setDuration(kFadeMs);
  closeFade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(closeFade_, &QVariantAnimation::valueChanged, this, [this, close](const QVariant& value) {
    closeOpacity_ = value.toDouble();
    close->update();
  });
  layOutGrips();
}

QRegion PinnedShotView::cornerSquares(const QRectF& area) {
  const int c = int(std::ceil(kCorner));
  const QRect r = area.toAlignedRect();
  return QRegion(r.left(), r.top(), c, c) + QRegion(r.right() + 1 - c, r.top(), c, c) +
         QRegion(r.left(), r.bottom() + 1 - c, c, c) + QRegion(r.right() + 1 - c, r.bottom() + 1 - c, c, c);
}

QRectF PinnedShotView::imageRect() const {
  return QRectF(kPinMargin, kPinMargin, std::max(1.0, width() - 2.0 * kPinMargin),
                std::max(1.0, height() - 2.0 * kPinMargin));
}

QRect PinnedShotView::closeButtonRect() const {
  return QRect(width() - kCloseInset - kCloseSize, kCloseInset, kCloseSize, kCloseSize);
}

void PinnedShotView::layOutGrips() {
  const int w = width(), h = height();
  const int hit = PinnedResizeGrip::kHit, corner = PinnedResizeGrip::kCornerHit,
            small = PinnedResizeGrip::kCloseCornerHit;
  for (PinnedResizeGrip* grip : grips_) {
    const PinnedResizeEdges e = grip->edges();
    QRect r;
    if (e == E::top)
      r = QRect(0, 0, w, hit);
    else if (e == E::bottom)
      r = QRect(0, h - hit, w, hit);
    else if (e == E::left)
      r = QRect(0, 0, hit, h);
    else if (e == E::right)
      r = QRect(w - hit, 0, hit, h);
    else if (e == (E::top | E::left))
      r = QRect(0, 0, corner, corner);
    else if (e == (E::top | E::right))
      r = QRect(w - small, 0, small, small);
    else if (e == (E::bottom | E::left))
      r = QRect(0, h - corner, corner, corner);
    else
      r = QRect(w - corner, h - corner, corner, corner);
    grip->setGeometry(r);
  }
  // Corners above the strips, the close button above everything.
  for (std::size_t i = 4; i < grips_.size(); ++i) grips_[i]->raise();
  closeButton_->move(closeButtonRect().topLeft());
  closeButton_->raise();
}

void PinnedShotView::updateMask() {
  // Without a compositor the transparent margin would show black: the window is the image alone,
  // and the grips keep the part of their strips that lies over the image.
  if (compositing_) return clearMask();
  QPainterPath shape;
  shape.addRoundedRect(imageRect(), kCorner, kCorner);
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void PinnedShotView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOutGrips();
  updateMask();
  if (isVisible()) settle_->start();
}

void PinnedShotView::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (!unpainted_.isEmpty()) update(std::exchange(unpainted_, QRegion()));
}

void PinnedShotView::paintEvent(QPaintEvent* event) {
  // A panel over a large capture often reaches past the screens' edges: only what a screen shows
  // is drawn, the rest once a move may bring it into view.
  QRegion onScreen;
  for (const QScreen* screen : QGuiApplication::screens())
    onScreen += QRect(mapFromGlobal(screen->geometry().topLeft()), screen->geometry().size());
  const QRegion region = event->region() & onScreen;
  unpainted_ += event->region() - onScreen;
  if (region.isEmpty()) return;
  QPainter p(this);
  p.setClipRegion(region);
  const QRectF area = imageRect();
  // No clip path over the whole image: it is laid down as a plain (scaled) copy, smoothly unless
  // a resize is under way, and its four corners are cut round afterwards.
  p.setRenderHint(QPainter::SmoothPixmapTransform, !settle_->isActive());
  p.drawImage(area, image_, QRectF(image_.rect()));
  QPainterPath shape;
  shape.addRoundedRect(area, kCorner, kCorner);
  p.setRenderHint(QPainter::Antialiasing);
  // Without a compositor the window's shape cuts the corners and the margin, and the shadow with
  // it: not drawn at all. Else the shadow goes beneath what is drawn, where the image does not
  // cover it.
  if (compositing_) {
    QPainterPath squares;
    const QRegion corners = cornerSquares(area);
    for (const QRect& square : corners) squares.addRect(square);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(squares.subtracted(shape), Qt::black);
    p.save();
    p.setClipRegion(region & (QRegion(rect()) - QRegion(area.toAlignedRect()) + corners));
    p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    ui::paintTokenShadow(p, area, kCorner, {{save_palette::cardShadow(), 12, 0, 5}}, ui::ColorScheme::light);
    p.restore();
  }
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.06), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
}

void PinnedShotView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !imageRect().contains(event->position()))
    return QWidget::mousePressEvent(event);
  if (floating_panel::onX11()) {
    // Moved here rather than by the window manager: after a move handed to it (openbox) the
    // program's next pointer presses went astray, in the panel and in a capture started after it.
    dragOffset_ = event->globalPosition() - QPointF(pos());
    return;
  }
  if (windowHandle()) windowHandle()->startSystemMove();
}

void PinnedShotView::mouseMoveEvent(QMouseEvent* event) {
  if (dragOffset_ && (event->buttons() & Qt::LeftButton)) move((event->globalPosition() - *dragOffset_).toPoint());
  QWidget::mouseMoveEvent(event);
}

void PinnedShotView::mouseReleaseEvent(QMouseEvent* event) {
  dragOffset_.reset();
  QWidget::mouseReleaseEvent(event);
  updateHover();
}

bool PinnedShotView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
      hoverPoll_->start();
      // The window's first exposure tells that the window manager has placed it.
      placeAdopted_ = false;
      if (QWindow* window = windowHandle()) window->installEventFilter(this);
      [[fallthrough]];
    case QEvent::Hide:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::MouseMove:
    case QEvent::HoverMove: {
      const bool handled = QWidget::event(event);
      updateHover();
      return handled;
    }
    default: return QWidget::event(event);
  }
}

bool PinnedShotView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle()) {
    if (event->type() == QEvent::Expose && !placeAdopted_ && windowHandle()->isExposed()) {
      placeAdopted_ = true;
      adoptServerPlace();
    }
    return QWidget::eventFilter(watched, event);
  }
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave || event->type() == QEvent::MouseMove)
    updateHover();
  return QWidget::eventFilter(watched, event);
}

void PinnedShotView::adoptServerPlace() {
  // Qt may have read the panel's place while the window manager was framing it and keep that place
  // (the frame's first, often 0,0) where no notice of the frame's move follows. Hover, a drag by the
  // image and the painting of what the screens show would all work from the wrong place. Only done
  // before anything could move the panel: later the server may lag behind a move asked for.
  const std::optional<QPoint> server = floating_panel::serverPosition(windowHandle());
  if (server && *server != geometry().topLeft()) setGeometry(QRect(*server, size()));
}

void PinnedShotView::updateHover() { setHovering(isVisible() && imageRect().contains(mapFromGlobal(QCursor::pos()))); }

void PinnedShotView::setHovering(bool value) {
  if (hovering_ == value) return;
  hovering_ = value;
  closeFade_->stop();
  closeFade_->setStartValue(closeOpacity_);
  closeFade_->setEndValue(value ? 1.0 : 0.0);
  closeFade_->start();
}

PinnedResizeGrip::PinnedResizeGrip(PinnedResizeEdges edges, QSize minimumFrame, QWidget* parent)
    : QWidget(parent), edges_(edges), minimumFrame_(minimumFrame) {
  setObjectName(QStringLiteral("pinGrip%1").arg(int(edges)));
  setMouseTracking(true);
  if (edges == E::left || edges == E::right)
    setCursor(Qt::SizeHorCursor);
  else if (edges == E::top || edges == E::bottom)
    setCursor(Qt::SizeVerCursor);
  else
    setCursor(Qt::CrossCursor);
}

void PinnedResizeGrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  QWidget* panel = window();
  if (!floating_panel::onX11()) {
    // Wayland tells no window where it is: the compositor resizes, down to the minimum size.
    if (panel->windowHandle()) panel->windowHandle()->startSystemResize(qtEdges(edges_));
    return;
  }
  startFrame_ = panel->geometry();
  startMouse_ = event->globalPosition();
}

void PinnedResizeGrip::mouseMoveEvent(QMouseEvent* event) {
  if (!startFrame_ || !startMouse_) return;
  window()->setGeometry(pinnedResizedFrame(*startFrame_, *startMouse_, event->globalPosition(), edges_, minimumFrame_));
}

void PinnedResizeGrip::mouseReleaseEvent(QMouseEvent*) {
  startFrame_.reset();
  startMouse_.reset();
}

PinnedShotWindowController& PinnedShotWindowController::shared() {
  static PinnedShotWindowController* controller = new PinnedShotWindowController();
  return *controller;
}

PinnedShotWindowController::PinnedShotWindowController(Scheduler* scheduler, std::optional<bool> compositing,
                                                       QObject* parent)
    : QObject(parent), scheduler_(scheduler), compositing_(compositing) {}

PinnedShotWindowController::~PinnedShotWindowController() {
  for (PinnedShotView* panel : panels_) delete panel;
  for (const QPointer<PinnedShotView>& panel : closing_) delete panel.data();
}

Scheduler& PinnedShotWindowController::scheduler() const { return scheduler_ ? *scheduler_ : Scheduler::system(); }

bool PinnedShotWindowController::compositing() const {
  return compositing_ ? *compositing_ : floating_panel::compositorActive();
}

PinnedShotView* PinnedShotWindowController::pin(const QImage& image, const QRectF& rect) {
  if (!(rect.width() >= 1) || !(rect.height() >= 1) || !std::isfinite(rect.x()) || !std::isfinite(rect.y()))
    return nullptr;
  const QSizeF minimum = pinnedMinimumSize(rect.size());
  auto* panel = new PinnedShotView(
      image, rect.size(), QSize(int(std::ceil(minimum.width())), int(std::ceil(minimum.height()))), compositing());
  const QRectF frame = pinnedPanelFrame(rect);
  panel->setGeometry(int(std::lround(frame.x())), int(std::lround(frame.y())), int(std::lround(frame.width())),
                     int(std::lround(frame.height())));
  const QPointer<PinnedShotWindowController> self(this);
  const QPointer<PinnedShotView> weak(panel);
  panel->onClose = [self, weak] {
    if (self && weak) self->close(weak);
  };
  panel->winId();
  floating_panel::prepare(panel->windowHandle());
  panel->show();
  floating_panel::reassert(panel->windowHandle());
  panels_.push_back(panel);
  return panel;
}

void PinnedShotWindowController::close(PinnedShotView* panel) {
  const auto it = std::ranges::find(panels_, panel);
  if (it == panels_.end()) return;
  panels_.erase(it);
  std::erase_if(closing_, [](const QPointer<PinnedShotView>& p) { return p.isNull(); });
  closing_.emplace_back(panel);
  const QPointer<PinnedShotView> guard(panel);
  fadeOutWindow(panel, PinnedShotView::kFadeMs, compositing(), scheduler(), [guard] {
    if (!guard) return;
    guard->hide();
    guard->deleteLater();
  });
}

}  // namespace kelvane
