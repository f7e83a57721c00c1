// The recording controller's services on this desktop: the X11 screen recorder run off the GUI
// thread, microphones from the sound server, toasts, the Downloads folder, the theme.
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent>

#include "floating_panel.h"
#include "pulse_audio.h"
#include "recording_controller.h"
#include "screenshot_controller.h"
#include "toast.h"
#include "user_folders.h"

namespace kelvane {

namespace {

// Runs `work` on the thread pool and hands its value to `done` on the GUI thread.
template <class T>
void offThread(std::function<T()> work, std::function<void(T)> done) {
  auto* watcher = new QFutureWatcher<T>(QCoreApplication::instance());
  QObject::connect(watcher, &QFutureWatcher<T>::finished, watcher, [watcher, done = std::move(done)] {
    done(watcher->result());
    watcher->deleteLater();
  });
  watcher->setFuture(QtConcurrent::run(std::move(work)));
}

class LiveRecorder final : public KVRecordingRecorder, public std::enable_shared_from_this<LiveRecorder> {
 public:
  LiveRecorder(const KVRecordTarget& target, KVRecordFormat format, const KVRecordSettings& settings,
               KVRecorderEnvironment environment)
      : limits_(environment.limits),
        recorder_(std::make_shared<KVScreenRecorder>(target, format, settings, std::move(environment))) {}

  KVRecordLimits limits() const override { return limits_; }

  void start(std::vector<std::uint32_t> excluded,
             std::function<void(std::expected<void, KVRecordError>)> done) override {
    const std::weak_ptr<LiveRecorder> weak = weak_from_this();
    // The recorder posts these onto the GUI thread.
    recorder_->onTick = [weak](std::size_t bytes, double elapsed) {
      if (const auto self = weak.lock(); self && self->onTick) self->onTick(bytes, elapsed);
    };
    recorder_->onAutoStop = [weak](KVAutoStop why) {
      if (const auto self = weak.lock(); self && self->onAutoStop) self->onAutoStop(why);
    };
    recorder_->onNotice = [weak](KVRecordNotice notice) {
      if (const auto self = weak.lock(); self && self->onNotice) self->onNotice(notice);
    };
    const std::shared_ptr<KVScreenRecorder> recorder = recorder_;
    offThread<std::expected<void, KVRecordError>>([recorder, excluded] { return recorder->start(excluded); },
                                                  std::move(done));
  }

  void setPaused(bool paused) override { recorder_->setPaused(paused); }

  void stop(std::function<void(std::optional<KVRecordResult>)> done) override {
    const std::shared_ptr<KVScreenRecorder> recorder = recorder_;
    // The recording ends now, when the user asked, however long the pool takes to run the stop.
    recorder->end();
    offThread<std::optional<KVRecordResult>>([recorder] { return recorder->stop(); }, std::move(done));
  }

 private:
  KVRecordLimits limits_;
  std::shared_ptr<KVScreenRecorder> recorder_;
};

}  // namespace

std::shared_ptr<KVRecordingRecorder> makeScreenRecorder(const KVRecordTarget& target, KVRecordFormat format,
                                                        const KVRecordSettings& settings,
                                                        KVRecorderEnvironment environment) {
  return std::make_shared<LiveRecorder>(target, format, settings, std::move(environment));
}

RecordingControllerServices RecordingControllerServices::live() {
  RecordingControllerServices s;
  s.makeRecorder = [](const KVRecordTarget& target, KVRecordFormat format, const KVRecordSettings& settings) {
    return makeScreenRecorder(target, format, settings);
  };
  s.microphones = [] { return discoverPulseMicrophones(); };
  // Linux has no microphone permission: the sound server lets every program record.
  s.micAuthorization = [] { return KVMicAuthorization::authorized; };
  s.requestMicrophoneAccess = [](std::function<void(bool)> answer) { answer(true); };
  s.scheduler = &Scheduler::system();
  s.now = [] { return QDateTime::currentDateTime(); };
  s.toast = [](const QString& text, QScreen* screen) {
    KVScreenshotToast::show(text, screen, RecordingController::kToastSeconds);
  };
  s.downloadsFolder = [] { return user_folders::downloads(); };
  s.reduceMotion = [] { return ui::ThemeWatcher::shared().reduceMotion(); };
  s.scheme = [] { return ui::currentScheme(); };
  s.compositing = [] { return floating_panel::compositorActive(); };
  s.background = [](std::function<void()> work, std::function<void()> done) {
    offThread<bool>(
        [work = std::move(work)] {
          work();
          return true;
        },
        [done = std::move(done)](bool) { done(); });
  };
  return s;
}

void installRecording() {
  RecordingController& controller = RecordingController::shared();
  ScreenshotController::shared().services().recording = &controller;
  // Quitting while recording saves the recording, and a stop still writing its file is waited for,
  // so no temporary MP4 is left behind.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &controller,
                   [&controller] { controller.finishBeforeQuit(std::chrono::seconds(30)); });
}

}  // namespace kelvane
