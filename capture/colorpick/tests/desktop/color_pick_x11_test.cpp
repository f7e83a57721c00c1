// The colour pickers on a real X server (scripts/x11-session) as a user drives them, over a window
// of colour patches: Alt+Shift+P opens the picker with the loupe near a corner and its badge above
// the circle, the arrow keys move the pointer one pixel at a time, a click copies the colour under
// the pointer (read back with xclip and checked against ImageMagick's reading of a dump of the
// screen) and the picker closes with the pointer visible again. Inside a capture, C starts picking
// over the frozen picture, a click copies and the overlay is back to annotating as it was.
#include <gtest/gtest.h>
#include <QPointer>

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "color_pick_controller.h"
#include "desktop_readback.h"
#include "desktop_testing.h"
#include "global_hotkey.h"
#include "overlay_window.h"
#include "screenshot_controller.h"

namespace kelvane {
namespace {

// No two patches share a colour, so a hex text names the patch it came from. The first one,
// #0A0BAB, has two channels below 16 and so also needs zero padding.
const QColor kPatches[] = {QColor(10, 11, 171), QColor(255, 0, 0), QColor(52, 168, 83), QColor(241, 196, 15)};
// The patches cover columns 0–149, 150–299, 300–449 and 450–599 of the window; the tests work out
// their pointer targets from this.
constexpr int kPatchWidth = 150;
const QString kTopic = QStringLiteral("colorpick");

class PatchWindow : public QWidget {
 public:
  PatchWindow() { setFixedSize(kPatchWidth * 4, 220); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (int i = 0; i < 4; ++i) p.fillRect(i * kPatchWidth, 0, kPatchWidth, height(), kPatches[i]);
  }
};

// With --sync xdotool returns after the pointer has moved, so a step that follows can rely on the
// new position.
bool moveTo(QPoint p) {
  return test::xdotool(
      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y())});
}

// True when the pointer the X server shows has any visible pixel.
bool cursorVisible() {
  // xcb_connect gives a connection object even when it fails, hence the separate error check and
  // the disconnect on both paths.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool visible = false;
  if (xcb_connection_has_error(c) == 0) {
    // XFixes wants each client to announce its version before other requests; the reply itself is
    // not needed, only freed.
    free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    if (auto* image = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr)) {
      const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image);
      // The pixels are ARGB with alpha in the top byte, so a blank cursor is one whose alpha is 0
      // throughout.
      for (int i = 0; i < image->width * image->height; ++i)
        if ((pixels[i] >> 24) != 0) visible = true;
      free(image);
    }
  }
  xcb_disconnect(c);
  return visible;
}

// "#RRGGBB" of a pixel of a screen dump, as ImageMagick reads it.
QString dumpedPixel(const QString& dump, QPoint p) {
  // Six digits are kept because the text may carry more, such as alpha: FF0000FF becomes #FF0000.
  const QString hex = test::runServing(
      QStringLiteral("convert"), {dump, QStringLiteral("-format"),
                                  QStringLiteral("%[hex:p{%1,%2}]").arg(p.x()).arg(p.y()), QStringLiteral("info:")});
  return QLatin1Char('#') + hex.left(6).toUpper();
}

// Takes X key names, alone or as a chord: "Escape", "alt+shift+p".
bool key(const char* name) { return test::xdotool({QStringLiteral("key"), QString::fromLatin1(name)}); }

// Each test gets its own patch window and a dump of the desktop taken before any picker or overlay
// covers it. That dump is the reference for the colours picked later.
class ColorPickX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "xclip", "import", "convert");
    test::programHome();
    patches_.move(200, 200);
    patches_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&patches_, 60000));
    // An exposed window need not have its colours on the screen yet, and the dump below must
    // contain them.
    QTest::qWait(300);
    // Asked of the window, since move() places the frame and a window manager may put the contents
    // further in. The tests use this point as device pixels too, which holds at ratio 1.
    origin_ = patches_.mapToGlobal(QPoint(0, 0));
    dump_ = dir_.filePath(QStringLiteral("root.png"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dump_}),
              0);
  }

  PatchWindow patches_;
  QPoint origin_;
  // Removes the dump with itself, so it has to live as long as the fixture.
  QTemporaryDir dir_;
  QString dump_;
};

TEST_F(ColorPickX11Test, TheHotKeyOpensTheLoupeArrowsNudgeAndAClickCopiesThePixel) {
  KVGlobalHotKey registry(makeGlobalHotKeyBackend(), KVHotKeyServices::live());
  registry.registerAll();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The pointer goes 20 pixels from the left and bottom edges, while the loupe's centre is
  // expected 92 from both, 72 further in. At a height of 1080 that is pointer (20, 1060) and
  // centre (92, 988).
  ASSERT_TRUE(moveTo({20, screen.height() - 20}));
  ASSERT_TRUE(key("alt+shift+p"));
  // The hot key acts on the shared picker, so the test watches that one instead of building its
  // own.
  ColorPickController& picker = ColorPickController::shared();
  ASSERT_TRUE(test::waitUntil([&] {
    return !picker.overlays().empty() && picker.overlays()[0].panel->isVisible() &&
           picker.overlays()[0].content->loupe()->isVisible();
  }));
  ColorLoupePanel* panel = picker.overlays()[0].panel;
  ColorLoupeContentView* view = picker.overlays()[0].content;
  // Converted to QRectF first because QRect::center() rounds to whole pixels.
  EXPECT_EQ(QRectF(view->loupe()->geometry()).center(), QPointF(92, screen.height() - 92));
  EXPECT_TRUE(view->loupe()->badgeAbove);
  EXPECT_TRUE(test::waitUntil([] { return !cursorVisible(); }));
  QTest::qWait(200);
  EXPECT_TRUE(test::saveWindowScreenshot(panel, kTopic, QStringLiteral("loupe-corner")));

  // The last pixel column of the first patch; one step right is the second patch.
  const QPoint edge = origin_ + QPoint(kPatchWidth - 1, 110);
  ASSERT_TRUE(moveTo(edge));
  ASSERT_TRUE(test::waitUntil(
      [&] { return view->loupe()->sample && view->loupe()->sample->hex == QStringLiteral("#0A0BAB"); }));
  struct Step {
    const char* key;
    QPoint expected;
  };
  // The first four steps go round a square, and the fifth crosses into the red patch again:
  // columns 150, 150, 149, 149, 150. Each step waits for its absolute position before the next
  // key, so a lost key or a jump of two pixels shows at the step where it happens.
  for (const Step& s : {Step{"Right", edge + QPoint(1, 0)}, Step{"Down", edge + QPoint(1, 1)},
                        Step{"Left", edge + QPoint(0, 1)}, Step{"Up", edge}, Step{"Right", edge + QPoint(1, 0)}}) {
    ASSERT_TRUE(key(s.key));
    EXPECT_TRUE(test::waitUntil([&] { return test::pointerLocation() == s.expected; }, 3000)) << s.key;
    // The loupe follows to the middle of that pixel.
    EXPECT_TRUE(test::waitUntil([&] { return view->currentGlobal() == QPointF(s.expected) + QPointF(0.5, 0.5); }, 3000))
        << s.key;
  }
  EXPECT_EQ(view->loupe()->sample->hex, QStringLiteral("#FF0000"));
  QTest::qWait(150);
  EXPECT_TRUE(test::saveWindowScreenshot(panel, kTopic, QStringLiteral("loupe-nudged")));

  const QString expected = dumpedPixel(dump_, test::pointerLocation());
  // Checks the reference itself, so that a wrong dump or position cannot agree with an equally
  // wrong pick.
  EXPECT_EQ(expected, QStringLiteral("#FF0000"));
  ASSERT_TRUE(test::xdotool({QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return view->loupe()->flash == ColorLoupeView::Flash::copied; }));
  EXPECT_TRUE(test::saveWindowScreenshot(panel, kTopic, QStringLiteral("loupe-copied")));
  EXPECT_EQ(test::clipboardText(), expected);
  // The panel is deleted once it has closed.
  const QPointer<QWidget> shown(panel);
  ASSERT_TRUE(test::waitUntil([&] { return !picker.busy() && (!shown || !shown->isVisible()); }, 3000));
  ASSERT_TRUE(moveTo(edge + QPoint(5, 5)));
  EXPECT_TRUE(test::waitUntil(cursorVisible, 3000));
  // Carries out pending deleteLater() calls now, so that these widgets do not live on into the
  // next test.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ColorPickX11Test, InsideACaptureCPicksAColourAndReturnsToAnnotating) {
  installColorPicking();
  ScreenshotControllerServices services = ScreenshotControllerServices::live();
  // Overlay actions do nothing here; the other services stay live.
  services.handleAction = [](KVOverlayModel&, ScreenshotAction) {};
  ScreenshotController controller(services);
  controller.start(KVCaptureMode::region);
  ASSERT_EQ(controller.overlays().size(), 1u);
  auto* window = dynamic_cast<KVOverlayWindowSurface*>(controller.overlays()[0].surface.get())->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
  KVOverlayModel& model = *controller.overlays()[0].model;
  // The drag runs from 40 pixels outside the top left corner of the patches to 40 outside the
  // bottom right one, 680 by 300 in all, with a stop on the way so that the overlay sees movement
  // in between.
  ASSERT_TRUE(moveTo(origin_ - QPoint(40, 40)));
  ASSERT_TRUE(test::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
  ASSERT_TRUE(moveTo(origin_ + QPoint(200, 100)));
  ASSERT_TRUE(moveTo(origin_ + QPoint(kPatchWidth * 4 + 40, 260)));
  ASSERT_TRUE(test::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return model.subState() == KVOverlayModel::SubState::annotating; }));
  // No patch has this colour, so a pick that changed the annotation colour would show in the
  // comparison at the end.
  model.setColorHex(QStringLiteral("#2767D6"));
  model.setShapeLineWidth(6);
  const auto selection = model.selection();
  const QString colour = model.colorHex();
  const double width = model.shapeLineWidth();

  ASSERT_TRUE(key("c"));
  // Inside a capture the loupe view is a child of the overlay window, not in a panel of its own,
  // so it is looked up there once picking has begun.
  ASSERT_TRUE(test::waitUntil([&] { return model.colorPicking() && window->findChild<ColorLoupeContentView*>(); }));
  auto* view = window->findChild<ColorLoupeContentView*>();
  // Column 300 + 70 = 370 lies in the third patch, #34A853.
  const QPoint spot = origin_ + QPoint(kPatchWidth * 2 + 70, 80);
  ASSERT_TRUE(moveTo(spot));
  ASSERT_TRUE(test::waitUntil([&] { return view->loupe()->isVisible() && view->loupe()->sample; }));
  // The dump predates the overlay, so anything the overlay draws over the picture must not reach
  // the sample.
  const QString expected = dumpedPixel(dump_, spot);
  EXPECT_EQ(expected, QStringLiteral("#34A853"));
  EXPECT_EQ(view->loupe()->sample->hex, expected);
  EXPECT_TRUE(test::waitUntil([] { return !cursorVisible(); }));
  QTest::qWait(150);
  EXPECT_TRUE(test::saveWindowScreenshot(window, kTopic, QStringLiteral("capture-loupe")));
  ASSERT_TRUE(test::xdotool({QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return view->loupe()->flash == ColorLoupeView::Flash::copied; }));
  EXPECT_TRUE(test::saveWindowScreenshot(window, kTopic, QStringLiteral("capture-copied")));
  EXPECT_EQ(test::clipboardText(), expected);

  // Picking ends by itself after the copy; no further input is sent.
  ASSERT_TRUE(test::waitUntil([&] { return !model.colorPicking(); }, 3000));
  EXPECT_EQ(model.subState(), KVOverlayModel::SubState::annotating);
  EXPECT_EQ(model.selection(), selection);
  EXPECT_EQ(model.colorHex(), colour);
  EXPECT_EQ(model.shapeLineWidth(), width);
  // Neither the C key nor the click may leave an annotation behind.
  EXPECT_TRUE(model.items().empty());
  EXPECT_EQ(controller.overlays().size(), 1u);
  ASSERT_TRUE(moveTo(spot + QPoint(3, 3)));
  EXPECT_TRUE(test::waitUntil(cursorVisible, 3000));
  QTest::qWait(150);
  EXPECT_TRUE(test::saveWindowScreenshot(window, kTopic, QStringLiteral("capture-back-to-annotating")));
  // Sent only after picking has ended, so this Esc closes the capture and not the loupe.
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(test::waitUntil([&] { return controller.overlays().empty(); }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// Initialised before main runs, because the fixture holds a QWidget and needs the application to
// exist by the time it is constructed.
const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-color-pick-x11-test");

}  // namespace kelvane
