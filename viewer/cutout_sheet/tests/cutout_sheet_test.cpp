// The viewer's background removal sheet offscreen, through fake decoding and matting: the start
// from the viewed file once per presentation, the drop entry without a document, cancel, reset and
// close, the layers over the result, drops, the colours of both schemes, and the sheet opened from
// a viewer window's more panel and closed during processing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLayout>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "../../../cutout/editor/tests/editor_fixture.h"
#include "../../../cutout/page/tests/page_fakes.h"
#include "../../tools/tests/viewer_tools_testing.h"
#include "buttons.h"
#include "desktop_testing.h"
#include "editor_layout.h"
#include "editor_model.h"
#include "image_viewer_view.h"
#include "l10n.h"
#include "more_panel.h"
#include "page_views.h"
#include "viewer_cutout_sheet.h"
#include "viewer_cutout_views.h"

namespace kelvane {
namespace {

using cutout::CutoutModel;

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("viewer_cutout_sheet_test", [] { test::programHome(); });

ui::ThemeWatcher& theme() { return cutout::lightTheme(); }

class Sheet : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes.preferencesPath = dir.filePath(QStringLiteral("prefs.json"));
    fakes.files[QStringLiteral("/p/a.png")] = cutout::test::solidPicture(40, 20, QColor(200, 100, 50));
    fakes.files[QStringLiteral("/p/b.png")] = cutout::test::solidPicture(30, 30, QColor(20, 100, 50));
  }
  // The fakes, counting the files decoded.
  CutoutModel::Services services() {
    CutoutModel::Services s = fakes.services();
    s.decode = [this, decode = s.decode](const QString& path, QObject* context,
                                         std::function<void(cutout::Picture)> done) {
      decoded.append(path);
      decode(path, context, std::move(done));
    };
    return s;
  }
  std::unique_ptr<ViewerCutoutSheet> showSheet(std::optional<QString> path) {
    auto sheet = std::make_unique<ViewerCutoutSheet>(
        path, [this] { ++closes; }, nullptr, services(), &theme());
    sheet->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get(), 60000));
    QCoreApplication::processEvents();
    return sheet;
  }
  // Brings the sheet's first request to a result through a quick matting and the one-second wait.
  void reachResult(ViewerCutoutSheet& sheet) {
    ASSERT_TRUE(test::waitUntil([&] { return !fakes.mattes.empty(); }, 10000));
    fakes.finishMatte(cutout::subjectOf(40, 20));
    ASSERT_TRUE(test::waitUntil([&] { return !fakes.timers.empty(); }, 10000));
    fakes.fire(std::chrono::milliseconds(1000));
    ASSERT_EQ(sheet.model().stage(), CutoutModel::Stage::result);
  }

  QTemporaryDir dir;
  cutout::Fakes fakes;
  QStringList decoded;
  int closes = 0;
};

TEST_F(Sheet, StartsFromTheViewedFileOncePerPresentation) {
  auto sheet = showSheet(QStringLiteral("/p/a.png"));
  EXPECT_EQ(sheet->size(), QSize(1000, 640));
  ASSERT_TRUE(test::waitUntil([&] { return sheet->model().stage() == CutoutModel::Stage::processing; }, 10000));
  EXPECT_TRUE(sheet->seeded());
  EXPECT_EQ(decoded, QStringList{QStringLiteral("/p/a.png")});
  ASSERT_TRUE(sheet->page().processingView());
  // Shown again while it stays open: no second request.
  sheet->hide();
  sheet->show();
  QTest::qWait(50);
  EXPECT_EQ(decoded.size(), 1);
  EXPECT_EQ(fakes.mattes.size(), 1u);
  // Cancel (Escape on the card) leaves the sheet open on the drop entry.
  QTest::keyClick(sheet->page().processingView(), Qt::Key_Escape);
  EXPECT_EQ(sheet->model().stage(), CutoutModel::Stage::empty);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(sheet->page().dropView());
  EXPECT_EQ(closes, 0);
}

TEST_F(Sheet, WithoutADocumentTheEntryShowsAndOnlyThePickButtonStarts) {
  auto sheet = showSheet(std::nullopt);
  QTest::qWait(50);
  EXPECT_FALSE(sheet->seeded());
  EXPECT_TRUE(decoded.isEmpty());
  ASSERT_TRUE(sheet->page().dropView());
  fakes.picked = QStringLiteral("/p/b.png");
  QTest::mouseClick(sheet->page().dropView()->pickButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return sheet->model().stage() == CutoutModel::Stage::processing; }, 10000));
  EXPECT_EQ(decoded, QStringList{QStringLiteral("/p/b.png")});
}

TEST_F(Sheet, TheResultKeepsTheCloseButtonUnderTheToastAndTheSaveCard) {
  auto sheet = showSheet(QStringLiteral("/p/a.png"));
  reachResult(*sheet);
  auto& page = sheet->page();
  ASSERT_TRUE(page.editorLayout());
  ASSERT_TRUE(page.dock());
  // The editor row: 20 left and right, 32 above, 16 below, 16 between canvas and panel.
  ASSERT_TRUE(test::waitUntil([&] { return page.editorLayout()->width() > 100; }, 10000));
  const QRect row(page.editorLayout()->mapTo(sheet.get(), QPoint()), page.editorLayout()->size());
  EXPECT_EQ(row.left(), 20);
  EXPECT_EQ(row.top(), 32);
  EXPECT_EQ(row.right(), 1000 - 20 - 1);
  EXPECT_EQ(page.editorLayout()->layout()->spacing(), 16);
  // The close button stays on top of the editor, 12 from the corner; it only clears the tool.
  QAbstractButton* close = sheet->closeButton();
  EXPECT_EQ(close->geometry(), QRect(1000 - 12 - 26, 12, 26, 26));
  EXPECT_EQ(sheet->childAt(close->geometry().center()), close);
  // A toast at the bottom lets clicks reach the dock.
  sheet->model().showToast(CutoutModel::makeToast("desktop.cutout.error.failed"));
  ASSERT_TRUE(page.toastView());
  auto* copy = page.dock()->copyButton();
  ASSERT_TRUE(test::waitUntil([&] { return copy->isVisible(); }, 10000));
  EXPECT_EQ(sheet->childAt(copy->mapTo(sheet.get(), copy->rect().center())), copy);
  // The toast sits 32 above the bottom, centred.
  EXPECT_NEAR(page.toastView()->geometry().center().x(), 500, 1);
  // The save card lies above the close button; cancelling it restores the editor.
  sheet->model().presentSave();
  ASSERT_TRUE(page.saveDialog());
  EXPECT_TRUE(sheet->model().editor()->interactionSuspended);
  EXPECT_NE(sheet->childAt(close->geometry().center()), close);
  page.saveDialog()->onCancel();
  EXPECT_FALSE(page.saveDialog());
  EXPECT_FALSE(sheet->model().editor()->interactionSuspended);
  QTest::qWait(300);
  EXPECT_EQ(sheet->childAt(close->geometry().center()), close);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(sheet->model().stage(), CutoutModel::Stage::result);
  // Reset leaves the sheet open on the drop entry.
  QTest::mouseClick(page.dock()->resetButton(), Qt::LeftButton, {}, page.dock()->resetButton()->rect().center());
  EXPECT_EQ(sheet->model().stage(), CutoutModel::Stage::empty);
  EXPECT_TRUE(page.dropView());
}

TEST_F(Sheet, TakesDropsOfLocalFilesAsThePageDoes) {
  auto sheet = showSheet(std::nullopt);
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.invalid/a.png"))});
  QDragEnterEvent refused(QPoint(500, 300), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(sheet.get(), &refused);
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_FALSE(sheet->model().dragTargeted());

  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/p/b.png")), QUrl::fromLocalFile(QStringLiteral("/p/a.png"))});
  QDragEnterEvent enter(QPoint(500, 300), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(sheet.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(sheet->model().dragTargeted());
  EXPECT_TRUE(sheet->page().dropView()->dragTargeted());
  QDropEvent drop(QPointF(500, 300), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(sheet.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_FALSE(sheet->model().dragTargeted());
  // The first file starts the request.
  ASSERT_TRUE(test::waitUntil([&] { return !decoded.isEmpty(); }, 10000));
  EXPECT_EQ(decoded, QStringList{QStringLiteral("/p/b.png")});
}

TEST_F(Sheet, PaintsItsBackgroundAndCloseButtonInTheScheme) {
  ui::ThemeWatcher watcher{QDBusConnection(QString())};
  struct Case {
    ui::ColorScheme scheme;
    const char* background;
    const char* circle;
  };
  for (const Case& c :
       {Case{ui::ColorScheme::light, "#F3F6FB", "#EFF3F9"}, Case{ui::ColorScheme::dark, "#0E131B", "#212C3A"}}) {
    watcher.pinScheme(c.scheme);
    ViewerCutoutSheet sheet(std::nullopt, {}, nullptr, services(), &watcher);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, 60000));
    const QImage shot = sheet.grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(c.background)) << c.background;
    // Inside the close button's circle, clear of the cross.
    const QPoint inCircle = sheet.closeButton()->geometry().topLeft() + QPoint(6, 13);
    EXPECT_EQ(shot.pixelColor(inCircle * shot.devicePixelRatio()), QColor(c.circle)) << c.circle;
  }
}

TEST_F(Sheet, OpensFromTheMorePanelAndClosingDuringProcessingStartsAfreshNextTime) {
  const QImage image = *cutout::test::solidPicture(40, 20, Qt::red);
  ViewerState state(test::sequenceOf(QStringLiteral("a.png")), test::servicesShowing(image));
  ViewerHostedViews views =
      ViewerHostedViews::standard(withCutoutSheet({}, [this] { return services(); }), [] { return true; });
  // The more panel lists the cut-out row and its click opens the sheet.
  std::unique_ptr<QWidget> panel(views.morePanel(&state, [] {}));
  auto* more = static_cast<ViewerMorePanel*>(panel.get());
  ASSERT_TRUE(test::waitUntil([&] { return state.document() != nullptr; }, 3000));
  const QString title = l10n::localizedString(QStringLiteral("desktop.viewer.tool.cutout"));
  ASSERT_TRUE(more->rowTitles().contains(title));
  ImageViewerView view(
      &state, [](bool) {}, views);
  view.resize(1100, 760);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
  more->row(title)->click();
  EXPECT_EQ(state.activeTool(), KVViewerTool::cutout);
  ViewerCutoutSheet* sheet = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (sheet = view.findChild<ViewerCutoutSheet*>()) != nullptr; }, 10000));
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  ASSERT_TRUE(test::waitUntil([&] { return sheet->model().stage() == CutoutModel::Stage::processing; }, 10000));
  EXPECT_EQ(decoded, QStringList{QStringLiteral("/p/a.png")});

  // Closed during processing: gone at once, its late result goes with its model.
  QPointer<ViewerCutoutSheet> first = sheet;
  QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
  EXPECT_EQ(state.activeTool(), std::nullopt);
  EXPECT_TRUE(test::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !first;
  }));
  fakes.finishMatte(cutout::subjectOf(40, 20));
  QTest::qWait(50);
  EXPECT_TRUE(fakes.timers.empty());

  // Reopening makes a fresh sheet that starts again from the viewed file.
  state.openTool(KVViewerTool::cutout);
  ASSERT_TRUE(test::waitUntil([&] { return (sheet = view.findChild<ViewerCutoutSheet*>()) != nullptr; }, 10000));
  ASSERT_TRUE(test::waitUntil([&] { return sheet->model().stage() == CutoutModel::Stage::processing; }, 10000));
  EXPECT_EQ(decoded.size(), 2);
  EXPECT_EQ(sheet->model().requestSeq(), 1);
}

}  // namespace
}  // namespace kelvane
