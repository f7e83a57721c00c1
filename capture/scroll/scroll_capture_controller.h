// One scrolling capture, from the overlay's scroll action to the long image: it arms over the
// overlay's selection (annotations dropped, a hole through the frozen backdrop, the pass-through
// area), follows the user's wheel inside the selection, grabs the selection from the windows below
// the overlay at most every 0.14 s with a trailing grab 0.09 s after the last wheel event, stitches
// each frame on its own serial queue and turns each outcome into phase, hints, statistics,
// thumbnails and toasts; Return, Enter or S compose the long image for review, from where it is
// saved, pinned or copied; Esc goes back to annotating the same selection.
//
// Main thread only, except the grab and the stitcher, which live on the stitch queue. Every
// delayed or queued piece of work holds the controller weakly and does nothing once it is gone.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "capture_neighbours.h"
#include "clock.h"
#include "screenshot_controller.h"
#include "scroll_ax_guide.h"
#include "scroll_capture_desktop.h"
#include "scroll_capture_model.h"
#include "scroll_preview_card.h"
#include "scroll_stitcher.h"
#include "synthetic_wheel.h"

class QScreen;

namespace kelvane {

class KVScrollStitcher;
class ScrollPreviewPanelController;
class SerialQueue;

// What the controller calls outside itself; tests pass fakes.
struct ScrollCaptureServices {
  Scheduler* scheduler = nullptr;
  // Seconds of a steady clock (the throttle of grabs).
  std::function<double()> mediaTime;
  // The pointer in overlay points.
  std::function<QPointF()> pointer;
  // The selection's pixels from the windows below the overlay, in device pixels; null when they
  // cannot be had. Runs on the stitch queue.
  std::function<QImage(const QRectF& selection)> grab;
  // The overlay window: the hole through its backdrop (none: whole again), the area where the
  // pointer reaches the windows below (none: nowhere; `everywhere`: the whole overlay), taking the
  // keyboard again.
  std::function<void(std::optional<QRectF>)> setBackdropHole;
  std::function<void(std::optional<QRectF> area, bool everywhere)> setPassThrough;
  std::function<void()> refocus;
  // Watches the user's wheel and clicks on the whole desktop.
  std::function<std::unique_ptr<PointerWatch>(PointerWatch::Handlers)> monitor;
  // The long image on the clipboard as PNG; false when it could not (already told to the user).
  std::function<bool(const QImage&)> copy;
  // Pins the image over a rectangle of the desktop (Qt's global points).
  std::function<void(const QImage&, const QRectF&)> pin;
  // The overlay screen's available area (global points) and its pixel scale.
  std::function<QRectF()> availableArea;
  std::function<double()> scale;
  std::function<void(const QString&)> announce;
  // Where grabbed frames are written for diagnosis; empty when they are not.
  QString dumpDirectory;
  // The stitcher's limits.
  int maxHeightPx = 30000;
  std::int64_t maxBytes = 536870912;
  // Runs work on the stitch queue and brings results back to the main thread; the live ones use a
  // SerialQueue and the event loop.
  std::function<void(std::function<void()>)> stitchQueue;
  std::function<void(std::function<void()>)> toMain;
  // The live preview panel beside the selection, with the card's three actions; none in tests of
  // the flow that run without windows.
  std::function<std::unique_ptr<ScrollPreviewPanelController>(std::shared_ptr<ScrollCaptureModel>,
                                                              ScrollPreviewActions)>
      makePreviewPanel;

  // Automatic scrolling: may the program post wheel clicks; moving the pointer to a point of the
  // overlay (points); one wheel click (down or up) to the window under the pointer, false when it
  // could not be sent; hiding and showing the overlay window while the permission guide is up; the
  // guide's own services (its scheduler and access checks default to the ones above).
  SyntheticInputAccess access;
  std::function<bool(QPointF)> warpPointer;
  std::function<bool(bool down)> postWheelClick;
  std::function<void(bool shown)> setOverlayShown;
  ScrollAXGuideServices guide;

  // Over the overlay window and desktop of `surface` (may be null in tests of the flow).
  static ScrollCaptureServices live(KVOverlaySurface* surface);
};

// The program's scrolling capture over an overlay; none, after a toast, in a Wayland session, where
// nothing below the overlay can be read. `save` gets the long image and the overlay's screen.
std::shared_ptr<ScrollCaptureController> makeLiveScrollCapture(KVOverlayModel& model, KVOverlaySurface* surface,
                                                               std::function<void(const QImage&, QScreen*)> save,
                                                               std::function<void()> closeAll);

// The folder grabbed frames go to when the preference "ai.kelvane.scrollDump" is on (created with
// owner-only access under the cache folder); empty otherwise.
QString makeScrollDumpDirectory();

class KVScrollCaptureController : public QObject, public ScrollCaptureController {
  Q_OBJECT

 public:
  static constexpr double kCaptureThrottle = 0.14;
  static constexpr std::chrono::milliseconds kDebounce{90};
  // Looks taken in a row after frames refused as caught mid-scroll.
  static constexpr int kDeferredLooks = 3;
  static constexpr std::chrono::milliseconds kIdlePause{2000};
  static constexpr std::chrono::milliseconds kUpHint{1600};
  static constexpr std::chrono::milliseconds kToast{4000};
  static constexpr std::chrono::milliseconds kFlash{270};
  static constexpr std::chrono::milliseconds kRefocus{50};
  static constexpr std::chrono::milliseconds kBaselineDelay{150};
  static constexpr double kPassThroughInset = 14;
  static constexpr int kReviewWidth = 1400;
  static constexpr int kThumbPixels = 248;

  KVScrollCaptureController(KVOverlayModel& overlay, ScrollCaptureServices services,
                            std::function<void(const QImage&)> onSaveRequest, std::function<void()> onCloseAll);
  ~KVScrollCaptureController() override;

  ScrollCaptureModel& scroll() { return *scroll_; }
  const std::shared_ptr<ScrollCaptureModel>& scrollModel() const { return scroll_; }

  // ScrollCaptureController
  void start() override;
  void teardown() override;
  void handleKeyDown(const OverlayKey& key) override;

  // What the preview card and the review panel call.
  void finish();
  void cancel();
  void saveResult();
  void pinResult();
  void closeAll();
  void confirmReview();
  void exitToAnnotate();
  // The preview card's automatic-scrolling button: stops automatic scrolling when it runs, else
  // starts it.
  void toggleAuto();

  // The user's pointer, from the input monitor.
  // `wholeClick`: a wheel's click (buttons 4 to 7), which may be one of ours coming back; else a
  // touchpad's or a fine wheel's scroll step, always the user's.
  void handleScrollWheel(double dx, double dy, bool wholeClick);
  void handleMouseUp();
  void updatePassThrough();

  // The area where the pointer reaches the page below, in overlay points; none when nowhere.
  std::optional<QRectF> passThroughRect() const;
  bool isCompleting() const { return isCompleting_; }
  bool captureInFlight() const { return captureInFlight_; }
  bool pendingCapture() const { return pendingCapture_; }
  int bottomTickCount() const { return bottomTickCount_; }
  int mismatchRunCount() const { return mismatchRunCount_; }
  const QImage& fullImage() const { return fullImage_; }
  // The picture of the selection taken while armed is there.
  bool hasBaseline() const { return !baseline_.second.isNull(); }

  // Automatic scrolling (scroll_capture_auto.cpp): the capture scrolls the page itself in steps
  // of wheel clicks at a steady speed, grabs after each step has settled, retries and rolls back
  // when a frame cannot be matched, and stops at the bottom, on the user's own scrolling or a
  // click inside the selection, on Esc and when the capture finishes.
  static constexpr std::chrono::milliseconds kAutoFirstTick{50};
  static constexpr std::chrono::milliseconds kAutoSettleDelay{300};
  static constexpr std::chrono::milliseconds kAutoRetryDelay{250};
  static constexpr std::chrono::milliseconds kAutoHealDelay{450};
  static constexpr double kAutoTickRate = 60;
  // A wheel's whole click in the direction of one of our clicks not yet seen is that click (a
  // touchpad's or fine wheel's step never is). Every click posted comes back through the pointer
  // watch, however long this program was held up before it read it (a busy or loaded machine holds
  // the event loop for seconds); a record older than this is a click that never came back.
  static constexpr double kOwnEventWindow = 30;
  // How far one click is thought to move the page before a stitched frame has told.
  static constexpr double kInitialPointsPerClick = 50;
  static constexpr int kAutoHealRounds = 6;
  // Frames refused as caught mid-scroll looked at again in a row, each after the settle delay,
  // before a further one counts as a failed grab.
  static constexpr int kAutoDeferredLooks = 6;
  static constexpr int kRestartHintAfterPolls = 8;
  void startAutoScroll();
  void stopAutoScroll();
  void autoStep(KVScrollStitchOutcome::Kind outcome);
  double autoSpeed() const { return autoSpeed_; }
  double autoStepTarget() const { return autoStepTarget_; }
  double autoPostedTotal() const { return autoPostedTotal_; }
  double pointsPerClick() const { return pointsPerClick_; }
  // How far one click of the user's wheel moves the page, in pixels, learnt from matched frames;
  // 0 until one told.
  double pixelsPerWheelClick() const { return pixelsPerWheelClick_; }
  int autoRetryCount() const { return autoRetryCount_; }
  int autoHealCycles() const { return autoHealCycles_; }
  int autoDeferredLooks() const { return autoDeferredLooks_; }
  bool autoPausedForRetry() const { return autoPausedForRetry_; }
  bool autoSettling() const { return autoSettling_; }
  bool axOnlyProbation() const { return axOnlyProbation_; }
  ScrollAXGuideController* axGuide() const { return axGuide_.get(); }
  // The live preview panel while the capture is armed or running.
  ScrollPreviewPanelController* previewPanel() const { return previewPanel_.get(); }

  // The reduced copy shown in review: at most `kReviewWidth` pixels wide.
  static QImage makeReviewImage(const QImage& image);
  // A slice's thumbnail, 248 pixels wide; its display height in points is half its pixel height.
  static QImage makeSegmentThumbnail(const QImage& slice);
  // The pinned rectangle of an image of `pixels` at `scale` on a screen whose available area is
  // `area`: fitted into its width less 80 and 70 % of its height, never enlarged, centred.
  static QRectF pinRect(QSizeF pixels, double scale, const QRectF& area);

 public:
  // What one grab brings back to the main thread.
  struct StitchResult {
    KVScrollStitchOutcome::Kind kind = KVScrollStitchOutcome::Kind::mismatch;
    QImage thumb;
    int totalHeight = 0;
    int segmentCount = 0;
    bool reachedLimit = false;
    bool down = true;
    // The stitcher's reference after the append, and what automatic scrolling had posted when the
    // grab started.
    std::uint64_t referenceGeneration = 0;
    int docTop = 0;
    double postedTotal = 0;
    long long clicksTotal = 0;
    // The user's wheel clicks (down counted positive) when the frame was grabbed.
    double wheelClicks = 0;
  };

 private:
  void selectionChanged();
  void requestCapture();
  void grabFrame();
  void handleOutcome(const StitchResult& result);
  void handleOutcomes(const std::vector<StitchResult>& results);
  // The selection's picture while armed, taken a moment after the capture arms or the selection
  // changes: the first frame of the capture.
  void scheduleBaseline();
  void beginCapturing();
  void schedulePause();
  void showUpReviewHint();
  void clearUpReviewHint();
  // One grab kDebounce from now.
  void scheduleLook();
  // In manual scrolling with no grab planned or under way, one more look a moment later; whether
  // it was planned.
  bool lookAgainIfIdle();
  void reachBottom();
  void showToast(ScrollCaptureModel::ToastKind kind);
  void flashSegment(const QUuid& id);
  void presentReview(const QImage& image, const QImage& review);
  void maskBackdrop();
  void unmaskBackdrop();
  void showPreviewPanel();
  // A click on the preview card while it lets the mouse through; true when it was one.
  bool handlePanelClick();
  void cancelTask(std::optional<Scheduler::TaskId>& task);
  Scheduler::TaskId later(std::chrono::milliseconds delay, std::function<void()> work);

  // Automatic scrolling.
  void startAutoTimer();
  void scheduleAutoTick();
  void autoTick();
  // Posts `clicks` wheel clicks (positive down, negative up) at the selection, each one first
  // checked to land inside it; false when the run stopped because the pointer left it.
  bool postSyntheticScroll(int clicks);
  void scheduleAutoGrab(std::chrono::milliseconds delay);
  void selfHeal();
  void presentAccessibilityGuide(bool restartHint);
  void accessibilityGuideEnded(bool granted);
  void restoreAfterGuide();
  // Takes a wheel's whole click for one of our own when one posted in its direction (within
  // `kOwnEventWindow`) has not come back yet; each posted click is matched once, oldest first.
  bool claimOwnWheelEvent(bool down);
  void followReference(const StitchResult& result);
  // Clears the automatic scroller's step state: posted clicks, retries, settling, the tick remainder.
  void resetAutoSteps();
  void teardownAuto();

 signals:
  // The permission guide appeared or went: the preview panel hides while it is up.
  void accessibilityGuideChanged();

 private:
  ScrollCaptureServices services_;
  std::shared_ptr<ScrollCaptureModel> scroll_;
  std::function<void(const QImage&)> onSaveRequest_;
  std::function<void()> onCloseAll_;
  std::shared_ptr<KVScrollStitcher> stitcher_;
  std::unique_ptr<SerialQueue> ownQueue_;
  std::unique_ptr<PointerWatch> monitor_;
  std::unique_ptr<ScrollPreviewPanelController> previewPanel_;
  std::vector<QMetaObject::Connection> connections_;
  std::optional<Scheduler::TaskId> captureDebounce_;
  std::optional<Scheduler::TaskId> pauseWork_;
  std::optional<Scheduler::TaskId> baselineWork_;
  std::pair<QRectF, QImage> baseline_;
  double lastCaptureAt_ = -1e9;
  bool captureInFlight_ = false;
  bool pendingCapture_ = false;
  int bottomTickCount_ = 0;
  int mismatchRunCount_ = 0;
  int deferredLooks_ = 0;
  bool lastGestureDown_ = true;
  int toastToken_ = 0;
  int upHintToken_ = 0;
  int flashClearToken_ = 0;
  bool isCompleting_ = false;
  bool pendingMaxToast_ = false;
  QImage fullImage_;
  int dumpSeq_ = 0;
  // The pass-through state last given to the overlay.
  std::optional<std::pair<std::optional<QRectF>, bool>> passThroughShown_;

  // Automatic scrolling.
  std::optional<Scheduler::TaskId> autoTimer_;
  std::optional<Scheduler::TaskId> autoWork_;
  double autoTimerOrigin_ = 0;
  long long autoTickNumber_ = 0;
  double autoSpeed_ = 0;
  double autoTickRemainder_ = 0;
  bool autoPausedForRetry_ = false;
  double autoGlidePosted_ = 0;
  double autoStepTarget_ = 0;
  bool autoSettling_ = false;
  int autoUnchangedStreak_ = 0;
  int autoRetryCount_ = 0;
  int autoHealCycles_ = 0;
  // Frames refused as caught mid-scroll in a row, each looked at again.
  int autoDeferredLooks_ = 0;
  double autoPostedTotal_ = 0;
  double autoPostedAtReference_ = 0;
  std::uint64_t lastReferenceGeneration_ = 0;
  // X11 wheels move in clicks: the points owed by the ticks until they make a click, the clicks of
  // the current step, every click of the capture (signed) and at the reference frame, the
  // reference's document row, and the estimate of one click's move, learnt from matched frames.
  double autoClickDebt_ = 0;
  int autoStepClicks_ = 0;
  long long autoClicksTotal_ = 0;
  long long autoClicksAtReference_ = 0;
  int docTopAtReference_ = 0;
  double pointsPerClick_ = kInitialPointsPerClick;
  // The user's wheel: its clicks (down counted positive, a fine wheel's in fractions) during the
  // capture and at the reference frame, and how far one moves the page. The stitcher gets where
  // the clicks since the reference should have moved it, to tell apart shifts that fit alike.
  double wheelClicks_ = 0;
  double wheelClicksAtReference_ = 0;
  double pixelsPerWheelClick_ = 0;
  // Our own clicks not yet seen by the pointer watch: direction and when.
  std::vector<std::pair<bool, double>> ownClicks_;
  std::unique_ptr<ScrollAXGuideController> axGuide_;
  bool axOnlyProbation_ = false;
  int axProbationFruitless_ = 0;
  bool axPostEventProven_ = false;
};

}  // namespace kelvane
