// The settings window on the X display of scripts/x11-session, driven as a user would with xdotool
// over the real launch-at-login entry, clipboard, diagnostics export, history and updater (its
// checks go to the local fake API server), with a file manager of our own on the session bus. The
// about pane's update section is also driven over our own update layer as this test program is:
// a copy in a build tree, which cannot replace itself. Screenshots of every pane in light and dark
// go to build/screenshots/settings/.
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "../../app/tests/console_testing.h"
#include "about_pane.h"
#include "about_update_section.h"
#include "fake_api_qt.h"
#include "fake_file_manager.h"
#include "general_pane.h"
#include "history_database.h"
#include "l10n.h"
#include "launch_at_login.h"
#include "pane_parts.h"
#include "preferences.h"
#include "restore_view.h"
#include "settings_x11_testing.h"
#include "test_requirements.h"
#include "update_bodies.h"
#include "update_driver.h"
#include "update_modal.h"

namespace kelvane {
namespace {

using test::waitUntil;
using test::xdotool;
using T = KVSettingsTab;

using test::clickAt;
using test::shoot;

QString clipboardText() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"),
              {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  // The clipboard's owner is this process: answer its request while xclip waits.
  if (!waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 5000)) return {};
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

KVArchivedTask recordedRun(int i) {
  KVArchivedTask task;
  task.id = QStringLiteral("settings-run-%1").arg(i);
  task.createdAt = std::chrono::system_clock::now() - std::chrono::hours(5 * i);
  task.displayName = QStringLiteral("右键压缩 %1").arg(i);
  task.files.push_back(KVArchivedFile{QStringLiteral("/home/u/Pictures/%1.png").arg(i), std::nullopt, 3'100'000,
                                      1'200'000, KVArchivedFileStatus::done, std::nullopt, std::nullopt, std::nullopt});
  task.totalInput = 3'100'000;
  task.totalOutput = 1'200'000;
  return task;
}

class SettingsWindowX11Test : public ::testing::Test {
 protected:
  SettingsWindowX11Test() {
    services_ = test::ConsoleModels::services();
    // The program's own launch at login, clipboard, diagnostics and hot-key pane; folders come
    // from a chooser the test answers, the integration counts as enabled.
    GeneralPaneServices& general = services_.settings.general;
    general.launchAtLoginEnabled = [] { return launchAtLoginEnabled(); };
    general.setLaunchAtLogin = [](bool on) { return setLaunchAtLogin(on); };
    general.finderStatus = {[] { return true; }, [] { return true; }};
    general.chooseFolder = [this](QWidget*) { return std::optional<QUrl>(QUrl::fromLocalFile(saveFolder_.path())); };
    general.directoryStore = KVDirectorySettingsStore::live();
    services_.settings.about = AboutPaneServices::live();
    // The program's own export, held at its start until the test lets it go, so that a click
    // meant to come while it runs does, however fast the machine.
    services_.settings.about.exportDiagnostics = [this, work = services_.settings.about.exportDiagnostics] {
      ++exportsStarted_;
      {
        std::unique_lock lock(exportLock_);
        exportGate_.wait(lock, [this] { return exportReleased_; });
      }
      work();
    };
    services_.settings.hotkeysPane = nullptr;
  }
  ~SettingsWindowX11Test() override {
    releaseExports();
    Preferences::standard().remove(QStringLiteral("ai.kelvane.apiBaseURL.v1"));
    QCoreApplication::processEvents();
  }

  SettingsTabRow* row(ConsoleView& view, T tab) { return view.settingsModal()->row(tab); }
  bool choose(ConsoleView& view, T tab) {
    SettingsTabRow* target = row(view, tab);
    if (!target || !clickAt(target)) return false;
    return waitUntil([&] { return m_.shell.settingsTab() == tab && view.settingsModal()->pane(); }, 3000);
  }

  // The local fake API server, as the program's API, offering 9.1.0 as a soft update.
  static test::FakeApiServer* offeringServer() {
    test::FakeApiServer* server = test::sharedHttpsServer();
    if (!server) return nullptr;
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server->baseUrl() + "/"));
    server->set("/api/dist/check",
                test::FakeResponse::json(R"({"has_update": true, "version": "9.1.0", "update_policy": "soft",
                                             "url": "https://127.0.0.1/kelvane-9.1.0.tar.gz", "size": 48234496,
                                             "release_notes": "更快的压缩"})"));
    return server;
  }
  // The main window over `updater` (none: no update section), shown and active.
  std::unique_ptr<ConsoleView> shownConsole(KVUpdaterService* updater) {
    auto view = m_.console(updater, services_);
    view->setWindowTitle(QStringLiteral("Kelvane"));
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get(), 60000) ||
        !xdotool({"windowactivate", "--sync", QString::number(view->winId())}))
      return nullptr;
    return view;
  }
  // Opens the settings from the header's gear and goes to the about tab.
  AboutPane* openAbout(ConsoleView& view) {
    if (!clickAt(view.header()->settingsButton()) ||
        !waitUntil([&] { return view.settingsModal() && !view.settingsLayer()->isAnimating(); }, 5000) ||
        !choose(view, T::about))
      return nullptr;
    return qobject_cast<AboutPane*>(view.settingsModal()->pane());
  }
  // The update modal's body once the modal has come to rest.
  template <class Body>
  static Body* modalBody(ConsoleView& view) {
    UpdateModalOverlay* overlay = view.updateModalOverlay();
    if (overlay->isAnimating() || !overlay->modal()->isVisible()) return nullptr;
    return qobject_cast<Body*>(overlay->modal()->body());
  }

  void releaseExports() {
    {
      std::lock_guard lock(exportLock_);
      exportReleased_ = true;
    }
    exportGate_.notify_all();
  }

  test::ConsoleModels m_;
  ConsoleServices services_;
  QTemporaryDir saveFolder_;
  std::atomic<int> exportsStarted_{0};
  std::mutex exportLock_;
  std::condition_variable exportGate_;
  bool exportReleased_ = false;
};

// Counts the mouse buttons released over a widget or its children, each press once however far
// the event travels up.
class ReleaseCounter : public QObject {
 public:
  explicit ReleaseCounter(QWidget* target) : target_(target) { qApp->installEventFilter(this); }
  ~ReleaseCounter() override { qApp->removeEventFilter(this); }
  int count() const { return static_cast<int>(seen_.size()); }
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* widget = qobject_cast<QWidget*>(object);
      if (widget && (widget == target_ || target_->isAncestorOf(widget)))
        seen_.insert(static_cast<QMouseEvent*>(event)->timestamp());
    }
    return false;
  }

 private:
  QWidget* target_;
  std::set<quint64> seen_;
};

// This test program runs from the build tree, as a developer's build does. With an update offered,
// 立即更新 downloads nothing and says what is true: this copy cannot replace itself, it runs from a
// build folder, and where its updates come from; nothing to retry. The about page then says the
// same, and its button brings the explanation back.
TEST_F(SettingsWindowX11Test, ABuildTreeCopyOfferedAnUpdateSaysItCannotUpdateItself) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  test::FakeApiServer* server = offeringServer();
  ASSERT_NE(server, nullptr);
  auto driver = std::make_shared<UpdateFrameworkDriver>();
  ASSERT_EQ(driver->installPlace().origin, KVInstallOrigin::buildTree)
      << QCoreApplication::applicationFilePath().toStdString();
  KVUpdaterService updater(KVUpdateFeed::live(), QStringLiteral("stable"), driver);
  auto view = shownConsole(&updater);
  ASSERT_TRUE(view);
  const qsizetype logStart = test::loggedText(test::programHome()).size();

  AboutPane* about = openAbout(*view);
  ASSERT_NE(about, nullptr);
  KVAboutUpdateSection* section = about->updateSection();
  ASSERT_NE(section, nullptr);
  // 检查更新 finds 9.1.0 and opens the offer; 立即更新.
  ASSERT_TRUE(clickAt(section->actionControl()));
  ASSERT_TRUE(waitUntil([&] { return modalBody<KVSoftUpdateDialogBody>(*view) != nullptr; }, 15000));
  ASSERT_TRUE(clickAt(modalBody<KVSoftUpdateDialogBody>(*view)->updateButton()));
  KVUpdateFailureBody* body = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (body = modalBody<KVUpdateFailureBody>(*view)) != nullptr; }, 15000));
  EXPECT_EQ(updater.phase().kind, KVUpdatePhase::Kind::selfUpdateUnavailable);
  EXPECT_EQ(body->kind().kind, KVUpdateFailureKind::Kind::selfUpdateUnavailable);
  EXPECT_EQ(body->retryButton(), nullptr);
  EXPECT_NE(body->downloadLink(), nullptr);
  EXPECT_EQ(body->cardTitle()->text(), l10n::localizedString(QStringLiteral("desktop.update.selfBuildTreeTitle")));
  auto* where = body->findChild<QLabel*>(QStringLiteral("updateFailureNote"));
  ASSERT_NE(where, nullptr);
  EXPECT_TRUE(where->isVisible());
  EXPECT_TRUE(where->text().contains(QCoreApplication::applicationDirPath())) << where->text().toStdString();
  // Nothing was asked for beyond the check, and the log says why.
  for (const std::string& path : server->paths()) {
    EXPECT_EQ(path.find("appcast"), std::string::npos) << path;
    EXPECT_EQ(path.find(".tar.gz"), std::string::npos) << path;
  }
  const QString log = test::loggedText(test::programHome()).mid(logStart);
  EXPECT_TRUE(log.contains(QStringLiteral("本程序无法自行更新，未下载 version=9.1.0 origin=buildTree")))
      << log.toStdString();
  shoot(view.get(), QStringLiteral("about-update-build-tree-card-light"));

  // 知道了: the about page says the same and where updates come from.
  ASSERT_TRUE(clickAt(body->dismissButton()));
  ASSERT_TRUE(waitUntil([&] { return view->updateModalOverlay()->isHidden(); }, 5000));
  ASSERT_TRUE(waitUntil(
      [&] { return section->phaseRow() && section->phaseRow()->action == AboutPhaseRow::Action::howToUpdate; }, 3000));
  EXPECT_EQ(section->phaseRow()->detail, l10n::localizedString(QStringLiteral("desktop.about.selfBuildTreeDesc")));
  EXPECT_EQ(section->phaseRow()->title, updater.statusText());
  test::scrollTo(section);
  shoot(view.get(), QStringLiteral("about-update-build-tree-row-light"));
  // 如何更新 brings the explanation back.
  ASSERT_TRUE(clickAt(section->actionControl()));
  ASSERT_TRUE(waitUntil([&] { return modalBody<KVUpdateFailureBody>(*view) != nullptr; }, 5000));
  m_.theme->pinScheme(ui::ColorScheme::dark);
  shoot(view.get(), QStringLiteral("about-update-build-tree-card-dark"));
  view.reset();
  QTest::qWait(100);
}

// The about pane lists the libraries the program ships with, their licences and the matting
// weights' source; a user scrolls down to them with the wheel.
TEST_F(SettingsWindowX11Test, TheAboutPaneCreditsTheLibrariesItShipsWith) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  auto view = shownConsole(nullptr);
  ASSERT_TRUE(view);
  AboutPane* about = openAbout(*view);
  ASSERT_NE(about, nullptr);
  auto* matte = about->findChild<panes::PaneText*>(QStringLiteral("matteWeightsCredit"));
  ASSERT_NE(matte, nullptr);
  QScrollArea* scroll = about->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  const auto shown = [&](QWidget* w) {
    const QRect inView(w->mapTo(scroll->viewport(), QPoint()), w->size());
    return scroll->viewport()->rect().contains(inView);
  };
  const QPoint over = scroll->viewport()->mapToGlobal(scroll->viewport()->rect().center());
  ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(over.x()), QString::number(over.y())}));
  // Wheel down a click at a time until the weights' line is in view.
  for (int clicks = 0; !shown(matte) && clicks < 60; ++clicks) {
    const int before = scroll->verticalScrollBar()->value();
    ASSERT_LT(before, scroll->verticalScrollBar()->maximum()) << "the credits never came into view";
    ASSERT_TRUE(xdotool({"click", "5"}));
    ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->value() != before; }, 3000));
  }
  ASSERT_TRUE(shown(matte));
  const auto names = about->findChildren<panes::PaneText*>(QStringLiteral("libraryCreditName"));
  ASSERT_FALSE(names.isEmpty());
  for (const QString& library : {QStringLiteral("Qt 6"), QStringLiteral("FFmpeg"), QStringLiteral("OpenCV"),
                                 QStringLiteral("Tesseract"), QStringLiteral("ZXing-C++"), QStringLiteral("libwebp"),
                                 QStringLiteral("libheif"), QStringLiteral("Exiv2"), QStringLiteral("SQLite")})
    EXPECT_TRUE(std::ranges::any_of(names, [&](panes::PaneText* n) { return n->text() == library; }))
        << library.toStdString();
  shoot(view.get(), QStringLiteral("about-credits-light"));
  m_.theme->pinScheme(ui::ColorScheme::dark);
  shoot(view.get(), QStringLiteral("about-credits-dark"));
}

TEST_F(SettingsWindowX11Test, EveryPaneAsAUserDrivesIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xclip");
  test::FakeApiServer* server = offeringServer();
  ASSERT_NE(server, nullptr);
  // A file manager of our own answers "show this file".
  test::FakeFileManager fileManager;
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                 QDBusConnection::ExportAllSlots));
  // Runs in the history for the recycle bin; launch at login starts off.
  ASSERT_TRUE(m_.vm->recordStore().archive.db());
  for (int i = 1; i <= 2; ++i) ASSERT_TRUE(m_.vm->recordStore().archive.record(recordedRun(i)));
  m_.vm->recordStore().setTasks(m_.vm->recordStore().archive.db()->allTasks());
  const LaunchAtLoginPlace place = LaunchAtLoginPlace::live();
  const QString entry = place.autostartFolder + QStringLiteral("/kelvane.desktop");
  QFile::remove(entry);

  auto installer = std::make_shared<test::HeldInstaller>();
  KVUpdaterService updater(KVUpdateFeed::live(), QStringLiteral("stable"), installer);
  auto view = shownConsole(&updater);
  ASSERT_TRUE(view);

  // The header's settings button opens the general tab.
  ASSERT_TRUE(clickAt(view->header()->settingsButton()));
  ASSERT_TRUE(waitUntil(
      [&] { return m_.shell.showSettings() && view->settingsModal() && !view->settingsLayer()->isAnimating(); }, 3000));
  EXPECT_EQ(m_.shell.settingsTab(), T::general);
  QTest::qWait(200);
  auto* general = qobject_cast<SettingsGeneralPane*>(view->settingsModal()->pane());
  ASSERT_NE(general, nullptr);

  // Launch at login on writes the entry, off removes it.
  ASSERT_FALSE(general->launchSwitch()->isChecked());
  ASSERT_TRUE(clickAt(general->launchSwitch()));
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(entry); }, 3000));
  EXPECT_TRUE(general->launchSwitch()->isChecked());
  EXPECT_TRUE(test::readText(entry).contains(QStringLiteral("Exec=")));
  ASSERT_TRUE(clickAt(general->launchSwitch()));
  ASSERT_TRUE(waitUntil([&] { return !QFile::exists(entry); }, 3000));
  // An autostart folder that cannot be written (a file stands where it should be; the tests run
  // as root, whom permissions do not stop): the failure text, and the switch back off.
  ASSERT_TRUE(QDir(place.autostartFolder).removeRecursively());
  {
    QFile blocker(place.autostartFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(clickAt(general->launchSwitch()));
  ASSERT_TRUE(waitUntil([&] { return general->failureText()->isVisible(); }, 3000));
  EXPECT_FALSE(general->launchSwitch()->isChecked());
  shoot(view.get(), QStringLiteral("general-launch-refused-light"));
  QFile::remove(place.autostartFolder);

  // A save folder and "to the save folder": what the next file-manager request reads.
  ASSERT_TRUE(clickAt(general->chooseFolderButton()));
  ASSERT_TRUE(waitUntil([&] { return general->saveDir().has_value(); }, 3000));
  ASSERT_TRUE(clickAt(general->modeChips()[1]));
  ASSERT_TRUE(waitUntil([&] { return general->modeChips()[1]->isSelected(); }, 3000));
  const KVDirectorySettingsStore store = KVDirectorySettingsStore::live();
  EXPECT_EQ(store.loadSaveDirectory(), QUrl::fromLocalFile(saveFolder_.path()));
  EXPECT_EQ(store.loadRightClickMode(), KVRightClickSaveMode::toSaveDirectory);

  // Retention 7: the recycle bin says so and lists the runs.
  ASSERT_TRUE(clickAt(general->retentionChips()[0]));
  ASSERT_TRUE(waitUntil([&] { return general->retentionChips()[0]->isSelected(); }, 3000));
  shoot(view.get(), QStringLiteral("general-light"));
  ASSERT_TRUE(choose(*view, T::recycleBin));
  auto* bin = qobject_cast<RestoreView*>(view->settingsModal()->pane());
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(bin->subtitleText(),
            l10n::localizedString(QStringLiteral("desktop.settings.recycleBinSubtitle"), {QStringLiteral("7")}));
  EXPECT_FALSE(bin->showsEmptyState());
  shoot(view.get(), QStringLiteral("recycle-bin-light"));

  // About: copy the device code, export diagnostics, open the log.
  ASSERT_TRUE(choose(*view, T::about));
  auto* about = qobject_cast<AboutPane*>(view->settingsModal()->pane());
  ASSERT_NE(about, nullptr);
  ASSERT_TRUE(clickAt(about->copyButton()));
  ASSERT_TRUE(waitUntil([&] { return about->copied(); }, 3000));
  EXPECT_EQ(clipboardText(), appInstallIdentifier());
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Two quick clicks: the second comes while the first export runs and is ignored.
  test::scrollTo(about->exportButton());
  const QPoint exportAt = about->exportButton()->mapToGlobal(about->exportButton()->rect().center());
  ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(exportAt.x()), QString::number(exportAt.y())}));
  {
    // The export is held at its start until both clicks have reached the button.
    ReleaseCounter releases(about->exportButton());
    ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
    ASSERT_TRUE(waitUntil([&] { return releases.count() == 2; }, 10000)) << releases.count() << " clicks arrived";
    EXPECT_TRUE(about->exporting());
    releaseExports();
  }
  ASSERT_TRUE(waitUntil([&] { return !about->exporting(); }, 60000));
  EXPECT_EQ(exportsStarted_.load(), 1);
  EXPECT_EQ(QDir(desktop).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
  ASSERT_TRUE(clickAt(about->openLogButton()));
  const QString todayLog =
      QUrl::fromLocalFile(
          QDir(test::programHome().logFolder())
              .filePath(QStringLiteral("kelvane-%1.log").arg(QDate::currentDate().toString(Qt::ISODate))))
          .toString(QUrl::FullyEncoded);
  ASSERT_TRUE(waitUntil(
      [&] {
        return std::ranges::any_of(fileManager.shown, [&](const QStringList& uris) { return uris.contains(todayLog); });
      },
      5000))
      << todayLog.toStdString();

  // Check for updates: the fake API offers 9.1.0.
  KVAboutUpdateSection* section = about->updateSection();
  ASSERT_NE(section, nullptr);
  ASSERT_TRUE(clickAt(section->actionControl()));
  ASSERT_TRUE(waitUntil([&] { return updater.phase().kind == KVUpdatePhase::Kind::found; }, 10000));
  ASSERT_TRUE(waitUntil(
      [&] { return section->phaseRow() && section->phaseRow()->action == AboutPhaseRow::Action::viewAndUpdate; },
      3000));
  shoot(view.get(), QStringLiteral("about-update-found-light"));
  updater.setOfflineMode(true);
  ASSERT_NE(section->offlineNotice(), nullptr);
  EXPECT_EQ(section->statusCard(), nullptr);
  // The section springs to the notice's height and then takes whatever it needs.
  EXPECT_TRUE(section->isAnimating());
  ASSERT_TRUE(waitUntil([&] { return !section->isAnimating(); }, 3000));
  EXPECT_EQ(section->maximumHeight(), QWIDGETSIZE_MAX);
  EXPECT_GE(section->height(), section->offlineNotice()->height());
  shoot(view.get(), QStringLiteral("about-offline-light"));
  updater.setOfflineMode(false);

  // An unread reply puts the dot on the feedback row.
  m_.center.setUnreadReplies(1);
  ASSERT_TRUE(waitUntil([&] { return row(*view, T::feedback) && row(*view, T::feedback)->showsUnreadDot(); }, 3000));

  // Every pane, light and dark.
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    m_.theme->pinScheme(scheme);
    const QString suffix = scheme == ui::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    for (T tab : view->settingsModal()->visibleTabs()) {
      ASSERT_TRUE(choose(*view, tab)) << shell::rawValue(tab).toStdString();
      shoot(view.get(), QStringLiteral("pane-%1-%2").arg(shell::rawValue(tab), suffix));
    }
  }

  // A backdrop click closes the window and keeps the tab.
  const QPoint corner = view->mapToGlobal(QPoint(12, view->height() - 12));
  ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(corner.x()), QString::number(corner.y())}));
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return !m_.shell.showSettings(); }, 3000));
  EXPECT_EQ(m_.shell.settingsTab(), T::about);

  bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
  view.reset();
  QTest::qWait(100);
}

}  // namespace
}  // namespace kelvane
