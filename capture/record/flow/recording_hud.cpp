/*
 * Draws the capsule shown during a recording and turns clicks on it into pause and stop callbacks.
 * The model holds the elapsed time, the paused state, the format and the raw GIF byte count; its
 * setters emit changed, on which the view repaints and, if its ideal size has moved, asks to be
 * resized. Painting, sizing, tooltips and hit tests take their rectangles from one layout computed
 * afresh from the model, so the model must be alive whenever the view is shown or asked for its
 * size.
 */
#include "recording_hud.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

#include "color_value.h"
#include "formatters.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"

namespace kelvane {

namespace {

constexpr double kSpacing = 8;
constexpr double kButton = 32;

QFont recFont() { return ui::uiFont(12, QFont::Black); }
QFont timeFont() {
  QFont font = ui::uiFont(15, QFont::DemiBold, true);
  return font;
}
QFont formatFont() { return ui::uiFont(12, QFont::Bold); }
QFont estimateFont() { return ui::uiFont(12); }

QString formatText(KVRecordFormat format) { return format == KVRecordFormat::gif ? "GIF" : "MP4"; }

}  // namespace

void RecordingHUDModel::setElapsed(double seconds) {
  elapsed_ = seconds;
  emit changed();
}

void RecordingHUDModel::setPaused(bool paused) {
  paused_ = paused;
  emit changed();
}

void RecordingHUDModel::setGifRawBytes(qint64 bytes) {
  gifRawBytes_ = bytes;
  emit changed();
}

// Whole seconds, rounded down, with negative times shown as 00:00. Minutes do not roll over into
// hours: 3725.9 s becomes 3725, which gives "62:05", and from 6000 s the text grows to "100:00".
QString RecordingHUDModel::timeText() const {
  const auto s = static_cast<long long>(std::max(0.0, elapsed_));
  return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

// The estimate is a twenty-fifth of the raw byte count, so 50,000,000 raw bytes are shown as
// 2,000,000. It is absent for MP4 and until the first bytes are reported, and layout() and
// paintEvent() both rely on that to leave the text out.
std::optional<QString> RecordingHUDModel::gifEstimateText() const {
  if (format_ != KVRecordFormat::gif || gifRawBytes_ <= 0) return std::nullopt;
  return formatByteCount(static_cast<std::uint64_t>(gifRawBytes_ / 25));
}

RecordingHUDView::RecordingHUDView(RecordingHUDModel& model, ui::ColorScheme scheme, bool reduceMotion, QWidget* parent)
    : QWidget(parent), model_(&model), scheme_(scheme) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Without tracking, move events arrive only while a button is held, and the cursor would not
  // change on hover.
  setMouseTracking(true);
  setObjectName(QStringLiteral("recordingHUD"));
  connect(&model, &RecordingHUDModel::changed, this, [this] {
    // The view does not resize itself but leaves that to whoever listens. The size moves, for
    // example, when the GIF estimate first appears or its text changes width.
    if (size() != sizeHint()) emit resizeRequested();
    update();
  });
  if (!reduceMotion) {
    // Full to half opacity and back, 0.9 s each way, for as long as the view lives.
    breathing_.setStartValue(0.0);
    breathing_.setEndValue(1.0);
    breathing_.setDuration(900);
    breathing_.setEasingCurve(QEasingCurve::InOutQuad);
    breathing_.setLoopCount(-1);
    connect(&breathing_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      // A closed HUD waits for its deletion without its model, which has gone with the session.
      if (!isVisible()) return;
      pulse_ = v.toDouble();
      // Repaints just the dot, with 2 to spare on each side for its antialiased edge, instead of
      // the whole capsule on each animation step.
      update(layout().dot.adjusted(-2, -2, 2, 2).toAlignedRect());
    });
    connect(&breathing_, &QVariantAnimation::currentLoopChanged, this, [this] {
      // Turning a stopped animation round moves its loop, which would call this again.
      if (breathing_.state() != QAbstractAnimation::Running) return;
      // Turning round at each loop end makes the pulse run 0 to 1 and back to 0. Without it the
      // value would jump from 1 to 0 and the dot would snap from half to full opacity.
      breathing_.setDirection(breathing_.direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                    : QAbstractAnimation::Forward);
    });
    breathing_.start();
  }
}

// Places the row from left to right, with x as the running left edge of the next item. Text widths
// are rounded up so that no rectangle is narrower than its text. The capsule comes out 48 high:
// the 32 row plus 8 above and below.
RecordingHUDView::Layout RecordingHUDView::layout() const {
  Layout l;
  const double recW = std::ceil(ui::textWidth(QStringLiteral("REC"), recFont()));
  // Room for the widest digits, so the row keeps its width while the time runs.
  const double timeW =
      std::ceil(std::max(ui::textWidth(model_->timeText(), timeFont()), ui::textWidth("00:00", timeFont())));
  const QString format = formatText(model_->format());
  const double formatW = std::ceil(ui::textWidth(format, formatFont()));
  const std::optional<QString> estimate = model_->gifEstimateText();
  const double estimateW =
      estimate ? std::ceil(ui::textWidth(l10n::localizedString("desktop.record.estimate", {*estimate}), estimateFont()))
               : 0;
  const double rowH = kButton;
  const double top = kMargin + 8;
  double x = kMargin + 16 + 8;  // 8 before the indicator
  const double mid = top + rowH / 2;
  l.dot = QRectF(x, mid - 5.5, 11, 11);
  x += 11 + 7;
  l.rec = QRectF(x, top, recW, rowH);
  x += recW + kSpacing;
  l.time = QRectF(x, top, timeW, rowH);
  x += timeW + kSpacing;
  l.pause = QRectF(x, top, kButton, kButton);
  x += kButton + kSpacing;
  l.stop = QRectF(x, top, kButton, kButton);
  x += kButton + kSpacing + 8;
  l.separator = QRectF(x, mid - 10, 1, 20);
  x += 1 + 8 + kSpacing;
  l.format = QRectF(x, top, formatW, rowH);
  x += formatW;
  if (estimate) {
    // The gap belongs to the estimate, so without one the capsule ends right after the format
    // name.
    x += kSpacing;
    l.estimate = QRectF(x, top, estimateW, rowH);
    x += estimateW;
  }
  l.width = x + 16 + kMargin;
  l.height = top + rowH + 8 + kMargin;
  return l;
}

// Rounded up, because a widget has whole-number sizes and rounding down could cut the right or
// bottom edge.
QSize RecordingHUDView::sizeHint() const {
  const Layout l = layout();
  return {int(std::ceil(l.width)), int(std::ceil(l.height))};
}

// The view without its outer margin, which is where the shadow falls.
QRectF RecordingHUDView::capsuleRect() const {
  const Layout l = layout();
  return QRectF(kMargin, kMargin, l.width - 2 * kMargin, l.height - 2 * kMargin);
}

QRectF RecordingHUDView::pauseButtonRect() const { return layout().pause; }
QRectF RecordingHUDView::stopButtonRect() const { return layout().stop; }

// Paused, the dot holds at 0.4 whatever the pulse, which keeps running underneath. Otherwise a
// pulse of 0 gives 1.0, 0.5 gives 0.75 and 1 gives 0.5.
double RecordingHUDView::dotOpacity() const {
  if (model_->paused()) return 0.4;
  return 1.0 - 0.5 * pulse_;
}

QString RecordingHUDView::tooltipAt(QPointF point) const {
  const Layout l = layout();
  if (l.pause.contains(point))
    return l10n::localizedString(model_->paused() ? "desktop.record.resume" : "desktop.record.pause");
  if (l.stop.contains(point)) return l10n::localizedString("desktop.record.stop");
  return {};
}

void RecordingHUDView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Layout l = layout();
  const QRectF capsule = capsuleRect();
  const double radius = capsule.height() / 2;
  // The colour scheme changes nothing but this shadow; the capsule, text and symbols look the same
  // in both.
  const QColor shadow = scheme_ == ui::ColorScheme::dark ? QColor::fromRgbF(0, 0, 0, 0.28)
                                                         : ui::KVColorValue::hexOpacity("#1B2532", 0.14).color();
  ui::paintTokenShadow(p, capsule, radius, {{shadow, 12, 0, 5}}, ui::ColorScheme::light);
  QPainterPath shape;
  shape.addRoundedRect(capsule, radius, radius);
  p.fillPath(shape, QColor::fromRgbF(16 / 255.0, 22 / 255.0, 34 / 255.0, 0.86));
  p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14), 1));
  p.drawPath(shape);

  QColor red = ui::cachedHexColor("#FF453A");
  red.setAlphaF(dotOpacity());
  p.setPen(Qt::NoPen);
  p.setBrush(red);
  p.drawEllipse(l.dot);
  p.setPen(Qt::white);
  p.setFont(recFont());
  p.drawText(l.rec, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("REC"));
  p.setFont(timeFont());
  p.drawText(l.time, Qt::AlignVCenter | Qt::AlignLeft, model_->timeText());

  const auto symbol = [&](const QRectF& button, const QString& name, const QColor& colour) {
    ui::paintSymbol(p, name, QRectF(button.center() - QPointF(7, 7), QSizeF(14, 14)), colour);
  };
  symbol(l.pause, model_->paused() ? "play.fill" : "pause.fill", Qt::white);
  symbol(l.stop, "stop.fill", ui::cachedHexColor("#FF6B60"));
  p.fillRect(l.separator, QColor::fromRgbF(1, 1, 1, 0.18));
  p.setPen(QColor::fromRgbF(1, 1, 1, 0.9));
  p.setFont(formatFont());
  p.drawText(l.format, Qt::AlignVCenter | Qt::AlignLeft, formatText(model_->format()));
  if (const auto estimate = model_->gifEstimateText()) {
    p.setPen(QColor::fromRgbF(1, 1, 1, 0.7));
    p.setFont(estimateFont());
    p.drawText(l.estimate, Qt::AlignVCenter | Qt::AlignLeft,
               l10n::localizedString("desktop.record.estimate", {*estimate}));
  }
}

void RecordingHUDView::mousePressEvent(QMouseEvent* event) {
  const Layout l = layout();
  const QPointF at = event->position();
  // The whole circle of a button takes the click.
  const auto inCircle = [&](const QRectF& r) { return QLineF(at, r.center()).length() <= r.width() / 2; };
  // Other buttons get the default handling. A left press outside both circles ends here without
  // effect.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  if (inCircle(l.pause)) {
    if (onPause) onPause();
  } else if (inCircle(l.stop)) {
    // Nothing after either callback touches the view or the model, which matters because stopping
    // can end the session and take the model with it. Keep the callbacks last.
    if (onStop) onStop();
  }
}

void RecordingHUDView::mouseMoveEvent(QMouseEvent* event) {
  const Layout l = layout();
  const bool overButton = l.pause.contains(event->position()) || l.stop.contains(event->position());
  setCursor(overButton ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool RecordingHUDView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = tooltipAt(help->pos());
    // Hiding explicitly removes a tip still showing from a button once the pointer rests
    // elsewhere.
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, this);
    return true;
  }
  return QWidget::event(event);
}

}  // namespace kelvane
