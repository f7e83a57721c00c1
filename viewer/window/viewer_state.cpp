/*
 * Drives one viewer window: it walks a sequence of files, loads the current one, plays its
 * animation and runs compression and comparison, reaching the rest of the program through
 * services_. Navigation moves the index and calls loadCurrent, which resets the view, takes a new
 * loadToken_ and starts the load; the answer arrives in applyLoaded, which drops answers carrying
 * an older token. Compression works the same way with compressToken_, going from compress through
 * an optional picture preparation to enterComparison. Callbacks that need this object hold a weak
 * reference to alive_ and test it before touching a member.
 */
#include "viewer_state.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "l10n.h"
#include "viewer_animation.h"

namespace kelvane {

namespace {

constexpr double kToolUnavailableSeconds = 2.0;
constexpr double kCopiedSeconds = 1.4;
// A floor in seconds for one frame's wait, so that a frame with a zero duration is not rescheduled
// without any pause.
constexpr double kShortestFrame = 0.02;

}  // namespace

QString rawValue(KVViewerBackground background) {
  switch (background) {
    case KVViewerBackground::system: return QStringLiteral("system");
    case KVViewerBackground::checker: return QStringLiteral("checker");
    case KVViewerBackground::white: return QStringLiteral("white");
    case KVViewerBackground::black: return QStringLiteral("black");
  }
  return {};
}

int KVViewerCompressResult::savedPercent() const {
  // The first test keeps the division from dividing by zero, the second keeps the unsigned
  // subtraction from wrapping when the output grew. For example, 8 bytes cut to 7 save 12.5 per
  // cent, which is returned as 13.
  if (inputSize == 0 || outputSize >= inputSize) return 0;
  return static_cast<int>(
      std::lround(static_cast<double>(inputSize - outputSize) / static_cast<double>(inputSize) * 100.0));
}

ViewerState::ViewerState(KVViewerSequence sequence, ViewerServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), sequence_(std::move(sequence)) {
  // The callbacks are public members that can only be set after construction, so this first load
  // runs without onTitleChange and onCurrentURLWillLoad.
  loadCurrent();
}

// The flag is cleared by hand, and first, because alive_ itself is destroyed only after this body;
// until then a weak reference could still be locked.
ViewerState::~ViewerState() {
  *alive_ = false;
  stopAnimation();
  dropCompareResult();
}

// --- fields the views write -------------------------------------------------------------------

#define KELVANE_SET_FIELD(field, value) \
  do {                                  \
    if (field == (value)) return;       \
    field = (value);                    \
    emit changed();                     \
  } while (false)

// In this group of setters the macro returns early when the value is unchanged, so a view that
// writes a field back while handling changed() does not set off an endless round of signals.
void ViewerState::setFitMode(bool on) { KELVANE_SET_FIELD(fitMode_, on); }
// Stores the number as given, without the clamp and the switch out of fit mode that setZoom
// applies.
void ViewerState::setZoomPct(int percent) { KELVANE_SET_FIELD(zoomPct_, percent); }
void ViewerState::setRotationQuarters(int quarters) { KELVANE_SET_FIELD(rotationQuarters_, quarters); }
void ViewerState::setBackground(KVViewerBackground background) { KELVANE_SET_FIELD(background_, background); }
void ViewerState::setShowInfo(bool on) { KELVANE_SET_FIELD(showInfo_, on); }
void ViewerState::setPinnedOnTop(bool on) { KELVANE_SET_FIELD(pinnedOnTop_, on); }
void ViewerState::setActiveTool(std::optional<KVViewerTool> tool) { KELVANE_SET_FIELD(activeTool_, tool); }
void ViewerState::setCompareView(KVViewerCompareView view) { KELVANE_SET_FIELD(compareView_, view); }

#undef KELVANE_SET_FIELD

// --- navigation -------------------------------------------------------------------------------

void ViewerState::go(int index) {
  // Asking for the index already current does nothing, so a reload has to go through loadCurrent.
  if (index == sequence_.index || index < 0 || index >= sequence_.entries.size()) return;
  sequence_.index = index;
  loadCurrent();
}

void ViewerState::previous() {
  if (sequence_.index < 1) return;
  --sequence_.index;
  loadCurrent();
}

void ViewerState::next() {
  // In an empty sequence size() - 1 is -1, so an index of 0 stops here too.
  if (sequence_.index >= sequence_.entries.size() - 1) return;
  ++sequence_.index;
  loadCurrent();
}

QString ViewerState::loadFailureText() const {
  return loadFailure_ ? unreadableMessage(*loadFailure_)
                      : l10n::localizedString(QStringLiteral("desktop.viewer.empty.reason"));
}

// The old document is cleared, the token taken and loading_ set before the load service is called,
// so a service that answers before it returns still finds the state applyLoaded expects.
void ViewerState::loadCurrent() {
  mode_ = KVViewerMode::viewing;
  dropCompareResult();
  compareView_ = KVViewerCompareView::compare;
  rotationQuarters_ = 0;
  fitMode_ = true;
  zoomPct_ = 100;
  // A compression still under way tests this flag when it returns; with it cleared, the result is
  // released instead of being shown over the new entry.
  compressing_ = false;
  stopAnimation();

  // The token is not advanced on this path. A late answer to an earlier load is still ignored,
  // because applyLoaded then finds loading_ false and no document.
  if (sequence_.index < 0 || sequence_.index >= sequence_.entries.size()) {
    document_.reset();
    picture_.reset();
    loading_ = false;
    loadFailed_ = true;
    loadFailure_.reset();
    emit changed();
    return;
  }
  const QUrl url = sequence_.entries.at(sequence_.index);
  if (onTitleChange) onTitleChange(url.fileName());
  if (onCurrentURLWillLoad) onCurrentURLWillLoad(url);
  // The current entry is left out because it is about to be loaded by itself; applyLoaded repeats
  // the call with nothing left out.
  preloadNeighbors(url);

  loading_ = true;
  loadFailed_ = false;
  loadFailure_.reset();
  document_.reset();
  picture_.reset();
  const int token = ++loadToken_;
  emit changed();

  // Without a load service an empty result takes the usual path and ends in the failed state with
  // no known cause.
  if (!services_.load) {
    applyLoaded({}, token);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  services_.load(url, [this, alive, token](KVViewerLoaded loaded) {
    const std::shared_ptr<bool> living = alive.lock();
    if (!living || !*living) return;
    applyLoaded(std::move(loaded), token);
  });
}

// Sorts answers by token and by loading_. The first answer to the current load settles it with a
// document or a failure; a further one with the same token can only add the picture that was still
// lacking.
void ViewerState::applyLoaded(KVViewerLoaded loaded, int token) {
  // The constructor's load has token 1. After two quick calls of next() loadToken_ is 3, so the
  // answers carrying 1 and 2 are dropped whenever they arrive.
  if (token != loadToken_) return;
  if (!loading_) {
    // The drawing copies of the document already shown.
    if (document_ && loaded.document == document_ && loaded.picture && !picture_) {
      picture_ = std::move(loaded.picture);
      emit changed();
    }
    return;
  }
  loading_ = false;
  if (!loaded.document) {
    document_.reset();
    picture_.reset();
    loadFailed_ = true;
    loadFailure_ = loaded.failure;
    emit changed();
    return;
  }
  document_ = std::move(loaded.document);
  picture_ = std::move(loaded.picture);
  loadFailed_ = false;
  // Whether to play is decided afresh for each document, so a pause does not carry over to the
  // next one; animSpeed_ is not reset and does.
  const bool animated = document_->mediaKind == KVViewerMediaKind::rasterImage && document_->animation;
  animFrameIndex_ = 0;
  animPlaying_ = animated;
  // If the same animation object is loaded again, the unique connection keeps one decoded frame
  // from calling the slot twice.
  if (animated)
    connect(document_->animation.get(), &KVViewerAnimation::frameReady, this, &ViewerState::animationFrameDecoded,
            Qt::UniqueConnection);
  emit changed();
  // The callback may replace this state's document (a window closing at once); keep our own.
  const std::shared_ptr<const ViewerDocument> document = document_;
  if (onDocumentLoaded) onDocumentLoaded(*document);
  preloadNeighbors(std::nullopt);
  if (animated) startAnimation();
}

// An index of 1 with a count of 5 and a radius of 3 gives 1, 2, 0, 3, 4: positions past either end
// are skipped and the other side goes on. An index outside the range gives an empty list.
QList<int> ViewerState::neighborOrder(int index, int count, int radius) {
  QList<int> order;
  if (count <= 0 || radius < 0 || index < 0 || index >= count) return order;
  order.append(index);
  for (int k = 1; k <= radius; ++k) {
    if (index + k < count) order.append(index + k);
    if (index - k >= 0) order.append(index - k);
  }
  return order;
}

void ViewerState::preloadNeighbors(std::optional<QUrl> excluding) {
  if (!services_.preload) return;
  QList<QUrl> urls;
  for (int i : neighborOrder(sequence_.index, sequence_.entries.size(), kPreloadRadius)) {
    const QUrl& url = sequence_.entries.at(i);
    // The comparison is by URL, so a second entry for the same file is left out as well.
    if (excluding && url == *excluding) continue;
    urls.append(url);
  }
  services_.preload(urls);
}

// --- zoom and playback ------------------------------------------------------------------------

void ViewerState::setZoom(int percent) {
  if (!canZoom()) return;
  // A request for 1000 is stored as 400. The signal follows even if the percentage stays the same,
  // since leaving fit mode is a change of its own.
  zoomPct_ = std::clamp(percent, 25, 400);
  fitMode_ = false;
  emit changed();
}

// Zero stands for both no document and a document without animation, so callers that test the
// count first may then use document_->animation.
int ViewerState::frameCount() const {
  if (!document_ || !document_->animation) return 0;
  return document_->animation->frameCount();
}

void ViewerState::animationFrameDecoded(int index) {
  // Earlier animations are not disconnected, so the sender is compared with the one shown now. A
  // decoded frame other than the current one changes nothing on view.
  if (document_ && document_->animation.get() == sender() && index == animFrameIndex_) emit changed();
}

std::optional<double> ViewerState::nextFrameDelay() const {
  const int count = frameCount();
  if (!animPlaying_ || count < 2 || animFrameIndex_ < 0 || animFrameIndex_ >= count) return std::nullopt;
  const double duration = document_->animation->frameDuration(animFrameIndex_);
  // A frame of 0.1 seconds lasts 0.05 at speed 2 and 0.2 at speed 0.5. The floor of 0.25 keeps the
  // divisor away from zero.
  return duration / std::max(animSpeed_, 0.25);
}

void ViewerState::startAnimation() {
  // Cancelling any pending task first keeps two chains of frames from running side by side.
  stopAnimation();
  if (!animPlaying_ || frameCount() < 2) return;
  scheduleFrame();
}

void ViewerState::scheduleFrame() {
  const std::optional<double> delay = nextFrameDelay();
  Scheduler* scheduler = services_.scheduler;
  // Without a scheduler the picture rests on its frame while animPlaying_ stays as it was.
  if (!delay || !scheduler) {
    animTask_.reset();
    return;
  }
  // A delay of 0.05 seconds becomes 50 ms; one of 0.01 is raised to 20 ms.
  const auto wait = std::chrono::milliseconds(std::lround(std::max(*delay, kShortestFrame) * 1000.0));
  std::weak_ptr<bool> alive = alive_;
  animTask_ = scheduler->schedule(wait, [this, alive] {
    const std::shared_ptr<bool> living = alive.lock();
    if (!living || !*living) return;
    // The task has already run, so its id is dropped before advanceFrame stores a new one.
    // Resetting afterwards would lose the new id, and stopAnimation could no longer cancel that
    // frame.
    animTask_.reset();
    advanceFrame();
  });
}

void ViewerState::advanceFrame() {
  const int count = frameCount();
  if (!animPlaying_ || count < 2) return;
  // The last frame wraps to 0, so playback loops until it is paused or another entry is loaded.
  animFrameIndex_ = (animFrameIndex_ + 1) % count;
  // The next frame's wait starts before this one is announced: what the change sets off
  // (repaints, the bar, the strip) must not stretch the frame's delay.
  scheduleFrame();
  emit changed();
}

// Cancels only the pending frame and leaves animPlaying_ alone, which lets startAnimation call
// this and then still read whether to play.
void ViewerState::stopAnimation() {
  if (animTask_ && services_.scheduler) services_.scheduler->cancel(*animTask_);
  animTask_.reset();
}

void ViewerState::togglePlay() {
  animPlaying_ = !animPlaying_;
  if (animPlaying_)
    startAnimation();
  else
    stopAnimation();
  emit changed();
}

void ViewerState::stepFrameBackward() {
  const int count = frameCount();
  if (count == 0) return;
  animPlaying_ = false;
  stopAnimation();
  // Adding count before taking one away keeps the value from going negative: with 8 frames, index
  // 0 gives 7 % 8, the last frame.
  animFrameIndex_ = (animFrameIndex_ + count - 1) % count;
  emit changed();
}

void ViewerState::stepFrameForward() {
  const int count = frameCount();
  if (count == 0) return;
  animPlaying_ = false;
  stopAnimation();
  animFrameIndex_ = (animFrameIndex_ + 1) % count;
  emit changed();
}

// The speeds are exactly representable, so comparing doubles for equality works here. A frame
// already waiting keeps its old delay; the new speed counts from the next scheduleFrame.
void ViewerState::cycleSpeed() {
  if (animSpeed_ == 0.5)
    animSpeed_ = 1.0;
  else if (animSpeed_ == 1.0)
    animSpeed_ = 2.0;
  else
    animSpeed_ = 0.5;
  emit changed();
}

void ViewerState::exportCurrentFrame() {
  if (!document_ || !document_->animation || animFrameIndex_ < 0 || animFrameIndex_ >= frameCount()) return;
  if (!services_.exportFrame) return;
  // Only the last suffix is removed and frames are numbered from 1, so the first frame of
  // trip.day.gif is named trip.day-1.
  const QString name =
      QFileInfo(document_->url.fileName()).completeBaseName() + QLatin1Char('-') + QString::number(animFrameIndex_ + 1);
  const QImage frame = document_->animation->waitForFrame(animFrameIndex_);
  if (!frame.isNull()) services_.exportFrame(frame, name);
}

// --- actions ----------------------------------------------------------------------------------

void ViewerState::showToolUnavailable() {
  if (services_.toast)
    services_.toast(l10n::localizedString(QStringLiteral("desktop.viewer.toast.toolUnavailable")),
                    kToolUnavailableSeconds);
}

void ViewerState::showCopied() {
  if (services_.toast)
    services_.toast(l10n::localizedString(QStringLiteral("desktop.viewer.toast.copied")), kCopiedSeconds);
}

bool ViewerState::canUseTools() const { return document_ && document_->mediaKind == KVViewerMediaKind::rasterImage; }

bool ViewerState::translationReady() const { return services_.translationReady && services_.translationReady(); }

bool ViewerState::canZoom() const { return document_ && document_->mediaKind != KVViewerMediaKind::video; }

QImage ViewerState::currentImage() const {
  if (!canUseTools() || !services_.readUpright) return {};
  return services_.readUpright(document_->url);
}

std::function<QImage()> ViewerState::currentImageReader() const {
  if (!canUseTools() || !services_.readUpright) return [] { return QImage(); };
  // The reader and the URL are captured by value and this is not, so the function can run after
  // the state is gone or shows another document.
  return [read = services_.readUpright, url = document_->url] { return read(url); };
}

void ViewerState::revealInFinder() {
  if (document_ && services_.reveal) services_.reveal(document_->url);
}

void ViewerState::revealCurrentEntry() {
  if (sequence_.index < 0 || sequence_.index >= sequence_.entries.size() || !services_.reveal) return;
  services_.reveal(sequence_.entries.at(sequence_.index));
}

void ViewerState::openTool(KVViewerTool tool) {
  if (!canUseTools()) {
    showToolUnavailable();
    return;
  }
  setActiveTool(tool);
}

void ViewerState::translate() {
  if (!translationReady() || !canUseTools() || !services_.showTranslation) {
    showToolUnavailable();
    return;
  }
  const QImage image = currentImage();
  // The rectangle is asked for only once the picture has been read. A missing callback, no
  // rectangle and a null screen all end in the same toast.
  const std::optional<std::pair<QRect, QScreen*>> where =
      image.isNull() || !onImageScreenRect ? std::nullopt : onImageScreenRect();
  if (image.isNull() || !where || !where->second) {
    showToolUnavailable();
    return;
  }
  services_.showTranslation(image, where->second, where->first);
}

void ViewerState::compress() {
  // A second request is refused while one runs, but accepted during a comparison; the old result
  // then stays until enterComparison replaces it.
  if (!canUseTools() || compressing_ || mode_ == KVViewerMode::compressing || !services_.compress) {
    showToolUnavailable();
    return;
  }
  mode_ = KVViewerMode::compressing;
  compressing_ = true;
  emit changed();
  const QUrl url = document_->url;
  std::weak_ptr<bool> alive = alive_;
  // Tells apart two compressions of the same file. If the user leaves, returns and compresses
  // again, the first result matches the URL and finds compressing_ set, but its token is one
  // behind.
  const int token = ++compressToken_;
  // The release function is captured by value because services_ cannot be reached once the state
  // is gone, and the temporary copy still has to be removed then.
  services_.compress(url, KVOutputFormat::keep,
                     [this, alive, url, token, release = services_.releaseCopy](KVViewerCompressResult result) {
                       const std::shared_ptr<bool> living = alive.lock();
                       if (!living || !*living) {
                         // The window closed meanwhile: its copy is not needed by anyone.
                         if (result.compressedURL && release) release(*result.compressedURL);
                         return;
                       }
                       // Shared by both stages, since the user can move on during the compression
                       // as well as during the preparation that follows.
                       const auto current = [this, url, token] {
                         return document_ && document_->url == url && token == compressToken_ && compressing_;
                       };
                       if (!current()) {
                         // A result for a window or picture that has moved on.
                         if (result.compressedURL && services_.releaseCopy)
                           services_.releaseCopy(*result.compressedURL);
                         return;
                       }
                       if (!services_.preparePicture) {
                         enterComparison(std::move(result), nullptr);
                         return;
                       }
                       // Taken out before the call because result is moved into the callback
                       // there, and the order in which arguments are evaluated is not fixed.
                       const QByteArray bytes = result.compressedData;
                       services_.preparePicture(bytes, [this, alive, current, release, result = std::move(result)](
                                                           std::shared_ptr<const KVScaledPicture> picture) mutable {
                         const std::shared_ptr<bool> stillLiving = alive.lock();
                         if (!stillLiving || !*stillLiving) {
                           if (result.compressedURL && release) release(*result.compressedURL);
                           return;
                         }
                         if (!current()) {
                           if (result.compressedURL && services_.releaseCopy)
                             services_.releaseCopy(*result.compressedURL);
                           return;
                         }
                         enterComparison(std::move(result), std::move(picture));
                       });
                     });
}

void ViewerState::enterComparison(KVViewerCompressResult result, std::shared_ptr<const KVScaledPicture> picture) {
  // Releases the copy of an earlier comparison before its result is overwritten below; the URL
  // would be lost otherwise.
  dropCompareResult();
  compressing_ = false;
  // When a preparation service exists, a null picture already means the bytes did not decode, so
  // they are not tried again. The fallback reads document_, which the caller has checked.
  if (picture) {
    compressedPicture_ = std::move(picture);
    compressedImage_ = compressedPicture_->full();
  } else {
    // Undecodable bytes show the source.
    const QImage decoded = services_.preparePicture ? QImage() : QImage::fromData(result.compressedData);
    compressedImage_ = decoded.isNull() ? document_->image : decoded;
  }
  // Moved last, because the decoding above still reads the result's bytes.
  compareResult_ = std::move(result);
  compareView_ = KVViewerCompareView::compare;
  mode_ = KVViewerMode::comparing;
  emit changed();
}

// A repeated call releases nothing twice, since the result is forgotten along with its copy.
void ViewerState::dropCompareResult() {
  if (compareResult_ && compareResult_->compressedURL && services_.releaseCopy)
    services_.releaseCopy(*compareResult_->compressedURL);
  compareResult_.reset();
  compressedImage_ = {};
  compressedPicture_.reset();
}

void ViewerState::discardCompression() {
  dropCompareResult();
  mode_ = KVViewerMode::viewing;
  emit changed();
}

void ViewerState::downloadCompressed() {
  if (!compareResult_ || !services_.saveInto || !services_.downloadsFolder) return;
  services_.saveInto(*compareResult_, services_.downloadsFolder());
}

void ViewerState::saveCompressed() {
  if (!compareResult_ || !services_.saveInto) return;
  std::optional<QUrl> folder = services_.chosenSaveFolder ? services_.chosenSaveFolder() : std::nullopt;
  if (!folder && services_.downloadsFolder) folder = services_.downloadsFolder();
  if (folder) services_.saveInto(*compareResult_, *folder);
}

void ViewerState::saveKeepingFormat() {
  if (compareResult_ && services_.presentSaveAs) services_.presentSaveAs(*compareResult_);
}

void ViewerState::saveAs(KVOutputFormat format) {
  if (!canUseTools() || !services_.compress || !services_.presentSaveAs) {
    showToolUnavailable();
    return;
  }
  // The save panel is offered even when the window has moved on or closed meanwhile.
  services_.compress(
      document_->url, format,
      [present = services_.presentSaveAs, release = services_.releaseCopy](KVViewerCompressResult result) {
        // The dialog writes the bytes held here; the copy for playing is not needed.
        if (result.compressedURL && release) release(*result.compressedURL);
        // Cleared so that the dialog is not handed the URL of a copy that has just been released.
        result.compressedURL.reset();
        present(result);
      });
}

void ViewerState::copyImage() {
  QImage image;
  // During a comparison the compressed picture is copied whichever side compareView_ shows; if it
  // is null, the document's own image is used.
  if (mode_ == KVViewerMode::comparing && !compressedImage_.isNull())
    image = compressedImage_;
  else if (document_ && document_->mediaKind != KVViewerMediaKind::video)
    image = document_->image;
  if (image.isNull() || !services_.copyImage) {
    showToolUnavailable();
    return;
  }
  services_.copyImage(image);
  showCopied();
}

void ViewerState::copyFile() {
  if (!document_ || !services_.copyFile) return;
  services_.copyFile(document_->url);
  showCopied();
}

QList<QUrl> ViewerState::folderCompressionURLs() const {
  if (sequence_.context == KVViewerContext::multiSelect) return sequence_.entries;
  if (sequence_.index < 0 || sequence_.index >= sequence_.entries.size()) return {};
  const QUrl& current = sequence_.entries.at(sequence_.index);
  // Outside a multiple selection the answer is the folder holding the current file: /photos/a.png
  // gives /photos.
  return {QUrl::fromLocalFile(QFileInfo(current.toLocalFile()).absolutePath())};
}

}  // namespace kelvane
