// One screen-recording session at a time: from the target picked in the capture overlay through
// the settings card, an optional countdown and the recording (HUD, blinking brackets, pause, stop)
// to the file saved in Downloads, with a temporary global Esc that cancels the setup or discards
// the recording. The controller owns every window of a session and the recorder. GUI thread only.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture_neighbours.h"
#include "clock.h"
#include "record_settings.h"
#include "record_sources.h"
#include "screen_recorder.h"
#include "temp_esc_hotkey.h"
#include "theme.h"

class QScreen;

namespace kelvane {

class CountdownVM;
class RecordRegionFrameModel;
class RecordSettingsModel;
class RecordingHUDModel;

// The recorder as the controller drives it: start and stop answer later, on the GUI thread.
class KVRecordingRecorder {
 public:
  virtual ~KVRecordingRecorder() = default;
  // (GIF bytes so far, active seconds), the recorder's wish to stop and why, and the sound it goes
  // without; GUI thread.
  std::function<void(std::size_t, double)> onTick;
  std::function<void(KVAutoStop)> onAutoStop;
  std::function<void(KVRecordNotice)> onNotice;
  // Where the recording stops itself.
  virtual KVRecordLimits limits() const { return {}; }
  virtual void start(std::vector<std::uint32_t> excludedWindows,
                     std::function<void(std::expected<void, KVRecordError>)> done) = 0;
  virtual void setPaused(bool paused) = 0;
  // Only after start has answered.
  virtual void stop(std::function<void(std::optional<KVRecordResult>)> done) = 0;
};

// The screen recorder of this desktop, started and stopped off the GUI thread.
std::shared_ptr<KVRecordingRecorder> makeScreenRecorder(
    const KVRecordTarget& target, KVRecordFormat format, const KVRecordSettings& settings,
    KVRecorderEnvironment environment = KVRecorderEnvironment::system());

enum class KVMicAuthorization { authorized, notDetermined, denied };

struct RecordingControllerServices {
  std::function<std::shared_ptr<KVRecordingRecorder>(const KVRecordTarget&, KVRecordFormat, const KVRecordSettings&)>
      makeRecorder;
  std::function<std::vector<KVMicDevice>()> microphones;
  std::function<KVMicAuthorization()> micAuthorization;
  // Asks the user; the answer arrives on the GUI thread.
  std::function<void(std::function<void(bool)>)> requestMicrophoneAccess;
  Scheduler* scheduler = nullptr;
  std::function<QDateTime()> now;
  // A 3-second message; a null screen means the primary one.
  std::function<void(const QString& text, QScreen* screen)> toast;
  std::function<QString()> downloadsFolder;
  std::function<bool()> reduceMotion;
  std::function<ui::ColorScheme()> scheme;
  // Whether translucent windows are blended (else the frame window is cut to what it draws).
  std::function<bool()> compositing;
  // Where the Esc key is bound; the installed host when null.
  const KVTemporaryKeyHost* escHost = nullptr;
  // Runs file work away from the GUI thread and `done` back on it.
  std::function<void(std::function<void()> work, std::function<void()> done)> background;

  static RecordingControllerServices live();
};

// Where the windows go, in desktop coordinates (y downwards). `display` is the display's frame,
// `available` the part free of panels; the target's rectangles are in points from the display's
// top-left corner.
namespace record_placement {
// The rectangle a target marks on its display: the region, the window, or the whole display.
QRectF targetRect(const KVRecordTarget::Kind& kind, const QRectF& display);
// Centred on the region and kept 8 inside the display (the far edge wins) when the card fits inside
// the region; else beside it (below, above, right, left: the first with room, kept 8 inside the
// available area), or centred on it when no side has room; a full-screen target centres it in the
// available area.
QPointF settingsOrigin(const KVRecordTarget::Kind& kind, const QRectF& display, const QRectF& available, QSizeF size);
// Centred on the region, unclamped; centred in the available area for a full-screen target.
QPointF countdownOrigin(const KVRecordTarget::Kind& kind, const QRectF& display, const QRectF& available, QSizeF size);
// 12 above the region, or 12 inside its top when the display's top 8 would be reached; centred
// over it; kept 8 inside the display.
QPointF hudOrigin(const KVRecordTarget::Kind& kind, const QRectF& display, QSizeF size);
}  // namespace record_placement

// "Kelvane_录制_20261215_153045" for that local time: named as screenshots are.
QString recordingStem(const QDateTime& time);

// Puts a finished recording into `folder` (made when missing) as `stem`.gif or .mp4, or the first
// free `stem`-N; answers the path. A GIF is written through a hidden file that is synced and then
// renamed without replacing anything; a temporary MP4 is renamed there, or copied into a hidden
// file there, synced, renamed the same way and then removed.
std::expected<QString, QString> saveRecording(const KVRecordResult& result, const QString& folder, const QString& stem);

class RecordingController : public QObject, public KVRecordingService {
  Q_OBJECT
 public:
  enum class Phase { idle, settings, recording };
  static constexpr int kFrameLevel = 1000;
  static constexpr int kTopLevel = 1001;
  static constexpr int kCountdownLevel = 1002;
  static constexpr double kToastSeconds = 3;

  // The program's controller over the live services; made on first use.
  static RecordingController& shared();

  explicit RecordingController(RecordingControllerServices services, QObject* parent = nullptr);
  ~RecordingController() override;

  // KVRecordingService.
  bool idle() const override { return phase_ == Phase::idle; }
  // Starts a session for `target`; ignored unless idle.
  void begin(const KVRecordTarget& target) override;

  Phase phase() const { return phase_; }

  // What the windows and Esc are wired to.
  void handleStart();
  void cancel();
  void togglePause();
  void stop(bool save);

  // For the program's quit: a recording in progress is stopped and saved, a session not yet
  // recording is cancelled, and the event loop keeps running until every stop has saved or
  // removed its file, or `limit` has passed. False when a stop was still running at the limit.
  bool finishBeforeQuit(std::chrono::milliseconds limit);
  // Stops whose file is not yet saved or removed.
  int stopsInFlight() const { return stopsInFlight_; }

  // The session's windows, for tests; null when not shown.
  QWidget* regionFramePanel() const { return framePanel_; }
  QWidget* settingsPanel() const { return settingsPanel_; }
  QWidget* countdownPanel() const { return countdownPanel_; }
  QWidget* hudPanel() const { return hudPanel_; }
  QWidget* gifProgressPanel() const { return gifProgressPanel_; }
  RecordSettingsModel* settingsModel() const { return settingsModel_.get(); }
  RecordingHUDModel* hudModel() const { return hudModel_.get(); }
  RecordRegionFrameModel* regionFrameModel() const { return frameModel_.get(); }
  const CountdownVM* countdown() const { return countdownVM_.get(); }
  KVTempEscHotKey& esc() { return esc_; }

  // After a session's file is saved (its path) or could not be (none); for tests and the program.
  std::function<void(std::optional<QString>)> onSaved;

 private:
  struct Run;

  void showRegionFrame(bool dimmed);
  void showSettingsPanel();
  void startCountdown(int seconds, std::function<void()> then);
  void countdownTick(int count, std::function<void()> then);
  void checkMicrophoneThenStart(KVRecordSettings settings);
  void start(KVRecordSettings settings);
  void startFinished(const std::shared_ptr<Run>& run, const std::expected<void, KVRecordError>& started);
  void finishStop(const std::shared_ptr<Run>& run, bool save);
  void showHUD();
  void showGifProgress();
  void closeGifProgress();
  void teardown();
  // `stoppedBy`: the limit sentence when a limit ended the recording.
  void save(const KVRecordResult& result, const QString& stoppedBy);
  void restack();
  QScreen* targetScreen() const;
  QRectF displayFrame() const;
  QRectF availableFrame() const;
  void toast(const char* key, QScreen* screen);
  // The sentence for a recording its limit ended; empty for any other stop.
  QString limitText(const Run& run) const;

  RecordingControllerServices services_;
  Phase phase_ = Phase::idle;
  int stopsInFlight_ = 0;
  std::shared_ptr<Run> run_;
  std::optional<KVRecordTarget> pendingTarget_;
  std::unique_ptr<RecordSettingsModel> settingsModel_;
  QPointer<QWidget> settingsPanel_;
  QPointer<QWidget> framePanel_;
  std::unique_ptr<RecordRegionFrameModel> frameModel_;
  QPointer<QWidget> hudPanel_;
  std::unique_ptr<RecordingHUDModel> hudModel_;
  QPointer<QWidget> countdownPanel_;
  std::unique_ptr<CountdownVM> countdownVM_;
  std::optional<Scheduler::TaskId> countdownTask_;
  QPointer<QWidget> gifProgressPanel_;
  KVTempEscHotKey esc_;
};

// Joins the recording to the screenshot flow: the capture overlay's record choice begins a session
// on the shared controller, and no capture starts while one runs.
void installRecording();

}  // namespace kelvane
