// Screenshot translation offered as a user meets it on the X display of scripts/x11-session, with
// the engine chosen as the launch chooses it: no system translation service, the translation
// kernel (the test kernel, or none), and the base language's pack published on the fake pack
// storage, which the program's pack manager downloads and installs; the log names the engine and
// whether the kernel opened. With the kernel, once the base language is ready, the tray item's
// menu (a click on the item in a panel's tray, trayer's) offers the translate capture, and
// Alt+Shift+A through the X11 hot-key grab with a drag over a window of Chinese text gives the
// annotation toolbar with its translate button, which opens the translate overlay over the
// selection. Without the kernel neither offers translation. Screens in
// build/screenshots/translate/engine/ and build/screenshots/translate/overlay/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>

#include "../../translate/kernel/tests/kernel_testing.h"
#include "desktop_testing.h"
#include "engine_selector.h"
#include "global_hotkey.h"
#include "langpack_manager.h"
#include "published_packs.h"
#include "screenshot_actions.h"
#include "screenshot_controller.h"
#include "status_menu.h"
#include "translate_controller.h"
#include "x11_input.h"

namespace kelvane {
namespace {

using test::key;
using test::pointerTo;
using test::waitUntil;
using test::xdo;

const QString kEngineTopic = QStringLiteral("translate/engine");

// Two lines of Chinese, large and dark on white.
QLabel* chinesePage() {
  auto* page = new QLabel(QStringLiteral("今天天气很好，我们去散步。\n文字识别可以翻译截图。"));
  page->setWindowTitle(QStringLiteral("translate entries page"));
  page->setMargin(30);
  page->setStyleSheet(QStringLiteral("QLabel { background: white; color: #141820; }"));
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(30);
  page->setFont(font);
  page->move(300, 300);
  page->show();
  return page;
}

// The program's capture pieces, its tray item and its hot keys over the capability of an engine
// chosen with or without the kernel.
class TranslateEntries : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "import", "openssl", "trayer");
    for (KVHotKeyAction action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
    ASSERT_TRUE(packs_.made());
    // Read once, by the manager the selector starts.
    qputenv("KELVANE_TEST_HOST", "1");
    qputenv("KELVANE_LANGPACK_IDLE_SECONDS", "0");
    qputenv("KELVANE_LANGPACK_PUBLIC_KEY", packs_.publicKey().toLatin1());
    Preferences::standard().setString(test::kLangPackBaseKey, packs_.baseUrl());
    TranslateEngineSelector::Environment environment = TranslateEngineSelector::Environment::live();
    const QString kernel = withKernel() ? test::kernelBuild("KELVANE_TEST_TRANSLATOR")
                                        : QDir::temp().filePath(QStringLiteral("no-such-dir/libkelvane_translator.so"));
    std::shared_ptr<KVTranslatorLoader> loader = KVTranslatorLoaderTesting::make({kernel});
    environment.kernelLoaded = [loader] { return loader->library() != nullptr; };
    selector_ = std::make_unique<TranslateEngineSelector>(std::move(environment));
    currentTranslateCapability = [this] { return selector_->capability(); };

    // The program's own capture wiring: the shared controller with its canvas, toolbar and actions.
    registry_ = std::make_unique<KVGlobalHotKey>(makeGlobalHotKeyBackend(), KVHotKeyServices::live());
    registry_->registerAll();
    KVStatusMenuActions menu;
    menu.startCapture = [](KVCaptureMode mode, bool record, int delay, std::optional<ScreenshotAction> direct) {
      ScreenshotController::shared().start(mode, record, delay, direct);
    };
    menu.translationAvailable = [] { return screenshotTranslationAvailable(currentTranslateCapability()); };
    // A panel with a system tray along the top of the screen, where the item shows.
    trayHost_.start(
        QStringLiteral("trayer"),
        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
         QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("28"),
         QStringLiteral("--transparent"), QStringLiteral("false")});
    ASSERT_TRUE(trayHost_.waitForStarted());
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    tray_ = std::make_unique<KVStatusItem>(menu);
    ASSERT_TRUE(waitUntil([&] { return registry_->registrationOK().contains(KVHotKeyAction::regionCapture); }));

    // The launch's decision: the local engine, and with the kernel the pack manager, whose base
    // language's pack then downloads and installs.
    selector_->startIfNeeded();
    ASSERT_EQ(selector_->appliedTranslateEngine(), KVTranslateEngineChoice::local);
    ASSERT_EQ(selector_->localTranslatorLoaded(), withKernel());
    EXPECT_EQ(test::loggedText(test::programHome())
                  .count(QStringLiteral("[translate] 截图翻译引擎：local（系统可用=false 本地内核=%1）")
                             .arg(withKernel() ? QStringLiteral("true") : QStringLiteral("false"))),
              1);
    if (withKernel()) {
      ASSERT_TRUE(waitUntil([&] { return screenshotTranslationAvailable(selector_->capability()); }, 120000))
          << "the base language's pack did not become ready";
    }
  }
  void TearDown() override {
    TranslateController::shared().close();
    ScreenshotController::shared().closeAll();
    tray_.reset();
    trayHost_.terminate();
    trayHost_.waitForFinished(10000);
    registry_.reset();
    currentTranslateCapability = [] { return KVTranslateCapability{}; };
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  bool withKernel() const { return GetParam(); }
  QString shotName(const char* what) const {
    return QString::fromLatin1(what) + (withKernel() ? QString() : QStringLiteral("-without-kernel"));
  }
  QWidget* toolbarTranslateButton() const {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* button = window->findChild<QAbstractButton*>(QStringLiteral("translate"));
          button && button->isVisible())
        return button;
    return nullptr;
  }

  test::PublishedPacks packs_;
  std::unique_ptr<TranslateEngineSelector> selector_;
  std::unique_ptr<KVGlobalHotKey> registry_;
  QProcess trayHost_;
  std::unique_ptr<KVStatusItem> tray_;
};

TEST_P(TranslateEntries, TheTrayMenuAndTheCaptureToolbarOfferTranslationOnlyWithTheKernel) {
  std::unique_ptr<QLabel> page(chinesePage());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 60000));

  // The tray menu, opened with a click on the item in the panel's tray.
  QWidget* item = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->inherits("QSystemTrayIconSys") && window->isVisible()) item = window;
    return item != nullptr;
  })) << "the tray item is not in the panel";
  // Qt shows the item before the panel has taken it in: a click then falls beside it. It takes
  // clicks once the server has it inside the panel along the top of the screen, where it has stayed
  // for a tenth of a second.
  QRect placed;
  QElapsedTimer still;
  ASSERT_TRUE(waitUntil([&] {
    const QRect now = test::serverGeometry(item);
    if (now != placed || !still.isValid()) {
      placed = now;
      still.start();
    }
    return !placed.isEmpty() && placed.bottom() < 28 && still.elapsed() >= 100;
  })) << "the tray item did not settle in the panel: "
      << test::rectText(placed);
  ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(item->winId()),
                   QString::number(item->width() / 2), QString::number(item->height() / 2)}));
  ASSERT_TRUE(xdo({QStringLiteral("click"), QStringLiteral("1")}));
  QMenu* menu = tray_->menu();
  ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
  QAction* translate = menu->findChild<QAction*>(QStringLiteral("desktop.menu.captureTranslate"));
  EXPECT_EQ(translate != nullptr && menu->actions().contains(translate), withKernel());
  test::dumpRoot(kEngineTopic, shotName("tray-menu"));
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  ASSERT_TRUE(waitUntil([&] { return !menu->isVisible(); }));

  // Alt+Shift+A and a drag over the page: the annotation toolbar under the selection.
  ASSERT_TRUE(pointerTo(QPoint(1500, 900)));
  ASSERT_TRUE(key(QStringLiteral("alt+shift+a")));
  ASSERT_TRUE(waitUntil([&] { return !ScreenshotController::shared().overlays().empty(); }));
  const QRect around = page->frameGeometry().adjusted(-10, -10, 10, 10);
  ASSERT_TRUE(pointerTo(around.topLeft()));
  ASSERT_TRUE(xdo({QStringLiteral("mousedown"), QStringLiteral("1")}));
  ASSERT_TRUE(pointerTo(around.center()));
  ASSERT_TRUE(pointerTo(around.bottomRight()));
  ASSERT_TRUE(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
  ASSERT_TRUE(waitUntil([&] {
    return !ScreenshotController::shared().overlays().empty() &&
           ScreenshotController::shared().overlays().front().model->subState() == KVOverlayModel::SubState::annotating;
  }));
  if (!withKernel()) {
    // The toolbar is there without its translate button.
    ASSERT_TRUE(waitUntil([] {
      for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->findChild<QAbstractButton*>(QStringLiteral("done"))) return true;
      return false;
    }));
    EXPECT_EQ(toolbarTranslateButton(), nullptr);
    test::dumpRoot(kEngineTopic, shotName("toolbar"));
    ASSERT_TRUE(key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return ScreenshotController::shared().overlays().empty(); }));
    return;
  }
  ASSERT_TRUE(waitUntil([&] { return toolbarTranslateButton() != nullptr; }));
  test::dumpRoot(kEngineTopic, shotName("toolbar"));

  // Its translate button: the capture closes and the translate overlay opens over the selection.
  QWidget* button = toolbarTranslateButton();
  ASSERT_TRUE(test::clickAt(button->mapToGlobal(button->rect().center())));
  ASSERT_TRUE(waitUntil([] {
    const TranslateOverlayPanel* panel = TranslateController::shared().panel();
    return panel && panel->isVisible();
  }));
  EXPECT_TRUE(ScreenshotController::shared().overlays().empty());
  const QRect panel = TranslateController::shared().panel()->frameGeometry();
  EXPECT_TRUE(panel.intersects(page->frameGeometry())) << "the overlay lies over the selection";
  test::dumpRoot(QStringLiteral("translate/overlay"), QStringLiteral("hotkey-alt-shift-a"));
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  ASSERT_TRUE(waitUntil([] { return TranslateController::shared().panel() == nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(Kernel, TranslateEntries, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& kernel) {
                           return std::string(kernel.param ? "WithTheTestKernel" : "WithoutAKernel");
                         });

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-translate-entries-x11-test", [] { test::programHome(); });

}  // namespace
}  // namespace kelvane
