// The viewer window's keys on two windows of the X display of scripts/x11-session: only the active
// window answers, zoom keys stop at the limits, arrows step through the comparison and stop at its
// ends, Escape backs out of what is open before it closes the window, and keys the window does not
// use pass on.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include "desktop_testing.h"
#include "image_canvas_view.h"
#include "image_viewer_window_controller.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

// Initialising this constant registers the application before main runs any test; the value itself
// is not read afterwards.
const bool kApplication = test::addApplicationEnvironment<QApplication>("viewer-keys-x11-test");

using test::waitUntil;

// Builds a document without touching the disk. The kind follows the end of the file name, so
// /p/aclip.mp4 becomes a video and /p/aa.png a raster picture; both carry the same 800 by 600
// image.
std::shared_ptr<const ViewerDocument> fakeDocument(const QUrl& url) {
  auto doc = std::make_shared<ViewerDocument>();
  doc->url = url;
  doc->mediaKind = url.fileName().endsWith(".mp4") ? KVViewerMediaKind::video : KVViewerMediaKind::rasterImage;
  doc->image = QImage(800, 600, QImage::Format_RGB32);
  doc->image.fill(QColor(90, 140, 200));
  doc->pixelWidth = doc->uprightWidth = 800;
  doc->pixelHeight = doc->uprightHeight = 600;
  return doc;
}

// Loads and compressions that finish on the next turn of the event loop.
ViewerServices fakeServices() {
  ViewerServices services;
  services.load = [](const QUrl& url, std::function<void(KVViewerLoaded)> done) {
    // The result is queued rather than delivered inside the call, so a caller sees the loading
    // state first. The lambda outlives this call and therefore holds the URL and the callback by
    // value. The null second member means that no scaled copies come with the document.
    QTimer::singleShot(0, qApp, [url, done] { done({fakeDocument(url), nullptr}); });
  };
  services.scheduler = &Scheduler::system();
  services.compress = [](const QUrl& url, KVOutputFormat, std::function<void(KVViewerCompressResult)> done) {
    // The result names its source but holds no compressed bytes, which is enough to bring the
    // window into comparing.
    KVViewerCompressResult result;
    result.sourceURL = url;
    QTimer::singleShot(0, qApp, [done, result] { done(result); });
  };
  return services;
}

// The prefix goes straight in front of the file name: "a" with "clip.mp4" gives /p/aa.png,
// /p/ab.png and /p/aclip.mp4. Valid indexes are therefore 0 to 2, and different prefixes keep the
// files of two windows apart.
QList<QUrl> entries(const QString& prefix, const QString& last = QStringLiteral("c.png")) {
  return {QUrl::fromLocalFile("/p/" + prefix + "a.png"), QUrl::fromLocalFile("/p/" + prefix + "b.png"),
          QUrl::fromLocalFile("/p/" + prefix + last)};
}

// Hands the key directly to the root view, past focus and event delivery, and returns whether the
// view used it. A key that is used still takes effect, so a call can change the state as well as
// report on it.
bool handled(ImageViewerWindowController& viewer, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const QKeyEvent event(QEvent::KeyPress, key, modifiers);
  return viewer.rootView()->handleKey(event);
}

class ViewerKeysX11Test : public ::testing::Test {
 protected:
  // Starts at the first entry and returns once the window is exposed and its document has arrived,
  // because zoom and tools need a loaded picture. It fills a slot instead of returning the viewer
  // because ASSERT macros need a void function.
  void open(std::unique_ptr<ImageViewerWindowController>& slot, const QString& prefix,
            const QString& last = QStringLiteral("c.png")) {
    slot = std::make_unique<ImageViewerWindowController>(entries(prefix, last), 0, KVViewerContext::multiSelect,
                                                         nullptr, nullptr, fakeServices());
    slot->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(slot->window(), 60000));
    ASSERT_TRUE(waitUntil([&] { return slot->state()->document() != nullptr; }));
  }
  // xdotool waits for the window manager, but Qt learns of the change from its own X events, so
  // the second wait runs until Qt agrees. Keys sent earlier could still find the window inactive.
  void activate(ImageViewerWindowController& viewer) {
    ASSERT_TRUE(test::xdotool({"windowactivate", "--sync", QString::number(viewer.window()->winId())}));
    ASSERT_TRUE(waitUntil([&] { return viewer.window()->isActiveWindow(); }));
  }
  std::unique_ptr<ImageViewerWindowController> a_;
  std::unique_ptr<ImageViewerWindowController> b_;
};

TEST_F(ViewerKeysX11Test, OnlyTheActiveWindowAnswers) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open(a_, "a");
  open(b_, "b");
  activate(*a_);
  // QTest delivers a key to the given widget whether or not it is active, so b_ really receives
  // this one and has to turn it down itself.
  QTest::keyClick(a_->window(), Qt::Key_Right);
  QTest::keyClick(b_->window(), Qt::Key_Right);
  EXPECT_EQ(a_->state()->sequence().index, 1);
  EXPECT_EQ(b_->state()->sequence().index, 0);

  activate(*b_);
  // The same check with the roles swapped, and with the keys arriving at the canvas instead of the
  // window: a_ stays at 1 and b_ moves from 0 to 1.
  QTest::keyClick(a_->rootView()->canvas(), Qt::Key_Right);
  QTest::keyClick(b_->rootView()->canvas(), Qt::Key_Right);
  EXPECT_EQ(a_->state()->sequence().index, 1);
  EXPECT_EQ(b_->state()->sequence().index, 1);

  // Ctrl+= at 400 stays at 400; Ctrl+- goes down by 25; Ctrl+0 fits.
  ASSERT_TRUE(waitUntil([&] { return b_->state()->document() != nullptr; }));
  // The arrow above started a new load, and setZoom does nothing until a still picture is there,
  // hence the wait before it.
  b_->state()->setZoom(400);
  QTest::keyClick(b_->window(), Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(b_->state()->zoomPct(), 400);
  QTest::keyClick(b_->window(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(b_->state()->zoomPct(), 375);
  QTest::keyClick(b_->window(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_TRUE(b_->state()->fitMode());
  // Fitting also puts the percentage back, here from 375 to 100.
  EXPECT_EQ(b_->state()->zoomPct(), 100);
  // Characters are compared exactly: Ctrl+Shift+C and Ctrl+Shift+K are other keys.
  EXPECT_FALSE(handled(*b_, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_FALSE(handled(*b_, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_FALSE(handled(*b_, Qt::Key_Q, Qt::ControlModifier));
}

// The program puts a command on Ctrl+0 in every window; the viewer's own Ctrl+0 (fit) wins in it.
TEST_F(ViewerKeysX11Test, CtrlZeroFitsEvenWhereTheWindowCarriesACommandOnIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open(a_, "a");
  // The action is a child of the window but lives on the stack. It is destroyed at the end of the
  // test, before the fixture drops the window, so the window never deletes it.
  QAction command(a_->window());
  command.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
  command.setShortcutContext(Qt::WindowShortcut);
  a_->window()->addAction(&command);
  bool commandTriggered = false;
  QObject::connect(&command, &QAction::triggered, [&] { commandTriggered = true; });
  activate(*a_);
  // These keys travel through the X server and so meet Qt's shortcut matching, which a direct call
  // to handleKey would skip. Zooming in first leaves fit mode; otherwise the wait after Ctrl+0
  // would succeed without the key doing anything.
  ASSERT_TRUE(test::xdotool({"key", "ctrl+equal"}));
  ASSERT_TRUE(waitUntil([&] { return !a_->state()->fitMode(); }));
  ASSERT_TRUE(test::xdotool({"key", "ctrl+0"}));
  ASSERT_TRUE(waitUntil([&] { return a_->state()->fitMode(); }));
  EXPECT_EQ(a_->state()->zoomPct(), 100);
  EXPECT_TRUE(test::saveWindowScreenshot(a_->window(), "viewer-keys", "ctrl0-fits"));
  EXPECT_FALSE(commandTriggered);
}

TEST_F(ViewerKeysX11Test, ComparingArrowsStopAtTheEndsAndEscapeBacksOutStepByStep) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open(a_, "a");
  activate(*a_);
  ViewerState* state = a_->state();
  // The compression finishes on a later turn of the event loop, so comparing has to be waited for.
  QTest::keyClick(a_->window(), Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return state->mode() == KVViewerMode::comparing; }));
  EXPECT_TRUE(a_->rootView()->chromeVisible());  // comparing pins the chrome

  QTest::keyClick(a_->window(), Qt::Key_Right);
  EXPECT_EQ(state->compareView(), KVViewerCompareView::compressed);
  QTest::keyClick(a_->window(), Qt::Key_Right);
  EXPECT_EQ(state->compareView(), KVViewerCompareView::compressed);
  // From compressed, the first press reaches the side by side view and the second the original;
  // the third shows that the view stops there.
  QTest::keyClick(a_->window(), Qt::Key_Left);
  QTest::keyClick(a_->window(), Qt::Key_Left);
  QTest::keyClick(a_->window(), Qt::Key_Left);
  EXPECT_EQ(state->compareView(), KVViewerCompareView::original);
  EXPECT_EQ(state->sequence().index, 0);  // the arrows did not move through the files
  EXPECT_FALSE(handled(*a_, Qt::Key_Equal, Qt::ControlModifier));
  EXPECT_FALSE(handled(*a_, Qt::Key_0, Qt::ControlModifier));

  // Escape: the more panel, then comparing, then the information panel, then the window.
  a_->rootView()->setShowMorePanel(true);
  QTest::keyClick(a_->window(), Qt::Key_Escape);
  EXPECT_FALSE(a_->rootView()->showMorePanel());
  EXPECT_EQ(state->mode(), KVViewerMode::comparing);
  QTest::keyClick(a_->window(), Qt::Key_Escape);
  EXPECT_EQ(state->mode(), KVViewerMode::viewing);
  QTest::keyClick(a_->window(), Qt::Key_I);
  EXPECT_TRUE(state->showInfo());
  // A tool and the information panel are now both open, so the next Escape shows which one goes
  // first: the tool closes and the panel stays.
  state->setActiveTool(KVViewerTool::pick);
  EXPECT_FALSE(handled(*a_, Qt::Key_I));  // a tool is open
  QTest::keyClick(a_->window(), Qt::Key_Escape);
  EXPECT_FALSE(state->activeTool());
  EXPECT_TRUE(state->showInfo());
  QTest::keyClick(a_->window(), Qt::Key_Escape);
  EXPECT_FALSE(state->showInfo());
  EXPECT_TRUE(a_->window()->isVisible());
  QTest::keyClick(a_->window(), Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return !a_->window()->isVisible(); }));
}

TEST_F(ViewerKeysX11Test, SpaceFitsAStillPictureAndLeavesAVideoAlone) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open(a_, "a", QStringLiteral("clip.mp4"));
  activate(*a_);
  ViewerState* state = a_->state();
  state->setZoom(250);
  EXPECT_TRUE(handled(*a_, Qt::Key_Space));
  EXPECT_TRUE(state->fitMode());
  state->go(2);
  // Checking the kind as well as the pointer makes sure the document is the video and not the
  // picture shown before.
  ASSERT_TRUE(waitUntil([&] { return state->document() && state->document()->mediaKind == KVViewerMediaKind::video; }));
  EXPECT_FALSE(handled(*a_, Qt::Key_Space));
  EXPECT_FALSE(handled(*a_, Qt::Key_K, Qt::ControlModifier));  // no raster picture
  // Arrows still move through the files from a video, here from index 2 to 1.
  EXPECT_TRUE(handled(*a_, Qt::Key_Left));
  EXPECT_EQ(state->sequence().index, 1);
}

}  // namespace
}  // namespace kelvane
