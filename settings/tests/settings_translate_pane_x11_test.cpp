// The system translation pane on the X display of scripts/x11-session, driven with xdotool against
// the scripted system service and its window-modal sheet, in a temporary pack store: the list with
// the default target and English first, ready and downloadable rows; a download through the sheet
// with the row downloading, then ready once polling finds it installed; the leftover packs' row
// with its size, gone after delete; the light and the dark scheme. Screens under
// build/screenshots/translate/settings/.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "fake_sheet.h"
#include "settings_testing.h"
#include "settings_translate_pane.h"

namespace kelvane {
namespace {

const QString kTopic = QStringLiteral("translate/settings");

// Takes the whole screen and not one window, so the sheet and the pane behind it are in the same
// picture. A failed capture fails the test but lets the remaining steps run.
void dumpRoot(const QString& name) {
  EXPECT_EQ(QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"), test::screenshotPath(kTopic, name)}),
            0);
}

// Moves the real pointer to the widget's centre and clicks there. The click goes to whatever
// window is on top at that point, so callers first wait until the widget has settled.
bool clickAt(QWidget* widget) {
  const QPoint global = widget->mapToGlobal(widget->rect().center());
  return test::xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}) &&
         test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// True once the window is on screen and the widget keeps its place over one turn of the event
// loop. A null widget gives false, so callers can pass a lookup that has found nothing yet and ask
// again until it does.
bool settled(QWidget* widget) {
  if (!widget || !widget->isVisible() || !widget->window()->windowHandle() ||
      !widget->window()->windowHandle()->isExposed())
    return false;
  const QPoint before = widget->mapToGlobal(QPoint());
  QTest::qWait(0);
  return widget->mapToGlobal(QPoint()) == before;
}

// One full pass in a fixed order: list, sheet, download, deletion. Each step needs the state the
// one before it left, so waits that fail end the pass.
void runRoad(ui::ColorScheme scheme, const QString& suffix) {
  QTemporaryDir dir;
  const QString root = dir.filePath(QStringLiteral("Translate"));
  QDir().mkpath(root + QStringLiteral("/models/en-de/a1"));
  {
    // The inner scope closes the file, so all 3 MB are on disk before the pane measures the store.
    QFile file(root + QStringLiteral("/models/en-de/a1/model.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3 * 1024 * 1024, 'x'));
  }
  auto service = std::make_shared<test::FakeSystemTranslation>(
      QStringList{QStringLiteral("ja"), QStringLiteral("fr"), QStringLiteral("en"), QStringLiteral("de"),
                  QStringLiteral("ko"), QStringLiteral("it")},
      &Scheduler::system());
  service->otherPairs = KVAvailabilityStatus::supported;
  service->pairs.insert(QStringLiteral("de>en"), KVAvailabilityStatus::installed);
  service->pairs.insert(QStringLiteral("en>de"), KVAvailabilityStatus::installed);
  service->pairs.insert(QStringLiteral("de>ko"), KVAvailabilityStatus::unsupported);
  service->sessionsReady = false;
  // The function below is stored in the service itself. Holding the service by a shared pointer
  // there would make it own itself and never be freed, hence the weak one.
  const std::weak_ptr<test::FakeSystemTranslation> scripted = service;
  service->prepareWith = [scripted](QWidget* host, const KVTranslationConfig& config) {
    return test::showFakeSheet(host, config, scripted.lock(), &Scheduler::system(), std::chrono::milliseconds(2500));
  };

  // The pinned scheme belongs to the shared theme watcher and so reaches beyond this pane. The
  // last line takes the pin off again.
  ui::ThemeWatcher::shared().pinScheme(scheme);
  SystemTranslateSettingsPane::Services s;
  // Starts from the live services and replaces the ones that would depend on the machine: the
  // translation service, the saved target and the preferred languages. Timing stays real, so the
  // steps below wait for conditions.
  s.model = SystemTranslateSettingsModel::Services::live();
  s.model.service = service;
  s.model.savedTarget = [] { return std::optional<QString>(QStringLiteral("de")); };
  s.model.preferredLanguages = [] { return QStringList{QStringLiteral("zh-Hans")}; };
  s.prepare = TranslatePrepareServices::live();
  s.prepare.service = service;
  s.storeRoot = root;
  auto pane = std::make_unique<SystemTranslateSettingsPane>(std::move(s));
  pane->setWindowTitle(QStringLiteral("settings"));
  // The settings window's ground behind the pane, which draws none of its own.
  QPalette ground = pane->palette();
  ground.setColor(QPalette::Window,
                  scheme == ui::ColorScheme::dark ? QColor(0x0E, 0x14, 0x1C) : QColor(0xF4, 0xF6, 0xFA));
  pane->setPalette(ground);
  pane->setAutoFillBackground(true);
  pane->setGeometry(160, 80, 640, 760);
  // Waiting for the list runs the event loop, and the measurement may arrive meanwhile. The spy
  // therefore exists before show(), and its count is checked before any further waiting.
  QSignalSpy measured(pane->leftovers(), &LeftoverLangPacks::measured);
  pane->show();
  ASSERT_TRUE(test::waitUntil([&] { return pane->languagesContent() == QStringLiteral("list"); }));
  ASSERT_TRUE(measured.count() > 0 || measured.wait(10000));
  QStringList order;
  for (const KVSystemTranslateLanguage& row : pane->model()->rows()) order << row.id();
  // The service lists Japanese and French first, so German and English at the top show that the
  // model put the default target and English there itself.
  EXPECT_EQ(order.mid(0, 2), (QStringList{QStringLiteral("de"), QStringLiteral("en")}));
  EXPECT_EQ(pane->stateOf(QStringLiteral("de")), QStringLiteral("ready"));
  EXPECT_EQ(pane->stateOf(QStringLiteral("ja")), QStringLiteral("download"));
  ASSERT_TRUE(pane->leftoverRow());
  ASSERT_TRUE(test::waitUntil([&] { return settled(pane->downloadButtonOf(QStringLiteral("ja"))); }));
  dumpRoot(QStringLiteral("list-") + suffix);

  ASSERT_TRUE(clickAt(pane->downloadButtonOf(QStringLiteral("ja"))));
  // The sheet opens only after the click has gone through the X server and back, so the registry
  // is asked repeatedly until one is attached to the pane's window.
  ASSERT_TRUE(test::waitUntil([&] { return SheetRegistry::shared().attachedSheet(pane->window()); }));
  QWidget* sheet = SheetRegistry::shared().attachedSheet(pane->window());
  ASSERT_TRUE(test::waitUntil([&] { return settled(sheet->findChild<QWidget*>(QStringLiteral("sheetDownload"))); }));
  EXPECT_EQ(pane->stateOf(QStringLiteral("ja")), QStringLiteral("confirming"));
  dumpRoot(QStringLiteral("sheet-") + suffix);
  ASSERT_TRUE(clickAt(sheet->findChild<QWidget*>(QStringLiteral("sheetDownload"))));
  ASSERT_TRUE(test::waitUntil([&] { return pane->stateOf(QStringLiteral("ja")) == QStringLiteral("downloading"); }));
  // Leaves time for the new state to be painted before the screen is captured.
  QTest::qWait(200);
  dumpRoot(QStringLiteral("downloading-") + suffix);
  ASSERT_TRUE(test::waitUntil([&] { return pane->stateOf(QStringLiteral("ja")) == QStringLiteral("ready"); }, 20000));
  // With Japanese installed nothing is left to watch, so the model has to stop polling by itself.
  EXPECT_TRUE(test::waitUntil([&] { return !pane->model()->polling(); }, 10000));

  // The rows above may have changed height as the download ended, so the button must be at rest
  // before its position is used for the click.
  ASSERT_TRUE(test::waitUntil([&] { return settled(pane->deleteButton()); }));
  QSignalSpy removed(pane->leftovers(), &LeftoverLangPacks::removed);
  ASSERT_TRUE(clickAt(pane->deleteButton()));
  ASSERT_TRUE(removed.wait(10000));
  EXPECT_FALSE(pane->leftoverRow());
  EXPECT_FALSE(QFile::exists(root + QStringLiteral("/models")));
  QTest::qWait(200);
  dumpRoot(QStringLiteral("deleted-") + suffix);
  pane.reset();
  ui::ThemeWatcher::shared().pinScheme(std::nullopt);
}

// Each pass has its own temporary store and service, so the second again finds leftovers to delete
// and a language to download.
TEST(SystemTranslateSettingsPaneDesktop, DownloadsThroughTheSheetAndDeletesTheLeftoversInLightAndDark) {
  runRoad(ui::ColorScheme::light, QStringLiteral("light"));
  runRoad(ui::ColorScheme::dark, QStringLiteral("dark"));
}

}  // namespace
}  // namespace kelvane
