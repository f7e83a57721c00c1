/*
 * Draws the composer's 56-pixel reference tiles: one that shows an attached picture and one that
 * asks for another. AIRefThumb stacks an image child under a mouse-transparent overlay, and keeps
 * its remove button as a sibling in the parent, so it has to place, show, hide and delete that
 * button itself. New data enters through setInputs, which rebuilds the image only when the picture
 * changed, refreshes the tag and texts, and starts or stops the spinner. The spinner's angle is
 * shared with the overlay, which reads it while painting. AIAddRefTile animates a phase from 0 to
 * 1 and asks its parent to repaint, because the ring lies outside the tile and the parent must
 * call paintRing.
 */
#include "ai_ref_thumb.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ai_image_loader.h"
#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using aikit::whiteAt;
using ui::ColorScheme;

namespace {

QString thumbText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
bool thumbDark(ColorScheme s) { return s == ColorScheme::dark; }
// The constructors and sizeHint repeat this size as a literal 56, so they must change together
// with it.
constexpr double kTile = 56;
constexpr double kRadius = 10;

// cornerTagRect measures with this font and the overlay draws with it, so the tag's box fits its
// text.
const QFont& tagFont() {
  static const QFont font = ui::uiFont(9.5, QFont::DemiBold);
  return font;
}

AIAsyncImage::Inputs imageInputs(const AIComposerRef& ref) {
  AIAsyncImage::Inputs in;
  in.url = ref.thumbURL;
  // The local picture first: with one the address is not loaded.
  if (!ref.thumbnail.isNull()) in.local = ref.thumbnail;
  in.contentMode = AIContentMode::fill;
  in.fadeIn = false;
  in.showsPlaceholder = true;
  return in;
}

QPainterPath tileShape(const QRectF& r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

}  // namespace

// A reference taken from a result ignores the composer's own tag and gets an empty tooltip.
// Otherwise a missing help text leaves the tooltip empty while the accessible text falls back to
// the tag itself. Help without a tag yields nothing.
std::optional<AIRefCornerTag> aiRefCornerTag(const AIComposerRef& ref, const std::optional<QString>& cornerTag,
                                             const std::optional<QString>& cornerHelp) {
  if (ref.source == AIComposerRef::Source::result) {
    const QString tag = thumbText("desktop.aiimage.composer.resultTag");
    return AIRefCornerTag{tag, QString(), tag};
  }
  if (cornerTag) return AIRefCornerTag{*cornerTag, cornerHelp.value_or(QString()), cornerHelp.value_or(*cornerTag)};
  return std::nullopt;
}

QString aiRefTooltip(const AIComposerRef& ref) {
  return ref.name.isEmpty() ? thumbText("desktop.aiimage.a11y.refImage") : ref.name;
}

// The remove control: the xmark in a dark disc ringed in the panel colour.
class AIRefRemoveButton : public QAbstractButton {
 public:
  explicit AIRefRemoveButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(22, 22);
    setAccessibleName(thumbText("desktop.aiimage.composer.removeRef"));
    ui::cursorTracking(this, std::nullopt, [this](bool inside) {
      hovering = inside;
      if (onHover) onHover();
    });
  }
  bool hovering = false;
  bool shown = false;
  std::function<void()> onHover;

 protected:
  void paintEvent(QPaintEvent*) override {
    // The widget may be visible and still paint nothing: the tile sets shown and the button tracks
    // hovering itself. Either one is enough, so the disc stays while the pointer moves from the
    // tile onto the part that stands outside it.
    if (!shown && !hovering) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme s = ui::currentScheme();
    const QRectF disc(1, 1, 20, 20);
    p.setPen(QPen(thumbDark(s) ? ui::cachedHexColor("#131A24") : QColor(Qt::white), 2));
    p.setBrush(ui::cachedHexColor("#222B38"));
    p.drawEllipse(disc);
    ui::paintSymbol(p, QStringLiteral("xmark"), QRectF(disc.center().x() - 4, disc.center().y() - 4, 8, 8),
                    QColor(Qt::white));
  }
  bool hitButton(const QPoint& pos) const override {
    // The disc has a radius of 10 and its 2-wide ring reaches one further, so clicks count up to
    // 11 from the centre (11, 11). The corner (0, 0) is about 15.6 away and is rejected.
    return QLineF(QPointF(pos), QRectF(rect()).center()).length() <= 11;
  }
};

// Over the picture: the border, the upload overlay with its spinner, and the corner tag.
class AIRefThumbOverlay : public QWidget {
 public:
  explicit AIRefThumbOverlay(AIRefThumb* thumb) : QWidget(thumb), thumb_(thumb) {
    // Lets the pointer and tooltip requests reach the tile, although this widget covers it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme s = ui::currentScheme();
    const QRectF tile(0, 0, kTile, kTile);
    if (thumb_->showsUpload()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 89));
      p.drawRoundedRect(tile, kRadius, kRadius);
      // A small indeterminate ring in white.
      const QRectF ring(tile.center().x() - 8, tile.center().y() - 8, 16, 16);
      p.setPen(QPen(QColor(255, 255, 255, 70), 2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(ring);
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
      // minus sign makes the ring turn clockwise: at spin_ 90 the start is -1440, which is six
      // o'clock. The arc spans 100 degrees.
      p.drawArc(ring, static_cast<int>(-thumb_->spin_ * 16), 100 * 16);
    }
    p.setPen(QPen(aikit::hairline(s), 1));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen width, with the radius reduced to match, so that the 1-wide line falls
    // inside the tile.
    p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
    if (const auto& tag = thumb_->cornerTag()) {
      const QRectF r = thumb_->cornerTagRect();
      p.setPen(Qt::NoPen);
      p.setBrush(aiScrim());
      p.drawRoundedRect(r, 4, 4);
      p.setPen(Qt::white);
      ui::drawOneLine(p, r, ui::singleLine(tag->text), tagFont(), Qt::AlignCenter, 1.0);
    }
  }

 private:
  AIRefThumb* thumb_;
};

// The image is created before the overlay so that the overlay stacks above it, and both must exist
// before setInputs, which uses them. The remove button comes last, from placeRemove.
AIRefThumb::AIRefThumb(Inputs inputs, QWidget* parent) : QWidget(parent) {
  setFixedSize(56, 56);
  image_ = new AIAsyncImage(imageInputs(inputs.ref), this);
  image_->setGeometry(0, 0, 56, 56);
  // The picture is cut to the tile's rounded corners.
  image_->setMask(QRegion(QPainterPath(tileShape(QRectF(0, 0, kTile, kTile), kRadius)).toFillPolygon().toPolygon()));
  image_->setAttribute(Qt::WA_TransparentForMouseEvents);
  overlay_ = new AIRefThumbOverlay(this);
  overlay_->setGeometry(0, 0, 56, 56);
  spinner_.setStartValue(0.0);
  spinner_.setEndValue(360.0);
  spinner_.setDuration(900);
  spinner_.setLoopCount(-1);
  connect(&spinner_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    spin_ = v.toDouble();
    overlay_->update();
  });
  ui::cursorTracking(this, std::nullopt, [this](bool inside) {
    hovering_ = inside;
    // There is no button until placeRemove has run with a parent, and the pointer goes null if the
    // button is destroyed elsewhere.
    if (remove_) {
      remove_->shown = inside;
      remove_->update();
    }
  });
  setInputs(std::move(inputs));
  placeRemove();
}

AIRefThumb::~AIRefThumb() {
  // The button belongs to the tile's parent, so it would outlive the tile. Deletion is deferred
  // because the tile may be destroyed from onRemove, while the button is still emitting its click.
  if (remove_) remove_->deleteLater();
}

QAbstractButton* AIRefThumb::removeButton() const { return remove_; }

double AIRefThumb::removeOpacity() const { return remove_ && (remove_->shown || remove_->hovering) ? 1.0 : 0.0; }

void AIRefThumb::setInputs(Inputs inputs) {
  // Compared before inputs_ is overwritten. The last test looks at the image widget itself: it is
  // true when the widget holds a local picture and the new reference has none, or the reverse. An
  // update that changes only the status or tag keeps the existing image.
  const bool newPicture = inputs.ref.thumbnail != inputs_.ref.thumbnail ||
                          inputs.ref.thumbURL != inputs_.ref.thumbURL ||
                          !image_->inputs().local.has_value() != inputs.ref.thumbnail.isNull();
  inputs_ = std::move(inputs);
  tag_ = aiRefCornerTag(inputs_.ref, inputs_.cornerTag, inputs_.cornerHelp);
  if (newPicture) applyImage();
  setToolTip(aiRefTooltip(inputs_.ref));
  setAccessibleName(aiRefTooltip(inputs_.ref));
  overlay_->setAccessibleName(showsUpload() ? thumbText("desktop.aiimage.a11y.uploading") : QString());
  // A running spinner is left alone, so that frequent updates do not throw the ring back to its
  // start. A hidden tile does not start it here; showEvent does that later.
  if (showsUpload() && isVisible() && spinner_.state() != QAbstractAnimation::Running) spinner_.start();
  if (!showsUpload()) spinner_.stop();
  overlay_->update();
}

// Replaces the image widget with a new one that takes over the old geometry and rounded mask. A
// child made after its parent is on screen stays hidden until show is called, and it lands on top
// of its siblings, so the overlay has to be raised again.
void AIRefThumb::applyImage() {
  const QRect at = image_->geometry();
  const QRegion mask = image_->mask();
  delete image_;
  image_ = new AIAsyncImage(imageInputs(inputs_.ref), this);
  image_->setGeometry(at);
  image_->setMask(mask);
  image_->setAttribute(Qt::WA_TransparentForMouseEvents);
  image_->show();
  overlay_->raise();
}

// The box sits 3 from the left and bottom edges, with 4 of room on either side of the text: text
// 20 wide gives x 3 to 31 and y 38 to 53. It is used for painting and for the tooltip test alike.
QRectF AIRefThumb::cornerTagRect() const {
  if (!tag_) return {};
  const double w = ui::textWidth(ui::singleLine(tag_->text), tagFont()) + 8;
  return QRectF(3, kTile - 3 - 15, w, 15);
}

bool AIRefThumb::event(QEvent* event) {
  // The corner tag carries its own tooltip when it has one; the rest of the tile the reference's.
  if (event->type() == QEvent::ToolTip && tag_) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (cornerTagRect().contains(help->pos())) {
      // An empty tag tooltip, as the result tag has, must not fall through to the reference's
      // name, so the event ends here without a tip from the tile.
      if (tag_->tooltip.isEmpty()) {
        event->ignore();
        return true;
      }
      // The base class shows whatever tooltip the widget holds, so the tag's text is put in for
      // this one call and the reference's is restored afterwards.
      setToolTip(tag_->tooltip);
      const bool done = QWidget::event(event);
      setToolTip(aiRefTooltip(inputs_.ref));
      return done;
    }
  }
  return QWidget::event(event);
}

// Left empty because the image child and the overlay do the painting.
void AIRefThumb::paintEvent(QPaintEvent*) {}

// Creates the button on first use and then only repositions it; a tile without a parent gets none.
// It runs on move, resize and show, since a sibling does not follow the tile by itself.
void AIRefThumb::placeRemove() {
  if (!parentWidget()) return;
  if (!remove_) {
    remove_ = new AIRefRemoveButton(parentWidget());
    connect(remove_, &QAbstractButton::clicked, this, [this] {
      // Calls a copy, because the callback may replace the inputs or destroy the tile while it
      // runs.
      if (inputs_.onRemove) std::function<void()>(inputs_.onRemove)();
    });
    remove_->onHover = [this] {
      if (remove_) remove_->update();
    };
  }
  // Its 20-point disc centred 6 right of and 6 above the tile's top-trailing 20-point corner box.
  const QPoint corner = geometry().topRight() + QPoint(1, 0);
  // The extra 1 is the margin between the 22-wide widget and its disc. For a tile at (100, 50) the
  // corner is (156, 50) and the button goes to (141, 43), so the disc covers x 142 to 162 and y 44
  // to 64.
  remove_->move(corner.x() - 20 + 6 - 1, corner.y() - 6 - 1);
  remove_->setVisible(isVisible());
  remove_->raise();
}

void AIRefThumb::moveEvent(QMoveEvent*) { placeRemove(); }
void AIRefThumb::resizeEvent(QResizeEvent*) { placeRemove(); }
void AIRefThumb::showEvent(QShowEvent*) {
  placeRemove();
  if (showsUpload()) spinner_.start();
}
void AIRefThumb::hideEvent(QHideEvent*) {
  if (remove_) remove_->hide();
  spinner_.stop();
}

// --- the add tile ---

AIAddRefTile::AIAddRefTile(bool need, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), need_(need), action_(std::move(action)) {
  setFixedSize(56, 56);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(thumbText("desktop.aiimage.composer.addRefA11y"));
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 10, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
  pulse_.setStartValue(0.0);
  pulse_.setEndValue(1.0);
  pulse_.setDuration(1800);
  pulse_.setLoopCount(-1);
  pulse_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    phase_ = v.toDouble();
    // The ring lies outside the tile: the owner paints it around the tile's rectangle.
    if (parentWidget()) parentWidget()->update(geometry().adjusted(-6, -6, 6, 6));
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, &AIAddRefTile::restartPulse);
}

void AIAddRefTile::setNeed(bool need) {
  // Setting the same value again must not restart a pulse that is under way.
  if (need == need_) return;
  need_ = need;
  restartPulse();
  update();
}

void AIAddRefTile::showEvent(QShowEvent*) { restartPulse(); }

// Puts the ring back at rest and starts it again only if an image is needed, motion is allowed and
// the tile is visible. It also runs on theme watcher changes, so a new motion setting takes effect
// at once.
void AIAddRefTile::restartPulse() {
  pulse_.stop();
  phase_ = 0;
  if (need_ && !ui::ThemeWatcher::shared().reduceMotion() && isVisible()) pulse_.start();
  update();
}

// The ring fades as it widens: at phase 0.5 the opacity is 0.175 and the width 2.5.
double AIAddRefTile::ringOpacity() const { return 0.35 * (1 - phase_); }
double AIAddRefTile::ringWidth() const { return 5 * phase_; }

QString AIAddRefTile::label() const {
  return thumbText(need_ ? "desktop.aiimage.composer.uploadImage" : "desktop.aiimage.composer.addRef");
}

QColor AIAddRefTile::foreground() const {
  const ColorScheme s = ui::currentScheme();
  return need_ || hovering_ ? hexIn(s, "#2767D6", "#44B4DC") : hexIn(s, "#7C8AA0", "#7E8BA0");
}

void AIAddRefTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const QRectF tile(rect());
  const bool accent = need_ || hovering_;
  if (accent) {
    p.setPen(Qt::NoPen);
    p.setBrush(thumbDark(s) ? hexAt("#44B4DC", 0.12) : ui::cachedHexColor("#EAF3FF"));
    p.drawRoundedRect(tile, kRadius, kRadius);
  }
  QPen border(
      accent ? hexIn(s, "#2767D6", "#44B4DC") : (thumbDark(s) ? whiteAt(0.94, 0.18) : ui::cachedHexColor("#D2DAE6")),
      1.5);
  // Qt measures dashes in pen widths, so dividing by 1.5 gives dashes of 4 and gaps of 3 pixels.
  if (!need_) border.setDashPattern({4 / 1.5, 3 / 1.5});
  p.setPen(border);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(tile.adjusted(0.75, 0.75, -0.75, -0.75), kRadius - 0.75, kRadius - 0.75);
  const QColor fg = foreground();
  const QFont font = ui::uiFont(10.5);
  const double labelH = QFontMetricsF(font).height();
  // Centres the symbol, a gap of 2 and the label as one block. With a label 13 high the block is
  // 29, so the symbol starts at 13.5 and the label at 29.5.
  const double top = tile.center().y() - (14 + 2 + labelH) / 2;
  ui::paintSymbol(p, QStringLiteral("plus"), QRectF(tile.center().x() - 7, top, 14, 14), fg);
  p.setPen(fg);
  ui::drawOneLine(p, QRectF(2, top + 16, tile.width() - 4, labelH), label(), font, Qt::AlignCenter, 0.8);
}

void AIAddRefTile::paintRing(QPainter& painter) const {
  // A pen of width 0 still draws a one-pixel line in Qt, so the resting ring must be skipped, not
  // drawn with no width.
  if (!need_ || !isVisible() || ringWidth() < 0.01) return;
  QColor ring = aiBlue();
  ring.setAlphaF(static_cast<float>(ringOpacity()));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(ring, ringWidth()));
  painter.setBrush(Qt::NoBrush);
  // The radius is the tile's 10 plus the offset of 2, which keeps the two outlines parallel at the
  // corners.
  painter.drawRoundedRect(QRectF(geometry()).adjusted(-2, -2, 2, 2), 12, 12);
  painter.restore();
}

}  // namespace kelvane
