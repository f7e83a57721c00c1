/*
 * Builds a row of buttons and labels, and keeps their texts in step with a shared state object.
 * Clicks go out through small closures that call an operation on that state. Its changed signal
 * comes back into refresh, which rewrites the play symbol, the frame counter and the speed. The
 * two text functions are free of the widget, so the counter and speed texts can be made without
 * one.
 */
#include "animation_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>

#include <cmath>

#include "l10n.h"
#include "text.h"
#include "viewer_surfaces.h"

namespace kelvane {

namespace {

QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedSize(1, 18);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.18));
  line->setPalette(palette);
  return line;
}

}  // namespace

// `frameIndex` counts from 0, so index 2 of 12 gives "3 / 12". A count of 0 is raised to 1, which
// makes index 0 read "1 / 1" rather than "1 / 0".
QString viewerFrameCounterText(int frameIndex, int frameCount) {
  return QString::number(frameIndex + 1) + QStringLiteral(" / ") + QString::number(std::max(frameCount, 1));
}

QString viewerSpeedText(double speed) {
  const double rounded = std::round(speed);
  const QString number = speed == rounded ? QString::number(static_cast<long long>(rounded))
                                          : QString::number(speed, 'g', QLocale::FloatingPointShortest);
  return number + QChar(0x00D7);
}

ViewerAnimationBar::ViewerAnimationBar(ViewerState* state, QWidget* parent) : QWidget(parent), state_(state) {
  // Turns a ViewerState operation into a click handler. The pointer is tested at the click, not
  // here, because state_ is a QPointer that becomes null when the state is destroyed before the
  // bar.
  auto call = [this](void (ViewerState::*operation)()) {
    return [this, operation] {
      if (state_) (state_.data()->*operation)();
    };
  };
  play_ = new ViewerHUDButton(QStringLiteral("play.fill"), std::nullopt, call(&ViewerState::togglePlay), this);
  backward_ =
      new ViewerHUDButton(QStringLiteral("backward.frame"), std::nullopt, call(&ViewerState::stepFrameBackward), this);
  counter_ = new QLabel(this);
  counter_->setMinimumWidth(52);
  counter_->setAlignment(Qt::AlignCenter);
  counter_->setTextFormat(Qt::PlainText);
  counter_->setFont(ui::uiFont(12, QFont::Medium, true));
  QPalette palette = counter_->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  counter_->setPalette(palette);
  forward_ =
      new ViewerHUDButton(QStringLiteral("forward.frame"), std::nullopt, call(&ViewerState::stepFrameForward), this);
  speed_ = new ViewerHUDButton(std::nullopt, viewerSpeedText(1.0), call(&ViewerState::cycleSpeed), this);
  saveFrame_ = new ViewerHUDButton(std::nullopt, l10n::localizedString(QStringLiteral("desktop.viewer.anim.saveFrame")),
                                   call(&ViewerState::exportCurrentFrame), this);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(4);
  // The layout holds the bar at its size hint, so a longer counter or speed text widens the bar
  // itself instead of squeezing its neighbours.
  row->setSizeConstraint(QLayout::SetFixedSize);
  for (QWidget* item : {static_cast<QWidget*>(play_), divider(this), static_cast<QWidget*>(backward_),
                        static_cast<QWidget*>(counter_), static_cast<QWidget*>(forward_), divider(this),
                        static_cast<QWidget*>(speed_), divider(this), static_cast<QWidget*>(saveFrame_)})
    row->addWidget(item, 0, Qt::AlignVCenter);

  // Later changes arrive through the signal. The direct call below fills in the values the state
  // already holds.
  if (state_) connect(state_, &ViewerState::changed, this, &ViewerAnimationBar::refresh);
  refresh();
}

int ViewerAnimationBar::bottomMargin() const {
  // One entry, or no state at all, takes the smaller margin; from two entries on the bar moves up.
  return state_ && state_->sequence().entries.size() >= 2 ? kBottomMarginSequence : kBottomMarginSingle;
}

QString ViewerAnimationBar::counterText() const { return counter_->text(); }

void ViewerAnimationBar::refresh() {
  // Once the state is gone the last texts stay as they are.
  if (!state_) return;
  play_->setSymbol(state_->animPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
  counter_->setText(viewerFrameCounterText(state_->animFrameIndex(), state_->frameCount()));
  speed_->setLabelText(viewerSpeedText(state_->animSpeed()));
}

void ViewerAnimationBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintViewerGlass(painter, QRectF(rect()), 9999);
}

}  // namespace kelvane
