/*
 * Draws the selection frame, corner marks and hint bubble over the screenshot overlay during a
 * scrolling capture, and brings up the review panel at its end. A host object attached to the
 * overlay creates the frame widget when the model enters its scrolling state and drops it on
 * leaving. The widget then follows two sources: the overlay model for the selection, and the
 * capture's own model for phase, hint and toast. Mouse input can resize the selection only in the
 * armed phase, and the result is written back to the overlay model, not kept here.
 */
#include "scroll_capture_overlay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "l10n.h"
#include "long_shot_review_panel.h"
#include "scroll_views_geometry.h"

namespace kelvane {

namespace {

using namespace scroll_views;
using Phase = ScrollCaptureModel::Phase;
using Hint = ScrollCaptureModel::HintOverride;

const char* const kHostName = "kvScrollFrameHost";
const char* const kFrameName = "kvScrollFrame";
constexpr double kHintWrap = 380;
constexpr double kGlowMax = 0.55;

QColor brand() { return hex("#3D86F5"); }

// The four L-shaped corner marks of `r`, each arm `a` long.
QPainterPath cornerMarks(const QRectF& r, double a) {
  QPainterPath path;
  path.moveTo(r.left(), r.top() + a);
  path.lineTo(r.left(), r.top());
  path.lineTo(r.left() + a, r.top());
  path.moveTo(r.right() - a, r.top());
  path.lineTo(r.right(), r.top());
  path.lineTo(r.right(), r.top() + a);
  path.moveTo(r.right(), r.bottom() - a);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.right() - a, r.bottom());
  path.moveTo(r.left() + a, r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.lineTo(r.left(), r.bottom() - a);
  return path;
}

// Shows and drops the frame as the overlay's model enters and leaves its scrolling state.
class FrameHost : public QObject {
 public:
  // Parented to the overlay, so both go together. The closing sync() covers a model that is
  // already scrolling when the host is attached, for which no signal would come.
  FrameHost(KVOverlayModel& model, QWidget& overlay) : QObject(&overlay), model_(&model), overlay_(&overlay) {
    setObjectName(QString::fromLatin1(kHostName));
    connect(&model, &KVOverlayModel::subStateChanged, this, &FrameHost::sync);
    connect(&model, &KVOverlayModel::scrollSessionChanged, this, &FrameHost::sync);
    sync();
  }

  void sync() {
    if (!model_ || !overlay_) return;
    const bool wanted = model_->subState() == KVOverlayModel::SubState::scrolling && model_->scrollSession();
    // A changed session counts as well as a lost one: when one capture replaces another, the old
    // frame is dropped here and the block below builds a new one in the same call.
    if (frame_ && (!wanted || session_ != model_->scrollSession().get())) {
      // Later: the frame may be inside one of its own handlers (a review button ending the capture).
      frame_->hide();
      // The deleted frame stays a child of the overlay until the event loop runs; without its
      // name, on() can no longer return it.
      frame_->setObjectName(QString());
      frame_->deleteLater();
      frame_ = nullptr;
    }
    if (wanted && !frame_) {
      session_ = model_->scrollSession().get();
      frame_ = new ScrollCaptureOverlay(*model_, model_->scrollSession(), overlay_);
      frame_->setObjectName(QString::fromLatin1(kFrameName));
      frame_->setGeometry(overlay_->rect());
      frame_->show();
      frame_->raise();
    }
  }

 private:
  QPointer<KVOverlayModel> model_;
  QPointer<QWidget> overlay_;
  QPointer<ScrollCaptureOverlay> frame_;
  // Compared for identity only and never dereferenced. It is looked at only while frame_ is set,
  // so an old address left after a drop does no harm.
  const ScrollCaptureModel* session_ = nullptr;
};

}  // namespace

// Can be called again for the same overlay: the host is found by its object name and a second one
// is not made.
void ScrollCaptureOverlay::attach(KVOverlayModel& model, QWidget& overlay) {
  if (overlay.findChild<QObject*>(QString::fromLatin1(kHostName), Qt::FindDirectChildrenOnly)) return;
  new FrameHost(model, overlay);
}

// Gives null while no frame is up, since the name is set only on the current frame.
ScrollCaptureOverlay* ScrollCaptureOverlay::on(QWidget& overlay) {
  return overlay.findChild<ScrollCaptureOverlay*>(QString::fromLatin1(kFrameName), Qt::FindDirectChildrenOnly);
}

// The order is the priority: automatic scrolling hides the overrides, and an override hides the
// phase's own hint. Review has no text of its own and falls through to the armed one.
const char* ScrollCaptureOverlay::hintKey(const ScrollCaptureModel& scroll) {
  if (scroll.autoScrolling()) return "desktop.screenshot.scroll.auto.hint";
  if (scroll.hintOverride() == Hint::upReview) return "desktop.screenshot.scroll.hint.up";
  if (scroll.hintOverride() == Hint::fixedHeader) return "desktop.screenshot.scroll.toast.fixedHeader";
  switch (scroll.phase()) {
    case Phase::capturing: return "desktop.screenshot.scroll.hint.capturing";
    case Phase::paused: return "desktop.screenshot.scroll.hint.paused";
    case Phase::bottom: return "desktop.screenshot.scroll.hint.bottom";
    case Phase::armed:
    case Phase::review: break;
  }
  return "desktop.screenshot.scroll.hint.armed";
}

// `upReview` has no colour of its own, so the phase decides: amber when paused, near-white when
// capturing.
QColor ScrollCaptureOverlay::hintColor(const ScrollCaptureModel& scroll) {
  if (scroll.hintOverride() == Hint::fixedHeader) return hex("#FFE1B8");
  if (scroll.phase() == Phase::bottom) return hex("#C9F3DE");
  if (scroll.phase() == Phase::paused) return hex("#FFE1B8");
  return QColor::fromRgbF(1, 1, 1, 0.88);
}

ScrollCaptureOverlay::ScrollCaptureOverlay(KVOverlayModel& model, std::shared_ptr<ScrollCaptureModel> scroll,
                                           QWidget* parent)
    : QWidget(parent),
      model_(&model),
      scroll_(std::move(scroll)),
      scheme_(ui::ThemeWatcher::shared().scheme()),
      reduceMotion_(ui::ThemeWatcher::shared().reduceMotion()) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  // Without tracking, moves arrive only while a button is held, and the resize cursors over the
  // handles would not appear.
  setMouseTracking(true);
  const auto repaint = [this] { update(); };
  breathing_ = new LevelAnimation(this, repaint, 0.0);
  dim_ = new LevelAnimation(this, repaint, 1.0);
  limitToast_ = new LevelAnimation(this, repaint, 0.0);
  connect(&model, &KVOverlayModel::selectionChanged, this, repaint);
  for (const auto signal : {&ScrollCaptureModel::hintOverrideChanged, &ScrollCaptureModel::autoScrollingChanged})
    connect(scroll_.get(), signal, this, repaint);
  connect(scroll_.get(), &ScrollCaptureModel::phaseChanged, this, &ScrollCaptureOverlay::phaseChanged);
  connect(scroll_.get(), &ScrollCaptureModel::hintFlashTickChanged, this, &ScrollCaptureOverlay::flashHint);
  // Anything but `maxReached`, including a cleared toast, fades the level back to 0.
  connect(scroll_.get(), &ScrollCaptureModel::toastChanged, this,
          [this] { limitToast_->go(scroll_->toast() == ScrollCaptureModel::ToastKind::maxReached ? 1.0 : 0.0, 200); });
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, [this] {
    setScheme(ui::ThemeWatcher::shared().scheme());
    reduceMotion_ = ui::ThemeWatcher::shared().reduceMotion();
  });
  // The capture may already be past armed when the frame is made. This must come after the
  // animations are created, as it drives breathing_.
  phaseChanged();
}

void ScrollCaptureOverlay::setScheme(ui::ColorScheme scheme) {
  scheme_ = scheme;
  if (review_) review_->setScheme(scheme);
  update();
}

void ScrollCaptureOverlay::phaseChanged() {
  const Phase phase = scroll_->phase();
  if (phase == Phase::capturing && !reduceMotion_)
    breathing_->swing(0, kGlowMax, 800);
  else
    breathing_->go(0, 140);
  // Leaving armed ends a resize in progress, so a button still held cannot resume the old drag if
  // the phase returns to armed.
  if (phase != Phase::armed) {
    resizeDrag_.reset();
    pressAt_.reset();
  }
  // The panel is made once and belongs to this widget. The width of 320 is only a start value;
  // placeReview() sets the real one before the panel is shown.
  if (phase == Phase::review && !review_) {
    review_ = new LongShotReviewPanel(scroll_, 320, 0.76 * height(), scheme_, this);
    placeReview();
    review_->show();
  }
  update();
}

// The height limit is 76% of the overlay, so 1000 points give 760, and the card is centred on the
// overlay rather than on the selection. Resizing runs this again, which also corrects a panel made
// before the widget had its final geometry.
void ScrollCaptureOverlay::placeReview() {
  if (!review_ || !model_) return;
  const double cardWidth = model_->selection() ? reviewCardWidth(model_->selection()->width()) : 320;
  review_->setLayout(cardWidth, 0.76 * height(), QPointF(width() / 2.0, height() / 2.0));
}

void ScrollCaptureOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeReview();
}

void ScrollCaptureOverlay::flashHint() {
  if (reduceMotion_) return;
  hintDimmed_ = true;
  dim_->go(0.35, 80);
  // The token lets only the latest flash restore the hint. With a second flash 60 ms after the
  // first, the first timer fires at 110 ms, finds a newer token and does nothing; the hint
  // brightens again at about 170 ms.
  const int token = ++flashToken_;
  QTimer::singleShot(110, this, [this, token] {
    if (token != flashToken_) return;
    hintDimmed_ = false;
    dim_->go(1.0, 140);
  });
}

// Must use the same text, font, wrap width and centre as paintHint(), or the rectangle no longer
// matches the bubble drawn. It is empty while there is no selection.
QRectF ScrollCaptureOverlay::hintRect() const {
  if (!model_ || !model_->selection()) return {};
  const QString text = l10n::localizedString(QString::fromLatin1(hintKey(*scroll_)));
  const QSizeF bubble = darkCapsuleSize(text, viewFont(12), kHintWrap);
  const QPointF centre = hintCenter(*model_->selection(), QSizeF(size()));
  return {centre - QPointF(bubble.width() / 2, bubble.height() / 2), bubble};
}

void ScrollCaptureOverlay::paintEvent(QPaintEvent*) {
  if (!model_ || !model_->selection()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF s = *model_->selection();
  // In review the frame and hint are gone and the panel covers the centre; only the notice about
  // the maximum length is painted, at a height of 56. Its huge wrap width keeps it on one line.
  if (scroll_->phase() == Phase::review) {
    if (limitToast_->level() > 0)
      paintDarkCapsule(p, QPointF(width() / 2.0, 56),
                       l10n::localizedString(QStringLiteral("desktop.screenshot.scroll.toast.maxReached")),
                       viewFont(12, QFont::DemiBold), hex("#C9F3DE"), 10000, limitToast_->level());
    return;
  }
  paintFrame(p, s);
  paintHint(p, s);
}

void ScrollCaptureOverlay::paintFrame(QPainter& p, const QRectF& s) const {
  QPen outline(brand(), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  outline.setMiterLimit(10);
  p.setPen(outline);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(s, 2, 2);
  const QPainterPath marks = cornerMarks(s.adjusted(-3, -3, 3, 3), 18);
  const double glow = breathing_->level();
  if (glow > 0) {
    // The glow: wider, fainter strokes under the marks, fading out over 6 points.
    for (int i = 3; i >= 1; --i) {
      QColor c = brand();
      c.setAlphaF(glow * 0.35 / i);
      p.setPen(QPen(c, 3 + 4.0 * i, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(marks);
    }
  }
  QPen corner(brand(), 3, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
  corner.setMiterLimit(10);
  p.setPen(corner);
  p.drawPath(marks);
  // Handles are drawn only while the mouse handlers accept a resize.
  if (scroll_->phase() != Phase::armed) return;
  for (Handle handle : kAllHandles) {
    p.setPen(QPen(brand(), 2));
    p.setBrush(Qt::white);
    p.drawEllipse(handlePosition(handle, s), 5, 5);
  }
}

void ScrollCaptureOverlay::paintHint(QPainter& p, const QRectF& s) const {
  const QString text = l10n::localizedString(QString::fromLatin1(hintKey(*scroll_)));
  paintDarkCapsule(p, hintCenter(s, QSizeF(size())), text, viewFont(12), hintColor(*scroll_), kHintWrap, dim_->level());
}

// A press outside the armed phase, or with another button, leaves pressAt_ empty, and the moves
// that follow cannot start a drag.
void ScrollCaptureOverlay::mousePressEvent(QMouseEvent* event) {
  pressAt_.reset();
  dragIgnored_ = false;
  if (event->button() == Qt::LeftButton && scroll_->phase() == Phase::armed) pressAt_ = event->position();
}

void ScrollCaptureOverlay::mouseMoveEvent(QMouseEvent* event) {
  if (!model_ || scroll_->phase() != Phase::armed) return;
  if (!(event->buttons() & Qt::LeftButton)) {
    const std::optional<Handle> handle =
        model_->selection() ? handleHitTest(event->position(), *model_->selection()) : std::nullopt;
    if (!handle) return unsetCursor();
    switch (*handle) {
      case Handle::tl:
      case Handle::br: return setCursor(Qt::SizeFDiagCursor);
      case Handle::tr:
      case Handle::bl: return setCursor(Qt::SizeBDiagCursor);
      case Handle::tc:
      case Handle::bc: return setCursor(Qt::SizeVerCursor);
      case Handle::lc:
      case Handle::rc: return setCursor(Qt::SizeHorCursor);
    }
    return;
  }
  if (!pressAt_ || dragIgnored_) return;
  if (!resizeDrag_) {
    // Small jitter is not a drag: from (100, 100), a move to (102, 102) is 2.83 points and
    // ignored, while (103, 100) starts one.
    if (QLineF(*pressAt_, event->position()).length() < 3) return;
    if (!model_->selection()) return;
    // Tested at the press point, because the pointer may have left the handle by the time the
    // threshold is passed.
    const std::optional<Handle> handle = handleHitTest(*pressAt_, *model_->selection());
    if (!handle) {
      // Remembered until the next press or release, so that a drag begun off the handles cannot
      // turn into a resize midway.
      dragIgnored_ = true;
      return;
    }
    resizeDrag_ = ResizeDrag{*handle, *model_->selection()};
  }
  // Computed from the selection at the start of the drag, not the current one, so earlier moves
  // and their clamping do not add up.
  const QRectF r = handleResize(resizeDrag_->handle, resizeDrag_->start, event->position());
  model_->setSelection(clampToScreen(r, QSizeF(size())));
}

void ScrollCaptureOverlay::mouseReleaseEvent(QMouseEvent*) {
  resizeDrag_.reset();
  pressAt_.reset();
  dragIgnored_ = false;
}

}  // namespace kelvane
