/*
 * Draws the small card that shows a scrolling capture as it grows, and turns clicks on it into the
 * caller's callbacks. Signals of the shared model start level animations or a plain repaint, and
 * paintEvent() reads the model and those levels afresh. The geometry hangs on cardRect(): the
 * other card parts are placed from it, and painting and hit testing use the same rects, so a click
 * lands on what was drawn. Chrome and strip are kept as two images under keys of their inputs, so
 * a breath of the dot or a bounce costs no new layer. Capture state stays in the model, which this
 * code only reads.
 */
#include "scroll_preview_card.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "hover.h"
#include "l10n.h"
#include "shadow.h"
#include "spring.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {

namespace {

using namespace scroll_views;
using Phase = ScrollCaptureModel::Phase;
using Scheme = ui::ColorScheme;

// Keys are read as Latin-1, so they have to stay plain ASCII names.
QString loc(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The bottom bounce: a spring of response 0.34 s and damping fraction 0.55, run until it rests.
constexpr double kBounceResponse = 0.34;
// Damping below 1 makes the spring overshoot its rest position, which is what lets the card dip
// slightly under its natural size before it settles.
constexpr double kBounceDamping = 0.55;
constexpr int kBounceMs = 1200;

// The strip eases to its new height when the number of slices changes.
constexpr int kGrowMs = 140;

// Clears `image` to a transparent layer covering `size` points at `ratio` pixels to a point, in
// place when it has that size already (a fresh image costs its pages again on every change).
void prepareLayer(QImage& image, QSizeF size, double ratio) {
  // Rounded up so that a fraction of a pixel at the edge is still covered: 100.5 points at ratio
  // 1.5 are 150.75 pixels and give 151. At least one pixel each way, because a null image cannot
  // be painted on.
  const QSize pixels(std::max(1, int(std::ceil(size.width() * ratio))),
                     std::max(1, int(std::ceil(size.height() * ratio))));
  if (image.size() != pixels || image.format() != QImage::Format_ARGB32_Premultiplied)
    image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  // Set on a reused image too, since two ratios can round to the same pixel size. With it a
  // painter on the image works in points, as the view does.
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
}

QPainterPath rounded(const QRectF& r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

}  // namespace

// The levels start from the model's present state, so a card made in mid-capture doesn't animate
// towards it. The bounce animation runs from 0 to 1 linearly in time only as a clock; its value is
// turned back into seconds and put through the spring.
ScrollPreviewPanelView::ScrollPreviewPanelView(std::shared_ptr<ScrollCaptureModel> scroll, ScrollPreviewActions actions,
                                               Scheme scheme, bool reduceMotion, QWidget* parent)
    : QWidget(parent),
      scroll_(std::move(scroll)),
      actions_(std::move(actions)),
      scheme_(scheme),
      reduceMotion_(reduceMotion) {
  // Without tracking, Qt sends move events only while a button is held, and hovering would go
  // unseen.
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
  const auto repaint = [this] { update(); };
  // The breathing dot repaints only itself, unless the card is scaled by the bounce.
  dot_ = new LevelAnimation(
      this,
      [this] {
        // While the card is scaled the dot is drawn away from dotRect(), so repainting that rect
        // alone would leave traces. The extra point on each side takes in the antialiased edge.
        if (bounceScale_ == 1.0)
          update(dotRect().toAlignedRect().adjusted(-1, -1, 1, 1));
        else
          update();
      },
      1.0);
  flash_ = new LevelAnimation(this, repaint, 0.0);
  toast_ = new LevelAnimation(this, repaint, 0.0);
  auto_ = new LevelAnimation(this, repaint, scroll_->autoScrolling() ? 1.0 : 0.0);
  grow_ = new LevelAnimation(
      this,
      [this] {
        // Growth changes the card's height as well as its picture, so whoever holds the card is
        // told on each step and can follow it.
        update();
        if (onCardResized_) onCardResized_();
      },
      1.0);
  // Slices the model already holds count as shown; the first segmentsChanged() compares against
  // this number.
  segmentCount_ = scroll_->segments().size();
  bounce_ = new QVariantAnimation(this);
  bounce_->setStartValue(0.0);
  bounce_->setEndValue(1.0);
  bounce_->setDuration(kBounceMs);
  connect(bounce_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // A value that arrives while the animation is not running is dropped, so it can't leave the
    // card scaled.
    if (bounce_->state() != QAbstractAnimation::Running) return;
    const double t = value.toDouble() * kBounceMs / 1000.0;
    // Spring position 0 gives 1.035 and position 1 gives 1.0; an overshoot to 1.1 gives 0.9965.
    bounceScale_ = 1.035 + (1.0 - 1.035) * ui::springPosition(kBounceResponse, kBounceDamping, t);
    update();
  });
  connect(bounce_, &QVariantAnimation::finished, this, [this] {
    // Set to exactly 1.0, because the dot's callback and paintCard() compare with 1.0, and the
    // spring may end a hair away from it.
    bounceScale_ = 1.0;
    update();
  });
  ScrollCaptureModel* m = scroll_.get();
  for (const auto signal : {&ScrollCaptureModel::statsChanged, &ScrollCaptureModel::panelHoveredChanged,
                            &ScrollCaptureModel::panelMaxHeightChanged, &ScrollCaptureModel::panelPlacementChanged})
    connect(m, signal, this, repaint);
  connect(m, &ScrollCaptureModel::segmentsChanged, this, &ScrollPreviewPanelView::segmentsChanged);
  connect(m, &ScrollCaptureModel::phaseChanged, this, &ScrollPreviewPanelView::phaseChanged);
  connect(m, &ScrollCaptureModel::flashSegmentIDChanged, this, &ScrollPreviewPanelView::flashChanged);
  connect(m, &ScrollCaptureModel::toastChanged, this, &ScrollPreviewPanelView::toastChanged);
  connect(m, &ScrollCaptureModel::bottomBounceTickChanged, this, &ScrollPreviewPanelView::bounce);
  connect(m, &ScrollCaptureModel::autoScrollingChanged, this,
          [this] { auto_->go(scroll_->autoScrolling() ? 1.0 : 0.0, reduceMotion_ ? 0 : 140); });
  // Signals report later changes only, so the phase and the toast that hold now are taken over by
  // hand.
  phaseChanged();
  toastChanged();
}

// A repaint is enough: the flag is part of the chrome key, so the next paint redraws that layer
// with or without the shadow. The strip doesn't depend on it and keeps its image.
void ScrollPreviewPanelView::setCompositing(bool compositing) {
  compositing_ = compositing;
  update();
}

void ScrollPreviewPanelView::setScheme(Scheme scheme) {
  scheme_ = scheme;
  update();
}

// The dot swings between full and 0.4 opacity while capturing. In other phases, or with reduced
// motion, it goes to full and stays there.
void ScrollPreviewPanelView::phaseChanged() {
  if (scroll_->phase() == Phase::capturing && !reduceMotion_)
    dot_->swing(1.0, 0.4, 600);
  else
    dot_->go(1.0, reduceMotion_ ? 0 : 140);
}

// A new slice starts its flash from 0 rather than from the level the previous one had reached; the
// same slice goes on from its present level. When the model clears the id, flashID_ keeps the old
// one, since paintStrip() needs to know which slice is fading out.
void ScrollPreviewPanelView::flashChanged() {
  const std::optional<QUuid>& id = scroll_->flashSegmentID();
  const int ms = reduceMotion_ ? 0 : 220;
  if (id) {
    if (flashID_ != id) flash_->setNow(0);
    flashID_ = id;
    flash_->go(0.9, ms);
  } else {
    flash_->go(0, ms);
  }
}

// toastMismatch_ is set and not cleared here, so the toast is still drawn while its level falls to
// 0; from then on toastShown() is false by the level alone. Reduced motion keeps this fade and
// drops only the slide in paintToast().
void ScrollPreviewPanelView::toastChanged() {
  const bool mismatch = scroll_->toast() == ScrollCaptureModel::ToastKind::mismatch;
  if (mismatch) toastMismatch_ = true;
  toast_->go(mismatch ? 1.0 : 0.0, 220);
}

void ScrollPreviewPanelView::bounce() {
  if (reduceMotion_) return;
  // start() does nothing on a running animation, so a second tick during a bounce has to stop it
  // first. The scale is set at once so that the next paint shows the jump even before the first
  // animation step.
  bounce_->stop();
  bounceScale_ = 1.035;
  bounce_->start();
  update();
}

// Starts the growth when slices are added. The box goes from the height shown now to the new
// target, while the stack begins lower by the height of the added slices and slides up. With 200
// points shown and a slice of 40 added to reach 240, growFrom_ is 200, growTo_ 240 and growSlide_
// 40, so the new slice starts just below the strip's bottom edge.
void ScrollPreviewPanelView::segmentsChanged() {
  const size_t before = std::exchange(segmentCount_, scroll_->segments().size());
  // Part of the strip key, so changed slices redraw the strip even when its size is the same.
  ++slicesGeneration_;
  // Only slices added to a strip that shows already grow it; the first slice replaces the empty box
  // and fewer slices mean a new capture.
  if (reduceMotion_ || before == 0 || segmentCount_ <= before) {
    // With the level at 1 paintStrip() draws old and new slices alike at full opacity, so
    // growFirstNew_ can keep its old value.
    growSlide_ = 0;
    grow_->setNow(1.0);
    return;
  }
  // Level and running state must be read before setNow(0) below, which wipes out where the earlier
  // growth had got to.
  const bool growing = stripGrowing();
  const double t = grow_->level();
  const double shown = growing ? growFrom_ + (growTo_ - growFrom_) * t
                               : previewStrip(scroll_->segments(), scroll_->panelMaxHeight(), before).height;
  double added = 0;
  for (size_t i = before; i < segmentCount_; ++i) added += scroll_->segments()[i].displayHeight;
  // A change in flight goes on from where it is.
  growSlide_ = (growing ? growSlide_ * (1 - t) : 0) + added;
  growFrom_ = shown;
  growTo_ = stripTarget();
  growFirstNew_ = before;
  grow_->setNow(0);
  grow_->go(1.0, kGrowMs, ui::easeOutCurve());
}

// The height the strip rests at once no growth runs. An empty capture has a fixed height for the
// dashed box.
double ScrollPreviewPanelView::stripTarget() const {
  const auto& segments = scroll_->segments();
  if (segments.empty()) return ScrollCaptureModel::kEmptyStrip;
  return previewStrip(segments, scroll_->panelMaxHeight()).height;
}

double ScrollPreviewPanelView::shownStripHeight() const {
  if (!stripGrowing()) return stripTarget();
  return growFrom_ + (growTo_ - growFrom_) * grow_->level();
}

bool ScrollPreviewPanelView::toastShown() const { return toastMismatch_ && toast_->level() > 0; }

// The height follows the growth, so the rects measured from the card's bottom move along with it
// in each step. The model's maximum caps the whole card, and the strip then gives up the
// difference.
QRectF ScrollPreviewPanelView::cardRect() const {
  const double height = std::min(scroll_->panelMaxHeight(), shownStripHeight() + ScrollCaptureModel::kCardChrome);
  return QRectF(kWindowMargin, kAboveCard, kCardWidth, height);
}

QRectF ScrollPreviewPanelView::dotRect() const {
  const QRectF c = cardRect();
  return {c.left() + kCardPadding, c.top() + kCardPadding + 5, 8, 8};
}

QRectF ScrollPreviewPanelView::closeRect() const {
  const QRectF c = cardRect();
  return {c.right() - kCardPadding - 18, c.top() + kCardPadding, 18, 18};
}

QRectF ScrollPreviewPanelView::doneRect() const {
  const QRectF c = cardRect();
  return {c.left() + kCardPadding, c.bottom() - kCardPadding - 30, kCardWidth - 2 * kCardPadding, 30};
}

QRectF ScrollPreviewPanelView::autoRect() const {
  const QRectF done = doneRect();
  return {done.left(), done.top() - 8 - 28, done.width(), 28};
}

// The strip takes what the rows leave. From above, the padding, 18 of header and 8 of gap; from
// below, the padding, Done (30), 8, the automatic button (28), 8, the stats line (16) and 8. That
// makes the card's height less 124 and two paddings. For an uncapped strip to come out at
// shownStripHeight(), kCardChrome has to equal that sum, so change it together with the rows. A
// card too low for the rows gives a height of 0, not a negative one.
QRectF ScrollPreviewPanelView::stripRect() const {
  const QRectF c = cardRect();
  const double top = c.top() + kCardPadding + 18 + 8;
  const double bottom = autoRect().top() - 8 - 16 - 8;
  const double inset = (kCardWidth - 2 * kCardPadding - kThumbWidth) / 2;
  return {c.left() + kCardPadding + inset, top, kThumbWidth, std::max(0.0, bottom - top)};
}

// Text room is the card's width less 11 at each side, 12 for the symbol and 7 between. The height
// is the wrapped text, at least 14, plus 7 above and below, so text 30 high gives 44 unless
// kToastSlot is smaller. The bottom edge stays at the end of the slot and a longer text grows
// upwards.
QRectF ScrollPreviewPanelView::toastRect() const {
  const QString text = loc("desktop.screenshot.scroll.toast.mismatch");
  const double textWidth = kCardWidth - 22 - 12 - 7;
  const QRectF bounds = QFontMetricsF(viewFont(11.5, QFont::DemiBold))
                            .boundingRect(QRectF(0, 0, textWidth, 1000), Qt::TextWordWrap, text);
  const double height = std::min(kToastSlot, std::max(bounds.height(), 14.0) + 14);
  return {kWindowMargin, kWindowMargin + kToastSlot - height, kCardWidth, height};
}

// Only a card placed inside at the top right is slightly see-through, and it turns opaque under
// the pointer.
double ScrollPreviewPanelView::cardOpacity() const {
  if (scroll_->panelPlacement() != ScrollPanelPlacement::insideTopRight) return 1.0;
  return scroll_->panelHovered() ? 1.0 : 0.92;
}

QString ScrollPreviewPanelView::statsText() const {
  const auto [height, count] = previewStatsArguments(scroll_->statsHeightPx(), scroll_->statsSegments());
  return l10n::localizedString(QStringLiteral("desktop.screenshot.scroll.preview.stats"), {height, count});
}

// Judged for the full list of slices at the target height, so the fade doesn't wait for a growth
// to end.
bool ScrollPreviewPanelView::stripFadeShown() const {
  return !scroll_->segments().empty() && previewStrip(scroll_->segments(), scroll_->panelMaxHeight()).overflows;
}

// The card is tested first, so a point outside it is none whatever the other rects say. The strip
// counts as a part only when it has slices; the empty box is plain card and does nothing on a
// click.
ScrollPreviewPanelView::Part ScrollPreviewPanelView::partAt(QPointF point) const {
  if (!cardRect().contains(point)) return Part::none;
  if (closeRect().contains(point)) return Part::close;
  if (autoRect().contains(point)) return Part::autoToggle;
  if (doneRect().contains(point)) return Part::done;
  if (!scroll_->segments().empty() && stripRect().contains(point)) return Part::strip;
  return Part::card;
}

void ScrollPreviewPanelView::setHovered(Part part) {
  if (hovered_ == part) return;
  hovered_ = part;
  // Done gets the hand only with at least one slice, the same test that mouseReleaseEvent()
  // applies before it completes.
  const bool hand = part == Part::close || part == Part::strip || part == Part::autoToggle ||
                    (part == Part::done && scroll_->statsSegments() > 0);
  if (hand)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  QString tip;
  if (part == Part::close) tip = loc("desktop.common.close");
  if (part == Part::autoToggle)
    tip = scroll_->autoScrolling() ? loc("desktop.screenshot.scroll.auto.stop")
                                   : loc("desktop.screenshot.scroll.auto.start");
  if (part == Part::done) tip = loc("desktop.screenshot.scroll.preview.done");
  setToolTip(tip);
  update();
}

void ScrollPreviewPanelView::mouseMoveEvent(QMouseEvent* event) { setHovered(partAt(event->position())); }

void ScrollPreviewPanelView::leaveEvent(QEvent* event) {
  setHovered(Part::none);
  QWidget::leaveEvent(event);
}

void ScrollPreviewPanelView::mousePressEvent(QMouseEvent* event) {
  // Another button records none, so its release triggers nothing.
  pressed_ = event->button() == Qt::LeftButton ? partAt(event->position()) : Part::none;
}

void ScrollPreviewPanelView::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs press and release on the same part, so dragging off a button cancels it.
  // pressed_ is cleared before any callback runs, and no member is touched after one returns.
  const Part part = std::exchange(pressed_, Part::none);
  if (event->button() != Qt::LeftButton || part != partAt(event->position())) return;
  switch (part) {
    case Part::close:
      if (actions_.onCancel) actions_.onCancel();
      return;
    case Part::autoToggle:
      if (actions_.onToggleAuto) actions_.onToggleAuto();
      return;
    case Part::done:
      if (scroll_->statsSegments() > 0 && actions_.onComplete) actions_.onComplete();
      return;
    case Part::strip:
      if (actions_.onComplete) actions_.onComplete();
      return;
    case Part::none:
    case Part::card: return;
  }
}

void ScrollPreviewPanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Layers are made at the pixels the card is painted at.
  const double ratio = ui::KVDeviceSpace::of(p).scale;
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The toast goes first, so the card covers it wherever the two overlap.
  paintToast(p);
  paintCard(p, ratio > 0 ? ratio : 1.0);
}

void ScrollPreviewPanelView::paintToast(QPainter& p) const {
  if (!toastShown()) return;
  const double level = toast_->level();
  // Slides in from above: at level 0 the toast is a full kToastSlot higher, at 0.5 half of it, at
  // 1 in place.
  const QRectF r = toastRect().translated(0, reduceMotion_ ? 0 : -(1 - level) * (toastRect().bottom() - kWindowMargin));
  p.save();
  p.setOpacity(level);
  const bool dark = scheme_ == Scheme::dark;
  if (!dark)
    ui::paintTokenShadow(p, r, 10, {{hex("#1B2532", 0.04), 2, 0, 1}, {hex("#1B2532", 0.05), 16, 0, 6}}, Scheme::light);
  p.setPen(QPen(byScheme(scheme_, hex("#B54708", 0.35), hex("#FDB022", 0.35)), 1));
  p.setBrush(byScheme(scheme_, hex("#FFFFFF"), hex("#131A24")));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  const QColor ink = byScheme(scheme_, hex("#7A2E0E"), hex("#FDB022"));
  drawSymbol(p, QStringLiteral("exclamationmark.triangle"), QPointF(r.left() + 11 + 6, r.top() + 7 + 1 + 7), 12, ink);
  p.setPen(ink);
  p.setFont(viewFont(11.5, QFont::DemiBold));
  p.drawText(QRectF(r.left() + 11 + 12 + 7, r.top() + 7, r.width() - 22 - 12 - 7, r.height() - 14),
             Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, loc("desktop.screenshot.scroll.toast.mismatch"));
  p.restore();
}

void ScrollPreviewPanelView::paintCard(QPainter& p, double ratio) {
  const QRectF card = cardRect();
  p.save();
  p.setOpacity(cardOpacity());
  // Scales about the card's centre. The layers' ratio was taken before this, so a bounce stretches
  // the kept images and doesn't render them anew.
  if (bounceScale_ != 1.0) {
    p.translate(card.center());
    p.scale(bounceScale_, bounceScale_);
    p.translate(-card.center());
  }
  // The chrome, with the shadow's room around the card, as far as the view reaches.
  const QRectF layer =
      QRectF(0, card.top() - kWindowMargin, width(), card.height() + 2 * kWindowMargin) & QRectF(rect());
  // Holds what the chrome's look depends on. Anything new that paintChrome() reads has to join it,
  // or the old layer goes on being shown. Of the hovered parts only close is listed, as the others
  // don't alter the chrome. Card opacity, bounce and dot are left out because they are applied
  // while the layers are put on the view.
  const ChromeKey key{layer,
                      ratio,
                      scheme_,
                      compositing_,
                      hovered_ == Part::close,
                      scroll_->segments().empty(),
                      scroll_->statsSegments() > 0,
                      scroll_->autoScrolling(),
                      auto_->level(),
                      statsText()};
  if (!layer.isEmpty() && chromeKey_ != key) {
    prepareLayer(chrome_, layer.size(), ratio);
    QPainter lp(&chrome_);
    lp.setRenderHint(QPainter::Antialiasing);
    lp.setRenderHint(QPainter::SmoothPixmapTransform);
    lp.translate(-layer.topLeft());
    paintChrome(lp);
    chromeKey_ = key;
  }
  if (!layer.isEmpty()) p.drawImage(layer.topLeft(), chrome_);
  if (!scroll_->segments().empty()) paintStrip(p, stripRect(), ratio);

  // The status dot, over the layers: it breathes while capturing.
  const Phase phase = scroll_->phase();
  QColor dot = hex("#3D86F5");
  if (phase == Phase::bottom) dot = byScheme(scheme_, hex("#1FAE76"), hex("#34D6A0"));
  if (phase == Phase::paused) dot = byScheme(scheme_, hex("#B54708"), hex("#FDB022"));
  p.setPen(Qt::NoPen);
  p.setBrush(dot);
  // setOpacity() replaces the earlier value, so the card's opacity is multiplied in again: 0.92
  // with the dot at 0.4 gives 0.368.
  p.setOpacity(cardOpacity() * dot_->level());
  p.drawEllipse(dotRect());
  p.restore();
}

// Paints in the view's own coordinates; the caller has shifted the painter to the layer's origin.
void ScrollPreviewPanelView::paintChrome(QPainter& p) const {
  const QRectF card = cardRect();
  const bool dark = scheme_ == Scheme::dark;
  if (compositing_)
    ui::paintTokenShadow(p, card, 12, {{dark ? QColor::fromRgbF(0, 0, 0, 0.28) : hex("#1B2532", 0.14), 12, 0, 5}},
                         Scheme::light);
  p.setPen(QPen(dark ? whiteLevel(0.94, 0.1) : hex("#E9EEF5"), 1));
  p.setBrush(byScheme(scheme_, hex("#FFFFFF", 0.97), hex("#131A24", 0.97)));
  // The border is one point wide and centred on its path, so the inset of half a point keeps it
  // inside the card.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

  // Header: title and close (the dot goes over the layer).
  const double headerY = card.top() + kCardPadding;
  const QColor muted = byScheme(scheme_, hex("#7C8AA0"), hex("#7E8BA0"));
  QFont title = viewFont(11, QFont::Bold);
  title.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  p.setPen(muted);
  const QRectF close = closeRect();
  // The title starts 14 after the padding, which leaves the dot its 8 points and a gap of 6, and
  // ends at the close button.
  ui::drawOneLine(p,
                  QRectF(card.left() + kCardPadding + 14, headerY, close.left() - card.left() - kCardPadding - 14, 18),
                  loc("desktop.screenshot.scroll.preview.title"), title, Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  if (hovered_ == Part::close) {
    p.setPen(Qt::NoPen);
    p.setBrush(byScheme(scheme_, hex("#EFF3F9"), hex("#212C3A")));
    p.drawRoundedRect(close, 6, 6);
  }
  drawSymbol(p, QStringLiteral("xmark"), close.center(), 9, muted);

  // The empty box belongs to the chrome layer; once there are slices, paintStrip() draws in the
  // same rect from a layer of its own.
  if (scroll_->segments().empty()) paintEmpty(p, stripRect());

  // Stats line.
  p.setPen(byScheme(scheme_, hex("#5B6B82"), hex("#A6B2C4")));
  ui::drawOneLine(p, QRectF(card.left() + kCardPadding, autoRect().top() - 8 - 16, kCardWidth - 2 * kCardPadding, 16),
                  statsText(), viewFont(11.5, QFont::Normal, true), Qt::AlignLeft | Qt::AlignVCenter, 0.8);
  paintButtons(p);
}

void ScrollPreviewPanelView::paintEmpty(QPainter& p, const QRectF& strip) const {
  const QRectF box(strip.left() - 2, strip.top(), kThumbWidth + 4, strip.height());
  QPen dash(scheme_ == Scheme::dark ? whiteLevel(0.94, 0.18) : hex("#D2DAE6"), 1.5);
  // Qt counts dashes in pen widths, so dividing by 1.5 gives dashes of 5 points and gaps of 4.
  dash.setDashPattern({5 / 1.5, 4 / 1.5});
  p.setPen(dash);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  const QString text = loc("desktop.screenshot.scroll.preview.empty");
  const QFont f = viewFont(12);
  const QRectF textBounds =
      QFontMetricsF(f).boundingRect(QRectF(0, 0, box.width() - 20, 1000), Qt::TextWordWrap | Qt::AlignHCenter, text);
  // Symbol (18), gap (8) and text are centred as one block. With text 30 high the block is 56: it
  // starts 28 above the centre, and the text begins 26 further down.
  const double total = 18 + 8 + textBounds.height();
  const double top = box.center().y() - total / 2;
  drawSymbol(p, QStringLiteral("arrow.down"), QPointF(box.center().x(), top + 9), 18, hex("#AEB8C8"));
  p.setPen(byScheme(scheme_, hex("#7C8AA0"), hex("#7E8BA0")));
  p.setFont(f);
  p.drawText(QRectF(box.left() + 10, top + 26, box.width() - 20, textBounds.height()),
             Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop, text);
}

void ScrollPreviewPanelView::paintStrip(QPainter& p, const QRectF& strip, double ratio) {
  if (strip.isEmpty()) return;
  const double grow = stripGrowing() ? grow_->level() : 1.0;
  const StripKey key{strip, ratio,    scheme_,         slicesGeneration_,
                     grow,  flashID_, flash_->level(), hovered_ == Part::strip};
  // Nothing that shows in the strip has changed, so the kept image is drawn. Growth and flash
  // levels are in the key, so each step of those animations redraws it.
  if (stripKey_ == key) {
    p.drawImage(strip.topLeft(), strip_);
    return;
  }
  prepareLayer(strip_, strip.size(), ratio);
  QPainter lp(&strip_);
  lp.setRenderHint(QPainter::Antialiasing);
  lp.setRenderHint(QPainter::SmoothPixmapTransform);
  lp.translate(-strip.topLeft());
  const bool dark = scheme_ == Scheme::dark;
  lp.save();
  lp.setClipPath(rounded(strip, 6), Qt::IntersectClip);
  // Newest at the bottom: stack upwards from the strip's bottom edge (below it while new slices
  // slide in), stop above its top.
  const auto& segments = scroll_->segments();
  // At the start of a growth the stack hangs lower by the whole slide, which keeps the older
  // slices in place if the box's bottom edge stands still.
  double bottom = strip.bottom() + growSlide_ * (1 - grow);
  const QColor flash = byScheme(scheme_, hex("#EAF3FF"), hex("#44B4DC", 0.12));
  // Collects the scaled thumbnails used in this pass and then replaces the old cache, so those of
  // slices that have left the view are let go.
  QHash<QUuid, QImage> thumbs;
  for (size_t i = segments.size(); i-- > 0 && bottom > strip.top();) {
    const auto& segment = segments[i];
    const QRectF r(strip.left(), bottom - segment.displayHeight, kThumbWidth, segment.displayHeight);
    bottom = r.top();
    // Still below the strip; the slices above it may be visible, so the loop goes on.
    if (r.top() >= strip.bottom()) continue;
    lp.setOpacity(i >= growFirstNew_ ? grow : 1.0);
    // Each thumbnail scaled once to the strip's pixels.
    const QSize pixels(int(std::lround(kThumbWidth * ratio)), std::max(1, int(std::lround(r.height() * ratio))));
    QImage thumb = segment.thumb;
    // A thumbnail that already has the right size is drawn as it is and not cached. A cached one
    // is used only if its size still fits, as the ratio may have changed.
    if (!thumb.isNull() && thumb.size() != pixels) {
      thumb = thumbs_.value(segment.id);
      if (thumb.size() != pixels) thumb = segment.thumb.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      thumbs.insert(segment.id, thumb);
    }
    if (!thumb.isNull()) lp.drawImage(r, thumb, QRectF(thumb.rect()));
    if (flashID_ == segment.id && flash_->level() > 0) {
      QColor c = flash;
      // The level scales the colour's own alpha: in the dark scheme 0.12 at the peak level of 0.9
      // gives 0.108.
      c.setAlphaF(c.alphaF() * flash_->level());
      lp.fillRect(r, c);
    }
  }
  thumbs_ = std::move(thumbs);
  lp.setOpacity(1.0);
  if (stripFadeShown()) {
    // Over the top 24 points the slices fade into the card's colour, a sign that older ones lie
    // above the visible part. Both ends share that colour and differ only in alpha.
    QLinearGradient fade(strip.topLeft(), QPointF(strip.left(), strip.top() + 24));
    const QColor card = byScheme(scheme_, hex("#FFFFFF"), hex("#131A24"));
    QColor top = card;
    top.setAlphaF(0.95);
    QColor clear = card;
    clear.setAlphaF(0);
    fade.setColorAt(0, top);
    fade.setColorAt(1, clear);
    lp.fillRect(QRectF(strip.left(), strip.top(), strip.width(), 24), fade);
  }
  if (hovered_ == Part::strip) {
    const QString text = loc("desktop.screenshot.scroll.preview.clickDone");
    const QFont f = viewFont(10.5, QFont::DemiBold);
    const QSizeF size(ui::textWidth(text, f) + 18, QFontMetricsF(f).height() + 8);
    const QRectF pill(strip.center() - QPointF(size.width() / 2, size.height() / 2), size);
    lp.setPen(Qt::NoPen);
    lp.setBrush(hex("#1B2532"));
    lp.drawRoundedRect(pill, 6, 6);
    lp.setPen(Qt::white);
    lp.setFont(f);
    lp.drawText(pill, Qt::AlignCenter, text);
  }
  // Drops the rounded clip, which would otherwise cut into the border's outer edge.
  lp.restore();
  lp.setPen(QPen(dark ? whiteLevel(0.94, 0.18) : hex("#D2DAE6"), 1));
  lp.setBrush(Qt::NoBrush);
  lp.drawPath(rounded(strip.adjusted(0.5, 0.5, -0.5, -0.5), 6));
  // The painter has to let go of strip_ before the image is drawn on the view.
  lp.end();
  stripKey_ = key;
  p.drawImage(strip.topLeft(), strip_);
}

void ScrollPreviewPanelView::paintButtons(QPainter& p) const {
  // Automatic scrolling: its colours blend while the state changes.
  const double on = auto_->level();
  const QRectF autoR = autoRect();
  const QColor fgOn = byScheme(scheme_, hex("#2767D6"), hex("#44B4DC"));
  const QColor fgOff = byScheme(scheme_, hex("#5B6B82"), hex("#A6B2C4"));
  const QColor fg = mix(fgOff, fgOn, on);
  const QColor fillOn = byScheme(scheme_, hex("#EAF3FF"), hex("#44B4DC", 0.12));
  const QColor fillOff = byScheme(scheme_, hex("#EFF3F9"), hex("#212C3A"));
  p.setBrush(mix(fillOff, fillOn, on));
  QColor ring = fgOn;
  ring.setAlphaF(0.35 * on);
  p.setPen(on > 0 ? QPen(ring, 1) : Qt::NoPen);
  p.drawRoundedRect(autoR.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  const bool running = scroll_->autoScrolling();
  const QString autoText =
      running ? loc("desktop.screenshot.scroll.auto.stop") : loc("desktop.screenshot.scroll.auto.start");
  const QFont autoFont = viewFont(12, QFont::DemiBold);
  // Symbol (10), gap (6) and label are centred as a group. The label's limit of the width less 40
  // leaves at least 12 free at each side. A label 60 wide makes a group of 76, starting 38 left of
  // the centre.
  const double autoWidth = std::min(ui::textWidth(autoText, autoFont), autoR.width() - 40);
  const double autoLeft = autoR.center().x() - (10 + 6 + autoWidth) / 2;
  drawSymbol(p, running ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
             QPointF(autoLeft + 5, autoR.center().y()), 10, fg);
  p.setPen(fg);
  ui::drawOneLine(p, QRectF(autoLeft + 16, autoR.top(), autoWidth, autoR.height()), autoText, autoFont,
                  Qt::AlignLeft | Qt::AlignVCenter, 0.75);

  // Done.
  const QRectF done = doneRect();
  // The same condition under which a click on Done takes effect, so the gradient shows only when
  // it would.
  const bool ready = scroll_->statsSegments() > 0;
  p.setPen(Qt::NoPen);
  if (ready) {
    QLinearGradient g(done.topLeft(), done.bottomRight());
    g.setColorAt(0, hex("#4E9BF8"));
    g.setColorAt(1, hex("#26C0D2"));
    p.setBrush(g);
  } else {
    p.setBrush(byScheme(scheme_, hex("#EFF3F9"), hex("#212C3A")));
  }
  p.drawRoundedRect(done, 15, 15);
  const QColor doneInk = ready ? QColor(Qt::white) : hex("#AEB8C8");
  const QString doneText = loc("desktop.screenshot.scroll.preview.done");
  const QFont doneFont = viewFont(12.5, QFont::Bold);
  const double doneWidth = std::min(ui::textWidth(doneText, doneFont), done.width() - 40);
  const double doneLeft = done.center().x() - (12 + 6 + doneWidth) / 2;
  drawSymbol(p, QStringLiteral("checkmark"), QPointF(doneLeft + 6, done.center().y()), 12, doneInk);
  p.setPen(doneInk);
  ui::drawOneLine(p, QRectF(doneLeft + 18, done.top(), doneWidth, done.height()), doneText, doneFont,
                  Qt::AlignLeft | Qt::AlignVCenter, 0.8);
}

}  // namespace kelvane
