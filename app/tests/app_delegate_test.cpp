// The delegate over a temporary home: the launch's order with a recording fake per collaborator, the
// first window, links and files, undo last, the compress-selection hot key, the window command, the
// main window made once with at most one engine alert, the onboarding window's finish and steps, the
// reopen rule on a virtual clock, and the records request.
#include <gtest/gtest.h>
#include <QPointer>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QWidget>

#include "app_delegate.h"
#include "capsule_view_model.h"
#include "console_testing.h"
#include "fake_global_hotkeys.h"
#include "finder_task_runner.h"
#include "global_hotkey.h"
#include "l10n.h"
#include "langpack_manager.h"
#include "main_window.h"
#include "onboarding_view.h"
#include "settings_modal.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Builds one delegate on demand over fakes that write into the members below, so a test sets
// members, calls the delegate, then reads what was recorded. Time is a virtual clock: a delay of
// the delegate passes only when the test advances it. Resetting delegate_ makes the next
// delegate() call build a new one, but the recorders keep their contents, so tests that loop over
// cases clear the ones they compare.
class AppDelegateTest : public ::testing::Test {
 protected:
  AppDelegateTest() {
    // The log may already hold lines of earlier tests, so its present length is remembered and
    // log() returns only what comes after it.
    logStart_ = test::loggedText(test::programHome()).size();
    // Both keys are stored preferences that outlive a test; without them the delegate starts from
    // its defaults.
    Preferences::standard().remove(QString::fromLatin1(KVOnboardingState::kDoneKey));
    Preferences::standard().remove(QStringLiteral("ai.kelvane.theme"));
  }
  // The order matters: running compressions finish first, then the capsules and the delegate go
  // while the clock, the theme and the hot keys it points to still exist. runner_ is null when no
  // runner was made or its delegate is already gone, and then there is nothing to wait for. The
  // limit is 120,000 ms, two minutes.
  ~AppDelegateTest() override {
    if (runner_) {
      EXPECT_TRUE(test::waitUntil([this] { return runner_->runningTaskCount() == 0; }, 120000));
    }
    capsules_.clear();
    delegate_.reset();
    // This callback is static and would outlive the delegate it reaches. Clearing it also lets the
    // launch test prove that the launch itself sets it.
    KVGlobalHotKey::onFinderCompress = nullptr;
    // The retention test ends with 1 day stored; left there, a later launch would record "purge:1"
    // where kFullLaunch expects "purge:30".
    Preferences::standard().remove(QStringLiteral("ai.kelvane.retentionDays.v1"));
    QApplication::processEvents();
  }

  // Returns the current delegate, building it on the first call or after a reset. testHost_ is
  // copied while building and must be set before that; the members read inside the lambdas, such
  // as engineVersion_, done_ and viewers_, may change at any time until the lambda runs.
  AppDelegate& delegate() {
    if (!delegate_) {
      AppDelegate::Inputs inputs;
      // The same object serves as clock and scheduler, so the age of a request and the delay of a
      // window move together with one advance.
      inputs.clock = &clock_;
      inputs.scheduler = &clock_;
      // The first function tells whether the integration is enabled, the second whether it is
      // present. Both read the members at each call.
      inputs.finderStatus = {[this] { return integrationEnabled_; }, [this] { return present_; }};
      inputs.onboarding = {[this] { return done_; },
                           [this] {
                             // Setting done_ here makes the reader above see the change at once,
                             // as a stored mark would. marks_ counts the calls apart from it, so a
                             // test can tell a new mark from a flag that was already true.
                             done_ = true;
                             ++marks_;
                           }};
      inputs.cardServices = test::ConsoleModels::services().settings.general.cardServices;
      inputs.console = test::ConsoleModels::services();
      inputs.theme = theme_.get();
      // Recorded in place of a real alert, together with the window it was meant to stand over.
      inputs.showEngineAlert = [this](QWidget* window, const QString& message) {
        alerts_.push_back(message);
        alertOver_ = window;
      };
      // Only counted, so that the test process goes on after a fatal engine error.
      inputs.terminate = [this] { ++terminations_; };
      inputs.viewerCount = [this] { return viewers_; };
      // Appends the files, since a test may open more than once, and keeps the compress callback
      // so that the test can play the viewer's part and call it later.
      inputs.openViewer = [this](const QList<QUrl>& urls, std::function<void(const QList<QUrl>&)> compress) {
        viewed_ << urls;
        compressFromViewer_ = std::move(compress);
      };
      inputs.makeAutoCompressManager = [this] { return test::quietManager(dir_.filePath(QStringLiteral("support"))); };
      // Every collaborator of the launch records its turn.
      inputs.testHost = testHost_;
      inputs.moveCheck = [this] { steps_.push_back("move"); };
      inputs.reconcileFileManagers = [this] { steps_.push_back("reconcile"); };
      inputs.applyLaunchAtLogin = [this] { steps_.push_back("launchAtLogin"); };
      inputs.makeStatusItem = [this](KVStatusMenuActions actions) {
        steps_.push_back("statusItem");
        return std::make_unique<KVStatusItem>(std::move(actions));
      };
      // 7 is the version that passes. Another value gives an error holding the expected version
      // first and the found one second: engineVersion_ = 6 leads to an alert with the arguments 7
      // and 6.
      inputs.engineCheck = [this]() -> KVEngineResult<void> {
        steps_.push_back("engine");
        if (engineVersion_ == 7) return {};
        return std::unexpected(KVEngineError::abiMismatch(7, engineVersion_));
      };
      // The number of days becomes part of the recorded step, so comparing the step list checks
      // the retention value too.
      inputs.purgeExpired = [this](int days) { steps_.push_back("purge:" + std::to_string(days)); };
      inputs.startWatchedFolders = [this](AutoCompressManager&) { steps_.push_back("watchedFolders"); };
      inputs.registerHotKeys = [this] { steps_.push_back("hotKeys"); };
      inputs.startupCheck = [this] { steps_.push_back("updateCheck"); };
      inputs.hotKeys = &hotKeys_;
      inputs.startCapture = [this](KVCaptureMode mode, bool record, int delay, std::optional<ScreenshotAction> a) {
        captures_.push_back({mode, record, delay, a});
      };
      inputs.translationAvailable = [] { return false; };
      inputs.quit = [this] { ++quits_; };
      // A real runner, so these tests compress real files. It is given the system clock and
      // scheduler, not clock_, and so works on without an advance. The parent owns it; runner_
      // only watches it and turns null when it is destroyed.
      inputs.makeTaskRunner = [this](QObject* parent, FinderTaskRunner::Present present) {
        FinderTaskRunner::Services services{KVTaskArchive::live(KVHistorySource::finder),
                                            KVRetentionSettings::live(),
                                            directoryStore(),
                                            [] { return 2; },
                                            &Clock::system(),
                                            &Scheduler::system()};
        runner_ = new FinderTaskRunner(std::move(services), std::move(present), parent);
        return runner_;
      };
      // Keeping the shared pointer lets a test inspect a capsule after its run has ended.
      inputs.presentCapsule = [this](const std::shared_ptr<KVCapsuleViewModel>& c) { capsules_.push_back(c); };
      // Nothing is decided here: the request waits until the test calls the stored answer. Both
      // lists grow together, so answers_[i] belongs to confirmations_[i].
      inputs.confirmURLRequest = [this](const AppDelegate::URLRequestSummary& summary, std::function<void(bool)> a) {
        confirmations_.push_back(summary);
        answers_.push_back(std::move(a));
      };
      inputs.showInfoAlert = [this](const QString& title, const QString& text) {
        infoAlerts_.push_back({title, text});
      };
      inputs.readSelection = [this] { return selection_; };
      inputs.beep = [this] { ++beeps_; };
      delegate_ = std::make_unique<AppDelegate>(std::move(inputs));
    }
    return *delegate_;
  }
  QString log() const { return test::loggedText(test::programHome()).mid(logStart_); }
  // Counts hidden main windows as well as visible ones, because the top-level list holds both.
  // That is how a second window made by mistake would be noticed even when it is not on screen.
  // The comparison adds 1 for each match and 0 otherwise.
  static int mainWindows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) count += qobject_cast<MainWindow*>(w) != nullptr;
    return count;
  }

  // No save directory and overwriting in place: a compressed picture replaces its source, so tests
  // compare the bytes of the same path before and after. The setters drop what they get, which
  // keeps the runner from storing settings.
  static KVDirectorySettingsStore directoryStore() {
    KVDirectorySettingsStore s;
    s.loadSaveDirectory = [] { return std::optional<QUrl>(); };
    s.saveSaveDirectory = [](const std::optional<QUrl>&) {};
    s.loadRightClickMode = [] { return KVRightClickSaveMode::overwriteInPlace; };
    s.saveRightClickMode = [](KVRightClickSaveMode) {};
    return s;
  }
  // Launching finished, the first window chosen and closed again.
  void launch() {
    // Passing the whole delay here makes the choice of the first window happen now, so it cannot
    // appear in the middle of the test that follows.
    delegate().applicationDidFinishLaunching();
    clock_.advance(AppDelegate::kInitialWindowDelay);
    if (delegate().mainWindow()) delegate().mainWindow()->hide();
    if (delegate().onboardingWindow()) delegate().onboardingWindow()->close();
    // Hidden a second time because closing the onboarding window shows the main window. With the
    // default done_ = false that is the path taken, and it also leaves done_ true.
    if (delegate().mainWindow()) delegate().mainWindow()->hide();
  }
  // Reads delegate_ directly and therefore needs a delegate built before; it never builds one
  // itself.
  bool anyWindowShown() const {
    return (delegate_->mainWindow() && delegate_->mainWindow()->isVisible()) ||
           (delegate_->onboardingWindow() && delegate_->onboardingWindow()->isVisible());
  }
  // A picture saved without compression, so that compressing it must make it smaller.
  QString makePng(const QString& name) {
    const QString path = dir_.filePath(name);
    // The name may contain folders, as in "cold/Spring.png", and opening a file for writing does
    // not create them.
    QDir().mkpath(QFileInfo(path).path());
    // The largest channel values are 95 * 2 = 190, 63 * 3 = 189 and 95 + 63 = 158, so each
    // gradient runs without wrapping. Every call draws the same pixels, so the size of one picture
    // can stand for the original size of another.
    QImage image(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 2, y * 3, (x + y) % 256));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_TRUE(image.save(&file, "PNG", 100));
    return path;
  }
  // An unreadable file gives an empty array, the same as an empty file.
  QByteArray bytes(const QString& path) const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Stays false while no runner exists, so it fails after two minutes if the request never led to
  // one. It must be called after the request: before it, an idle runner would satisfy it at once.
  bool runnerIdle() {
    return test::waitUntil([this] { return runner_ && runner_->runningTaskCount() == 0; }, 120000);
  }

  // One capture request as the delegate passed it on. The defaulted comparison lets a test check
  // the whole list of requests, in order, with one expectation.
  struct Capture {
    KVCaptureMode mode;
    bool record;
    int delay;
    std::optional<ScreenshotAction> action;
    bool operator==(const Capture&) const = default;
  };

  // Declared first and so destroyed last, after the objects that may still use files in it.
  QTemporaryDir dir_;
  // Starts at a fixed moment and moves only through advance, so limits can be tested to the
  // millisecond.
  VirtualClock clock_{WallTime(std::chrono::seconds(1'800'000'000))};
  std::unique_ptr<ui::ThemeWatcher> theme_ = test::offBusTheme(ui::ColorScheme::light);
  // The three defaults describe a first run: integration present but not enabled, onboarding not
  // done. A test that wants the main window at launch sets done_ and integrationEnabled_ to true.
  bool integrationEnabled_ = false;
  bool present_ = true;
  bool done_ = false;
  int marks_ = 0;
  int viewers_ = 0;
  QList<QUrl> viewed_;
  // Empty until the delegate has opened a viewer; tests check it before calling it.
  std::function<void(const QList<QUrl>&)> compressFromViewer_;
  std::vector<QString> alerts_;
  QWidget* alertOver_ = nullptr;
  int terminations_ = 0;
  qsizetype logStart_ = 0;
  bool testHost_ = false;
  std::uint32_t engineVersion_ = 7;
  std::vector<std::string> steps_;
  // The fake backend keeps the tests from claiming real key combinations on the desktop.
  KVGlobalHotKey hotKeys_{std::make_unique<FakeGlobalHotKeyBackend>(), KVHotKeyServices{}};
  std::vector<Capture> captures_;
  int quits_ = 0;
  QPointer<FinderTaskRunner> runner_;  // goes with its delegate
  std::vector<std::shared_ptr<KVCapsuleViewModel>> capsules_;
  std::vector<AppDelegate::URLRequestSummary> confirmations_;
  std::vector<std::function<void(bool)>> answers_;
  std::vector<std::pair<QString, QString>> infoAlerts_;
  // An empty selection by default, which leads to the capsule with the empty notice. The other two
  // outcomes are Unreadable, which gives an alert, and Failed, which gives a beep.
  KVFileSelection::Result selection_ = QList<QUrl>{};
  int beeps_ = 0;
  // Declared last and so destroyed first, since its inputs hold pointers to the members above.
  std::unique_ptr<AppDelegate> delegate_;
};

// The steps of a plain launch in the order they must run. "purge:30" is the value without a stored
// retention, so this list holds only while that preference is absent.
const std::vector<std::string> kFullLaunch = {"move",     "reconcile",      "launchAtLogin", "statusItem", "engine",
                                              "purge:30", "watchedFolders", "hotKeys",       "updateCheck"};

// With onboarding done and the integration enabled nothing else competes for the first window, so
// the main window is the one expected.
TEST_F(AppDelegateTest, ANormalLaunchRunsEveryStepInOrderAndShowsTheMainWindowAfterTheDelay) {
  done_ = true;
  integrationEnabled_ = true;
  EXPECT_EQ(AppDelegate::current(), nullptr);
  delegate().applicationDidFinishLaunching();
  EXPECT_EQ(steps_, kFullLaunch);
  EXPECT_TRUE(delegate().didFinishLaunching());
  EXPECT_EQ(AppDelegate::current(), &delegate());
  ASSERT_NE(delegate().statusItem(), nullptr);
  EXPECT_TRUE(delegate().taskRunner().onTaskFinished);
  ASSERT_TRUE(KVGlobalHotKey::onFinderCompress);
  // The compress-selection hot key reaches the delegate: an empty clipboard gives the empty capsule.
  KVGlobalHotKey::onFinderCompress();
  ASSERT_EQ(capsules_.size(), 1u);
  EXPECT_TRUE(capsules_.front()->emptyNotice());

  // One millisecond before the delay there must be no window, and with the next one it must be
  // there: this fixes the exact moment, not just the order.
  clock_.advance(AppDelegate::kInitialWindowDelay - 1ms);
  EXPECT_EQ(delegate().mainWindow(), nullptr);
  clock_.advance(1ms);
  ASSERT_NE(delegate().mainWindow(), nullptr);
  EXPECT_TRUE(delegate().mainWindow()->isVisible());
  EXPECT_EQ(delegate().onboardingWindow(), nullptr);
  // Destroying the delegate must clear the static pointer, or later callers of current() would
  // reach a dead object.
  delegate_.reset();
  EXPECT_EQ(AppDelegate::current(), nullptr);
}

// A launch by link skips the move check and the file-manager reconciliation; a test host skips
// only the reconciliation; a launch by files runs all nine steps. Relative arguments are resolved
// against the folder in the message, so "cold/Spring.png" becomes the picture made above, while
// "cold/notes.txt", which was never created, does not count.
TEST_F(AppDelegateTest, ColdStartsByALinkByFilesAndInATestHost) {
  const QString image = makePng(QStringLiteral("cold/Spring.png"));
  const struct {
    const char* name;
    InstanceMessage message;
    bool testHost;
    std::vector<std::string> steps;
    bool viaURL, viaFiles;
  } cases[] = {
      {"link",
       {InstanceMessage::Kind::arguments, "/", {"kelvane://compress?path=%2Fnowhere%2Fa.png"}},
       false,
       {"launchAtLogin", "statusItem", "engine", "purge:30", "watchedFolders", "hotKeys", "updateCheck"},
       true,
       false},
      {"files",
       {InstanceMessage::Kind::arguments, QFile::encodeName(dir_.path()), {"cold/Spring.png", "cold/notes.txt"}},
       false,
       kFullLaunch,
       false,
       true},
      {"test host",
       {InstanceMessage::Kind::arguments, "/", {}},
       true,
       {"move", "launchAtLogin", "statusItem", "engine", "purge:30", "watchedFolders", "hotKeys", "updateCheck"},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.reset();
    viewed_.clear();
    steps_.clear();
    done_ = false;  // the onboarding would open on a plain launch
    testHost_ = c.testHost;
    const qsizetype logStart = log().size();
    // The message is delivered before the launch finishes, and that order is what makes it a cold
    // start: the log lines below say coldStart=true, and the launchedVia flags are set.
    delegate().handleInstanceMessage(c.message);
    delegate().applicationDidFinishLaunching();
    EXPECT_EQ(steps_, c.steps);
    EXPECT_EQ(delegate().launchedViaURL(), c.viaURL);
    EXPECT_EQ(delegate().launchedViaFileOpen(), c.viaFiles);
    // Longer than the delay of the first window, as the test-host case shows: its onboarding
    // window is there afterwards. The missing windows of the other two cases are therefore a
    // decision and not a matter of waiting too little.
    clock_.advance(1s);
    const QString text = log().mid(logStart);
    if (c.viaURL) {
      EXPECT_TRUE(text.contains(QStringLiteral("[INFO] [finder] 收到 URL 唤起 host=compress coldStart=true")));
      EXPECT_FALSE(anyWindowShown());
    }
    if (c.viaFiles) {
      EXPECT_TRUE(text.contains(QStringLiteral("[INFO] [viewer] 打开媒体文件 count=1 coldStart=true")));
      // No onboarding and no main window: the opened image shows in a viewer window.
      EXPECT_EQ(delegate().onboardingWindow(), nullptr);
      EXPECT_EQ(delegate().mainWindow(), nullptr);
      EXPECT_EQ(viewed_, QList<QUrl>{QUrl::fromLocalFile(image)});
      // The viewer's compress action hands its targets to the workspace in the main window.
      ASSERT_TRUE(compressFromViewer_);
      // Until this call no main window exists; the delegate makes it in order to show the
      // workspace that takes the task.
      compressFromViewer_({QUrl::fromLocalFile(image)});
      ASSERT_NE(delegate().mainWindow(), nullptr);
      ASSERT_EQ(delegate().viewModel().tasks().size(), 1u);
      EXPECT_EQ(delegate().viewModel().tasks().front()->sourceURL, QUrl::fromLocalFile(image));
      // The run ends before the next case replaces the delegate.
      EXPECT_TRUE(test::waitUntil([this] { return !delegate().viewModel().isRunning(); }, 60000));
    }
    if (!c.viaURL && !c.viaFiles) {
      EXPECT_NE(delegate().onboardingWindow(), nullptr);
    }
  }
  test::waitUntil([this] { return !delegate().viewModel().isRunning(); }, 60000);
}

// The language-pack manager's background work waits while the workspace compresses: the launch
// hands it the workspace's running flag, which reads false once the delegate is gone.
TEST_F(AppDelegateTest, LanguagePackWorkWaitsWhileTheWorkspaceCompresses) {
  const QString image = makePng(QStringLiteral("busy/Spring.png"));
  // The launch opens the picture in the viewer only to obtain the compress callback used below.
  delegate().handleInstanceMessage(
      {InstanceMessage::Kind::arguments, QFile::encodeName(dir_.path()), {"busy/Spring.png"}});
  delegate().applicationDidFinishLaunching();
  // A copy of the function, so it can still be called after the delegate is destroyed at the end.
  const std::function<bool()> busy = LangPackManager::shared().foregroundBusy;
  EXPECT_FALSE(busy());
  // What the manager would be told at every change of the workspace: busy exactly while running.
  std::vector<std::pair<bool, bool>> seen;
  WorkspaceViewModel* workspace = &delegate().viewModel();
  // At each change the workspace's own state is stored beside what the manager would be told.
  // Sampling inside the signal catches a flag that lags behind, which a check after the run could
  // not.
  const QMetaObject::Connection watch = QObject::connect(workspace, &WorkspaceViewModel::changed,
                                                         [&] { seen.emplace_back(workspace->isRunning(), busy()); });
  ASSERT_TRUE(compressFromViewer_);
  compressFromViewer_({QUrl::fromLocalFile(image)});
  ASSERT_TRUE(test::waitUntil([this] { return !delegate().viewModel().isRunning(); }, 60000));
  // Without at least one busy sample the loop below would also pass for a run that never started.
  EXPECT_NE(std::ranges::find(seen, std::pair{true, true}), seen.end());
  for (const auto& [running, reported] : seen) EXPECT_EQ(reported, running);
  // The slot refers to local variables, so it is cut off before the delegate and its workspace are
  // torn down.
  QObject::disconnect(watch);
  delegate_.reset();
  EXPECT_FALSE(busy());
}

// The engine check fails before any window exists, so the error is kept and shown only when the
// main window is made. The launch still runs its remaining steps, and the program is told to
// terminate once, after the alert.
TEST_F(AppDelegateTest, AnInterfaceMismatchIsLoggedAndAlertedWhenTheMainWindowIsFirstMade) {
  engineVersion_ = 6;
  done_ = true;
  integrationEnabled_ = true;
  delegate().applicationDidFinishLaunching();
  EXPECT_EQ(steps_, kFullLaunch);  // the launch goes on
  EXPECT_TRUE(log().contains(
      QStringLiteral("[ERROR] [engine] 引擎 ABI 校验失败（FFI 版本/符号不匹配） — KVEngineError.FFI_ABI")))
      << log().toStdString();
  ASSERT_TRUE(delegate().abiError());
  EXPECT_TRUE(alerts_.empty());
  clock_.advance(AppDelegate::kInitialWindowDelay);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_.front(), l10n::localizedString(QStringLiteral("desktop.bridge.errAbi"), {"7", "6"}));
  EXPECT_EQ(alertOver_, delegate().mainWindow());
  EXPECT_EQ(terminations_, 1);
}

// Onboarding not done always wins and starts at step 0. Once done, the main window comes, except
// when the integration is present but disabled: then onboarding opens as a review at step 2, the
// last of its three steps. An absent integration never causes that review.
TEST_F(AppDelegateTest, TheFirstWindowFollowsOnboardingAndTheIntegration) {
  const struct {
    bool done, present, enabled;
    bool main;
    int step;  // of the onboarding
  } cases[] = {
      {false, true, true, false, 0}, {false, false, false, false, 0}, {true, false, false, true, 0},
      {true, true, true, true, 0},   {true, true, false, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.done << c.present << c.enabled);
    delegate_.reset();
    done_ = c.done;
    integrationEnabled_ = c.enabled;
    present_ = c.present;
    // Called directly, so no launch and no delay are involved, only the decision.
    delegate().chooseInitialWindow();
    if (c.main) {
      ASSERT_NE(delegate().mainWindow(), nullptr);
      EXPECT_EQ(delegate().onboardingWindow(), nullptr);
    } else {
      EXPECT_EQ(delegate().mainWindow(), nullptr);
      ASSERT_NE(delegate().onboardingWindow(), nullptr);
      EXPECT_EQ(delegate().onboardingWindow()->view()->step(), c.step);
      // Finishing marks onboarding done after a first run and leaves it done after a review.
      delegate().onboardingWindow()->close();
      EXPECT_TRUE(done_);
    }
  }
}

// The request comes 100 ms after the launch finished and before the first window was chosen. Both
// rounds use settings under which a window would otherwise open: the main window for the link, the
// onboarding window for the files.
TEST_F(AppDelegateTest, ARequestWithinTwoSecondsKeepsBothWindowsClosed) {
  for (const bool viaLink : {true, false}) {
    SCOPED_TRACE(viaLink ? "link" : "files");
    delegate_.reset();
    viewed_.clear();
    done_ = viaLink;  // the main window, or else the onboarding window, would open
    integrationEnabled_ = true;
    delegate().applicationDidFinishLaunching();
    clock_.advance(100ms);
    if (viaLink) {
      delegate().handleURL(QUrl(QStringLiteral("kelvane://compress?path=/nowhere/a.png")), false);
      EXPECT_TRUE(log().contains(QStringLiteral("收到 URL 唤起 host=compress coldStart=false")));
    } else {
      // Files that the viewer cannot show are no request at all; a folder is one.
      delegate().openFiles({QUrl::fromLocalFile(dir_.filePath(QStringLiteral("missing.png")))});
      EXPECT_FALSE(log().contains(QStringLiteral("打开媒体文件")));
      delegate().openFiles({QUrl::fromLocalFile(dir_.path())});
      EXPECT_EQ(viewed_.size(), 1);
    }
    // The flag stands only for links that started the program. The windows stay closed here
    // although it is false, so the rule must rest on the recent request itself.
    EXPECT_FALSE(delegate().launchedViaURL());
    clock_.advance(1s);
    EXPECT_EQ(delegate().onboardingWindow(), nullptr);
    EXPECT_EQ(delegate().mainWindow(), nullptr);
  }
}

// Missing, zero and negative values all fall back to 30, and 1 is the smallest number kept. The
// same delegate serves every case, so the preference has to be read at each purge and not once at
// the start.
TEST_F(AppDelegateTest, RetentionOfOriginalsIsTheStoredNumberOfDaysFromOneElseThirty) {
  const struct {
    std::optional<int> stored;
    const char* step;
  } cases[] = {{std::nullopt, "purge:30"}, {0, "purge:30"}, {-5, "purge:30"}, {7, "purge:7"}, {1, "purge:1"}};
  const QString key = QStringLiteral("ai.kelvane.retentionDays.v1");
  for (const auto& c : cases) {
    if (c.stored)
      Preferences::standard().setInteger(key, *c.stored);
    else
      Preferences::standard().remove(key);
    steps_.clear();
    delegate().purgeExpiredOriginals();
    EXPECT_EQ(steps_, std::vector<std::string>{c.step});
  }
}

QString linkFor(const char* action, const QStringList& paths) {
  QString url = QStringLiteral("kelvane://") + QLatin1String(action);
  for (qsizetype i = 0; i < paths.size(); ++i)
    url += (i == 0 ? QStringLiteral("?path=") : QStringLiteral("&path=")) +
           QString::fromLatin1(QUrl::toPercentEncoding(paths[i]));
  return url;
}

// The kind of the message decides: a link among plain arguments waits for the user's answer, while
// the same link in a file-manager request starts at once.
TEST_F(AppDelegateTest, LinksFromOutsideRunOnlyOnceConfirmedAndTheHelpersRunAtOnce) {
  launch();
  const QString a = makePng(QStringLiteral("links/图 a.png"));
  const QString b = makePng(QStringLiteral("links/b.png"));
  const QByteArray original = bytes(a);
  const auto outside = [&](const QString& link) {
    delegate().handleInstanceMessage({InstanceMessage::Kind::arguments, "/", {link.toUtf8()}});
  };

  // The user is asked first: what, how many, which; cancelling touches nothing.
  outside(linkFor("compress", {a}));
  ASSERT_EQ(confirmations_.size(), 1u);
  EXPECT_EQ(confirmations_[0].action, QStringLiteral("compress"));
  EXPECT_EQ(confirmations_[0].itemCount, 1);
  EXPECT_EQ(confirmations_[0].paths, QStringList{a});
  answers_[0](false);
  EXPECT_EQ(runner_->runningTaskCount(), 0);
  EXPECT_TRUE(capsules_.empty());
  EXPECT_EQ(bytes(a), original);
  EXPECT_TRUE(log().contains(QStringLiteral("外部 URL 请求 已取消 host=compress")));

  // Confirmed: compressed in place under a capsule, and the records list shows the run.
  outside(linkFor("compress", {a}));
  ASSERT_EQ(answers_.size(), 2u);
  answers_[1](true);
  ASSERT_NE(runner_, nullptr);
  ASSERT_TRUE(runnerIdle());
  EXPECT_LT(bytes(a).size(), original.size());
  ASSERT_EQ(capsules_.size(), 1u);
  EXPECT_EQ(capsules_[0]->displayName(), QStringLiteral("图 a.png"));
  EXPECT_TRUE(capsules_[0]->onViewRecord);
  const auto& tasks = delegate().viewModel().recordStore().tasks();
  ASSERT_FALSE(tasks.empty());
  EXPECT_EQ(tasks.front().files.front().sourcePath, a);
  EXPECT_EQ(tasks.front().source, KVHistorySource::finder);

  // Our helper's request runs at once.
  delegate().handleInstanceMessage(
      {InstanceMessage::Kind::fileManagerRequest, "/", {linkFor("compress", {b}).toUtf8()}});
  // Still two confirmations: the helper's request added none.
  EXPECT_EQ(confirmations_.size(), 2u);
  ASSERT_TRUE(runnerIdle());
  // The size of the first picture serves for this one too, because makePng draws the same pixels
  // into both.
  EXPECT_LT(bytes(b).size(), original.size());
  EXPECT_EQ(delegate().viewModel().recordStore().tasks().front().files.front().sourcePath, b);

  // Many paths: the first three are shown; relative ones are dropped.
  outside(linkFor("batch", {"/p/1", "/p/2", "relative/3", "/p/4", "/p/5"}));
  ASSERT_EQ(confirmations_.size(), 3u);
  EXPECT_EQ(confirmations_[2].action, QStringLiteral("batch"));
  // Of the five paths the relative one is dropped, which leaves four. The summary lists /p/1, /p/2
  // and /p/4, while /p/5 is only counted.
  EXPECT_EQ(confirmations_[2].itemCount, 4);
  EXPECT_EQ(confirmations_[2].paths, (QStringList{"/p/1", "/p/2", "/p/4"}));
}

// Two levels of refusal: a link whose scheme is not exactly "kelvane", upper case included, leaves
// no trace as a received link, while one with the right scheme is logged as received and then
// refused for an unknown action, no path or only a relative path. In no case is the user asked.
TEST_F(AppDelegateTest, ForeignLinksAreIgnoredAndUnusableOnesLogged) {
  launch();
  const struct {
    const char* link;
    bool received;
    bool refused;
  } cases[] = {
      {"KELVANE://compress?path=%2Ftmp%2Fa.png", false, false}, {"https://compress?path=%2Ftmp%2Fa.png", false, false},
      {"kelvane://unknown?path=%2Ftmp%2Fa.png", true, true},    {"kelvane://compress", true, true},
      {"kelvane://compress?path=relative.png", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // Each case looks only at the text added by its own link, so a line from an earlier case
    // cannot satisfy it.
    const qsizetype start = log().size();
    delegate().handleInstanceMessage({InstanceMessage::Kind::arguments, "/", {c.link}});
    const QString text = log().mid(start);
    EXPECT_EQ(text.contains(QStringLiteral("收到 URL 唤起")), c.received) << text.toStdString();
    EXPECT_EQ(text.contains(QStringLiteral("[WARN] [finder] URL 未受理（无可处理项或未知动作）：") +
                            QString::fromLatin1(c.link)),
              c.refused)
        << text.toStdString();
    EXPECT_TRUE(confirmations_.empty());
  }
  // The helper's unknown action is refused by the runner with the same line.
  delegate().handleInstanceMessage({InstanceMessage::Kind::fileManagerRequest, "/", {"kelvane://nothing?path=%2Fa"}});
  EXPECT_TRUE(log().contains(QStringLiteral("URL 未受理（无可处理项或未知动作）：kelvane://nothing?path=%2Fa")));
}

// Adds archived runs whose files can be restored. Undo works on the newest restorable run in the
// archive, so records left by other tests would be picked in place of those made here; the
// constructor deletes them first. It builds the delegate to reach the archive, so members that are
// copied while building can no longer be changed in the test body.
class UndoLastTest : public AppDelegateTest {
 protected:
  UndoLastTest() {
    const KVTaskArchive& archive = delegate().viewModel().recordStore().archive;
    for (const KVArchivedTask& t : archive.db()->allTasks()) archive.deleteTask(t.id);
  }
  // A run of `count` files, `age` seconds old; backups kept for the first `backups` files.
  QStringList recordRun(const QString& id, int age, int count, int backups, bool restorable = true) {
    // Each file is written as the original, backed up if its index is below `backups`, and then
    // overwritten with "compressed". Its content therefore tells later whether it was restored.
    // With count 4 and backups 4, id "four" gives four-0.png to four-3.png, all with a backup.
    const KVTaskArchive& archive = delegate().viewModel().recordStore().archive;
    KVArchivedTask task;
    task.id = id;
    // The age orders the runs. A negative one lies in the future and makes a run newer than one
    // recorded with age 0.
    task.createdAt = std::chrono::system_clock::now() - std::chrono::seconds(age);
    task.restorable = restorable;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
      const QString path = dir_.filePath(QStringLiteral("undo/%1-%2.png").arg(id).arg(i));
      QDir().mkpath(QFileInfo(path).path());
      write(path, "original " + path.toUtf8());
      KVArchivedFile file{path,         std::nullopt, 100,         50, KVArchivedFileStatus::done,
                          std::nullopt, std::nullopt, std::nullopt};
      if (i < backups) {
        const auto backup = archive.backupOriginal(QUrl::fromLocalFile(path), id, QFileInfo(path).fileName());
        EXPECT_TRUE(backup);
        // The path stays unset for files without a backup, and that is how undo can tell them
        // apart.
        if (backup) file.backupRelPath = *backup;
      }
      write(path, "compressed");
      task.files.push_back(file);
      paths << path;
    }
    EXPECT_TRUE(archive.record(task));
    return paths;
  }
  // Returns nothing because ASSERT_TRUE needs a void function; a failure leaves only this helper,
  // not the calling test.
  static void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
  }
  // Gives a pair of empty strings while no alert was shown, so a comparison fails cleanly instead
  // of reading an empty list.
  std::pair<QString, QString> lastAlert() const {
    return infoAlerts_.empty() ? std::pair<QString, QString>{} : infoAlerts_.back();
  }
  static QString text(const char* key, const QStringList& arguments = {}) {
    return l10n::localizedString(QString::fromLatin1(key), arguments);
  }
};

TEST_F(UndoLastTest, NothingRestorableSaysSo) {
  delegate().undoLast();
  EXPECT_EQ(lastAlert(), std::make_pair(text("desktop.undo.nothingTitle"), text("desktop.undo.nothingText")));
  // An expired run alone is nothing to undo either.
  recordRun(QStringLiteral("old"), 60, 1, 1, false);
  delegate().undoLast();
  // The second alert must be a new one; the title alone could be left over from the first call.
  EXPECT_EQ(infoAlerts_.size(), 2u);
  EXPECT_EQ(lastAlert().first, text("desktop.undo.nothingTitle"));
}

TEST_F(UndoLastTest, TheNewestRestorableRunIsRestoredEvenWhenRecordedAfterTheListWasLoaded) {
  const QStringList older = recordRun(QStringLiteral("20261215-080000-AAAA"), 120, 2, 2);
  recordRun(QStringLiteral("20261215-081000-BBBB"), 60, 1, 1, false);  // newer, expired
  // Loads the two runs into the list in memory, so that the third run, recorded after this, is
  // known only to the archive.
  delegate().reloadRecordList();
  ASSERT_EQ(delegate().viewModel().recordStore().tasks().size(), 2u);
  // A watched folder records a run now; the list in memory does not know it yet.
  const QStringList newest = recordRun(QStringLiteral("20261215-082000-CCCC"), 0, 1, 1);
  delegate().undoLast();
  EXPECT_EQ(lastAlert(), std::make_pair(text("desktop.undo.doneTitle"), text("desktop.undo.doneAll", {"1"})));
  EXPECT_EQ(bytes(newest[0]), "original " + newest[0].toUtf8());
  EXPECT_EQ(bytes(older[0]), "compressed");
  // The count went from two to three: undoing also brought the list in memory up to date.
  EXPECT_EQ(delegate().viewModel().recordStore().tasks().size(), 3u);

  // Without the newest, the expired one is passed over for the older one.
  delegate().viewModel().recordStore().archive.deleteTask(QStringLiteral("20261215-082000-CCCC"));
  delegate().undoLast();
  EXPECT_EQ(lastAlert().second, text("desktop.undo.doneAll", {"2"}));
  EXPECT_EQ(bytes(older[1]), "original " + older[1].toUtf8());
}

// A run may be marked restorable and still have no backup. That gives its own message, not the
// "nothing to undo" one, and is different from a run of which only some files come back.
TEST_F(UndoLastTest, MissingBackupsAndPartialRestoresAreReported) {
  recordRun(QStringLiteral("nobackup"), 0, 2, 0);
  delegate().undoLast();
  EXPECT_EQ(lastAlert(), std::make_pair(text("desktop.undo.cantTitle"), text("desktop.undo.noBackupText")));

  // Age -10 puts this run ahead of "nobackup", so the next undo picks it.
  const QStringList four = recordRun(QStringLiteral("four"), -10, 4, 4);
  const KVTaskArchive& archive = delegate().viewModel().recordStore().archive;
  // Backups lie in a folder named after the run, under the file's own name. Removing the one of
  // four-2.png while its record stays leaves three files to restore and one that fails, the 3 and
  // 1 of the message.
  ASSERT_TRUE(
      QFile::remove(archive.store().originalsDirectory() + QStringLiteral("/four/") + QFileInfo(four[2]).fileName()));
  delegate().undoLast();
  EXPECT_EQ(lastAlert(), std::make_pair(text("desktop.undo.doneTitle"), text("desktop.undo.donePartial", {"3", "1"})));
  EXPECT_EQ(bytes(four[2]), "compressed");
  EXPECT_EQ(bytes(four[3]), "original " + four[3].toUtf8());
}

TEST_F(AppDelegateTest, CompressSelectionTakesImagesBeforeFoldersAndShowsTheEmptyCapsule) {
  launch();
  // An upper-case extension, and in the next name a space before the dot: both must still count as
  // pictures.
  const QString one = makePng(QStringLiteral("sel/one.PNG"));
  const QString two = makePng(QStringLiteral("sel/two .png"));
  const QString inFolder = makePng(QStringLiteral("sel/folder/three.png"));
  const QByteArray original = bytes(one);
  const auto url = [](const QString& path) { return QUrl::fromLocalFile(path); };

  // Two images and a folder: only the images.
  selection_ = QList<QUrl>{url(one), url(dir_.filePath(QStringLiteral("sel/folder"))), url(two)};
  delegate().compressFinderSelection();
  ASSERT_TRUE(runnerIdle());
  ASSERT_EQ(capsules_.size(), 1u);
  EXPECT_EQ(capsules_[0]->displayName(), l10n::localizedString(QStringLiteral("desktop.finderTask.images"), {"2"}));
  EXPECT_LT(bytes(one).size(), original.size());
  EXPECT_LT(bytes(two).size(), original.size());
  // The folder was part of the selection, but as soon as there are pictures it is left out, so the
  // file inside keeps its bytes.
  EXPECT_EQ(bytes(inFolder), original);

  // Folders alone: one batch over them.
  selection_ = QList<QUrl>{url(dir_.filePath(QStringLiteral("sel/folder")))};
  delegate().compressFinderSelection();
  ASSERT_TRUE(runnerIdle());
  ASSERT_EQ(capsules_.size(), 2u);
  EXPECT_EQ(capsules_[1]->displayName(), QStringLiteral("folder"));
  EXPECT_LT(bytes(inFolder).size(), original.size());

  // Nothing usable: text files, vanished files, nothing at all.
  QFile text(dir_.filePath(QStringLiteral("sel/notes.txt")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.close();
  for (const QList<QUrl>& urls :
       {QList<QUrl>{url(text.fileName())}, QList<QUrl>{url(dir_.filePath("sel/gone.png"))}, QList<QUrl>{}}) {
    // Cleared in each round so that the single capsule found afterwards belongs to this selection.
    capsules_.clear();
    selection_ = urls;
    delegate().compressFinderSelection();
    ASSERT_EQ(capsules_.size(), 1u);
    EXPECT_TRUE(capsules_[0]->emptyNotice());
    EXPECT_EQ(capsules_[0]->displayName(),
              l10n::localizedString(QStringLiteral("desktop.hotkey.compress.noSelection")));
  }

  // A clipboard we cannot read: the alert; another failure: a beep.
  capsules_.clear();
  selection_ = KVFileSelection::Unreadable{};
  delegate().compressFinderSelection();
  ASSERT_EQ(infoAlerts_.size(), 1u);
  EXPECT_EQ(infoAlerts_[0].first,
            l10n::localizedString(QStringLiteral("desktop.hotkey.compress.automationDeniedTitle")));
  selection_ = KVFileSelection::Failed{};
  delegate().compressFinderSelection();
  EXPECT_EQ(beeps_, 1);
  // Neither failure shows a capsule, and the beep adds no second alert: the three outcomes exclude
  // each other.
  EXPECT_TRUE(capsules_.empty());
  EXPECT_EQ(infoAlerts_.size(), 1u);
}

TEST_F(AppDelegateTest, TheTrayMenuActsThroughTheDelegate) {
  launch();
  QMenu* menu = delegate().statusItem()->menu();
  // Menu entries are found by object name, which is the key of their text, so the test does not
  // depend on the language. The assertion leaves only this lambda when an entry is missing.
  const auto trigger = [menu](const char* name) {
    QAction* action = menu->findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(action, nullptr) << name;
    action->trigger();
  };
  trigger("desktop.menu.showMainWindow");
  ASSERT_NE(delegate().mainWindow(), nullptr);
  EXPECT_TRUE(delegate().mainWindow()->isVisible());
  trigger("desktop.menu.openRecycleBin");
  EXPECT_EQ(delegate().shell().settingsTab(), KVSettingsTab::recycleBin);
  trigger("desktop.menu.captureScroll");
  trigger("desktop.menu.delay5s");
  trigger("desktop.menu.recordScreen");
  // Mode, recording, delay in seconds and action of the three entries in the order triggered. The
  // delay of 5 applies to its own entry only; the recording after it starts with 0 again.
  EXPECT_EQ(captures_, (std::vector<Capture>{{KVCaptureMode::region, false, 0, ScreenshotAction::scroll},
                                             {KVCaptureMode::region, false, 5, std::nullopt},
                                             {KVCaptureMode::region, true, 0, std::nullopt}}));
  trigger("desktop.menu.undoLast");
  // Only the number of alerts is checked. This fixture does not clear the archive, so which undo
  // message appears depends on the runs it holds.
  EXPECT_EQ(infoAlerts_.size(), 1u);
  trigger("desktop.menu.quit");
  EXPECT_EQ(quits_, 1);
  // A new registration of the hot keys builds the menu anew.
  QPointer<QAction> old = menu->actions().front();
  hotKeys_.registerAll();
  // The old entries are deleted later by an event. Sending those events by hand makes the deletion
  // happen now, before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
  // A rebuild that added entries without removing the old ones would give a larger number.
  EXPECT_EQ(menu->actions().size(), 14);
}

TEST_F(AppDelegateTest, EveryWindowCarriesTheShowMainWindowCommand) {
  // This first call builds the delegate, and it has to come before the windows below: the command
  // is added when a window is shown, without the window knowing of the delegate.
  QAction* command = delegate().showMainWindowAction();
  EXPECT_EQ(command->text(), QStringLiteral("显示主窗口"));
  EXPECT_EQ(command->shortcut(), QKeySequence(QStringLiteral("Ctrl+0")));

  // Windows made after the delegate, of different kinds, get it when shown; pop-up menus do not.
  QWidget window;
  QDialog dialog;
  QMenu menu;
  window.show();
  dialog.show();
  menu.popup(QPoint(0, 0));
  QApplication::processEvents();
  EXPECT_TRUE(window.actions().contains(command));
  EXPECT_TRUE(dialog.actions().contains(command));
  EXPECT_FALSE(menu.actions().contains(command));
  // Showing again does not add it twice.
  window.hide();
  window.show();
  EXPECT_EQ(window.actions().count(command), 1);

  // Showing other windows must not create the main window; the command does so when it is
  // triggered.
  EXPECT_EQ(delegate().mainWindow(), nullptr);
  command->trigger();
  ASSERT_NE(delegate().mainWindow(), nullptr);
  EXPECT_TRUE(delegate().mainWindow()->isVisible());
  EXPECT_TRUE(log().contains(QStringLiteral("[INFO] [boot] 主窗口已显示")));
}

TEST_F(AppDelegateTest, LogsTheRequestsOfLaterStarts) {
  launch();
  // The byte 0xFF is not valid UTF-8 and appears in the log as U+FFFD, while the space in the
  // other name stays as it is. Both arguments are counted and listed.
  delegate().handleInstanceMessage(InstanceMessage{InstanceMessage::Kind::fileManagerRequest,
                                                   QByteArray("/home/u"),
                                                   {QByteArray("/tmp/a b.png"), QByteArray("/tmp/\xff.png")}});
  const QString text = log();
  EXPECT_TRUE(text.contains(
      QStringLiteral("收到再次启动的请求 kind=fileManager cwd=/home/u count=2 arg=/tmp/a b.png arg=/tmp/\uFFFD.png")))
      << text.toStdString();
  // Files to open are not a reopen: no window follows (and these are gone).
  clock_.advance(1s);
  EXPECT_FALSE(anyWindowShown());
}

TEST_F(AppDelegateTest, MainWindowIsMadeOnceAndTheEngineAlertShownAtMostOnce) {
  // Set by hand, so the alert can be tested without a launch or an engine check.
  delegate().setAbiError(QStringLiteral("引擎版本不符"));
  delegate().showMainWindow();
  MainWindow* first = delegate().mainWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size(), MainWindow::kInitialSize);
  EXPECT_EQ(first->minimumSize(), MainWindow::kMinimumSize);
  EXPECT_EQ(alerts_, std::vector<QString>{QStringLiteral("引擎版本不符")});
  EXPECT_EQ(alertOver_, first);
  EXPECT_EQ(terminations_, 1);

  // Closing only hides it; the next request shows the same window, without a second alert.
  first->close();
  EXPECT_FALSE(first->isVisible());
  delegate().showMainWindow();
  EXPECT_EQ(delegate().mainWindow(), first);
  EXPECT_TRUE(first->isVisible());
  // Hidden windows are counted too, so a second window made beside the first would show up here.
  EXPECT_EQ(mainWindows(), 1);
  EXPECT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(terminations_, 1);
}

TEST_F(AppDelegateTest, NoEngineAlertWithoutAnError) {
  delegate().showMainWindow();
  EXPECT_TRUE(alerts_.empty());
  EXPECT_EQ(terminations_, 0);
}

// Finishing always leads to the main window; only a first run also sets the mark. The flags are
// reset in each round because the first round leaves done_ true and marks_ at 1.
TEST_F(AppDelegateTest, ClosingOnboardingFinishesItAndMarksOnlyAFirstRunDone) {
  for (bool firstRun : {true, false}) {
    SCOPED_TRACE(firstRun ? "first run" : "review");
    done_ = false;
    marks_ = 0;
    delegate().showOnboarding(firstRun, 0);
    QPointer<OnboardingWindow> window = delegate().onboardingWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), QSize(720, 560));
    window->close();
    // The delegate forgets the window as soon as it closes, although the object itself lives until
    // its deferred deletion is delivered below.
    EXPECT_EQ(delegate().onboardingWindow(), nullptr);
    EXPECT_EQ(marks_, firstRun ? 1 : 0);
    EXPECT_EQ(done_, firstRun);
    ASSERT_NE(delegate().mainWindow(), nullptr);
    EXPECT_TRUE(delegate().mainWindow()->isVisible());
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    // Hidden so that the next round has to show it again and cannot pass on the window left from
    // this one.
    delegate().mainWindow()->hide();
  }
  // The settings' "show onboarding again" opens a review.
  delegate().viewModel().onShowOnboarding();
  ASSERT_NE(delegate().onboardingWindow(), nullptr);
  delegate().onboardingWindow()->view()->skipButton()->click();
  // Skipping ends a review just as closing does, so the counter keeps the 0 of the round before.
  EXPECT_EQ(marks_, 0);
  EXPECT_EQ(delegate().onboardingWindow(), nullptr);
}

// There are two steps with the integration enabled and three without, and the first step is
// limited to that range: 2 of two steps becomes 1, -1 becomes 0, and 7 of three steps becomes 2.
TEST_F(AppDelegateTest, OnboardingStartsAtTheClampedStepAndAnOpenWindowKeepsItsArguments) {
  const struct {
    bool enabled;
    int initial;
    int steps;
    int step;
  } cases[] = {{true, 2, 2, 1}, {false, 2, 3, 2}, {false, -1, 3, 0}, {false, 7, 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << " " << c.initial);
    integrationEnabled_ = c.enabled;
    delegate().showOnboarding(false, c.initial);
    OnboardingWindow* window = delegate().onboardingWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->view()->stepCount(), c.steps);
    EXPECT_EQ(window->view()->step(), c.step);
    // A second request brings the same window forward and changes nothing.
    delegate().showOnboarding(true, 0);
    EXPECT_EQ(delegate().onboardingWindow(), window);
    EXPECT_EQ(window->view()->step(), c.step);
    // The window must go before the next case, because an open one would be kept along with its
    // old step count.
    window->close();
  }
}

// A start without arguments is a request to reopen. Whether a window follows depends on what is
// already visible, on how recent the last link or file request is, and on open viewers. Each block
// below isolates one of these by letting the others run out or resetting them.
TEST_F(AppDelegateTest, ReopenShowsTheMainWindowLaterUnlessARequestOrViewerCameFirst) {
  const auto reopen = [&] {
    delegate().handleInstanceMessage(InstanceMessage{InstanceMessage::Kind::arguments, "/", {}});
  };
  done_ = true;
  integrationEnabled_ = true;
  launch();
  // Nothing on screen: the main window 0.3 s later, not before.
  reopen();
  clock_.advance(299ms);
  EXPECT_FALSE(delegate().mainWindow()->isVisible());
  clock_.advance(1ms);
  ASSERT_NE(delegate().mainWindow(), nullptr);
  EXPECT_TRUE(delegate().mainWindow()->isVisible());
  // Visible windows: nothing changes.
  reopen();
  clock_.advance(1s);
  EXPECT_EQ(mainWindows(), 1);
  delegate().mainWindow()->close();

  // A link or file-open request under 2 s old, or a viewer window: no window.
  delegate().noteURLHandled();
  clock_.advance(1999ms);
  // The link is 1.999 s old at this moment, just inside the limit. When the 0.3 s wait ends it is
  // 2.299 s old and the window still stays away, so the age at the time of the reopen counts.
  reopen();
  clock_.advance(1s);
  EXPECT_FALSE(delegate().mainWindow()->isVisible());
  delegate().noteFileOpened();
  reopen();
  clock_.advance(1s);
  EXPECT_FALSE(delegate().mainWindow()->isVisible());
  // Together with the second before it this makes the file request 3 s old, so the viewer set next
  // is the only thing that can hold the window back.
  clock_.advance(2s);
  viewers_ = 1;
  reopen();
  clock_.advance(1s);
  EXPECT_FALSE(delegate().mainWindow()->isVisible());
  viewers_ = 0;
  // A link arriving during the 0.3 s wait still wins.
  reopen();
  clock_.advance(200ms);
  delegate().noteURLHandled();
  // The reopen came 400 ms ago and the link 200 ms ago. The wait ended between them and now, so
  // the link must have been taken into account at its end as well.
  clock_.advance(200ms);
  EXPECT_FALSE(delegate().mainWindow()->isVisible());
  clock_.advance(2s);
  // The last link is now 2.2 s old, so the normal rule applies again and the window comes after
  // exactly 300 ms.
  reopen();
  clock_.advance(300ms);
  EXPECT_TRUE(delegate().mainWindow()->isVisible());
}

TEST_F(AppDelegateTest, OpenRecordsShowsTheRecycleBinInTheMainWindow) {
  delegate().openRecords();
  ASSERT_NE(delegate().mainWindow(), nullptr);
  EXPECT_TRUE(delegate().mainWindow()->isVisible());
  EXPECT_TRUE(delegate().shell().showSettings());
  EXPECT_EQ(delegate().shell().settingsTab(), KVSettingsTab::recycleBin);
  // The request to navigate has been used up; left pending, it could move the user to the recycle
  // bin again later.
  EXPECT_EQ(delegate().viewModel().pendingNavigation(), std::nullopt);
  ASSERT_NE(delegate().mainWindow()->console()->settingsModal(), nullptr);
  EXPECT_EQ(delegate().mainWindow()->console()->settingsModal()->shownPane(), KVSettingsPane::recycleBin);
}

}  // namespace
}  // namespace kelvane
