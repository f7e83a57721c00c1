// The background removal sheet in a real viewer window (scripts/x11-session), driven with xdotool
// as a user would: the more panel's cut-out row opens the sheet on the viewed photo, the real
// matting cuts it out, the result shows with its editor and dock in light and dark, and the close
// button dismisses the sheet. Screenshots in build/screenshots/cutout/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest/QTest>

#include "corpus_location.h"
#include "desktop_testing.h"
#include "foreground_matte.h"
#include "image_viewer_window_controller.h"
#include "l10n.h"
#include "more_panel.h"
#include "page_views.h"
#include "serial_queue.h"
#include "test_requirements.h"
#include "theme.h"
#include "viewer_cutout_sheet.h"
#include "viewer_cutout_views.h"
#include "viewer_tools.h"
#include "window_controls.h"

namespace kelvane {
namespace {

const bool kApplication = test::addApplicationEnvironment<QApplication>("viewer_cutout_sheet_x11_test", [] {
  // The network's weights where scripts/setup installed them for the user running the tests.
  const QString models = QDir::homePath() + QStringLiteral("/.local/share/Kelvane/Models");
  if (qEnvironmentVariableIsEmpty("KELVANE_MATTE_MODELS") &&
      QFileInfo::exists(models + QStringLiteral("/isnet-768.onnx")))
    qputenv("KELVANE_MATTE_MODELS", models.toUtf8());
  test::programHome();
});

using cutout::CutoutModel;
using test::waitUntil;
using test::xdotool;

bool clickAt(QWidget* widget) {
  if (!widget) return false;
  const QPoint global = widget->mapToGlobal(widget->rect().center());
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}) &&
         xdotool({"click", "1"});
}

TEST(ViewerCutoutSheetDesktop, TheMorePanelRowOpensTheSheetOnTheViewedPhotoAndTheCloseButtonDismissesIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_CORPUS("photo/LadyBird.jpg");
  KELVANE_REQUIRE_TOOLS("xdotool");
  ui::ThemeWatcher& theme = ui::ThemeWatcher::shared();
  theme.pinScheme(ui::ColorScheme::light);
  // What the program installs at launch.
  ViewerHostedViews::installProgramViews(withCutoutSheet(viewerToolViews()), &viewerCutoutAvailable);

  QTemporaryDir dir;
  const QString photo = dir.filePath(QStringLiteral("LadyBird.jpg"));
  ASSERT_TRUE(QFile::copy(QString::fromStdString((test::corpus_dir() / "photo/LadyBird.jpg").string()), photo));
  ImageViewerWindowController* viewer = ImageViewerWindowController::open({QUrl::fromLocalFile(photo)});
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer->window(), 60000));
  ViewerState* state = viewer->state();
  ASSERT_TRUE(waitUntil([&] { return state->document() != nullptr; }, 20000));
  ImageViewerView* root = viewer->rootView();

  // The pointer inside shows the chrome; the more button opens the panel with the cut-out row.
  const QPoint inside = root->mapToGlobal(root->rect().center() + QPoint(11, 3));
  ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(inside.x()), QString::number(inside.y())}));
  ASSERT_TRUE(waitUntil([&] { return root->chromeVisible(); }, 5000));
  QTest::qWait(300);
  ASSERT_TRUE(clickAt(root->moreButton()));
  ViewerMorePanel* panel = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (panel = root->findChild<ViewerMorePanel*>()) && panel->isVisible(); }, 5000));
  const QString title = l10n::localizedString(QStringLiteral("desktop.viewer.tool.cutout"));
  ASSERT_TRUE(panel->rowTitles().contains(title));
  QTest::qWait(300);
  EXPECT_TRUE(
      test::saveWindowScreenshot(viewer->window(), QStringLiteral("cutout"), QStringLiteral("viewer-more-panel")));
  ASSERT_TRUE(clickAt(panel->row(title)));

  ViewerCutoutSheet* sheet = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] { return (sheet = viewer->window()->findChild<ViewerCutoutSheet*>()) && sheet->isVisible(); }, 15000));
  EXPECT_EQ(state->activeTool(), KVViewerTool::cutout);
  EXPECT_EQ(sheet->size(), QSize(1000, 640));
  ASSERT_TRUE(waitUntil([&] { return sheet->model().stage() == CutoutModel::Stage::processing; }, 20000));
  QTest::qWait(300);
  EXPECT_TRUE(test::saveWindowScreenshot(sheet, QStringLiteral("cutout"), QStringLiteral("viewer-sheet-processing")));
  ASSERT_TRUE(waitUntil([&] { return sheet->model().stage() != CutoutModel::Stage::processing; }, 90000));
  ASSERT_EQ(sheet->model().stage(), CutoutModel::Stage::result);
  ASSERT_TRUE(sheet->page().dock());
  QTest::qWait(1500);  // the editor's reveal
  EXPECT_TRUE(test::saveWindowScreenshot(sheet, QStringLiteral("cutout"), QStringLiteral("viewer-sheet-result-light")));
  theme.pinScheme(ui::ColorScheme::dark);
  QTest::qWait(300);
  EXPECT_TRUE(test::saveWindowScreenshot(sheet, QStringLiteral("cutout"), QStringLiteral("viewer-sheet-result-dark")));
  theme.pinScheme(ui::ColorScheme::light);

  // The close button dismisses the sheet and clears the tool; the viewer stays.
  QPointer<ViewerCutoutSheet> open = sheet;
  ASSERT_TRUE(clickAt(sheet->closeButton()));
  ASSERT_TRUE(waitUntil([&] { return !open; }, 15000));
  EXPECT_EQ(state->activeTool(), std::nullopt);
  EXPECT_TRUE(viewer->window()->isVisible());
  QTest::qWait(300);
  EXPECT_TRUE(
      test::saveWindowScreenshot(viewer->window(), QStringLiteral("cutout"), QStringLiteral("viewer-sheet-closed")));

  delete viewer;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  waitForViewerLoads();
  matteQueue().sync([] {});
  QThreadPool::globalInstance()->waitForDone();
  ViewerHostedViews::installProgramViews({}, {});
  theme.pinScheme(std::nullopt);
}

}  // namespace
}  // namespace kelvane
