// The system engine's road on the X display of scripts/x11-session, driven with xdotool as a user
// would, against the scripted service (recognition is a stand-in that knows where the capture's
// lines are; the renderer is the real one). A capture whose pair must be downloaded shows the
// preparation bar with its hint; Download opens the preparation window beside the overlay with the
// service's sheet hanging from it; the sheet's Download turns the bar and the window to the
// download, and once the pair is installed the translated image shows and the window goes. A
// second capture whose preparation fails shows the failed notice, whose settings link asks the
// service and shows nothing more. Screens under build/screenshots/translate/system/.
#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QPromise>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "fake_sheet.h"
#include "l10n.h"
#include "prep_bar.h"
#include "system_engine.h"
#include "translate_controller.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_system_x11_test", [] { test::programHome(); });

const QString kTopic = QStringLiteral("translate/system");
using Phase = TranslateModel::Phase;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

void dumpRoot(const QString& name) {
  EXPECT_EQ(QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"), test::screenshotPath(kTopic, name)}),
            0);
}

bool clickAt(QWidget* widget) {
  const QPoint global = widget->mapToGlobal(widget->rect().center());
  return test::xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}) &&
         test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// A capture of two lines of Chinese, and the recognition of those lines.
struct Capture {
  QImage image{520, 150, QImage::Format_ARGB32_Premultiplied};
  KVOCRResult recognition;

  Capture() {
    image.fill(QColor(246, 247, 249));
    QPainter p(&image);
    p.setPen(QColor(25, 25, 30));
    QFont cjk(QStringLiteral("Noto Sans CJK SC"));
    cjk.setPixelSize(34);
    p.setFont(cjk);
    const QStringList lines{QStringLiteral("你好世界"), QStringLiteral("今天我们一起学习图片翻译")};
    for (int i = 0; i < lines.size(); ++i) {
      p.drawText(QPoint(30, 55 + 60 * i), lines[i]);
      KVOCRParagraph paragraph;
      paragraph.id = QUuid::createUuid();
      KVOCRLine line;
      line.id = QUuid::createUuid();
      line.text = lines[i];
      line.confidence = 0.95f;
      line.pixelRect = QRectF(28, 18 + 60 * i, 40 + 34 * lines[i].size(), 46);
      line.normalizedRect = QRectF(line.pixelRect.x() / 520, line.pixelRect.y() / 150, line.pixelRect.width() / 520,
                                   line.pixelRect.height() / 150);
      paragraph.lines = {line};
      paragraph.pixelRect = line.pixelRect;
      recognition.paragraphs.push_back(paragraph);
      recognition.lines.push_back(line);
    }
    recognition.imagePixelSize = QSizeF(image.size());
  }
};

struct Road {
  std::shared_ptr<test::FakeSystemTranslation> service;
  Capture capture;
  std::unique_ptr<TranslateController> controller;
  TranslateSystemEngine* engine = nullptr;
  QStringList toasts;

  Road() {
    service = std::make_shared<test::FakeSystemTranslation>(
        QStringList{QStringLiteral("zh-Hans"), QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ja")},
        &Scheduler::system());
    service->textStatus = KVAvailabilityStatus::installed;
    service->textStatuses.insert(QStringLiteral("de"), KVAvailabilityStatus::supported);
    service->textStatuses.insert(QStringLiteral("ja"), KVAvailabilityStatus::unsupported);
    service->sessionsReady = false;
    service->answer = [](const KVTranslationConfig&, const QList<KVTranslationRequest>& requests) {
      QList<KVTranslationResponse> responses;
      for (const KVTranslationRequest& request : requests) {
        // Phrase by phrase, however the units join the lines.
        QString translated = request.sourceText;
        translated.replace(QStringLiteral("你好世界"), QStringLiteral("Hallo Welt. "));
        translated.replace(QStringLiteral("今天我们一起学习图片翻译"),
                           QStringLiteral("Heute lernen wir Bildübersetzung"));
        responses.append({request.clientIdentifier, translated});
      }
      return test::FakeTranslationAnswer(responses);
    };
    const std::weak_ptr<test::FakeSystemTranslation> scripted = service;
    service->prepareWith = [scripted](QWidget* host, const KVTranslationConfig& config) {
      return test::showFakeSheet(host, config, scripted.lock(), &Scheduler::system(), std::chrono::milliseconds(3000));
    };

    TranslateControllerServices s;
    s.recognize = [this](const QImage&) { return QtFuture::makeReadyFuture(capture.recognition); };
    s.engine = [] { return KVTranslateEngineChoice::system; };
    s.watchDesktopPresses = [](std::function<void(QPoint)>) { return std::make_unique<TranslatePressMonitor>(); };
    s.toast = [this](const QString& message, QScreen*, double) { toasts << message; };
    s.scheme = ui::ColorScheme::light;
    controller = std::make_unique<TranslateController>(std::move(s));

    TranslateSystemEngineServices e = TranslateSystemEngineServices::live();
    e.start.service = service;
    e.start.savedTarget = [] { return std::optional<QString>(QStringLiteral("de")); };
    e.start.preferredLanguages = [] { return QStringList{QStringLiteral("zh-Hans")}; };
    e.start.toast = [this](const QString& message, QScreen*, double) { toasts << message; };
    e.pipeline.service = service;
    e.pipeline.dominantLanguage = [](const QString&) { return std::optional<QString>(QStringLiteral("zh")); };
    e.pipeline.toast = e.start.toast;
    e.prepare.service = service;
    e.scheme = ui::ColorScheme::light;
    engine = new TranslateSystemEngine(controller.get(), std::move(e));
  }

  ~Road() {
    // The overlay closed, every run of its pipeline ends at its next pass.
    controller->close();
    EXPECT_TRUE(test::waitUntil([] { return SystemOverlayTranslation::liveRuns() == 0; }));
  }

  void open() {
    QScreen* screen = QGuiApplication::primaryScreen();
    controller->show(capture.image, screen, QRectF(120, 160, 520, 150));
  }
  TranslatePrepBarArea* bar() const {
    return controller->panel() ? controller->panel()->findChild<TranslatePrepBarArea*>() : nullptr;
  }
  // Waits until a widget stands still on screen where Qt has it.
  static bool settled(QWidget* widget) {
    if (!widget || !widget->isVisible() || !widget->window()->windowHandle() ||
        !widget->window()->windowHandle()->isExposed())
      return false;
    const QPoint before = widget->mapToGlobal(QPoint());
    QTest::qWait(0);
    return widget->mapToGlobal(QPoint()) == before;
  }
};

TEST(TranslateSystemRoad, APairToDownloadIsPreparedThroughTheWindowAndItsSheetThenTranslated) {
  Road road;
  road.open();
  ASSERT_TRUE(test::waitUntil(
      [&] { return road.controller->model() && road.controller->model()->phase() == Phase::preparingLanguage; }));
  TranslateModel* model = road.controller->model();
  EXPECT_EQ(model->prepTarget(), KVLanguage(QStringLiteral("de")));
  // The menu lists German as needing the service's download and leaves Japanese out.
  ASSERT_TRUE(test::waitUntil([&] { return !model->menuLanguages().isEmpty(); }));
  QStringList menu;
  for (const KVTranslateMenuLang& entry : model->menuLanguages())
    menu << entry.id + (entry.needsDownload ? QStringLiteral("*") : QString());
  EXPECT_TRUE(menu.contains(QStringLiteral("de*"))) << menu.join(QLatin1Char(' ')).toStdString();
  EXPECT_FALSE(menu.contains(QStringLiteral("ja")));

  ASSERT_TRUE(test::waitUntil(
      [&] { return Road::settled(road.bar() ? road.bar()->part(QStringLiteral("download")) : nullptr); }));
  EXPECT_EQ(road.bar()->hint()->text(), text("desktop.screenshot.translate.prep.hintIntro"));
  dumpRoot(QStringLiteral("prep-bar"));

  ASSERT_TRUE(clickAt(road.bar()->part(QStringLiteral("download"))));
  TranslatePrepWindowController& window = road.engine->prepWindow();
  ASSERT_TRUE(test::waitUntil([&] { return window.panel() && SheetRegistry::shared().attachedSheet(window.panel()); }));
  QWidget* sheet = SheetRegistry::shared().attachedSheet(window.panel());
  ASSERT_TRUE(test::waitUntil([&] { return model->prepStage().kind == TranslatePrepStage::Kind::confirming; }));
  // Beside the overlay, grown for the sheet, on the side the placement chose.
  ASSERT_TRUE(
      test::waitUntil([&] { return Road::settled(sheet->findChild<QWidget*>(QStringLiteral("sheetDownload"))); }));
  ASSERT_TRUE(
      test::waitUntil([&] { return window.panel()->frameGeometry().width() >= sheet->frameGeometry().width() + 32; }));
  EXPECT_FALSE(
      window.panel()->frameGeometry().intersects(road.controller->panel()->frameGeometry().adjusted(18, 18, -18, -18)));
  EXPECT_TRUE(window.ownsWindow(sheet->windowHandle()));
  // The bar lays out its new stage from the event loop.
  ASSERT_TRUE(test::waitUntil([&] { return road.bar()->shownStage() == TranslatePrepStage::confirming(); }));
  EXPECT_EQ(road.bar()->hint()->text(), text("desktop.screenshot.translate.prep.hintConfirming"));
  dumpRoot(QStringLiteral("prep-window-sheet"));

  ASSERT_TRUE(clickAt(sheet->findChild<QWidget*>(QStringLiteral("sheetDownload"))));
  ASSERT_TRUE(test::waitUntil([&] { return model->prepStage().kind == TranslatePrepStage::Kind::downloading; }));
  ASSERT_TRUE(test::waitUntil([&] { return window.panel() && window.state().downloading(); }));
  // Back to its first frame once the sheet went.
  ASSERT_TRUE(test::waitUntil([&] { return window.panel()->frameGeometry() == window.baseFrame(); }));
  ASSERT_TRUE(test::waitUntil([&] { return road.bar()->shownStage() == TranslatePrepStage::downloading(); }));
  EXPECT_FALSE(road.bar()->part(QStringLiteral("cancel")));
  EXPECT_EQ(road.controller->panel()->isVisible(), true);
  QTest::qWait(300);
  dumpRoot(QStringLiteral("downloading"));

  ASSERT_TRUE(test::waitUntil([&] { return model->phase() == Phase::done; }, 20000));
  EXPECT_TRUE(model->showingTranslated());
  EXPECT_NE(model->displayedImage(), road.capture.image);
  ASSERT_TRUE(test::waitUntil([&] { return !window.panel(); }));
  QTest::qWait(300);
  dumpRoot(QStringLiteral("translated"));
  EXPECT_TRUE(road.toasts.isEmpty());
}

TEST(TranslateSystemRoad, AFailedPreparationShowsItsNoticeAndTheLinkOpensNothingHere) {
  Road road;
  // The service cannot prepare this pair: no sheet, an error.
  road.service->prepareWith = [](QWidget*, const KVTranslationConfig&) -> QCoro::Task<std::expected<void, QString>> {
    co_return std::unexpected(QStringLiteral("不支持的语言组合"));
  };
  road.open();
  ASSERT_TRUE(test::waitUntil(
      [&] { return Road::settled(road.bar() ? road.bar()->part(QStringLiteral("download")) : nullptr); }));
  ASSERT_TRUE(clickAt(road.bar()->part(QStringLiteral("download"))));
  TranslateModel* model = road.controller->model();
  ASSERT_TRUE(
      test::waitUntil([&] { return model->prepStage() == TranslatePrepStage::prompt(TranslatePrepNotice::failed); }));
  EXPECT_FALSE(road.engine->prepWindow().panel());
  ASSERT_TRUE(
      test::waitUntil([&] { return road.bar() && road.bar()->hint() && Road::settled(road.bar()->hint()->link()); }));
  EXPECT_EQ(road.bar()->hint()->text(), text("desktop.screenshot.translate.prep.hintFailed"));
  QTest::qWait(300);
  dumpRoot(QStringLiteral("failed-notice"));
  const int windows = int(QApplication::topLevelWidgets().size());
  ASSERT_TRUE(clickAt(road.bar()->hint()->link()));
  ASSERT_TRUE(test::waitUntil([&] { return road.service->settingsOpened == 1; }));
  QTest::qWait(200);
  // Nothing opened, and the overlay waits as it was.
  EXPECT_EQ(int(QApplication::topLevelWidgets().size()), windows);
  EXPECT_EQ(model->phase(), Phase::preparingLanguage);
}

}  // namespace
}  // namespace kelvane
