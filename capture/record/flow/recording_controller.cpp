/*
 * Runs a recording session from the chosen target to the saved file. begin() shows the region
 * frame and the settings card; handleStart() takes the settings and goes through an optional
 * countdown and the microphone check to start(), which creates a Run with its recorder. stop()
 * takes the Run out of run_, closes the session's windows and returns to idle at once, while
 * finishStop() and save() complete in the background of a possible next session, counted in
 * stopsInFlight_. Callbacks can arrive after a session or the controller is gone, so they hold
 * guarded pointers and check them first.
 */
#include "recording_controller.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "color_value.h"
#include "countdown_controller.h"
#include "durable_file.h"
#include "floating_panel.h"
#include "formatters.h"
#include "key_panel.h"
#include "l10n.h"
#include "log.h"
#include "record_frame_views.h"
#include "record_settings_model.h"
#include "record_settings_view.h"
#include "recording_hud.h"
#include "selection_geometry.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("screenshot");
constexpr double kEdge = 8;
constexpr double kHudGap = 12;
constexpr std::chrono::milliseconds kTick{1000};
constexpr std::chrono::milliseconds kFocusRetry{250};

void log(KVLogLevel level, const QString& message) { appLog(level, message, kCategory); }

// Keeps a window 8 inside the display's edges. On a display from 0 to 1920, a window 420 wide that
// is wanted at 1700 moves to 1920 - 420 - 8 = 1492.
QPointF clampInside(QPointF origin, QSizeF size, const QRectF& display) {
  // The far edge's bound wins when the window is larger than the display.
  return {std::min(std::max(origin.x(), display.left() + kEdge), display.right() - size.width() - kEdge),
          std::min(std::max(origin.y(), display.top() + kEdge), display.bottom() - size.height() - kEdge)};
}

QPointF centredIn(const QRectF& area, QSizeF size) {
  return area.center() - QPointF(size.width() / 2, size.height() / 2);
}

void moveTo(QWidget* window, QPointF origin) { window->move(origin.toPoint()); }

// A floating window of the session: frameless, above other windows, on every desktop, off the
// taskbar; `takesClicks` false lets every click through.
void prepareFloating(QWidget* window, bool takesClicks) {
  // A window that accepts no focus leaves the keyboard with the application that has it. The
  // settings panel needs the keyboard, so it does not come through this function.
  Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::X11BypassWindowManagerHint;
  if (!takesClicks) flags |= Qt::WindowTransparentForInput;
  window->setWindowFlags(flags);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setAttribute(Qt::WA_TranslucentBackground);
  // winId() forces the native window into being; before that, windowHandle() is null. The flags
  // are set earlier because changing them later can recreate the window.
  window->winId();
  floating_panel::prepare(window->windowHandle());
}

// Without a compositor a window shows every pixel it has: it is cut to its drawn shape. With one,
// its shadow shows, and clicks there go to what lies beneath.
void cutTo(QWidget* window, const QPainterPath& shape, bool compositing) {
  // The input region needs a native window, so prepareFloating or winId() has to run before this.
  // A window that lets clicks through takes no input and is left out.
  const QRegion region(shape.toFillPolygon().toPolygon());
  if (!compositing)
    window->setMask(region);
  else if (window->windowHandle() && !window->windowFlags().testFlag(Qt::WindowTransparentForInput))
    floating_panel::setInputRegion(window->windowHandle(), region);
}

QPainterPath roundedShape(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// The pointer is cleared first, so a second close does nothing. Deletion waits for the event loop,
// because the call can come from a handler inside that very window, as when the start button leads
// to handleStart().
void closeWindow(QPointer<QWidget>& window) {
  if (!window) return;
  QWidget* w = window.data();
  window = nullptr;
  w->hide();
  w->deleteLater();
}

}  // namespace

namespace record_placement {

// The result is relative to the display's top left, and callers add display.topLeft(). On a
// display at (1920, 0), a region at (100, 50) stands at (2020, 50) on the desktop.
QRectF targetRect(const KVRecordTarget::Kind& kind, const QRectF& display) {
  if (const auto* region = std::get_if<KVRecordTarget::Region>(&kind)) return region->rect;
  if (const auto* window = std::get_if<KVRecordTarget::Window>(&kind)) return window->rect;
  return QRectF(QPointF(0, 0), display.size());
}

// The card is centred on the region when it fits inside. With a card 420 wide and a region 400
// wide the fit test fails and cardBeside is asked for a place; if it has none, the centred
// position is used after all, overlapping the region's edges.
QPointF settingsOrigin(const KVRecordTarget::Kind& kind, const QRectF& display, const QRectF& available, QSizeF size) {
  if (std::holds_alternative<KVRecordTarget::Full>(kind)) return centredIn(available, size);
  const QRectF r = targetRect(kind, display).translated(display.topLeft());
  const QPointF centred = clampInside(centredIn(r, size), size, display);
  if (size.width() <= r.width() && size.height() <= r.height()) return centred;
  // Too small a region would cut the card: it stands beside the region, on the region's display.
  // Its own transparent margin keeps it clear of the brackets.
  return cardBeside(r, size, available.adjusted(kEdge, kEdge, -kEdge, -kEdge), 0,
                    {CardSide::below, CardSide::above, CardSide::right, CardSide::left})
      .value_or(centred);
}

// Unlike the card and the HUD, the countdown is not clamped: it stays on the region's centre even
// close to the display's edge.
QPointF countdownOrigin(const KVRecordTarget::Kind& kind, const QRectF& display, const QRectF& available, QSizeF size) {
  if (std::holds_alternative<KVRecordTarget::Full>(kind)) return centredIn(available, size);
  return centredIn(targetRect(kind, display).translated(display.topLeft()), size);
}

QPointF hudOrigin(const KVRecordTarget::Kind& kind, const QRectF& display, QSizeF size) {
  const QRectF r = targetRect(kind, display).translated(display.topLeft());
  // With the display's top at 0 and a HUD 40 high, a region starting at 100 gives 100 - 12 - 40 =
  // 48, which stands. A region starting at 50 gives -2, less than 8, so the HUD moves to 50 + 12 =
  // 62.
  double y = r.top() - kHudGap - size.height();
  // Above the region unless that reaches into the display's top 8: then inside its top.
  if (y < display.top() + kEdge) y = r.top() + kHudGap;
  const double x = r.center().x() - size.width() / 2;
  return clampInside(QPointF(x, y), size, display);
}

}  // namespace record_placement

// One recording, from the creation of its recorder until its result is handled. The callbacks
// share it, and it outlives the session: after stop() it is no longer in run_ and goes on by
// itself.
struct RecordingController::Run {
  std::shared_ptr<KVRecordingRecorder> recorder;
  KVRecordSettings settings;
  // Kept here because teardown() clears pendingTarget_, while a message about this recording may
  // still need the screen.
  QPointer<QScreen> screen;
  // Set for success and failure alike; startFailed tells them apart.
  bool startAnswered = false;
  bool startFailed = false;
  // Why the recorder stopped itself, when it did.
  std::optional<KVAutoStop> autoStop;
  // A stop that came while the start was still running.
  std::function<void()> afterStart;
};

// Created on the first call and never deleted, so its destructor does not run at exit.
// finishBeforeQuit() is what brings a session to its end in time.
RecordingController& RecordingController::shared() {
  static auto* controller = new RecordingController(RecordingControllerServices::live());
  return *controller;
}

RecordingController::RecordingController(RecordingControllerServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), esc_(services_.escHost) {}

// teardown() leaves the GIF progress window open, since stop() shows that window after tearing the
// session down; here it has to be closed separately.
RecordingController::~RecordingController() {
  teardown();
  closeGifProgress();
}

QScreen* RecordingController::targetScreen() const {
  return pendingTarget_ ? pendingTarget_->captured.screen : nullptr;
}

// In desktop coordinates. When there is no screen to ask, the captured size at the origin takes
// its place and the placement functions still get a usable rectangle. Without a target the result
// is empty.
QRectF RecordingController::displayFrame() const {
  if (!pendingTarget_) return {};
  if (QScreen* screen = targetScreen()) return QRectF(screen->geometry());
  return QRectF(QPointF(0, 0), pendingTarget_->captured.pointSize);
}

QRectF RecordingController::availableFrame() const {
  if (QScreen* screen = targetScreen()) return QRectF(screen->availableGeometry());
  return displayFrame();
}

void RecordingController::toast(const char* key, QScreen* screen) {
  if (services_.toast) services_.toast(l10n::localizedString(QString::fromLatin1(key)), screen);
}

// Empty unless the recorder stopped itself at a time or size limit. Callers rely on that to skip
// the early toast and to pick the plain saved message. The GIF limit is told in seconds and the
// MP4 limit in minutes, so 1800 seconds reads as 30.
QString RecordingController::limitText(const Run& run) const {
  if (!run.autoStop || !run.recorder) return {};
  const KVRecordLimits limits = run.recorder->limits();
  switch (*run.autoStop) {
    case KVAutoStop::timeLimit:
      if (run.settings.format == KVRecordFormat::gif)
        return l10n::localizedString(QStringLiteral("desktop.record.gifTimeLimit"),
                                     {QString::number(limits.gifSeconds)});
      return l10n::localizedString(QStringLiteral("desktop.record.mp4TimeLimit"),
                                   {QString::number(limits.mp4Seconds / 60)});
    case KVAutoStop::sizeLimit: return l10n::localizedString(QStringLiteral("desktop.record.sizeLimit"));
    case KVAutoStop::streamEnded:
    case KVAutoStop::writeFailed: return {};
  }
  return {};
}

// Ignored while a session is open. The frame has to come before the settings panel, which copies
// framePanel_ in order to clear its own place in it. phase_ stays at settings through the
// countdown and the microphone check, until start() changes it.
void RecordingController::begin(const KVRecordTarget& target) {
  if (phase_ != Phase::idle) return;
  phase_ = Phase::settings;
  pendingTarget_ = target;
  settingsModel_ = std::make_unique<RecordSettingsModel>(services_.microphones ? services_.microphones()
                                                                               : std::vector<KVMicDevice>{});
  showRegionFrame(true);
  showSettingsPanel();
  const QPointer<RecordingController> self(this);
  esc_.registerKey([self] {
    if (self) self->cancel();
  });
  // Only logged: the session goes on without the key.
  if (!esc_.registered()) log(KVLogLevel::warn, QStringLiteral("录屏 Esc 热键不可用：请用录屏面板上的按钮结束"));
}

// A target covering the full display gets no frame, so framePanel_ and frameModel_ can be null in
// a valid session and their users check for it.
void RecordingController::showRegionFrame(bool dimmed) {
  if (!pendingTarget_ || std::holds_alternative<KVRecordTarget::Full>(pendingTarget_->kind)) return;
  const QRectF display = displayFrame();
  const QRectF region = record_placement::targetRect(pendingTarget_->kind, display);
  frameModel_ = std::make_unique<RecordRegionFrameModel>(dimmed);
  const bool compositing = services_.compositing ? services_.compositing() : true;
  QImage still = pendingTarget_->captured.image;
  auto* view =
      new RecordRegionFrameView(*frameModel_, region, ui::cachedHexColor("#FF453A"), std::move(still), compositing);
  prepareFloating(view, false);
  // The window covers the whole display, so the region, given relative to the display, is also
  // right in the view's own coordinates.
  view->setGeometry(display.toRect());
  framePanel_ = view;
  view->show();
  restack();
}

void RecordingController::showSettingsPanel() {
  const ui::ColorScheme scheme = services_.scheme ? services_.scheme() : ui::ColorScheme::light;
  auto* panel = new KVKeyPanel;
  panel->setObjectName(QStringLiteral("recordSettingsPanel"));
  panel->setAttribute(Qt::WA_TranslucentBackground);
  auto* view = new RecordSettingsView(*settingsModel_, scheme, panel);
  const QPointer<RecordingController> self(this);
  view->onStart = [self] {
    if (self) self->handleStart();
  };
  view->onCancel = [self] {
    if (self) self->cancel();
  };
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(view);
  panel->setFocusProxy(view);
  // As in prepareFloating, the native window must exist before windowHandle() is used.
  panel->winId();
  floating_panel::prepare(panel->windowHandle());
  panel->adjustSize();
  const bool compositing = services_.compositing ? services_.compositing() : true;
  const QPointer<QWidget> frame = framePanel_;
  const QPointF frameOrigin = displayFrame().topLeft();
  // Depends on both the size and the place of the panel, so it must run after either changes. The
  // patch cleared in the frame is the card's desktop position minus the display's origin, because
  // the frame's window starts there.
  const auto reshape = [panel, view, compositing, frame, frameOrigin] {
    const QPainterPath card = roundedShape(view->cardRect(), 16);
    cutTo(panel, card, compositing);
    // The window manager may stack the card under the frame: the frame leaves the card's place
    // out, so the card is seen whole wherever it stands.
    if (auto* brackets = qobject_cast<RecordRegionFrameView*>(frame.data()))
      brackets->keepClear(QRegion(
          card.translated(view->mapTo(panel, QPoint(0, 0)) + panel->pos() - frameOrigin).toFillPolygon().toPolygon()));
  };
  // RecordSettingsView connected to the same signal in its constructor, and Qt calls slots in the
  // order of connection: the rows are already shown or hidden when the panel measures itself here.
  connect(settingsModel_.get(), &RecordSettingsModel::changed, panel, [panel, reshape] {
    panel->adjustSize();
    reshape();
  });
  moveTo(panel, record_placement::settingsOrigin(pendingTarget_->kind, displayFrame(), availableFrame(),
                                                 QSizeF(panel->sizeHint())));
  // Follows moveTo because it reads the panel's position.
  reshape();
  settingsPanel_ = panel;
  panel->makeKeyAndOrderFront();
  view->setFocus();
  // The window manager may refuse the focus while the capture overlay is still letting the keyboard
  // go: asked once more when the panel has settled.
  QTimer::singleShot(kFocusRetry, panel, [panel] {
    if (!panel->isActiveWindow()) panel->makeKeyAndOrderFront();
  });
  restack();
}

// Copies the settings out before the model is destroyed. A second call finds no settingsModel_ and
// returns, so a repeated Return key or click cannot start twice.
void RecordingController::handleStart() {
  if (phase_ != Phase::settings || !settingsModel_ || !pendingTarget_) return;
  KVRecordSettings settings = settingsModel_->makeSettings();
  closeWindow(settingsPanel_);
  settingsModel_.reset();
  if (frameModel_) frameModel_->setDimmed(false);
  // With the card gone, the frame may draw everywhere again.
  if (auto* brackets = qobject_cast<RecordRegionFrameView*>(framePanel_.data())) brackets->keepClear({});
  const QPointer<RecordingController> self(this);
  if (settings.timerSeconds <= 0) {
    checkMicrophoneThenStart(settings);
    return;
  }
  // The settings travel inside the callback by value, since the model they came from no longer
  // exists when it runs.
  startCountdown(settings.timerSeconds, [self, settings] {
    if (self) self->checkMicrophoneThenStart(settings);
  });
}

void RecordingController::startCountdown(int seconds, std::function<void()> then) {
  countdownVM_ = std::make_unique<CountdownVM>(seconds);
  const ui::ColorScheme scheme = services_.scheme ? services_.scheme() : ui::ColorScheme::light;
  auto* view = new RecordCountdownView(*countdownVM_, scheme);
  prepareFloating(view, true);
  cutTo(
      view,
      [&] {
        QPainterPath circle;
        circle.addEllipse(view->circleRect());
        return circle;
      }(),
      services_.compositing ? services_.compositing() : true);
  moveTo(view, record_placement::countdownOrigin(pendingTarget_->kind, displayFrame(), availableFrame(),
                                                 QSizeF(view->size())));
  countdownPanel_ = view;
  view->show();
  restack();
  countdownTick(seconds, std::move(then));
}

// Each step schedules the next and hands the callback on. From 3, the number becomes 2 after one
// second and 1 after two; after three the window closes and then() runs. One task is pending at a
// time, so cancelling countdownTask_ in teardown() ends the whole chain.
void RecordingController::countdownTick(int count, std::function<void()> then) {
  if (!services_.scheduler) return;
  const QPointer<RecordingController> self(this);
  countdownTask_ = services_.scheduler->schedule(kTick, [self, count, then = std::move(then)]() mutable {
    if (!self) return;
    // This task has already fired, so its handle is dropped and teardown() will not try to cancel
    // it.
    self->countdownTask_.reset();
    if (count > 1) {
      if (self->countdownVM_) self->countdownVM_->setRemaining(count - 1);
      self->countdownTick(count - 1, std::move(then));
      return;
    }
    // The countdown window is hidden before then() leads to the recorder's start.
    closeWindow(self->countdownPanel_);
    self->countdownVM_.reset();
    then();
  });
}

// A refused microphone does not end the session: refuse clears it from the settings, tells the
// user and starts without it. While access is undecided, the start waits for the answer with the
// target still pending.
void RecordingController::checkMicrophoneThenStart(KVRecordSettings settings) {
  if (!pendingTarget_) return;
  if (!settings.micDeviceID) return start(std::move(settings));
  const QPointer<RecordingController> self(this);
  const auto refuse = [self](KVRecordSettings s) {
    if (!self) return;
    s.micDeviceID.reset();
    self->toast("desktop.record.micDenied", self->targetScreen());
    self->start(std::move(s));
  };
  const KVMicAuthorization status =
      services_.micAuthorization ? services_.micAuthorization() : KVMicAuthorization::authorized;
  switch (status) {
    case KVMicAuthorization::authorized: return start(std::move(settings));
    case KVMicAuthorization::denied: return refuse(std::move(settings));
    case KVMicAuthorization::notDetermined:
      if (!services_.requestMicrophoneAccess) return refuse(std::move(settings));
      services_.requestMicrophoneAccess([self, settings, refuse](bool granted) {
        // A session cancelled meanwhile finds no target and ends here.
        if (!self || !self->pendingTarget_) return;
        if (granted)
          self->start(settings);
        else
          refuse(settings);
      });
      return;
  }
}

void RecordingController::start(KVRecordSettings settings) {
  if (!pendingTarget_ || phase_ == Phase::idle || !services_.makeRecorder) return;
  // stop() does nothing in another phase, so this is set before the HUD and Esc can ask for a
  // stop.
  phase_ = Phase::recording;
  hudModel_ = std::make_unique<RecordingHUDModel>(settings.format);
  auto run = std::make_shared<Run>();
  run->settings = settings;
  run->screen = targetScreen();
  run->recorder = services_.makeRecorder(*pendingTarget_, settings.format, settings);
  // A tick that arrives after teardown() finds the HUD model gone and is dropped.
  const QPointer<RecordingHUDModel> hud(hudModel_.get());
  run->recorder->onTick = [hud](std::size_t gifBytes, double elapsed) {
    if (!hud) return;
    hud->setElapsed(elapsed);
    hud->setGifRawBytes(static_cast<qint64>(gifBytes));
  };
  const QPointer<RecordingController> self(this);
  // The recorder holds these callbacks and the run holds the recorder. A strong pointer in them
  // would close the circle and neither would be freed.
  const std::weak_ptr<Run> weakRun = run;
  run->recorder->onAutoStop = [self, weakRun](KVAutoStop why) {
    // Only the recording still running may stop the session.
    if (!self || !self->run_ || self->run_ != weakRun.lock()) return;
    // Stored before stop(), because finishStop() asks limitText() again for the message about the
    // saved file.
    self->run_->autoStop = why;
    // The HUD goes away at once: the user learns why now, and again with the saved file.
    if (const QString text = self->limitText(*self->run_); !text.isEmpty() && self->services_.toast)
      self->services_.toast(text, self->run_->screen);
    self->stop(true);
  };
  // The user is told, but the recording is not stopped from here.
  run->recorder->onNotice = [self, weakRun](KVRecordNotice notice) {
    const std::shared_ptr<Run> noticed = weakRun.lock();
    if (!self || !noticed || self->run_ != noticed) return;
    self->toast(notice == KVRecordNotice::systemSoundUnavailable ? "desktop.record.soundUnavailable"
                                                                 : "desktop.record.micDenied",
                noticed->screen);
  };
  // Set before the recorder starts, so startFinished() recognises the run even if the answer comes
  // before start() returns.
  run_ = run;
  showHUD();
  const bool reduceMotion = services_.reduceMotion && services_.reduceMotion();
  if (frameModel_) frameModel_->setBlinking(!reduceMotion);
  // Collected after showHUD(), which creates the HUD's window. Its id and the frame's are handed
  // to the recorder as the windows to exclude.
  std::vector<std::uint32_t> excluded;
  if (hudPanel_) excluded.push_back(static_cast<std::uint32_t>(hudPanel_->winId()));
  if (framePanel_) excluded.push_back(static_cast<std::uint32_t>(framePanel_->winId()));
  // While recording, Esc has to stop the recorder and discard the result. begin() gave it
  // cancel(), which does not touch run_.
  esc_.registerKey([self] {
    if (self) self->stop(false);
  });
  run->recorder->start(std::move(excluded), [self, run](const std::expected<void, KVRecordError>& started) {
    if (self) self->startFinished(run, started);
  });
}

void RecordingController::startFinished(const std::shared_ptr<Run>& run,
                                        const std::expected<void, KVRecordError>& started) {
  // Both flags are settled before afterStart runs below, because finishStop() reads startFailed to
  // decide whether to ask the recorder for a result.
  run->startAnswered = true;
  if (!started) {
    run->startFailed = true;
    log(KVLogLevel::error,
        QStringLiteral("录屏启动失败 — ") +
            (started.error().message.isEmpty() ? QStringLiteral("无法录制该目标") : started.error().message));
    // A failure of a recording already stopped ends nothing else: it is only logged.
    if (run_ == run) {
      run_.reset();
      teardown();
      phase_ = Phase::idle;
      toast("desktop.record.startFailed", run->screen);
    }
  }
  // Taken out of the run before the call. The callback holds the run, so leaving it there would
  // keep the run alive for good.
  if (auto after = std::exchange(run->afterStart, nullptr)) after();
}

void RecordingController::showHUD() {
  const ui::ColorScheme scheme = services_.scheme ? services_.scheme() : ui::ColorScheme::light;
  const bool reduceMotion = services_.reduceMotion && services_.reduceMotion();
  auto* view = new RecordingHUDView(*hudModel_, scheme, reduceMotion);
  const QPointer<RecordingController> self(this);
  view->onPause = [self] {
    if (self) self->togglePause();
  };
  view->onStop = [self] {
    if (self) self->stop(true);
  };
  prepareFloating(view, true);
  const bool compositing = services_.compositing ? services_.compositing() : true;
  // Resizes first and cuts second, so the shape is taken from the capsule at its new size.
  const auto place = [view, compositing] {
    view->setFixedSize(view->sizeHint());
    cutTo(view, roundedShape(view->capsuleRect(), view->capsuleRect().height() / 2), compositing);
  };
  place();
  moveTo(view, record_placement::hudOrigin(pendingTarget_->kind, displayFrame(), QSizeF(view->size())));
  // The row grows when the estimate comes: the panel grows with it, keeping its centre.
  connect(view, &RecordingHUDView::resizeRequested, view, [view, place] {
    // Read before place() changes the width. A panel at x 100 and 200 wide has its centre at 199;
    // grown to 260, it moves to 199 - 130 = 69.
    const int centre = view->geometry().center().x();
    place();
    view->move(centre - view->width() / 2, view->y());
  });
  hudPanel_ = view;
  view->show();
  restack();
}

// The HUD model holds the paused state, and the recorder and the frame are told to follow it. The
// frame blinks only while the recording is not paused and reduced motion is off.
void RecordingController::togglePause() {
  if (!hudModel_) return;
  const bool paused = !hudModel_->paused();
  hudModel_->setPaused(paused);
  if (run_) run_->recorder->setPaused(paused);
  const bool reduceMotion = services_.reduceMotion && services_.reduceMotion();
  if (frameModel_) frameModel_->setBlinking(!reduceMotion && !paused);
}

// Taking the run out of run_ makes a second call return at the first line. phase_ is idle before
// anything is saved, so a new session can begin while this recording is still being finished.
void RecordingController::stop(bool save) {
  if (phase_ != Phase::recording || !run_) return;
  const std::shared_ptr<Run> run = std::exchange(run_, nullptr);
  phase_ = Phase::idle;
  // Matched by one decrement in finishStop() or in the done step of save(). A new way out that
  // missed it would make finishBeforeQuit() wait for its whole limit.
  ++stopsInFlight_;
  teardown();
  if (save && run->settings.format == KVRecordFormat::gif && run->settings.gifCompress) showGifProgress();
  const QPointer<RecordingController> self(this);
  auto finish = [self, run, save] {
    if (self) self->finishStop(run, save);
  };
  // The recorder is stopped only once its start has answered.
  if (run->startAnswered)
    finish();
  else
    run->afterStart = std::move(finish);
}

// Saves a running recording, drops a session still being set up, and then waits for stops begun
// earlier as well. False means the limit ran out with a stop still in flight.
bool RecordingController::finishBeforeQuit(std::chrono::milliseconds limit) {
  if (phase_ == Phase::recording)
    stop(true);
  else if (phase_ != Phase::idle)
    cancel();
  if (stopsInFlight_ == 0) return true;
  log(KVLogLevel::info, QStringLiteral("退出前等待录屏保存"));
  // The nested loop keeps events moving, so queued callbacks can arrive during the wait. The count
  // is looked at every 20 ms, and running into the limit leads to the same check below.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
    if (stopsInFlight_ == 0) loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  poll.start(20);
  loop.exec();
  if (stopsInFlight_ == 0) return true;
  log(KVLogLevel::error, QStringLiteral("退出时录屏仍未保存完毕，临时文件可能留在临时文件夹"));
  return false;
}

void RecordingController::finishStop(const std::shared_ptr<Run>& run, bool save) {
  // A recorder that did not start has no result to give, so it is not asked to stop. The counter
  // and the progress window still have to be settled here.
  if (run->startFailed) {
    --stopsInFlight_;
    closeGifProgress();
    if (save) toast("desktop.record.failed", nullptr);
    return;
  }
  const QPointer<RecordingController> self(this);
  // The callback holds the recorder until its result has been handled.
  run->recorder->stop([self, run, save](std::optional<KVRecordResult> result) {
    if (!self) return;
    self->closeGifProgress();
    if (!save) {
      // A discarded MP4 already lies on disk and has to be deleted; GIF bytes held in memory go
      // away with the result.
      if (result && result->mp4Path) QFile::remove(*result->mp4Path);
      --self->stopsInFlight_;
      return;
    }
    if (!result) {
      --self->stopsInFlight_;
      self->toast("desktop.record.failed", nullptr);
      if (self->onSaved) self->onSaved(std::nullopt);
      return;
    }
    self->save(*result, self->limitText(*run));
  });
}

// An earlier window is closed first, so replacing gifProgressPanel_ does not leave one open
// without an owner. It stands on the primary screen; by this time stop() has already cleared the
// target.
void RecordingController::showGifProgress() {
  closeGifProgress();
  const ui::ColorScheme scheme = services_.scheme ? services_.scheme() : ui::ColorScheme::light;
  auto* view = new RecordGifProgressView(scheme);
  prepareFloating(view, false);
  cutTo(view, roundedShape(view->cardRect(), 16), services_.compositing ? services_.compositing() : true);
  QScreen* primary = QGuiApplication::primaryScreen();
  moveTo(view, primary ? centredIn(QRectF(primary->availableGeometry()), QSizeF(view->size())) : QPointF());
  gifProgressPanel_ = view;
  view->show();
}

void RecordingController::closeGifProgress() { closeWindow(gifProgressPanel_); }

// Takes down whatever the session has on screen, at whichever stage it is; windows and models that
// were not created are passed over. run_, phase_ and the GIF progress window are left to the
// caller.
void RecordingController::teardown() {
  if (countdownTask_ && services_.scheduler) services_.scheduler->cancel(*countdownTask_);
  countdownTask_.reset();
  esc_.unregisterKey();
  closeWindow(settingsPanel_);
  settingsModel_.reset();
  closeWindow(countdownPanel_);
  countdownVM_.reset();
  closeWindow(framePanel_);
  frameModel_.reset();
  closeWindow(hudPanel_);
  hudModel_.reset();
  pendingTarget_.reset();
}

// Meant for a session still in its settings or countdown. It leaves run_ as it is, so a running
// recording has to be ended through stop().
void RecordingController::cancel() {
  teardown();
  phase_ = Phase::idle;
}

// raise() puts a window above the others, so the last one in the list ends up highest. To keep
// that order it is called again each time one of these four windows is shown.
void RecordingController::restack() {
  // The frame lowest, the card and the HUD above it, the countdown on top.
  for (QWidget* window : {framePanel_.data(), settingsPanel_.data(), hudPanel_.data(), countdownPanel_.data()})
    if (window && window->isVisible()) window->raise();
}

// Splits the job in two. work writes the file and leaves its findings in outcome and keptAt
// without touching the controller, so it can run on another thread; done reads them afterwards and
// updates the controller. Without a background service both run here, one after the other.
void RecordingController::save(const KVRecordResult& result, const QString& stoppedBy) {
  const QString folder = services_.downloadsFolder ? services_.downloadsFolder() : QDir::homePath() + "/Downloads";
  // Fixed before the work is handed over, so the saved file and a temporary copy share the same
  // stem however late the work runs.
  const QString stem = recordingStem(services_.now ? services_.now() : QDateTime::currentDateTime());
  auto outcome = std::make_shared<std::expected<QString, QString>>(std::unexpected(QString()));
  auto keptAt = std::make_shared<QString>();
  const auto work = [outcome, keptAt, result, folder, stem] {
    *outcome = saveRecording(result, folder, stem);
    // A failed save without GIF bytes leaves nothing to keep here; an MP4 still has its own file,
    // which the log message names.
    if (*outcome || !result.gifData) return;
    // The bytes live only in memory: they are kept in a private temporary file.
    const auto kept = durable_file::write(durable_file::Steps::live(), *result.gifData,
                                          QDir::tempPath() + QLatin1Char('/') + stem + QStringLiteral(".gif"),
                                          durable_file::Placement::claimFreeName, durable_file::Attributes{},
                                          QStringLiteral(".kv_rec-"));
    if (kept) *keptAt = *kept;
  };
  const QPointer<RecordingController> self(this);
  const auto done = [self, outcome, keptAt, result, stoppedBy] {
    if (!self) return;
    --self->stopsInFlight_;
    if (*outcome) {
      // A negative count would become a huge number in the unsigned conversion, so it is shown as
      // 0.
      const QString sizeText = formatByteCount(static_cast<std::uint64_t>(std::max<qint64>(0, result.byteCount)));
      log(KVLogLevel::info, QStringLiteral("录屏已保存：%1（%2 字节）").arg(**outcome).arg(result.byteCount));
      const QString name = QFileInfo(**outcome).fileName();
      if (self->services_.toast)
        self->services_.toast(
            stoppedBy.isEmpty()
                ? l10n::localizedString(QStringLiteral("desktop.record.savedToast"), {name, sizeText})
                : l10n::localizedString(QStringLiteral("desktop.record.savedAfterLimit"), {stoppedBy, name, sizeText}),
            nullptr);
      if (self->onSaved) self->onSaved(**outcome);
      return;
    }
    // The log says where the recording can still be found, in keptAt for GIF bytes or mp4Path for
    // a file, while the toast only tells the user that saving failed.
    QString message = QStringLiteral("录屏自动保存失败 — ") + outcome->error();
    if (!keptAt->isEmpty()) message += QStringLiteral("；录屏已暂存于 ") + *keptAt;
    if (result.mp4Path) message += QStringLiteral("；录屏仍在 ") + *result.mp4Path;
    log(KVLogLevel::error, message);
    self->toast("desktop.record.saveFailed", nullptr);
    if (self->onSaved) self->onSaved(std::nullopt);
  };
  if (services_.background)
    services_.background(work, done);
  else {
    work();
    done();
  }
}

}  // namespace kelvane
