// The translate controller offscreen, over a recognition the test answers by hand: where the panel
// stands (bar below, above, inside), a capture under 1 x 1 opening nothing, two quick shows leaving
// one overlay whose first result is dropped, an empty recognition closing with the toast on the
// capture's screen, the hand-over to the local or the system engine, a result for a replaced model
// changing nothing, the panel growing once for a wider bar and never shrinking, and the ways it
// closes: Escape and the close button (an open local language menu first), presses in other windows
// of the program and on the desktop, but not in a menu, nor on the language menu, whose panel a
// press in the overlay closes unless it is on the chip.
#include <QApplication>
#include <QMenu>
#include <QPromise>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "l10n.h"
#include "local_controls_testing.h"
#include "translate_controller.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_controller_test", [] { test::programHome(); });

using Phase = TranslateModel::Phase;

QImage capture(QSize size = QSize(300, 200)) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(QColor(240, 240, 240));
  return image;
}

struct Rig {
  Rig(KVTranslateEngineChoice engine = KVTranslateEngineChoice::local) {
    TranslateControllerServices s;
    s.recognize = [this](const QImage&) {
      auto promise = std::make_shared<QPromise<KVOCRResult>>();
      promise->start();
      pending.push_back(promise);
      return promise->future();
    };
    s.engine = [engine] { return engine; };
    s.startLocal = [this](TranslateModel* model, const KVOCRResult& result) {
      local.push_back({model, result.paragraphs.size()});
    };
    s.startSystemTranslation = [this](TranslateModel* model, const QString& sample) {
      system.push_back({model, sample});
    };
    s.watchDesktopPresses = [this](std::function<void(QPoint)> onPress) -> std::unique_ptr<TranslatePressMonitor> {
      desktopPress = std::move(onPress);
      return std::make_unique<TranslatePressMonitor>();
    };
    s.toast = [this](const QString& text, QScreen* screen, double seconds) {
      toasts.push_back({text, screen, seconds});
    };
    s.localMenu.panel = [this]() -> QWidget* {
      return menuPanel && menuPanel->isVisible() ? menuPanel.get() : nullptr;
    };
    s.localMenu.anchor = [this]() -> QWidget* { return anchor; };
    s.localMenu.close = [this] {
      ++menuCloses;
      if (menuPanel) menuPanel->hide();
    };
    s.compositing = true;
    s.scheme = ui::ColorScheme::light;
    controller = std::make_unique<TranslateController>(std::move(s));
  }
  void answer(std::size_t index, const KVOCRResult& result) {
    pending.at(index)->addResult(result);
    pending.at(index)->finish();
  }
  // Waits until the queued reactions to a change have run.
  static void settle() { QTest::qWait(0), QCoreApplication::processEvents(); }
  QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

  std::vector<std::shared_ptr<QPromise<KVOCRResult>>> pending;
  std::vector<std::pair<TranslateModel*, std::size_t>> local;
  std::vector<std::pair<TranslateModel*, QString>> system;
  struct Toast {
    QString text;
    QScreen* screen;
    double seconds;
  };
  std::vector<Toast> toasts;
  std::function<void(QPoint)> desktopPress;
  std::unique_ptr<QWidget> menuPanel;
  QWidget* anchor = nullptr;
  int menuCloses = 0;
  std::unique_ptr<TranslateController> controller;
};

// Paragraphs of lines, as recognition gives them.
KVOCRResult recognised(const std::vector<QStringList>& paragraphs) {
  KVOCRResult result;
  for (const QStringList& lines : paragraphs) {
    KVOCRParagraph paragraph{QUuid::createUuid(), lines.join(QLatin1Char(' ')), {}, {}};
    for (const QString& text : lines) {
      KVOCRLine line;
      line.id = QUuid::createUuid();
      line.text = text;
      paragraph.lines.push_back(line);
      result.lines.push_back(line);
    }
    result.paragraphs.push_back(paragraph);
  }
  result.imagePixelSize = QSizeF(300, 200);
  return result;
}

const KVOCRResult kText =
    recognised({{QStringLiteral("Hello there"), QStringLiteral("General Kenobi")}, {QStringLiteral("Second")}});

TEST(TranslateController, ThePanelStandsAroundTheCaptureWithItsBarBelowAboveOrInside) {
  Rig rig;
  const QRect v = rig.available();
  QScreen* screen = QGuiApplication::primaryScreen();
  const struct {
    const char* name;
    QRectF capture;
    TranslateBarPlacement placement;
    QRect panel;
  } cases[] = {
      // 300 wide: the panel is 360 + 36 wide, centred; 18 above the capture, bar area 8 + 46 under it.
      {"room below", QRectF(v.left() + 100, v.top() + 100, 300, 200), TranslateBarPlacement::below,
       QRect(v.left() + 52, v.top() + 82, 396, 290)},
      {"near the bottom", QRectF(v.left() + 100, v.bottom() + 1 - 200, 300, 180), TranslateBarPlacement::above,
       QRect(v.left() + 52, v.bottom() + 1 - 200 - 18 - 54, 396, 270)},
      {"no room either side", QRectF(v.left() + 100, v.top() + 20, 500, v.height() - 30), TranslateBarPlacement::inside,
       QRect(v.left() + 82, v.top() + 2, 536, v.height() - 30 + 36)},
  };
  for (const auto& c : cases) {
    rig.controller->show(capture(), screen, c.capture);
    ASSERT_NE(rig.controller->panel(), nullptr) << c.name;
    EXPECT_EQ(rig.controller->model()->barPlacement(), c.placement) << c.name;
    EXPECT_EQ(rig.controller->panel()->geometry(), c.panel) << c.name;
    // The card lies exactly over the capture.
    const QRectF card = rig.controller->panel()->view()->cardRect();
    EXPECT_EQ(card.translated(rig.controller->panel()->geometry().topLeft()), c.capture) << c.name;
    EXPECT_EQ(rig.controller->model()->displaySize(), c.capture.size()) << c.name;
  }
  // Under 1 x 1 nothing opens, and the overlay before is closed all the same.
  rig.controller->show(capture(), screen, QRectF(10, 10, 0.5, 80));
  EXPECT_EQ(rig.controller->panel(), nullptr);
  EXPECT_EQ(rig.controller->model(), nullptr);
}

TEST(TranslateController, TwoQuickShowsLeaveOneOverlayAndTheFirstResultIsDropped) {
  Rig rig;
  QScreen* screen = QGuiApplication::primaryScreen();
  rig.controller->show(capture(), screen, QRectF(100, 100, 300, 200));
  QPointer<TranslateOverlayPanel> first = rig.controller->panel();
  rig.controller->show(capture(), screen, QRectF(120, 110, 300, 200));
  TranslateModel* second = rig.controller->model();
  ASSERT_TRUE(first.isNull() || !first->isVisible());
  EXPECT_NE(rig.controller->panel(), first);
  EXPECT_EQ(rig.pending.size(), 2u);
  int shown = 0;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (qobject_cast<TranslateOverlayPanel*>(top) && top->isVisible()) ++shown;
  EXPECT_EQ(shown, 1);

  rig.answer(0, kText);
  Rig::settle();
  EXPECT_TRUE(rig.local.empty());
  EXPECT_EQ(second->phase(), Phase::ocr);
  rig.answer(1, kText);
  ASSERT_TRUE(test::waitUntil([&] { return !rig.local.empty(); }));
  EXPECT_EQ(rig.local.size(), 1u);
  EXPECT_EQ(rig.local[0].first, second);
  EXPECT_EQ(rig.local[0].second, 2u);
}

TEST(TranslateController, NothingRecognisedClosesWithTheToastOnTheCapturesScreen) {
  Rig rig;
  QScreen* screen = QGuiApplication::primaryScreen();
  rig.controller->show(capture(), screen, QRectF(100, 100, 300, 200));
  EXPECT_EQ(rig.controller->model()->phase(), Phase::ocr);
  EXPECT_TRUE(rig.controller->panel()->view()->loadingCard()->isVisible());
  rig.answer(0, KVOCRResult{});
  ASSERT_TRUE(test::waitUntil([&] { return rig.controller->panel() == nullptr; }));
  ASSERT_EQ(rig.toasts.size(), 1u);
  EXPECT_EQ(rig.toasts[0].text, l10n::localizedString(QStringLiteral("desktop.screenshot.translate.empty")));
  EXPECT_EQ(rig.toasts[0].screen, screen);
  EXPECT_EQ(rig.toasts[0].seconds, 3.0);
  EXPECT_TRUE(rig.local.empty());
  // Save and pin read where the capture was after closing.
  EXPECT_EQ(rig.controller->presentedRect(), QRectF(100, 100, 300, 200));
}

TEST(TranslateController, TheSystemEngineGetsTheParagraphsAsItsSampleText) {
  Rig rig(KVTranslateEngineChoice::system);
  rig.controller->show(capture(), QGuiApplication::primaryScreen(), QRectF(100, 100, 300, 200));
  TranslateModel* model = rig.controller->model();
  rig.answer(0, kText);
  ASSERT_TRUE(test::waitUntil([&] { return !rig.system.empty(); }));
  EXPECT_EQ(rig.system[0].first, model);
  EXPECT_EQ(rig.system[0].second, paragraphTexts(kText.paragraphs));
  EXPECT_EQ(model->phase(), Phase::translating);
  ASSERT_TRUE(model->ocrResult());
  EXPECT_EQ(model->ocrResult()->paragraphs.size(), 2u);
  EXPECT_TRUE(rig.local.empty());
}

TEST(TranslateController, AWiderBarGrowsThePanelOnceAndASmallerOneDoesNotShrinkIt) {
  Rig rig(KVTranslateEngineChoice::system);
  rig.controller->show(capture(), QGuiApplication::primaryScreen(), QRectF(100, 100, 300, 200));
  TranslateModel* model = rig.controller->model();
  rig.answer(0, kText);
  ASSERT_TRUE(test::waitUntil([&] { return !rig.system.empty(); }));
  Rig::settle();
  EXPECT_EQ(rig.controller->panel()->width(), 396);

  // A target with a long name makes a bar wider than 360.
  const KVLanguage longName(QStringLiteral("x-long"));
  model->setMenuLanguages({KVTranslateMenuLang{QStringLiteral("x-long"), longName,
                                               QStringLiteral("A very long language name for the chip"), false}});
  model->setSupportedLanguages({longName});
  model->setTarget(longName, true);
  QImage translated = capture();
  translated.fill(Qt::red);
  model->storeTranslation(translated, longName);
  const std::optional<QSizeF> wide = TranslateController::measureBarArea(model);
  ASSERT_TRUE(wide);
  ASSERT_GT(wide->width(), 360);
  ASSERT_TRUE(test::waitUntil([&] { return rig.controller->contentWidth() > 360; }));
  EXPECT_EQ(rig.controller->contentWidth(), std::ceil(wide->width()));
  EXPECT_EQ(rig.controller->barAreaHeight(), std::max(46.0, std::ceil(wide->height())));
  EXPECT_EQ(rig.controller->panel()->width(), int(std::ceil(wide->width())) + 36);
  // The bar shows whole, centred under the card.
  TranslateOverlayView* view = rig.controller->panel()->view();
  ASSERT_TRUE(test::waitUntil([&] { return view->resultBar() != nullptr; }));
  EXPECT_TRUE(view->rect().contains(view->resultBar()->geometry()));
  EXPECT_GE(view->resultBar()->y(), view->cardRect().bottom() + 8);

  const int grown = rig.controller->panel()->width();
  const KVLanguage en(QStringLiteral("en"));
  model->setTarget(en, true);
  model->storeTranslation(translated, en);
  Rig::settle();
  EXPECT_LT(TranslateController::measureBarArea(model)->width(), grown - 36);
  EXPECT_EQ(rig.controller->panel()->width(), grown);
}

TEST(TranslateController, EscapeAndTheCloseButtonCloseTheLanguageMenuFirst) {
  Rig rig;
  rig.controller->show(capture(), QGuiApplication::primaryScreen(), QRectF(100, 100, 300, 200));
  TranslateOverlayPanel* panel = rig.controller->panel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
  rig.menuPanel = std::make_unique<QWidget>();
  rig.menuPanel->show();
  QTest::keyClick(panel->view(), Qt::Key_Escape);
  EXPECT_EQ(rig.menuCloses, 1);
  EXPECT_EQ(rig.controller->panel(), panel);
  QTest::mouseClick(panel->view()->closeButton(), Qt::LeftButton);  // the menu is closed now
  EXPECT_EQ(rig.controller->panel(), nullptr);

  rig.controller->show(capture(), QGuiApplication::primaryScreen(), QRectF(100, 100, 300, 200));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.controller->panel(), 60000));
  QTest::keyClick(rig.controller->panel()->view(), Qt::Key_Escape);
  EXPECT_EQ(rig.controller->panel(), nullptr);
}

TEST(TranslateController, PressesElsewhereCloseTheOverlayButNotInAMenuOrTheLanguageMenu) {
  Rig rig;
  QWidget other;
  other.setGeometry(600, 50, 120, 80);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 60000));
  QScreen* screen = QGuiApplication::primaryScreen();
  rig.controller->show(capture(), screen, QRectF(100, 100, 300, 200));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.controller->panel(), 60000));

  // A menu of ours and the language menu's panel keep it.
  QMenu menu;
  menu.addAction(QStringLiteral("entry"));
  menu.popup(QPoint(650, 300));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, 60000));
  QTest::mouseClick(&menu, Qt::LeftButton, {}, QPoint(5, 5));
  menu.close();
  rig.menuPanel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  rig.menuPanel->setGeometry(450, 320, 200, 150);
  rig.menuPanel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.menuPanel.get(), 60000));
  QTest::mouseClick(rig.menuPanel.get(), Qt::LeftButton, {}, QPoint(50, 50));
  Rig::settle();
  ASSERT_NE(rig.controller->panel(), nullptr);
  EXPECT_EQ(rig.menuCloses, 0);

  // A press in the overlay closes the language menu unless it is on the chip it hangs from.
  auto* chip = new QWidget(rig.controller->panel()->view());
  chip->setGeometry(30, 30, 60, 28);
  chip->show();
  rig.anchor = chip;
  QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(10, 10));
  Rig::settle();
  EXPECT_EQ(rig.menuCloses, 0);
  QTest::mouseClick(rig.controller->panel()->view(), Qt::LeftButton, {}, QPoint(200, 150));
  ASSERT_TRUE(test::waitUntil([&] { return rig.menuCloses == 1; }));
  ASSERT_NE(rig.controller->panel(), nullptr);

  // Presses on the desktop over our own windows are the program's to judge; elsewhere they close.
  rig.desktopPress(other.geometry().center());
  Rig::settle();
  ASSERT_NE(rig.controller->panel(), nullptr);
  QTest::mouseClick(&other, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return rig.controller->panel() == nullptr; }));

  rig.controller->show(capture(), screen, QRectF(100, 100, 300, 200));
  ASSERT_NE(rig.controller->panel(), nullptr);
  rig.desktopPress(QPoint(5, screen->geometry().bottom() - 5));
  ASSERT_TRUE(test::waitUntil([&] { return rig.controller->panel() == nullptr; }));
  EXPECT_EQ(rig.controller->outsideClickMonitorCount(), 0u);
}

// Copy, save and pin act on the image the overlay shows: the translation while it is shown, the
// capture once the user switched back to it. Copy keeps the overlay and confirms on its screen
// (a copy that did not reach the clipboard says nothing); save and pin close it first, then open
// the dialog on the capture's screen or pin where the capture was.
TEST(TranslateController, CopySaveAndPinTakeTheShownImage) {
  Rig rig(KVTranslateEngineChoice::system);
  QScreen* screen = QGuiApplication::primaryScreen();
  bool copies = true;
  std::vector<QImage> copied;
  struct Handed {
    QImage image;
    QScreen* screen = nullptr;
    QRectF rect;
    bool overlayOpen = false;
  };
  std::vector<Handed> saved, pinned;
  rig.controller->setImageActions(
      [&](const QImage& image) {
        copied.push_back(image);
        return copies;
      },
      [&](const QImage& image, QScreen* on) {
        saved.push_back({image, on, {}, rig.controller->panel() != nullptr});
      },
      [&](const QImage& image, const QRectF& rect) {
        pinned.push_back({image, nullptr, rect, rig.controller->panel() != nullptr});
      });
  const QRectF where(120, 110, 300, 200);
  QImage translated(300, 200, QImage::Format_ARGB32_Premultiplied);
  translated.fill(Qt::red);
  const auto open = [&] {
    rig.controller->show(capture(), screen, where);
    TranslateModel* model = rig.controller->model();
    model->setOcrResult(kText);
    model->setTarget(KVLanguage(QStringLiteral("en")), false);
    model->storeTranslation(translated, KVLanguage(QStringLiteral("en")));
    Rig::settle();
    return rig.controller->panel()->view()->resultBar();
  };

  TranslateResultBar* bar = open();
  ASSERT_NE(bar, nullptr);
  test::click(bar->copyButton());
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].pixelColor(5, 5), QColor(Qt::red));
  ASSERT_EQ(rig.toasts.size(), 1u);
  EXPECT_EQ(rig.toasts[0].text, l10n::localizedString(QStringLiteral("desktop.screenshot.toastCopied")));
  EXPECT_EQ(rig.toasts[0].screen, screen);
  EXPECT_NE(rig.controller->panel(), nullptr);

  // Back on the capture: its pixels are copied. A copy the clipboard refused is not confirmed.
  rig.controller->model()->setShowingTranslated(false);
  Rig::settle();
  copies = false;
  test::click(bar->copyButton());
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[1].pixelColor(5, 5), QColor(240, 240, 240));
  EXPECT_EQ(rig.toasts.size(), 1u);

  test::click(bar->saveButton());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(saved[0].overlayOpen);
  EXPECT_EQ(saved[0].screen, screen);
  EXPECT_EQ(saved[0].image.pixelColor(5, 5), QColor(240, 240, 240));
  EXPECT_EQ(rig.controller->panel(), nullptr);

  bar = open();
  test::click(bar->pinButton());
  ASSERT_EQ(pinned.size(), 1u);
  EXPECT_FALSE(pinned[0].overlayOpen);
  EXPECT_EQ(pinned[0].rect, where);
  EXPECT_EQ(pinned[0].image.pixelColor(5, 5), QColor(Qt::red));
}

// The preparation of a system pair, driven by scripted window events: the window opens for the
// pair with the source English when none is known, only the request opened last is listened to,
// a background download keeps the window and the bar in their downloading state (also when the
// user closes the window), and a failure returns the bar to its prompt. Cancel on a first
// preparation closes the overlay; after a translation was shown it returns to that one.
TEST(TranslateController, ThePreparationFollowsItsWindowsEventsForItsOwnRequestOnly) {
  TranslateController* made = nullptr;
  QStringList window;
  std::vector<TranslatePrepareRequest> opened;
  TranslatePrepWindowAccess access;
  access.open = [&](const TranslatePrepareRequest& request, const QString& languages, QScreen*, QWidget* parent,
                    const QRect& anchor) {
    opened.push_back(request);
    window << QStringLiteral("open ") + languages;
    EXPECT_EQ(parent, made->panel());
    EXPECT_EQ(anchor, made->panel()->frameGeometry().adjusted(18, 18, -18, -18));
  };
  access.close = [&] { window << QStringLiteral("close"); };
  access.showDownloading = [&] { window << QStringLiteral("downloading"); };
  access.makeKey = [&] { window << QStringLiteral("key"); };
  TranslateControllerServices s;
  s.recognize = [](const QImage&) { return QFuture<KVOCRResult>(); };
  s.engine = [] { return KVTranslateEngineChoice::system; };
  s.watchDesktopPresses = [](std::function<void(QPoint)>) { return std::make_unique<TranslatePressMonitor>(); };
  s.prepWindow = access;
  s.compositing = true;
  TranslateController controller(std::move(s));
  made = &controller;
  using Stage = TranslatePrepStage;
  using Event = TranslatePrepareEvent;
  const KVLanguage ja(QStringLiteral("ja")), de(QStringLiteral("de"));

  controller.show(capture(), QGuiApplication::primaryScreen(), QRectF(100, 100, 300, 200));
  TranslateModel* model = controller.model();
  model->setOcrResult(kText);
  model->setTarget(ja, false);
  model->beginPreparation(std::nullopt, ja);
  EXPECT_TRUE(window.isEmpty());
  controller.openPrepWindow();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].source, KVLanguage(QStringLiteral("en")));
  EXPECT_EQ(opened[0].target, ja);
  EXPECT_EQ(model->prepStage(), Stage::confirming());

  controller.handlePrepEvent({QUuid::createUuid(), Event::Kind::downloadStarted, {}, {}});
  EXPECT_EQ(model->prepStage(), Stage::confirming()) << "another request's event";
  controller.handlePrepEvent({opened[0].id, Event::Kind::finished, {}, TranslatePrepOutcome::downloadingInBackground});
  EXPECT_EQ(model->prepStage(), Stage::downloading());
  EXPECT_EQ(window.last(), QStringLiteral("downloading"));
  controller.prepWindowUserClosed();
  EXPECT_EQ(model->prepStage(), Stage::downloading());
  controller.handlePrepEvent({opened[0].id, Event::Kind::finished, {}, TranslatePrepOutcome::failed});
  EXPECT_EQ(model->prepStage(), Stage::prompt(TranslatePrepNotice::failed));
  EXPECT_EQ(window.last(), QStringLiteral("close"));
  // The closed request's late events change nothing.
  controller.handlePrepEvent({opened[0].id, Event::Kind::downloadStarted, {}, {}});
  EXPECT_EQ(model->prepStage(), Stage::prompt(TranslatePrepNotice::failed));

  controller.openPrepWindow();
  ASSERT_EQ(opened.size(), 2u);
  controller.cancelConfirming();
  EXPECT_EQ(model->prepStage(), Stage::prompt(TranslatePrepNotice::cancelled));
  controller.handlePrepEvent({opened[1].id, Event::Kind::sheetPresented, QSizeF(300, 200), {}});
  EXPECT_EQ(model->prepStage(), Stage::prompt(TranslatePrepNotice::cancelled));

  // A first preparation: cancel closes the overlay.
  controller.cancelPreparation();
  EXPECT_EQ(controller.panel(), nullptr);

  // After German was shown, cancelling the preparation of Japanese shows German again.
  controller.show(capture(), QGuiApplication::primaryScreen(), QRectF(100, 100, 300, 200));
  model = controller.model();
  model->setOcrResult(kText);
  model->setTarget(de, false);
  QImage german(300, 200, QImage::Format_ARGB32_Premultiplied);
  german.fill(Qt::green);
  model->storeTranslation(german, de);
  model->setTarget(ja, false);
  model->beginPreparation(KVLanguage(QStringLiteral("zh-Hans")), ja);
  controller.openPrepWindow();
  EXPECT_EQ(opened.back().source, KVLanguage(QStringLiteral("zh-Hans")));
  controller.cancelPreparation();
  EXPECT_NE(controller.panel(), nullptr);
  EXPECT_EQ(model->targetLanguage(), de);
  EXPECT_EQ(model->phase(), Phase::done);
  EXPECT_EQ(model->displayedImage().pixelColor(5, 5), QColor(Qt::green));
  EXPECT_EQ(window.last(), QStringLiteral("close"));
  controller.close();
}

// The target menu's language management closes the overlay, then opens the settings at the
// translate tab.
TEST(TranslateController, ManagingLanguagesClosesTheOverlayAndOpensTheTranslateTab) {
  Rig rig(KVTranslateEngineChoice::system);
  std::vector<std::pair<TranslateSettingsTab, bool>> opened;
  rig.controller->setOpenSettings(
      [&](TranslateSettingsTab tab) { opened.emplace_back(tab, rig.controller->panel() != nullptr); });
  rig.controller->show(capture(), QGuiApplication::primaryScreen(), QRectF(100, 100, 300, 200));
  TranslateModel* model = rig.controller->model();
  const KVLanguage en(QStringLiteral("en"));
  model->setMenuLanguages({KVTranslateMenuLang{QStringLiteral("en"), en, QStringLiteral("英语"), false}});
  model->setOcrResult(kText);
  model->setTarget(en, false);
  model->storeTranslation(capture(), en);
  Rig::settle();
  TargetLanguageMenu* chip = rig.controller->panel()->view()->resultBar()->menuChip();
  ASSERT_NE(chip, nullptr);
  test::click(chip);
  ASSERT_TRUE(test::waitUntil([&] { return chip->openMenu() != nullptr; }));
  QAction* manage = chip->openMenu()->findChild<QAction*>(QStringLiteral("manageLanguages"));
  ASSERT_NE(manage, nullptr);
  manage->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, TranslateSettingsTab::translate);
  EXPECT_FALSE(opened[0].second) << "the overlay closes first";
  EXPECT_EQ(rig.controller->panel(), nullptr);
}

}  // namespace
}  // namespace kelvane
