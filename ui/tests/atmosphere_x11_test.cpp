// The drifting backgrounds in a real window (scripts/x11-session): frames go straight into the
// window's buffer without making the translucent widgets above paint again, yet what the X server
// shows stays what the widgets themselves draw, also after they change and with the sidebar's own
// background above the main one.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdlib>

#include "atmosphere.h"
#include "desktop_testing.h"
#include "test_requirements.h"
#include "theme.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

using kelvane::test::waitUntil;

// A translucent card that counts its paints.
class Card : public QWidget {
 public:
  using QWidget::QWidget;
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(20, 40, 80, 200));
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
  }
};

struct Scene {
  explicit Scene(ThemeWatcher* theme) : background(&window, theme), sidebar(&window, theme) {
    window.setFixedSize(900, 600);
    background.setGeometry(window.rect());
    sidebar.setGeometry(0, 0, 200, 600);
    card = new Card(&window);
    card->setGeometry(260, 40, 420, 260);
    label = new QLabel(QStringLiteral("Drifting clouds"), card);
    label->setGeometry(24, 24, 360, 60);
    QFont font = label->font();
    font.setPixelSize(28);
    label->setFont(font);
    // Above the sidebar's background, half over it: drawn by the sidebar's picture.
    sideLabel = new QLabel(QStringLiteral("Sidebar row"), &window);
    sideLabel->setGeometry(20, 120, 300, 40);
    window.show();
  }

  QWidget window;
  AtmosphereBackground background;
  SidebarAtmosphere sidebar;
  Card* card = nullptr;
  QLabel* label = nullptr;
  QLabel* sideLabel = nullptr;
};

// The largest difference of one colour channel between the two pictures (255 when their sizes
// differ).
int largestDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 255;
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  int largest = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col)
      largest = std::max({largest, std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                          std::abs(qBlue(p[col]) - qBlue(q[col]))});
  }
  return largest;
}

// What the X server shows against what the widgets draw now, taken in one turn of the event loop
// so that no frame comes between.
int screenAgainstWidgets(Scene& s) {
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(s.window.winId()).toImage();
  const QImage widgets = s.window.grab().toImage();
  return largestDifference(screen, widgets);
}

class AtmosphereX11Test : public ::testing::Test {
 protected:
  AtmosphereX11Test() : theme(QDBusConnection(QStringLiteral("no-bus"))) { theme.pinScheme(ColorScheme::light); }
  ThemeWatcher theme;
};

TEST_F(AtmosphereX11Test, FramesSkipTheWidgetsAboveAndShowWhatTheyDraw) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  Scene s(&theme);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.window, 60000));
  ASSERT_TRUE(waitUntil([&] { return s.background.directFrames() > 2 && s.sidebar.directFrames() > 2; }, 60000));

  // Idle: the clouds move; once the picture of the widgets above is complete (it fills in where
  // clouds pass), the card is not asked to paint again.
  int seenPaints = -1;
  int sameSince = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        if (s.card->paints != seenPaints) {
          seenPaints = s.card->paints;
          sameSince = s.background.directFrames();
        }
        return s.background.directFrames() - sameSince >= 10;
      },
      10000));
  const int paints = s.card->paints;
  const int frames = s.background.directFrames();
  const int repaints = s.background.repaintFrames();
  const QImage before = QGuiApplication::primaryScreen()->grabWindow(s.window.winId()).toImage();
  ASSERT_TRUE(waitUntil([&] { return s.background.directFrames() > frames + 20; }, 8000));
  EXPECT_EQ(s.card->paints, paints);
  EXPECT_EQ(s.background.repaintFrames(), repaints);
  EXPECT_NE(QGuiApplication::primaryScreen()->grabWindow(s.window.winId()).toImage(), before);
  // Rounding of translucent colours differs by a step or two at most; a missing or stale widget
  // differs by far more.
  EXPECT_LE(screenAgainstWidgets(s), 3);

  // A change above shows on screen and stays there through later frames.
  s.label->setText(QStringLiteral("Changed text, longer"));
  s.sideLabel->setText(QStringLiteral("Another row"));
  s.card->move(300, 80);
  const int afterChange = s.background.directFrames();
  ASSERT_TRUE(waitUntil([&] { return s.background.directFrames() > afterChange + 5; }, 5000));
  EXPECT_LE(screenAgainstWidgets(s), 3);
  EXPECT_TRUE(kelvane::test::saveWindowScreenshot(&s.window, QStringLiteral("atmosphere"), QStringLiteral("direct")));

  // A rounded mask is the usual repaint's to honour: such a background draws its frames that way.
  s.sidebar.setMask(QRegion(0, 0, 200, 600, QRegion::Ellipse));
  const int repaintsBefore = s.sidebar.repaintFrames();
  const int directBefore = s.sidebar.directFrames();
  ASSERT_TRUE(waitUntil([&] { return s.sidebar.repaintFrames() > repaintsBefore + 3; }, 5000));
  EXPECT_EQ(s.sidebar.directFrames(), directBefore);
  // Round the mask the main background shows, and moves the usual way too. (The widgets' own
  // rendering draws a child without its mask, so the screen is not compared here.)
  const int mainRepaints = s.background.repaintFrames();
  ASSERT_TRUE(waitUntil([&] { return s.background.repaintFrames() > mainRepaints + 5; }, 5000));
  s.sidebar.clearMask();

  // Hidden widgets leave the picture too.
  s.card->hide();
  const int afterHide = s.background.directFrames();
  ASSERT_TRUE(waitUntil([&] { return s.background.directFrames() > afterHide + 5; }, 5000));
  EXPECT_LE(screenAgainstWidgets(s), 3);
}

// A window-wide overlay above everything that takes input only where its card is: its mask is the
// card's place, as a column of notices hanging from the top has. The picture of the widgets above
// must hold the card where it is, and nothing of it anywhere else.
TEST_F(AtmosphereX11Test, AMaskedOverlayShowsItsCardInPlaceOnly) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  Scene s(&theme);
  auto* overlay = new QWidget(&s.window);
  overlay->setAttribute(Qt::WA_NoSystemBackground);
  overlay->setGeometry(s.window.rect());
  auto* notice = new Card(overlay);
  notice->setGeometry(520, 64, 260, 44);
  auto* text = new QLabel(QStringLiteral("Connected again"), notice);
  text->setGeometry(16, 8, 228, 28);
  overlay->setMask(QRegion(notice->geometry()));
  overlay->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.window, 60000));

  // Frames enough for the clouds to have passed over most of the window.
  const auto settle = [&] {
    const int frames = s.background.directFrames();
    return waitUntil([&] { return s.background.directFrames() > frames + 30; }, 10000);
  };
  ASSERT_TRUE(settle());
  EXPECT_LE(screenAgainstWidgets(s), 3);
  EXPECT_TRUE(
      kelvane::test::saveWindowScreenshot(&s.window, QStringLiteral("atmosphere"), QStringLiteral("masked-overlay")));

  // The overlay gone, the window shows what it shows without one.
  overlay->hide();
  ASSERT_TRUE(settle());
  EXPECT_LE(screenAgainstWidgets(s), 3);
}

}  // namespace
}  // namespace kelvane::ui
