// The translate tab of the settings window on the X display of scripts/x11-session, driven with
// xdotool as a user would: the main window's gear opens the settings, the translate tab shows the
// local page over a language-pack manager on its test rig (the fake pack storage on a loopback
// server, a job runner the test ends), and a file manager of our own answers on the session bus,
// watched by dbus-monitor. Screenshots in light and dark go to build/screenshots/settings/.
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include "../../app/tests/console_testing.h"
#include "fake_file_manager.h"
#include "kernel_library.h"
#include "langpack_manager_testing.h"
#include "langpack_texts.h"
#include "local_translate_pane.h"
#include "settings_testing.h"
#include "settings_x11_testing.h"
#include "test_requirements.h"
#include "translate_capability.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::clickAt;
using test::shoot;
using test::waitUntil;
using test::xdotool;
using Kind = LangPackState::Kind;

QString paneKey(const char* suffix, const QStringList& arguments = {}) {
  return langpack_rows::paneText(QString::fromLatin1(suffix), arguments);
}

class LocalTranslatePaneX11Test : public ::testing::Test {
 protected:
  LocalTranslatePaneX11Test() {
    services_ = test::ConsoleModels::services();
    services_.settings.translateMode = [] { return 1; };
    services_.settings.localTranslatePane = [this]() -> QWidget* {
      LocalTranslatePaneInputs inputs;
      inputs.clock = &rig_.clock;
      inputs.preferencesPath = rig_.preferencesPath();
      inputs.openFolder = [this](const QString& folder) {
        opened_.push_back(folder);
        return true;
      };
      return new LocalTranslateSettingsPane(*rig_.manager, m_.shell, std::move(inputs), m_.theme.get());
    };
  }

  // The main window, shown and active, with the settings open on the translate tab.
  std::unique_ptr<ConsoleView> openTranslateTab() {
    auto view = m_.console(nullptr, services_);
    view->setWindowTitle(QStringLiteral("Kelvane"));
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get(), 60000) ||
        !xdotool({"windowactivate", "--sync", QString::number(view->winId())}))
      return nullptr;
    if (!clickAt(view->header()->settingsButton()) ||
        !waitUntil([&] { return view->settingsModal() && !view->settingsLayer()->isAnimating(); }, 5000))
      return nullptr;
    SettingsTabRow* tab = view->settingsModal()->row(KVSettingsTab::translate);
    if (!tab || !clickAt(tab) ||
        !waitUntil([&] { return qobject_cast<LocalTranslateSettingsPane*>(view->settingsModal()->pane()); }, 5000))
      return nullptr;
    return view;
  }
  static LocalTranslateSettingsPane* pane(ConsoleView& view) {
    return qobject_cast<LocalTranslateSettingsPane*>(view.settingsModal()->pane());
  }
  void shootBoth(QWidget* window, const QString& name) {
    shoot(window, name + QStringLiteral("-light"));
    m_.theme->pinScheme(ui::ColorScheme::dark);
    shoot(window, name + QStringLiteral("-dark"));
    m_.theme->pinScheme(ui::ColorScheme::light);
  }
  bool started(const QString& code, size_t after = 0) {
    return rig_.waitFor([&] { return rig_.runner.started.size() > after && rig_.runner.started.back().code == code; });
  }
  // The running job's progress, as its downloads report it.
  void progress(const QString& code, int64_t received, int64_t total) {
    rig_.clock.advance(1s);
    rig_.manager->publishRunningState(code, LangPackState::downloading(received, total));
  }
  std::vector<QString> listed(LocalTranslateSettingsPane& page) {
    std::vector<QString> out;
    for (auto* row : page.languageRows()) out.push_back(row->code());
    return out;
  }

  // Declared first, gone last: the panes refer to its manager.
  test::ManagerRig rig_;
  test::ConsoleModels m_;
  ConsoleServices services_;
  std::vector<QString> opened_;
};

TEST_F(LocalTranslatePaneX11Test, PacksAreSearchedDownloadedPausedDeletedAndRevealed) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "dbus-monitor");
  LangPackManager& manager = rig_.startCached();
  auto view = openTranslateTab();
  ASSERT_NE(view, nullptr);
  LocalTranslateSettingsPane* page = pane(*view);
  ASSERT_TRUE(rig_.waitFor([&] { return !manager.refreshing() && manager.catalog(); }));
  // The base pack (Simplified Chinese) in its card, the other languages of the catalog in the list.
  EXPECT_EQ(page->baseCode(), QStringLiteral("zh-Hans"));
  const std::vector<QString> all = listed(*page);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(std::ranges::count(all, QStringLiteral("de")), 1);
  shootBoth(view.get(), QStringLiteral("translate-list"));

  // Typing into the search field leaves German.
  ASSERT_TRUE(clickAt(page->searchField()));
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "de"}));
  ASSERT_TRUE(waitUntil([&] { return page->searchField()->text() == QStringLiteral("de"); }, 5000));
  EXPECT_EQ(listed(*page), std::vector<QString>{"de"});
  shootBoth(view.get(), QStringLiteral("translate-search-de"));
  page->searchField()->clear();
  // A character an input method commits, delivered as its key event's text.
  QTest::sendKeyEvent(QTest::Click, page->searchField(), Qt::Key_unknown, QStringLiteral("德"), Qt::NoModifier);
  ASSERT_EQ(page->searchField()->text(), QStringLiteral("德"));
  EXPECT_EQ(listed(*page), std::vector<QString>{"de"});
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"}));
  ASSERT_TRUE(waitUntil([&] { return page->searchField()->text().isEmpty(); }, 5000));
  EXPECT_EQ(listed(*page), all);

  // Download German: waiting for its job, the bar, then ready with its size on disk; the disk
  // total grows by as much.
  const int64_t diskBefore = manager.installedDiskBytes();
  ASSERT_TRUE(clickAt(page->languageRow("de")->button()));
  ASSERT_TRUE(started(QStringLiteral("de")));
  shootBoth(view.get(), QStringLiteral("translate-german-started"));
  progress(QStringLiteral("de"), 45, 100);
  ASSERT_TRUE(page->languageRow("de")->progressBar()->isVisible());
  shootBoth(view.get(), QStringLiteral("translate-german-downloading"));
  rig_.runner.outcomes["de"] = test::installedOutcome();
  ASSERT_TRUE(rig_.waitFor([&] {
    rig_.advance(1s);
    return manager.state("de").kind == Kind::ready;
  }));
  const int64_t germanBytes = manager.state("de").diskBytes;
  EXPECT_EQ(manager.installedDiskBytes(), diskBefore + germanBytes);
  EXPECT_EQ(page->diskText(), paneKey("diskTotal", {formatPackSize(diskBefore + germanBytes)}));
  EXPECT_EQ(page->languageRow("de")->note()->text(), paneKey("rowReady", {formatPackSize(germanBytes)}));
  shootBoth(view.get(), QStringLiteral("translate-german-ready"));

  // The base pack: download, pause during the download, resume.
  const size_t runs = rig_.runner.started.size();
  ASSERT_TRUE(clickAt(page->baseRow()->button()));
  ASSERT_TRUE(started(QStringLiteral("zh-Hans"), runs));
  progress(QStringLiteral("zh-Hans"), 30, 120);
  ASSERT_TRUE(page->baseRow()->progressBar()->isVisible());
  shootBoth(view.get(), QStringLiteral("translate-base-downloading"));
  ASSERT_TRUE(clickAt(page->baseRow()->button()));
  ASSERT_TRUE(
      rig_.waitFor([&] { return manager.state("zh-Hans").waitReason == LangPackState::WaitReason::userPaused; }));
  EXPECT_EQ(page->baseHintText(), paneKey("hintPaused"));
  shootBoth(view.get(), QStringLiteral("translate-base-paused"));
  const size_t paused = rig_.runner.started.size();
  ASSERT_TRUE(clickAt(page->baseRow()->button()));
  ASSERT_TRUE(started(QStringLiteral("zh-Hans"), paused));
  shootBoth(view.get(), QStringLiteral("translate-base-resumed"));

  // Delete German: back to not installed, with its size and download button.
  ASSERT_TRUE(clickAt(page->languageRow("de")->button()));
  ASSERT_TRUE(rig_.waitFor([&] { return manager.state("de").kind == Kind::notInstalled; }));
  EXPECT_EQ(page->languageRow("de")->note()->text(),
            paneKey("rowSize", {formatPackSize(manager.info("de")->downloadBytes)}));
  shootBoth(view.get(), QStringLiteral("translate-german-deleted"));

  // Reveal: the file manager on the bus is asked to show the store's root; dbus-monitor sees the call.
  test::FakeFileManager fileManager;
  // On a connection of its own, so that the page's call goes through the bus where the monitor
  // sees it (a call to a service of the same connection never leaves the process).
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
  ASSERT_TRUE(bus.isConnected());
  ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                 QDBusConnection::ExportAllSlots));
  QProcess monitor;
  monitor.start(QStringLiteral("dbus-monitor"),
                {QStringLiteral("--session"),
                 QStringLiteral("type='method_call',interface='org.freedesktop.FileManager1',member='ShowItems'")});
  ASSERT_TRUE(monitor.waitForStarted(60000));
  // Its first lines say that it listens.
  ASSERT_TRUE(waitUntil([&] { return monitor.bytesAvailable() > 0; }, 60000));
  QByteArray seen = monitor.readAllStandardOutput();
  QDir(rig_.storeRoot() + QStringLiteral("/staging")).removeRecursively();
  ASSERT_TRUE(clickAt(page->revealButton()));
  const QByteArray rootUri = QUrl::fromLocalFile(rig_.storeRoot()).toEncoded();
  ASSERT_TRUE(waitUntil(
      [&] {
        seen += monitor.readAllStandardOutput();
        return seen.contains("ShowItems") && seen.contains(rootUri) && !fileManager.shown.empty();
      },
      60000))
      << seen.toStdString();
  EXPECT_EQ(fileManager.shown.front(), QStringList{QString::fromLatin1(rootUri)});
  EXPECT_TRUE(QDir(rig_.storeRoot() + QStringLiteral("/staging")).exists());
  EXPECT_TRUE(opened_.empty());
  monitor.kill();
  monitor.waitForFinished(60000);
  // With no file manager on the bus, the folder that holds the store is opened instead.
  bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  ASSERT_TRUE(bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
  ASSERT_TRUE(clickAt(page->revealButton()));
  ASSERT_TRUE(waitUntil([&] { return !opened_.empty(); }, 60000));
  EXPECT_EQ(opened_.front(), QFileInfo(rig_.storeRoot()).absolutePath());
  QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

TEST_F(LocalTranslatePaneX11Test, AnUnreachableCatalogShowsItsStateAndRetryBringsTheList) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  // Nothing cached and nothing served: the storage answers no pointer.
  LangPackManager& manager = rig_.make();
  manager.start();
  auto view = openTranslateTab();
  ASSERT_NE(view, nullptr);
  LocalTranslateSettingsPane* page = pane(*view);
  ASSERT_TRUE(rig_.waitFor([&] { return manager.catalogStatus() == LangPackManager::CatalogStatus::failed; }));
  EXPECT_TRUE(page->showsCatalogUnavailable());
  EXPECT_FALSE(page->searchField()->isVisible());
  shootBoth(view.get(), QStringLiteral("translate-catalog-unavailable"));
  rig_.serve(10);
  ASSERT_TRUE(clickAt(page->catalogRetryButton()));
  ASSERT_TRUE(rig_.waitFor([&] { return manager.catalog().has_value() && !manager.refreshing(); }));
  EXPECT_TRUE(page->searchField()->isVisible());
  EXPECT_EQ(page->languageRows().size(), 3u);
  shootBoth(view.get(), QStringLiteral("translate-catalog-retried"));
}

TEST_F(LocalTranslatePaneX11Test, WithoutTheKernelTheSettingsHaveNoTranslateTab) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  // This program has no kernel beside it, as a build without the plug-in: the engine choice finds
  // local translation unavailable.
  ASSERT_EQ(KVTranslatorLibrary::shared(), nullptr);
  services_.settings.translateMode = [] {
    return screenshotTranslateMode(
        {.choice = KVTranslateEngineChoice::local, .localTranslatorLoaded = KVTranslatorLibrary::shared() != nullptr});
  };
  rig_.startCached();
  auto view = m_.console(nullptr, services_);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 60000));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(view->winId())}));
  ASSERT_TRUE(clickAt(view->header()->settingsButton()));
  ASSERT_TRUE(waitUntil([&] { return view->settingsModal() && !view->settingsLayer()->isAnimating(); }, 5000));
  EXPECT_EQ(view->settingsModal()->row(KVSettingsTab::translate), nullptr);
  EXPECT_EQ(std::ranges::count(view->settingsModal()->visibleTabs(), KVSettingsTab::translate), 0);
  shootBoth(view.get(), QStringLiteral("translate-no-kernel-tabs"));

  // Built anyway, the page is the one unavailable card with the loader's reason and no button.
  auto page = std::make_unique<LocalTranslateSettingsPane>(
      *rig_.manager, m_.shell, LocalTranslatePaneInputs{.kernelFailure = KVTranslatorLibrary::failureText()},
      m_.theme.get());
  page->resize(550, 538);
  page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 60000));
  EXPECT_TRUE(page->showsUnavailableCard());
  EXPECT_TRUE(page->findChildren<QAbstractButton*>().empty());
  shootBoth(page.get(), QStringLiteral("translate-no-kernel-card"));
}

}  // namespace
}  // namespace kelvane
