// CompareSlider: the before/after view of an image and its compressed result. A header shows both
// sizes, the saving, the quality score and the zoom; below it a stage shows the original left of a
// draggable divider and the result right of it, laid out identically over a checkerboard. Both
// halves share one zoom (100 to 400 %, by the wheel over the stage, Ctrl+= / Ctrl++, Ctrl+- / Ctrl+_,
// Ctrl+0 and the two buttons) and one pan (a drag while Space is held). Animated GIF or WebP files
// play in step from one clock while the view is shown.
//
// Keys are taken only from events of the view's own window while no text input there has focus, so
// Space and the shortcuts keep working everywhere else in the program.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>

#include "animation_sequence.h"

class QAbstractButton;
class QLabel;
class QWheelEvent;
class QKeyEvent;

namespace kelvane {

class CompareStage;

class CompareSlider : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    QImage originalImage;
    QImage compressedImage;
    std::uint64_t inputSize = 0;
    std::uint64_t outputSize = 0;
    std::optional<double> perceptualScore;  // 0 to 100
    std::optional<QUrl> originalURL;        // read only for animated previews
    std::optional<QUrl> compressedURL;
    bool noScoreExpected = false;  // no score will come: the no-score tag instead of "computing"
  };

  static constexpr int kMinZoom = 100;
  static constexpr int kMaxZoom = 400;
  static constexpr int kZoomStep = 10;

  explicit CompareSlider(Inputs inputs, QWidget* parent = nullptr);
  ~CompareSlider() override;

  const Inputs& inputs() const { return inputs_; }
  int zoomPercent() const { return zoomPct_; }
  double dividerPosition() const { return pos_; }
  QSizeF panFraction() const { return panFrac_; }
  bool spaceHeld() const { return spaceHeld_; }
  bool panning() const { return panning_; }
  bool isAnimated() const { return originalAnim_ || compressedAnim_; }
  bool playing() const { return playTimer_.isActive(); }
  // The frame each half shows now; none for a half that shows its still image.
  std::pair<std::optional<std::size_t>, std::optional<std::size_t>> shownFrames() const;
  // The rounded score as shown ("88"); empty when no score is shown.
  QString scoreText() const;

  void zoomIn();
  void zoomOut();

  QWidget* stage() const;
  QAbstractButton* zoomInButton() const { return plusButton_; }
  QAbstractButton* zoomOutButton() const { return minusButton_; }

 signals:
  // Both sequences (or their absence) have been applied and the clock restarted.
  void animationsLoaded();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class CompareStage;

  void buildHeader();
  void setZoom(int requested);
  void resetZoom();
  void updateZoomControls();
  void loadAnimations();
  void stopPlayback();
  void updatePlayback();
  // Whether an event for `watched` belongs to this view's window, with no text input focused there.
  bool keyEventIsOurs(QObject* watched) const;
  bool handleKey(QKeyEvent* event, bool press);
  bool handleWheel(QWheelEvent* event);
  // Stage gestures, in stage coordinates.
  void dragChanged(QPointF location, QPointF translation, QSizeF maxPan);
  void dragEnded();
  void setHovering(bool hovering);
  // The elapsed playback time in seconds.
  double elapsed() const;

  Inputs inputs_;
  CompareStage* stage_ = nullptr;
  QAbstractButton* minusButton_ = nullptr;
  QAbstractButton* plusButton_ = nullptr;
  QLabel* zoomLabel_ = nullptr;

  std::optional<KVAnimationSequence> originalAnim_;
  std::optional<KVAnimationSequence> compressedAnim_;
  QElapsedTimer playStart_;
  QTimer playTimer_;
  // Bumped on every hide, so a load that finishes after the view was hidden is dropped.
  int loadGeneration_ = 0;

  double pos_ = 0.5;
  int zoomPct_ = kMinZoom;
  QSizeF panFrac_{0, 0};
  std::optional<QSizeF> panBase_;
  bool spaceHeld_ = false;
  bool panning_ = false;
  bool hovering_ = false;
  bool filterInstalled_ = false;
  // Running sum of wheel deltas; a remainder carries over to later events.
  double scrollAcc_ = 0.0;
};

}  // namespace kelvane
