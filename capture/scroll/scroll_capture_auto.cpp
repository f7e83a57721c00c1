// Automatic scrolling of a scrolling capture: the capture posts wheel clicks into the selection at
// a steady speed, in steps fitted to the selection's height, grabs one frame after each step has
// settled and lets the stitcher's outcome decide: the next step, a retry, a roll-back that looks
// for a place where stitching can go on, the end at the bottom, or a stop. Without permission to
// post, the permission guide takes over until it reports back.
//
// An X11 wheel moves in clicks, and the program below decides how far a click goes: the ticks
// accumulate points and post a click whenever they pass the current estimate of one click's move;
// each click counts as that estimate towards what was posted, and the estimate follows the shifts
// the stitcher accepts.
#include <QGuiApplication>

#include <cmath>

#include "l10n.h"
#include "log.h"
#include "overlay_model.h"
#include "scroll_capture_controller.h"
#include "scroll_preview_panel.h"

namespace kelvane {

namespace {

using Phase = ScrollCaptureModel::Phase;
using Kind = KVScrollStitchOutcome::Kind;
using SubState = KVOverlayModel::SubState;

void log(KVLogLevel level, const QString& message) { appLog(level, message, QStringLiteral("screenshot")); }

}  // namespace

void KVScrollCaptureController::startAutoScroll() {
  if (!model || model->subState() != SubState::scrolling) return;
  if (scroll_->phase() == Phase::review || isCompleting_ || axGuide_ || scroll_->autoScrolling()) return;

  const SyntheticInputAccess& access = services_.access;
  if (access.postingAllowed && access.postingAllowed()) {
    axOnlyProbation_ = false;
  } else if (!access.trusted || !access.trusted()) {
    presentAccessibilityGuide(false);
    return;
  } else {
    log(KVLogLevel::info,
        QStringLiteral("自动滚动授权：AX-only 命中（cg=false 系 preflight 缓存坑），试探滚动 + 哨兵护航"));
    axOnlyProbation_ = !axPostEventProven_;
  }
  axProbationFruitless_ = 0;

  switch (scroll_->phase()) {
    case Phase::armed: beginCapturing(); break;
    case Phase::paused:
    case Phase::bottom:
      scroll_->setPhase(Phase::capturing);
      scroll_->setHintOverride(std::nullopt);
      break;
    default: break;
  }
  if (!model->selection()) return;
  const QRectF selection = *model->selection();
  const double h = selection.height();
  autoSpeed_ = std::min(560.0, std::max(120.0, 0.8 * h));
  autoStepTarget_ = std::max(80.0, 0.6 * h);

  resetAutoSteps();

  scroll_->setAutoScrolling(true);
  lastGestureDown_ = true;
  cancelTask(pauseWork_);
  // A look planned after the last wheel event or refused frame gives way: from now on the run
  // plans every grab.
  cancelTask(captureDebounce_);
  updatePassThrough();
  // Clicks go to the window under the pointer: it goes to the middle of the selection, and every
  // click checks that it is still inside.
  if (services_.warpPointer) services_.warpPointer(selection.center());
  startAutoTimer();

  log(KVLogLevel::info, QStringLiteral("滚动截图自动滚动开始（线性匀速 %1pt/s）").arg(int(autoSpeed_)));
  if (services_.announce)
    services_.announce(l10n::localizedString(QStringLiteral("desktop.screenshot.scroll.auto.hint")));
}

void KVScrollCaptureController::stopAutoScroll() {
  if (!scroll_->autoScrolling()) return;
  scroll_->setAutoScrolling(false);
  cancelTask(autoTimer_);
  cancelTask(autoWork_);
  resetAutoSteps();
  updatePassThrough();
  if (scroll_->phase() == Phase::capturing) schedulePause();
  log(KVLogLevel::info, QStringLiteral("滚动截图自动滚动停止"));
}

void KVScrollCaptureController::resetAutoSteps() {
  autoGlidePosted_ = 0;
  autoSettling_ = false;
  autoTickRemainder_ = 0;
  autoPausedForRetry_ = false;
  autoUnchangedStreak_ = 0;
  autoRetryCount_ = 0;
  autoHealCycles_ = 0;
  autoDeferredLooks_ = 0;
  autoClickDebt_ = 0;
  autoStepClicks_ = 0;
}

void KVScrollCaptureController::teardownAuto() {
  cancelTask(autoTimer_);
  cancelTask(autoWork_);
  autoPausedForRetry_ = false;
  scroll_->setAutoScrolling(false);
  if (axGuide_) {
    axGuide_->close();
    axGuide_.reset();
    emit accessibilityGuideChanged();
  }
}

void KVScrollCaptureController::startAutoTimer() {
  cancelTask(autoTimer_);
  // The ticks keep to a grid from the first one, so a late tick does not push the later ones.
  const double now = services_.mediaTime ? services_.mediaTime() : 0;
  autoTimerOrigin_ = now + std::chrono::duration<double>(kAutoFirstTick).count();
  autoTickNumber_ = 0;
  autoTimer_ = later(kAutoFirstTick, [this] {
    autoTimer_.reset();
    scheduleAutoTick();
    autoTick();
  });
}

void KVScrollCaptureController::scheduleAutoTick() {
  ++autoTickNumber_;
  const double due = autoTimerOrigin_ + double(autoTickNumber_) / kAutoTickRate;
  const double now = services_.mediaTime ? services_.mediaTime() : 0;
  const auto delay = std::chrono::milliseconds(std::max<long long>(0, std::llround(std::ceil((due - now) * 1000))));
  autoTimer_ = later(delay, [this] {
    autoTimer_.reset();
    scheduleAutoTick();
    autoTick();
  });
}

void KVScrollCaptureController::autoTick() {
  if (!scroll_->autoScrolling() || isCompleting_ || autoPausedForRetry_ || autoSettling_) return;
  if (scroll_->phase() != Phase::capturing || !model || !model->selection()) return;
  const double due = autoSpeed_ / kAutoTickRate + autoTickRemainder_;
  const double whole = std::floor(due);
  autoTickRemainder_ = due - whole;
  if (whole >= 1) {
    autoGlidePosted_ += whole;
    autoClickDebt_ += whole;
    int clicks = 0;
    while (autoClickDebt_ >= pointsPerClick_) {
      autoClickDebt_ -= pointsPerClick_;
      ++clicks;
    }
    if (clicks > 0 && !postSyntheticScroll(clicks)) return;
    autoStepClicks_ += clicks;
  }
  if (autoGlidePosted_ >= autoStepTarget_) {
    // A step moves the page by at least one click, however far a click goes.
    if (autoStepClicks_ == 0 && !postSyntheticScroll(1)) return;
    autoClickDebt_ = 0;
    autoStepClicks_ = 0;
    autoSettling_ = true;
    scheduleAutoGrab(kAutoSettleDelay);
  }
}

bool KVScrollCaptureController::postSyntheticScroll(int clicks) {
  if (!model || !model->selection() || clicks == 0) return true;
  const QRectF selection = *model->selection();
  const bool down = clicks > 0;
  for (int i = 0; i < std::abs(clicks); ++i) {
    // The click goes to the window under the pointer: never one outside the selection.
    if (!services_.pointer || !selection.contains(services_.pointer())) {
      log(KVLogLevel::info, QStringLiteral("滚动截图自动滚动：指针离开选区，停止自动滚动"));
      stopAutoScroll();
      return false;
    }
    const double now = services_.mediaTime ? services_.mediaTime() : 0;
    if (!services_.postWheelClick || !services_.postWheelClick(down)) {
      log(KVLogLevel::warn, QStringLiteral("滚动截图自动滚动：合成滚轮事件创建失败"));
    } else {
      ownClicks_.emplace_back(down, now);
    }
    // A click that could not be sent counts all the same: the grab at the end of the step decides.
    autoPostedTotal_ += down ? pointsPerClick_ : -pointsPerClick_;
    autoClicksTotal_ += down ? 1 : -1;
  }
  return true;
}

bool KVScrollCaptureController::claimOwnWheelEvent(bool down) {
  const double now = services_.mediaTime ? services_.mediaTime() : 0;
  std::erase_if(ownClicks_, [&](const auto& click) { return now - click.second > kOwnEventWindow; });
  const auto mine = std::find_if(ownClicks_.begin(), ownClicks_.end(), [&](const auto& c) { return c.first == down; });
  if (mine == ownClicks_.end()) return false;
  ownClicks_.erase(mine);
  return true;
}

void KVScrollCaptureController::followReference(const StitchResult& result) {
  if (result.referenceGeneration == lastReferenceGeneration_) return;
  // The page moved this far for the clicks posted since the last reference: one click's move.
  const long long clicks = result.clicksTotal - autoClicksAtReference_;
  const int shift = result.docTop - docTopAtReference_;
  const double scale = services_.scale ? services_.scale() : 1.0;
  const bool matched = result.kind == Kind::appended || result.kind == Kind::rewound;
  if (clicks != 0 && shift != 0 && (shift > 0) == (clicks > 0) && matched)
    pointsPerClick_ = double(shift) / scale / double(clicks);
  // The same for the user's wheel, over frames that no click of ours moved.
  const double wheelClicks = result.wheelClicks - wheelClicksAtReference_;
  if (clicks == 0 && std::abs(wheelClicks) >= 0.5 && shift != 0 && (shift > 0) == (wheelClicks > 0) && matched)
    pixelsPerWheelClick_ = double(shift) / wheelClicks;
  wheelClicksAtReference_ = result.wheelClicks;
  lastReferenceGeneration_ = result.referenceGeneration;
  autoPostedAtReference_ = result.postedTotal;
  autoClicksAtReference_ = result.clicksTotal;
  docTopAtReference_ = result.docTop;
}

void KVScrollCaptureController::scheduleAutoGrab(std::chrono::milliseconds delay) {
  cancelTask(autoWork_);
  autoWork_ = later(delay, [this] {
    autoWork_.reset();
    grabFrame();
  });
}

void KVScrollCaptureController::autoStep(Kind outcome) {
  if (!scroll_->autoScrolling() || isCompleting_) return;
  if (axOnlyProbation_) {
    if (outcome != Kind::appended) {
      ++axProbationFruitless_;
      const bool allowed = services_.access.postingAllowed && services_.access.postingAllowed();
      if (axProbationFruitless_ >= 5 && !allowed) {
        log(KVLogLevel::warn,
            QStringLiteral("自动滚动疑似授权未对本进程生效（AX-only + 连续 %1 次零效果），重新引导并提示重启")
                .arg(axProbationFruitless_));
        stopAutoScroll();
        presentAccessibilityGuide(true);
        return;
      }
    } else {
      axOnlyProbation_ = false;
      axPostEventProven_ = true;
    }
  }
  const Phase phase = scroll_->phase();
  if (phase == Phase::paused || phase == Phase::bottom) return stopAutoScroll();
  if (outcome != Kind::deferred) autoDeferredLooks_ = 0;
  switch (outcome) {
    case Kind::appended:
    case Kind::rewound:
      autoPausedForRetry_ = false;
      autoSettling_ = false;
      autoGlidePosted_ = 0;
      autoUnchangedStreak_ = 0;
      autoRetryCount_ = 0;
      autoHealCycles_ = 0;
      break;
    case Kind::unchanged:
      autoPausedForRetry_ = false;
      autoSettling_ = false;
      autoGlidePosted_ = 0;
      autoRetryCount_ = 0;
      autoHealCycles_ = 0;
      if (axOnlyProbation_) break;
      if (++autoUnchangedStreak_ >= 2) {
        reachBottom();
        stopAutoScroll();
      }
      break;
    case Kind::deferred:
      // A frame caught while the page was still moving (a smooth scroll's animation) is no failed
      // match: the same place is looked at again once it has settled, nothing posted meanwhile and
      // no retry counted. Content that keeps moving on its own goes on to the retries after a few.
      if (autoDeferredLooks_ < kAutoDeferredLooks) {
        ++autoDeferredLooks_;
        autoPausedForRetry_ = true;
        scheduleAutoGrab(kAutoSettleDelay);
        break;
      }
      [[fallthrough]];
    case Kind::mismatch:
      autoPausedForRetry_ = true;
      if (++autoRetryCount_ < 3) {
        scheduleAutoGrab(kAutoRetryDelay);
      } else if (autoHealCycles_ < kAutoHealRounds) {
        ++autoHealCycles_;
        autoRetryCount_ = 0;
        selfHeal();
      } else {
        log(KVLogLevel::warn,
            QStringLiteral("滚动截图自动滚动：自愈 %1 轮仍无法拼接，静默停自动").arg(kAutoHealRounds));
        stopAutoScroll();
      }
      break;
  }
}

void KVScrollCaptureController::selfHeal() {
  if (!model || !model->selection()) return;
  const double back = std::min(0.45 * model->selection()->height(), 500.0);
  // As many clicks up as make the distance, one at least.
  const int clicks = std::max(1, int(std::lround(back / pointsPerClick_)));
  if (!postSyntheticScroll(-clicks)) return;
  log(KVLogLevel::info,
      QStringLiteral("滚动截图自动滚动自愈：回滚 %1pt 找断点重接（第 %2 轮）").arg(int(back)).arg(autoHealCycles_));
  scheduleAutoGrab(kAutoHealDelay);
}

void KVScrollCaptureController::presentAccessibilityGuide(bool restartHint) {
  if (axGuide_ || !model) return;
  cancelTask(pauseWork_);
  cancelTask(captureDebounce_);
  if (services_.setOverlayShown) services_.setOverlayShown(false);
  // The card steps aside with the overlay while the guide is up.
  if (previewPanel_) previewPanel_->orderOut();
  ScrollAXGuideServices guideServices = services_.guide;
  if (!guideServices.scheduler) guideServices.scheduler = services_.scheduler;
  if (!guideServices.access.trusted) guideServices.access = services_.access;
  const QPointer<KVScrollCaptureController> self(this);
  axGuide_ = std::make_unique<ScrollAXGuideController>(
      model->captured.screen,
      [self] {
        if (self) self->accessibilityGuideEnded(true);
      },
      [self] {
        if (self) self->accessibilityGuideEnded(false);
      },
      restartHint, kRestartHintAfterPolls, std::move(guideServices));
  emit accessibilityGuideChanged();
  axGuide_->show();
  log(KVLogLevel::info, QStringLiteral("滚动截图自动滚动：辅助功能未授权/未生效，进入引导流程（restartHint=%1）")
                            .arg(restartHint ? QStringLiteral("true") : QStringLiteral("false")));
}

void KVScrollCaptureController::accessibilityGuideEnded(bool granted) {
  if (!axGuide_) return;
  axGuide_->close();
  axGuide_.reset();
  emit accessibilityGuideChanged();
  restoreAfterGuide();
  log(KVLogLevel::info, QStringLiteral("滚动截图辅助功能引导结束（granted=%1）")
                            .arg(granted ? QStringLiteral("true") : QStringLiteral("false")));
  if (granted) startAutoScroll();
}

void KVScrollCaptureController::restoreAfterGuide() {
  if (!model || model->subState() != SubState::scrolling) return;
  if (services_.setOverlayShown) services_.setOverlayShown(true);
  if (previewPanel_ && model->selection()) {
    previewPanel_->place(*model->selection(), false);
    previewPanel_->orderAboveOverlay();
  }
  if (services_.refocus) services_.refocus();
  updatePassThrough();
  if (scroll_->phase() == Phase::capturing) schedulePause();
}

}  // namespace kelvane
