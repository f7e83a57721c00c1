// The local engine's road through the overlay on the X display of scripts/x11-session: a window of
// Chinese text is captured from the screen and recognised by Tesseract, and the overlay translates
// it with the test kernel over packs installed in a temporary store (Chinese to English, English
// to German and back), renders and shows the translated image. Driven with xdotool as a user would:
// switch between the source and the translation, open the language menu at the target chip and pick
// German, copy (read back from the clipboard with xclip and identify), and pin. Screens in
// build/screenshots/translate/local/path-*.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "clock.h"
#include "desktop_testing.h"
#include "langpack_manager.h"
#include "langpack_store.h"
#include "local_menu_panel.h"
#include "local_menu_view.h"
#include "local_road_testing.h"
#include "local_target_chip.h"
#include "network_monitor.h"
#include "result_bar.h"
#include "screenshot_output.h"
#include "toast.h"
#include "translate_controller.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_local_path_x11_test", [] { test::programHome(); });

using test::clickAt;
using test::dumpRoot;

bool copyFolder(const QString& from, const QString& to) {
  QDir().mkpath(to);
  for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files))
    if (!QFile::copy(entry.filePath(), to + QLatin1Char('/') + entry.fileName())) return false;
  return true;
}

// The program's road with two stand-ins: the test kernel (opened from the build, not from beside
// the program) under a translator of the test's own, and packs installed into a temporary store.
struct Road {
  Road() {
    const QString root = dir.filePath(QStringLiteral("Translate"));
    LangPackStore store(root);
    EXPECT_TRUE(store.ensureFolders());
    LangPackStateFile state;
    state.schema = 1;
    const QString packs = QString::fromUtf8(test::location("KVT_PACKS"));
    const auto install = [&](const QString& direction, const QString& folder) {
      LangPackStateFile::Direction record;
      record.build = QStringLiteral("1+t1");
      record.dir = QStringLiteral("models/") + direction + QStringLiteral("/t1");
      record.installedAt = QDateTime::currentDateTimeUtc();
      EXPECT_TRUE(copyFolder(folder, root + QLatin1Char('/') + record.dir)) << direction.toStdString();
      state.directions[direction] = record;
    };
    install(QStringLiteral("zh-Hans-en"), packs + QStringLiteral("/zh-Hans-en"));
    install(QStringLiteral("en-de"), packs + QStringLiteral("/en-de"));
    install(QStringLiteral("de-en"),
            test::writeModelFolder(dir.filePath(QStringLiteral("de-en")), QStringLiteral("de-en"),
                                   {QStringLiteral("hallo\thello"), QStringLiteral("welt\tworld")}));
    install(QStringLiteral("en-zh-Hans"),
            test::writeModelFolder(dir.filePath(QStringLiteral("en-zh-Hans")), QStringLiteral("en-zh-Hans"),
                                   {QStringLiteral("hello\t你好"), QStringLiteral("world\t世界")}));
    EXPECT_TRUE(store.saveState(state));

    LangPackManager::Environment env;
    env.clock = &clock;
    env.scheduler = &clock;
    env.preferencesPath = dir.filePath(QStringLiteral("Kelvane.conf"));
    env.network = &network;
    env.pointerUrl = QUrl(QStringLiteral("http://127.0.0.1:9/latest.json"));
    env.preferredLanguages = [] { return QStringList{QStringLiteral("en")}; };
    manager = std::make_unique<LangPackManager>(root, env);
    manager->start();
    packs_ = TranslateLangPacks::over(*manager);
    translator = std::make_unique<LocalTranslator>([] { return &test::testKernel(); },
                                                   [] { return QStringLiteral("翻译内核不可用"); }, clock, clock,
                                                   dir.filePath(QStringLiteral("proc")));

    TranslateControllerServices s = TranslateControllerServices::live();
    s.engine = [] { return KVTranslateEngineChoice::local; };
    s.scheme = ui::ColorScheme::light;
    s.copy = [](const QImage& image) { return copyScreenshotToClipboard(image, {}); };
    s.pin = [this](const QImage& image, const QRectF& rect) { pinned.emplace_back(image, rect); };
    controller = std::make_unique<TranslateController>(std::move(s));

    engine = new TranslateLocalEngine(controller.get(), packs_.get(),
                                      test::testKernelServices(*translator, [] { return QStringLiteral("en"); }));
  }
  ~Road() {
    controller.reset();
    translator.reset();
  }

  // The translator's open holds, read on its queue: holds and releases reach it there, after the
  // engine has taken or dropped its own.
  int translatorHolds() {
    return translator->queue().sync([this] { return translator->holds(); });
  }

  QTemporaryDir dir;
  VirtualClock clock{WallTime(std::chrono::seconds(1800000000))};
  KVNetworkMonitor network;
  std::unique_ptr<LangPackManager> manager;
  std::unique_ptr<TranslateLangPacks> packs_;
  std::unique_ptr<LocalTranslator> translator;
  std::vector<std::pair<QImage, QRectF>> pinned;
  std::unique_ptr<TranslateController> controller;
  TranslateLocalEngine* engine = nullptr;
};

// The size identify reads from the PNG the clipboard serves.
QString clipboardImageSize() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                        QStringLiteral("image/png"), QStringLiteral("-o")});
  // The clipboard is served by this process's event loop: wait for xclip while it runs.
  if (!test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 60'000)) return {};
  QProcess identify;
  identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%wx%h"), QStringLiteral("-")});
  identify.write(xclip.readAllStandardOutput());
  identify.closeWriteChannel();
  identify.waitForFinished(60'000);
  return QString::fromUtf8(identify.readAllStandardOutput()).trimmed();
}

TEST(TranslateLocalPath, AChineseCaptureIsTranslatedShownSwitchedRetargetedCopiedAndPinned) {
  test::ChinesePage page;
  page.move(120, 120);
  page.show();
  ASSERT_TRUE(test::waitForWindowPlaced(&page, page.size()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, 60000));
  const QRect area(page.mapToGlobal(QPoint(10, 10)), QSize(600, 180));
  const QImage capture = test::grabScreen(area);
  ASSERT_FALSE(capture.isNull());

  Road road;
  road.controller->show(capture, QGuiApplication::primaryScreen(), QRectF(area));
  TranslateOverlayPanel* panel = road.controller->panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return road.engine->session() != nullptr; }, 120'000));
  TranslateModel* model = road.controller->model();
  ASSERT_TRUE(test::waitUntil([&] { return model->phase() == TranslateModel::Phase::done; }, 120'000))
      << int(model->phase());
  ASSERT_TRUE(test::waitUntil([&] { return panel->view()->resultBar() != nullptr; }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
  EXPECT_TRUE(road.engine->holding());
  EXPECT_EQ(road.translatorHolds(), 1);
  const QImage english = model->displayedImage();
  EXPECT_EQ(english.size(), capture.size());
  EXPECT_NE(english.convertToFormat(QImage::Format_RGB32), capture.convertToFormat(QImage::Format_RGB32));
  const QString logged = test::loggedText(test::programHome());
  EXPECT_TRUE(logged.contains(QStringLiteral("翻译（本地引擎）：默认目标 en")));
  EXPECT_TRUE(logged.contains(QStringLiteral("翻译（本地引擎）：→en 单元 "))) << logged.toStdString();
  EXPECT_FALSE(logged.contains(QStringLiteral("你好世界")));
  QCoreApplication::processEvents();
  dumpRoot(QStringLiteral("path-translated-en"));
  ASSERT_TRUE(english.save(test::screenshotPath(test::kRoadTopic, QStringLiteral("path-image-en"))));

  // The source, then the translation again.
  TranslateResultBar* bar = panel->view()->resultBar();
  ASSERT_TRUE(clickAt(bar->sourceSegment()));
  ASSERT_TRUE(test::waitUntil([&] { return !model->showingTranslated(); }));
  EXPECT_EQ(model->displayedImage(), model->original());
  dumpRoot(QStringLiteral("path-source"));
  ASSERT_TRUE(clickAt(bar->translatedSegment()));
  ASSERT_TRUE(test::waitUntil([&] { return model->showingTranslated(); }));

  // The chip opens the language menu; German among the downloaded languages becomes the target.
  ASSERT_NE(bar->chip(), nullptr);
  ASSERT_TRUE(clickAt(bar->chip()));
  ASSERT_TRUE(test::waitUntil([&] { return road.controller->localMenu()->panel() != nullptr; }));
  TranslateLocalMenuPanel* menu = road.controller->localMenu()->panel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, 60000));
  ASSERT_TRUE(test::waitUntil([&] { return menu->view()->part(QStringLiteral("downloaded:de")) != nullptr; }));
  dumpRoot(QStringLiteral("path-menu"));
  ASSERT_TRUE(clickAt(menu->view()->part(QStringLiteral("downloaded:de"))));
  ASSERT_TRUE(test::waitUntil([&] { return road.controller->localMenu()->panel() == nullptr; }));
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return model->targetLanguage() == KVLanguage(QStringLiteral("de")) &&
               model->phase() == TranslateModel::Phase::done;
      },
      120'000));
  const QImage german = model->displayedImage();
  EXPECT_NE(german, english);
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("翻译（本地引擎）：→de 单元 ")));
  QCoreApplication::processEvents();
  dumpRoot(QStringLiteral("path-translated-de"));
  ASSERT_TRUE(german.save(test::screenshotPath(test::kRoadTopic, QStringLiteral("path-image-de"))));

  // Copy: the clipboard serves the shown image as PNG; the overlay stays.
  bar = panel->view()->resultBar();
  ASSERT_TRUE(clickAt(bar->copyButton()));
  ASSERT_TRUE(test::waitUntil([] { return KVScreenshotToast::currentPanel() != nullptr; }));
  EXPECT_EQ(clipboardImageSize(), QStringLiteral("%1x%2").arg(german.width()).arg(german.height()));
  EXPECT_EQ(road.controller->panel(), panel);
  dumpRoot(QStringLiteral("path-copied"));

  // Pin: the overlay closes and the shown image is pinned where the capture was.
  ASSERT_TRUE(clickAt(bar->pinButton()));
  ASSERT_TRUE(test::waitUntil([&] { return !road.pinned.empty(); }));
  EXPECT_EQ(road.pinned[0].first, german);
  EXPECT_EQ(road.pinned[0].second, QRectF(area));
  EXPECT_EQ(road.controller->panel(), nullptr);
  EXPECT_FALSE(road.engine->holding());
  EXPECT_EQ(road.translatorHolds(), 0);
}

}  // namespace
}  // namespace kelvane
