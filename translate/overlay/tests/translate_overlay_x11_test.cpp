// The translate overlay on the X display of scripts/x11-session (Xvfb), with openbox and, after
// openbox has been told to leave, without a window manager, driven by xdotool as a user would: the
// X server's window tree (xwininfo, another client) shows one window of the panel's geometry;
// Escape closes it; a click on another program's window (xmessage) closes it; clicks in a menu of
// ours and in a stand-in of the local language menu do not, and a click in the overlay closes that
// menu unless it is on the chip. Recognition and translation are stand-ins that answer at once (a
// fixture picture is stored as the translation), so the result bar shows. Screens are saved under
// build/screenshots/translate/overlay/.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "translate_controller.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_overlay_x11_test", [] { test::programHome(); });

const QString kTopic = QStringLiteral("translate/overlay");

QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30'000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// How many windows of the X server's tree have exactly this size and place.
int windowsAt(const QRect& frame) {
  const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  const QString geometry =
      QStringLiteral("%1x%2+%3+%4").arg(frame.width()).arg(frame.height()).arg(frame.x()).arg(frame.y());
  int count = 0;
  for (const QString& line : tree.split(QLatin1Char('\n')))
    if (line.contains(QLatin1Char(' ') + geometry + QLatin1Char(' ')) && !line.contains(QLatin1String("has no name")))
      ++count;
  return count;
}

void dumpRoot(const QString& name) {
  EXPECT_EQ(QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"), test::screenshotPath(kTopic, name)}),
            0);
}

bool clickAt(QPoint global) {
  return test::xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}) &&
         test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// A capture with two lines of text and the "translation" stored for it.
QImage page(const QString& text, QColor background) {
  QImage image(300, 200, QImage::Format_ARGB32);
  image.fill(background);
  QPainter painter(&image);
  painter.setPen(Qt::black);
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(26);
  painter.setFont(font);
  painter.drawText(image.rect(), Qt::AlignCenter, text);
  return image;
}

// The stand-in of the local language menu: a panel that counts the presses it receives.
class StandInMenu : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Runs what a delivered press queued (the overlay closes from the event loop, and the desktop's
// raw press arrives beside the program's own).
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

struct Overlay {
  Overlay() {
    TranslateControllerServices s;
    s.recognize = [](const QImage&) {
      KVOCRResult result;
      KVOCRLine line;
      line.id = QUuid::createUuid();
      line.text = QStringLiteral("今天天气很好");
      result.lines.push_back(line);
      result.paragraphs.push_back(KVOCRParagraph{QUuid::createUuid(), line.text, {line}, {}});
      QPromise<KVOCRResult> promise;
      promise.start();
      promise.addResult(result);
      promise.finish();
      return promise.future();
    };
    s.engine = [] { return KVTranslateEngineChoice::system; };
    s.startSystemTranslation = [](TranslateModel* model, const QString&) {
      const KVLanguage en(QStringLiteral("en"));
      model->setMenuLanguages(
          {KVTranslateMenuLang{QStringLiteral("en"), en, QStringLiteral("英语"), false},
           KVTranslateMenuLang{QStringLiteral("ja"), KVLanguage(QStringLiteral("ja")), QStringLiteral("日语"), true}});
      model->setTarget(en, false);
      model->storeTranslation(page(QStringLiteral("The weather is fine"), QColor(255, 250, 235)), en);
    };
    s.watchDesktopPresses = TranslateControllerServices::live().watchDesktopPresses;
    s.localMenu.panel = [this]() -> QWidget* { return menuPanel.isVisible() ? &menuPanel : nullptr; };
    s.localMenu.anchor = [this]() -> QWidget* {
      TranslateOverlayPanel* panel = controller->panel();
      return panel && panel->view()->resultBar() ? panel->view()->resultBar()->chip() : nullptr;
    };
    s.localMenu.close = [this] {
      ++menuCloses;
      menuPanel.hide();
    };
    s.scheme = ui::ColorScheme::light;
    controller = std::make_unique<TranslateController>(std::move(s));
    menuPanel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint);
    menuPanel.setObjectName(QStringLiteral("standInLanguageMenu"));
    menuPanel.setStyleSheet(QStringLiteral("background: #EAF3FF;"));
  }

  // Shows the overlay over `rect` and waits for the result bar.
  bool show(const QRectF& rect) {
    controller->show(page(QStringLiteral("今天天气很好"), Qt::white), QGuiApplication::primaryScreen(), rect);
    TranslateOverlayPanel* panel = controller->panel();
    return panel && QTest::qWaitForWindowExposed(panel, 60000) &&
           test::waitUntil([&] { return controller->panel() && controller->panel()->view()->resultBar(); });
  }
  bool closed() {
    return test::waitUntil([&] { return controller->panel() == nullptr; });
  }

  std::unique_ptr<TranslateController> controller;
  StandInMenu menuPanel;
  int menuCloses = 0;
};

class TranslateOverlayDesktop : public ::testing::TestWithParam<bool> {};

TEST_P(TranslateOverlayDesktop, OneToolWindowThatEscapeAndOutsideClicksClose) {
  const bool windowManager = GetParam();
  if (!windowManager) {
    QProcess::execute(QStringLiteral("openbox"), {QStringLiteral("--exit")});
    // The root keeps naming the window manager's check window; that window goes with it.
    const QString check =
        QRegularExpression(QStringLiteral("window id # (0x[0-9a-f]+)"))
            .match(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}))
            .captured(1);
    ASSERT_FALSE(check.isEmpty());
    ASSERT_TRUE(test::waitUntil(
        [&] {
          return QProcess::execute(QStringLiteral("xwininfo"), {QStringLiteral("-id"), check}) != 0;
        },
        20'000));
  }
  const QString mode = windowManager ? QStringLiteral("openbox") : QStringLiteral("no-wm");
  Overlay overlay;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRectF capture(screen.left() + 200, screen.top() + 150, 300, 200);
  ASSERT_TRUE(overlay.show(capture));
  // 360 + 2 x 18 wide, centred; 18 above the capture; the bar area's 8 + 46 and 18 under it.
  const QRect expected(screen.left() + 152, screen.top() + 132, 396, 290);
  EXPECT_EQ(overlay.controller->panel()->geometry(), expected);
  ASSERT_TRUE(test::waitUntil([&] { return windowsAt(expected) == 1; })) << test::rectText(expected);
  dumpRoot(QStringLiteral("x11-%1-result").arg(mode));

  // Escape, typed into whatever has the keyboard.
  EXPECT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(overlay.closed());
  ASSERT_TRUE(test::waitUntil([&] { return windowsAt(expected) == 0; }));

  // Another program's window.
  QProcess xmessage;
  xmessage.start(QStringLiteral("xmessage"),
                 {QStringLiteral("-geometry"), QStringLiteral("+700+80"), QStringLiteral("another program")});
  ASSERT_TRUE(xmessage.waitForStarted());
  ASSERT_TRUE(test::waitUntil(
      [] {
        return run(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QStringLiteral("xmessage")})
            .contains(QLatin1String("IsViewable"));
      },
      20'000));
  const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QStringLiteral("xmessage")});
  const auto number = [&](const char* label) {
    return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"))
        .match(info)
        .captured(1)
        .toInt();
  };
  const QPoint onMessage(number("Absolute upper-left X") + 20, number("Absolute upper-left Y") + 10);
  ASSERT_TRUE(overlay.show(capture));
  ASSERT_TRUE(clickAt(onMessage));
  ASSERT_TRUE(overlay.closed());

  // A menu of ours and the language menu's stand-in keep it; a press in the overlay closes that
  // menu, unless it is on the chip.
  ASSERT_TRUE(overlay.show(capture));
  QMenu menu;
  menu.addAction(QStringLiteral("一项"));
  menu.addAction(QStringLiteral("另一项"));
  menu.popup(QPoint(screen.left() + 620, screen.top() + 420));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, 60000));
  ASSERT_TRUE(clickAt(menu.geometry().topLeft() + QPoint(20, 12)));
  ASSERT_TRUE(test::waitUntil([&] { return !menu.isVisible(); }));
  settle();
  ASSERT_NE(overlay.controller->panel(), nullptr);

  overlay.menuPanel.setGeometry(screen.left() + 600, screen.top() + 300, 220, 160);
  overlay.menuPanel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay.menuPanel, 60000));
  dumpRoot(QStringLiteral("x11-%1-language-menu").arg(mode));
  ASSERT_TRUE(clickAt(overlay.menuPanel.geometry().center()));
  ASSERT_TRUE(test::waitUntil([&] { return overlay.menuPanel.presses == 1; }));
  settle();
  ASSERT_NE(overlay.controller->panel(), nullptr);
  EXPECT_EQ(overlay.menuCloses, 0);

  TranslateOverlayPanel* panel = overlay.controller->panel();
  QWidget* chip = panel->view()->resultBar()->chip();
  ASSERT_TRUE(clickAt(chip->mapToGlobal(chip->rect().center())));
  // The chip of the system engine opens its own menu; the language menu stays.
  ASSERT_TRUE(test::waitUntil([&] {
    TargetLanguageMenu* menuChip = panel->view()->resultBar()->menuChip();
    return menuChip->openMenu() && menuChip->openMenu()->isVisible();
  }));
  dumpRoot(QStringLiteral("x11-%1-target-menu").arg(mode));
  EXPECT_EQ(overlay.menuCloses, 0);
  EXPECT_TRUE(overlay.menuPanel.isVisible());
  panel->view()->resultBar()->menuChip()->openMenu()->close();
  ASSERT_TRUE(clickAt(panel->mapToGlobal(panel->view()->cardRect().center().toPoint())));
  ASSERT_TRUE(test::waitUntil([&] { return overlay.menuCloses == 1; }));
  EXPECT_FALSE(overlay.menuPanel.isVisible());
  ASSERT_NE(overlay.controller->panel(), nullptr);
  xmessage.kill();
  xmessage.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, TranslateOverlayDesktop, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("Openbox") : std::string("NoWindowManager");
                         });

}  // namespace
}  // namespace kelvane
