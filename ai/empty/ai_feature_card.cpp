/*
 * Implements two custom-painted buttons: a template card with a cover above its title and summary,
 * and a capsule that shows an example prompt. A card's first show starts an asynchronous load. Its
 * result lands in the cover fields and triggers a repaint, and a generation counter discards
 * results that belong to an earlier cover. Painting picks its branch from the template's cover
 * kind and from whether a picture has arrived. Hovering animates a lift value, which the card
 * announces by signal and leaves to its surroundings to apply. Blurred backdrops are kept in a
 * cache shared by the cards, because making one on each repaint would be costly.
 */
#include "ai_feature_card.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "ai_image_loader.h"
#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "blur.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {

namespace {

constexpr double kSymbolSize = 13;
constexpr double kTitleSize = 13.5;
constexpr double kSummarySize = 12;
// Used as the margin on both sides, so a card 200 wide leaves 176 for the text area.
constexpr double kTextLeft = 12;
constexpr double kTextTop = 10;
constexpr double kTextBottom = 12;
constexpr double kTitleGap = 2;
constexpr double kCoverBlurRadius = 8;  // a blur extent: the Gaussian's deviation is half of it
// The backdrop is drawn larger than the cover and clipped to it: a cover 200 wide gets a backdrop
// 230 wide, 15 of it cut off on each side. The outer strip, where the blur has neighbours on one
// side only, thus stays out of sight.
constexpr double kCoverBlurScale = 1.15;

QFont titleFont() { return ui::uiFont(kTitleSize, QFont::DemiBold); }
QFont summaryFont() { return ui::uiFont(kSummarySize); }
QFont chipFont() { return ui::uiFont(12.5); }

// An empty summary counts as none. Height, painting and tooltip all ask here, so that no blank
// line is reserved for text that is not drawn.
bool hasSummary(const AITemplate& shown) { return shown.summary && !shown.summary->isEmpty(); }

double titleRowHeight() { return std::max(kSymbolSize, QFontMetricsF(titleFont()).height()); }

// QEasingCurve needs the last segment to end at (1, 1); otherwise the lift would not arrive at its
// end value.
QEasingCurve liftCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.32, 0.72), QPointF(0.32, 1.0), QPointF(1.0, 1.0));
  return curve;
}

// `picture` drawn to cover `target` (aspect kept, the overflow cut evenly).
void drawFilled(QPainter& painter, const QImage& picture, const QRectF& target) {
  if (picture.isNull() || target.isEmpty()) return;
  // The larger of the two scale factors wins. A 400x300 picture in a 200x100 target is drawn at
  // 200x150, and 25 is cut off at the top and at the bottom.
  const QSizeF drawn = QSizeF(picture.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
  const QRectF place(target.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
  painter.save();
  // Intersecting keeps the clip that is already set, such as the card's rounded shape; replacing
  // it would let the picture paint over the corners.
  painter.setClipRect(target, Qt::IntersectClip);
  painter.drawImage(place, picture);
  painter.restore();
}

// Moves each channel towards the pixel's luminance: saturation 1 changes nothing, 0 gives grey.
// With 0.9, opaque red (255, 0, 0) has a grey of about 54.2 and becomes (235, 5, 5). The image
// must have 32-bit premultiplied pixels, as the rows are read as QRgb and written in place.
void desaturate(QImage& image, double saturation) {
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      const double grey = 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
      const auto mix = [&](int c) {
        // A premultiplied channel may not exceed its alpha, so the upper bound is the pixel's
        // alpha and not 255.
        return std::clamp(static_cast<int>(std::lround(grey + saturation * (c - grey))), 0, qAlpha(p));
      };
      line[x] = qRgba(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)), qAlpha(p));
    }
  }
}

// One finished backdrop with the inputs it was made from; url, size and sigma must all match for
// it to be used again.
struct BlurredCover {
  QString url;
  QSize pixels;
  double sigma = 0;
  QImage image;
};

// Holds at most one entry per template id and is not locked, so its users must stay on one thread.
// Entries remain after their cards are gone, until they are replaced or the cache is cleared.
QHash<qint64, BlurredCover>& blurredCovers() {
  static QHash<qint64, BlurredCover> covers;
  return covers;
}

}  // namespace

// Returns the cached backdrop or makes a new one, which replaces the template's previous entry,
// for example after a resize or a move to a screen with another pixel ratio. The picture itself is
// not compared: a hit returns the stored image for that url whatever picture is passed. The size
// must not be empty.
QImage aiBlurredCover(qint64 templateId, const QString& url, const QImage& picture, QSize pixels, double sigma) {
  auto& covers = blurredCovers();
  if (const auto found = covers.constFind(templateId);
      found != covers.constEnd() && found->url == url && found->pixels == pixels && found->sigma == sigma)
    return found->image;
  QImage made(pixels, QImage::Format_ARGB32_Premultiplied);
  made.fill(Qt::transparent);
  {
    // The inner block ends the painter before the blur and the desaturation work on the image's
    // pixels directly.
    QPainter p(&made);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    drawFilled(p, picture, QRectF(QPointF(0, 0), QSizeF(pixels)));
  }
  ui::gaussianBlur(made, sigma);
  desaturate(made, 0.9);
  covers.insert(templateId, BlurredCover{url, pixels, sigma, made});
  return made;
}

int aiBlurredCoverCount() { return static_cast<int>(blurredCovers().size()); }
void clearAIBlurredCovers() { blurredCovers().clear(); }

// ---- template card -------------------------------------------------------------------------------

AIFeatureCard::Cover AIFeatureCard::coverOf(const AITemplate& shown) {
  // Any result other than icon guarantees that cover and url are set; startCover and paintCover
  // dereference both on that strength. A kind not named here is treated as a plain picture.
  if (!shown.cover || shown.cover->kind == QLatin1String("icon") || !shown.cover->url) return Cover::icon;
  if (shown.cover->kind == QLatin1String("outpaint")) return Cover::outpaint;
  if (shown.cover->kind == QLatin1String("split")) return Cover::split;
  return Cover::picture;
}

AIFeatureCard::AIFeatureCard(AITemplate shown, ui::ColorScheme scheme, QWidget* parent)
    : QAbstractButton(parent), template_(std::move(shown)), scheme_(scheme) {
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Rendered into the cover (clipped to the card's corners), never shown as a widget of its own.
  placeholder_ = new AIImagePlaceholder(this);
  placeholder_->hide();
  liftAnimation_.setDuration(220);
  liftAnimation_.setEasingCurve(liftCurve());
  // The card does not move itself. It stores the value and signals, and whoever places the card
  // reads the lift.
  connect(&liftAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    lift_ = value.toDouble();
    emit liftChanged();
  });
  ui::hoverable(this, ui::KVHoverKind::clickable, kRadius, false, [this](bool inside) { setHovering(inside); });
  applyTexts();
}

AIFeatureCard::~AIFeatureCard() = default;

void AIFeatureCard::applyTexts() {
  setToolTip(hasSummary(template_) ? *template_.summary : template_.name);
  setAccessibleName(template_.name);
  setAccessibleDescription(template_.summary.value_or(QString()));
}

void AIFeatureCard::setTemplate(AITemplate shown) {
  if (shown == template_) return;
  // Both comparisons need the old template, so they come before the move. A change that leaves the
  // cover alone keeps the loaded picture.
  const bool newCover = shown.cover != template_.cover;
  const bool newHeight = hasSummary(shown) != hasSummary(template_);
  template_ = std::move(shown);
  applyTexts();
  if (newCover) {
    // A load still running for the old cover carries the old number, so its result is dropped when
    // it arrives.
    ++generation_;
    cover_.reset();
    coverFailed_ = false;
    loading_ = false;
    started_ = false;
    // A hidden card waits: started_ is false again, so its next showEvent starts the load.
    if (isVisible()) startCover();
  }
  // The height depends on whether there is a summary, not on its wording, so the layout is asked
  // again just in that case.
  if (newHeight) updateGeometry();
  update();
}

void AIFeatureCard::setScheme(ui::ColorScheme scheme) {
  if (scheme == scheme_) return;
  scheme_ = scheme;
  update();
  // The shadow is painted outside the card and depends on the scheme, so update() on the card
  // alone would leave the old shadow standing.
  emit liftChanged();
}

void AIFeatureCard::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  liftAnimation_.stop();
  // Starts from the present lift, so a pointer that leaves halfway up sends the card down from
  // there without a jump.
  liftAnimation_.setStartValue(lift_);
  liftAnimation_.setEndValue(hovering ? kLift : 0.0);
  liftAnimation_.start();
  // The shadow switches with hovering_ at once, before the animation has moved the lift, hence a
  // signal of its own.
  emit liftChanged();
  update();
}

// Called with a painter from outside, since a widget's own painting is cut at its rectangle and
// the shadow lies around it. The caller passes the shape, which can include the lift.
void AIFeatureCard::paintShadow(QPainter& painter, const QRectF& shape) const {
  ui::paintTokenShadow(painter, shape, kRadius, hovering_ ? ui::raisedShadow() : ui::cardShadow(), scheme_);
}

// Must add up the same parts that paintEvent steps through. With a title row of 17 and a summary
// line of 15, the text area is 10 + 17 + 2 + 15 + 12 = 56, added to the cover's height and rounded
// up so that nothing is cut.
int AIFeatureCard::cardHeight() const {
  double text = kTextTop + titleRowHeight() + kTextBottom;
  if (hasSummary(template_)) text += kTitleGap + QFontMetricsF(summaryFont()).height();
  return static_cast<int>(std::ceil(kCoverHeight + text));
}

QSize AIFeatureCard::sizeHint() const { return {128, cardHeight()}; }
QSize AIFeatureCard::minimumSizeHint() const { return {10, cardHeight()}; }

void AIFeatureCard::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  // A widget can be shown many times; started_ keeps later shows from loading the cover again.
  if (!started_) startCover();
}

void AIFeatureCard::startCover() {
  started_ = true;
  if (coverOf(template_) == Cover::icon) return;
  loading_ = true;
  // The coroutine runs on by itself after the returned task is dropped; loadCover writes its
  // outcome into the card.
  QCoro::Task<> task = loadCover(*template_.cover->url, generation_);
  Q_UNUSED(task);
}

// The url is taken by value because it has to outlive the suspension, during which setTemplate may
// replace the string it came from.
QCoro::Task<> AIFeatureCard::loadCover(QString url, quint64 generation) {
  QPointer<AIFeatureCard> self(this);
  QCoro::Task<std::optional<QImage>> pending =
      AIImageLoader::shared().load(url, AIAsyncImage::defaultSource(), AILocalFiles::refused);
  std::optional<QImage> image = co_await std::move(pending);
  // The card may have been deleted or given another cover during the wait. The pointer is tested
  // first, because generation_ is a member and can be read only while the card exists.
  if (!self || generation != generation_) co_return;
  loading_ = false;
  cover_ = std::move(image);
  coverFailed_ = !cover_.has_value();
  update();
  emit coverSettled();
}

void AIFeatureCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF card = rect();
  QPainterPath shape;
  shape.addRoundedRect(card, kRadius, kRadius);
  p.save();
  // Everything up to the matching restore is cut to the rounded shape, so the square cover and its
  // backdrop cannot show at the corners. The border and focus ring follow after the restore and
  // lie on top.
  p.setClipPath(shape);
  p.fillPath(shape, scheme_ == ui::ColorScheme::dark ? aikit::hexAt("#131A24", 0.82) : aikit::whiteAt(1, 0.86));
  const QRectF cover(card.left(), card.top(), card.width(), kCoverHeight);
  paintCover(p, cover);
  if (template_.requiresImage) paintBadge(p, cover);

  // The text area.
  const double left = card.left() + kTextLeft;
  const double width = std::max(0.0, card.width() - 2 * kTextLeft);
  double y = cover.bottom() + kTextTop;
  const double row = titleRowHeight();
  const QColor blue = aikit::linkBlue(scheme_);
  ui::paintSymbol(p, aiSymbolOrStandIn(aiTemplateSymbolName(template_.icon)),
                  QRectF(left, y + (row - kSymbolSize) / 2, kSymbolSize, kSymbolSize), blue);
  const double titleLeft = left + kSymbolSize + 6;
  p.setPen(aikit::primaryText(scheme_));
  // The symbol and its gap take 19 from the left; the width is held at zero or more for cards
  // narrower than that.
  ui::drawOneLine(p, QRectF(titleLeft, y, std::max(0.0, left + width - titleLeft), row), ui::singleLine(template_.name),
                  titleFont(), Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  y += row;
  if (hasSummary(template_)) {
    y += kTitleGap;
    const QFont font = summaryFont();
    const QFontMetricsF metrics(font);
    p.setFont(font);
    p.setPen(aikit::secondaryText(scheme_));
    p.drawText(QRectF(left, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(ui::singleLine(*template_.summary), Qt::ElideRight, width));
  }
  p.restore();
  p.setPen(QPen(scheme_ == ui::ColorScheme::dark ? aikit::hexAt("#EAF0F7", 0.08) : aikit::whiteAt(1, 0.85), 1));
  p.setBrush(Qt::NoBrush);
  // A pen 1 wide is centred on its path, so an inset of 0.5 keeps the whole line inside the
  // widget; the radius shrinks by the same amount to stay parallel to the edge. The focus ring, 2
  // wide, is inset by 1 for the same reason.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
  if (hasFocus()) {
    p.setPen(QPen(blue, 2));
    p.drawRoundedRect(card.adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
  }
}

// Renders the hidden placeholder into a transparent pixmap and draws that, so it obeys the
// painter's clip. The pixmap is sized in device pixels to stay sharp: 200x100 at a ratio of 2
// makes 400x200.
void AIFeatureCard::paintPlaceholder(QPainter& painter, const QRectF& area) {
  placeholder_->setFailed(coverFailed_);
  placeholder_->resize(area.size().toSize());
  const double ratio = devicePixelRatioF();
  QPixmap pixmap(area.size().toSize() * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  // DrawChildren without DrawWindowBackground leaves the pixmap transparent where the placeholder
  // paints nothing.
  placeholder_->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
  painter.drawPixmap(area.topLeft(), pixmap);
}

void AIFeatureCard::paintIconCover(QPainter& p, const QRectF& area) const {
  p.fillRect(area, aikit::hexIn(scheme_, "#FAFCFF", "#18212D"));
  // Beyond its radius of 140 the gradient stays transparent, so filling the whole area tints just
  // the surroundings of the given corner.
  const auto glow = [&](QPointF centre, const char* hex, double opacity) {
    QRadialGradient gradient(centre, 140);
    gradient.setColorAt(0, aikit::hexAt(hex, opacity));
    gradient.setColorAt(1, Qt::transparent);
    p.fillRect(area, gradient);
  };
  glow(area.topLeft(), "#4E9BF8", 0.16);
  glow(area.bottomRight(), "#26C0D2", 0.14);
  const QRectF tile(area.center() - QPointF(22, 22), QSizeF(44, 44));
  static const ui::KVShadowList tileShadow{{aikit::hexAt("#000000", 0.06), 2, 0, 1}};
  ui::paintTokenShadow(p, tile, 13, tileShadow, ui::ColorScheme::light);
  QPainterPath tilePath;
  tilePath.addRoundedRect(tile, 13, 13);
  p.fillPath(tilePath, aikit::hexIn(scheme_, "#FFFFFF", "#131A24"));
  ui::paintSymbol(p, aiSymbolOrStandIn(aiTemplateSymbolName(template_.icon)),
                  QRectF(tile.center() - QPointF(10, 10), QSizeF(20, 20)), aikit::linkBlue(scheme_));
}

void AIFeatureCard::paintCover(QPainter& p, const QRectF& area) {
  const Cover kind = coverOf(template_);
  if (kind == Cover::icon) {
    paintIconCover(p, area);
    return;
  }
  // Covers the time before the load ends, a failed load and a picture that is null.
  if (!cover_ || cover_->isNull()) {
    paintPlaceholder(p, area);
    return;
  }
  const QImage& picture = *cover_;
  switch (kind) {
    // Already handled above; the case is listed so that the switch names each kind.
    case Cover::icon: break;
    case Cover::picture: drawFilled(p, picture, area); break;
    case Cover::split: {
      drawFilled(p, picture, area);
      // Two wide and centred: on a cover from 0 to 200 it spans 99 to 101.
      const QRectF bar(area.center().x() - 1, area.top(), 2, area.height());
      static const ui::KVShadowList barShadow{{aikit::hexAt("#000000", 0.25), 3, 0, 0}};
      ui::paintTokenShadow(p, bar, 0, barShadow, ui::ColorScheme::light);
      p.fillRect(bar, aikit::whiteAt(1, 0.9));
      break;
    }
    case Cover::outpaint: {
      const double ratio = devicePixelRatioF();
      const QSizeF grown = area.size() * kCoverBlurScale;
      const QRectF backdrop(area.center() - QPointF(grown.width() / 2, grown.height() / 2), grown);
      // The backdrop is made in device pixels, and sigma is scaled to match. At a ratio of 2, a
      // cover 200 wide needs 460 pixels and a sigma of 8 / 2 * 2 = 8. The minimum of 1 keeps the
      // image valid when the card has no width.
      const QSize pixels(std::max(1, static_cast<int>(std::ceil(grown.width() * ratio))),
                         std::max(1, static_cast<int>(std::ceil(grown.height() * ratio))));
      const QImage blurred =
          aiBlurredCover(template_.id, *template_.cover->url, picture, pixels, kCoverBlurRadius / 2 * ratio);
      p.save();
      p.setClipRect(area, Qt::IntersectClip);
      // Lets a quarter of the card's fill show through; the restore below also resets the opacity,
      // so the framed picture is drawn in full strength.
      p.setOpacity(0.75);
      p.drawImage(backdrop, blurred);
      p.restore();
      const QSizeF inner(area.width() * 0.48, area.height() * 0.64);
      const QRectF frame(area.center() - QPointF(inner.width() / 2, inner.height() / 2), inner);
      static const ui::KVShadowList frameShadow{{aikit::hexAt("#000000", 0.2), 6, 0, 4}};
      ui::paintTokenShadow(p, frame, 4, frameShadow, ui::ColorScheme::light);
      QPainterPath framePath;
      framePath.addRoundedRect(frame, 4, 4);
      p.save();
      p.setClipPath(framePath, Qt::IntersectClip);
      drawFilled(p, picture, frame);
      p.restore();
      p.setPen(QPen(aikit::whiteAt(1, 0.95), 2));
      p.setBrush(Qt::NoBrush);
      p.drawPath(framePath);
      break;
    }
  }
}

void AIFeatureCard::paintBadge(QPainter& p, const QRectF& area) const {
  const QString text = l10n::localizedString(QStringLiteral("desktop.aiimage.empty.needImage"));
  const QFont font = ui::uiFont(10.5, QFont::DemiBold);
  const QFontMetricsF metrics(font);
  const double symbol = 9;
  // Sums padding, symbol, gap, text and padding: a text 40 wide gives 7 + 9 + 3 + 40 + 7 = 66. The
  // capsule is anchored at the right, so a longer translation grows to the left.
  const double width = 7 + symbol + 3 + metrics.horizontalAdvance(text) + 7;
  const double height = std::max(symbol, metrics.height()) + 4;
  const QRectF capsule(area.right() - 8 - width, area.top() + 8, width, height);
  QPainterPath path;
  path.addRoundedRect(capsule, height / 2, height / 2);
  p.fillPath(path, aiScrim());
  ui::paintSymbol(p, QStringLiteral("photo"),
                  QRectF(capsule.left() + 7, capsule.center().y() - symbol / 2, symbol, symbol), QColor(Qt::white));
  p.setFont(font);
  p.setPen(Qt::white);
  // The extra 1 of width keeps rounding of the measured advance from cutting the last letter.
  p.drawText(QRectF(capsule.left() + 7 + symbol + 3, capsule.top(), metrics.horizontalAdvance(text) + 1, height),
             Qt::AlignLeft | Qt::AlignVCenter, text);
}

// ---- example chip --------------------------------------------------------------------------------

AIExampleChip::AIExampleChip(QString text, ui::ColorScheme scheme, QWidget* parent)
    : QAbstractButton(parent), text_(std::move(text)), scheme_(scheme) {
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setToolTip(text_);
  setAccessibleName(text_);
  ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
}

void AIExampleChip::setExampleText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setToolTip(text_);
  setAccessibleName(text_);
  update();
}

void AIExampleChip::setScheme(ui::ColorScheme scheme) {
  scheme_ = scheme;
  update();
}

QSize AIExampleChip::sizeHint() const {
  const QFontMetricsF metrics(chipFont());
  // Padding, symbol, gap, text and padding: a text 200 wide gives 241. shownText and paintEvent
  // subtract the same numbers, so they have to change together.
  const double width = 12 + 11 + 6 + metrics.horizontalAdvance(ui::singleLine(text_)) + 12;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(6 + std::max(11.0, metrics.height()) + 6))};
}

// The small width lets a layout squeeze the chip below its text, which is then elided; the height
// is not given up.
QSize AIExampleChip::minimumSizeHint() const { return {10, sizeHint().height()}; }

QString AIExampleChip::shownText() const {
  // The inverse of sizeHint's sum: a chip 141 wide leaves 100 for the text. As sizeHint rounds up,
  // the text appears whole at the hinted width.
  const double room = std::max(0.0, width() - 12.0 - 11 - 6 - 12);
  return QFontMetricsF(chipFont()).elidedText(ui::singleLine(text_), Qt::ElideRight, room);
}

// Limits clicks to the drawn capsule, leaving out the rectangle's corners. The half added tests
// the pixel's centre: on a chip 28 high, pixel (0, 0) lies about 19 from the centre of the end's
// arc, more than the radius of 14, and misses.
bool AIExampleChip::hitButton(const QPoint& pos) const {
  QPainterPath capsule;
  const double radius = height() / 2.0;
  capsule.addRoundedRect(QRectF(rect()), radius, radius);
  return capsule.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void AIExampleChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half inset keeps the 1 wide outline inside the widget, where it would otherwise lose its
  // outer half.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = r.height() / 2;
  const bool dark = scheme_ == ui::ColorScheme::dark;
  const QColor fill = hovering_ ? (dark ? aikit::hexAt("#44B4DC", 0.12) : aikit::hexAt("#EAF3FF", 1))
                                : (dark ? aikit::hexAt("#131A24", 0.82) : aikit::whiteAt(1, 0.86));
  const QColor stroke = hovering_ ? aiBluePale() : (dark ? aikit::hexAt("#EAF0F7", 0.08) : aikit::whiteAt(1, 0.85));
  p.setPen(QPen(stroke, 1));
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);
  const QColor blue = aikit::linkBlue(scheme_);
  ui::paintSymbol(p, QStringLiteral("sparkles"), QRectF(12, (height() - 11) / 2.0, 11, 11), blue);
  p.setFont(chipFont());
  p.setPen(hovering_ ? blue : aikit::secondaryText(scheme_));
  p.drawText(QRectF(12 + 11 + 6, 0, std::max(0, width() - 12 - 11 - 6 - 12), height()),
             Qt::AlignLeft | Qt::AlignVCenter, shownText());
  if (hasFocus()) {
    p.setPen(QPen(blue, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  }
}

}  // namespace kelvane
