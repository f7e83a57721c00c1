// The model of one viewer window: the sequence it browses, the document shown, the view settings
// (zoom, fit, rotation, backdrop, panels, pinning), the open tool, the in-window compression and
// comparison, and animation playback. It draws nothing; the window's views read it and call its
// operations, and the window controller answers its callbacks. GUI thread only.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "clock.h"
#include "engine_bridge.h"
#include "scaled_picture.h"
#include "unreadable_file.h"
#include "viewer_document.h"
#include "viewer_sequence.h"

class QScreen;

namespace kelvane {

enum class KVViewerMode { viewing, compressing, comparing };
enum class KVViewerCompareView { original, compare, compressed };
enum class KVViewerTool { pick, ocr, cutout, annotate };
enum class KVViewerBackground { system, checker, white, black };

QString rawValue(KVViewerBackground background);

// The outcome of compressing the viewed image.
struct KVViewerCompressResult {
  std::uint64_t inputSize = 0;
  std::uint64_t outputSize = 0;
  std::optional<double> perceptualScore;
  QByteArray compressedData;
  QString outputExtension;  // without the dot
  QString outputFormatLabel;
  QUrl sourceURL;
  std::optional<QUrl> compressedURL;
  bool didCompress = false;

  // The whole per cent saved, halves away from zero; 0 when nothing was saved or the input is empty.
  int savedPercent() const;
};

// A loaded entry with the copies it is drawn from.
struct KVViewerLoaded {
  std::shared_ptr<const ViewerDocument> document;
  std::shared_ptr<const KVScaledPicture> picture;
  // Without a document: why the file could not be shown, when known.
  std::optional<KVUnreadableCause> failure = std::nullopt;
};

// What the state asks of the rest of the program. live() gives the real services; tests pass fakes.
// A missing operation counts as unavailable.
struct ViewerServices {
  // Loads an entry away from the GUI thread and calls `done` back on it (a null document when the
  // file cannot be shown). When the drawing copies were not ready with the document, `done` is
  // called once more with the same document and its copies.
  std::function<void(const QUrl&, std::function<void(KVViewerLoaded)> done)> load;
  // Warms the document cache with these entries; returns at once.
  std::function<void(const QList<QUrl>&)> preload;
  // Times the animation frames.
  Scheduler* scheduler = nullptr;
  // A one-line toast on the main screen.
  std::function<void(const QString& text, double seconds)> toast;
  std::function<void(const QImage&)> copyImage;
  std::function<void(const QUrl&)> copyFile;
  std::function<void(const QUrl&)> reveal;
  // The full-resolution picture of a raster file, upright; null when it cannot be read.
  std::function<QImage(const QUrl&)> readUpright;
  // Compression and saving of the viewed image: the result comes back on the GUI thread.
  std::function<void(const QUrl&, KVOutputFormat, std::function<void(KVViewerCompressResult)> done)> compress;
  // Decodes a compressed result and makes its drawing copies away from the GUI thread; `done` runs
  // on it (null when the bytes do not decode). Without it the state decodes on the spot.
  std::function<void(const QByteArray&, std::function<void(std::shared_ptr<const KVScaledPicture>)> done)>
      preparePicture;
  std::function<void(const KVViewerCompressResult&)> presentSaveAs;
  // Writes a result as a new file into a folder (the outcome is reported to the user).
  std::function<void(const KVViewerCompressResult&, const QUrl& folder)> saveInto;
  // The save folder chosen in the settings, if any; the Downloads folder.
  std::function<std::optional<QUrl>()> chosenSaveFolder;
  std::function<QUrl()> downloadsFolder;
  // Removes the temporary copy a result was given for the comparison.
  std::function<void(const QUrl&)> releaseCopy;
  std::function<void(const QImage&, const QString& baseName)> exportFrame;
  // Screenshot translation: whether it is ready, and showing it over a rectangle of a screen.
  std::function<bool()> translationReady;
  std::function<void(const QImage&, QScreen*, const QRect&)> showTranslation;

  static ViewerServices live();
};

// Waits for the live services' loads and preloads under way (tests, benchmarks, shutdown).
void waitForViewerLoads();

class ViewerState : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPreloadRadius = 3;

  // Starts loading the current entry before returning.
  ViewerState(KVViewerSequence sequence, ViewerServices services, QObject* parent = nullptr);
  ~ViewerState() override;

  // Published fields.
  const KVViewerSequence& sequence() const { return sequence_; }
  const std::shared_ptr<const ViewerDocument>& document() const { return document_; }
  // The copies the canvas draws the document's still picture from; null without a document.
  const std::shared_ptr<const KVScaledPicture>& picture() const { return picture_; }
  bool loading() const { return loading_; }
  bool loadFailed() const { return loadFailed_; }
  // The sentence the failed state shows: the cause's own when it is known.
  QString loadFailureText() const;
  KVViewerMode mode() const { return mode_; }
  int zoomPct() const { return zoomPct_; }
  bool fitMode() const { return fitMode_; }
  int rotationQuarters() const { return rotationQuarters_; }
  KVViewerBackground background() const { return background_; }
  bool showInfo() const { return showInfo_; }
  bool pinnedOnTop() const { return pinnedOnTop_; }
  std::optional<KVViewerTool> activeTool() const { return activeTool_; }
  bool compressing() const { return compressing_; }
  const std::optional<KVViewerCompressResult>& compareResult() const { return compareResult_; }
  const QImage& compressedImage() const { return compressedImage_; }
  // The drawing copies of the compressed picture; null when it was decoded on the spot.
  const std::shared_ptr<const KVScaledPicture>& compressedPicture() const { return compressedPicture_; }
  KVViewerCompareView compareView() const { return compareView_; }
  bool animPlaying() const { return animPlaying_; }
  int animFrameIndex() const { return animFrameIndex_; }
  double animSpeed() const { return animSpeed_; }

  // What the views write directly.
  void setFitMode(bool on);
  void setZoomPct(int percent);
  void setRotationQuarters(int quarters);
  void setBackground(KVViewerBackground background);
  void setShowInfo(bool on);
  void setPinnedOnTop(bool on);
  void setActiveTool(std::optional<KVViewerTool> tool);
  void setCompareView(KVViewerCompareView view);

  // Callbacks the window controller installs.
  std::function<void(bool)> onSetPinned;
  std::function<void(const QString&)> onTitleChange;
  std::function<void(const QUrl&)> onCurrentURLWillLoad;
  std::function<void(const ViewerDocument&)> onDocumentLoaded;
  std::function<void(const QList<QUrl>&)> onCompressFolder;
  std::function<std::optional<std::pair<QRect, QScreen*>>()> onImageScreenRect;

  // Navigation.
  void go(int index);
  void previous();
  void next();
  void loadCurrent();

  // Zoom and playback.
  void setZoom(int percent);
  void togglePlay();
  void stepFrameBackward();
  void stepFrameForward();
  void cycleSpeed();
  void exportCurrentFrame();

  // Actions.
  void revealInFinder();
  // Reveals the file at the current position even when it could not be opened (the failed state).
  void revealCurrentEntry();
  void openTool(KVViewerTool tool);
  void translate();
  void compress();
  void discardCompression();
  // The result of the comparison saved into the Downloads folder; into the settings' save folder
  // (Downloads when none is chosen); through the save dialog. Nothing without a result.
  void downloadCompressed();
  void saveCompressed();
  void saveKeepingFormat();
  void saveAs(KVOutputFormat format);
  void copyImage();
  void copyFile();

  // Queries.
  bool canUseTools() const;
  // Screenshot translation can run (asked anew each time).
  bool translationReady() const;
  bool canZoom() const;
  int frameCount() const;
  // The full-resolution picture of a raster document, upright, read anew from its file.
  QImage currentImage() const;
  // The same read packed to run on any thread (a large photo takes long to decode); it reads
  // nothing when the document is not a raster picture.
  std::function<QImage()> currentImageReader() const;
  QList<QUrl> folderCompressionURLs() const;
  // The current index, then nearest first, forward before backward, within `radius`.
  static QList<int> neighborOrder(int index, int count, int radius);

  // The delay before the next frame, or none when playback should stop.
  std::optional<double> nextFrameDelay() const;

 signals:
  // Any published field changed.
  void changed();

 private:
  void applyLoaded(KVViewerLoaded loaded, int token);
  void preloadNeighbors(std::optional<QUrl> excluding);
  void startAnimation();
  void scheduleFrame();
  void stopAnimation();
  // An animation frame has been decoded (frames are decoded as they are shown).
  void animationFrameDecoded(int index);
  void advanceFrame();
  void showToolUnavailable();
  void showCopied();
  // Forgets the comparison's result and its temporary copy.
  void dropCompareResult();
  void enterComparison(KVViewerCompressResult result, std::shared_ptr<const KVScaledPicture> picture);

  ViewerServices services_;
  KVViewerSequence sequence_;
  std::shared_ptr<const ViewerDocument> document_;
  std::shared_ptr<const KVScaledPicture> picture_;
  bool loading_ = false;
  bool loadFailed_ = false;
  std::optional<KVUnreadableCause> loadFailure_;
  KVViewerMode mode_ = KVViewerMode::viewing;
  int zoomPct_ = 100;
  bool fitMode_ = true;
  int rotationQuarters_ = 0;
  KVViewerBackground background_ = KVViewerBackground::system;
  bool showInfo_ = false;
  bool pinnedOnTop_ = false;
  std::optional<KVViewerTool> activeTool_;
  bool compressing_ = false;
  std::optional<KVViewerCompressResult> compareResult_;
  QImage compressedImage_;
  std::shared_ptr<const KVScaledPicture> compressedPicture_;
  int compressToken_ = 0;
  KVViewerCompareView compareView_ = KVViewerCompareView::compare;
  bool animPlaying_ = true;
  int animFrameIndex_ = 0;
  double animSpeed_ = 1.0;
  std::optional<Scheduler::TaskId> animTask_;
  int loadToken_ = 0;
  // Tells callbacks still queued elsewhere that this state is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelvane
