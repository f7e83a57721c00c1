// The capture overlays on a real X server (scripts/x11-session: Xvfb with openbox): the overlay is
// an override-redirect window with the screen's geometry, a drag with xdotool frames and confirms,
// Escape closes it; in full mode it shows the desktop it froze pixel for pixel; a window picked in
// window mode is re-captured whole where another window covers it, with and without a compositing
// manager; a window picked for a recording is made the active window before the recording begins;
// an overlay window kept from one capture shows the next one's picture, and goes after its idle time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "desktop_testing.h"
#include "overlay_window.h"
#include "screen_capture.h"
#include "screenshot_controller.h"
#include "x11_clients.h"

namespace kelvane {
namespace {

QString run(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

class OverlayX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xwininfo", "xdotool", "import");
    test::programHome();
    KVScreenCapture::useBackend(nullptr);
    ScreenshotControllerServices services = ScreenshotControllerServices::live();
    services.handleAction = [](KVOverlayModel&, ScreenshotAction) {};
    controller_ = std::make_unique<ScreenshotController>(services);
  }
  void TearDown() override {
    controller_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  KVOverlayWindow* overlayWindow(int i) {
    auto* surface = dynamic_cast<KVOverlayWindowSurface*>(controller_->overlays().at(i).surface.get());
    return surface ? surface->window() : nullptr;
  }

  std::unique_ptr<ScreenshotController> controller_;
};

TEST_F(OverlayX11Test, RegionOverlayFramesWithADragAndClosesOnEscape) {
  controller_->start(KVCaptureMode::region);
  ASSERT_FALSE(controller_->overlays().empty());
  KVOverlayWindow* window = overlayWindow(0);
  ASSERT_TRUE(window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
  const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())});
  EXPECT_TRUE(info.contains(QStringLiteral("Override Redirect State: yes"))) << info.toStdString();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_TRUE(info.contains(QStringLiteral("Width: %1").arg(screen.width()))) << info.toStdString();

  KVOverlayModel& model = *controller_->overlays()[0].model;
  ASSERT_TRUE(test::xdotool(
      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("100"), QStringLiteral("100")}));
  ASSERT_TRUE(test::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
  ASSERT_TRUE(test::xdotool(
      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("200"), QStringLiteral("180")}));
  ASSERT_TRUE(test::xdotool(
      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("300"), QStringLiteral("250")}));
  ASSERT_TRUE(test::waitUntil([&] { return model.selection() == QRectF(100, 100, 200, 150); }, 5000));
  window->repaint();
  test::saveWindowScreenshot(window, QStringLiteral("capture-overlay"), QStringLiteral("x11-region-drag"));
  ASSERT_TRUE(test::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return model.subState() == KVOverlayModel::SubState::annotating; }, 5000));

  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty(); }, 5000));
  EXPECT_FALSE(controller_->busy());
}

TEST_F(OverlayX11Test, FullModeOverlayShowsTheFrozenDesktop) {
  controller_->start(KVCaptureMode::full);
  ASSERT_FALSE(controller_->overlays().empty());
  KVOverlayWindow* window = overlayWindow(0);
  ASSERT_TRUE(window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
  QTest::qWait(200);
  const QString dump = test::screenshotPath(QStringLiteral("capture-overlay"), QStringLiteral("x11-full-root"));
  ASSERT_TRUE(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dump}) ==
              0);
  const QImage root = QImage(dump).convertToFormat(QImage::Format_RGB32);
  const QImage frozen = controller_->overlays()[0].model->captured.image.convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(root.isNull());
  // Every row between the mode bar and the hint is the frozen picture, pixel for pixel.
  const int top = int(0.05 * root.height()) + 60, bottom = int(0.9 * root.height()) - 10;
  const int right = int(0.9 * root.width());  // left of the display label
  int differing = 0;
  QPoint first(-1, -1);
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < right; ++x)
      if (root.pixel(x, y) != frozen.pixel(x, y) && differing++ == 0) first = QPoint(x, y);
  EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y() << " root " << std::hex
                          << (first.x() >= 0 ? root.pixel(first) : 0) << " frozen "
                          << (first.x() >= 0 ? frozen.pixel(first) : 0);
  frozen.save(test::screenshotPath(QStringLiteral("capture-overlay"), QStringLiteral("x11-full-frozen")));
}

// The part of `image` at `at` of `size`, compared with `expected`: the number of pixels that differ.
int differingPixels(const QImage& image, QPoint at, const QImage& expected) {
  const QImage part = image.copy(QRect(at, expected.size())).convertToFormat(QImage::Format_RGB32);
  const QImage want = expected.convertToFormat(QImage::Format_RGB32);
  int differing = 0;
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x) differing += part.pixel(x, y) != want.pixel(x, y);
  return differing;
}

// Moves the pointer and waits until it is there (xdotool's --sync never returns when it already
// is). A pointer that is there already is moved off and back, so that the window under it hears.
bool movePointer(QPoint to) {
  if (QCursor::pos() == to && !movePointer(to + QPoint(8, 8))) return false;
  return test::xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())}) &&
         test::waitUntil([&] { return QCursor::pos() == to; }, 5000);
}

using test::Compositor;

// An xlogo whose right half an xterm covers; its client area as ImageMagick read it uncovered.
struct HalfCoveredLogo {
  x11_clients::Client logo{QStringLiteral("xlogo"),
                           QStringLiteral("XLogo"),
                           {QStringLiteral("-geometry"), QStringLiteral("300x300+200+150")}};
  // Started once the logo has been read uncovered.
  std::optional<x11_clients::Client> term;
  std::uint32_t logoWindow = 0;
  std::uint32_t termWindow = 0;
  QPoint logoOrigin;
  QImage uncovered;

  // False when the windows could not be set up.
  bool arrange(const QString& dumpName) {
    logoWindow = logo.window();
    if (logoWindow == 0) return false;
    const QString id = QString::number(logoWindow);
    test::xdotool(
        {QStringLiteral("windowmove"), QStringLiteral("--sync"), id, QStringLiteral("200"), QStringLiteral("150")});
    test::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    QTest::qWait(300);
    logoOrigin = x11_clients::clientOrigin(logoWindow);
    const QString dump = test::screenshotPath(QStringLiteral("capture-overlay"), dumpName);
    if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), id, dump}) != 0) return false;
    uncovered = QImage(dump);
    term.emplace(QStringLiteral("xterm"), QStringLiteral("XTerm"),
                 QStringList{QStringLiteral("-geometry"), QStringLiteral("40x30+400+100")});
    termWindow = term->window();
    if (termWindow == 0 || uncovered.isNull()) return false;
    test::xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(termWindow),
                   QString::number(logoOrigin.x() + 150), QString::number(logoOrigin.y() - 60)});
    test::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(termWindow)});
    QTest::qWait(300);
    return true;
  }
};

class WindowRecaptureX11Test : public OverlayX11Test, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowRecaptureX11Test, PickedWindowIsRecapturedWholeUnderTheWindowOverIt) {
  KELVANE_REQUIRE_TOOLS("xlogo", "xterm", "wmctrl", "xcompmgr", "xprop");
  const bool composited = GetParam();
  std::optional<Compositor> compositor;
  if (composited) {
    compositor.emplace();
    ASSERT_TRUE(compositor->running());
  }
  const QString name = composited ? QStringLiteral("x11-window-composited") : QStringLiteral("x11-window-plain");
  HalfCoveredLogo scene;
  ASSERT_TRUE(scene.arrange(name + QStringLiteral("-uncovered")));

  controller_->start(KVCaptureMode::window);
  ASSERT_FALSE(controller_->overlays().empty());
  KVOverlayWindow* window = overlayWindow(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
  KVOverlayModel& model = *controller_->overlays()[0].model;
  // Before the pick the frozen picture shows the xterm over the logo's right half.
  ASSERT_GT(differingPixels(model.captured.image, scene.logoOrigin, scene.uncovered), 1000);

  const QPoint visible = scene.logoOrigin + QPoint(60, 150);
  ASSERT_TRUE(movePointer(visible));
  ASSERT_TRUE(test::waitUntil([&] { return model.hoveredWindowID() == scene.logoWindow; }, 5000));
  window->repaint();
  test::saveWindowScreenshot(window, QStringLiteral("capture-overlay"), name + QStringLiteral("-hover"));
  ASSERT_TRUE(test::xdotool({QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return model.subState() == KVOverlayModel::SubState::annotating; }, 5000));

  // The whole logo, the covered half too, pixel for pixel as it was uncovered.
  EXPECT_EQ(differingPixels(model.captured.image, scene.logoOrigin, scene.uncovered), 0);
  window->repaint();
  test::saveWindowScreenshot(window, QStringLiteral("capture-overlay"), name + QStringLiteral("-picked"));
  model.captured.image.save(test::screenshotPath(QStringLiteral("capture-overlay"), name + QStringLiteral("-frozen")));
  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty(); }, 5000));

  // Nothing to read of a window that is minimised or gone: the caller crops the display instead.
  EXPECT_TRUE(KVScreenCapture::captureWindow(0x7FFFFFF0u).isNull());
  ASSERT_TRUE(x11_clients::minimize(scene.logoWindow));
  EXPECT_TRUE(KVScreenCapture::captureWindow(scene.logoWindow).isNull());
}

INSTANTIATE_TEST_SUITE_P(Compositing, WindowRecaptureX11Test, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& composited) {
                           return composited.param ? "WithCompositor" : "WithoutCompositor";
                         });

// A recording that only notes what it was asked to record.
class NotedRecording : public KVRecordingService {
 public:
  bool idle() const override { return true; }
  void begin(const KVRecordTarget& target) override { targets.push_back(target); }
  std::vector<KVRecordTarget> targets;
};

TEST_F(OverlayX11Test, WindowPickedForRecordingBecomesTheActiveWindowFirst) {
  KELVANE_REQUIRE_TOOLS("xlogo", "xterm", "wmctrl");
  HalfCoveredLogo scene;
  ASSERT_TRUE(scene.arrange(QStringLiteral("x11-record-uncovered")));
  NotedRecording recording;
  controller_->services().recording = &recording;

  controller_->start(KVCaptureMode::window, /*record=*/true);
  ASSERT_FALSE(controller_->overlays().empty());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(overlayWindow(0), 60000));
  KVOverlayModel& model = *controller_->overlays()[0].model;
  const QPoint visible = scene.logoOrigin + QPoint(60, 150);
  ASSERT_TRUE(movePointer(visible));
  ASSERT_TRUE(test::waitUntil([&] { return model.hoveredWindowID() == scene.logoWindow; }, 5000));
  ASSERT_TRUE(test::xdotool({QStringLiteral("click"), QStringLiteral("1")}));

  // The overlays go at once; the recording waits for the raise.
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty(); }, 5000));
  ASSERT_TRUE(test::waitUntil([&] { return !recording.targets.empty(); }, 5000));
  EXPECT_FALSE(controller_->busy());
  const auto* target = std::get_if<KVRecordTarget::Window>(&recording.targets.front().kind);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->id, scene.logoWindow);
  EXPECT_TRUE(test::waitUntil([&] {
    return x11_clients::output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed().toUInt() ==
           scene.logoWindow;
  }));
}

// The overlays' windows from a pool of the test's own, whose idle time passes on a virtual clock.
// Each capture's overlay gets a child from the canvas factory, named for the capture.
class KeptOverlayX11Test : public OverlayX11Test {
 protected:
  void SetUp() override {
    OverlayX11Test::SetUp();
    if (IsSkipped()) return;
    controller_->services().makeSurface = [this](KVOverlayModel& model) -> std::unique_ptr<KVOverlaySurface> {
      return std::make_unique<KVOverlayWindowSurface>(model, model.captured.screen->geometry(), &pool_);
    };
    savedFactory_ = KVOverlayWindow::annotationCanvasFactory;
    KVOverlayWindow::annotationCanvasFactory = [this](KVOverlayModel&, KVOverlayWindow& window) {
      auto* mark = new QWidget(&window);
      mark->setObjectName(QStringLiteral("capture-%1").arg(++captures_));
    };
  }
  void TearDown() override {
    OverlayX11Test::TearDown();
    KVOverlayWindow::annotationCanvasFactory = savedFactory_;
    pool_.releaseAll();
  }

  // The names of the window's children that are not waiting to be deleted.
  static QStringList marks(QWidget* window) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList names;
    for (QObject* child : window->children()) names << child->objectName();
    return names;
  }

  // The root window as ImageMagick reads it.
  static QImage rootDump(const QString& name) {
    const QString dump = test::screenshotPath(QStringLiteral("capture-overlay"), name);
    if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dump}) != 0)
      return {};
    return QImage(dump).convertToFormat(QImage::Format_RGB32);
  }

  // The pixels of `root` that differ from `frozen` between the mode bar and the hint, left of the
  // display label.
  static int differing(const QImage& root, const QImage& frozen) {
    const QImage want = frozen.convertToFormat(QImage::Format_RGB32);
    if (root.size() != want.size()) return -1;
    const int top = int(0.05 * root.height()) + 60, bottom = int(0.9 * root.height()) - 10;
    int count = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < int(0.9 * root.width()); ++x) count += root.pixel(x, y) != want.pixel(x, y);
    return count;
  }

  VirtualClock clock_{WallTime{}};
  KVOverlayWindowPool pool_{clock_};
  int captures_ = 0;
  std::function<void(KVOverlayModel&, KVOverlayWindow&)> savedFactory_;
};

TEST_F(KeptOverlayX11Test, KeptWindowShowsTheNextCaptureAndGoesAfterItsIdleTime) {
  KELVANE_REQUIRE_TOOLS("xsetroot");
  using std::chrono_literals::operator""ms;
  ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#2D6A8F")}), 0);
  controller_->start(KVCaptureMode::full);
  const QPointer<KVOverlayWindow> window = overlayWindow(0);
  ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window, 60000));
  const QImage first = controller_->overlays()[0].model->captured.image.copy();
  const WId id = window->winId();
  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty(); }, 5000));

  // Kept hidden, with nothing of its capture left on it.
  EXPECT_EQ(pool_.keptCount(), 1u);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(marks(window), QStringList());

  // Another desktop, captured just before the idle time runs out: the same window, painted whole
  // with the new picture.
  ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#C8553D")}), 0);
  clock_.advance(KVOverlayWindowPool::kIdle - 1ms);
  controller_->start(KVCaptureMode::full);
  ASSERT_EQ(overlayWindow(0), window.data());
  EXPECT_EQ(pool_.keptCount(), 0u);
  EXPECT_EQ(window->winId(), id);
  EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->geometry());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
  ASSERT_TRUE(test::waitUntil([&] { return window->painted(); }, 5000));
  QTest::qWait(200);
  const QImage second = controller_->overlays()[0].model->captured.image;
  ASSERT_EQ(second.size(), first.size());
  const QImage root = rootDump(QStringLiteral("x11-kept-root"));
  EXPECT_EQ(differing(root, second), 0);
  EXPECT_GT(differing(root, first), second.width() * second.height() / 2);
  EXPECT_EQ(marks(window), QStringList{QStringLiteral("capture-2")});
  controller_->closeAll();

  // The idle time starts again when the second capture ends; then the window and its X window go.
  clock_.advance(KVOverlayWindowPool::kIdle - 1ms);
  EXPECT_TRUE(window);
  EXPECT_EQ(pool_.keptCount(), 1u);
  clock_.advance(1ms);
  EXPECT_FALSE(window);
  EXPECT_EQ(pool_.keptCount(), 0u);
  EXPECT_TRUE(test::waitUntil(
      [&] {
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
        return info.waitForFinished(5000) && info.exitCode() != 0;
      },
      5000));
}

TEST_F(KeptOverlayX11Test, WindowOfAScrollingCaptureIsNotKept) {
  controller_->start(KVCaptureMode::region);
  const QPointer<KVOverlayWindow> window = overlayWindow(0);
  ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window, 60000));
  controller_->overlays()[0].model->setSubState(KVOverlayModel::SubState::scrolling);
  controller_->closeAll();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(pool_.keptCount(), 0u);
  EXPECT_FALSE(window);
}

const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-overlay-x11-test");

}  // namespace
}  // namespace kelvane
