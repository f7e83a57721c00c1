/*
 * Lets the user compare two images under one movable divider, with zoom, panning and animated
 * playback. The stage paints both layers and passes its mouse input to the slider, which owns the
 * zoom, the pan and the divider position and asks the stage to repaint. While the slider is
 * visible, an application-wide event filter brings in the wheel and the keys: holding space turns
 * a drag from moving the divider into panning. Showing the slider starts a background load of the
 * animations; hiding it removes the filter, drops the sequences and makes a load still under way
 * count as stale.
 */
#include "compare_slider.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

#include "badges.h"
#include "color_value.h"
#include "compare_style.h"
#include "formatters.h"
#include "hover.h"
#include "l10n.h"
#include "score_badges.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

namespace {

using l10n::localizedString;
using ui::cachedHexColor;
using ui::currentScheme;
using ui::pick;

using compare_style::SchemeLabel;
constexpr auto hexPair = compare_style::pair;

// A 28 x 28 zoom button: a symbol, greyed and without hover highlight while disabled.
class ZoomButton : public QAbstractButton {
 public:
  explicit ZoomButton(QString symbol) : symbol_(std::move(symbol)) {
    setFixedSize(28, 28);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(symbol_);
    tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 6, true);
  }
  // The tracker is not told when the button is enabled or disabled, so this has to be called after
  // each setEnabled(), as updateZoomControls() does.
  void syncHover() {
    tracker_->setKind(isEnabled() ? ui::KVHoverKind::clickable : ui::KVHoverKind::locked);
    tracker_->setHighlight(isEnabled());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = isEnabled() ? hexPair("#5B6B82", "#A6B2C4") : hexPair("#7C8AA0", "#7E8BA0");
    ui::paintSymbol(p, symbol_, QRectF(rect()).adjusted(8.5, 8.5, -8.5, -8.5), colour);
  }

 private:
  QString symbol_;
  ui::HoverTracker* tracker_ = nullptr;
};

// Used by keyEventIsOurs() to leave space and the zoom keys to a field the user is typing in.
bool isTextInput(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

QString sizeText(const char* key, std::uint64_t bytes) {
  return localizedString(QString::fromLatin1(key), {ui::formatByteCount(bytes)});
}

// What the worker thread hands back. A side without a URL stays empty, and the stage then keeps
// painting its still image.
struct LoadedPair {
  std::optional<KVAnimationSequence> original;
  std::optional<KVAnimationSequence> compressed;
};

}  // namespace

// The checkerboard, both image layers, the corner labels and the divider; it takes the drag and
// hover of the stage and hands them to the slider.
class CompareStage : public QWidget {
 public:
  explicit CompareStage(CompareSlider* slider) : QWidget(slider), slider_(slider) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The two-argument setSizePolicy() leaves the height-for-width flag off, so it is set on a
    // copy that is then put back.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
    setMinimumSize(320, 200);
    updateCursor();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return static_cast<int>(std::round(w / 1.6)); }
  // Matches heightForWidth(): 832 / 1.6 = 520. 832 is also what a sheet 880 wide leaves between
  // its two margins of 24.
  QSize sizeHint() const override { return {832, 520}; }

  void updateCursor() {
    if (!slider_->spaceHeld_)
      setCursor(Qt::SizeHorCursor);
    else
      setCursor(slider_->panning_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
  }

  // Frames shown at the last paint, for the timer to repaint only on a change.
  std::pair<std::optional<std::size_t>, std::optional<std::size_t>> painted;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const double w = width();
    const double h = height();
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, w, h), 12, 12);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(rounded);
    paintCheckerboard(p, w, h);

    const double z = slider_->zoomPct_ / 100.0;
    // The pan is kept as a fraction of how far the zoomed layer overhangs the stage on one side.
    // At 200 % on a stage 800 wide the overhang is 400, so a fraction of 0.5 moves the image by
    // 200 pixels; at 100 % the offset is 0 whatever the fraction.
    const QPointF offset(slider_->panFrac_.width() * (z - 1) * 0.5 * w, slider_->panFrac_.height() * (z - 1) * 0.5 * h);
    // Kept for the playback timer, which compares it with the current frames and skips the repaint
    // when neither has moved on.
    painted = slider_->shownFrames();
    const auto& anims = slider_->inputs_;
    const QImage& compressed =
        painted.second ? slider_->compressedAnim_->frames()[*painted.second].image : anims.compressedImage;
    const QImage& original =
        painted.first ? slider_->originalAnim_->frames()[*painted.first].image : anims.originalImage;
    // The two layers share zoom and offset and differ only in their clip, so the same spot of the
    // picture meets at the divider: the original on its left, the compressed image on its right.
    const double split = w * slider_->pos_;
    paintLayer(p, compressed, QRectF(split, 0, w - split, h), z, offset);
    paintLayer(p, original, QRectF(0, 0, split, h), z, offset);

    paintLabel(p, sizeText("desktop.compare.original", anims.inputSize), Qt::AlignLeft);
    paintLabel(p, sizeText("desktop.compare.compressed", anims.outputSize), Qt::AlignRight);
    paintDivider(p, split, h);

    // The clip is lifted before the border is drawn, so its antialiased edge is not trimmed. The
    // half-pixel inset below centres the 1-pixel line on whole pixels.
    p.setClipping(false);
    p.setPen(QPen(
        currentScheme() == ui::ColorScheme::dark ? QColor::fromRgbF(0.94, 0.94, 0.94, 0.1) : cachedHexColor("#E9EEF5"),
        1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 12, 12);
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    start_ = e->position();
    const double z = slider_->zoomPct_ / 100.0;
    // The overhang is taken once per press and used for the whole drag; dragChanged() divides by
    // it to turn pixels into a pan fraction.
    maxPan_ = QSizeF((z - 1) * 0.5 * width(), (z - 1) * 0.5 * height());
    dragging_ = true;
    // A press already counts as a drag with no translation: the divider jumps to the pointer at
    // once, or with space held the cursor changes to the closed hand.
    slider_->dragChanged(e->position(), {}, maxPan_);
  }
  // A double click only moves the divider, like a click.
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseMoveEvent(QMouseEvent* e) override {
    // The distance is measured from the press and not from the last move, because dragChanged()
    // adds it to the pan the drag began with.
    if (dragging_) slider_->dragChanged(e->position(), e->position() - start_, maxPan_);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    slider_->dragEnded();
  }
  void enterEvent(QEnterEvent*) override { slider_->setHovering(true); }
  void leaveEvent(QEvent*) override { slider_->setHovering(false); }

 private:
  void paintCheckerboard(QPainter& p, double w, double h) {
    const bool dark = currentScheme() == ui::ColorScheme::dark;
    p.fillRect(QRectF(0, 0, w, h), dark ? QColor(43, 43, 43) : QColor(Qt::white));
    const QColor check = dark ? QColor(58, 58, 58) : QColor(220, 220, 220);
    // Rounding up covers a partly visible last row or column: a height of 205 gives 21 rows.
    const int rows = static_cast<int>(std::ceil(h / 10));
    const int cols = static_cast<int>(std::ceil(w / 10));
    // The first column alternates by row, 1 in row 0 and 0 in row 1, which makes the squares a
    // checkerboard and not stripes.
    for (int r = 0; r < rows; ++r)
      for (int c = (r + 1) % 2; c < cols; c += 2) p.fillRect(QRectF(10.0 * c, 10.0 * r, 10, 10), check);
  }

  // The image fitted into the stage, scaled by `z` about the centre, moved by `offset`, shown only
  // inside `clip`; pixels stay sharp above 100 %.
  void paintLayer(QPainter& p, const QImage& image, const QRectF& clip, double z, QPointF offset) {
    // A divider at either end leaves one side with no width, so that layer is skipped.
    if (image.isNull() || clip.width() <= 0) return;
    // An image of 1600 x 900 on a stage of 800 x 500 is fitted to 800 x 450; at 200 % the target
    // is 1600 x 900 about the stage centre, before the pan is added.
    const QSizeF fitted = QSizeF(image.size()).scaled(size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), fitted * z);
    target.moveCenter(QPointF(width() / 2.0, height() / 2.0) + offset);
    p.save();
    // Intersecting keeps the rounded corner clip set by paintEvent(); replacing it would let the
    // image fill the corners.
    p.setClipRect(clip, Qt::IntersectClip);
    p.setRenderHint(QPainter::SmoothPixmapTransform, z <= 1.0);
    p.drawImage(target, image);
    p.restore();
  }

  void paintLabel(QPainter& p, const QString& text, Qt::Alignment side) {
    const QFont font = ui::uiFont(12, QFont::Normal, true);
    const double textW = ui::textWidth(text, font);
    const double textH = QFontMetricsF(font).height();
    QRectF capsule(0, 8, textW + 16, textH + 8);
    capsule.moveLeft(side == Qt::AlignLeft ? 8 : width() - 8 - capsule.width());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.56));
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setPen(Qt::white);
    p.setFont(font);
    p.drawText(capsule, Qt::AlignCenter, text);
  }

  void paintDivider(QPainter& p, double x, double h) {
    const bool dark = currentScheme() == ui::ColorScheme::dark;
    p.fillRect(QRectF(x - 1, 0, 2, h), dark ? cachedHexColor("#44B4DC") : QColor(Qt::white));
    QRectF knob(0, 0, 40, 40);
    // With the divider at an edge half of the knob lies outside the stage and is cut off by the
    // clip that is still active.
    knob.moveCenter(QPointF(x, h / 2));
    const ui::KVShadowList shadow{{QColor::fromRgbF(0, 0, 0, 0.12), 6, 0, 2}};
    ui::paintTokenShadow(p, knob, 20, shadow, ui::ColorScheme::light);
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? cachedHexColor("#131A24") : QColor(Qt::white));
    p.drawEllipse(knob);
    ui::paintSymbol(p, QStringLiteral("arrow.left.and.right"),
                    QRectF(0, 0, 14, 14).translated(knob.center() - QPointF(7, 7)), hexPair("#5B6B82", "#A6B2C4"));
  }

  CompareSlider* slider_;
  QPointF start_;
  QSizeF maxPan_;
  bool dragging_ = false;
};

CompareSlider::CompareSlider(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  // Must come after the column layout is installed, because the header is added through layout(),
  // and before updateZoomControls(), which uses the buttons and label made here.
  buildHeader();
  stage_ = new CompareStage(this);
  column->addWidget(stage_);
  playTimer_.setInterval(15);
  // The tick only looks for a change of frame, so the repaint rate follows the animations' own
  // timing and not the 15 ms interval.
  connect(&playTimer_, &QTimer::timeout, this, [this] {
    if (stage_->painted != shownFrames()) stage_->update();
  });
  updateZoomControls();
}

CompareSlider::~CompareSlider() {
  // hideEvent() usually takes the filter out already; this covers a slider destroyed while still
  // shown.
  if (filterInstalled_) qApp->removeEventFilter(this);
}

void CompareSlider::buildHeader() {
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  auto* sizes = new QHBoxLayout();
  sizes->setSpacing(6);
  const QFont font13 = ui::uiFont(13);
  sizes->addWidget(
      new SchemeLabel(sizeText("desktop.compare.original", inputs_.inputSize), font13, "#5B6B82", "#A6B2C4"));
  sizes->addWidget(new SchemeLabel(QString(QChar(0x2192)), font13, "#7C8AA0", "#7E8BA0"));
  sizes->addWidget(
      new SchemeLabel(sizeText("desktop.compare.compressed", inputs_.outputSize), font13, "#1B2532", "#EAF0F7"));
  header->addLayout(sizes);
  header->addWidget(new ui::KVSavingBadge(inputs_.inputSize, inputs_.outputSize), 0, Qt::AlignVCenter);
  header->addStretch(1);

  // One of three things is shown: the score, a tag if a missing score is expected, or the text
  // that it is still being computed. A score that is not finite gives an empty text and is handled
  // like a missing one.
  if (const QString score = scoreText(); !score.isEmpty()) {
    auto* group = new QHBoxLayout();
    group->setSpacing(4);
    group->addWidget(
        new SchemeLabel(localizedString(QStringLiteral("desktop.compare.qualityScore")), font13, "#5B6B82", "#A6B2C4"));
    auto* value = new SchemeLabel(score, ui::uiFont(13, QFont::DemiBold, true), "#1B2532", "#EAF0F7");
    value->setObjectName(QStringLiteral("compareScore"));
    group->addWidget(value);
    header->addLayout(group);
  } else if (inputs_.noScoreExpected) {
    header->addWidget(new KVNoScoreTag(), 0, Qt::AlignVCenter);
  } else {
    header->addWidget(new SchemeLabel(localizedString(QStringLiteral("desktop.compare.qualityScoreComputing")), font13,
                                      "#7C8AA0", "#7E8BA0"));
  }

  // The zoom group on its rounded plate.
  class ZoomPlate : public QWidget {
   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      compare_style::paintPlate(p, QRectF(rect()), 8);
    }
  };
  auto* plate = new ZoomPlate();
  auto* zoom = new QHBoxLayout(plate);
  zoom->setContentsMargins(2, 2, 2, 2);
  zoom->setSpacing(2);
  minusButton_ = new ZoomButton(QStringLiteral("minus"));
  plusButton_ = new ZoomButton(QStringLiteral("plus"));
  zoomLabel_ = new SchemeLabel(QString(), ui::uiFont(13, QFont::Normal, true), "#1B2532", "#EAF0F7");
  zoomLabel_->setAlignment(Qt::AlignCenter);
  zoomLabel_->setMinimumWidth(52);
  zoomLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(minusButton_, &QAbstractButton::clicked, this, &CompareSlider::zoomOut);
  connect(plusButton_, &QAbstractButton::clicked, this, &CompareSlider::zoomIn);
  zoom->addWidget(minusButton_);
  zoom->addWidget(zoomLabel_);
  zoom->addWidget(plusButton_);
  header->addWidget(plate, 0, Qt::AlignVCenter);
  static_cast<QVBoxLayout*>(layout())->addLayout(header);
}

QWidget* CompareSlider::stage() const { return stage_; }

QString CompareSlider::scoreText() const {
  if (!inputs_.perceptualScore || !std::isfinite(*inputs_.perceptualScore)) return {};
  // Halves round away from zero.
  return QString::number(static_cast<long long>(std::round(*inputs_.perceptualScore)));
}

void CompareSlider::setZoom(int requested) {
  zoomPct_ = std::clamp(requested, kMinZoom, kMaxZoom);
  // Tests the requested value, so a step that would go below the minimum also recentres the image.
  // At higher zooms the pan is kept; as a fraction of the overhang it needs no conversion.
  if (requested <= kMinZoom) panFrac_ = QSizeF(0, 0);
  updateZoomControls();
  stage_->update();
}

void CompareSlider::resetZoom() {
  zoomPct_ = kMinZoom;
  panFrac_ = QSizeF(0, 0);
  updateZoomControls();
  stage_->update();
}

void CompareSlider::zoomIn() { setZoom(zoomPct_ + kZoomStep); }
void CompareSlider::zoomOut() { setZoom(zoomPct_ - kZoomStep); }

void CompareSlider::updateZoomControls() {
  // The buttons are greyed at the ends of the range. The order matters, as syncHover() reads the
  // enabled state set here.
  minusButton_->setEnabled(zoomPct_ > kMinZoom);
  plusButton_->setEnabled(zoomPct_ < kMaxZoom);
  static_cast<ZoomButton*>(minusButton_)->syncHover();
  static_cast<ZoomButton*>(plusButton_)->syncHover();
  zoomLabel_->setText(QString::number(zoomPct_) + QLatin1Char('%'));
}

void CompareSlider::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!filterInstalled_) {
    // The filter sits on the application because key events go to whichever widget has the focus,
    // which need not be the slider. The flag keeps installing and removing in pairs.
    qApp->installEventFilter(this);
    filterInstalled_ = true;
  }
  loadAnimations();
}

void CompareSlider::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (filterInstalled_) {
    qApp->removeEventFilter(this);
    filterInstalled_ = false;
  }
  // With the filter gone the release of the space key would not be seen, and the slider would come
  // back still in panning mode.
  spaceHeld_ = false;
  panning_ = false;
  stage_->updateCursor();
  // A load that is still running carries the old number, so its result is thrown away when it
  // arrives. The next show starts a new load.
  ++loadGeneration_;
  stopPlayback();
  originalAnim_.reset();
  compressedAnim_.reset();
}

void CompareSlider::loadAnimations() {
  if (!inputs_.originalURL && !inputs_.compressedURL) return;
  const int generation = loadGeneration_;
  // The slider owns the watcher, so if it is destroyed during a load the finished handler does not
  // run.
  auto* watcher = new QFutureWatcher<LoadedPair>(this);
  connect(watcher, &QFutureWatcher<LoadedPair>::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    if (generation != loadGeneration_) return;
    LoadedPair loaded = watcher->result();
    originalAnim_ = std::move(loaded.original);
    compressedAnim_ = std::move(loaded.compressed);
    // The clock starts only once both sequences are in place, so the two play from their beginning
    // together.
    playStart_.start();
    updatePlayback();
    stage_->update();
    emit animationsLoaded();
  });
  // The worker gets copies of the URLs and does not touch the slider, which may change or go away
  // meanwhile.
  const std::optional<QUrl> original = inputs_.originalURL;
  const std::optional<QUrl> compressed = inputs_.compressedURL;
  watcher->setFuture(QtConcurrent::run([original, compressed] {
    LoadedPair pair;
    if (original) pair.original = KVAnimationSequence::load(*original);
    if (compressed) pair.compressed = KVAnimationSequence::load(*compressed);
    return pair;
  }));
}

void CompareSlider::stopPlayback() { playTimer_.stop(); }

void CompareSlider::updatePlayback() {
  if (isAnimated() && isVisible())
    playTimer_.start();
  else
    playTimer_.stop();
}

double CompareSlider::elapsed() const { return playStart_.isValid() ? playStart_.nsecsElapsed() / 1e9 : 0.0; }

std::pair<std::optional<std::size_t>, std::optional<std::size_t>> CompareSlider::shownFrames() const {
  // One time value for both sides: reading the clock twice could put the two animations on
  // different moments.
  const double t = elapsed();
  std::pair<std::optional<std::size_t>, std::optional<std::size_t>> shown;
  if (originalAnim_) shown.first = originalAnim_->frameIndex(t);
  if (compressedAnim_) shown.second = compressedAnim_->frameIndex(t);
  return shown;
}

void CompareSlider::dragChanged(QPointF location, QPointF translation, QSizeF maxPan) {
  if (!spaceHeld_) {
    const double x = location.x() / stage_->width();
    // On a stage of no width 0 / 0 gives NaN, which clamp() would pass through, so it becomes 0.
    // Normally x = 208 on a width of 832 puts the divider at 0.25.
    pos_ = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
  } else {
    // The first pan step of a drag stores the starting pan, and later steps add the full
    // translation to it. With an overhang of 400, a drag of 100 from 0.5 gives 0.75; the clamp
    // stops the image at its edge. Where there is no overhang the step is 0, which avoids dividing
    // by it.
    if (!panBase_) panBase_ = panFrac_;
    const double stepX = maxPan.width() > 0 ? translation.x() / maxPan.width() : 0.0;
    const double stepY = maxPan.height() > 0 ? translation.y() / maxPan.height() : 0.0;
    panFrac_ =
        QSizeF(std::clamp(panBase_->width() + stepX, -1.0, 1.0), std::clamp(panBase_->height() + stepY, -1.0, 1.0));
    panning_ = true;
    stage_->updateCursor();
  }
  stage_->update();
}

void CompareSlider::dragEnded() {
  // Without the reset the next pan would start from where this one began, and the image would
  // jump.
  panBase_.reset();
  panning_ = false;
  stage_->updateCursor();
}

void CompareSlider::setHovering(bool hovering) { hovering_ = hovering; }

bool CompareSlider::keyEventIsOurs(QObject* watched) const {
  auto* widget = qobject_cast<QWidget*>(watched);
  // The filter sees events for every object of the application. Those sent to objects that are not
  // widgets, or to widgets of another window, are left alone.
  if (!widget || widget->window() != window()) return false;
  const QWidget* focus = window()->focusWidget();
  return !(focus && isTextInput(focus));
}

bool CompareSlider::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Wheel:
      if (watched == stage_) return handleWheel(static_cast<QWheelEvent*>(event));
      return false;
    case QEvent::ShortcutOverride:
      // Our keys are taken before the window's own shortcuts can claim them.
      if (keyEventIsOurs(watched) && handleKey(static_cast<QKeyEvent*>(event), true)) {
        // Accepting the override tells Qt to deliver the key as an ordinary press instead of
        // triggering a shortcut.
        event->accept();
        return true;
      }
      return false;
    case QEvent::KeyPress: return keyEventIsOurs(watched) && handleKey(static_cast<QKeyEvent*>(event), true);
    case QEvent::KeyRelease: return keyEventIsOurs(watched) && handleKey(static_cast<QKeyEvent*>(event), false);
    default: return false;
  }
}

// Returns whether the key belongs to the slider, and eventFilter() then keeps it from the focused
// widget. Presses and overrides share one path, so both claim the same keys.
bool CompareSlider::handleKey(QKeyEvent* event, bool press) {
  const bool shortcutOverride = event->type() == QEvent::ShortcutOverride;
  const int key = event->key();
  if (!press) {
    if (key != Qt::Key_Space) return false;
    // Auto-repeat sends releases while the key is still down.
    if (!event->isAutoRepeat()) {
      spaceHeld_ = false;
      panning_ = false;
      stage_->updateCursor();
    }
    return true;
  }
  if (event->modifiers() & Qt::ControlModifier) {
    // Zero is left for Ctrl+0 and means a reset. The equals and underscore keys are taken too,
    // because on common layouts they share a key with plus and minus.
    int step = 0;
    if (key == Qt::Key_Plus || key == Qt::Key_Equal)
      step = kZoomStep;
    else if (key == Qt::Key_Minus || key == Qt::Key_Underscore)
      step = -kZoomStep;
    else if (key != Qt::Key_0)
      return false;
    // The override only claims the key; the press that follows acts on it.
    if (shortcutOverride) return true;
    if (step == 0)
      resetZoom();
    else
      setZoom(zoomPct_ + step);
    return true;
  }
  if (key != Qt::Key_Space) return false;
  if (shortcutOverride) return true;
  // Repeats of a held space are swallowed without effect, so they cannot click a focused button or
  // scroll.
  if (!event->isAutoRepeat()) {
    spaceHeld_ = true;
    stage_->updateCursor();
  }
  return true;
}

bool CompareSlider::handleWheel(QWheelEvent* event) {
  if (!hovering_) return false;
  // Touchpads report pixels (24 make a step), wheels report lines (one makes a step).
  const bool precise = !event->pixelDelta().isNull();
  const double delta = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
  // A purely horizontal movement is not used and goes on to the stage.
  if (delta == 0) return false;
  const double threshold = precise ? 24.0 : 1.0;
  scrollAcc_ += delta;
  // Small movements add up until they make a step, and the rest is carried over: three touchpad
  // events of 10 pixels reach 30, which gives one step and leaves 6. A large movement can make
  // several steps at once.
  while (std::abs(scrollAcc_) >= threshold) {
    const bool in = scrollAcc_ > 0;
    setZoom(zoomPct_ + (in ? kZoomStep : -kZoomStep));
    scrollAcc_ += in ? -threshold : threshold;
  }
  return true;
}

}  // namespace kelvane
