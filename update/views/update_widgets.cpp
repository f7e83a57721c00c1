/*
 * Implements the themed labels, symbols, panels and buttons of the update views, and the animator
 * that moves a view in and out. Each widget settles on a theme watcher when built and follows its
 * change signal: painted ones just repaint and read the scheme then, while the labels store
 * colours in a palette or in HTML and must rebuild them. SlideFade keeps the goal in shown_ and
 * the present position in progress_; its animation, setters and host all lead to apply, which
 * alone moves, fades and shows the target after construction.
 */
#include "update_widgets.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

#include "color_value.h"
#include "hover.h"
#include "shadow.h"
#include "spring.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"

namespace kelvane::update_ui {

// Callers keep the address of the result as a plain pointer, so a watcher passed in must outlive
// the widgets built with it.
ui::ThemeWatcher& themeOr(ui::ThemeWatcher* theme) { return theme ? *theme : ui::ThemeWatcher::shared(); }

// Works on a copy, leaving the cached colour alone, and multiplies alphas: a half-transparent hex
// colour at opacity 0.5 ends at about 0.25.
QColor Tone::in(ui::ColorScheme scheme) const {
  const bool isDark = scheme == ui::ColorScheme::dark;
  QColor c = ui::cachedHexColor(isDark ? dark : light);
  c.setAlphaF(c.alphaF() * (isDark ? darkOpacity : lightOpacity));
  return c;
}

// ---- ToneLabel ----

ToneLabel::ToneLabel(const QString& text, const QFont& font, Tone tone, ui::ThemeWatcher* theme, QWidget* parent,
                     bool wrap)
    : QLabel(parent), tone_(tone), theme_(&themeOr(theme)) {
  // Set before the text, because QLabel's default format guesses and would render a string that
  // looks like markup.
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(font);
  setWordWrap(wrap);
  if (wrap) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Maximum makes the size hint a ceiling, so spare height in a layout goes elsewhere; this
    // relies on sizeHint giving the true wrapped height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  }
  recolour();
  connect(theme_, &ui::ThemeWatcher::changed, this, &ToneLabel::recolour);
}

QSize ToneLabel::sizeHint() const {
  const QSize natural = QLabel::sizeHint();
  // Before the first layout there is no width to wrap at, so QLabel's own estimate stands.
  if (!wordWrap() || width() <= 0) return natural;
  return {natural.width(), heightForWidth(width())};
}

// Asks for the full wrapped height as the minimum too, so a tight layout cannot cut off the last
// lines.
QSize ToneLabel::minimumSizeHint() const {
  const QSize least = QLabel::minimumSizeHint();
  if (!wordWrap() || width() <= 0) return least;
  return {least.width(), heightForWidth(width())};
}

void ToneLabel::resizeEvent(QResizeEvent* event) {
  const int oldWidth = event->oldSize().width();
  QLabel::resizeEvent(event);
  // A narrower label may need more lines, so the layout must ask for the hints again. A change of
  // height alone leaves them the same and is ignored, which avoids needless layout rounds.
  if (wordWrap() && oldWidth != width()) updateGeometry();
}

void ToneLabel::setTone(Tone tone) {
  tone_ = tone;
  recolour();
}

void ToneLabel::recolour() {
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, tone_.in(theme_->scheme()));
  setPalette(palette);
}

// ---- RunsLabel ----

RunsLabel::RunsLabel(std::vector<Run> runs, const QFont& font, ui::ThemeWatcher* theme, QWidget* parent)
    : QLabel(parent), runs_(std::move(runs)), theme_(&themeOr(theme)) {
  setTextFormat(Qt::RichText);
  setFont(font);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setOpenExternalLinks(false);
  // Gives assistive tools the joined text instead of the HTML set by recolour.
  setAccessibleName(plainText());
  recolour();
  connect(theme_, &ui::ThemeWatcher::changed, this, &RunsLabel::recolour);
}

QString RunsLabel::plainText() const {
  QString joined;
  for (const Run& run : runs_) joined += run.text;
  return joined;
}

// The colours sit inside the markup, so a change of scheme means building the whole text again.
void RunsLabel::recolour() {
  const ui::ColorScheme scheme = theme_->scheme();
  QString html;
  for (const Run& run : runs_) {
    // The three values go into one arg call, which replaces them in a single pass; chained calls
    // could treat a "%1" inside a run's text as a placeholder.
    html += QStringLiteral("<span style=\"color:%1;%2\">%3</span>")
                .arg(run.tone.in(scheme).name(QColor::HexArgb),
                     run.semibold ? QStringLiteral("font-weight:600;") : QString(), run.text.toHtmlEscaped());
  }
  setText(html);
}

// ---- SymbolView ----

SymbolView::SymbolView(QString symbol, double pixelSize, Tone tone, QSize frame, ui::ThemeWatcher* theme,
                       QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), pixelSize_(pixelSize), tone_(tone), theme_(&themeOr(theme)) {
  setFixedSize(frame);
  // Lets clicks through to the widget beneath, so a symbol laid over a button does not block it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The square is centred: size 12 in a 20 by 20 frame starts at (4, 4). One larger than the frame
  // is cut at the widget's edges.
  QRectF square(0, 0, pixelSize_, pixelSize_);
  square.moveCenter(QRectF(rect()).center());
  ui::paintSymbol(p, symbol_, square, tone_.in(theme_->scheme()));
}

// ---- PaintedPanel ----

PaintedPanel::PaintedPanel(Paint paint, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), paint_(std::move(paint)), theme_(&themeOr(theme)) {
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

void PaintedPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Runs on each repaint with the current scheme. The function must not be empty, since calling an
  // empty std::function throws.
  paint_(p, QRectF(rect()), theme_->scheme());
}

// ---- PlainButton ----

PlainButton::PlainButton(Look look, std::function<void()> action, ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)), theme_(&themeOr(theme)) {
  setText(look_.title);
  setFont(look_.font);
  setAccessibleName(look_.title);
  if (!look_.help.isEmpty()) setToolTip(look_.help);
  setCursor(Qt::PointingHandCursor);
  // Reserves room around the capsule for the glow, which would otherwise be cut at the widget's
  // edge. sizeHint adds these margins and paintEvent draws inside them.
  if (look_.glow) setContentsMargins(ui::shadowMargins(ui::brandGlowShadow()));
  setSizePolicy(look_.expanding ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  ui::hoverable(this, ui::KVHoverKind::clickable, look_.hoverRadius, look_.highlight);
  // An empty action is left unconnected, because a click would then call an empty function and
  // throw.
  if (action) connect(this, &QAbstractButton::clicked, this, std::move(action));
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

// A title 40 wide with a symbol of 12, spacing 4 and padding 10 gives 40 + 20 + 12 + 4 = 76, plus
// margins. Keep this sum in step with paintEvent, which measures the content again.
QSize PlainButton::sizeHint() const {
  const QFontMetricsF metrics(look_.font);
  double width = metrics.horizontalAdvance(look_.title) + 2 * look_.horizontalPadding;
  if (look_.symbol) width += look_.symbolSize + (look_.title.isEmpty() ? 0 : look_.spacing);
  const double height = look_.height > 0 ? look_.height : std::max(metrics.height(), look_.symbolSize);
  const QMargins m = contentsMargins();
  return QSize(qCeil(width) + m.left() + m.right(), qCeil(height) + m.top() + m.bottom());
}

QSize PlainButton::minimumSizeHint() const { return sizeHint(); }

void PlainButton::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = contentsRect();
  QColor ink = look_.tone.in(scheme);
  if (look_.brandCapsule) {
    // Painted before the capsule so that the fill covers the shadow's middle.
    if (look_.glow) ui::paintTokenShadow(p, shape, shape.height() / 2, ui::brandGlowShadow(), scheme);
    QPainterPath capsule;
    capsule.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    p.fillPath(capsule, ui::brandGradient());
    ink = ui::onBrandColor();
  }
  const QFontMetricsF metrics(look_.font);
  const double textWidth = metrics.horizontalAdvance(look_.title);
  double contentWidth = textWidth;
  if (look_.symbol) contentWidth += look_.symbolSize + (look_.title.isEmpty() ? 0 : look_.spacing);
  // Centres symbol and title as one group, so a button wider than its hint keeps them together in
  // the middle.
  double x = shape.center().x() - contentWidth / 2;
  if (look_.symbol) {
    const QRectF square(x, shape.center().y() - look_.symbolSize / 2, look_.symbolSize, look_.symbolSize);
    ui::paintSymbol(p, *look_.symbol, square, ink);
    x += look_.symbolSize + look_.spacing;
  }
  p.setFont(look_.font);
  p.setPen(ink);
  // The extra unit leaves slack for rounding, as drawText clips to its rectangle by default.
  p.drawText(QRectF(x, shape.top(), textWidth + 1, shape.height()), Qt::AlignLeft | Qt::AlignVCenter, look_.title);
}

// ---- SlideFade ----

SlideFade::SlideFade(QWidget* target, Qt::Edge edge, bool floating, ui::ThemeWatcher* theme)
    : QObject(target), target_(target), edge_(edge), floating_(floating), theme_(&themeOr(theme)) {
  opacity_ = new QGraphicsOpacityEffect(target);
  opacity_->setEnabled(false);
  target->setGraphicsEffect(opacity_);
  ui::appSpringAnimation().applyTo(animation_);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toDouble();
    apply();
  });
  // Settles on exactly 0 or 1, which setShown's early return and apply's tests at rest compare
  // against.
  connect(&animation_, &QVariantAnimation::finished, this, [this] {
    progress_ = shown_ ? 1.0 : 0.0;
    apply();
  });
  target->hide();
}

// Keeps the progress, so a host can move the resting place in the middle of a slide.
void SlideFade::setRestGeometry(const QRect& rest) {
  rest_ = rest;
  apply();
}

void SlideFade::setShown(bool shown) {
  // A repeated call must not restart a running slide. One that stopped part way without reaching
  // its goal still goes on.
  if (shown_ == shown && (progress_ == (shown ? 1.0 : 0.0) || isAnimating())) return;
  shown_ = shown;
  // Puts the spring back, since hideWithEaseOut leaves its own duration and curve on the same
  // animation.
  ui::appSpringAnimation().applyTo(animation_);
  animation_.stop();
  const bool still = theme_->reduceMotion() || !target_ || !target_->window()->isVisible();
  if (still) {
    progress_ = shown ? 1.0 : 0.0;
    apply();
    return;
  }
  // Starts from the present position, so a reversal at 0.4 continues from there without a jump.
  animation_.setStartValue(progress_);
  animation_.setEndValue(shown ? 1.0 : 0.0);
  animation_.start();
  apply();
}

void SlideFade::hideWithEaseOut(int ms) {
  // Does nothing when the target is already out or leaving, so a running exit keeps its own
  // timing.
  if (!shown_) return;
  shown_ = false;
  animation_.stop();
  if (theme_->reduceMotion() || !target_ || !target_->window()->isVisible()) {
    progress_ = 0.0;
    apply();
    return;
  }
  animation_.setDuration(ms);
  animation_.setEasingCurve(ui::easeOutCurve());
  animation_.setStartValue(progress_);
  animation_.setEndValue(0.0);
  animation_.start();
}

void SlideFade::apply() {
  if (!target_) return;
  // Only fading and height use the clamped value; the floating slide keeps the raw progress so
  // that a spring's overshoot stays visible.
  const double visible = std::clamp(progress_, 0.0, 1.0);
  // The effect renders the widget off screen; at rest it is drawn directly.
  opacity_->setEnabled(visible < 1.0);
  opacity_->setOpacity(visible);
  if (floating_) {
    // Without a resting place nothing is shown or signalled, so the host must call setRestGeometry
    // for a floating target to appear.
    if (!rest_.isValid()) return;
    // Floating: slide by the widget's height (and the gap to the edge) from the edge.
    const int travel = rest_.height() + 24;
    // With a height of 56 the travel is 80: progress 0.5 puts a bottom-edge target 40 below its
    // rest, and 1.05 puts it 4 above.
    const int offset = qRound((1.0 - progress_) * travel);
    QRect at = rest_;
    at.translate(0, edge_ == Qt::BottomEdge ? offset : -offset);
    target_->setGeometry(at);
  } else {
    // In a layout: reveal the height from the top edge.
    const int full = target_->sizeHint().height();
    // A hint of 60 at progress 0.5 allows 30. At rest the limit is lifted so the target can grow
    // with its content.
    target_->setMaximumHeight(progress_ >= 1.0 ? QWIDGETSIZE_MAX : qRound(visible * full));
  }
  // The goal counts as well as the progress: an entering target is visible from progress 0, and a
  // leaving one stays until it gets there.
  target_->setVisible(progress_ > 0.0 || shown_);
  // Also sent after setRestGeometry, so a slot that calls that setter needs a guard against
  // endless re-entry.
  emit progressChanged();
}

}  // namespace kelvane::update_ui
