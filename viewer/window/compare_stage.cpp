/*
 * Shows a compression result as a backdrop, a picture area and a badge. The stage copies the
 * result when it is built, then follows the state's changed signal: refresh picks either the
 * labelled picture or the slider, and layoutChildren places it below the badge. Pictures travel in
 * pairs, the full image and its scaled copies, and both must come from the same side of the
 * comparison. The badge draws itself at the reveal value it was last given; the stage's first show
 * event starts the animation that feeds it.
 */
#include "compare_stage.h"

#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>
#include <numbers>

#include "compare_slider.h"
#include "image_viewer_view.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "viewer_dock.h"
#include "viewer_surfaces.h"

namespace kelvane {

namespace {

constexpr double kSavingHeight = 34;
constexpr double kOptimalHeight = 30;
constexpr int kSpringMs = 900;

ui::ColorScheme currentScheme() { return ui::ThemeWatcher::shared().scheme(); }

// Used both for painting and for working out the margins around the capsule, so the widget has
// room for whatever shadow is set here.
ui::KVShadowList savingShadow() {
  return {{QColor::fromRgbF(0x27 / 255.0, 0x67 / 255.0, 0xD6 / 255.0, 0.28), 18, 0, 6}};
}

}  // namespace

// --- badge --------------------------------------------------------------------------------------

ViewerSavingHero::ViewerSavingHero(const KVViewerCompressResult& result, QWidget* parent) : QWidget(parent) {
  // The badge is raised above the pictures, and its shadow room reaches past the capsule. Letting
  // the mouse through keeps it from taking clicks meant for what lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const int percent = result.savedPercent();
  // A result that was compressed but rounds to 0 % or less takes the plain form, so no "0 %"
  // saving is announced.
  saving_ = result.didCompress && percent > 0;
  text_ = saving_ ? l10n::localizedString(QStringLiteral("desktop.viewer.saving.percent"), {QString::number(percent)})
                  : l10n::localizedString(QStringLiteral("desktop.viewer.saving.optimal"));
}

QSizeF ViewerSavingHero::capsuleSize() const {
  if (saving_) {
    const double textWidth = QFontMetricsF(ui::uiFont(16, QFont::Bold)).horizontalAdvance(text_);
    // Left padding 16, check mark 12, gap 4, the text, right padding 16. paintEvent places the
    // mark and the text with the same numbers and the same font, so change them together.
    return {16 + 12 + 4 + textWidth + 16, kSavingHeight};
  }
  return {12 + QFontMetricsF(ui::uiFont(13, QFont::DemiBold)).horizontalAdvance(text_) + 12, kOptimalHeight};
}

QSize ViewerSavingHero::sizeHint() const {
  const QMargins room = ui::shadowMargins(savingShadow());
  const QSizeF capsule = capsuleSize();
  // Rounded up because the text width is fractional; rounding down could cut into the shadow room.
  return QSize(std::ceil(capsule.width()) + room.left() + room.right(),
               std::ceil(capsule.height()) + room.top() + room.bottom());
}

void ViewerSavingHero::setReveal(double reveal) {
  reveal_ = reveal;
  update();
}

void ViewerSavingHero::paintEvent(QPaintEvent*) {
  // Before the entrance begins there is nothing to draw, and with the spring at 0 the badge stays
  // fully absent.
  if (reveal_ <= 0.0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QMargins room = ui::shadowMargins(savingShadow());
  const QSizeF size = capsuleSize();
  // The capsule sits in the top-right corner of the widget, its shadow room around it.
  const QRectF capsule(QPointF(width() - room.right() - size.width(), room.top()), size);
  // The scale follows an overshoot while the opacity is held to 1: a reveal of 1.09 draws at 0.6 +
  // 0.4 × 1.09 = 1.036 of full size.
  const double scale = 0.6 + 0.4 * reveal_;
  p.setOpacity(std::clamp(reveal_, 0.0, 1.0));
  // Moving to the centre, scaling and moving back makes the capsule grow from its middle. Without
  // the two moves it would grow from the widget's origin.
  p.translate(capsule.center());
  p.scale(scale, scale);
  p.translate(-capsule.center());
  const ui::ColorScheme scheme = currentScheme();
  const double radius = size.height() / 2;
  QPainterPath shape;
  shape.addRoundedRect(capsule, radius, radius);
  if (saving_) {
    ui::paintTokenShadow(p, capsule, radius, savingShadow(), scheme);
    QLinearGradient gradient(capsule.topLeft(), capsule.bottomRight());
    gradient.setColorAt(0, QColor(0x4E, 0x9B, 0xF8));
    gradient.setColorAt(1, QColor(0x26, 0xC0, 0xD2));
    p.fillPath(shape, gradient);
    const QRectF mark(capsule.left() + 16, capsule.center().y() - 6, 12, 12);
    ui::paintSymbol(p, QStringLiteral("checkmark"), mark, Qt::white);
    p.setFont(ui::uiFont(16, QFont::Bold));
    p.setPen(Qt::white);
    p.drawText(QRectF(mark.right() + 4, capsule.top(), capsule.right() - mark.right() - 4 - 16, capsule.height()),
               Qt::AlignVCenter | Qt::AlignLeft, text_);
    return;
  }
  const bool dark = scheme == ui::ColorScheme::dark;
  QColor fill = dark ? QColor(0x13, 0x1A, 0x24) : QColor(Qt::white);
  fill.setAlphaF(0.92);
  p.fillPath(shape, fill);
  p.setPen(QPen(dark ? QColor::fromRgbF(0.94, 0.94, 0.94, 0.1) : QColor(0xE9, 0xEE, 0xF5), 1));
  // The half-pixel inset puts the one-pixel border wholly inside the capsule, and the radius
  // shrinks with it to keep the ends round.
  p.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  p.setFont(ui::uiFont(13, QFont::DemiBold));
  p.setPen(dark ? QColor(0xEA, 0xF0, 0xF7) : QColor(0x1B, 0x25, 0x32));
  p.drawText(capsule, Qt::AlignCenter, text_);
}

// --- labelled image -----------------------------------------------------------------------------

ViewerLabelledImage::ViewerLabelledImage(QImage image, QString label, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), label_(std::move(label)) {}

// Image and copies are replaced together. Leaving out `copies` clears the earlier ones, so a new
// image is not drawn from the levels of the last.
void ViewerLabelledImage::setImage(QImage image, QString label, std::shared_ptr<const KVScaledPicture> copies) {
  image_ = std::move(image);
  label_ = std::move(label);
  copies_ = std::move(copies);
  update();
}

QRectF ViewerLabelledImage::imageRect() const {
  // Without a picture or an area the whole widget counts as the picture, which still gives the
  // label chip a place.
  if (image_.isNull() || width() <= 0 || height() <= 0) return QRectF(rect());
  QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  QRectF r(QPointF(), fitted);
  r.moveCenter(QRectF(rect()).center());
  return r;
}

void ViewerLabelledImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF target = imageRect();
  if (!image_.isNull()) {
    // Device pixels per picture pixel: a 4000 wide picture shown 1000 logical pixels wide at a
    // ratio of 2 asks for the level for 0.5.
    const double scale = target.width() * devicePixelRatioF() / std::max(1, image_.width());
    p.drawImage(target, copies_ ? copies_->levelFor(scale) : image_);
  }
  const QFont font = ui::uiFont(12, QFont::Normal, true);
  const QFontMetricsF metrics(font);
  // The chip is 8 wider than its text on each side and 4 higher above and below, and it stays tied
  // to the picture's corner, not the widget's.
  const QRectF chip(target.left() + 12, target.top() + 12, metrics.horizontalAdvance(label_) + 16,
                    metrics.height() + 8);
  QPainterPath capsule;
  capsule.addRoundedRect(chip, chip.height() / 2, chip.height() / 2);
  p.fillPath(capsule, QColor::fromRgbF(0, 0, 0, 0.56));
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(chip, Qt::AlignCenter, label_);
}

// --- stage --------------------------------------------------------------------------------------

double ViewerCompareStage::springValue(double seconds) {
  // The step response of an underdamped spring: it leaves 0 at rest, passes 1, and settles there
  // as the decay shrinks. The formula needs a damping fraction below 1, since at 1 `damped` is
  // zero and divides. With 0.6 the peak is about 1.095.
  if (seconds <= 0) return 0.0;
  const double omega = 2 * std::numbers::pi / kSpringResponse;
  const double zeta = kSpringDamping;
  const double damped = omega * std::sqrt(1 - zeta * zeta);
  const double decay = std::exp(-zeta * omega * seconds);
  return 1 - decay * (std::cos(damped * seconds) + zeta * omega / damped * std::sin(damped * seconds));
}

ViewerCompareStage::ViewerCompareStage(ViewerState* state, QWidget* parent) : QWidget(parent), state_(state) {
  // A copy taken once. The badge and the slider's figures are fed from it, so a result the state
  // gets later does not alter a stage already built.
  if (state && state->compareResult()) result_ = *state->compareResult();
  single_ = new ViewerLabelledImage({}, {}, this);
  hero_ = new ViewerSavingHero(result_, this);
  revealSpring_.setStartValue(0.0);
  revealSpring_.setEndValue(1.0);
  revealSpring_.setDuration(kSpringMs);
  // The animation runs evenly from 0 to 1 and serves as a clock: 0.5 stands for 0.45 seconds of
  // the 900 ms, and springValue turns that time into a position.
  connect(&revealSpring_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { hero_->setReveal(springValue(value.toDouble() * kSpringMs / 1000.0)); });
  // At the end of the clock the spring is still about a thousandth away from 1, so the final value
  // is set exactly.
  connect(&revealSpring_, &QVariantAnimation::finished, this, [this] { hero_->setReveal(1.0); });
  if (state) connect(state, &ViewerState::changed, this, &ViewerCompareStage::refresh);
  refresh();
}

QImage ViewerCompareStage::originalImage() const {
  if (!state_ || !state_->document()) return {};
  return state_->document()->image;
}

QImage ViewerCompareStage::compressedImage() const {
  // While the state has no compressed picture the original stands in. compressedCopies tests the
  // same condition, so that image and copies match.
  if (state_ && !state_->compressedImage().isNull()) return state_->compressedImage();
  return originalImage();
}

std::shared_ptr<const KVScaledPicture> ViewerCompareStage::originalCopies() const {
  return state_ ? state_->picture() : nullptr;
}

std::shared_ptr<const KVScaledPicture> ViewerCompareStage::compressedCopies() const {
  if (state_ && !state_->compressedImage().isNull()) return state_->compressedPicture();
  return originalCopies();
}

namespace {

// The slider redraws its pictures on every move of the divider: give it copies half again the size
// they fit the screen at (sharp up to 150 % there), not every pixel of a large photo.
QImage sliderCopy(const QImage& full, const std::shared_ptr<const KVScaledPicture>& copies, QSize screen) {
  // Without copies, a picture or a known screen there is nothing to choose from, and the full
  // picture is used.
  if (!copies || full.isNull() || screen.isEmpty()) return full;
  const double fit = std::min(double(screen.width()) / full.width(), double(screen.height()) / full.height());
  // A 6000 × 4000 picture on a 1920 × 1080 screen fits at 0.27, so the level for 0.405 is asked
  // for. The cap at 1 keeps small pictures from asking for more than their own pixels.
  return copies->levelFor(std::min(1.0, 1.5 * fit));
}

}  // namespace

void ViewerCompareStage::refresh() {
  if (!state_) return;
  const KVViewerCompareView view = state_->compareView();
  if (view == KVViewerCompareView::compare) {
    // The slider is built on the first switch to the comparison and then kept, hidden while a
    // single picture shows. Its pictures and figures are those of that moment.
    if (!slider_) {
      CompareSlider::Inputs inputs;
      const QScreen* screen = this->screen();
      // In device pixels, because the copies are chosen by real pixels. The fixed size serves when
      // the widget has no screen.
      const QSize screenSize = screen ? screen->size() * screen->devicePixelRatio() : QSize(1920, 1080);
      inputs.originalImage = sliderCopy(originalImage(), originalCopies(), screenSize);
      inputs.compressedImage = sliderCopy(compressedImage(), compressedCopies(), screenSize);
      inputs.inputSize = result_.inputSize;
      inputs.outputSize = result_.outputSize;
      inputs.perceptualScore = result_.perceptualScore;
      inputs.originalURL = result_.sourceURL;
      inputs.compressedURL = result_.compressedURL;
      inputs.noScoreExpected = false;
      slider_ = new CompareSlider(std::move(inputs), this);
    }
    slider_->show();
    single_->hide();
  } else {
    if (slider_) slider_->hide();
    const bool original = view == KVViewerCompareView::original;
    single_->setImage(original ? originalImage() : compressedImage(),
                      l10n::localizedString(original ? QStringLiteral("desktop.viewer.compare.original")
                                                     : QStringLiteral("desktop.viewer.compare.compressed")),
                      original ? originalCopies() : compressedCopies());
    single_->show();
  }
  // Needed after the branches, as a slider just created has no geometry yet.
  layoutChildren();
  update();
}

void ViewerCompareStage::layoutChildren() {
  // The window's chrome stays shown while comparing: the badge sits under the top bar, and the
  // pictures between the badge and the dock, so that neither covers the slider's header or the
  // pictures' labels.
  const QSize heroSize = hero_->sizeHint();
  const QMargins room = ui::shadowMargins(savingShadow());
  const int heroTop = ImageViewerView::kTopBarHeight + 8;
  // The size hint includes the shadow room, which is taken off again here so that the gap below
  // the badge is measured from the visible capsule.
  const int capsuleHeight = heroSize.height() - room.top() - room.bottom();
  // The capsule (not its shadow room) keeps the padding from the edge.
  hero_->setGeometry(width() - kPadding + room.right() - heroSize.width(), heroTop - room.top(), heroSize.width(),
                     heroSize.height());
  const QRect area = rect().adjusted(kPadding, heroTop + capsuleHeight + 8, -kPadding, -(ViewerDock::kHeight + 8 + 8));
  single_->setGeometry(area);
  if (slider_) slider_->setGeometry(area);
  // A slider is created after the badge and would otherwise be stacked over it.
  hero_->raise();
}

void ViewerCompareStage::resizeEvent(QResizeEvent*) { layoutChildren(); }

void ViewerCompareStage::showEvent(QShowEvent*) {
  // The flag belongs to the widget and is not cleared here, so showing the same stage again leaves
  // the badge as it was.
  if (revealed_) return;
  revealed_ = true;
  // With reduced motion the badge appears at once in its final state and the spring is not
  // started.
  if (ui::ThemeWatcher::shared().reduceMotion()) {
    hero_->setReveal(1.0);
    return;
  }
  revealSpring_.start();
}

void ViewerCompareStage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintViewerCanvasBackground(p, QRectF(rect()), state_ ? state_->background() : KVViewerBackground::system,
                              currentScheme());
}

}  // namespace kelvane
