/*
 * Plays a document's video inside a widget and paints its poster or latest decoded frame under a
 * bar of controls. When the state's document changes, syncWithState either gets a player through
 * setUrl and playerFor or drops it through release. Frames arrive through one sink in takeFrame
 * and are drawn by paintEvent, while the player's position, duration and playback signals end in
 * refreshControls, which rewrites the bar. Input runs the other way, from slider and buttons to
 * the player. The flags started_ and failed_, together with frame_, decide between poster and
 * frame, and they start afresh with each new player.
 */
#include "video_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>

#include "image_info.h"
#include "l10n.h"
#include "media_backend.h"
#include "text.h"
#include "viewer_surfaces.h"

namespace kelvane {

namespace {

QString localText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The glass strip the controls stand on.
class ControlsBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintViewerGlass(p, QRectF(rect()), 9);
  }
};

QLabel* timeLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::uiFont(11, QFont::Medium, true));
  label->setAlignment(Qt::AlignCenter);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.86));
  label->setPalette(palette);
  return label;
}

// Whole seconds gone by: a clock reads 0:01 until two seconds have passed.
QString elapsedTimeText(qint64 milliseconds) { return formatViewerDuration(std::max<qint64>(0, milliseconds) / 1000); }
// Keeps the fraction, unlike elapsedTimeText: 1500 ms reaches the formatter as 1.5 here and as 1
// there.
QString totalTimeText(qint64 milliseconds) { return formatViewerDuration(std::max<qint64>(0, milliseconds) / 1000.0); }

}  // namespace

// --- the scrub slider -----------------------------------------------------------------------------

ViewerScrubSlider::ViewerScrubSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setFocusPolicy(Qt::NoFocus);
  setFixedHeight(18);
  setCursor(Qt::PointingHandCursor);
}

// Maps x to a value along the same inset groove that paintEvent draws, so the knob's centre lands
// under the pointer. At width 310 the span is 300; with a range of 0 to 2000, x = 155 gives 150 of
// 300, hence 1000. Points beyond the ends clamp to the minimum or maximum.
int ViewerScrubSlider::valueAt(QPoint position) const {
  const int inset = 5;  // half the knob: its centre reaches the ends
  const int span = std::max(1, width() - 2 * inset);
  return QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(position.x() - inset, 0, span), span);
}

void ViewerScrubSlider::mousePressEvent(QMouseEvent* event) {
  // Until a duration is known the range is 0 to 0 and there is nothing to scrub, so the press is
  // passed on to the parent.
  if (event->button() != Qt::LeftButton || maximum() <= minimum()) {
    event->ignore();
    return;
  }
  // The slider must be down before its position changes, because QSlider emits sliderMoved only
  // while it is down.
  setSliderDown(true);
  setSliderPosition(valueAt(event->position().toPoint()));
  event->accept();
}

void ViewerScrubSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!isSliderDown()) {
    event->ignore();
    return;
  }
  setSliderPosition(valueAt(event->position().toPoint()));
}

void ViewerScrubSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (!isSliderDown()) {
    event->ignore();
    return;
  }
  // The last position is set while the slider is still down, so that it too is reported through
  // sliderMoved.
  setSliderPosition(valueAt(event->position().toPoint()));
  setSliderDown(false);
}

void ViewerScrubSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double inset = 5;
  const double y = height() / 2.0;
  const QRectF groove(inset, y - 1.5, std::max(0.0, width() - 2 * inset), 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgbF(1, 1, 1, 0.28));
  p.drawRoundedRect(groove, 1.5, 1.5);
  const double span = maximum() - minimum();
  // An empty range would divide by zero; the knob then rests at the left end.
  const double fraction = span > 0 ? double(sliderPosition() - minimum()) / span : 0.0;
  const double x = groove.left() + fraction * groove.width();
  p.setBrush(QColor::fromRgbF(1, 1, 1, 0.86));
  p.drawRoundedRect(QRectF(groove.left(), groove.top(), x - groove.left(), groove.height()), 1.5, 1.5);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(x, y), 5, 5);
}

// --- the player -----------------------------------------------------------------------------------

ViewerVideoPlayer::ViewerVideoPlayer(ViewerState* state, QWidget* parent) : QWidget(parent), state_(state) {
  // Comes before the sink is made, since Qt loads its media back end once, at the first use of
  // multimedia.
  preferFFmpegMediaBackend();
  // The corners outside the rounded shape are left unpainted, so the parent has to show through
  // there.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  sink_ = new QVideoSink(this);
  connect(sink_, &QVideoSink::videoFrameChanged, this, &ViewerVideoPlayer::takeFrame);

  controls_ = new ControlsBar(this);
  controls_->setFixedHeight(kControlsHeight);
  play_ = new ViewerHUDButton(
      QStringLiteral("play.fill"), std::nullopt, [this] { togglePlayback(); }, controls_);
  elapsed_ = timeLabel(controls_);
  slider_ = new ViewerScrubSlider(controls_);
  slider_->setToolTip(localText("desktop.viewer.video.position"));
  slider_->setAccessibleName(localText("desktop.viewer.video.position"));
  total_ = timeLabel(controls_);
  mute_ = new ViewerHUDButton(
      QStringLiteral("speaker.wave.2.fill"), std::nullopt, [this] { toggleMute(); }, controls_);
  // Listens to sliderMoved rather than valueChanged: refreshControls sets the value on every
  // position change, and valueChanged would turn each of those into a seek.
  connect(slider_, &QSlider::sliderMoved, this, &ViewerVideoPlayer::scrubTo);

  auto* row = new QHBoxLayout(controls_);
  row->setContentsMargins(6, 3, 6, 3);
  row->setSpacing(6);
  row->addWidget(play_, 0, Qt::AlignVCenter);
  row->addWidget(elapsed_, 0, Qt::AlignVCenter);
  row->addWidget(slider_, 1, Qt::AlignVCenter);
  row->addWidget(total_, 0, Qt::AlignVCenter);
  row->addWidget(mute_, 0, Qt::AlignVCenter);

  if (state_) connect(state_, &ViewerState::changed, this, &ViewerVideoPlayer::syncWithState);
  refreshControls();
  syncWithState();
}

// Releases while the members still exist; left to QWidget's destructor, the child player would go
// after them.
ViewerVideoPlayer::~ViewerVideoPlayer() { release(); }

QMediaPlayer* ViewerVideoPlayer::playerFor(const QUrl& url) {
  if (player_ && currentURL_ == url) return player_;
  release();
  auto* player = new QMediaPlayer(this);
  // Sound only when there is somewhere to play it; otherwise the video plays silently.
  if (!QMediaDevices::defaultAudioOutput().isNull()) {
    // A child of the player, so it is deleted along with it. The mute choice lives in muted_ and
    // carries over to the next player.
    audio_ = new QAudioOutput(player);
    audio_->setMuted(muted_);
    player->setAudioOutput(audio_);
  }
  player->setVideoSink(sink_);
  connect(player, &QMediaPlayer::positionChanged, this, [this](qint64) { refreshControls(); });
  connect(player, &QMediaPlayer::durationChanged, this, [this](qint64) { refreshControls(); });
  connect(player, &QMediaPlayer::playbackStateChanged, this,
          [this](QMediaPlayer::PlaybackState) { refreshControls(); });
  connect(player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
    if (error == QMediaPlayer::NoError) return;
    failed_ = true;
    update();
  });
  // The fields are set before setSource, so that a signal raised during loading finds the new
  // player in place and an error reported there is not wiped by the resets.
  player_ = player;
  currentURL_ = url;
  started_ = false;
  failed_ = false;
  frame_ = QImage();
  player->setSource(url);
  refreshControls();
  update();
  return player;
}

void ViewerVideoPlayer::setUrl(const QUrl& url, const QImage& poster) {
  poster_ = poster;
  playerFor(url);
  update();
}

void ViewerVideoPlayer::release() {
  if (player_) {
    QMediaPlayer* old = player_;
    // Disconnected first, so that the pause below does not call refreshControls on a player about
    // to be deleted.
    old->disconnect(this);
    old->pause();
    old->setVideoSink(nullptr);
    delete old;
  }
  player_ = nullptr;
  audio_ = nullptr;  // owned by its player
  currentURL_ = QUrl();
  started_ = false;
  failed_ = false;
  // Cleared after the player is gone: the sink's own connection to takeFrame stays, so a frame
  // delivered during the teardown is dropped here as well.
  frame_ = QImage();
}

void ViewerVideoPlayer::syncWithState() {
  if (!state_) return;
  const std::shared_ptr<const ViewerDocument>& document = state_->document();
  // Compares the document object, not its URL, so other state changes leave playback alone.
  // Holding the shared pointer keeps the old object alive, so a new document cannot reuse its
  // address and pass for it. A new object with the same URL goes on to setUrl, which replaces the
  // poster but keeps the player.
  if (document == shownDocument_) return;
  shownDocument_ = document;
  if (document && document->mediaKind == KVViewerMediaKind::video) {
    setUrl(document->url, document->image);
  } else {
    release();
    poster_ = QImage();
  }
  refreshControls();
}

bool ViewerVideoPlayer::showsPoster() const { return !started_ || failed_ || frame_.isNull(); }

QImage ViewerVideoPlayer::shownPicture() const { return showsPoster() ? poster_ : frame_; }

QString ViewerVideoPlayer::elapsedText() const { return elapsed_->text(); }
QString ViewerVideoPlayer::totalText() const { return total_->text(); }

void ViewerVideoPlayer::togglePlayback() {
  if (!player_) return;
  if (player_->playbackState() == QMediaPlayer::PlayingState) {
    player_->pause();
  } else {
    // Stays set through later pauses, so a paused video shows its frame and not the poster.
    started_ = true;
    player_->play();
  }
  refreshControls();
}

void ViewerVideoPlayer::toggleMute() {
  muted_ = !muted_;
  if (audio_) audio_->setMuted(muted_);
  refreshControls();
}

void ViewerVideoPlayer::scrubTo(int milliseconds) {
  if (!player_) return;
  // A scrub counts as a start even while paused, so the frame sought replaces the poster.
  started_ = true;
  player_->setPosition(milliseconds);
  // Written here because refreshControls leaves the elapsed text alone while the slider is held.
  elapsed_->setText(elapsedTimeText(milliseconds));
  update();
}

void ViewerVideoPlayer::takeFrame(const QVideoFrame& frame) {
  if (!frame.isValid()) return;
  // Until the user plays or scrubs, the poster stands; the first frames decoded on opening are
  // kept so that a scrub while paused has something to show at once.
  const QImage image = frame.toImage();
  // A frame that cannot be converted leaves the previous picture standing.
  if (image.isNull()) return;
  frame_ = image;
  if (started_) update();
}

void ViewerVideoPlayer::refreshControls() {
  const bool playing = player_ && player_->playbackState() == QMediaPlayer::PlayingState;
  play_->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
  const QString playLabel = localText(playing ? "desktop.viewer.video.pause" : "desktop.viewer.video.play");
  play_->setToolTip(playLabel);
  play_->setAccessibleName(playLabel);
  mute_->setSymbol(muted_ ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"));
  const QString muteLabel = localText(muted_ ? "desktop.viewer.video.unmute" : "desktop.viewer.video.mute");
  mute_->setToolTip(muteLabel);
  mute_->setAccessibleName(muteLabel);
  const qint64 duration = player_ ? std::max<qint64>(0, player_->duration()) : 0;
  const qint64 position = player_ ? player_->position() : 0;
  // The range is set before the value, which is capped by the new maximum. The slider counts in
  // int milliseconds, so longer durations are cut to the largest int.
  slider_->setRange(0, static_cast<int>(std::min<qint64>(duration, std::numeric_limits<int>::max())));
  // While the user holds the knob, the player's position reports must not pull it back or
  // overwrite the time being scrubbed to.
  if (!slider_->isSliderDown()) {
    slider_->setValue(static_cast<int>(std::min<qint64>(position, slider_->maximum())));
    elapsed_->setText(elapsedTimeText(position));
  }
  total_->setText(totalTimeText(duration));
  // The controls stand while paused and while the pointer is over the video.
  controls_->setVisible(!playing || hovering_);
}

void ViewerVideoPlayer::layoutControls() {
  // A 320 by 240 video gets an inset of 8, so the bar is 304 wide and starts at y = 240 - 8 - 32 =
  // 200. Very narrow widgets give a width of 0, not a negative one.
  const int inset = width() >= 240 ? 8 : 4;
  controls_->setGeometry(inset, height() - inset - kControlsHeight, std::max(0, width() - 2 * inset), kControlsHeight);
}

void ViewerVideoPlayer::resizeEvent(QResizeEvent*) { layoutControls(); }

void ViewerVideoPlayer::enterEvent(QEnterEvent*) {
  // Moving on to the bar, a child widget, sends this widget no leave event, so the controls stay
  // while they are being used.
  hovering_ = true;
  refreshControls();
}

void ViewerVideoPlayer::leaveEvent(QEvent*) {
  hovering_ = false;
  refreshControls();
}

void ViewerVideoPlayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(rect());
  QPainterPath shape;
  shape.addRoundedRect(box, kCornerRadius, kCornerRadius);
  p.setClipPath(shape);
  p.fillRect(box, Qt::black);
  const QImage picture = shownPicture();
  if (!picture.isNull()) {
    // The whole picture, its aspect kept, centred on black.
    const QSizeF fitted = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatio);
    // A 320 by 240 picture in a 640 by 360 box is fitted to 480 by 360 and drawn from x = 80,
    // leaving 80 black on each side.
    p.drawImage(QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), picture);
  }
  // The outline runs along the clip path itself, so the clip would cut off its outer half at the
  // corners.
  p.setClipping(false);
  p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.1), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
}

}  // namespace kelvane
