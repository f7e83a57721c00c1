// The annotation toolbar in a real capture overlay on the desktop (scripts/x11-session), light and
// dark, driven with xdotool: the toolbar under a selection with a style bar, a tip after half a
// second, a QR code made by qrencode found in the capture (the button's dot, the panel listing
// the link, the copied label), the toolbar above a selection at the bottom with its bar above, a
// bar held 8 inside the right screen edge, and the scroll guard over an annotated selection.
// Screenshots go to build/screenshots/capture-annotation-toolbar/.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "annotation_toolbar.h"
#include "desktop_testing.h"
#include "overlay_model.h"
#include "overlay_window.h"
#include "qr_result_panel.h"
#include "screen_capture.h"
#include "scroll_guard_bubble.h"
#include "style_bar.h"
#include "test_requirements.h"
#include "tool_buttons.h"
#include "toolbar_testing.h"
#include "translate_button.h"
#include "translate_capability.h"

namespace kelvane::toolbar {
namespace {

using kelvane::test::waitUntil;
using kelvane::test::xdotool;

const QString kTopic = QStringLiteral("capture-annotation-toolbar");
const QString kLink = QStringLiteral("https://kelvane.example/qr-demo");

bool pointAt(QWidget* w) {
  const QPoint global = w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2));
  // A synchronous move to where the pointer already is would wait for a motion that never comes.
  if (QCursor::pos() == global) return true;
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

bool clickOn(QWidget* w) { return pointAt(w) && xdotool({"click", "1"}); }

// A frozen capture: a corpus screenshot with a QR code of kLink at each of `codesAt`.
QImage captureWithCode(QSize size, const QList<QPoint>& codesAt, const QString& folder) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  const QString backdrop =
      QString::fromStdString((kelvane::test::corpus_dir() / "screenshot/brushes-dialog-simple.png").string());
  p.drawImage(QRect(QPoint(), size), QImage(backdrop).scaled(size, Qt::KeepAspectRatioByExpanding));
  const QString png = folder + QStringLiteral("/code.png");
  QProcess::execute(QStringLiteral("qrencode"), {QStringLiteral("-s"), QStringLiteral("5"), QStringLiteral("-m"),
                                                 QStringLiteral("2"), QStringLiteral("-o"), png, kLink});
  for (const QPoint& at : codesAt) p.drawImage(at, QImage(png));
  return image;
}

// Black and white lines, two pixels each, over all of `image` but `keep`: what lies beneath a
// panel shows in its pixels if the panel lets any of it through.
void stripeAround(QImage& image, QRect keep) {
  QPainter p(&image);
  p.setClipRegion(QRegion(image.rect()).subtracted(keep));
  for (int y = 0; y < image.height(); y += 4) {
    p.fillRect(0, y, image.width(), 2, Qt::black);
    p.fillRect(0, y + 2, image.width(), 2, Qt::white);
  }
}

// The darkest and the lightest grey level of a band of the screen as the X server holds it.
std::pair<int, int> screenLevels(const QRect& band) {
  const QImage shot =
      QGuiApplication::primaryScreen()->grabWindow(0, band.x(), band.y(), band.width(), band.height()).toImage();
  int low = 255, high = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const int level = qGray(shot.pixel(x, y));
      low = std::min(low, level);
      high = std::max(high, level);
    }
  return {low, high};
}

// A capture overlay on the whole screen over `image`, annotating a selection in its middle; the
// window goes before the model.
struct LiveOverlay {
  std::unique_ptr<KVOverlayModel> model;
  KVOverlayWindow* window = nullptr;
  AnnotationToolbar* bar = nullptr;

  LiveOverlay(const QImage& image, QRect screen) {
    KVCapturedScreen captured;
    captured.image = image;
    captured.pointSize = QSizeF(screen.size());
    captured.scale = 1;
    model = std::make_unique<KVOverlayModel>(captured, 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot,
                                             KVOverlayServices::live());
    window = new KVOverlayWindow(model.get(), screen);
    window->show();
  }
  ~LiveOverlay() {
    delete window;
    model.reset();
  }
  // Waits for the first frame, selects, and waits for the toolbar.
  bool annotate() {
    if (!waitUntil([&] { return window->painted(); })) return false;
    model->confirmSelection(QRectF(360, 200, 560, 380));
    return waitUntil([&] { return (bar = window->findChild<AnnotationToolbar*>()) && bar->isVisible(); });
  }
};

TEST(AnnotationToolbarDesktop, ToolbarBarsQrAndGuard) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "qrencode", "zbarimg");
  KELVANE_REQUIRE_CORPUS("screenshot/brushes-dialog-simple.png");
  kelvane::test::programHome();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QImage image =
      captureWithCode(screen.size(), {QPoint(420, 260), QPoint(screen.width() - 240, 220)}, folder.path());
  // The code as drawn reads back with an independent decoder.
  const QString drawn = folder.path() + QStringLiteral("/capture.png");
  ASSERT_TRUE(image.save(drawn));
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), drawn});
  ASSERT_TRUE(zbar.waitForFinished(20000));
  ASSERT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), kLink + QLatin1Char('\n') + kLink);

  AnnotationToolbarHost::install();
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const QString suffix = scheme == ui::ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    ui::ThemeWatcher::shared().pinScheme(scheme);
    LiveOverlay live(image, screen);
    ASSERT_TRUE(live.annotate());
    KVOverlayModel* model = live.model.get();
    KVOverlayWindow* window = live.window;
    AnnotationToolbar* bar = live.bar;
    EXPECT_GT(bar->geometry().top(), 580);

    // A tool and its style bar under the toolbar.
    ASSERT_TRUE(clickOn(bar->button(QStringLiteral("rect"))));
    ASSERT_TRUE(waitUntil([&] { return model->tool() == KVAnnoTool::rect && bar->secondaryBar(); }, 3000));
    QTest::qWait(250);
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, kTopic, QStringLiteral("toolbar-below") + suffix));
    // The tip after half a second.
    auto* rect = static_cast<ToolIconButton*>(bar->button(QStringLiteral("rect")));
    ASSERT_TRUE(pointAt(bar->button(QStringLiteral("ellipse"))));
    ASSERT_TRUE(pointAt(rect));
    ASSERT_TRUE(waitUntil([&] { return rect->tip()->shown(); }, 3000));
    QTest::qWait(150);
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, kTopic, QStringLiteral("tip") + suffix));

    // The code in the selection: the QR button with its dot, the panel, the copied label.
    ASSERT_TRUE(waitUntil([&] { return !model->qrCodesInSelection().empty(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return bar->badgeShown(QStringLiteral("qr")); }, 2000));
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, kTopic, QStringLiteral("qr-dot") + suffix));
    ASSERT_TRUE(clickOn(bar->button(QStringLiteral("qr"))));
    QRResultPanel* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = qobject_cast<QRResultPanel*>(bar->secondaryBar())); }, 3000));
    ASSERT_EQ(panel->rowCount(), 1);
    EXPECT_EQ(panel->lines(0).value(1), kLink);
    QTest::qWait(250);
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, kTopic, QStringLiteral("qr-panel") + suffix));
    QRActionButton* copy = panel->buttons(0).value(1);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(clickOn(copy));
    ASSERT_TRUE(waitUntil([&] { return copy->copied(); }, 3000));
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, kTopic, QStringLiteral("qr-copied") + suffix));
    ASSERT_TRUE(clickOn(bar->button(QStringLiteral("qr"))));
    ASSERT_TRUE(waitUntil([&] { return !model->qrPanelOpen(); }, 3000));

    // A selection at the very bottom: the toolbar goes above it.
    const double h = screen.height();
    model->setSelection(QRectF(360, h - 260, 560, 250));
    ASSERT_TRUE(waitUntil([&] { return model->toolbarFrame.bottom() < h - 260; }, 2000));
    QTest::qWait(150);
    EXPECT_TRUE(
        kelvane::test::saveWindowScreenshot(window, kTopic, QStringLiteral("toolbar-above-selection") + suffix));
    // With the toolbar close to the bottom edge its bars open above it.
    model->setSelection(QRectF(360, h - 420, 560, 310));
    ASSERT_TRUE(waitUntil([&] { return bar->placement().secondaryBarAbove; }, 2000));
    ASSERT_TRUE(clickOn(bar->button(QStringLiteral("watermark"))));
    ASSERT_TRUE(waitUntil([&] { return model->watermarkPanelOpen() && bar->secondaryBar(); }, 3000));
    QTest::qWait(250);
    auto* above = dynamic_cast<SecondaryBarChrome*>(bar->secondaryBar());
    ASSERT_TRUE(above);
    EXPECT_LE(above->cardRect().translated(above->pos()).bottom(), bar->geometry().top() - 9);
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, kTopic, QStringLiteral("bar-above-toolbar") + suffix));

    // At the left screen edge the rect tool's style bar is held 8 inside the screen (the
    // toolbar's own placement keeps it too far from the right edge for a bar to reach it there).
    ASSERT_TRUE(clickOn(bar->button(QStringLiteral("watermark"))));
    ASSERT_TRUE(waitUntil([&] { return !model->watermarkPanelOpen(); }, 3000));
    model->setSelection(QRectF(10, 160, 320, 300));
    ASSERT_TRUE(clickOn(bar->button(QStringLiteral("rect"))));
    ASSERT_TRUE(waitUntil([&] { return dynamic_cast<StyleBar*>(bar->secondaryBar()); }, 3000));
    QTest::qWait(250);
    auto* edge = dynamic_cast<SecondaryBarChrome*>(bar->secondaryBar());
    EXPECT_NEAR(edge->cardRect().translated(edge->pos()).left(), 8, 1.5);
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, kTopic, QStringLiteral("bar-left-edge") + suffix));
    // The same toolbar with the QR panel at the right edge.
    const double w = screen.width();
    model->setSelection(QRectF(w - 330, 160, 320, 300));
    ASSERT_TRUE(waitUntil([&] { return bar->badgeShown(QStringLiteral("qr")); }, 3000));
    ASSERT_TRUE(clickOn(bar->button(QStringLiteral("qr"))));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<QRResultPanel*>(bar->secondaryBar()); }, 3000));
    QTest::qWait(250);
    auto* right = dynamic_cast<SecondaryBarChrome*>(bar->secondaryBar());
    EXPECT_LE(right->cardRect().translated(right->pos()).right(), w - 8);
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, kTopic, QStringLiteral("bar-right-side") + suffix));
    ASSERT_TRUE(clickOn(bar->button(QStringLiteral("qr"))));
    ASSERT_TRUE(waitUntil([&] { return !model->qrPanelOpen() && !bar->secondaryBar(); }, 3000));

    // The scroll guard over an annotated selection.
    model->setSelection(QRectF(360, 260, 560, 300));
    KVAnnoItem item;
    item.tool = KVAnnoTool::rect;
    item.colorHex = QStringLiteral("#F1483C");
    item.lineWidth = 5;
    item.rect = QRectF(400, 300, 200, 120);
    model->pushUndo();
    model->addItem(item);
    ASSERT_TRUE(clickOn(bar->button(QStringLiteral("scroll"))));
    ASSERT_TRUE(waitUntil([&] { return bar->scrollGuard() && bar->scrollGuard()->isVisible(); }, 3000));
    QTest::qWait(250);
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, kTopic, QStringLiteral("scroll-guard") + suffix));
    ASSERT_TRUE(clickOn(bar->scrollGuard()->cancelButton()));
    ASSERT_TRUE(waitUntil([&] { return !model->scrollGuardVisible(); }, 3000));
    EXPECT_EQ(model->items().size(), 1u);

    QTest::qWait(50);
  }
  ui::ThemeWatcher::shared().pinScheme(std::nullopt);

  // With the local engine ready the translate button announces itself until clicked.
  currentTranslateCapability = [] {
    return KVTranslateCapability{KVTranslateEngineChoice::local, false, true, true, true};
  };
  Preferences::standard().remove(QString::fromLatin1(kTranslateEntryBadgeSeenKey));
  auto live = std::make_unique<LiveOverlay>(image, screen);
  std::vector<ScreenshotAction> actions;
  live->model->onAction = [&actions](ScreenshotAction a) { actions.push_back(a); };
  ASSERT_TRUE(live->annotate());
  KVOverlayWindow* window = live->window;
  AnnotationToolbar* bar = live->bar;
  ASSERT_TRUE(bar->translateButton());
  ASSERT_TRUE(waitUntil([&] { return bar->translateButton()->bubble() != nullptr; }, 3000));
  QTest::qWait(250);
  // The callout's arrow points at the button from 18 above it.
  QWidget* bubble = bar->translateButton()->bubble();
  const QPoint buttonTop = bar->translateButton()->mapTo(window, QPoint(15, 0));
  EXPECT_LT(bubble->geometry().top(), buttonTop.y() - 18);
  EXPECT_NEAR(bubble->geometry().center().x(), buttonTop.x(), 2);
  EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, kTopic, QStringLiteral("translate-new-light")));
  ASSERT_TRUE(clickOn(bar->translateButton()));
  ASSERT_TRUE(waitUntil([&] { return !actions.empty(); }, 3000));
  EXPECT_EQ(actions.front(), ScreenshotAction::translate);
  EXPECT_FALSE(bar->translateButton()->announcing());
  EXPECT_EQ(Preferences::standard().boolean(QString::fromLatin1(kTranslateEntryBadgeSeenKey)), true);
  live.reset();
  currentTranslateCapability = [] { return KVTranslateCapability{}; };
  KVOverlayWindow::annotationToolbarFactory = nullptr;
}

// Without a compositing manager the QR panel's card is filled in full, so the lines of the capture
// beneath do not show through its text; with one (xcompmgr) it keeps its slight translucency.
TEST(AnnotationToolbarDesktop, QrPanelIsOpaqueWithoutACompositor) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "qrencode", "xcompmgr");
  KELVANE_REQUIRE_CORPUS("screenshot/brushes-dialog-simple.png");
  kelvane::test::programHome();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QImage image = captureWithCode(screen.size(), {QPoint(420, 260)}, folder.path());
  stripeAround(image, QRect(QPoint(420, 260), QImage(folder.path() + QStringLiteral("/code.png")).size()));
  AnnotationToolbarHost::install();
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);

  // The QR panel of a new capture, faded in; the band of its card above its first row.
  const auto openPanel = [&](LiveOverlay& live) -> QRResultPanel* {
    if (!live.annotate() || !waitUntil([&] { return live.bar->badgeShown(QStringLiteral("qr")); }, 10000) ||
        !clickOn(live.bar->button(QStringLiteral("qr"))))
      return nullptr;
    QRResultPanel* panel = nullptr;
    waitUntil(
        [&] { return (panel = qobject_cast<QRResultPanel*>(live.bar->secondaryBar())) && !panel->graphicsEffect(); });
    return panel;
  };
  const auto bandOf = [](QRResultPanel* panel) {
    const QRect card = panel->cardRect().toAlignedRect();
    return QRect(panel->mapToGlobal(card.topLeft() + QPoint(16, 2)), QSize(card.width() - 32, 5));
  };

  ASSERT_FALSE(desktopCompositing());
  {
    LiveOverlay live(image, screen);
    QRResultPanel* panel = openPanel(live);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->opaque());
    // The card's own white, whatever lies beneath.
    std::pair<int, int> levels;
    EXPECT_TRUE(waitUntil([&] { return (levels = screenLevels(bandOf(panel))) == std::pair(255, 255); }, 5000))
        << levels.first << "-" << levels.second;
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(live.window, kTopic, QStringLiteral("qr-panel-no-compositor")));
  }

  kelvane::test::Compositor compositor;
  ASSERT_TRUE(compositor.running());
  {
    LiveOverlay live(image, screen);
    QRResultPanel* panel = openPanel(live);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->opaque());
    // The dimmed lines beneath darken the white card a little.
    std::pair<int, int> levels;
    EXPECT_TRUE(waitUntil([&] { return (levels = screenLevels(bandOf(panel))).first <= 250; }, 5000))
        << levels.first << "-" << levels.second;
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(live.window, kTopic, QStringLiteral("qr-panel-compositor")));
  }
  ui::ThemeWatcher::shared().pinScheme(std::nullopt);
  KVOverlayWindow::annotationToolbarFactory = nullptr;
}

}  // namespace
}  // namespace kelvane::toolbar
