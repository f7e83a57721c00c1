/*
 * Lays out, paints and runs the review card of a finished capture. setLayout turns the model's
 * image size into a card layout, from which cardRect, bubbleRect and partRect derive the
 * rectangles used for both painting and hit testing, so it must run before any of them. The image
 * is painted by a separate widget in the scroll area, out of bands that syncShown replaces when
 * the image, its size or the pixel ratio changes. Clicks pass from press through release to
 * activate, which acts on the controller; the bubble's state lives in the model and returns by
 * signal.
 */
#include "long_shot_review_panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include "l10n.h"
#include "log.h"
#include "painted_widget.h"
#include "scroll_capture_controller.h"
#include "shadow.h"
#include "text.h"

namespace kelvane {

namespace {

using namespace scroll_views;
using Scheme = ui::ColorScheme;
using Part = LongShotReviewPanel::Part;

QString loc(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Measuring, painting and tooltips all take their titles from here, so a control's width fits the
// text drawn in it. Part::none gives a null string, which setHovered uses to clear the tooltip.
QString titleOf(Part part) {
  switch (part) {
    case Part::save: return loc("desktop.screenshot.op.save");
    case Part::pin: return loc("desktop.screenshot.op.pin");
    case Part::copy: return loc("desktop.screenshot.scroll.review.copy");
    case Part::discard: return loc("desktop.screenshot.scroll.review.discard");
    case Part::back: return loc("desktop.screenshot.scroll.review.back");
    case Part::close: return loc("desktop.common.close");
    case Part::none: return {};
  }
  return {};
}

QColor divider(Scheme s) { return byScheme(s, hex("#E9EEF5"), whiteLevel(0.94, 0.1)); }
QColor cardFill(Scheme s) { return byScheme(s, hex("#FFFFFF"), hex("#131A24")); }

}  // namespace

// The order matters: setScheme and setLayout at the end use area_ and content_, so both widgets
// must exist by then. The size given to content_ is a placeholder until setLayout reaches
// rebuildImage.
LongShotReviewPanel::LongShotReviewPanel(std::shared_ptr<ScrollCaptureModel> scroll, double cardWidth, double maxHeight,
                                         Scheme scheme, QWidget* parent)
    : QWidget(parent), scroll_(std::move(scroll)), cardWidth_(cardWidth), maxHeight_(maxHeight), scheme_(scheme) {
  // Without tracking, move events arrive only while a button is held and nothing would light up on
  // hover.
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
  // Starts at the model's present value, so a bubble already open when the panel is built shows
  // without fading in.
  bubble_ = new LevelAnimation(
      this, [this] { update(); }, scroll_->unsavedBubbleVisible() ? 1.0 : 0.0);
  area_ = new QScrollArea(this);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The content keeps the fixed size rebuildImage gives it; a resizable one would be fitted to the
  // viewport.
  area_->setWidgetResizable(false);
  content_ = new ui::PaintedWidget(
      QSize(1, 1), [this](QPainter& p, const QRectF&) { paintImage(p); }, area_);
  area_->setWidget(content_);
  connect(scroll_.get(), &ScrollCaptureModel::reviewChanged, this, &LongShotReviewPanel::reviewChanged);
  connect(scroll_.get(), &ScrollCaptureModel::unsavedBubbleVisibleChanged, this,
          [this] { bubble_->go(scroll_->unsavedBubbleVisible() ? 1.0 : 0.0, 140); });
  // A first value for sizing the bands. paintImage replaces it if the painter turns out to work at
  // another scale.
  shownRatio_ = devicePixelRatioF();
  setScheme(scheme);
  setLayout(cardWidth, maxHeight, QPointF(0, 0));
}

// Only colours change here, so the scaled bands stay as they are. The content is updated as well
// because the outline around the image depends on the scheme.
void LongShotReviewPanel::setScheme(Scheme scheme) {
  scheme_ = scheme;
  QPalette palette = area_->palette();
  palette.setColor(QPalette::Window, byScheme(scheme_, hex("#EFF3F9"), hex("#212C3A")));
  area_->setPalette(palette);
  area_->viewport()->setAutoFillBackground(true);
  area_->viewport()->setPalette(palette);
  update();
  content_->update();
}

// Places the panel so that the card inside it, not the panel, is centred. For a card 400 wide and
// 600 high the panel is 448 by 696 and the card's centre lies at (224, 372) in it, so a centre of
// (500, 400) puts the panel's corner at (276, 28). layout_ has to be computed first, since
// cardRect and the scroll area's geometry read it.
void LongShotReviewPanel::setLayout(double cardWidth, double maxHeight, QPointF centre) {
  cardWidth_ = cardWidth;
  maxHeight_ = maxHeight;
  centre_ = centre;
  layout_ = reviewLayout(scroll_->reviewPixelSize(), cardWidth_, maxHeight_, kHeaderHeight, kFooterHeight);
  const QSizeF size(cardWidth_ + 2 * kSideMargin, layout_.cardHeight + kTopMargin + kSideMargin);
  // Centred on the card, not on the panel with its bubble room.
  const QPointF cardCentre(kSideMargin + cardWidth_ / 2, kTopMargin + layout_.cardHeight / 2);
  const QPointF topLeft = centre - cardCentre;
  // The position is rounded to whole units while the size is rounded up, so a fractional card size
  // is not cut at the right or bottom.
  setGeometry(QRect(QPoint(int(std::lround(topLeft.x())), int(std::lround(topLeft.y()))),
                    QSize(int(std::ceil(size.width())), int(std::ceil(size.height())))));
  const QRectF card = cardRect();
  area_->setGeometry(QRectF(card.left(), card.top() + kHeaderHeight, cardWidth_, layout_.areaHeight).toRect());
  rebuildImage();
  update();
}

// A new image can have another height and so another card height; the whole layout is redone with
// the last width, limit and centre.
void LongShotReviewPanel::reviewChanged() { setLayout(cardWidth_, maxHeight_, centre_); }

void LongShotReviewPanel::rebuildImage() {
  // The 24 is 12 above and 12 below the image, matching the offset at which paintImage draws it.
  content_->setFixedSize(QSize(int(cardWidth_), int(std::ceil(layout_.image.height() + 24))));
  if (syncShown()) content_->update();
}

bool LongShotReviewPanel::syncShown() {
  const QImage& review = scroll_->reviewImage();
  if (review.isNull() || layout_.image.width() <= 0 || layout_.image.height() <= 0) {
    // Reports a change only if something was shown before, so that the caller repaints once to
    // remove the old image and not again on later calls.
    const bool had = !shown_.isNull();
    shown_.reset({}, {});
    return had;
  }
  // At least one pixel each way, so a very narrow or flat image still gets a copy. A drawn width
  // of 368 at a ratio of 1.5 gives 552 pixels. The comparison below uses the image's cacheKey,
  // which avoids comparing pixels; after a reset to nothing the stored size is invalid and cannot
  // match.
  const QSize pixels(std::max(1, int(std::lround(layout_.image.width() * shownRatio_))),
                     std::max(1, int(std::lround(layout_.image.height() * shownRatio_))));
  // The bands made so far stay while the card's width, the ratio and the image are the same: the
  // long image is never rescaled while it is painted or scrolled.
  if (shown_.pixels() == pixels && shown_.source().cacheKey() == review.cacheKey()) return false;
  shown_.reset(review, pixels);
  return true;
}

void LongShotReviewPanel::paintImage(QPainter& p) {
  // The bands are made at the pixel ratio the card is painted at.
  const double ratio = ui::KVDeviceSpace::of(p).scale;
  // The small tolerance keeps rounding noise in the scale from throwing away bands already made.
  // No update is requested, because this same paint goes on to draw with the new copy.
  if (ratio > 0 && std::abs(ratio - shownRatio_) > 1e-3) {
    shownRatio_ = ratio;
    syncShown();
  }
  if (shown_.isNull()) return;
  // In the content widget's coordinates. Scrolling moves that widget up, so at a scroll of 300 its
  // position is -300 and the visible rows computed below start at 300.
  const QRectF r(16, 12, layout_.image.width(), layout_.image.height());
  // Only the rows inside the scroll area's viewport; rounded corners only where they show (a
  // rounded clip makes every row it covers slower to draw).
  const QRectF visible(-QPointF(content_->pos()), QSizeF(area_->viewport()->size()));
  p.save();
  // The corners have a radius of 8, so the clip matters only when the viewport reaches the first
  // or last 8 units. An image 3000 high spans 12 to 3012: with rows 300 to 900 in view it is drawn
  // unclipped, with rows 0 to 600 it is clipped.
  if (visible.top() < r.top() + 8 || visible.bottom() > r.bottom() - 8) {
    QPainterPath clip;
    clip.addRoundedRect(r, 8, 8);
    p.setClipPath(clip);
  }
  shown_.draw(p, r.topLeft(), shownRatio_, visible);
  p.restore();
  p.setPen(QPen(byScheme(scheme_, hex("#D2DAE6"), whiteLevel(0.94, 0.18)), 1));
  p.setBrush(Qt::NoBrush);
  // Half a unit inwards, so the one-unit line falls wholly on the image's edge instead of
  // straddling it.
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

QRectF LongShotReviewPanel::cardRect() const { return {kSideMargin, kTopMargin, cardWidth_, layout_.cardHeight}; }

QString LongShotReviewPanel::sizeText() const { return reviewSizeText(scroll_->reviewPixelSize()); }

// Goes by the animation, not the model, so it stays true while the bubble is still fading out.
bool LongShotReviewPanel::bubbleShown() const { return bubble_->level() > 0; }

// The sum must agree with partRect and paintBubble, which place the same pieces. With an unsaved
// text of 100 and button titles of 40 and 30 it is 12 + 100 + 10 + 58 + 10 + 48 + 12 = 250. The
// bubble lines up with the card's right edge and ends 8 above it; with a top margin of 72 it
// starts at 20, inside the panel.
QRectF LongShotReviewPanel::bubbleRect() const {
  const QFont textFont = viewFont(12, QFont::DemiBold);
  const QFont buttonFont = viewFont(12, QFont::Bold);
  const double width = 12 + ui::textWidth(loc("desktop.screenshot.scroll.review.unsaved"), textFont) + 10 +
                       (18 + ui::textWidth(titleOf(Part::discard), buttonFont)) + 10 +
                       (18 + ui::textWidth(titleOf(Part::back), buttonFont)) + 12;
  const QRectF card = cardRect();
  return {card.right() - std::ceil(width), card.top() - 8 - 44, std::ceil(width), 44};
}

// The one place that positions the controls: painting and partAt both ask it, so what lights up is
// what reacts. Pin is placed from Save and Discard from Back, so a change to the first of each
// pair moves the second. Rectangles are in the panel's coordinates.
QRectF LongShotReviewPanel::partRect(Part part) const {
  const QRectF card = cardRect();
  const double footerTop = card.bottom() - kFooterHeight;
  // Padding, a symbol of 13, a gap of 6, the title and padding again: a title 40 wide makes a pill
  // of 83. paintPill repeats these numbers and has to change with them.
  const auto pillWidth = [](const QString& title) {
    return 12 + 13 + 6 + ui::textWidth(title, viewFont(12.5, QFont::DemiBold)) + 12;
  };
  switch (part) {
    case Part::close: return {card.right() - 14 - 22, card.top() + (kHeaderHeight - 22) / 2, 22, 22};
    case Part::save:
      return {card.left() + 14, footerTop + (kFooterHeight - 34) / 2, pillWidth(titleOf(Part::save)), 34};
    case Part::pin: {
      const QRectF save = partRect(Part::save);
      return {save.right() + 8, save.top(), pillWidth(titleOf(Part::pin)), 34};
    }
    case Part::copy: {
      const double width = 16 + 12 + 6 + ui::textWidth(titleOf(Part::copy), viewFont(13, QFont::Bold)) + 16;
      return {card.right() - 14 - width, footerTop + (kFooterHeight - 34) / 2, width, 34};
    }
    // Worked out from the bubble's right edge leftwards. 10 above and below a height of 24 fill
    // the bubble's 44.
    case Part::back: {
      const QRectF b = bubbleRect();
      const double width = 18 + ui::textWidth(titleOf(Part::back), viewFont(12, QFont::Bold));
      return {b.right() - 12 - width, b.top() + 10, width, 24};
    }
    case Part::discard: {
      const QRectF back = partRect(Part::back);
      const double width = 18 + ui::textWidth(titleOf(Part::discard), viewFont(12, QFont::Bold));
      return {back.left() - 10 - width, back.top(), width, 24};
    }
    case Part::none: return {};
  }
  return {};
}

// The bubble's buttons count by the model's flag, not the fade level: they react as soon as the
// bubble is asked for and stop as soon as it is dismissed, even while it is still visible.
Part LongShotReviewPanel::partAt(QPointF point) const {
  if (scroll_->unsavedBubbleVisible()) {
    for (Part part : {Part::discard, Part::back})
      if (partRect(part).contains(point)) return part;
  }
  for (Part part : {Part::close, Part::save, Part::pin, Part::copy})
    if (partRect(part).contains(point)) return part;
  return Part::none;
}

void LongShotReviewPanel::setHovered(Part part) {
  // Mouse moves arrive in numbers; leaving early here repaints only when the pointer passes from
  // one control to another.
  if (hovered_ == part) return;
  hovered_ = part;
  if (part == Part::none)
    unsetCursor();
  else
    setCursor(Qt::PointingHandCursor);
  setToolTip(part == Part::discard || part == Part::back ? QString() : titleOf(part));
  update();
}

void LongShotReviewPanel::mouseMoveEvent(QMouseEvent* event) { setHovered(partAt(event->position())); }

// No further move event comes once the pointer is outside, so without this the last control would
// stay lit.
void LongShotReviewPanel::leaveEvent(QEvent* event) {
  setHovered(Part::none);
  QWidget::leaveEvent(event);
}

void LongShotReviewPanel::mousePressEvent(QMouseEvent* event) {
  // A press with another button forgets an earlier left press, so that one can no longer turn into
  // a click.
  pressed_ = event->button() == Qt::LeftButton ? partAt(event->position()) : Part::none;
}

void LongShotReviewPanel::mouseReleaseEvent(QMouseEvent* event) {
  // Cleared before anything runs, so one press leads to at most one action. The release must fall
  // on the control that was pressed; dragging off it cancels the click.
  const Part part = std::exchange(pressed_, Part::none);
  if (event->button() == Qt::LeftButton && part != Part::none && part == partAt(event->position())) activate(part);
}

void LongShotReviewPanel::activate(Part part) {
  // Everything goes through the capture; once it is gone nothing happens.
  const QPointer<KVScrollCaptureController> controller = scroll_->controller;
  if (!controller) return;
  ScrollCaptureModel& model = controller->scroll();
  switch (part) {
    // Does not close anything: it opens the question bubble, or puts it away when it is already
    // open. The card then changes through the model's signal.
    case Part::close: model.setUnsavedBubbleVisible(!model.unsavedBubbleVisible()); return;
    case Part::back: model.setUnsavedBubbleVisible(false); return;
    case Part::save: controller->saveResult(); return;
    case Part::pin: controller->pinResult(); return;
    // Closes the capture first, then puts the PNG on the clipboard; nothing without a full image.
    case Part::copy: controller->confirmReview(); return;
    // The answer that really ends the capture without saving.
    case Part::discard:
      appLog(KVLogLevel::info, QStringLiteral("滚动截图速览丢弃（未保存）"), QStringLiteral("screenshot"));
      controller->closeAll();
      return;
    case Part::none: return;
  }
}

// Paints from back to front: shadow, fill with header and footer, outline, bubble. The image is
// not drawn here but by content_, a child widget on top.
void LongShotReviewPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  const bool dark = scheme_ == Scheme::dark;
  {
    // The card's opaque fill hides the shadow beneath it: only the ring outside is drawn (the whole
    // shadow of a tall card is a large stretched image).
    const QRect inside(int(std::ceil(card.left() + 16)), int(std::ceil(card.top() + 16)),
                       std::max(0, int(std::floor(card.width() - 32))),
                       std::max(0, int(std::floor(card.height() - 32))));
    p.save();
    // The hole is inset by 16, the corner radius, so its square corners stay under the rounded
    // fill painted next. A card of 400 by 600 at (24, 72) leaves out 368 by 568 at (40, 88).
    p.setClipRegion(QRegion(rect()).subtracted(QRegion(inside)));
    ui::paintTokenShadow(p, card, 16, {{dark ? QColor::fromRgbF(0, 0, 0, 0.28) : hex("#1B2532", 0.14), 12, 0, 5}},
                         Scheme::light);
    p.restore();
  }
  QPainterPath shape;
  shape.addRoundedRect(card, 16, 16);
  p.save();
  // Header and footer paint plain rectangles right to the card's edges; this clip gives them the
  // rounded corners. The outline follows after the restore so that the footer's fill cannot cover
  // it.
  p.setClipPath(shape);
  p.fillRect(card, cardFill(scheme_));
  paintHeader(p, card);
  paintFooter(p, card);
  p.restore();
  p.setPen(QPen(divider(scheme_), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  paintBubble(p);
}

// The title gets its natural width, limited by the close button, and the size text whatever
// remains, down to nothing. On a card 400 wide starting at 24 the title begins at 73 and the close
// button at 388: a title of 120 leaves the size text 178, from 202 to 380.
void LongShotReviewPanel::paintHeader(QPainter& p, const QRectF& card) const {
  const double midY = card.top() + kHeaderHeight / 2;
  const QRectF badge(card.left() + 14, midY - 13, 26, 26);
  p.setPen(Qt::NoPen);
  p.setBrush(byScheme(scheme_, hex("#EAF3FF"), hex("#44B4DC", 0.12)));
  p.drawRoundedRect(badge, 8, 8);
  drawSymbol(p, QStringLiteral("rectangle.expand.vertical"), badge.center(), 13,
             byScheme(scheme_, hex("#2767D6"), hex("#44B4DC")));
  const QRectF close = partRect(Part::close);
  const QFont titleFont = viewFont(13.5, QFont::Bold);
  const QString title = loc("desktop.screenshot.scroll.review.title");
  const double titleLeft = badge.right() + 9;
  const double titleWidth = std::min(ui::textWidth(title, titleFont), close.left() - 8 - titleLeft);
  p.setPen(byScheme(scheme_, hex("#1B2532"), hex("#EAF0F7")));
  ui::drawOneLine(p, QRectF(titleLeft, card.top(), titleWidth, kHeaderHeight), title, titleFont,
                  Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  const double subLeft = titleLeft + titleWidth + 9;
  p.setPen(byScheme(scheme_, hex("#7C8AA0"), hex("#7E8BA0")));
  ui::drawOneLine(p, QRectF(subLeft, card.top(), std::max(0.0, close.left() - 8 - subLeft), kHeaderHeight), sizeText(),
                  viewFont(11.5, QFont::Normal, true), Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  if (hovered_ == Part::close) {
    p.setPen(Qt::NoPen);
    p.setBrush(byScheme(scheme_, hex("#EFF3F9"), hex("#212C3A")));
    p.drawRoundedRect(close, 6, 6);
  }
  drawSymbol(p, QStringLiteral("xmark"), close.center(), 10, byScheme(scheme_, hex("#5B6B82"), hex("#A6B2C4")));
  p.setPen(QPen(divider(scheme_), 1));
  p.drawLine(QPointF(card.left(), card.top() + kHeaderHeight - 0.5),
             QPointF(card.right(), card.top() + kHeaderHeight - 0.5));
}

// Follows the widths added up in partRect's pillWidth. For a title of 40 the pill is 83 wide and
// the text box 83 - 43 + 1 = 41, one unit more than the text measured.
void LongShotReviewPanel::paintPill(QPainter& p, Part part, const QString& symbol, const QString& title) const {
  const QRectF r = partRect(part);
  const bool hover = hovered_ == part;
  p.setPen(Qt::NoPen);
  p.setBrush(hover ? byScheme(scheme_, hex("#EAF3FF"), hex("#44B4DC", 0.12))
                   : byScheme(scheme_, hex("#EFF3F9"), hex("#212C3A")));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  const QColor accent = byScheme(scheme_, hex("#2767D6"), hex("#44B4DC"));
  drawSymbol(p, symbol, QPointF(r.left() + 12 + 6.5, r.center().y()), 13,
             hover ? accent : byScheme(scheme_, hex("#5B6B82"), hex("#A6B2C4")));
  p.setPen(hover ? accent : byScheme(scheme_, hex("#1B2532"), hex("#EAF0F7")));
  ui::drawOneLine(p, QRectF(r.left() + 12 + 13 + 6, r.top(), r.width() - 12 - 13 - 6 - 12 + 1, r.height()), title,
                  viewFont(12.5, QFont::DemiBold), Qt::AlignLeft | Qt::AlignVCenter, 1.0);
}

// The fill is square-cornered and relies on the clip set by paintEvent. Copy is painted the same
// whether hovered or not; for it only the cursor and tooltip change.
void LongShotReviewPanel::paintFooter(QPainter& p, const QRectF& card) const {
  const QRectF footer(card.left(), card.bottom() - kFooterHeight, card.width(), kFooterHeight);
  p.fillRect(footer, byScheme(scheme_, hex("#FAFCFF"), hex("#18212D")));
  p.setPen(QPen(divider(scheme_), 1));
  p.drawLine(QPointF(footer.left(), footer.top() + 0.5), QPointF(footer.right(), footer.top() + 0.5));
  paintPill(p, Part::save, QStringLiteral("square.and.arrow.down"), titleOf(Part::save));
  paintPill(p, Part::pin, QStringLiteral("pin"), titleOf(Part::pin));
  const QRectF copy = partRect(Part::copy);
  QLinearGradient g(copy.topLeft(), copy.bottomRight());
  g.setColorAt(0, hex("#4E9BF8"));
  g.setColorAt(1, hex("#26C0D2"));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(copy, 17, 17);
  drawSymbol(p, QStringLiteral("doc.on.doc"), QPointF(copy.left() + 16 + 6, copy.center().y()), 12, Qt::white);
  p.setPen(Qt::white);
  ui::drawOneLine(p, QRectF(copy.left() + 16 + 12 + 6, copy.top(), copy.width() - 16 - 12 - 6 - 16 + 1, copy.height()),
                  titleOf(Part::copy), viewFont(13, QFont::Bold), Qt::AlignLeft | Qt::AlignVCenter, 1.0);
}

// A dangerous button keeps its red ink at all times and gains only a background on hover, while a
// plain one changes both.
void LongShotReviewPanel::paintBubbleButton(QPainter& p, Part part, const QString& title, bool danger) const {
  const QRectF r = partRect(part);
  const bool hover = hovered_ == part;
  if (hover) {
    p.setPen(Qt::NoPen);
    p.setBrush(danger ? byScheme(scheme_, hex("#FEE4E2"), hex("#F97066", 0.14))
                      : byScheme(scheme_, hex("#EFF3F9"), hex("#212C3A")));
    p.drawRoundedRect(r, 6, 6);
  }
  QColor ink = byScheme(scheme_, hex("#5B6B82"), hex("#A6B2C4"));
  if (danger)
    ink = byScheme(scheme_, hex("#D92D20"), hex("#F97066"));
  else if (hover)
    ink = byScheme(scheme_, hex("#1B2532"), hex("#EAF0F7"));
  p.setPen(ink);
  ui::drawOneLine(p, r, title, viewFont(12, QFont::Bold), Qt::AlignCenter, 1.0);
}

void LongShotReviewPanel::paintBubble(QPainter& p) const {
  // The level serves directly as the opacity of the whole bubble. Its geometry does not change
  // during the fade.
  const double level = bubble_->level();
  if (level <= 0) return;
  p.save();
  p.setOpacity(level);
  const QRectF b = bubbleRect();
  const ui::KVShadowList floating = {{hex("#1B2532", 0.04), 2, 0, 1}, {hex("#1B2532", 0.12), 12, 0, 5}};
  ui::paintTokenShadow(p, b, 10, floating, scheme_);
  p.setPen(QPen(divider(scheme_), 1));
  p.setBrush(cardFill(scheme_));
  p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.setPen(byScheme(scheme_, hex("#1B2532"), hex("#EAF0F7")));
  const QRectF discard = partRect(Part::discard);
  // Ends 10 short of Discard. With the widths used for bubbleRect's 250, Discard starts at 122 and
  // the box is 122 - 10 - 12 + 1 = 101 for a text of 100.
  ui::drawOneLine(p, QRectF(b.left() + 12, b.top(), discard.left() - 10 - b.left() - 12 + 1, b.height()),
                  loc("desktop.screenshot.scroll.review.unsaved"), viewFont(12, QFont::DemiBold),
                  Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  paintBubbleButton(p, Part::discard, titleOf(Part::discard), true);
  paintBubbleButton(p, Part::back, titleOf(Part::back), false);
  p.restore();
}

}  // namespace kelvane
