/*
 * Paints a document on the viewer's backdrop and lays the floating controls over it. Each change
 * of the state runs refresh, which sets what is visible, places the controls, updates the cursor
 * and asks for a repaint. paintEvent then picks one of four contents: failure, spinner, video or
 * picture. Sizes are worked out afresh from the widget and the state by geometry and videoBox, so
 * painting, dragging and layout agree. Dragging changes panOffset_, while panBase_ holds a value
 * just as long as a drag is under way.
 */
#include "image_canvas_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "animation_bar.h"
#include "buttons.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "viewer_animation.h"
#include "viewer_surfaces.h"

namespace kelvane {

namespace {

QString localText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The scheme is read at each call, so a repaint after a theme change picks the other colour
// without anything being stored.
QColor schemeColor(const char* light, const char* dark) {
  return QColor(QString::fromLatin1(ui::currentScheme() == ui::ColorScheme::dark ? dark : light));
}

}  // namespace

ImageCanvasView::ImageCanvasView(ViewerState* state, QWidget* parent) : QWidget(parent), state_(state) {
  // Moves without a pressed button arrive too. mouseMoveEvent ignores them, which hands them on to
  // the parent widget.
  setMouseTracking(true);
  setMinimumSize(1, 1);
  previous_ = new ViewerGlassButton(
      QSize(40, 40), QString(),
      [this] {
        if (state_) state_->previous();
      },
      this);
  previous_->setSymbol(QStringLiteral("chevron.left"), 16);
  next_ = new ViewerGlassButton(
      QSize(40, 40), QString(),
      [this] {
        if (state_) state_->next();
      },
      this);
  next_->setSymbol(QStringLiteral("chevron.right"), 16);
  zoomPill_ = new ViewerGlassButton(
      QSize(80, 28), QString(),
      [this] {
        // The pill leads back to fit mode and resets the percentage, so the next time fit mode is
        // left the zoom does not start from the old value.
        if (!state_ || !state_->canZoom()) return;
        state_->setFitMode(true);
        state_->setZoomPct(100);
      },
      this);
  reveal_ = new ui::KVSecondaryButton({.title = localText("desktop.viewer.tool.revealInFinder"),
                                       .systemImage = QStringLiteral("folder"),
                                       .action =
                                           [this] {
                                             if (state_) state_->revealCurrentEntry();
                                           }},
                                      this);
  // One turn a second, repeated until stopped. The angle is read by paintSpinner, and each step
  // asks for a repaint.
  spin_.setStartValue(0.0);
  spin_.setEndValue(360.0);
  spin_.setDuration(1000);
  spin_.setLoopCount(-1);
  connect(&spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  connect(state, &ViewerState::changed, this, &ImageCanvasView::refresh);
  refresh();
}

void ImageCanvasView::setChromeVisible(bool visible) {
  if (chromeVisible_ == visible) return;
  chromeVisible_ = visible;
  refresh();
}

void ImageCanvasView::setAnimationBar(QWidget* bar) {
  // The former bar is given up for deletion, so pass a different widget or null, not the one
  // already set. setParent makes the canvas the owner and hides the bar until refresh decides
  // whether it shows.
  if (animationBar_) animationBar_->deleteLater();
  animationBar_ = bar;
  if (bar) bar->setParent(this);
  refresh();
}

void ImageCanvasView::setVideoPlayer(QWidget* player) {
  // Ownership works as for the animation bar: the old player is deleted later, the new one becomes
  // a child and waits hidden for refresh.
  if (videoPlayer_) videoPlayer_->deleteLater();
  videoPlayer_ = player;
  if (player) player->setParent(this);
  refresh();
}

QRectF ImageCanvasView::videoBox() const {
  const QSize pixels = pixelSize();
  // The painted poster and the player widget both take their place from here, so the one covers
  // the other.
  const QSizeF player = videoPlayerSize(QSizeF(size()), pixels.width(), pixels.height());
  return QRectF(QRectF(rect()).center() - QPointF(player.width() / 2, player.height() / 2), player);
}

void ImageCanvasView::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  update();
}

void ImageCanvasView::setChromeInset(double inset) {
  if (chromeInset_ == inset) return;
  chromeInset_ = inset;
  // The inset enters only the scale of a quarter-turned picture in fit mode, so a repaint is
  // enough and the controls can stay where they are.
  update();
}

QSize ImageCanvasView::pixelSize() const {
  // The empty result has no positive height, so canvasGeometry falls back to aspect 1 and
  // videoPlayerSize to 16:9.
  if (!state_ || !state_->document()) return {};
  const ViewerDocument& doc = *state_->document();
  // The upright size is used when both its sides are known, else the stored size; the two are not
  // mixed.
  if (doc.uprightWidth > 0 && doc.uprightHeight > 0) return {doc.uprightWidth, doc.uprightHeight};
  return {doc.pixelWidth, doc.pixelHeight};
}

KVCanvasGeometry ImageCanvasView::geometry() const {
  const QSize pixels = pixelSize();
  if (!state_) return {};
  return canvasGeometry(QSizeF(size()), pixels.width(), pixels.height(), state_->fitMode(), state_->zoomPct(),
                        state_->rotationQuarters(), chromeInset_);
}

QRectF ImageCanvasView::pictureRect() const {
  if (!state_ || !state_->document() || state_->document()->mediaKind == KVViewerMediaKind::video) return {};
  const KVCanvasGeometry g = geometry();
  const QSizeF shown = g.shownSize();
  // The stored offset can be too large after the zoom or the window shrinks, so it is clamped
  // wherever it is used, as in paintPicture. The rectangle does not take the rotation into
  // account.
  const QPointF centre = QRectF(rect()).center() + g.clampPan(panOffset_);
  return QRectF(centre - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

void ImageCanvasView::refresh() {
  if (!state_) return;
  // Neither failed nor loaded means still loading. Under reduced motion the ring is painted but
  // does not turn.
  const bool waiting = !state_->loadFailed() && !state_->document();
  if (waiting && spin_.state() != QAbstractAnimation::Running && !ui::ThemeWatcher::shared().reduceMotion())
    spin_.start();
  if (!waiting) spin_.stop();

  const KVViewerSequence& sequence = state_->sequence();
  previous_->setVisible(chromeVisible_ && sequence.index >= 1);
  // With five entries the last index is 4, where 4 < 4 fails and the chevron disappears.
  next_->setVisible(chromeVisible_ && sequence.index < sequence.entries.size() - 1);
  zoomPill_->setVisible(!state_->fitMode() && state_->canZoom());
  zoomPill_->setLabelText(QString::number(state_->zoomPct()) + QStringLiteral("% \u00B7 ") +
                          localText("desktop.viewer.zoom.fit"));
  reveal_->setVisible(state_->loadFailed() && sequence.index >= 0 && sequence.index < sequence.entries.size());
  const std::shared_ptr<const ViewerDocument>& doc = state_->document();
  // Hidden with the chrome (so it takes no clicks); the state's clock keeps playing.
  if (animationBar_)
    animationBar_->setVisible(chromeVisible_ && doc && doc->mediaKind == KVViewerMediaKind::rasterImage &&
                              doc->animation);
  if (videoPlayer_)
    videoPlayer_->setVisible(!state_->loadFailed() && doc && doc->mediaKind == KVViewerMediaKind::video);
  // Placed after the texts are set, because the pill's width is measured from its label.
  layoutControls();
  updateCursor();
  update();
}

void ImageCanvasView::layoutControls() {
  previous_->move(12, (height() - previous_->height()) / 2);
  next_->move(width() - 12 - next_->width(), (height() - next_->height()) / 2);
  const QFont pillFont = ui::uiFont(12, QFont::Medium, true);
  // The text width rounded up, plus 12 on each side, measured in the font named here.
  const int pillWidth = static_cast<int>(std::ceil(ui::textWidth(zoomPill_->text(), pillFont))) + 24;
  zoomPill_->setFixedSize(pillWidth, 28);
  zoomPill_->move(width() - 8 - pillWidth, 44);
  const QRectF text = failedTextRect();
  reveal_->adjustSize();
  reveal_->move(static_cast<int>(width() / 2.0 - reveal_->width() / 2.0), static_cast<int>(text.bottom() + 12));
  if (videoPlayer_) {
    // Rounded outwards to whole pixels, so the player leaves no strip of the box uncovered.
    videoPlayer_->setGeometry(videoBox().toAlignedRect());
    // The chevrons stay clickable over a wide video.
    previous_->raise();
    next_->raise();
  }
  if (animationBar_) {
    // The bar's size has to be settled first, as both its centring and its distance from the
    // bottom use it.
    animationBar_->adjustSize();
    // A widget of another type has no margin of its own to ask for and gets the single-picture
    // distance.
    const auto* bar = qobject_cast<ViewerAnimationBar*>(animationBar_.data());
    const int margin = bar ? bar->bottomMargin() : ViewerAnimationBar::kBottomMarginSingle;
    animationBar_->move((width() - animationBar_->width()) / 2, height() - animationBar_->height() - margin);
  }
}

void ImageCanvasView::resizeEvent(QResizeEvent*) { layoutControls(); }

void ImageCanvasView::updateCursor() {
  if (!state_ || !state_->document() || !geometry().canPan)
    unsetCursor();
  else
    setCursor(panBase_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
}

void ImageCanvasView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!state_) return;
  // The clip holds for the backdrop and the content alike, so neither reaches into the rounded
  // corners.
  if (cornerRadius_ > 0) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(shape);
  }
  paintViewerCanvasBackground(p, QRectF(rect()), state_->background(), ui::currentScheme());
  // Failure is tested before the document, so a failed load shows its message even if a document
  // is present.
  if (state_->loadFailed())
    paintFailed(p);
  else if (!state_->document())
    paintSpinner(p);
  else if (state_->document()->mediaKind == KVViewerMediaKind::video)
    paintVideo(p);
  else
    paintPicture(p);
  if (cornerRadius_ > 0) {
    // The window's rim, over whatever the canvas shows.
    p.setClipping(false);
    // The clip is off by now, since it would cut into the line's soft outer edge. The rectangle is
    // inset by half the 0.5 line width to keep the line inside the widget.
    const bool dark = ui::currentScheme() == ui::ColorScheme::dark;
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, dark ? 0.28 : 0.16), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius_, cornerRadius_);
  }
}

void ImageCanvasView::paintPicture(QPainter& p) {
  const ViewerDocument& doc = *state_->document();
  const KVCanvasGeometry g = geometry();
  const QSizeF shown = g.shownSize();
  if (shown.isEmpty()) return;
  const double dpr = devicePixelRatioF();

  // The animation frame shown, else the still picture through its nearest-sized copy.
  const QImage* picture = &doc.image;
  const int frame = state_->animFrameIndex();
  // Until the animation's first frame is decoded, the still picture (the same frame) stands in.
  const QImage animationFrame = doc.animation ? doc.animation->frame(frame) : QImage();
  if (!animationFrame.isNull()) {
    // The pointer refers to the local frame above, which lives to the end of the function and so
    // outlasts the drawing.
    picture = &animationFrame;
  } else if (state_->picture()) {
    const KVScaledPicture& scaled = *state_->picture();
    // Measured against the full picture's width, not a reduced level's: 1000 logical pixels at
    // ratio 2 from a 4000 wide picture ask for 0.5.
    picture = &scaled.levelFor(shown.width() * dpr / std::max(1, scaled.full().width()));
  }
  if (picture->isNull()) return;
  // Judged by the level really drawn, since that image's pixels are the ones being enlarged or
  // reduced.
  lastPaintPixelated_ = drawsPixelated(shown.width(), picture->width(), dpr);
  // Until the halved copies are made, a large picture is drawn unfiltered: filtering all of its
  // pixels would hold up the first frame.
  if (picture == &doc.image && !state_->picture() && picture->width() > 2 * shown.width() * dpr)
    lastPaintPixelated_ = true;

  p.save();
  p.setClipRect(rect(), Qt::IntersectClip);
  p.setRenderHint(QPainter::SmoothPixmapTransform, !lastPaintPixelated_);
  // Moving before turning keeps the pan along the canvas's own axes. After the turn the origin is
  // the picture's centre, which is why the image is drawn from minus half its size.
  p.translate(QRectF(rect()).center() + g.clampPan(panOffset_));
  // Turns are brought into 0 to 3 first, so -1 becomes 3 and turns by 270 degrees.
  p.rotate(((state_->rotationQuarters() % 4) + 4) % 4 * 90.0);
  // The picture keeps its aspect inside the base box.
  const QSizeF fitted = QSizeF(picture->size()).scaled(g.base, Qt::KeepAspectRatio) * g.s;
  p.drawImage(QRectF(QPointF(-fitted.width() / 2, -fitted.height() / 2), fitted), *picture);
  p.restore();
  // Reached only after an actual draw; the early returns for an empty size or a null image leave
  // both records unchanged.
  ++picturePaints_;
  lastPaintedURL_ = doc.url;
}

void ImageCanvasView::paintVideo(QPainter& p) {
  const ViewerDocument& doc = *state_->document();
  const QRectF box = videoBox();
  QPainterPath shape;
  shape.addRoundedRect(box, 6, 6);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setClipPath(shape);
  p.fillRect(box, Qt::black);
  // The document's still image fills the box over black, which remains visible when there is no
  // image.
  if (!doc.image.isNull()) p.drawImage(box, doc.image);
  // The border is centred on the clip's edge and would lose its outer half if clipped. The restore
  // below brings back the window's own corner clip.
  p.setClipping(false);
  p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.1), 1));
  p.drawPath(shape);
  p.restore();
}

void ImageCanvasView::paintSpinner(QPainter& p) {
  const QRectF ring(QRectF(rect()).center() - QPointF(16, 16), QSizeF(32, 32));
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QColor colour = schemeColor("#2767D6", "#44B4DC");
  QColor track = colour;
  track.setAlphaF(0.2);
  p.setPen(QPen(track, 3.5));
  p.drawEllipse(ring);
  p.setPen(QPen(colour, 3.5, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. The minus sign
  // makes the ring turn clockwise, and 90 degrees more starts it at the top: a value of 90 puts
  // the start at three o'clock.
  const int start = static_cast<int>(-spin_.currentValue().toDouble() * 16);
  p.drawArc(ring, start + 90 * 16, -100 * 16);
  p.restore();
}

QRectF ImageCanvasView::failedTextRect() const {
  // Icon 40, title 16, reason 13 (up to two lines), 12 apart; the button below adds its own height.
  const double height = 40 + 12 + 22 + 12 + 36;
  // Adds the gap and room for the button so that text and button are centred as one block: 122 +
  // 12 + 32 = 166, which in a canvas 600 high starts at 217.
  const double total = height + 12 + 32;
  // At most 360 wide and at least 24 clear of each side; a canvas 300 wide leaves 252, and a very
  // narrow one 0 rather than a negative width.
  const double width = std::min(360.0, std::max(0.0, this->width() - 48.0));
  return QRectF((this->width() - width) / 2, (this->height() - total) / 2, width, height);
}

void ImageCanvasView::paintFailed(QPainter& p) {
  const QRectF column = failedTextRect();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF icon(column.center().x() - 20, column.top(), 40, 40);
  ui::paintSymbol(p, QStringLiteral("photo.on.rectangle.angled"), icon, schemeColor("#7C8AA0", "#7E8BA0"));
  p.setPen(schemeColor("#1B2532", "#EAF0F7"));
  p.setFont(ui::uiFont(16, QFont::DemiBold));
  p.drawText(QRectF(column.left(), icon.bottom() + 12, column.width(), 22), Qt::AlignCenter,
             localText("desktop.viewer.empty.cannotOpen"));
  p.setPen(schemeColor("#5B6B82", "#A6B2C4"));
  p.setFont(ui::uiFont(13));
  // The offsets repeat the sums in failedTextRect. Change them together, or the button will no
  // longer sit 12 below the text.
  p.drawText(QRectF(column.left(), icon.bottom() + 12 + 22 + 12, column.width(), 36),
             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, state_->loadFailureText());
  p.restore();
}

void ImageCanvasView::mousePressEvent(QMouseEvent* event) {
  // In fit mode there is nothing to pan, so the press is passed on to the parent widget.
  if (event->button() != Qt::LeftButton || !state_ || !state_->document() || state_->fitMode()) {
    event->ignore();
    return;
  }
  // This only notes the place. The drag begins in mouseMoveEvent, so a plain click does not alter
  // the pan.
  dragStart_ = event->position();
}

void ImageCanvasView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !state_ || !state_->document() || state_->fitMode()) {
    event->ignore();
    return;
  }
  const KVCanvasGeometry g = geometry();
  if (!g.canPan) return;
  const QPointF translation = event->position() - dragStart_;
  if (!panBase_) {
    // Movement under one logical pixel does not yet count as a drag, and the hand stays open.
    if (std::hypot(translation.x(), translation.y()) < 1) return;
    panBase_ = panOffset_;
    updateCursor();
  }
  // Reckoned from the start of the drag, not from the last move. With a limit of 100, a base of 80
  // and a move of 50, the offset stops at 100, and the pointer must come back 30 before the
  // picture follows.
  panOffset_ = g.clampPan(*panBase_ + translation);
  update();
}

void ImageCanvasView::mouseReleaseEvent(QMouseEvent* event) {
  // No drag took place, so the release goes to the parent, as the press does in fit mode.
  if (!panBase_) {
    event->ignore();
    return;
  }
  panBase_.reset();
  updateCursor();
}

void ImageCanvasView::mouseDoubleClickEvent(QMouseEvent*) {
  if (!state_ || !state_->canZoom()) return;
  // Switches between fitting and 100 %. In both branches the percentage is set on the fit side of
  // the switch, where canvasGeometry does not read it, so an older zoom does not show in between.
  if (state_->fitMode()) {
    state_->setZoomPct(100);
    state_->setFitMode(false);
  } else {
    state_->setFitMode(true);
    state_->setZoomPct(100);
  }
}

}  // namespace kelvane
