// The translate overlay shown as a user meets it on the X display of scripts/x11-session, with real
// text recognition (Tesseract) over what the screen shows: a window with Chinese text is captured
// from the screen and the overlay opens over it with its loading card and spinner while the capture
// is recognised; a demo engine then stores a fixture picture as the translation, and the result bar
// shows with its source and translation segments, its target menu opened by a click on the chip, in
// the light and the dark scheme. A capture of a blank area closes with the "empty" toast. Captures
// at the top, the bottom and the right edge of the screen get their bar below, above and inside.
// Screens in build/screenshots/translate/overlay/.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPromise>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "future_result.h"
#include "ocr_recognizer.h"
#include "toast.h"
#include "translate_controller.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_overlay_show_x11_test", [] { test::programHome(); });

const QString kTopic = QStringLiteral("translate/overlay");

void dumpRoot(const QString& name) {
  EXPECT_EQ(QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"), test::screenshotPath(kTopic, name)}),
            0);
}

// Two lines of Chinese on white, or nothing at all.
class Page : public QWidget {
 public:
  explicit Page(bool text) : text_(text) {
    setWindowTitle(QStringLiteral("translate show page"));
    setFixedSize(560, 200);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!text_) return;
    p.setPen(QColor(20, 24, 32));
    QFont cjk(QStringLiteral("Noto Sans CJK SC"));
    cjk.setPixelSize(30);
    p.setFont(cjk);
    p.drawText(QPoint(30, 80), QStringLiteral("今天天气很好，我们去散步。"));
    p.drawText(QPoint(30, 140), QStringLiteral("文字识别可以翻译截图。"));
  }

 private:
  bool text_;
};

// What the screen shows in `area` (global, logical), as a capture does.
QImage grab(const QRect& area) {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// The demo engine: the system engine's hooks, storing a fixture picture as the translation. The
// recognition is the real one, held back until `release` so that the loading card can be seen.
struct Demo {
  explicit Demo(ui::ColorScheme scheme) {
    TranslateControllerServices s = TranslateControllerServices::live();
    s.recognize = [this](const QImage& image) {
      auto promise = std::make_shared<QPromise<KVOCRResult>>();
      promise->start();
      whenResult(&context, KVOCR::recognize(image), [this, promise](const KVOCRResult& result) {
        recognised = true;
        held = [promise, result] {
          promise->addResult(result);
          promise->finish();
        };
        if (!hold) release();
      });
      return promise->future();
    };
    s.engine = [] { return KVTranslateEngineChoice::system; };
    s.startSystemTranslation = [](TranslateModel* model, const QString&) {
      const KVLanguage en(QStringLiteral("en"));
      model->setMenuLanguages(
          {KVTranslateMenuLang{QStringLiteral("en"), en, QStringLiteral("英语"), false},
           KVTranslateMenuLang{QStringLiteral("ja"), KVLanguage(QStringLiteral("ja")), QStringLiteral("日语"), false},
           KVTranslateMenuLang{QStringLiteral("fr"), KVLanguage(QStringLiteral("fr")), QStringLiteral("法语"), true}});
      model->setTarget(en, false);
      QImage translated(model->original().size(), QImage::Format_ARGB32);
      translated.fill(QColor(255, 251, 240));
      QPainter p(&translated);
      p.setPen(QColor(20, 24, 32));
      QFont latin(QStringLiteral("Noto Sans"));
      latin.setPixelSize(28);
      p.setFont(latin);
      p.drawText(translated.rect(), Qt::AlignCenter,
                 QStringLiteral("The weather is fine today.\nText recognition translates captures."));
      p.end();
      model->storeTranslation(translated, en);
    };
    s.scheme = scheme;
    s.toast = [this](const QString& text, QScreen* screen, double seconds) {
      toasted = text;
      KVScreenshotToast::show(text, screen, seconds);
    };
    controller = std::make_unique<TranslateController>(std::move(s));
  }
  void release() {
    if (held) held();
    held = {};
  }
  QObject context;
  bool hold = false;
  bool recognised = false;
  std::function<void()> held;
  QString toasted;
  std::unique_ptr<TranslateController> controller;
};

TEST(TranslateOverlayShow, ChineseTextTranslatedInBothSchemes) {
  Page page(true);
  page.move(120, 120);
  page.show();
  ASSERT_TRUE(test::waitForWindowPlaced(&page, page.size()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, 60000));
  const QRect area(page.mapToGlobal(QPoint(10, 30)), QSize(540, 150));
  const QImage capture = grab(area);
  ASSERT_FALSE(capture.isNull());

  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const QString name = scheme == ui::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    Demo demo(scheme);
    demo.hold = true;
    demo.controller->show(capture, QGuiApplication::primaryScreen(), QRectF(area));
    TranslateOverlayPanel* panel = demo.controller->panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
    ASSERT_TRUE(test::waitUntil([&] { return demo.recognised; }, 120'000));
    EXPECT_TRUE(panel->view()->loadingCard()->isVisible());
    dumpRoot(QStringLiteral("show-loading-%1").arg(name));
    demo.release();
    ASSERT_TRUE(test::waitUntil([&] { return panel->view()->resultBar() != nullptr; }, 30'000));
    ASSERT_TRUE(test::waitUntil([&] { return !panel->view()->loadingCard()->isVisible(); }));
    dumpRoot(QStringLiteral("show-result-%1").arg(name));
    TargetLanguageMenu* chip = panel->view()->resultBar()->menuChip();
    ASSERT_TRUE(
        test::xdotool({QStringLiteral("mousemove"), QString::number(chip->mapToGlobal(chip->rect().center()).x()),
                       QString::number(chip->mapToGlobal(chip->rect().center()).y())}));
    ASSERT_TRUE(test::xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(test::waitUntil([&] { return chip->openMenu() && chip->openMenu()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chip->openMenu(), 60000));
    dumpRoot(QStringLiteral("show-target-menu-%1").arg(name));
    chip->openMenu()->close();
    demo.controller->close();
  }
}

TEST(TranslateOverlayShow, ABlankAreaClosesWithTheEmptyToast) {
  Page page(false);
  page.move(120, 120);
  page.show();
  ASSERT_TRUE(test::waitForWindowPlaced(&page, page.size()));
  const QRect area(page.mapToGlobal(QPoint(10, 30)), QSize(400, 150));
  Demo demo(ui::ColorScheme::light);
  demo.controller->show(grab(area), QGuiApplication::primaryScreen(), QRectF(area));
  ASSERT_NE(demo.controller->panel(), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return demo.controller->panel() == nullptr; }, 120'000));
  EXPECT_FALSE(demo.toasted.isEmpty());
  ASSERT_TRUE(test::waitUntil([] { return KVScreenshotToast::currentPanel() != nullptr; }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(KVScreenshotToast::currentPanel(), 60000));
  dumpRoot(QStringLiteral("show-empty-toast"));
}

TEST(TranslateOverlayShow, CapturesAtTheEdgesGetTheirBarBelowAboveOrInside) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* name;
    QRect area;
    TranslateBarPlacement placement;
  } cases[] = {
      {"top", QRect(screen.left() + 300, screen.top(), 420, 180), TranslateBarPlacement::below},
      {"bottom", QRect(screen.left() + 300, screen.bottom() + 1 - 180, 420, 180), TranslateBarPlacement::above},
      {"right", QRect(screen.right() + 1 - 420, screen.top() + 10, 420, screen.height() - 20),
       TranslateBarPlacement::inside},
  };
  for (const auto& c : cases) {
    Demo demo(ui::ColorScheme::light);
    // The recognition's answer is held back: the translation is stored at once instead.
    demo.hold = true;
    QImage capture(c.area.size(), QImage::Format_ARGB32);
    capture.fill(QColor(232, 238, 246));
    demo.controller->show(capture, QGuiApplication::primaryScreen(), QRectF(c.area));
    TranslateOverlayPanel* panel = demo.controller->panel();
    ASSERT_NE(panel, nullptr) << c.name;
    EXPECT_EQ(demo.controller->model()->barPlacement(), c.placement) << c.name;
    demo.controller->model()->setOcrResult(KVOCRResult{});
    const KVLanguage en(QStringLiteral("en"));
    demo.controller->model()->setTarget(en, false);
    demo.controller->model()->storeTranslation(capture, en);
    ASSERT_TRUE(test::waitUntil([&] { return panel->view()->resultBar() != nullptr; })) << c.name;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
    EXPECT_TRUE(QRect(QPoint(0, 0), panel->size()).contains(panel->view()->resultBar()->geometry())) << c.name;
    dumpRoot(QStringLiteral("show-edge-%1").arg(QString::fromLatin1(c.name)));
    demo.controller->close();
  }
}

}  // namespace
}  // namespace kelvane
