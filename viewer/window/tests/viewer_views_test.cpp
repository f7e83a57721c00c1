// The viewer window's views without a display: the tool cluster following the state, the root
// view's chrome pinning, title, compressing card, hosted views and tool sheets, and the window
// controller's close report and layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <QWheelEvent>

#include "buttons.h"
#include "compare_slider.h"
#include "compare_stage.h"
#include "desktop_testing.h"
#include "image_canvas_view.h"
#include "image_viewer_view.h"
#include "image_viewer_window_controller.h"
#include "l10n.h"
#include "more_panel.h"
#include "viewer_dock.h"
#include "window_controls.h"

namespace kelvane {
namespace {

// The initialiser runs before main enters the tests, so the application environment is already
// registered when a test body builds its first widget; Qt aborts a widget made without a
// QApplication.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("viewer-views-test", [] { test::programHome(); });

// Picks the kind from the end of the file name alone, case-sensitively, and falls back to a raster
// image, so the URL need not exist on disk. The stored and upright sizes are both 400 × 300, which
// means no orientation turn is involved.
std::shared_ptr<const ViewerDocument> fakeDocument(const QUrl& url) {
  auto doc = std::make_shared<ViewerDocument>();
  doc->url = url;
  const QString name = url.fileName();
  doc->mediaKind = name.endsWith(".mp4")   ? KVViewerMediaKind::video
                   : name.endsWith(".svg") ? KVViewerMediaKind::svg
                                           : KVViewerMediaKind::rasterImage;
  doc->image = QImage(400, 300, QImage::Format_RGB32);
  doc->image.fill(Qt::darkCyan);
  doc->pixelWidth = doc->uprightWidth = 400;
  doc->pixelHeight = doc->uprightHeight = 300;
  return doc;
}

// Loads finish at once, on the calling turn; compressions wait for the test.
struct Services {
  // Finish callbacks in the order compress() was called. A test ends a compression by calling one
  // with a result; until then the state stays in its compressing phase.
  std::vector<std::function<void(KVViewerCompressResult)>> compressions;
  std::vector<QUrl> savedInto;
  bool translationReady = false;
  // The compress, saveInto and translationReady callbacks capture this object, so it must outlive
  // every state or controller built from them. The tests declare it first for that reason.
  ViewerServices make() {
    ViewerServices s;
    s.load = [](const QUrl& url, std::function<void(KVViewerLoaded)> done) {
      // The name missing.png stands for a failed load and gets a null document; other names get a
      // fake one. The callback runs before load returns, so a state is already settled once its
      // constructor or next() is done.
      done({url.fileName() == "missing.png" ? nullptr : fakeDocument(url), nullptr});
    };
    s.compress = [this](const QUrl&, KVOutputFormat, std::function<void(KVViewerCompressResult)> done) {
      compressions.push_back(std::move(done));
    };
    // Keeps only the destination and writes nothing; the result itself is dropped.
    s.saveInto = [this](const KVViewerCompressResult&, const QUrl& folder) { savedInto.push_back(folder); };
    s.downloadsFolder = [] { return QUrl::fromLocalFile("/home/u/Downloads"); };
    s.presentSaveAs = [](const KVViewerCompressResult&) {};
    // Read at each call rather than copied in make(), so changing the flag later also takes
    // effect.
    s.translationReady = [this] { return translationReady; };
    return s;
  }
};

// The index is passed on without a range check, which lets a test ask for a position beyond the
// last entry.
KVViewerSequence sequenceOf(QStringList names, int index = 0) {
  KVViewerSequence sequence;
  for (const QString& name : names) sequence.entries.append(QUrl::fromLocalFile("/p/" + name));
  sequence.index = index;
  return sequence;
}

TEST(ViewerToolCluster, FollowsTheState) {
  Services services;
  ViewerState state(sequenceOf({"a.png", "b.svg", "c.mp4"}), services.make());
  ViewerToolCluster cluster(&state, nullptr);
  // The cluster is never shown here, so isVisible() would be false for its buttons whatever the
  // state. isHidden() tells whether a button was itself hidden.
  EXPECT_FALSE(cluster.zoomInButton()->isHidden());

  // 40 lies between two zoom steps. The first click goes down to the next step, 25, and the second
  // stays there because 25 is the lowest.
  state.setZoom(40);
  cluster.zoomOutButton()->click();
  EXPECT_EQ(state.zoomPct(), 25);
  cluster.zoomOutButton()->click();
  EXPECT_EQ(state.zoomPct(), 25);
  // Quarter turns wrap round: four clicks come back to 0 and a fifth gives 1.
  for (int i = 0; i < 4; ++i) cluster.rotateButton()->click();
  EXPECT_EQ(state.rotationQuarters(), 0);
  cluster.rotateButton()->click();
  EXPECT_EQ(state.rotationQuarters(), 1);

  // Pinning without a window callback only changes the state; the look follows the state.
  cluster.pinButton()->click();
  EXPECT_TRUE(state.pinnedOnTop());
  EXPECT_TRUE(cluster.pinButton()->selected());
  EXPECT_EQ(cluster.pinButton()->symbol(), QStringLiteral("pin.fill"));
  std::vector<bool> asked;
  // With a callback set, the click hands it the opposite of the current value. The state was
  // pinned, so the single request is false.
  state.onSetPinned = [&](bool pinned) { asked.push_back(pinned); };
  cluster.pinButton()->click();
  EXPECT_EQ(asked, std::vector<bool>{false});
  state.setPinnedOnTop(true);
  EXPECT_EQ(cluster.pinButton()->symbol(), QStringLiteral("pin.fill"));
  cluster.infoButton()->click();
  EXPECT_TRUE(state.showInfo());
  EXPECT_TRUE(cluster.infoButton()->selected());

  state.next();  // an SVG zooms and turns
  EXPECT_FALSE(cluster.zoomInButton()->isHidden());
  EXPECT_FALSE(cluster.rotateButton()->isHidden());
  state.next();  // a video does not
  EXPECT_TRUE(cluster.zoomInButton()->isHidden());
  EXPECT_TRUE(cluster.zoomOutButton()->isHidden());
  EXPECT_TRUE(cluster.rotateButton()->isHidden());
  EXPECT_FALSE(cluster.pinButton()->isHidden());
}

// Both sizes are read without showing the buttons, so they must be set at construction. A symbol
// gives a 26 × 26 square; a text keeps the height of 26 and widens to fit.
TEST(ViewerHUDButton, SizedByItsLabel) {
  ViewerHUDButton symbol(QStringLiteral("pause.fill"), std::nullopt, {}, nullptr);
  EXPECT_EQ(symbol.size(), QSize(26, 26));
  ViewerHUDButton text(std::nullopt, QStringLiteral("0.5×"), {}, nullptr);
  EXPECT_EQ(text.height(), 26);
  EXPECT_GT(text.width(), 26);
}

TEST(ImageViewerView, ChromeTitleCardAndHostedViews) {
  Services services;
  ViewerState state(sequenceOf({"a.png"}), services.make());
  // Each factory below counts its calls, so the test can tell when the view builds a hosted view
  // and that it does not build one needlessly.
  int strips = 0, docks = 0, infos = 0, mores = 0, picks = 0;
  std::vector<KVViewerTool> sheets;
  ViewerHostedViews hosted;
  hosted.filmstrip = [&](ViewerState*) {
    ++strips;
    return new QWidget;
  };
  hosted.dock = [&](ViewerState*) {
    ++docks;
    return new QWidget;
  };
  hosted.infoPanel = [&](ViewerState*) {
    ++infos;
    return new QWidget;
  };
  hosted.morePanel = [&](ViewerState*, std::function<void()>) {
    ++mores;
    return new QWidget;
  };
  hosted.pickOverlay = [&](ViewerState*) {
    ++picks;
    return new QWidget;
  };
  // The dialog is a child of the window it is given, which is how findChild reaches it later
  // through view.window().
  hosted.toolSheet = [&](ViewerState*, KVViewerTool tool, std::function<void()>, QWidget* window) {
    sheets.push_back(tool);
    return new QDialog(window);
  };
  std::vector<bool> reveals;
  ImageViewerView view(
      &state, [&](bool visible) { reveals.push_back(visible); }, hosted);
  view.resize(800, 600);
  view.show();
  EXPECT_EQ(reveals, std::vector<bool>{false});  // told once when shown
  EXPECT_EQ(strips, 0);                          // one entry: no filmstrip
  EXPECT_EQ(view.titleText(), QStringLiteral("a.png"));
  EXPECT_FALSE(view.chromeVisible());

  // The information and more panels pin the chrome and exclude each other.
  state.setShowInfo(true);
  EXPECT_TRUE(view.chromeVisible());
  EXPECT_EQ(infos, 1);
  // The exclusion works both ways: opening this panel clears showInfo in the state, and setting
  // showInfo again closes this panel. The chrome is released only after both are closed.
  view.setShowMorePanel(true);
  EXPECT_FALSE(state.showInfo());
  EXPECT_EQ(mores, 1);
  state.setShowInfo(true);
  EXPECT_FALSE(view.showMorePanel());
  state.setShowInfo(false);
  EXPECT_FALSE(view.chromeVisible());
  EXPECT_EQ(reveals.back(), false);

  // The compressing card over the canvas, then the dock and the pinned chrome while comparing.
  state.compress();
  EXPECT_FALSE(view.compressingCard()->isHidden());
  ASSERT_EQ(services.compressions.size(), 1u);
  // Even a default result ends the compressing phase and starts the comparison, so the card hides,
  // the dock is built once and the chrome becomes pinned.
  services.compressions[0]({});
  EXPECT_TRUE(view.compressingCard()->isHidden());
  EXPECT_EQ(docks, 1);
  EXPECT_TRUE(view.chromeVisible());
  state.discardCompression();
  EXPECT_FALSE(view.chromeVisible());

  // Colour pick is an overlay; the other tools are sheets, and dismissing one clears the tool.
  state.openTool(KVViewerTool::pick);
  EXPECT_EQ(picks, 1);
  EXPECT_TRUE(sheets.empty());
  // Opened while the colour pick is still active: the new tool replaces it without a dismissal in
  // between. The sheet factory has already been called when openTool returns.
  state.openTool(KVViewerTool::ocr);
  ASSERT_EQ(sheets, std::vector<KVViewerTool>{KVViewerTool::ocr});
  QCoreApplication::processEvents();
  QDialog* sheet = view.window()->findChild<QDialog*>();
  ASSERT_NE(sheet, nullptr);
  // Ends the dialog as a user's dismissal would. The test does not touch the state itself, so the
  // tool can only be cleared by the view reacting to the dialog's end.
  sheet->reject();
  EXPECT_FALSE(state.activeTool());
  // Deferred deletes have to be requested by type, since processEvents() outside a running event
  // loop leaves them queued. Running them here destroys such objects while the view and the state
  // are still alive.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ImageViewerView, TitleOfAWindowWithNothingToShow) {
  Services services;
  ViewerState missing(sequenceOf({"missing.png", "b.png"}), services.make());
  // The reveal callback is empty, so the view has to work without one.
  ImageViewerView view(&missing, {});
  EXPECT_TRUE(missing.loadFailed());
  EXPECT_EQ(view.titleText(), QStringLiteral("missing.png"));
  // A failed entry still has a URL, so its name serves as the title and its file can be revealed.
  EXPECT_FALSE(view.canvas()->revealButton()->isHidden());

  // Index 3 in a list of one selects no entry at all. With no file there is no name to show, hence
  // the dash, and nothing to reveal.
  ViewerState outside(sequenceOf({"a.png"}, 3), services.make());
  ImageViewerView empty(&outside, {});
  EXPECT_EQ(empty.titleText(), QStringLiteral("\u2014"));
  EXPECT_TRUE(empty.canvas()->revealButton()->isHidden());
}

TEST(ImageViewerWindowController, ReportsItsCloseOnceAndTitlesTheWindow) {
  Services services;
  int closes = 0;
  ImageViewerWindowController* closed = nullptr;
  {
    ImageViewerWindowController controller(
        {QUrl::fromLocalFile("/p/a.png")}, 0, KVViewerContext::folder, nullptr,
        [&](ImageViewerWindowController* c) {
          ++closes;
          closed = c;
        },
        services.make());
    EXPECT_EQ(controller.window()->windowTitle(), QStringLiteral("a.png"));
    controller.present();
    // Closing, showing and closing again would report twice if each close event were passed on;
    // the count must stay at 1.
    controller.window()->close();
    controller.window()->show();
    controller.window()->close();
    EXPECT_EQ(closes, 1);
    // Compared inside the block, while the controller still exists.
    EXPECT_EQ(closed, &controller);
  }
  // An empty list with no close callback: the title falls back to a fixed text and the state
  // counts as failed, not as loading.
  ImageViewerWindowController none({}, 0, KVViewerContext::folder, nullptr, nullptr, services.make());
  EXPECT_EQ(none.window()->windowTitle(), QStringLiteral("Kelvane"));
  EXPECT_TRUE(none.state()->loadFailed());
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// Expected labels come from the same lookup the views use, so the comparisons hold in whichever
// language the strings are delivered.
QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Only sizes, the flag and the format labels are filled in. didCompress is separate from the sizes
// so that a case can have a smaller output and still count as not compressed.
KVViewerCompressResult resultOf(std::uint64_t input, std::uint64_t output, bool didCompress = true) {
  KVViewerCompressResult r;
  r.inputSize = input;
  r.outputSize = output;
  r.didCompress = didCompress;
  r.outputFormatLabel = "PNG";
  r.outputExtension = "png";
  return r;
}

TEST(ViewerMorePanel, GroupsFollowTheDocument) {
  // The closing rows shared by the three cases that are not a loaded raster image. Whole lists are
  // compared, so the order of rows matters as much as their presence.
  const QStringList tail = {text("desktop.viewer.tool.revealInFinder"), text("desktop.viewer.dock.compressFolder")};
  const QStringList rasterRows =
      QStringList{text("desktop.viewer.dock.compress"), text("desktop.viewer.tool.pick"),
                  text("desktop.viewer.tool.ocr"),      text("desktop.viewer.tool.annotate"),
                  text("desktop.viewer.tool.copy"),     text("desktop.viewer.tool.revealInFinder"),
                  text("desktop.viewer.dock.saveAs"),   text("desktop.viewer.dock.compressFolder")};
  // missing.png has a raster name but no document, so it gets the same rows as the video: copying
  // the file rather than the picture, and no compression or tools.
  const struct {
    const char* name;
    QStringList rows;
  } cases[] = {
      {"a.png", rasterRows},
      {"b.svg", QStringList{text("desktop.viewer.tool.copy")} + tail},
      {"c.mp4", QStringList{text("desktop.viewer.tool.copyFile")} + tail},
      {"missing.png", QStringList{text("desktop.viewer.tool.copyFile")} + tail},
  };
  for (const auto& c : cases) {
    Services services;
    ViewerState state(sequenceOf({c.name}), services.make());
    ViewerMorePanel panel(&state, {});
    EXPECT_EQ(panel.rowTitles(), c.rows) << c.name;
  }
  // Translation and background removal when they can run; the panel follows the state while open.
  Services services;
  services.translationReady = true;
  ViewerState state(sequenceOf({"c.mp4", "a.png"}), services.make());
  // The callback in the third argument says that background removal can run; translation gets its
  // answer from the services.
  ViewerMorePanel panel(&state, {}, {{}, [] { return true; }});
  // Readiness alone is not enough: the current entry is the video, so the row stays away until
  // next() reaches a.png and the same panel rebuilds its rows.
  EXPECT_FALSE(panel.rowTitles().contains(text("desktop.viewer.tool.translate")));
  state.next();
  EXPECT_TRUE(panel.rowTitles().contains(text("desktop.viewer.tool.translate")));
  EXPECT_TRUE(panel.rowTitles().contains(text("desktop.viewer.tool.cutout")));
}

TEST(ViewerMorePanel, SaveAsRowsCollapseOnReopeningAndRowsCloseFirst) {
  Services services;
  ViewerState state(sequenceOf({"a.png"}), services.make());
  ImageViewerView root(
      &state, [](bool) {}, ViewerHostedViews::standard());
  root.resize(900, 600);
  // Looked up afresh on every use, because closing the root's panel discards it and a stored
  // pointer would dangle after reopening.
  const auto panel = [&] { return root.findChild<ViewerMorePanel*>(); };
  root.setShowMorePanel(true);
  ASSERT_TRUE(panel());
  panel()->row(text("desktop.viewer.dock.saveAs"))->click();
  EXPECT_TRUE(panel()->rowTitles().contains("WebP"));
  panel()->row(text("desktop.viewer.dock.saveAs"))->click();  // twice: collapsed, still open
  EXPECT_FALSE(panel()->rowTitles().contains("WebP"));
  panel()->row(text("desktop.viewer.dock.saveAs"))->click();
  root.setShowMorePanel(false);
  // Destroys the closed panel now, so that the next lookup finds the newly built one. Its rows
  // start collapsed because the expansion belongs to the panel and not to the state.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  root.setShowMorePanel(true);
  EXPECT_FALSE(panel()->rowTitles().contains("WebP"));

  panel()->row(text("desktop.viewer.dock.saveAs"))->click();
  panel()->row("WebP")->click();  // closes, then converts
  EXPECT_FALSE(root.showMorePanel());
  EXPECT_EQ(services.compressions.size(), 1u);

  // A tool that no part of the program provides: a warning, nothing opened.
  root.setShowMorePanel(true);
  panel()->row(text("desktop.viewer.tool.pick"))->click();
  EXPECT_FALSE(root.showMorePanel());
  EXPECT_FALSE(state.activeTool());
  // The warning is the only sign a user or maintainer gets of the missing tool, so the log is
  // checked for the tool's name too.
  EXPECT_TRUE(test::loggedText(test::programHome()).contains("预览器工具尚未提供: pick"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ViewerMorePanel, CompressFolderTargets) {
  for (const KVViewerContext context : {KVViewerContext::folder, KVViewerContext::multiSelect}) {
    Services services;
    KVViewerSequence sequence = sequenceOf({"a.png", "b.png"});
    sequence.context = context;
    ViewerState state(sequence, services.make());
    QList<QUrl> handed;
    state.onCompressFolder = [&](const QList<QUrl>& urls) { handed = urls; };
    bool closed = false;
    ViewerMorePanel panel(&state, [&] { closed = true; });
    panel.row(text("desktop.viewer.dock.compressFolder"))->click();
    EXPECT_TRUE(closed);
    // In the folder context the target is the folder holding the entries, /p, handed over as a
    // single URL. For a multiple selection it is the chosen files themselves, in their order.
    EXPECT_EQ(handed, context == KVViewerContext::folder ? QList<QUrl>{QUrl::fromLocalFile("/p")} : sequence.entries);
  }
}

TEST(ViewerDock, ShownOnlyWhileComparingWithAResult) {
  Services services;
  ViewerState state(sequenceOf({"a.png"}), services.make());
  ViewerDock dock(&state);
  EXPECT_FALSE(dock.barShown());
  // An empty size hint keeps a layout from reserving room for a dock that has no bar to show.
  EXPECT_EQ(dock.sizeHint(), QSize(0, 0));
  state.compress();
  EXPECT_FALSE(dock.barShown());  // compressing
  services.compressions[0](resultOf(2'000'000, 500'000));
  EXPECT_TRUE(dock.barShown());
  // Units are steps of 1024 with one decimal: 2,000,000 / 1,048,576 = 1.907 gives 1.9 MB, and
  // 500,000 / 1024 = 488.28 gives 488.3 KB.
  EXPECT_EQ(dock.sizesText(), QStringLiteral("1.9 MB → 488.3 KB"));
  for (ViewerDockSegment* segment : dock.segments())
    EXPECT_EQ(segment->selectedSegment(), segment->view() == KVViewerCompareView::compare);
  dock.segments()[2]->click();
  EXPECT_EQ(state.compareView(), KVViewerCompareView::compressed);
  // Goes straight to the services' downloads folder, without a dialog.
  dock.downloadButton()->click();
  EXPECT_EQ(services.savedInto, std::vector<QUrl>{QUrl::fromLocalFile("/home/u/Downloads")});
  // The click must return while the menu is open: a menu running its own event loop would block
  // the test here, before its actions could be read.
  dock.saveAsButton()->click();  // the menu: keep the result's format, then the conversions
  QStringList items;
  for (QAction* action : dock.saveAsMenu()->actions()) items.append(action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(items,
            (QStringList{l10n::localizedString("desktop.viewer.format.keep", {"PNG"}), "-", "PNG", "JPEG", "WebP"}));
  dock.saveAsMenu()->close();
  // Narrower than its row, the bar keeps the row whole and scrolls it; wide, it stops at 860.
  dock.resize(300, ViewerDock::kHeight);
  EXPECT_EQ(dock.barRect().width(), 300);
  EXPECT_EQ(dock.saveButton()->width(), dock.saveButton()->sizeHint().width());
  // An angle delta of -240 is two wheel notches of 120 downwards, with no horizontal part: a plain
  // vertical wheel must move the row sideways.
  QWheelEvent wheel(QPointF(10, 10), dock.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // The button's parent is the row and the row's parent is the scrolling viewport. sendEvent does
  // no hit testing, so the event has to be addressed to the viewport directly.
  QWidget* viewport = dock.saveButton()->parentWidget()->parentWidget();
  QCoreApplication::sendEvent(viewport, &wheel);
  // Together the two bounds say that the row's left edge has moved past the bar's left edge, but
  // not by a runaway distance.
  EXPECT_GT(dock.saveButton()->parentWidget()->mapTo(&dock, QPoint()).x(), -1000);
  EXPECT_LT(dock.saveButton()->parentWidget()->mapTo(&dock, QPoint()).x(), dock.barRect().x());
  dock.resize(2000, ViewerDock::kHeight);
  EXPECT_LE(dock.barRect().width(), ViewerDock::kMaxWidth);
  dock.discardButton()->click();
  EXPECT_EQ(state.mode(), KVViewerMode::viewing);
  EXPECT_FALSE(dock.barShown());
}

TEST(ViewerCompareStage, BadgeFormAndSpring) {
  // 1,000,000 to 700,000 saves 30 percent. 1000 to 996 saves 0.4, which comes to 0 whole percent
  // and so is no saving. Zero sizes must not lead to a division by zero, and the last case shows
  // that didCompress = false outweighs smaller sizes.
  const struct {
    KVViewerCompressResult result;
    bool saving;
  } cases[] = {{resultOf(1'000'000, 700'000), true},
               {resultOf(1000, 996), false},
               {resultOf(0, 0), false},
               {resultOf(1'000'000, 700'000, false), false}};
  for (const auto& c : cases) {
    ViewerSavingHero hero(c.result);
    EXPECT_EQ(hero.savingForm(), c.saving);
    EXPECT_EQ(hero.text(), c.saving ? l10n::localizedString("desktop.viewer.saving.percent", {"30"})
                                    : text("desktop.viewer.saving.optimal"));
  }
  // The spring starts at rest, overshoots and settles at 1.
  EXPECT_EQ(ViewerCompareStage::springValue(0), 0.0);
  // Samples the first second in steps of 0.01; a peak above 1 proves the overshoot. By 0.9 the
  // value has to be back within 0.02 of its rest position.
  double peak = 0;
  for (double t = 0; t < 1.0; t += 0.01) peak = std::max(peak, ViewerCompareStage::springValue(t));
  EXPECT_GT(peak, 1.0);
  EXPECT_NEAR(ViewerCompareStage::springValue(0.9), 1.0, 0.02);

  // The stage follows the compare view; a missing compressed picture shows the original.
  Services services;
  ViewerState state(sequenceOf({"a.png"}), services.make());
  state.compress();
  services.compressions[0](resultOf(100, 50));
  // Built after the compression has finished, when the state is already comparing, so the stage
  // must take up the current view at construction instead of waiting for a change.
  ViewerCompareStage stage(&state);
  stage.resize(600, 400);
  EXPECT_TRUE(stage.slider() && !stage.slider()->isHidden());
  state.setCompareView(KVViewerCompareView::original);
  EXPECT_TRUE(stage.slider()->isHidden());
  EXPECT_EQ(stage.labelledImage()->label(), text("desktop.viewer.compare.original"));
  // The single-picture view is reused for both sides, so its label must change along with the
  // compare view.
  state.setCompareView(KVViewerCompareView::compressed);
  EXPECT_EQ(stage.labelledImage()->label(), text("desktop.viewer.compare.compressed"));
}

}  // namespace
}  // namespace kelvane
