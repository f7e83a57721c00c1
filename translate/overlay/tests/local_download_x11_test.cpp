// The local engine's road when a pack is missing, on the X display of scripts/x11-session, against
// the fake pack storage on a loopback server with a catalog signed by a key made for the test: the
// language-pack manager fetches the base language (simplified Chinese) after its idle check; a
// capture of Chinese text read by Tesseract, with German as the target, waits in the pack bar;
// a click on its download fetches German from the server, and the German translation appears by
// itself. A second overlay waiting for French is closed while French downloads: the corner toast
// names French once it is ready. Screens in build/screenshots/translate/local/download-*.
#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "corner_toast.h"
#include "langpack_bar.h"
#include "langpack_jobs_testing.h"
#include "local_road_testing.h"
#include "translate_controller.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_local_download_x11_test", [] { test::programHome(); });

using test::clickAt;
using test::dumpRoot;

QByteArray testModel(const QString& direction, const QStringList& dictionary) {
  QByteArray bytes = QStringLiteral("kelvane-test-model 1\ndirection %1\n").arg(direction).toUtf8();
  for (const QString& line : dictionary) bytes += (line + QLatin1Char('\n')).toUtf8();
  // Comment lines, so that a download takes a moment and shows its progress.
  for (int i = 0; i < 40000; ++i) bytes += "# padding line of the test pack, long enough to be read in parts\n";
  return bytes;
}

TEST(TranslateLocalDownload, AMissingPackIsFetchedFromTheBarAndTheTranslationAppearsByItself) {
  test::ManagerRig rig;
  test::PackShelf shelf(rig);
  const auto language = [&](const QString& code, const QStringList& toEnglish, const QStringList& fromEnglish) {
    for (const auto& [direction, dictionary] :
         {std::pair{code + QStringLiteral("-en"), toEnglish}, std::pair{QStringLiteral("en-") + code, fromEnglish}})
      shelf.languages[code][direction] = {test::BuildSpec{
          QStringLiteral("1.0.0+b1"),
          {{QStringLiteral("model"), testModel(direction, dictionary)}, {QStringLiteral("vocab"), "vocabulary\n"}}}};
  };
  language(QStringLiteral("zh-Hans"),
           {QStringLiteral("你好\thello"), QStringLiteral("世界\tworld"), QStringLiteral("今天\ttoday"),
            QStringLiteral("我们\twe"), QStringLiteral("一起\ttogether"), QStringLiteral("学习\tlearn"),
            QStringLiteral("图片\tpicture"), QStringLiteral("翻译\ttranslation")},
           {QStringLiteral("hello\t你好")});
  language(QStringLiteral("de"), {QStringLiteral("hallo\thello")},
           {QStringLiteral("hello\thallo"), QStringLiteral("world\twelt"), QStringLiteral("today\theute"),
            QStringLiteral("we\twir"), QStringLiteral("together\tzusammen"), QStringLiteral("learn\tlernen"),
            QStringLiteral("picture\tbild"), QStringLiteral("translation\tübersetzung")});
  language(QStringLiteral("fr"), {QStringLiteral("bonjour\thello")},
           {QStringLiteral("hello\tbonjour"), QStringLiteral("world\tmonde")});
  shelf.publish(10);
  LangPackManager::Environment env = rig.environment();
  env.runJob = nullptr;
  LangPackManager& manager = rig.make(std::move(env));
  manager.start();
  rig.passIdleCheck();
  test::settle(manager);
  ASSERT_TRUE(manager.isReady(QStringLiteral("zh-Hans")));
  ASSERT_FALSE(manager.isReady(QStringLiteral("de")));
  const std::unique_ptr<TranslateLangPacks> packs = TranslateLangPacks::over(manager);

  VirtualClock translatorClock{WallTime{} + std::chrono::hours(1000)};
  LocalTranslator translator([] { return &test::testKernel(); }, [] { return QStringLiteral("翻译内核不可用"); },
                             translatorClock, translatorClock, rig.home.filePath(QStringLiteral("proc")));
  QString target = QStringLiteral("de");
  TranslateControllerServices s = TranslateControllerServices::live();
  s.engine = [] { return KVTranslateEngineChoice::local; };
  s.scheme = ui::ColorScheme::light;
  auto controller = std::make_unique<TranslateController>(std::move(s));
  auto* engine = new TranslateLocalEngine(controller.get(), packs.get(),
                                          test::testKernelServices(translator, [&] { return target; }));

  test::ChinesePage page;
  page.move(120, 120);
  page.show();
  ASSERT_TRUE(test::waitForWindowPlaced(&page, page.size()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, 60000));
  const QRect area(page.mapToGlobal(QPoint(10, 10)), QSize(600, 180));
  const QImage capture = test::grabScreen(area);

  // German is missing: the pack bar asks.
  controller->show(capture, QGuiApplication::primaryScreen(), QRectF(area));
  TranslateOverlayPanel* panel = controller->panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return engine->session() != nullptr; }, 120'000));
  TranslateModel* model = controller->model();
  ASSERT_TRUE(test::waitUntil([&] { return model->phase() == TranslateModel::Phase::needsLangPack; }, 120'000))
      << int(model->phase());
  EXPECT_EQ(engine->session()->missing(), QStringList{QStringLiteral("de")});
  EXPECT_EQ(engine->session()->missingStage(), TranslateLocalMissingStage::prompt());
  TranslateLangPackBarArea* bar = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    bar = panel->findChild<TranslateLangPackBarArea*>();
    return bar && bar->isVisible() && bar->part(QStringLiteral("download"));
  }));
  QCoreApplication::processEvents();
  dumpRoot(QStringLiteral("download-packbar"));

  // Download: the bar follows the download, and the German translation appears without a click.
  bool sawProgress = false;
  const QMetaObject::Connection watch = QObject::connect(packs.get(), &TranslateLangPacks::changed, [&] {
    if (packs->state(QStringLiteral("de")).kind == LangPackState::Kind::downloading && !sawProgress) {
      sawProgress = true;
      dumpRoot(QStringLiteral("download-progress"));
    }
  });
  ASSERT_TRUE(clickAt(bar->part(QStringLiteral("download"))));
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return model->phase() == TranslateModel::Phase::done &&
               model->targetLanguage() == KVLanguage(QStringLiteral("de"));
      },
      120'000))
      << int(model->phase());
  QObject::disconnect(watch);
  EXPECT_TRUE(sawProgress);
  EXPECT_TRUE(manager.isReady(QStringLiteral("de")));
  const QString logged = test::loggedText(test::programHome());
  EXPECT_TRUE(logged.contains(QStringLiteral("翻译（本地引擎）：缺失语言包已全部就绪，自动翻译")))
      << logged.toStdString();
  EXPECT_TRUE(logged.contains(QStringLiteral("翻译（本地引擎）：→de 单元 ")));
  ASSERT_TRUE(test::waitUntil([&] { return panel->view()->resultBar() != nullptr; }));
  QCoreApplication::processEvents();
  dumpRoot(QStringLiteral("download-translated"));
  ASSERT_TRUE(
      model->displayedImage().save(test::screenshotPath(test::kRoadTopic, QStringLiteral("download-image-de"))));
  controller->close();

  // French is missing; the overlay closes while French downloads: the corner toast names it.
  target = QStringLiteral("fr");
  controller->show(capture, QGuiApplication::primaryScreen(), QRectF(area));
  model = controller->model();
  ASSERT_TRUE(test::waitUntil([&] { return model->phase() == TranslateModel::Phase::needsLangPack; }, 120'000));
  bar = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    bar = controller->panel()->findChild<TranslateLangPackBarArea*>();
    return bar && bar->isVisible() && bar->part(QStringLiteral("download"));
  }));
  ASSERT_TRUE(clickAt(bar->part(QStringLiteral("download"))));
  ASSERT_TRUE(
      test::waitUntil([&] { return packs->state(QStringLiteral("fr")).kind == LangPackState::Kind::downloading; }));
  controller->close();
  EXPECT_EQ(controller->readyToasts()->owed(), std::set<QString>{QStringLiteral("fr")});
  ASSERT_TRUE(test::waitUntil([] { return KVCornerToast::current() != nullptr; }, 120'000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(KVCornerToast::current(), 60000));
  dumpRoot(QStringLiteral("download-corner-toast"));
  EXPECT_TRUE(manager.isReady(QStringLiteral("fr")));
  EXPECT_TRUE(controller->readyToasts()->owed().empty());
  controller.reset();
}

}  // namespace
}  // namespace kelvane
