// The recording flow end to end on the X display of scripts/x11-session, with a PulseAudio server of
// the test's own (a null sink playing a tone, a fake microphone), driven with xdotool as a user
// would: the tray's recording item, a region dragged over a moving picture, the settings card,
// Return, the HUD's pause and stop, Esc. Files are read with ffprobe and gifsicle; screens are saved
// under build/screenshots/recording/.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "clock.h"
#include "countdown_controller.h"
#include "desktop_testing.h"
#include "global_hotkey.h"
#include "l10n.h"
#include "record_fakes.h"
#include "record_frame_views.h"
#include "record_settings_model.h"
#include "record_settings_view.h"
#include "recording_controller.h"
#include "recording_hud.h"
#include "screen_recorder.h"
#include "screenshot_controller.h"
#include "sound_server.h"
#include "status_menu.h"
#include "toast.h"
#include "user_folders.h"
#include "x11_input.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("app_recording_flow_x11_test", [] { test::programHome().apply(); });

const QString kTopic = QStringLiteral("recording");

QImage dumpRoot(const QString& name) { return test::dumpRoot(kTopic, name); }
using test::clickAt;
using test::key;
using test::pointerTo;
using test::xdo;

// A light picture whose blue bar moves all the time, so every grab differs from the last.
class MovingPicture : public QWidget {
 public:
  MovingPicture() {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setGeometry(200, 0, 900, 560);
    connect(&timer_, &QTimer::timeout, this, [this] {
      step_ = (step_ + 9) % 860;
      update();
    });
    timer_.start(33);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xE8, 0xEE, 0xF5));
    p.fillRect(QRect(step_, 0, 40, height()), QColor(0x30, 0x80, 0xF0));
  }

 private:
  QTimer timer_;
  int step_ = 0;
};

// The time between two frames of a recording at the default 30 fps.
constexpr double kFrame = 1.0 / 30;

// The seconds gifsicle --info lists as frame delays, summed.
double gifDelaySum(const QString& path) {
  const QString info =
      QString::fromUtf8(test::toolOutput(QStringLiteral("gifsicle"), {QStringLiteral("--info"), path}));
  double sum = 0;
  for (const auto& m : QRegularExpression(QStringLiteral("delay ([0-9.]+)s")).globalMatch(info))
    sum += m.captured(1).toDouble();
  return sum;
}

class RecordingFlowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "import", "ffprobe", "ffmpeg", "gifsicle", "pulseaudio", "pactl", "paplay", "sox");
    sound_ = std::make_unique<test::SoundServer>();
    KELVANE_REQUIRE(sound_->missing());
    // Recordings are made in the temporary folder: each case has its own, so that what other tests
    // record at the same moment is not taken for this one's files.
    ASSERT_TRUE(scratch_.isValid());
    ASSERT_TRUE(QDir().mkpath(scratch_.filePath(QStringLiteral("tmp"))));
    qputenv("TMPDIR", QFile::encodeName(scratch_.filePath(QStringLiteral("tmp"))));
    downloads_ = user_folders::downloads();
    QDir(downloads_).removeRecursively();
    ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
    moving_ = std::make_unique<MovingPicture>();
    moving_->show();

    controller_ = std::make_unique<ScreenshotController>(ScreenshotControllerServices::live());
    recording_ = std::make_unique<RecordingController>(RecordingControllerServices::live());
    controller_->services().recording = recording_.get();
    recording_->onSaved = [this](std::optional<QString> path) { saved_.push_back(path); };
    registry_ = std::make_unique<KVGlobalHotKey>(makeGlobalHotKeyBackend(), KVHotKeyServices{});
    registry_->hostTemporaryEscKeys();
    KVStatusMenuActions menu;
    menu.startCapture = [this](KVCaptureMode mode, bool record, int delay, std::optional<ScreenshotAction> direct) {
      controller_->start(mode, record, delay, direct);
    };
    tray_ = std::make_unique<KVStatusItem>(menu);
    QTest::qWait(600);
  }
  void TearDown() override {
    toastClock_.advance(std::chrono::minutes(1));
    KVScreenshotToast::useScheduler(nullptr);
    if (tone_.state() != QProcess::NotRunning) {
      tone_.terminate();
      tone_.waitForFinished(3000);
    }
    tray_.reset();
    recording_.reset();
    controller_.reset();
    registry_.reset();
    KVTempEscHotKey::installHost({});
    moving_.reset();
    ui::ThemeWatcher::shared().pinScheme(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sound_.reset();
  }

  // The tray's recording item, then a drag from `from` to `to`: the settings card comes up.
  bool pickRegion(QPoint from, QPoint to) {
    QAction* item = nullptr;
    for (QAction* action : tray_->menu()->actions())
      if (action->text().startsWith(l10n::localizedString(QStringLiteral("desktop.menu.recordScreen")))) item = action;
    if (!item) {
      ADD_FAILURE() << "no recording item in the tray menu";
      return false;
    }
    item->trigger();
    if (!test::waitUntil([&] { return !controller_->overlays().empty(); }, 5000)) return false;
    QTest::qWait(400);
    if (!pointerTo(from) || !xdo({QStringLiteral("mousedown"), QStringLiteral("1")})) return false;
    pointerTo((from + to) / 2);
    pointerTo(to);
    xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    return test::waitUntil([&] { return recording_->settingsPanel() && recording_->settingsPanel()->isVisible(); },
                           5000);
  }
  template <class T>
  T* inCard(const char* name) {
    return recording_->settingsPanel() ? recording_->settingsPanel()->findChild<T*>(QString::fromLatin1(name))
                                       : nullptr;
  }
  // Waits until the X server shows the card where this program has it: the window manager maps and
  // places it some time after it is shown or resized, and a click aimed before then lands on
  // whatever is under it.
  bool cardPlaced() {
    QWidget* card = recording_->settingsPanel();
    if (!card) return false;
    const auto placed = [&] {
      return card->windowHandle() && card->windowHandle()->isExposed() &&
             card->geometry() == test::serverGeometry(card);
    };
    if (test::waitUntil(placed, 30000)) return true;
    ADD_FAILURE() << "the card is at " << test::rectText(card->geometry()) << " here, at "
                  << test::rectText(test::serverGeometry(card)) << " on the X server";
    return false;
  }
  // Clicks a chip and waits until the card has taken the click.
  bool clickChip(const char* group, int index, const std::function<bool(const RecordSettingsModel&)>& taken) {
    auto* chips = inCard<RecordChipGroup>(group);
    return chips && cardPlaced() && clickAt(chips->mapToGlobal(chips->chipRect(index).center().toPoint())) &&
           test::waitUntil([&] { return recording_->settingsModel() && taken(*recording_->settingsModel()); }, 5000);
  }
  // Return in the card; true once the HUD shows.
  bool pressStart() {
    QWidget* card = recording_->settingsPanel();
    if (!card) return false;
    // The card asks for the keyboard; should the window manager not give it, a click on its
    // header does, as it would for a user.
    if (!test::waitUntil([&] { return card->isActiveWindow(); }, 3000))
      clickAt(card->mapToGlobal(QPoint(card->width() / 2, 40)));
    if (!key(QStringLiteral("Return")) ||
        !test::waitUntil([&] { return recording_->hudPanel() && recording_->hudPanel()->isVisible(); }, 8000))
      return false;
    // Every time the HUD shows is kept: the last one is what the user saw when the recording stopped.
    shown_ = 0;
    times_.clear();
    RecordingHUDModel* hud = recording_->hudModel();
    QObject::connect(hud, &RecordingHUDModel::changed, hud, [this, hud] {
      shown_ = hud->elapsed();
      times_.push_back(shown_);
    });
    return true;
  }
  bool recordedAtLeast(double seconds) {
    return test::waitUntil([&] { return recording_->hudModel() && recording_->hudModel()->elapsed() >= seconds; },
                           int(seconds * 1000) + 15000);
  }
  bool pointAtHUD(bool stopButton) {
    auto* hud = qobject_cast<RecordingHUDView*>(recording_->hudPanel());
    if (!hud) return false;
    const QRectF button = stopButton ? hud->stopButtonRect() : hud->pauseButtonRect();
    return pointerTo(hud->mapToGlobal(button.center().toPoint()));
  }
  bool clickHUD(bool stopButton) {
    return pointAtHUD(stopButton) && xdo({QStringLiteral("click"), QStringLiteral("1")});
  }
  // The length the recorder gave the saved recording, from its log line; -1 when there is none.
  static double reportedSeconds() {
    double seconds = -1;
    for (const auto& m : QRegularExpression(QStringLiteral("录屏停止：([0-9.]+) 秒"))
                             .globalMatch(test::loggedText(test::programHome())))
      seconds = m.captured(1).toDouble();
    return seconds;
  }
  // The file ffprobe read and each of its tracks end at `seconds`, within two frames.
  static void expectEndsAt(const QJsonObject& info, double seconds) {
    EXPECT_NEAR(info[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble(), seconds,
                2 * kFrame)
        << "the file lasts otherwise than the recorder says";
    for (const auto stream : info[QStringLiteral("streams")].toArray()) {
      const QJsonObject track = stream.toObject();
      EXPECT_NEAR(track[QStringLiteral("start_time")].toString().toDouble() +
                      track[QStringLiteral("duration")].toString().toDouble(),
                  seconds, 2 * kFrame)
          << track[QStringLiteral("codec_type")].toString().toStdString() << " track ends elsewhere";
    }
  }
  std::optional<QString> waitForSave() {
    if (!test::waitUntil([&] { return !saved_.empty(); }, 60000)) return std::nullopt;
    return saved_.back();
  }
  void playTone() {
    const QString wav = scratch_.filePath(QStringLiteral("tone.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"),
                                {"-n", "-r", "48000", "-c", "2", wav, "synth", "30", "sine", "440", "vol", "0.5"}),
              0);
    tone_.start(QStringLiteral("paplay"), {QStringLiteral("--device=speakers"), wav});
    ASSERT_TRUE(tone_.waitForStarted());
  }

  // A controller whose recordings stop themselves after `gifSeconds` of GIF.
  void useGifLimit(double gifSeconds) {
    RecordingControllerServices services = RecordingControllerServices::live();
    services.makeRecorder = [gifSeconds](const KVRecordTarget& target, KVRecordFormat format,
                                         const KVRecordSettings& settings) {
      KVRecorderEnvironment environment = KVRecorderEnvironment::system();
      environment.limits.gifSeconds = gifSeconds;
      return makeScreenRecorder(target, format, settings, std::move(environment));
    };
    recording_ = std::make_unique<RecordingController>(services);
    controller_->services().recording = recording_.get();
    recording_->onSaved = [this](std::optional<QString> path) { saved_.push_back(path); };
  }
  // Toasts stay until the next one replaces them: a loaded machine may take longer than a toast's
  // seconds to get from what shows it to the check.
  void holdToasts() { KVScreenshotToast::useScheduler(&toastClock_); }
  // Waits for a toast that says `text`.
  static bool toastSays(const QString& text) {
    return test::waitUntil(
        [&] { return KVScreenshotToast::currentPanel() && KVScreenshotToast::currentPanel()->text() == text; }, 10000);
  }
  // The share of `picture`'s pixels within 12 of `colour` in each channel.
  static double shareNear(const QImage& picture, QColor colour) {
    long near = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        near += std::abs(c.red() - colour.red()) <= 12 && std::abs(c.green() - colour.green()) <= 12 &&
                std::abs(c.blue() - colour.blue()) <= 12;
      }
    return picture.isNull() ? 0 : double(near) / (double(picture.width()) * picture.height());
  }
  // A frame from the middle of a recording, decoded by ffmpeg.
  QImage decodedFrame(const QString& path, const QString& name) {
    const QString frame = scratch_.filePath(name + QStringLiteral(".png"));
    QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", path, "-frames:v", "1", frame});
    QImage picture(frame);
    if (!picture.isNull()) picture.save(test::screenshotPath(kTopic, name));
    return picture;
  }

  std::unique_ptr<test::SoundServer> sound_;
  QTemporaryDir scratch_;
  QProcess tone_;
  QString downloads_;
  std::unique_ptr<MovingPicture> moving_;
  std::unique_ptr<ScreenshotController> controller_;
  std::unique_ptr<RecordingController> recording_;
  std::unique_ptr<KVGlobalHotKey> registry_;
  std::unique_ptr<KVStatusItem> tray_;
  std::vector<std::optional<QString>> saved_;
  double shown_ = 0;           // the time the HUD showed last
  std::vector<double> times_;  // every time it showed
  // Times the toasts when a case holds them (holdToasts).
  VirtualClock toastClock_{WallTime{}};
};

TEST_F(RecordingFlowX11Test, AnMp4WithSystemSoundIsSavedIntoANewDownloadsFolderWithoutTheHUD) {
  playTone();
  // A region at the top of the display: the HUD goes inside it, and must still not be recorded.
  ASSERT_TRUE(pickRegion(QPoint(300, 20), QPoint(940, 420)));
  dumpRoot(QStringLiteral("01-settings-light"));
  QElapsedTimer wall;
  wall.start();
  ASSERT_TRUE(pressStart());
  ASSERT_TRUE(recordedAtLeast(1));
  dumpRoot(QStringLiteral("02-recording-hud-and-brackets"));
  const QRect hud = recording_->hudPanel()->geometry();
  EXPECT_GT(hud.top(), 20) << "inside the region";
  ASSERT_TRUE(recordedAtLeast(5));
  ASSERT_TRUE(clickHUD(true));
  const auto path = waitForSave();
  ASSERT_TRUE(path) << "saved";
  const double wallSeconds = wall.elapsed() / 1000.0;
  const QFileInfo file(*path);
  EXPECT_EQ(file.absolutePath(), QFileInfo(downloads_).absoluteFilePath());
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^Kelvane_录制_\\d{8}_\\d{6}\\.mp4$")).match(file.fileName()).hasMatch())
      << file.fileName().toStdString();
  ASSERT_TRUE(test::waitUntil([] { return KVScreenshotToast::currentPanel() != nullptr; }, 5000));
  EXPECT_TRUE(KVScreenshotToast::currentPanel()->text().contains(file.fileName()));
  dumpRoot(QStringLiteral("03-saved-toast"));

  const QJsonObject info = test::probe(file.absoluteFilePath());
  QStringList codecs;
  for (const auto stream : info[QStringLiteral("streams")].toArray())
    codecs << stream.toObject()[QStringLiteral("codec_name")].toString();
  EXPECT_EQ(codecs, (QStringList{"h264", "aac"}));
  // The file lasts until the stop: as long as the recorder says, no less than the HUD showed last
  // (5 s or more), no more than the time from Return to the save. The stop's click takes its time
  // on a busy machine; the picture and the sound both last until it.
  const double reported = reportedSeconds();
  EXPECT_GE(shown_, 5.0);
  EXPECT_GE(reported, shown_ - kFrame);
  EXPECT_LE(reported, wallSeconds);
  expectEndsAt(info, reported);

  // The HUD's dark capsule never reaches the frames.
  const QString frame = scratch_.filePath(QStringLiteral("frame.png"));
  ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-ss", "3", "-i", file.absoluteFilePath(),
                                                         "-frames:v", "1", frame}),
            0);
  const QImage picture(frame);
  ASSERT_FALSE(picture.isNull());
  const QRect inFrame = hud.translated(-300, -20).adjusted(18, 18, -18, -18).intersected(picture.rect());
  ASSERT_FALSE(inFrame.isEmpty());
  int dark = 0;
  for (int y = inFrame.top(); y <= inFrame.bottom(); ++y)
    for (int x = inFrame.left(); x <= inFrame.right(); ++x)
      if (QColor(picture.pixel(x, y)).lightness() < 60) ++dark;
  EXPECT_LT(dark, inFrame.width() * inFrame.height() / 50) << "dark pixels where the HUD stood";
  picture.copy(inFrame).save(test::screenshotPath(kTopic, QStringLiteral("04-mp4-frame-under-hud")));
}

TEST_F(RecordingFlowX11Test, TheCountdownShowsTwoAndEscThenRecordsNothing) {
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::dark);
  ASSERT_TRUE(pickRegion(QPoint(320, 160), QPoint(980, 540)));
  dumpRoot(QStringLiteral("05-settings-dark"));
  ASSERT_TRUE(clickChip("timerChips", 1, [](const RecordSettingsModel& m) { return m.timerSeconds() == 3; }));
  ASSERT_TRUE(key(QStringLiteral("Return")));
  ASSERT_TRUE(test::waitUntil([&] { return recording_->countdown() && recording_->countdown()->remaining() == 2; }));
  dumpRoot(QStringLiteral("06-countdown-2"));
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  ASSERT_TRUE(test::waitUntil([&] { return recording_->idle(); }, 5000));
  EXPECT_EQ(recording_->countdownPanel(), nullptr);
  QTest::qWait(3000);
  EXPECT_EQ(recording_->hudPanel(), nullptr) << "nothing started after the countdown would have ended";
  EXPECT_TRUE(saved_.empty());
  EXPECT_TRUE(QDir(downloads_).entryList(QDir::Files).isEmpty());
}

TEST_F(RecordingFlowX11Test, ACompressedGifGrowsItsEstimateShowsTheCardAndLastsAsRecorded) {
  ASSERT_TRUE(pickRegion(QPoint(320, 160), QPoint(800, 480)));
  ASSERT_TRUE(
      clickChip("formatChips", 1, [](const RecordSettingsModel& m) { return m.format() == KVRecordFormat::gif; }));
  QElapsedTimer wall;
  wall.start();
  ASSERT_TRUE(pressStart());
  ASSERT_TRUE(recordedAtLeast(1));
  const qint64 early = recording_->hudModel()->gifRawBytes();
  ASSERT_TRUE(recordedAtLeast(3));
  EXPECT_GT(recording_->hudModel()->gifRawBytes(), early) << "the estimate grows";
  EXPECT_TRUE(recording_->hudModel()->gifEstimateText());
  dumpRoot(QStringLiteral("07-gif-hud-estimate"));
  ASSERT_TRUE(pointAtHUD(true));
  const double elapsed = recording_->hudModel()->elapsed();
  ASSERT_TRUE(xdo({QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return recording_->gifProgressPanel() != nullptr || !saved_.empty(); }, 5000));
  if (recording_->gifProgressPanel()) dumpRoot(QStringLiteral("08-gif-compressing"));
  const auto path = waitForSave();
  ASSERT_TRUE(path);
  // The click is handled once this test's event loop runs again, after xdotool has returned.
  const double wallSeconds = wall.elapsed() / 1000.0;
  EXPECT_TRUE(path->endsWith(QStringLiteral(".gif")));
  EXPECT_EQ(recording_->gifProgressPanel(), nullptr);
  // The delays add up to the recorded time: at least what the HUD last showed, at most the time
  // from Return to the save.
  const double delays = gifDelaySum(*path);
  EXPECT_GE(delays, elapsed - 0.1);
  EXPECT_LE(delays, wallSeconds + 0.1);
}

TEST_F(RecordingFlowX11Test, AFakeMicrophoneGivesOneMonoTrackAndAPauseIsLeftOut) {
  ASSERT_TRUE(pickRegion(QPoint(320, 160), QPoint(800, 480)));
  auto* mic = inCard<QComboBox>("micPopUp");
  ASSERT_NE(mic, nullptr);
  int fake = -1;
  for (int i = 0; i < mic->count(); ++i)
    if (mic->itemText(i) == QStringLiteral("FakeMic")) fake = i;
  ASSERT_GT(fake, 0) << "the fake microphone is listed";
  ASSERT_TRUE(clickAt(mic->mapToGlobal(mic->rect().center())));
  ASSERT_TRUE(test::waitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
  for (int i = mic->currentIndex(); i < fake; ++i) key(QStringLiteral("Down"));
  key(QStringLiteral("Return"));
  ASSERT_TRUE(test::waitUntil([&] { return recording_->settingsModel()->micDeviceID().has_value(); }, 5000));
  EXPECT_FALSE(recording_->settingsModel()->systemAudio());
  dumpRoot(QStringLiteral("09-settings-microphone"));
  QElapsedTimer wall;
  wall.start();
  ASSERT_TRUE(pressStart());
  ASSERT_TRUE(recordedAtLeast(1.5));
  ASSERT_TRUE(clickHUD(false));
  ASSERT_TRUE(test::waitUntil([&] { return recording_->hudModel()->paused(); }, 3000));
  dumpRoot(QStringLiteral("10-hud-paused"));
  QTest::qWait(2000);
  ASSERT_TRUE(clickHUD(false));
  ASSERT_TRUE(recordedAtLeast(3.5));
  ASSERT_TRUE(clickHUD(true));
  const auto path = waitForSave();
  ASSERT_TRUE(path);
  const double wallSeconds = wall.elapsed() / 1000.0;
  const QJsonObject info = test::probe(*path);
  int audio = 0;
  for (const auto stream : info[QStringLiteral("streams")].toArray())
    if (stream.toObject()[QStringLiteral("codec_type")].toString() == QStringLiteral("audio")) {
      ++audio;
      EXPECT_EQ(stream.toObject()[QStringLiteral("channels")].toInt(), 1);
    }
  EXPECT_EQ(audio, 1);
  // The file and its tracks last as long as the recorder says: at least what the HUD showed last,
  // and the two seconds of pause at least are not in it.
  const double reported = reportedSeconds();
  EXPECT_GE(shown_, 3.5);
  EXPECT_GE(reported, shown_ - kFrame);
  EXPECT_LE(reported, wallSeconds - 2.0) << "the pause is counted";
  expectEndsAt(info, reported);
}

TEST_F(RecordingFlowX11Test, TheBareDesktopIsRecordedInItsOwnColourInMp4AndGif) {
  KELVANE_REQUIRE_TOOLS("xsetroot");
  const QColor desktop(0x3A, 0x5F, 0x7F);
  ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), desktop.name()}), 0);
  // A region of bare desktop below and beside the moving picture.
  const QRect region(QPoint(1000, 640), QPoint(1399, 939));
  const QImage shot = dumpRoot(QStringLiteral("12-bare-desktop-before"));
  ASSERT_GT(shareNear(shot.copy(QRect(1200, 640, 200, 300)), desktop), 0.95) << "the screen shows the colour";
  for (const KVRecordFormat format : {KVRecordFormat::mp4, KVRecordFormat::gif}) {
    saved_.clear();
    ASSERT_TRUE(pickRegion(region.topLeft(), region.bottomRight()));
    if (format == KVRecordFormat::gif) {
      ASSERT_TRUE(
          clickChip("formatChips", 1, [](const RecordSettingsModel& m) { return m.format() == KVRecordFormat::gif; }));
    }
    ASSERT_TRUE(pressStart());
    ASSERT_TRUE(recordedAtLeast(1));
    ASSERT_TRUE(clickHUD(true));
    const auto path = waitForSave();
    ASSERT_TRUE(path) << "saved";
    const QString name = format == KVRecordFormat::mp4 ? QStringLiteral("13-bare-desktop-mp4-frame")
                                                       : QStringLiteral("14-bare-desktop-gif-frame");
    const QImage frame = decodedFrame(*path, name);
    ASSERT_FALSE(frame.isNull()) << path->toStdString();
    // The pointer aside, the frame is the desktop's colour.
    EXPECT_GT(shareNear(frame, desktop), 0.9) << name.toStdString() << ": the desktop is not its colour";
    dumpRoot(name + QStringLiteral("-screen-after"));
  }
}

TEST_F(RecordingFlowX11Test, TheCardOfASmallRegionStandsBesideItWholeAndStarts) {
  const QRect region(QPoint(840, 440), QPoint(1079, 639));  // 240 x 200
  ASSERT_TRUE(pickRegion(region.topLeft(), region.bottomRight()));
  QWidget* card = recording_->settingsPanel();
  auto* view = card->findChild<RecordSettingsView*>();
  ASSERT_NE(view, nullptr);
  const QRect drawn = view->cardRect().translated(view->mapToGlobal(QPoint(0, 0))).toAlignedRect();
  EXPECT_FALSE(drawn.intersects(region)) << "the card covers the region";
  // The screen shows the card, undimmed: its inner left edge is its background all the way down.
  // A busy machine may take a while to put it on the screen: grabs are taken until it shows.
  const QColor background = RecordSettingsPalette::of(ui::ColorScheme::light).background;
  QImage screen;
  int seen = 0, rows = 0;
  test::waitUntil(
      [&] {
        screen = dumpRoot(QStringLiteral("11-small-region-card"));
        seen = rows = 0;
        for (int y = drawn.top() + 20; !screen.isNull() && y < drawn.bottom() - 20; y += 4, ++rows) {
          const QColor c = screen.pixelColor(drawn.left() + 4, y);
          seen += std::abs(c.red() - background.red()) <= 6 && std::abs(c.green() - background.green()) <= 6 &&
                  std::abs(c.blue() - background.blue()) <= 6;
        }
        return rows > 0 && seen > rows * 9 / 10;
      },
      30000);
  ASSERT_FALSE(screen.isNull());
  EXPECT_GT(seen, rows * 9 / 10) << "the card is hidden or dimmed on the screen";
  EXPECT_TRUE(card->screen()->geometry().contains(drawn)) << "the card runs off its display";
  // Its start button is there to click.
  auto* start = card->findChild<QWidget*>(QStringLiteral("startButton"));
  ASSERT_NE(start, nullptr);
  ASSERT_TRUE(start->isVisible());
  ASSERT_TRUE(clickAt(start->mapToGlobal(start->rect().center())));
  ASSERT_TRUE(test::waitUntil([&] { return recording_->hudPanel() && recording_->hudPanel()->isVisible(); }, 8000));
  ASSERT_TRUE(recordedAtLeast(1));
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  ASSERT_TRUE(test::waitUntil([&] { return recording_->idle(); }, 5000));
}

TEST_F(RecordingFlowX11Test, WithoutASoundServerTheUserIsToldAndTheMp4HasOnlyPicture) {
  // The server goes away; the recording still asks for system sound, as it does by default.
  sound_.reset();
  qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + scratch_.filePath(QStringLiteral("no-server"))));
  ASSERT_TRUE(pickRegion(QPoint(320, 160), QPoint(800, 480)));
  ASSERT_TRUE(recording_->settingsModel()->systemAudio());
  ASSERT_TRUE(pressStart());
  ASSERT_TRUE(toastSays(l10n::localizedString(QStringLiteral("desktop.record.soundUnavailable"))));
  dumpRoot(QStringLiteral("15-no-sound-toast"));
  ASSERT_TRUE(recordedAtLeast(1.5));
  ASSERT_TRUE(clickHUD(true));
  const auto path = waitForSave();
  ASSERT_TRUE(path);
  QStringList codecs;
  for (const auto stream : test::probe(*path)[QStringLiteral("streams")].toArray())
    codecs << stream.toObject()[QStringLiteral("codec_name")].toString();
  EXPECT_EQ(codecs, QStringList{QStringLiteral("h264")});
  const QString log = test::loggedText(test::programHome());
  EXPECT_TRUE(log.contains(QStringLiteral("录屏系统声音不可用，文件不含声音轨")));
  EXPECT_TRUE(log.contains(QStringLiteral("录屏开始：MP4")));
  EXPECT_TRUE(log.contains(QStringLiteral("录屏已保存：") + *path));
}

TEST_F(RecordingFlowX11Test, AGifThatReachesItsLimitSaysSoAndIsSaved) {
  useGifLimit(2);
  holdToasts();
  ASSERT_TRUE(pickRegion(QPoint(320, 160), QPoint(800, 480)));
  ASSERT_TRUE(
      clickChip("formatChips", 1, [](const RecordSettingsModel& m) { return m.format() == KVRecordFormat::gif; }));
  ASSERT_TRUE(pressStart());
  const QString limit = l10n::localizedString(QStringLiteral("desktop.record.gifTimeLimit"), {QStringLiteral("2")});
  ASSERT_TRUE(test::waitUntil([&] { return recording_->idle(); }, 20000)) << "the limit did not stop it";
  EXPECT_EQ(recording_->hudPanel(), nullptr);
  // Told at once, and again with the saved file (whichever shows now starts with the reason).
  ASSERT_NE(KVScreenshotToast::currentPanel(), nullptr) << "the HUD went away without a word";
  EXPECT_TRUE(KVScreenshotToast::currentPanel()->text().startsWith(limit))
      << KVScreenshotToast::currentPanel()->text().toStdString();
  dumpRoot(QStringLiteral("16-gif-limit-toast"));
  const auto path = waitForSave();
  ASSERT_TRUE(path);
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return KVScreenshotToast::currentPanel() &&
               KVScreenshotToast::currentPanel()->text().startsWith(limit + QStringLiteral("，"));
      },
      10000));
  EXPECT_TRUE(KVScreenshotToast::currentPanel()->text().contains(QFileInfo(*path).fileName()));
  dumpRoot(QStringLiteral("17-gif-limit-saved-toast"));
  // The recorder stopped with the first frame that reached the limit: the HUD showed no time at or
  // past it before. How far past the limit that frame came depends on the machine's speed.
  ASSERT_FALSE(times_.empty());
  EXPECT_GE(times_.back(), 2.0);
  for (const double shown : times_)
    EXPECT_TRUE(shown < 2.0 || shown == times_.back()) << "the HUD showed " << shown << " s before the stop";
  // The file lasts that long: the last frame shows until the stop reached the recorder.
  const double delays = gifDelaySum(*path);
  EXPECT_GE(delays, 1.9);
  EXPECT_NEAR(delays, reportedSeconds(), 0.05);
  EXPECT_NEAR(reportedSeconds(), times_.back(), 0.01);
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("录屏达到时长上限 2 秒，自动停止")));
}

TEST_F(RecordingFlowX11Test, EscWhileRecordingLeavesNoFileAndRemovesTheTemporaryOne) {
  const QStringList filter{QStringLiteral("Kelvane-rec-*.mp4")};
  const QStringList before = QDir::temp().entryList(filter, QDir::Files);
  ASSERT_TRUE(pickRegion(QPoint(320, 160), QPoint(800, 480)));
  ASSERT_TRUE(pressStart());
  ASSERT_TRUE(recordedAtLeast(1));
  EXPECT_GT(QDir::temp().entryList(filter, QDir::Files).size(), before.size());
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  ASSERT_TRUE(test::waitUntil([&] { return recording_->idle(); }, 5000));
  EXPECT_TRUE(test::waitUntil([&] { return QDir::temp().entryList(filter, QDir::Files) == before; }, 10000))
      << QDir::temp().entryList(filter, QDir::Files).join(' ').toStdString() << " / " << before.join(' ').toStdString();
  QTest::qWait(500);
  EXPECT_TRUE(saved_.empty());
  EXPECT_FALSE(QDir(downloads_).exists() && !QDir(downloads_).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace kelvane
