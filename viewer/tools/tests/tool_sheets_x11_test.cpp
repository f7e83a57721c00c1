// The text recognition and annotate sheets of a viewer window on the X display of
// scripts/x11-session (Xvfb, openbox), opened from the window's ⋯ menu with xdotool as a user does:
// each sheet is drawn inside the viewer, so the window manager's client list gains no window, the
// sheet moves with the viewer (the screen, read back from the X server, shows it at its new place),
// the window's keys go to the sheet, the viewer grows for a sheet larger than itself and takes its
// size back when Escape closes it. Screenshots go to build/screenshots/viewer-tools/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include "desktop_testing.h"
#include "image_viewer_window_controller.h"
#include "l10n.h"
#include "more_panel.h"
#include "test_requirements.h"
#include "theme.h"
#include "viewer_annotate_sheet.h"
#include "viewer_ocr_sheet.h"
#include "viewer_tools.h"
#include "viewer_tools_testing.h"
#include "window_controls.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("viewer-tool-sheets-x11-test", [] { test::programHome(); });

constexpr int kLimitMs = 60000;
const QString kTopic = QStringLiteral("viewer-tools");

using test::waitUntil;
using test::xdotool;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

bool pointerTo(QWidget* widget, QPoint local) {
  const QPoint global = widget->mapToGlobal(local);
  // A synchronous move to where the pointer already is would wait for a motion that never comes.
  if (QCursor::pos() == global) return true;
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

bool clickOn(QWidget* widget) { return pointerTo(widget, widget->rect().center()) && xdotool({"click", "1"}); }

// The windows the window manager manages, as it lists them on the root window.
QStringList managedWindows() {
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"), {"-root", "-notype", "_NET_CLIENT_LIST"});
  if (!xprop.waitForFinished(10000)) return {QStringLiteral("xprop failed")};
  QStringList ids;
  const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
  for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("0x[0-9a-f]+")).globalMatch(out))
    ids << m.captured();
  return ids;
}

// How far apart two pictures of one size are: the mean absolute difference per channel.
double meanDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 255;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * x.width() * x.height());
}

// A picture without text: soft colour bands.
QImage bands() {
  QImage image(760, 440, QImage::Format_RGB32);
  QPainter p(&image);
  for (int i = 0; i < 8; ++i) p.fillRect(i * 95, 0, 95, 440, QColor::fromHsv(i * 40, 90, 230));
  return image;
}

class ToolSheetsX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    theme_.pinScheme(ui::ColorScheme::light);
    xdotool({"mousemove", "--sync", "2", "2"});
  }
  void TearDown() override {
    controller_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    theme_.pinScheme(std::nullopt);
  }

  void open() {
    controller_ = std::make_unique<ImageViewerWindowController>(
        test::sequenceOf(QStringLiteral("bands.png")).entries, 0, KVViewerContext{}, nullptr, nullptr,
        test::servicesShowing(bands()), ViewerHostedViews::standard(viewerToolViews(), {}));
    controller_->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), 60000));
    ASSERT_TRUE(waitUntil([&] { return controller_->state()->document() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window(); }));
  }

  QWidget* window() const { return controller_->window(); }

  // The windows the window manager manages, once it lists the viewer among them: it does so a moment
  // after the viewer shows and takes focus, later on a loaded machine. As they stand where it does
  // not within the limit.
  QStringList managedWithTheViewer() const {
    const QString id = QStringLiteral("0x%1").arg(window()->winId(), 0, 16);
    QStringList managed;
    waitUntil([&] { return (managed = managedWindows()).contains(id); }, kLimitMs);
    return managed;
  }
  ImageViewerView* root() const { return controller_->rootView(); }

  // The ⋯ menu, then its row `title`; the sheet once it shows.
  template <class Sheet>
  Sheet* openFromTheMenu(const QString& title) {
    if (!pointerTo(root(), root()->rect().center()) || !waitUntil([&] { return root()->chromeVisible(); }) ||
        !clickOn(root()->moreButton()))
      return nullptr;
    ViewerMorePanel* menu = nullptr;
    if (!waitUntil([&] { return (menu = root()->findChild<ViewerMorePanel*>()) && menu->row(title); })) return nullptr;
    QTest::qWait(200);  // the menu has faded in
    if (!clickOn(menu->row(title))) return nullptr;
    Sheet* sheet = nullptr;
    waitUntil([&] { return (sheet = root()->findChild<Sheet*>()) && sheet->isVisible(); }, kLimitMs);
    return sheet;
  }

  // Whether the screen, as the X server holds it, shows `sheet` where Qt says it is.
  static bool screenShows(QWidget* sheet) {
    const QRect area(sheet->mapToGlobal(QPoint()), sheet->size());
    const QImage drawn = sheet->grab().toImage();
    return waitUntil([&] {
      const QImage onScreen = sheet->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
      return meanDifference(onScreen, drawn) < 4;
    });
  }

  // Moves the viewer with the window manager by `delta`; true once Qt has heard of it.
  bool moveViewerBy(QPoint delta) {
    const QPoint to = window()->pos() + delta;
    return xdotool(
               {"windowmove", QString::number(window()->winId()), QString::number(to.x()), QString::number(to.y())}) &&
           waitUntil([&] { return window()->pos() == to; });
  }

  bool shoot(const QString& name) {
    QTest::qWait(300);  // fades settle
    return test::saveWindowScreenshot(window(), kTopic, name);
  }

  ui::ThemeWatcher& theme_ = ui::ThemeWatcher::shared();
  std::unique_ptr<ImageViewerWindowController> controller_;
};

TEST_F(ToolSheetsX11Test, TextRecognitionSheetIsPartOfTheViewerAndMovesWithIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xprop");
  open();
  const QStringList managed = managedWithTheViewer();
  ASSERT_TRUE(managed.contains(QStringLiteral("0x%1").arg(window()->winId(), 0, 16)));

  auto* sheet = openFromTheMenu<ViewerOCRSheet>(text("desktop.viewer.tool.ocr"));
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !sheet->running(); }, kLimitMs));
  EXPECT_FALSE(sheet->isWindow());
  EXPECT_EQ(sheet->window(), window());
  EXPECT_EQ(managedWindows(), managed);
  // Inside the window, below its top bar, over the cover that dims the rest.
  EXPECT_TRUE(root()->rect().contains(sheet->geometry()));
  EXPECT_GE(sheet->y(), root()->topBar()->height());
  ASSERT_NE(root()->sheetCover(), nullptr);
  EXPECT_EQ(root()->sheetCover()->geometry(), root()->rect());
  ASSERT_TRUE(screenShows(sheet));
  EXPECT_TRUE(shoot("ocr-sheet-in-the-viewer"));

  // The sheet goes where the window goes.
  const QPoint offset = sheet->mapTo(window(), QPoint());
  ASSERT_TRUE(moveViewerBy(QPoint(-140, 60)));
  EXPECT_EQ(sheet->mapTo(window(), QPoint()), offset);
  EXPECT_TRUE(screenShows(sheet));
  EXPECT_TRUE(shoot("ocr-sheet-moved-with-the-viewer"));

  // The window's keys go to the sheet: "i" opens no information panel; Escape closes the sheet.
  ASSERT_TRUE(xdotool({"key", "i"}));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return !controller_->state()->activeTool(); }));
  EXPECT_FALSE(controller_->state()->showInfo());
  EXPECT_TRUE(waitUntil([&] { return root()->findChild<ViewerOCRSheet*>() == nullptr; }));
  EXPECT_EQ(root()->sheetCover(), nullptr);
  EXPECT_EQ(managedWindows(), managed);
}

TEST_F(ToolSheetsX11Test, AnnotateSheetGrowsTheViewerWhileItIsOpen) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xprop");
  open();
  const QSize before = window()->size();
  const QStringList managed = managedWithTheViewer();

  auto* sheet = openFromTheMenu<ViewerAnnotateSheet>(text("desktop.viewer.tool.annotate"));
  ASSERT_NE(sheet, nullptr);
  ASSERT_GT(sheet->width(), before.width());  // the sheet is wider than the window was
  EXPECT_FALSE(sheet->isWindow());
  EXPECT_EQ(managedWindows(), managed);
  // The window has grown around the whole sheet, the cover showing on its sides and below it.
  ASSERT_TRUE(waitUntil([&] { return root()->rect().contains(sheet->geometry()); }));
  const int margin = ImageViewerView::kSheetMargin;
  EXPECT_GE(sheet->x(), margin);
  EXPECT_LE(sheet->geometry().right(), root()->width() - 1 - margin);
  EXPECT_LE(sheet->geometry().bottom(), root()->height() - 1 - margin);
  ASSERT_TRUE(screenShows(sheet));
  EXPECT_TRUE(shoot("annotate-sheet-in-the-viewer"));

  ASSERT_TRUE(moveViewerBy(QPoint(80, -40)));
  EXPECT_TRUE(screenShows(sheet));

  // Escape reaches the sheet, which closes; the window takes back its size.
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return !controller_->state()->activeTool(); }));
  EXPECT_TRUE(waitUntil([&] { return window()->size() == before; }));
  EXPECT_EQ(managedWindows(), managed);
}

}  // namespace
}  // namespace kelvane
