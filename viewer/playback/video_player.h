// The viewer's embedded video player: the video's poster until playback starts, then its frames,
// fitted into the box the canvas gives it, with our own control bar along its bottom (play and
// pause, a position slider that scrubs, elapsed and total time, mute). Nothing plays by itself.
// One player per view: the same URL keeps the player and its position, another URL pauses the old
// player and makes a new one that waits at its start. Frames come through a video sink and are
// painted here, so they show with software rendering; without a sound device the video plays
// silently. GUI thread only.
#pragma once

#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QSlider>
#include <QUrl>
#include <QWidget>

#include <memory>

#include "viewer_state.h"

class QAudioOutput;
class QLabel;

class QVideoFrame;
class QVideoSink;

namespace kelvane {

class ViewerHUDButton;

// A slider that jumps to where it is pressed and follows the pointer while held, reporting every
// position through sliderMoved.
class ViewerScrubSlider : public QSlider {
  Q_OBJECT
 public:
  explicit ViewerScrubSlider(QWidget* parent = nullptr);
  // The value under a point of the slider.
  int valueAt(QPoint position) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

class ViewerVideoPlayer : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCornerRadius = 6;
  static constexpr int kControlsHeight = 32;

  // Follows the state's document: a video gets its player and poster; anything else releases the
  // player (a video never goes on playing behind a picture). Without a state it waits for setUrl.
  explicit ViewerVideoPlayer(ViewerState* state, QWidget* parent = nullptr);
  ~ViewerVideoPlayer() override;

  // The player for `url`: the current one when it was made for that URL; otherwise the current
  // one is paused and let go, and a new one, paused at its start, takes its place.
  QMediaPlayer* playerFor(const QUrl& url);
  // Shows `url` (through playerFor) with its poster.
  void setUrl(const QUrl& url, const QImage& poster);
  // Lets the player go (paused first) and forgets its URL.
  void release();

  QMediaPlayer* player() const { return player_; }
  QUrl currentURL() const { return currentURL_; }
  QAudioOutput* audioOutput() const { return audio_; }
  bool muted() const { return muted_; }
  // Whether the poster is drawn rather than a frame of the video.
  bool showsPoster() const;
  // The picture drawn now (poster or frame); null when there is neither.
  QImage shownPicture() const;

  QWidget* controls() const { return controls_; }
  ViewerHUDButton* playButton() const { return play_; }
  ViewerHUDButton* muteButton() const { return mute_; }
  ViewerScrubSlider* positionSlider() const { return slider_; }
  QString elapsedText() const;
  QString totalText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void syncWithState();
  void togglePlayback();
  void toggleMute();
  void scrubTo(int milliseconds);
  void takeFrame(const QVideoFrame& frame);
  void refreshControls();
  void layoutControls();

  QPointer<ViewerState> state_;
  std::shared_ptr<const ViewerDocument> shownDocument_;
  QPointer<QMediaPlayer> player_;
  QUrl currentURL_;
  QAudioOutput* audio_ = nullptr;
  QVideoSink* sink_ = nullptr;
  QImage poster_;
  QImage frame_;
  // Frames are drawn once the user played or scrubbed this video; a video that fails keeps its poster.
  bool started_ = false;
  bool failed_ = false;
  bool muted_ = false;
  bool hovering_ = false;

  QWidget* controls_;
  ViewerHUDButton* play_;
  QLabel* elapsed_;
  ViewerScrubSlider* slider_;
  QLabel* total_;
  ViewerHUDButton* mute_;
};

}  // namespace kelvane
