// The recording controller on a fake recorder and the virtual clock: the phases, the countdown and
// Esc, a stop during the start, start failures, the microphone refusal, saving (names, missing and
// unusable Downloads), discarding, the GIF card, and where the windows go.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "countdown_controller.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "record_frame_views.h"
#include "record_settings_model.h"
#include "recording_controller.h"
#include "recording_hud.h"
#include "screenshot_output.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Drives RecordingController from begin() to a saved or discarded file, with the recorder, clock,
// microphone permission, toasts, Downloads path and Esc key supplied by the fixture. The fake
// recorder parks the callbacks of start and stop, so a test chooses when each one answers and can
// put a cancel or a new session in between. The usual order is begin, handleStart, answerStart,
// stop, answerStop; the file is written only after the last. Countdown time passes when a test
// advances the virtual clock, while files are really written, into temporary folders. The
// placement test needs no controller and checks plain geometry.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("recording_controller_test", [] { test::programHome().apply(); });

// Notes what the controller asks for and answers nothing by itself. A start or stop stays open
// until the test calls answerStart or answerStop, which makes the orders a slow recorder can
// produce repeatable.
class FakeRecorder final : public KVRecordingRecorder {
 public:
  FakeRecorder(KVRecordFormat f, KVRecordSettings s) : format(f), settings(std::move(s)) {}
  void start(std::vector<std::uint32_t> excluded,
             std::function<void(std::expected<void, KVRecordError>)> done) override {
    excludedWindows = std::move(excluded);
    startDone = std::move(done);
  }
  // Keeps the calls in order, so a test can tell a pause followed by a resume from a single call.
  void setPaused(bool p) override { paused.push_back(p); }
  void stop(std::function<void(std::optional<KVRecordResult>)> done) override {
    ++stops;
    stopDone = std::move(done);
  }
  // std::exchange empties the member before the callback runs, so each answer is given once and
  // the callback's captures are released afterwards. A start must be waiting: calling an empty
  // std::function throws. Without an argument the outcome is success.
  void answerStart(std::expected<void, KVRecordError> outcome = {}) { std::exchange(startDone, nullptr)(outcome); }
  void answerStop(std::optional<KVRecordResult> result) { std::exchange(stopDone, nullptr)(std::move(result)); }

  KVRecordFormat format;
  KVRecordSettings settings;
  std::vector<std::uint32_t> excludedWindows;
  std::function<void(std::expected<void, KVRecordError>)> startDone;
  std::function<void(std::optional<KVRecordResult>)> stopDone;
  std::vector<bool> paused;
  // A count rather than a flag, so tests can tell a stop that is still held back (0) from one sent
  // exactly once (1).
  int stops = 0;
};

// Holds the Esc action the controller registers. Removing the key clears `run`, so the tests read
// a filled `run` as "a session holds Esc" and an empty one as "Esc was given back".
struct EscHost {
  std::function<void()> run;
  // Both lambdas capture `this`, so the object must stay where it was built; a copy would still
  // write to the first one's `run`.
  KVTemporaryKeyHost host{
      .push = [this](const KeyChord&, std::function<void()> r) -> std::optional<std::uint64_t> {
        run = std::move(r);
        // One fixed id is enough, because only one action is kept and remove ignores the id.
        return 1;
      },
      .remove = [this](std::uint64_t) { run = nullptr; },
  };
  // A press runs on the next turn of the event loop.
  void press() {
    ASSERT_TRUE(run);
    run();
    QCoreApplication::processEvents();
  }
};

class RecordingControllerTest : public ::testing::Test {
 protected:
  RecordingControllerTest() {
    services_.makeRecorder = [this](const KVRecordTarget&, KVRecordFormat format, const KVRecordSettings& settings) {
      auto recorder = std::make_shared<FakeRecorder>(format, settings);
      // The fixture keeps its own reference, so a test can still answer a recorder after the
      // controller has ended that session.
      recorders_.push_back(recorder);
      return recorder;
    };
    services_.microphones = [] { return std::vector<KVMicDevice>{{"fakemic", "FakeMic"}}; };
    services_.micAuthorization = [this] { return micStatus_; };
    // The permission answer is parked like the recorder's callbacks, so a test can give it late or
    // after the session is gone.
    services_.requestMicrophoneAccess = [this](std::function<void(bool)> answer) { micAnswer_ = std::move(answer); };
    services_.scheduler = &clock_;
    // A fixed time gives every recording the same name stem, Kelvane_录制_20261215_153045. That lets
    // the tests spell out file names and makes name clashes certain.
    services_.now = [] { return QDateTime(QDate(2026, 12, 15), QTime(15, 30, 45)); };
    services_.toast = [this](const QString& text, QScreen*) { toasts_ << text; };
    services_.downloadsFolder = [this] { return downloads_; };
    services_.reduceMotion = [] { return false; };
    services_.scheme = [] { return ui::ColorScheme::light; };
    services_.compositing = [] { return true; };
    services_.escHost = &esc_.host;
    controller_ = std::make_unique<RecordingController>(services_);
    controller_->onSaved = [this](std::optional<QString> path) { saved_.push_back(std::move(path)); };
  }

  ~RecordingControllerTest() override {
    // A start or stop a test leaves unanswered holds its run through the callback; drop them, as
    // the real recorder does once it has answered.
    for (const auto& recorder : recorders_) {
      recorder->startDone = nullptr;
      recorder->stopDone = nullptr;
    }
  }

  // At scale 1 points and pixels are the same, so no test has to convert sizes.
  static KVRecordTarget target(KVRecordTarget::Kind kind) {
    KVRecordTarget t;
    t.captured.pointSize = QSizeF(1920, 1080);
    t.captured.scale = 1;
    t.kind = std::move(kind);
    return t;
  }
  static KVRecordTarget region() { return target(KVRecordTarget::Region{QRectF(400, 300, 640, 360)}); }

  // Begins on `t`, sets the model up with `setup`, presses Start.
  void startWith(const KVRecordTarget& t, const std::function<void(RecordSettingsModel&)>& setup = {}) {
    controller_->begin(t);
    // A failed ASSERT returns from this helper only; the calling test goes on. The model is there
    // once begin() has run, which is why `setup` is applied between begin() and handleStart().
    ASSERT_NE(controller_->settingsModel(), nullptr);
    if (setup) setup(*controller_->settingsModel());
    controller_->handleStart();
  }

  // The counter keeps the files of one test apart. The size of 1000 bytes matches the byteCount
  // the tests put into their MP4 results.
  QString temporaryMp4() {
    const QString path = scratch_.filePath(QStringLiteral("Kelvane-rec-%1.mp4").arg(++made_));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, 'm'));
    // As the writer makes it: for this user only.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return path;
  }
  static KVRecordResult gifResult(QByteArray bytes = QByteArray("GIF89a-bytes")) {
    KVRecordResult r;
    r.format = KVRecordFormat::gif;
    // The size has to be read before the next statement moves the bytes away.
    r.byteCount = bytes.size();
    r.gifData = std::move(bytes);
    return r;
  }

  // Drives the scheduler only. File names take their time from services_.now, so advancing this
  // clock never changes a name.
  VirtualClock clock_{WallTime{} + std::chrono::hours(24 * 365 * 56)};
  EscHost esc_;
  QTemporaryDir home_;
  QTemporaryDir scratch_;
  // Built from home_, which therefore has to be declared earlier. The folder itself is not created
  // here, so the first save has to make it.
  QString downloads_ = home_.filePath(QStringLiteral("Downloads"));
  KVMicAuthorization micStatus_ = KVMicAuthorization::authorized;
  std::function<void(bool)> micAnswer_;
  RecordingControllerServices services_;
  std::vector<std::optional<QString>> saved_;
  std::vector<std::shared_ptr<FakeRecorder>> recorders_;
  QStringList toasts_;
  int made_ = 0;
  // Declared last and so destroyed first, while the clock, the Esc host and the lists its services
  // refer to still exist.
  std::unique_ptr<RecordingController> controller_;
};

TEST_F(RecordingControllerTest, ThePhasesFromBeginThroughPauseToTheSavedFile) {
  using P = RecordingController::Phase;
  controller_->begin(region());
  EXPECT_EQ(controller_->phase(), P::settings);
  ASSERT_NE(controller_->regionFrameModel(), nullptr);
  EXPECT_TRUE(controller_->regionFrameModel()->dimmed());
  EXPECT_FALSE(controller_->regionFrameModel()->blinking());
  EXPECT_NE(controller_->settingsPanel(), nullptr);
  EXPECT_TRUE(esc_.run);
  // The frame, the card and the Esc key belong to the region session already open, so a second
  // begin() must not take its place.
  controller_->begin(target(KVRecordTarget::Full{}));  // ignored
  EXPECT_EQ(controller_->phase(), P::settings);

  controller_->handleStart();
  EXPECT_EQ(controller_->phase(), P::recording);
  EXPECT_EQ(controller_->settingsPanel(), nullptr);
  EXPECT_FALSE(controller_->regionFrameModel()->dimmed());
  EXPECT_TRUE(controller_->regionFrameModel()->blinking());
  ASSERT_EQ(recorders_.size(), 1u);
  FakeRecorder& recorder = *recorders_[0];
  ASSERT_NE(controller_->hudPanel(), nullptr);
  // The recorder gets its exclusion list at the start, so both panels need their window ids before
  // that. The comparison is ordered: the HUD first, then the region frame.
  EXPECT_EQ(recorder.excludedWindows,
            (std::vector<std::uint32_t>{std::uint32_t(controller_->hudPanel()->winId()),
                                        std::uint32_t(controller_->regionFramePanel()->winId())}));
  recorder.answerStart();
  // Seconds are cut, not rounded, so 2.5 reads 00:02.
  recorder.onTick(0, 2.5);
  EXPECT_EQ(controller_->hudModel()->timeText(), "00:02");

  controller_->togglePause();
  EXPECT_TRUE(controller_->hudModel()->paused());
  EXPECT_FALSE(controller_->regionFrameModel()->blinking());
  controller_->togglePause();
  EXPECT_EQ(recorder.paused, (std::vector<bool>{true, false}));
  EXPECT_TRUE(controller_->regionFrameModel()->blinking());

  // Stopping clears the phase, the panels and the Esc key at once. The file comes later, when
  // answerStop delivers the result, so the interface never waits for the recorder.
  controller_->stop(true);
  EXPECT_EQ(controller_->phase(), P::idle);
  EXPECT_EQ(controller_->hudPanel(), nullptr);
  EXPECT_EQ(controller_->regionFramePanel(), nullptr);
  EXPECT_FALSE(esc_.run);
  EXPECT_EQ(controller_->gifProgressPanel(), nullptr) << "an MP4 shows no compression card";
  KVRecordResult result;
  result.mp4Path = temporaryMp4();
  result.byteCount = 1000;
  recorder.answerStop(result);
  const QString saved = QDir(downloads_).filePath(QStringLiteral("Kelvane_录制_20261215_153045.mp4"));
  EXPECT_TRUE(QFile::exists(saved)) << "Downloads was missing and is made; " << toasts_.join(" | ").toStdString()
                                    << test::loggedText(test::programHome()).right(300).toStdString();
  // The recording is moved, not copied: once it has its name in Downloads the temporary file must
  // be gone.
  EXPECT_FALSE(QFile::exists(*result.mp4Path));
  ASSERT_EQ(toasts_.size(), 1);
  EXPECT_TRUE(toasts_[0].contains(QStringLiteral("Kelvane_录制_20261215_153045.mp4"))) << toasts_[0].toStdString();
  EXPECT_TRUE(toasts_[0].contains(QStringLiteral("1000 B")));
}

TEST_F(RecordingControllerTest, TheCountdownShowsEachSecondAndEscAtTwoRecordsNothing) {
  startWith(region(), [](RecordSettingsModel& m) { m.setTimerSeconds(3); });
  ASSERT_NE(controller_->countdown(), nullptr);
  EXPECT_NE(controller_->countdownPanel(), nullptr);
  EXPECT_EQ(controller_->countdown()->remaining(), 3);
  EXPECT_EQ(controller_->phase(), RecordingController::Phase::settings);
  clock_.advance(1s);
  EXPECT_EQ(controller_->countdown()->remaining(), 2);
  esc_.press();
  EXPECT_EQ(controller_->phase(), RecordingController::Phase::idle);
  EXPECT_EQ(controller_->countdownPanel(), nullptr);
  EXPECT_EQ(controller_->regionFramePanel(), nullptr);
  // Runs far past the three seconds to show that the cancelled countdown left no timer behind that
  // could still start a recorder.
  clock_.advance(10s);
  EXPECT_TRUE(recorders_.empty());

  startWith(region(), [](RecordSettingsModel& m) { m.setTimerSeconds(3); });
  clock_.advance(2s);
  EXPECT_EQ(controller_->countdown()->remaining(), 1);
  EXPECT_TRUE(recorders_.empty());
  // 2 s plus 999 ms is 2.999 s, just short of the end. The next millisecond completes the 3 s, and
  // that same advance must create the recorder.
  clock_.advance(999ms);
  EXPECT_TRUE(recorders_.empty());
  clock_.advance(1ms);
  EXPECT_EQ(recorders_.size(), 1u) << "recording begins 3 s after Start";
  EXPECT_EQ(controller_->countdownPanel(), nullptr);
}

TEST_F(RecordingControllerTest, AStopDuringTheStartWaitsForItAndALateFailureEndsNothingElse) {
  startWith(region());
  std::shared_ptr<FakeRecorder> first = recorders_[0];
  // The start has not answered yet. The session ends for the user now, but the stop has to be held
  // back and sent once answerStart arrives.
  controller_->stop(true);
  EXPECT_EQ(controller_->phase(), RecordingController::Phase::idle);
  EXPECT_EQ(first->stops, 0) << "the recorder is not stopped before its start has answered";
  first->answerStart();
  EXPECT_EQ(first->stops, 1);
  // The session was set to MP4, yet a GIF result is fine here: saving goes by the result's own
  // format and data.
  first->answerStop(gifResult());
  // One file shows that the wish to save was remembered while the stop waited for the start.
  EXPECT_EQ(QDir(downloads_).entryList(QDir::Files).size(), 1);

  // Esc during the start of a second recording, a new session, then the second's start fails.
  startWith(region());
  std::shared_ptr<FakeRecorder> second = recorders_[1];
  esc_.press();
  // A third recording is now starting while the second recorder still owes its start answer, so
  // two runs overlap.
  controller_->begin(region());
  controller_->handleStart();
  // The failure belongs to the cancelled second run. It may be logged, but it must not close the
  // third session's HUD or show a toast about a recording the user already gave up.
  second->answerStart(std::unexpected(KVRecordError{KVRecordError::Kind::platform, "display gone"}));
  EXPECT_EQ(controller_->phase(), RecordingController::Phase::recording) << "the current session goes on";
  EXPECT_NE(controller_->hudPanel(), nullptr);
  // A recorder whose start failed has nothing running, so the held-back stop is dropped.
  EXPECT_EQ(second->stops, 0);
  EXPECT_FALSE(toasts_.contains(l10n::localizedString("desktop.record.startFailed")));
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("录屏启动失败 — display gone")));
}

TEST_F(RecordingControllerTest, AStartFailureShowsItsToastAndEndsTheSession) {
  startWith(target(KVRecordTarget::Full{}));
  recorders_[0]->answerStart(std::unexpected(KVRecordError{KVRecordError::Kind::unsupported, "no display"}));
  EXPECT_EQ(controller_->phase(), RecordingController::Phase::idle);
  EXPECT_EQ(controller_->hudPanel(), nullptr);
  // Comparing the whole list also proves that no second toast, such as one about saving, follows
  // the failure.
  EXPECT_EQ(toasts_, QStringList{l10n::localizedString("desktop.record.startFailed")});
  EXPECT_FALSE(esc_.run);
}

TEST_F(RecordingControllerTest, ARefusedMicrophoneRecordsWithoutOneAfterItsToast) {
  // The two states take different paths: denied goes on to record at once, while notDetermined
  // stays in the settings phase until the request is answered, here with a refusal.
  for (const auto status : {KVMicAuthorization::denied, KVMicAuthorization::notDetermined}) {
    micStatus_ = status;
    toasts_.clear();
    startWith(region(), [](RecordSettingsModel& m) { m.selectMic(1); });
    if (status == KVMicAuthorization::notDetermined) {
      EXPECT_EQ(controller_->phase(), RecordingController::Phase::settings) << "waiting for the answer";
      ASSERT_TRUE(micAnswer_);
      std::exchange(micAnswer_, nullptr)(false);
    }
    ASSERT_FALSE(recorders_.empty());
    EXPECT_FALSE(recorders_.back()->settings.micDeviceID);
    // Dropping the microphone does not bring system audio back. The pick turned it off in the
    // model, and the recording runs silent.
    EXPECT_FALSE(recorders_.back()->settings.systemAudio) << "picking the microphone turned system audio off";
    EXPECT_EQ(toasts_, QStringList{l10n::localizedString("desktop.record.micDenied")});
    recorders_.back()->answerStart();
    // Ends this pass completely, so that the next startWith finds the controller idle and its
    // begin() is not ignored.
    controller_->stop(false);
    recorders_.back()->answerStop(std::nullopt);
  }
  // An answer that comes after Esc finds no session.
  micStatus_ = KVMicAuthorization::notDetermined;
  startWith(region(), [](RecordSettingsModel& m) { m.selectMic(1); });
  esc_.press();
  const std::size_t made = recorders_.size();
  // Even a granted permission must not start anything now, since Esc ended the session that asked;
  // the recorder count stays as it was.
  std::exchange(micAnswer_, nullptr)(true);
  EXPECT_EQ(recorders_.size(), made);
}

TEST_F(RecordingControllerTest, SavesInOneSecondGetNumberedNamesAndEscDiscards) {
  for (int i = 0; i < 3; ++i) {
    startWith(region(), [](RecordSettingsModel& m) { m.setFormat(KVRecordFormat::gif); });
    recorders_.back()->answerStart();
    controller_->stop(true);
    // The digit marks which save wrote the file, so the contents can be matched to the numbered
    // names below.
    recorders_.back()->answerStop(gifResult(QByteArray("GIF89a") + QByteArray::number(i)));
  }
  // The first save takes the plain name, the second gets -1 and the third -2. The listing puts the
  // plain name last because '-' sorts before '.'.
  EXPECT_EQ(QDir(downloads_).entryList(QDir::Files, QDir::Name),
            (QStringList{"Kelvane_录制_20261215_153045-1.gif", "Kelvane_录制_20261215_153045-2.gif",
                         "Kelvane_录制_20261215_153045.gif"}));
  QFile second(QDir(downloads_).filePath("Kelvane_录制_20261215_153045-1.gif"));
  ASSERT_TRUE(second.open(QIODevice::ReadOnly));
  // The bytes of the second save under -1 show that neither a later save nor the numbering
  // replaced a file.
  EXPECT_EQ(second.readAll(), QByteArray("GIF89a1"));

  toasts_.clear();
  startWith(region());
  recorders_.back()->answerStart();
  esc_.press();
  EXPECT_EQ(controller_->phase(), RecordingController::Phase::idle);
  KVRecordResult discarded;
  discarded.mp4Path = temporaryMp4();
  recorders_.back()->answerStop(discarded);
  EXPECT_FALSE(QFile::exists(*discarded.mp4Path)) << "the temporary file is deleted";
  // Still the three GIFs from above: the discarded recording added nothing.
  EXPECT_EQ(QDir(downloads_).entryList(QDir::Files).size(), 3);
  EXPECT_TRUE(toasts_.isEmpty());
}

TEST_F(RecordingControllerTest, SavedRecordingsTakeTheUmaskAndTheScreenshotsNamePattern) {
  // The umask belongs to the whole process, so it is put back before the checks. With 027 a new
  // file gets 0666 without those bits: the group keeps read and others get nothing, which is 0640.
  const mode_t saved = ::umask(027);
  KVRecordResult mp4;
  mp4.mp4Path = temporaryMp4();
  // The two results are saved in different ways: the MP4 is an existing file with mode 0600 that
  // is moved, the GIF is written from memory. Both have to end with the same mode.
  for (const KVRecordResult& result : {mp4, gifResult()}) {
    startWith(region(), [&](RecordSettingsModel& m) { m.setFormat(result.format); });
    recorders_.back()->answerStart();
    controller_->stop(true);
    recorders_.back()->answerStop(result);
  }
  ::umask(saved);
  const QDateTime at(QDate(2026, 12, 15), QTime(15, 30, 45));
  EXPECT_EQ(recordingStem(at), QStringLiteral("Kelvane_录制_20261215_153045"));
  // Swapping the one word that differs turns the screenshot name into the recording name, so a
  // change to only one of the two patterns fails here.
  EXPECT_EQ(screenshotFileName(true, at).replace(QStringLiteral("截图"), QStringLiteral("录制")),
            recordingStem(at) + QStringLiteral(".png"))
      << "one pattern for screenshots and recordings";
  for (const QString& name :
       {QStringLiteral("Kelvane_录制_20261215_153045.mp4"), QStringLiteral("Kelvane_录制_20261215_153045.gif")}) {
    // The keyword `struct` is needed because the function stat hides the type of the same name.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(downloads_).filePath(name)).constData(), &info), 0) << name.toStdString();
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0640u) << name.toStdString();
  }
}

TEST_F(RecordingControllerTest, MissingSoundAndALimitThatEndsTheRecordingAreToldAndLogged) {
  struct Case {
    const char* name;
    KVRecordFormat format;
    KVAutoStop why;
    QString told;  // the toast at the stop; empty for none
  };
  const Case cases[] = {
      {"GIF at its time limit", KVRecordFormat::gif, KVAutoStop::timeLimit,
       l10n::localizedString(QStringLiteral("desktop.record.gifTimeLimit"), {QStringLiteral("30")})},
      {"MP4 at its time limit", KVRecordFormat::mp4, KVAutoStop::timeLimit,
       l10n::localizedString(QStringLiteral("desktop.record.mp4TimeLimit"), {QStringLiteral("5")})},
      {"GIF at its size limit", KVRecordFormat::gif, KVAutoStop::sizeLimit,
       l10n::localizedString(QStringLiteral("desktop.record.sizeLimit"))},
      {"a window that closed", KVRecordFormat::mp4, KVAutoStop::streamEnded, QString()},
  };
  for (const Case& c : cases) {
    toasts_.clear();
    // Every pass has the same fixed time, so the previous file is removed to let each save take
    // the plain, unnumbered name.
    QDir(downloads_).removeRecursively();
    startWith(region(), [&](RecordSettingsModel& m) {
      m.setFormat(c.format);
      m.setGifCompress(false);
    });
    FakeRecorder& recorder = *recorders_.back();
    // The notice comes before the start has answered and must not be lost or end the session. The
    // toast is counted after answerStart, so it may appear at either moment.
    recorder.onNotice(KVRecordNotice::systemSoundUnavailable);
    recorder.answerStart();
    ASSERT_EQ(toasts_.size(), 1) << c.name;
    EXPECT_EQ(toasts_[0], l10n::localizedString(QStringLiteral("desktop.record.soundUnavailable"))) << c.name;
    EXPECT_EQ(controller_->phase(), RecordingController::Phase::recording) << "the recording goes on";
    // The recorder ends the recording itself here. The controller has to treat it like a stop that
    // saves, without a call from the user.
    recorder.onAutoStop(c.why);
    EXPECT_EQ(controller_->phase(), RecordingController::Phase::idle) << c.name;
    EXPECT_EQ(controller_->hudPanel(), nullptr) << c.name;
    // One toast is the sound notice from the start. A limit adds its own at the stop; a closed
    // window adds none.
    EXPECT_EQ(toasts_.size(), c.told.isEmpty() ? 1 : 2) << c.name;
    if (!c.told.isEmpty()) {
      EXPECT_EQ(toasts_.back(), c.told) << c.name;
    }
    KVRecordResult result = gifResult();
    if (c.format == KVRecordFormat::mp4) {
      result = KVRecordResult{};
      result.mp4Path = temporaryMp4();
      result.byteCount = 1000;
    }
    recorder.answerStop(result);
    ASSERT_FALSE(saved_.empty()) << c.name;
    ASSERT_TRUE(saved_.back()) << c.name;
    const QString file = QFileInfo(*saved_.back()).fileName();
    EXPECT_TRUE(toasts_.back().contains(file)) << c.name;
    // After a limit the saved toast opens with the reason and a comma, then names the file. For
    // the closed window `told` is empty, so the prefix is a lone comma, and the toast must not
    // begin with it.
    EXPECT_EQ(toasts_.back().startsWith(c.told + QStringLiteral("，")), !c.told.isEmpty())
        << c.name << ": " << toasts_.back().toStdString();
    EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("录屏已保存：") + *saved_.back()))
        << c.name;
  }
}

TEST_F(RecordingControllerTest, TheCompressionCardShowsOnlyForACompressedGifUntilItsResult) {
  struct Case {
    bool compress;
    bool card;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    startWith(region(), [&](RecordSettingsModel& m) {
      m.setFormat(KVRecordFormat::gif);
      m.setGifCompress(c.compress);
    });
    recorders_.back()->answerStart();
    controller_->stop(true);
    // The card is checked between the stop and its answer, the only time it may be visible. With
    // compression off there is nothing to wait for on screen.
    EXPECT_EQ(controller_->gifProgressPanel() != nullptr, c.card) << c.compress;
    recorders_.back()->answerStop(gifResult());
    EXPECT_EQ(controller_->gifProgressPanel(), nullptr);
  }
}

TEST_F(RecordingControllerTest, AnUnusableDownloadsPathKeepsTheRecordingAndSaysSo) {
  // A plain file now sits at the Downloads path, so the folder cannot be made and every save in
  // this test fails.
  QFile blocker(downloads_);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  startWith(region());
  recorders_.back()->answerStart();
  controller_->stop(true);
  KVRecordResult result;
  result.mp4Path = temporaryMp4();
  recorders_.back()->answerStop(result);
  EXPECT_EQ(toasts_, QStringList{l10n::localizedString("desktop.record.saveFailed")});
  // A failed save must not delete the source: the temporary MP4 is the only copy, and the log has
  // to name its path so it can be found.
  EXPECT_TRUE(QFile::exists(*result.mp4Path)) << "the recording is kept";
  const QString log = test::loggedText(test::programHome());
  EXPECT_TRUE(log.contains(QStringLiteral("录屏自动保存失败 — "))) << log.toStdString();
  EXPECT_TRUE(log.contains(*result.mp4Path));

  // A GIF, held only in memory, goes into a private temporary file named in the log.
  startWith(region(), [](RecordSettingsModel& m) { m.setFormat(KVRecordFormat::gif); });
  recorders_.back()->answerStart();
  controller_->stop(true);
  recorders_.back()->answerStop(gifResult(QByteArray("GIF89a-kept")));
  const QString text = test::loggedText(test::programHome());
  // The last match is the newest entry, in case the log holds earlier ones.
  const qsizetype at = text.lastIndexOf(QStringLiteral("录屏已暂存于 "));
  ASSERT_GE(at, 0);
  // The searched text is 7 characters long, six Chinese ones and a space, so the path begins at +
  // 7 and runs to the end of the line.
  const QString kept = text.mid(at + 7).section(QLatin1Char('\n'), 0, 0).trimmed();
  QFile file(kept);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << kept.toStdString();
  EXPECT_EQ(file.readAll(), QByteArray("GIF89a-kept"));
  EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  // The kept file was not made by the fixture, so the test deletes it itself.
  file.remove();
}

// Target rectangles are relative to their display, while the origins returned are global. That is
// why the expected x values begin with the display's left edge of 100. `available` begins 30 lower
// than the display, which tells apart the rules that use the free area from those that use the
// whole screen.
TEST(RecordPlacement, WindowsGoWhereTheSessionNeedsThem) {
  namespace rp = record_placement;
  const QRectF display(100, 0, 1920, 1080);  // a second display to the right of a 100-wide one
  const QRectF available(100, 30, 1920, 1050);
  const QSizeF hud(300, 68), card(420, 400);
  struct Case {
    const char* name;
    KVRecordTarget::Kind kind;
    QPointF at;
  };
  // The HUD is centred on the target and sits 12 above it: for the middle region x is 100 + 800 -
  // 150 = 750 and y is 400 - 12 - 68 = 320. For the region at the top that y would be 20 - 12 - 68
  // = -60, off the display, so it moves inside to 20 + 12 = 32. At the left edge the centred x
  // would be 0, and it is held at 108, 8 inside the display.
  const Case huds[] = {
      {"full screen: 12 below the top", KVRecordTarget::Full{}, QPointF(100 + 960 - 150, 12)},
      {"region in the middle: 12 above it", KVRecordTarget::Region{QRectF(600, 400, 400, 300)},
       QPointF(100 + 800 - 150, 400 - 12 - 68)},
      {"region at the top: inside, 12 below its top", KVRecordTarget::Region{QRectF(600, 20, 400, 300)},
       QPointF(100 + 800 - 150, 32)},
      {"window at the left edge: kept 8 inside", KVRecordTarget::Window{7, QRectF(0, 500, 100, 100)},
       QPointF(108, 500 - 12 - 68)},
      {"region at the bottom right corner", KVRecordTarget::Region{QRectF(1900, 1000, 20, 80)},
       QPointF(100 + 1920 - 300 - 8, 1000 - 12 - 68)},
  };
  for (const Case& c : huds) EXPECT_EQ(rp::hudOrigin(c.kind, display, hud), c.at) << c.name;
  // The card: inside a region it fits, else beside it with its whole self on the display.
  const Case cards[] = {
      {"full screen: centred in the free area", KVRecordTarget::Full{}, QPointF(100 + 960 - 210, 30 + 525 - 200)},
      {"a region the card fits: centred inside", KVRecordTarget::Region{QRectF(500, 300, 800, 500)},
       QPointF(100 + 900 - 210, 550 - 200)},
      {"240 x 200 in the middle: below it", KVRecordTarget::Region{QRectF(840, 440, 240, 200)},
       QPointF(100 + 960 - 210, 640)},
      {"240 x 200 near the bottom: above it", KVRecordTarget::Region{QRectF(840, 860, 240, 200)},
       QPointF(100 + 960 - 210, 860 - 400)},
      {"narrower than the card, at the top: below it", KVRecordTarget::Region{QRectF(600, 20, 400, 300)},
       QPointF(100 + 800 - 210, 320)},
      {"a tall strip at the left edge: on its right", KVRecordTarget::Region{QRectF(0, 40, 240, 1000)},
       QPointF(100 + 240, 540 - 200)},
      {"a tall strip at the right edge: on its left", KVRecordTarget::Region{QRectF(1680, 40, 240, 1000)},
       QPointF(100 + 1680 - 420, 540 - 200)},
      {"a small window at the left edge: below, kept 8 inside", KVRecordTarget::Window{7, QRectF(0, 500, 100, 100)},
       QPointF(108, 600)},
      {"the bottom right corner: above, kept 8 inside", KVRecordTarget::Region{QRectF(1900, 1000, 20, 80)},
       QPointF(100 + 1920 - 420 - 8, 1000 - 400)},
      {"no side has room: centred on the region", KVRecordTarget::Region{QRectF(10, 390, 1900, 300)},
       QPointF(100 + 960 - 210, 540 - 200)},
  };
  // Below is tried before above, then the right side and the left. The region from y 440 to 640
  // leaves room for the 400 high card below, ending at 1040; the one ending at 1060 does not, so
  // the card goes above at 460. In the last case below would end at 1090, above would begin at -10
  // and the sides have 10 each, so the card covers the region.
  for (const Case& c : cards) {
    const QPointF at = rp::settingsOrigin(c.kind, display, available, card);
    EXPECT_EQ(at, c.at) << c.name << ": " << at.x() << ", " << at.y();
    // Shifted by the display's corner, because `placed` is in global coordinates.
    const QRectF region = rp::targetRect(c.kind, display).translated(display.topLeft());
    const QRectF placed(at, card);
    EXPECT_TRUE(display.contains(placed)) << c.name;
    // Inside the region or beside it, never over part of it, unless no side has room.
    if (std::next(&c) != std::end(cards) && !std::holds_alternative<KVRecordTarget::Full>(c.kind)) {
      // A card that only shares an edge with the region passes, as QRectF does not count touching
      // as intersecting. The exception for "no side has room" goes by position in the table, so
      // that case must stay last and new ones belong before it.
      EXPECT_TRUE(region.contains(placed) || !placed.intersects(region)) << c.name;
    }
  }
  // The countdown is centred on the region without clamping.
  EXPECT_EQ(rp::countdownOrigin(KVRecordTarget::Region{QRectF(0, 0, 100, 100)}, display, available, QSizeF(168, 168)),
            QPointF(100 + 50 - 84, 50 - 84));
}

}  // namespace
TEST_F(RecordingControllerTest, QuittingSavesTheRecordingInProgressAndWaitsForItsFile) {
  startWith(region());
  FakeRecorder& recorder = *recorders_[0];
  recorder.answerStart();
  KVRecordResult result;
  result.mp4Path = temporaryMp4();
  result.byteCount = 1000;
  // The recorder answers while the quit waits.
  QTimer::singleShot(50, controller_.get(), [&] { recorder.answerStop(result); });
  // The call has to stop the recorder itself and then keep the event loop turning; otherwise the
  // 50 ms timer that answers the stop would not fire before the deadline.
  EXPECT_TRUE(controller_->finishBeforeQuit(std::chrono::seconds(10)));
  EXPECT_EQ(recorder.stops, 1);
  EXPECT_EQ(controller_->phase(), RecordingController::Phase::idle);
  // The count falls to zero only after the stop's answer has been handled, so the saved file is
  // expected to exist at this point.
  EXPECT_EQ(controller_->stopsInFlight(), 0);
  EXPECT_TRUE(QFile::exists(QDir(downloads_).filePath(QStringLiteral("Kelvane_录制_20261215_153045.mp4"))));
  EXPECT_FALSE(QFile::exists(*result.mp4Path)) << "no temporary file is left";
}

TEST_F(RecordingControllerTest, QuittingGivesUpOnAStopThatNeverAnswersAndCancelsASessionNotRecording) {
  startWith(region());
  recorders_[0]->answerStart();
  controller_->stop(true);
  EXPECT_EQ(controller_->stopsInFlight(), 1);
  // Nobody answers this stop, so the wait ends at its deadline of 100 ms and reports false. The
  // stop still counts as open, because its answer may yet come.
  EXPECT_FALSE(controller_->finishBeforeQuit(std::chrono::milliseconds(100)));
  EXPECT_EQ(controller_->stopsInFlight(), 1);

  // An unanswered stop does not block a new session: the controller is idle as soon as stop()
  // returns.
  controller_->begin(region());
  ASSERT_EQ(controller_->phase(), RecordingController::Phase::settings);
  // The late answer settles the old stop without a result. What is left for the quit is the open
  // settings card, which is cancelled and not turned into a recording.
  recorders_[0]->answerStop(std::nullopt);
  EXPECT_TRUE(controller_->finishBeforeQuit(std::chrono::seconds(1)));
  EXPECT_EQ(controller_->phase(), RecordingController::Phase::idle);
  EXPECT_EQ(controller_->settingsPanel(), nullptr);
  EXPECT_EQ(recorders_.size(), 1u) << "nothing new was recorded";
}

}  // namespace kelvane
