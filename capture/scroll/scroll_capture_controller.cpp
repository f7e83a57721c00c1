#include "scroll_capture_controller.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cmath>

#include "l10n.h"
#include "log.h"
#include "overlay_model.h"
#include "preferences.h"
#include "private_folder.h"
#include "scroll_preview_panel.h"
#include "scroll_stitcher.h"
#include "serial_queue.h"

namespace kelvane {

namespace {

using Phase = ScrollCaptureModel::Phase;
using Hint = ScrollCaptureModel::HintOverride;
using Kind = KVScrollStitchOutcome::Kind;
using SubState = KVOverlayModel::SubState;

void log(KVLogLevel level, const QString& message) { appLog(level, message, QStringLiteral("screenshot")); }

bool running(Phase phase) { return phase == Phase::capturing || phase == Phase::paused || phase == Phase::bottom; }

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

}  // namespace

QString makeScrollDumpDirectory() {
  if (!Preferences::standard().boolean(QStringLiteral("ai.kelvane.scrollDump")).value_or(false)) return {};
  const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                             .filePath(QStringLiteral("Kelvane/scrolldump-%1").arg(QDateTime::currentSecsSinceEpoch()));
  // Frames hold whatever was on the screen: only this user may read them. A folder that cannot be
  // made is not fatal; the frames are then simply not written.
  (void)ensurePrivateFolder(folder);
  log(KVLogLevel::info, QStringLiteral("滚动截图帧转储已开启：") + folder);
  return folder;
}

KVScrollCaptureController::KVScrollCaptureController(KVOverlayModel& overlay, ScrollCaptureServices services,
                                                     std::function<void(const QImage&)> onSaveRequest,
                                                     std::function<void()> onCloseAll)
    : services_(std::move(services)),
      scroll_(std::make_shared<ScrollCaptureModel>()),
      onSaveRequest_(std::move(onSaveRequest)),
      onCloseAll_(std::move(onCloseAll)),
      stitcher_(std::make_shared<KVScrollStitcher>(services_.maxHeightPx, services_.maxBytes)) {
  model = &overlay;
  scroll_->controller = this;
  if (!services_.stitchQueue) {
    ownQueue_ = std::make_unique<SerialQueue>("ai.kelvane.scroll.stitch");
    services_.stitchQueue = [queue = ownQueue_.get()](std::function<void()> job) { queue->async(std::move(job)); };
  }
  if (!services_.toMain) {
    services_.toMain = [this](std::function<void()> job) {
      // Dropped when the controller is gone by the time the event loop gets to it.
      QMetaObject::invokeMethod(this, std::move(job), Qt::QueuedConnection);
    };
  }
  if (!services_.scheduler) services_.scheduler = &Scheduler::system();
}

KVScrollCaptureController::~KVScrollCaptureController() {
  teardown();
  // The queue finishes what it holds before it goes; its results find the controller gone.
  ownQueue_.reset();
}

Scheduler::TaskId KVScrollCaptureController::later(std::chrono::milliseconds delay, std::function<void()> work) {
  return services_.scheduler->schedule(delay, [self = QPointer<KVScrollCaptureController>(this), work] {
    if (self) work();
  });
}

void KVScrollCaptureController::cancelTask(std::optional<Scheduler::TaskId>& task) {
  if (task) services_.scheduler->cancel(*task);
  task.reset();
}

void KVScrollCaptureController::start() {
  if (!model || !model->selection()) return;
  KVOverlayModel& overlay = *model;
  overlay.setTool(std::nullopt);
  overlay.resetAnnotations();
  overlay.directAction.reset();
  overlay.setScrollSession(scroll_);
  overlay.setSubState(SubState::scrolling);
  maskBackdrop();

  const QPointer<KVScrollCaptureController> self(this);
  if (services_.monitor) {
    PointerWatch::Handlers handlers;
    handlers.wheel = [self](double dx, double dy) {
      if (self) self->handleScrollWheel(dx, dy, true);
    };
    handlers.fineWheel = [self](double dx, double dy) {
      if (self) self->handleScrollWheel(dx, dy, false);
    };
    handlers.moved = [self] {
      if (self) self->updatePassThrough();
    };
    handlers.leftReleased = [self] {
      if (self) self->handleMouseUp();
    };
    monitor_ = services_.monitor(std::move(handlers));
  }
  connections_.push_back(
      connect(&overlay, &KVOverlayModel::selectionChanged, this, &KVScrollCaptureController::selectionChanged));
  connections_.push_back(
      connect(scroll_.get(), &ScrollCaptureModel::phaseChanged, this, &KVScrollCaptureController::updatePassThrough));
  updatePassThrough();
  if (services_.refocus) services_.refocus();
  showPreviewPanel();
  scheduleBaseline();

  const QRectF selection = *overlay.selection();
  log(KVLogLevel::info, QStringLiteral("滚动截图进入待命（选区 %1×%2pt）")
                            .arg(qRound(selection.width()))
                            .arg(qRound(selection.height())));
  if (services_.announce) services_.announce(text("desktop.screenshot.scroll.hint.armed"));
}

void KVScrollCaptureController::teardown() {
  monitor_.reset();
  for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
  connections_.clear();
  cancelTask(captureDebounce_);
  cancelTask(pauseWork_);
  cancelTask(baselineWork_);
  teardownAuto();
  scroll_->setAutoScrolling(false);
  previewPanel_.reset();
  unmaskBackdrop();
  if (passThroughShown_ && services_.setPassThrough) services_.setPassThrough(std::nullopt, false);
  passThroughShown_.reset();
}

void KVScrollCaptureController::handleKeyDown(const OverlayKey& key) {
  const Phase phase = scroll_->phase();
  switch (key.code) {
    case OverlayKey::Code::escape:
      if (scroll_->autoScrolling()) return stopAutoScroll();
      if (phase == Phase::review) return scroll_->setUnsavedBubbleVisible(!scroll_->unsavedBubbleVisible());
      return exitToAnnotate();
    case OverlayKey::Code::returnKey:
    case OverlayKey::Code::enter:
      if (running(phase)) return finish();
      if (phase == Phase::review) return confirmReview();
      return scroll_->flashHint();
    case OverlayKey::Code::other: break;
  }
  const bool plainS =
      key.characters == QLatin1String("s") && !key.ctrl && !key.shift && !key.altOrMeta && !key.capsLock;
  if (!plainS) return;
  if (running(phase)) return finish();
  if (phase == Phase::armed) exitToAnnotate();
}

void KVScrollCaptureController::cancel() {
  if (scroll_->phase() == Phase::review) return scroll_->setUnsavedBubbleVisible(!scroll_->unsavedBubbleVisible());
  exitToAnnotate();
}

void KVScrollCaptureController::toggleAuto() {
  if (scroll_->autoScrolling()) return stopAutoScroll();
  startAutoScroll();
}

void KVScrollCaptureController::finish() {
  if (isCompleting_ || scroll_->statsSegments() < 1 || !running(scroll_->phase())) return;
  stopAutoScroll();
  isCompleting_ = true;
  cancelTask(captureDebounce_);
  cancelTask(pauseWork_);
  const QPointer<KVScrollCaptureController> self(this);
  // The queue is serial: the compose follows every append already queued.
  services_.stitchQueue([stitcher = stitcher_, toMain = services_.toMain, self] {
    QImage image = stitcher->compose();
    QImage review = image.isNull() ? QImage() : makeReviewImage(image);
    toMain([self, image, review] {
      if (self) self->presentReview(image, review);
    });
  });
}

void KVScrollCaptureController::presentReview(const QImage& image, const QImage& review) {
  isCompleting_ = false;
  if (!model || model->subState() != SubState::scrolling) return;
  if (image.isNull()) {
    log(KVLogLevel::error, QStringLiteral("滚动截图合成失败"));
    return exitToAnnotate();
  }
  fullImage_ = image;
  scroll_->setReview(review, QSizeF(image.size()));
  scroll_->setPhase(Phase::review);
  monitor_.reset();
  previewPanel_.reset();
  // The review card is drawn by the overlay, also over the selection: the hole closes.
  unmaskBackdrop();
  updatePassThrough();
  if (services_.refocus) services_.refocus();
  if (pendingMaxToast_) {
    pendingMaxToast_ = false;
    showToast(ScrollCaptureModel::ToastKind::maxReached);
  }
  log(KVLogLevel::info, QStringLiteral("滚动截图完成拼接：%1×%2px · %3 段")
                            .arg(image.width())
                            .arg(image.height())
                            .arg(scroll_->statsSegments()));
  if (services_.announce)
    services_.announce(
        l10n::localizedString(QStringLiteral("desktop.screenshot.scroll.preview.stats"),
                              {scrollHeightText(image.height()), QString::number(scroll_->statsSegments())}));
}

void KVScrollCaptureController::saveResult() {
  if (fullImage_.isNull() || !model) return;
  const std::shared_ptr<ScrollCaptureController> keep = model->scrollController;
  const QImage image = fullImage_;
  const auto save = onSaveRequest_;
  teardown();
  model->setScrollSession(nullptr);
  model->scrollController.reset();
  if (save) save(image);
}

void KVScrollCaptureController::pinResult() {
  if (fullImage_.isNull() || !model) return;
  const std::shared_ptr<ScrollCaptureController> keep = model->scrollController;
  const double scale = services_.scale ? services_.scale() : 1.0;
  const QRectF area = services_.availableArea ? services_.availableArea() : QRectF();
  if (services_.pin) services_.pin(fullImage_, pinRect(QSizeF(fullImage_.size()), scale, area));
  closeAll();
}

void KVScrollCaptureController::confirmReview() {
  if (fullImage_.isNull()) return;
  const std::shared_ptr<ScrollCaptureController> keep = model ? model->scrollController : nullptr;
  const QImage image = fullImage_;
  const auto copy = services_.copy;
  closeAll();
  if (copy) copy(image);
}

void KVScrollCaptureController::closeAll() {
  const std::shared_ptr<ScrollCaptureController> keep = model ? model->scrollController : nullptr;
  const auto close = onCloseAll_;
  teardown();
  if (model) {
    model->setScrollSession(nullptr);
    model->scrollController.reset();
  }
  if (close) close();
}

void KVScrollCaptureController::exitToAnnotate() {
  if (!model) return closeAll();
  const std::shared_ptr<ScrollCaptureController> keep = model->scrollController;
  teardown();
  model->setScrollSession(nullptr);
  model->setSubState(SubState::annotating);
  model->scrollController.reset();
  if (services_.refocus) services_.refocus();
  log(KVLogLevel::info, QStringLiteral("滚动截图退回就地标注态"));
}

void KVScrollCaptureController::maskBackdrop() {
  if (!model || !model->selection() || !services_.setBackdropHole) return;
  services_.setBackdropHole(*model->selection());
}

void KVScrollCaptureController::unmaskBackdrop() {
  if (services_.setBackdropHole) services_.setBackdropHole(std::nullopt);
}

void KVScrollCaptureController::selectionChanged() {
  if (scroll_->phase() != Phase::armed || !model || !model->selection()) return;
  maskBackdrop();
  // While the permission guide is up the card stays hidden; it is placed again when the guide ends.
  if (previewPanel_ && !axGuide_) previewPanel_->place(*model->selection(), true);
  updatePassThrough();
  scheduleBaseline();
}

std::optional<QRectF> KVScrollCaptureController::passThroughRect() const {
  if (!model || !model->selection()) return std::nullopt;
  const QRectF selection = *model->selection();
  const Phase phase = scroll_->phase();
  if (running(phase)) return selection;
  if (phase != Phase::armed) return std::nullopt;
  const QRectF inner = selection.adjusted(kPassThroughInset, kPassThroughInset, -kPassThroughInset, -kPassThroughInset);
  if (inner.width() <= 0 || inner.height() <= 0) return std::nullopt;
  return inner;
}

void KVScrollCaptureController::updatePassThrough() {
  if (!model || axGuide_) return;
  if (previewPanel_ && services_.pointer) previewPanel_->updateHover(services_.pointer());
  if (!services_.setPassThrough) return;
  // The overlay's input region does the per-point test: the pointer reaches the page below
  // exactly inside the area, so the area is handed over only when it changes.
  const std::optional<QRectF> area = passThroughRect();
  const std::pair<std::optional<QRectF>, bool> wanted{area, scroll_->autoScrolling() && area.has_value()};
  if (passThroughShown_ == wanted) return;
  passThroughShown_ = wanted;
  services_.setPassThrough(wanted.first, wanted.second);
}

void KVScrollCaptureController::handleScrollWheel(double dx, double dy, bool wholeClick) {
  // Our own clicks come back through the same watch as whole clicks: each is taken off the record
  // first. A touchpad's or a fine wheel's step is never one of ours, even one that comes a moment
  // before ours: it is the user's.
  if (wholeClick && std::abs(dy) > std::abs(dx) && claimOwnWheelEvent(dy < 0)) return;
  if (!model || model->subState() != SubState::scrolling) return;
  const Phase phase = scroll_->phase();
  if (phase == Phase::review || isCompleting_ || axGuide_ || !model->selection()) return;
  if (!services_.pointer || !model->selection()->contains(services_.pointer())) return;
  if (!(std::abs(dy) > std::abs(dx) && std::abs(dy) > 0.05)) return;
  // The user's own scrolling always takes over.
  if (scroll_->autoScrolling()) stopAutoScroll();
  if (phase != Phase::armed || dy < 0) wheelClicks_ -= dy;
  if (dy > 0) {
    lastGestureDown_ = false;
    if (phase == Phase::armed) return scroll_->flashHint();
    showUpReviewHint();
  } else {
    lastGestureDown_ = true;
    clearUpReviewHint();
    if (phase == Phase::armed) {
      beginCapturing();
    } else if (phase == Phase::paused) {
      scroll_->setPhase(Phase::capturing);
      scroll_->setHintOverride(std::nullopt);
    } else {
      scroll_->setHintOverride(std::nullopt);
    }
  }
  schedulePause();
  requestCapture();
}

void KVScrollCaptureController::beginCapturing() {
  scroll_->setPhase(Phase::capturing);
  grabFrame();
  if (services_.announce) services_.announce(text("desktop.screenshot.scroll.hint.capturing"));
}

void KVScrollCaptureController::showUpReviewHint() {
  scroll_->setHintOverride(Hint::upReview);
  const int token = ++upHintToken_;
  later(kUpHint, [this, token] {
    if (upHintToken_ == token && scroll_->hintOverride() == Hint::upReview) scroll_->setHintOverride(std::nullopt);
  });
}

void KVScrollCaptureController::clearUpReviewHint() {
  if (scroll_->hintOverride() == Hint::upReview) scroll_->setHintOverride(std::nullopt);
}

void KVScrollCaptureController::schedulePause() {
  cancelTask(pauseWork_);
  pauseWork_ = later(kIdlePause, [this] {
    pauseWork_.reset();
    if (scroll_->phase() != Phase::capturing) return;
    scroll_->setPhase(Phase::paused);
    if (services_.announce) services_.announce(text("desktop.screenshot.scroll.hint.paused"));
  });
}

void KVScrollCaptureController::requestCapture() {
  const double now = services_.mediaTime ? services_.mediaTime() : 0;
  // The trailing grab follows every request, also one served at once: the wheel event is seen
  // here when it is sent, and the page may repaint only after a grab made at once, which would
  // leave the burst's last scroll out.
  cancelTask(captureDebounce_);
  scheduleLook();
  if (now - lastCaptureAt_ > kCaptureThrottle) grabFrame();
}

namespace {

// One frame through the stitcher, on the stitch queue, with its dump when asked for.
template <class Result>
Result stitchFrame(KVScrollStitcher& stitcher, const QImage& frame, bool down, std::optional<int> expectedShift,
                   std::optional<int> wheelShift, const QString& dumpDirectory, int dumpNumber) {
  Result result;
  result.down = down;
  if (frame.isNull()) {
    log(KVLogLevel::warn, QStringLiteral("滚动截图抓帧失败（窗口图像为空）"));
  } else {
    const KVScrollStitchOutcome outcome = stitcher.append(frame, down, expectedShift, wheelShift);
    result.kind = outcome.kind;
    if (outcome.kind == Kind::deferred || outcome.kind == Kind::mismatch)
      log(KVLogLevel::info, QStringLiteral("滚动截图匹配失败诊断：") + stitcher.lastFailDiag());
    if (outcome.kind == Kind::appended) result.thumb = KVScrollCaptureController::makeSegmentThumbnail(outcome.slice);
    if (!dumpDirectory.isEmpty()) {
      const QString name = QString::asprintf("frame-%04d-%s.png", dumpNumber, outcomeWord(outcome.kind));
      QFile file(QDir(dumpDirectory).filePath(name));
      // Failures to write a dump are of no consequence to the capture.
      if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        frame.save(&file, "PNG");
      }
    }
  }
  result.totalHeight = stitcher.totalHeight();
  result.segmentCount = stitcher.segmentCount();
  result.reachedLimit = stitcher.reachedLimit();
  result.referenceGeneration = stitcher.referenceGeneration();
  result.docTop = stitcher.lastDocTop();
  return result;
}

}  // namespace

void KVScrollCaptureController::scheduleBaseline() {
  cancelTask(baselineWork_);
  baseline_ = {};
  baselineWork_ = later(kBaselineDelay, [this] {
    baselineWork_.reset();
    if (scroll_->phase() != Phase::armed || !model || !model->selection() || !services_.grab) return;
    const QRectF selection = *model->selection();
    const QPointer<KVScrollCaptureController> self(this);
    services_.stitchQueue([grab = services_.grab, toMain = services_.toMain, self, selection] {
      QImage frame = grab(selection);
      toMain([self, selection, frame] {
        if (!self || self->scroll_->phase() != Phase::armed || !self->model || self->model->selection() != selection)
          return;
        self->baseline_ = {selection, frame};
      });
    });
  });
}

void KVScrollCaptureController::grabFrame() {
  if (!model || !model->selection() || model->subState() != SubState::scrolling) return;
  if (!running(scroll_->phase()) || isCompleting_ || axGuide_) return;
  if (captureInFlight_) {
    pendingCapture_ = true;
    return;
  }
  captureInFlight_ = true;
  lastCaptureAt_ = services_.mediaTime ? services_.mediaTime() : 0;
  const QRectF selection = *model->selection();
  const bool down = lastGestureDown_;
  // While the capture scrolls by itself the stitcher is told how far the page should have moved
  // since its reference frame.
  std::optional<int> expectedShift;
  if (scroll_->autoScrolling()) {
    const double scale = services_.scale ? services_.scale() : 1.0;
    expectedShift = int(std::lround(scale * (autoPostedTotal_ - autoPostedAtReference_)));
  }
  const double postedTotal = autoPostedTotal_;
  const long long clicksTotal = autoClicksTotal_;
  // Where the user's clicks since the reference should have moved the page, once a matched frame
  // told how far a click goes.
  std::optional<int> wheelShift;
  if (!expectedShift && pixelsPerWheelClick_ > 0)
    wheelShift = int(std::lround((wheelClicks_ - wheelClicksAtReference_) * pixelsPerWheelClick_));
  const double wheelClicks = wheelClicks_;
  // The page as it stood before the first scroll: the event that began the capture has usually
  // moved it already by the time the first grab reads the screen.
  QImage baseline;
  if (!baseline_.second.isNull() && baseline_.first == selection) baseline = baseline_.second;
  baseline_ = {};
  const QString dumpDirectory = services_.dumpDirectory;
  const int dumpNumber = dumpSeq_;
  if (!dumpDirectory.isEmpty()) dumpSeq_ += baseline.isNull() ? 1 : 2;
  const QPointer<KVScrollCaptureController> self(this);
  services_.stitchQueue([grab = services_.grab, stitcher = stitcher_, toMain = services_.toMain, self, selection, down,
                         dumpDirectory, dumpNumber, baseline, expectedShift, wheelShift, postedTotal, clicksTotal,
                         wheelClicks] {
    std::vector<StitchResult> results;
    int number = dumpNumber;
    if (!baseline.isNull())
      results.push_back(
          stitchFrame<StitchResult>(*stitcher, baseline, down, std::nullopt, std::nullopt, dumpDirectory, number++));
    const QImage frame = grab ? grab(selection) : QImage();
    results.push_back(
        stitchFrame<StitchResult>(*stitcher, frame, down, expectedShift, wheelShift, dumpDirectory, number));
    for (StitchResult& result : results) {
      result.postedTotal = postedTotal;
      result.clicksTotal = clicksTotal;
      result.wheelClicks = wheelClicks;
    }
    // The picture taken while armed came before any click.
    if (results.size() == 2) results.front().wheelClicks = 0;
    toMain([self, results] {
      if (self) self->handleOutcomes(results);
    });
  });
}

void KVScrollCaptureController::handleOutcomes(const std::vector<StitchResult>& results) {
  captureInFlight_ = false;
  // The next grab measures from the reference these frames left.
  for (const StitchResult& result : results) followReference(result);
  if (pendingCapture_) {
    pendingCapture_ = false;
    // While the capture scrolls by itself the grab asked for was one of its own, which plans its
    // next look itself: no trailing look of the wheel's.
    if (scroll_->autoScrolling())
      grabFrame();
    else
      requestCapture();
  }
  for (const StitchResult& result : results) handleOutcome(result);
  // One grab, one decision of automatic scrolling: a grab that stitched the armed picture and the
  // frame after it counts as appended when either was.
  if (results.empty() || !scroll_->autoScrolling()) return;
  const bool anyAppended = std::any_of(results.begin(), results.end(),
                                       [](const StitchResult& result) { return result.kind == Kind::appended; });
  autoStep(anyAppended ? Kind::appended : results.back().kind);
}

void KVScrollCaptureController::handleOutcome(const StitchResult& result) {
  if (!model || model->subState() != SubState::scrolling || isCompleting_) return;
  const Phase phase = scroll_->phase();
  switch (result.kind) {
    case Kind::unchanged:
      deferredLooks_ = 0;
      if (result.down && (phase == Phase::capturing || scroll_->autoScrolling()) && ++bottomTickCount_ > 5)
        reachBottom();
      break;
    case Kind::rewound: bottomTickCount_ = 0; break;
    case Kind::deferred:
      log(KVLogLevel::info, QStringLiteral("滚动截图单帧匹配失败（暂缓，观察下一帧）"));
      // A frame caught while the page was still moving: one more look once it has settled, so the
      // last scroll of a burst is not left waiting for the next wheel event (a few looks in a row at
      // most, for a page whose content keeps moving on its own).
      if (deferredLooks_ < kDeferredLooks && lookAgainIfIdle()) ++deferredLooks_;
      break;
    case Kind::mismatch:
      if (!result.down) break;
      bottomTickCount_ = 0;
      ++mismatchRunCount_;
      log(KVLogLevel::info, QStringLiteral("滚动截图失配丢帧（连续 %1 次）").arg(mismatchRunCount_));
      if (scroll_->autoScrolling()) break;
      showToast(ScrollCaptureModel::ToastKind::mismatch);
      if (mismatchRunCount_ >= 3 && phase == Phase::capturing) {
        scroll_->setPhase(Phase::paused);
        scroll_->setHintOverride(Hint::fixedHeader);
        cancelTask(pauseWork_);
      }
      break;
    case Kind::appended:
      bottomTickCount_ = 0;
      mismatchRunCount_ = 0;
      deferredLooks_ = 0;
      if (phase == Phase::paused || phase == Phase::bottom) {
        scroll_->setPhase(Phase::capturing);
        scroll_->setHintOverride(std::nullopt);
      }
      scroll_->setStats(result.totalHeight, result.segmentCount);
      // The page moved since the last picture and may still be moving (an animated scroll, a slow
      // repaint): one more look a moment later, until a picture comes back unchanged.
      lookAgainIfIdle();
      if (!result.thumb.isNull()) {
        const QUuid id = QUuid::createUuid();
        scroll_->appendSegment({id, result.thumb, result.thumb.height() / 2.0});
        flashSegment(id);
      }
      if (result.reachedLimit && !isCompleting_) {
        pendingMaxToast_ = true;
        log(KVLogLevel::info, QStringLiteral("滚动截图达最大长度上限，自动完成"));
        finish();
      }
      break;
  }
}

void KVScrollCaptureController::scheduleLook() {
  captureDebounce_ = later(kDebounce, [this] {
    captureDebounce_.reset();
    grabFrame();
  });
}

bool KVScrollCaptureController::lookAgainIfIdle() {
  if (scroll_->autoScrolling() || captureDebounce_ || captureInFlight_ || pendingCapture_) return false;
  scheduleLook();
  return true;
}

void KVScrollCaptureController::reachBottom() {
  scroll_->setPhase(Phase::bottom);
  scroll_->bounceBottom();
  cancelTask(pauseWork_);
  if (services_.announce) services_.announce(text("desktop.screenshot.scroll.hint.bottom"));
}

void KVScrollCaptureController::flashSegment(const QUuid& id) {
  scroll_->setFlashSegmentID(id);
  const int token = ++flashClearToken_;
  later(kFlash, [this, token] {
    if (flashClearToken_ == token) scroll_->setFlashSegmentID(std::nullopt);
  });
}

void KVScrollCaptureController::showToast(ScrollCaptureModel::ToastKind kind) {
  scroll_->setToast(kind);
  const int token = ++toastToken_;
  later(kToast, [this, token] {
    if (toastToken_ == token) scroll_->setToast(std::nullopt);
  });
}

void KVScrollCaptureController::handleMouseUp() {
  if (!services_.pointer || axGuide_) return;
  if (handlePanelClick()) return;
  if (scroll_->autoScrolling() && model && model->selection() && model->selection()->contains(services_.pointer()))
    stopAutoScroll();
  const std::optional<QRectF> area = passThroughRect();
  if (!area || !area->contains(services_.pointer())) return;
  // The click went to the window below, which may have taken the focus: the overlay takes the
  // keyboard back so that Esc and Return still reach the capture.
  later(kRefocus, [this] {
    if (model && model->subState() == SubState::scrolling && services_.refocus) services_.refocus();
    // The overlay came to the front: the preview panel goes back above it.
    if (previewPanel_) previewPanel_->orderAboveOverlay();
  });
}

void KVScrollCaptureController::showPreviewPanel() {
  if (!services_.makePreviewPanel || !model || !model->selection()) return;
  const QPointer<KVScrollCaptureController> self(this);
  ScrollPreviewActions actions;
  actions.onComplete = [self] {
    if (self) self->finish();
  };
  actions.onCancel = [self] {
    if (self) self->cancel();
  };
  actions.onToggleAuto = [self] {
    if (self) self->toggleAuto();
  };
  previewPanel_ = services_.makePreviewPanel(scroll_, std::move(actions));
  if (!previewPanel_) return;
  previewPanel_->place(*model->selection(), false);
  previewPanel_->orderAboveOverlay();
}

bool KVScrollCaptureController::handlePanelClick() {
  if (!previewPanel_ || !previewPanel_->isPassThrough() || scroll_->phase() == Phase::review) return false;
  switch (previewPanel_->hitTest(services_.pointer())) {
    case ScrollPanelHit::none: return false;
    case ScrollPanelHit::card:
      if (scroll_->statsSegments() > 0) finish();
      return true;
    case ScrollPanelHit::close: cancel(); return true;
    case ScrollPanelHit::autoToggle: toggleAuto(); return true;
  }
  return false;
}

QImage KVScrollCaptureController::makeReviewImage(const QImage& image) {
  if (image.isNull()) return {};
  if (image.width() <= kReviewWidth) return image;
  const int height = std::max(1, int(std::lround(double(kReviewWidth) / image.width() * image.height())));
  return image.scaled(kReviewWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage KVScrollCaptureController::makeSegmentThumbnail(const QImage& slice) {
  if (slice.isNull() || slice.width() <= 0) return {};
  const int height = std::max(1, int(std::lround(double(kThumbPixels) / slice.width() * slice.height())));
  QImage thumb = slice.scaled(kThumbPixels, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // 124 points wide on any screen.
  thumb.setDevicePixelRatio(2.0);
  return thumb;
}

QRectF KVScrollCaptureController::pinRect(QSizeF pixels, double scale, const QRectF& area) {
  const double s = scale > 0 ? scale : 1.0;
  const QSizeF points = pixels / s;
  double k = std::min((area.width() - 80) / points.width(), (area.height() * 0.7) / points.height());
  k = std::min(k, 1.0);
  const QSizeF size(std::max(2.0, points.width() * k), std::max(2.0, points.height() * k));
  return QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

}  // namespace kelvane
