/*
 * Draws and lays out the progress line of one vectorise turn. A new slot enters through setSlot,
 * which turns it into the state of four steps, starts a fade for the chips whose state changed and
 * places the stop pill again. Sizing, placing and painting rest on one decision: metrics measures
 * the one-line form at three levels and layoutLevel picks one of them, or none for two lines.
 * Painting records where the chips landed, and the tooltips read that back. While the row is
 * shown, a timer repaints it so that the elapsed time moves on.
 */
#include "ai_vector_status_row.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>
#include <limits>

#include "ai_image_store.h"
#include "ai_image_view_model.h"
#include "ai_kit_paint.h"
#include "ai_on_image_controls.h"
#include "ai_send_flow.h"
#include "ai_vector_view_paint.h"
#include "l10n.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexIn;
using aikit::whiteAt;

namespace {

QString rowText(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}
QFont stepFont(bool active) { return ui::uiFont(12.5, active ? QFont::DemiBold : QFont::Normal); }
QFont elapsedFont() { return ui::uiFont(11.5, QFont::Normal, true); }
QFont queueFont() { return ui::uiFont(12.5); }
constexpr double kLine = 26;   // the one-line form: the stop pill's height
constexpr double kStrip = 18;  // the strip alone

// The connectors take the ink that chipLook gives a pending dot. Both places hold the same pair of
// colours and have to change together.
QColor pendingInk() {
  return ui::currentScheme() == ui::ColorScheme::dark ? whiteAt(0.94, 0.18) : ui::cachedHexColor("#D2DAE6");
}

}  // namespace

AIVectorStatusRow::AIVectorStatusRow(AIImageViewModel& model, QString turnKey, AISlotUI slot, QWidget* parent)
    : QWidget(parent), model_(model), turnKey_(std::move(turnKey)) {
  // The pill has to exist before setSlot runs below, because setSlot calls place(), which moves
  // it.
  stop_ = new AIStopPill([this] { stop(); }, this);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { update(); });
  chipAnimation_.setDuration(140);
  chipAnimation_.setEasingCurve(vectorViewCurve(QPointF(0, 0), QPointF(0.58, 1)));  // ease-out
  chipAnimation_.setStartValue(0.0);
  chipAnimation_.setEndValue(1.0);
  connect(&chipAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    chipProgress_ = v.toDouble();
    update();
  });
  // Once the fade has ended the old states are dropped, and chipLookNow returns the plain look
  // again. The signal comes when the animation reaches its end, not from stop(), so a restart in
  // setSlot does not pass through here.
  connect(&chipAnimation_, &QAbstractAnimation::finished, this, [this] {
    chipFrom_ = {};
    update();
  });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setSlot(std::move(slot));
  // Set last: while built_ is false, setSlot compares nothing, so the chips start in their first
  // look instead of fading over from the default steps.
  built_ = true;
}

void AIVectorStatusRow::setSlot(AISlotUI slot) {
  slot_ = std::move(slot);
  const AIVectorStepsUI before = steps_;
  steps_ = AIVectorStepsUI::make(slot_, std::nullopt);
  // Chips whose state changed go over to their new look together; a chip still changing from an
  // earlier step takes its new look at once.
  std::array<std::optional<std::pair<AIVectorStepState, bool>>, 4> from;
  bool changed = false;
  for (int i = 0; i < 4 && built_; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // The one-pass case is compared along with the state: a skipped step 2 goes from an outlined
    // to a filled dot when its one-pass label arrives, although its state stays the same.
    if (before.steps[k] == steps_.steps[k] && onePassCase(i, before) == onePassCase(i, steps_)) continue;
    from[k] = std::pair(before.steps[k], onePassCase(i, before));
    changed = true;
  }
  if (changed) {
    chipAnimation_.stop();
    chipFrom_ = from;
    chipProgress_ = 0;
    chipAnimation_.start();
  }
  QStringList spoken;
  if (steps_.queuePosition) spoken << queueText();
  spoken << stepsAccessibilityLabel(steps_);
  setAccessibleName(spoken.join(QStringLiteral(", ")));
  // The queue line may have come or gone, which changes the row's height and the top of the pill.
  updateGeometry();
  place();
  update();
}

std::optional<int> AIVectorStatusRow::layoutLevel(const AIVectorStatusMetrics& metrics) {
  // The negated comparison also catches a NaN width. A width of 0 is what minimumSizeHint asks
  // about, so the minimum height is that of the one-line form.
  if (!(metrics.available > 0) || metrics.ideal.size() != 3) return 1;
  for (int level = 1; level <= 3; ++level) {
    // A level missing from a table of three counts as infinitely wide and is passed over. With 300
    // offered, ideals of 420, 300.4 and 210 give level 2, since 300.4 does not exceed 300.5.
    const auto found = metrics.ideal.find(level);
    const double ideal = found == metrics.ideal.end() ? std::numeric_limits<double>::infinity() : found->second;
    if (!(ideal > metrics.available + 0.5)) return level;
  }
  return std::nullopt;
}

QString AIVectorStatusRow::stepLabel(int step, const AIVectorStepsUI& steps) {
  switch (step) {
    case 0: return rowText("desktop.aiimage.vector.step.analyzing");
    case 1: return rowText("desktop.aiimage.vector.step.reconstructing");
    case 2:
      if (!steps.step3Label) return rowText("desktop.aiimage.vector.step.refining");
      if (steps.step3Label->kind == AIVectorStep3Label::Kind::onePass)
        return rowText("desktop.aiimage.vector.step.onePass");
      return AIVectorText{QStringLiteral("desktop.aiimage.vector.step.refiningRound"),
                          {steps.step3Label->round, steps.step3Label->rounds}}
          .resolved();
    default: return rowText("desktop.aiimage.vector.step.exporting");
  }
}

QString AIVectorStatusRow::stepsAccessibilityLabel(const AIVectorStepsUI& steps) {
  for (int i = 0; i < 4; ++i)
    if (steps.steps[static_cast<std::size_t>(i)] == AIVectorStepState::active) return stepLabel(i, steps);
  return rowText("desktop.aiimage.vector.step.analyzing");
}

bool AIVectorStatusRow::labelShown(int level, AIVectorStepState state) {
  if (level == 1) return true;
  if (level == 2) return state != AIVectorStepState::done;
  return state == AIVectorStepState::active;
}

bool AIVectorStatusRow::onePassCase(int step, const AIVectorStepsUI& steps) {
  return step == 2 && steps.steps[2] == AIVectorStepState::skipped && steps.step3Label &&
         steps.step3Label->kind == AIVectorStep3Label::Kind::onePass;
}

AIVectorChipLook AIVectorChipLook::between(const AIVectorChipLook& from, const AIVectorChipLook& to, double t) {
  // Straight through the channels; a transparent end takes the other end's colour, so that a
  // part fades in or out without passing through black.
  const auto mix = [t](QColor a, QColor b) {
    // Example: an opaque #D2DAE6 dot fading to none is still #D2DAE6 halfway, at alpha 128. Mixed
    // with the transparent black that stands for none, it would turn dark grey on the way. If both
    // ends are transparent, the result keeps alpha 0.
    if (a.alpha() == 0) a = QColor(b.red(), b.green(), b.blue(), 0);
    if (b.alpha() == 0) b = QColor(a.red(), a.green(), a.blue(), 0);
    const auto channel = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
  };
  return {mix(from.fill, to.fill), mix(from.outline, to.outline), mix(from.halo, to.halo), mix(from.label, to.label)};
}

AIVectorChipLook AIVectorStatusRow::chipLook(AIVectorStepState state, bool onePass, ui::ColorScheme scheme) {
  const QColor none(0, 0, 0, 0);
  const QColor pending = scheme == ui::ColorScheme::dark ? whiteAt(0.94, 0.18) : ui::cachedHexColor("#D2DAE6");
  if (state == AIVectorStepState::active)
    return {ui::cachedHexColor("#3D86F5"), none,
            scheme == ui::ColorScheme::dark ? aikit::hexAt("#44B4DC", 0.2) : ui::cachedHexColor("#D5E8FF"),
            hexIn(scheme, "#1B2532", "#EAF0F7")};
  if (state == AIVectorStepState::done || onePass)
    return {hexIn(scheme, "#2767D6", "#44B4DC"), none, none, hexIn(scheme, "#5B6B82", "#A6B2C4")};
  const QColor ink = hexIn(scheme, "#7C8AA0", "#7E8BA0");
  if (state == AIVectorStepState::skipped) return {none, pending, none, ink};
  return {pending, none, none, ink};
}

// chipFrom_ holds states rather than colours. Both ends are made for the scheme of the moment, so
// a theme change during the fade moves them together.
AIVectorChipLook AIVectorStatusRow::chipLookNow(int step) const {
  const auto k = static_cast<std::size_t>(step);
  const ui::ColorScheme scheme = ui::currentScheme();
  const AIVectorChipLook now = chipLook(steps_.steps[k], onePassCase(step, steps_), scheme);
  if (!chipFrom_[k]) return now;
  return AIVectorChipLook::between(chipLook(chipFrom_[k]->first, chipFrom_[k]->second, scheme), now, chipProgress_);
}

// Reads the model's clock anew at each call, which is why a bare update() from the timer is enough
// to advance the time.
QString AIVectorStatusRow::elapsedText() const {
  return rowText("desktop.aiimage.turn.elapsed", {QString::number(model_.drawElapsed(turnKey_, model_.clock().now()))});
}

QString AIVectorStatusRow::queueText() const {
  if (!steps_.queuePosition) return {};
  return AIVectorText{QStringLiteral("desktop.aiimage.vector.step.queue"), {*steps_.queuePosition}}.resolved();
}

// Has to advance exactly as paintStrip does, or the chosen level would not match what is drawn.
// Example for level 3 with one active step: four dots of 6, three gaps of 26 and 5 before the
// label make 107 plus the label's width.
double AIVectorStatusRow::stripWidth(int level) const {
  double width = 0;
  for (int i = 0; i < 4; ++i) {
    const AIVectorStepState state = steps_.steps[static_cast<std::size_t>(i)];
    if (i >= 1) width += 6 + 14 + 6;  // the strip's spacing, the connector, the chip's spacing
    width += 6;
    if (labelShown(level, state))
      width += 5 + ui::textWidth(stepLabel(i, steps_), stepFont(state == AIVectorStepState::active));
  }
  return width;
}

// With 100 as the floor, 7 s and 42 s measure as wide as 100 s, so the row does not change its
// form when the count gains a second or third digit.
double AIVectorStatusRow::idealWidth(int level) const {
  // The measured form: the elapsed time raised to at least 100 s, a fixed 8-point gap.
  const qint64 seconds = std::max<qint64>(model_.drawElapsed(turnKey_, model_.clock().now()), 100);
  const double elapsed =
      ui::textWidth(rowText("desktop.aiimage.turn.elapsed", {QString::number(seconds)}), elapsedFont());
  return stripWidth(level) + 10 + elapsed + 10 + 8 + 10 + AIStopPill::contentWidth();
}

AIVectorStatusMetrics AIVectorStatusRow::metrics() const {
  AIVectorStatusMetrics m;
  m.available = width();
  for (int level = 1; level <= 3; ++level) m.ideal[level] = idealWidth(level);
  return m;
}

// Has to agree with place() and paintEvent: 26 for one line, 18 + 6 + 26 = 50 for two, and the
// queue line with 6 below it on top of either.
int AIVectorStatusRow::heightForWidth(int width) const {
  AIVectorStatusMetrics m = metrics();
  m.available = width;
  const double queue = steps_.queuePosition ? QFontMetricsF(queueFont()).height() + 6 : 0;
  const double main = layoutLevel(m) ? kLine : kStrip + 6 + kLine;
  return static_cast<int>(std::ceil(queue + main));
}

QSize AIVectorStatusRow::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(idealWidth(1))), heightForWidth(static_cast<int>(std::ceil(idealWidth(1)))));
}

QSize AIVectorStatusRow::minimumSizeHint() const { return QSize(0, heightForWidth(0)); }

// The pill keeps to the right edge in both forms. Without a level it drops by the strip and its
// gap, 18 + 6 = 24, to share the second line with the elapsed time.
void AIVectorStatusRow::place() {
  const double queue = steps_.queuePosition ? QFontMetricsF(queueFont()).height() + 6 : 0;
  const bool stacked = !level().has_value();
  const double top = queue + (stacked ? kStrip + 6 : 0);
  stop_->move(width() - stop_->width(), static_cast<int>(std::lround(top)));
}

// The width decides the form and the form decides the height, so the layout is asked to measure
// the row again.
void AIVectorStatusRow::resizeEvent(QResizeEvent*) {
  place();
  updateGeometry();
}

void AIVectorStatusRow::showEvent(QShowEvent*) {
  place();
  timer_.start();
}

void AIVectorStatusRow::hideEvent(QHideEvent*) { timer_.stop(); }

// A turn under the local key is left alone. Otherwise the coroutine starts at once and runs on
// after its Task handle is dropped; the QPointer lets it notice a model that has gone.
void AIVectorStatusRow::stop() {
  if (turnKey_ == AIImageStore::kLocalKey) return;
  QCoro::Task<> task = stopTurn(QPointer(&model_), turnKey_);
  Q_UNUSED(task);
}

// Returns the strip's right end, where the one-line form continues with the elapsed time. Labels
// and fonts follow a new state at once, while the colours come from chipLookNow and may still be
// fading.
double AIVectorStatusRow::paintStrip(QPainter& p, double x, double centreY, int level) const {
  for (int i = 0; i < 4; ++i) {
    const AIVectorStepState state = steps_.steps[static_cast<std::size_t>(i)];
    if (i >= 1) {
      x += 6;
      p.fillRect(QRectF(x, centreY - 0.5, 14, 1), pendingInk());
      x += 14 + 6;
    }
    const double start = x;
    const AIVectorChipLook look = chipLookNow(i);
    const QRectF dot(x, centreY - 3, 6, 6);
    p.setPen(Qt::NoPen);
    if (look.fill.alpha() > 0) {
      p.setBrush(look.fill);
      p.drawEllipse(dot);
    }
    p.setBrush(Qt::NoBrush);
    if (look.halo.alpha() > 0) {
      // A pen 3 wide on a circle grown by 1.5 covers the radii from 3 to 6, so the halo begins
      // where the dot ends.
      p.setPen(QPen(look.halo, 3));
      p.drawEllipse(dot.adjusted(-1.5, -1.5, 1.5, 1.5));
    }
    if (look.outline.alpha() > 0) {
      // Inset by half the pen's width, which keeps the outline inside the dot's 6 points.
      p.setPen(QPen(look.outline, 1));
      p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    x += 6;
    if (labelShown(level, state)) {
      x += 5;
      const QString label = stepLabel(i, steps_);
      const QFont font = stepFont(state == AIVectorStepState::active);
      p.setPen(look.label);
      p.setFont(font);
      const double w = ui::textWidth(label, font);
      p.drawText(QRectF(x, centreY - kStrip / 2, w + 1, kStrip), Qt::AlignVCenter | Qt::AlignLeft, label);
      x += w;
    }
    chipRects_[static_cast<std::size_t>(i)] = QRectF(start, centreY - kStrip / 2, x - start, kStrip);
  }
  return x;
}

bool AIVectorStatusRow::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // Each chip's tooltip is its step's label.
    const QPoint at = static_cast<QHelpEvent*>(event)->pos();
    // The rects are widened because a bare dot is a small target. Chips stand 26 apart, so the
    // widened rects do not meet.
    for (int i = 0; i < 4; ++i)
      if (chipRects_[static_cast<std::size_t>(i)].adjusted(-3, -4, 3, 4).contains(at)) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), stepLabel(i, steps_), this,
                           chipRects_[static_cast<std::size_t>(i)].toAlignedRect());
        return true;
      }
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QWidget::event(event);
}

void AIVectorStatusRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = ui::currentScheme();
  double top = 0;
  if (steps_.queuePosition) {
    const double h = QFontMetricsF(queueFont()).height();
    p.setPen(hexIn(scheme, "#5B6B82", "#A6B2C4"));
    p.setFont(queueFont());
    p.drawText(QRectF(0, 0, width(), h), Qt::AlignVCenter | Qt::AlignLeft, queueText());
    top = h + 6;
  }
  const std::optional<int> chosen = level();
  const QString elapsed = elapsedText();
  const double elapsedWidth = ui::textWidth(elapsed, elapsedFont());
  p.setFont(elapsedFont());
  if (chosen) {
    const double end = paintStrip(p, 0, top + kLine / 2, *chosen);
    p.setPen(hexIn(scheme, "#7C8AA0", "#7E8BA0"));
    p.setFont(elapsedFont());
    p.drawText(QRectF(end + 10, top, elapsedWidth + 1, kLine), Qt::AlignVCenter | Qt::AlignLeft, elapsed);
    return;
  }
  // No level fitted: the strip is drawn with the least detail, and the time goes on the line
  // below, ending 10 to the left of the pill.
  paintStrip(p, 0, top + kStrip / 2, 3);
  p.setPen(hexIn(scheme, "#7C8AA0", "#7E8BA0"));
  p.setFont(elapsedFont());
  const double line = top + kStrip + 6;
  p.drawText(QRectF(width() - stop_->width() - 10 - elapsedWidth - 1, line, elapsedWidth + 1, kLine),
             Qt::AlignVCenter | Qt::AlignRight, elapsed);
}

}  // namespace kelvane
