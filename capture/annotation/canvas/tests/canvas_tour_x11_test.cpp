// Annotating a real capture on an X server (scripts/x11-session), driven with xdotool: a region is
// framed, every tool draws on it (chosen by the overlay's digit keys; the highlight, which has no
// key, as the toolbar would set it), a Chinese text is typed, a callout gets a two-line note with
// its tail, a text is moved, Ctrl+Z and Ctrl+Shift+Z undo and redo, and Return copies: the image
// on the clipboard holds the annotations as the screen showed them. Once over a light and once
// over a dark desktop; each step is saved as the root window shows it, under
// build/screenshots/annotation-canvas/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QTest>

#include "anno_renderer.h"
#include "annotation_canvas.h"
#include "desktop_testing.h"
#include "overlay_window.h"
#include "screenshot_controller.h"
#include "screenshot_output.h"

namespace kelvane {
namespace {

// The desktop the capture shows: light or dark, named in every saved step.
QString gScheme = QStringLiteral("light");

QImage dumpRoot(const QString& step) {
  const QString name = gScheme + QLatin1Char('-') + step;
  QTest::qWait(200);
  const QString path = test::screenshotPath(QStringLiteral("annotation-canvas"), name);
  EXPECT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}), 0);
  return QImage(path);
}

bool xdo(const QStringList& arguments) { return test::xdotool(arguments); }

bool pointerTo(QPointF to) {
  const QPoint p = to.toPoint();
  return xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())}) &&
         test::waitUntil([&] { return QCursor::pos() == p; }, 5000);
}

bool dragWith(QPointF from, QPointF to) {
  if (!pointerTo(from) || !xdo({QStringLiteral("mousedown"), QStringLiteral("1")})) return false;
  for (int i = 1; i <= 6; ++i)
    if (!pointerTo(from + (to - from) * (i / 6.0))) return false;
  return xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
}

bool clickAt(QPointF at) { return pointerTo(at) && xdo({QStringLiteral("click"), QStringLiteral("1")}); }
bool key(const QString& keys) { return xdo({QStringLiteral("key"), keys}); }
// Types through xdotool. Characters outside the keyboard map get spare key codes first (with
// time for the program to read the new map), so each key press carries its character.
bool typeText(const QString& text) {
  QStringList keys;
  QStringList mapping;
  int spare = 200;
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      keys << (c == QLatin1Char(' ') ? QStringLiteral("space") : QString(c));
      continue;
    }
    const QString keysym = QStringLiteral("U%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    if (!mapping.contains(QStringLiteral("keycode %1 = %2").arg(spare - 1).arg(keysym)))
      mapping << QStringLiteral("keycode %1 = %2").arg(spare++).arg(keysym);
    keys << keysym;
  }
  for (const QString& line : mapping)
    if (QProcess::execute(QStringLiteral("xmodmap"), {QStringLiteral("-e"), line}) != 0) return false;
  if (!mapping.isEmpty()) QTest::qWait(500);
  return xdo(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + keys);
}

class CanvasTourX11 : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(CanvasTourX11, EveryToolTextCalloutMoveUndoAndCopy) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xmodmap", "import", "xsetroot", "xlogo", "xclip");
  test::programHome();
  KVScreenCapture::useBackend(nullptr);
  gScheme = QString::fromLatin1(GetParam().first);
  ASSERT_EQ(
      QProcess::execute(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QString::fromLatin1(GetParam().second)}),
      0);
  QProcess logo;
  logo.start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("300x300+420+260")});
  ASSERT_TRUE(logo.waitForStarted());
  QTest::qWait(800);
  ASSERT_TRUE(pointerTo(QPointF(1500, 900)));

  AnnotationCanvas::install();
  std::optional<QImage> copied;
  ScreenshotControllerServices services = ScreenshotControllerServices::live();
  ScreenshotController* controllerPointer = nullptr;
  services.handleAction = [&](KVOverlayModel& model, ScreenshotAction action) {
    if (action != ScreenshotAction::complete || !model.selection()) return;
    KVRenderInput input;
    input.image = model.captured.image;
    input.items = model.items();
    input.watermark = model.watermark();
    input.mosaicGrid = model.mosaicGridLookup();
    input.pointWidth = model.captured.pointSize.width();
    input.pointHeight = model.captured.pointSize.height();
    input.selection = *model.selection();
    input.scale = model.captured.scale;
    input.spotlightDim = model.spotlightDim();
    copied = renderAnnotatedImage(input);
    copyScreenshotToClipboard(*copied, {});
    if (controllerPointer) controllerPointer->closeAll();
  };
  auto owned = std::make_unique<ScreenshotController>(services);
  ScreenshotController& controller = *owned;
  controllerPointer = &controller;
  controller.start(KVCaptureMode::region);
  ASSERT_TRUE(test::waitUntil([&] { return !controller.overlays().empty(); }, 5000));
  auto* surface = dynamic_cast<KVOverlayWindowSurface*>(controller.overlays()[0].surface.get());
  ASSERT_TRUE(surface && QTest::qWaitForWindowExposed(surface->window(), 60000));
  KVOverlayModel& model = *controller.overlays()[0].model;

  const QRectF selection(300, 180, 900, 560);
  ASSERT_TRUE(dragWith(selection.topLeft(), selection.bottomRight()));
  ASSERT_TRUE(test::waitUntil([&] { return model.subState() == KVOverlayModel::SubState::annotating; }, 5000));
  const auto itemsReach = [&](std::size_t n) {
    return test::waitUntil([&] { return model.items().size() == n; }, 5000);
  };

  // Rectangle, ellipse, arrow and pen by their digit keys.
  ASSERT_TRUE(key(QStringLiteral("1")));
  ASSERT_TRUE(test::waitUntil([&] { return model.tool() == KVAnnoTool::rect; }, 5000));
  ASSERT_TRUE(dragWith({340, 220}, {520, 330}));
  ASSERT_TRUE(itemsReach(1));
  ASSERT_TRUE(key(QStringLiteral("2")));
  ASSERT_TRUE(dragWith({560, 220}, {720, 330}));
  ASSERT_TRUE(itemsReach(2));
  ASSERT_TRUE(key(QStringLiteral("3")));
  ASSERT_TRUE(dragWith({760, 330}, {900, 220}));
  ASSERT_TRUE(itemsReach(3));
  ASSERT_TRUE(key(QStringLiteral("4")));
  ASSERT_TRUE(dragWith({340, 420}, {500, 470}));
  ASSERT_TRUE(itemsReach(4));
  // The mosaic brush over the logo, and a highlight.
  ASSERT_TRUE(key(QStringLiteral("7")));
  ASSERT_TRUE(dragWith({460, 520}, {640, 560}));
  ASSERT_TRUE(itemsReach(5));
  model.setTool(KVAnnoTool::highlight);
  ASSERT_TRUE(dragWith({960, 220}, {1150, 330}));
  ASSERT_TRUE(itemsReach(6));
  dumpRoot(QStringLiteral("canvas-1-tools"));

  // A Chinese text typed into the inline editor.
  ASSERT_TRUE(key(QStringLiteral("5")));
  ASSERT_TRUE(test::waitUntil([&] { return model.tool() == KVAnnoTool::text; }, 5000));
  ASSERT_TRUE(clickAt({760, 420}));
  ASSERT_TRUE(test::waitUntil([&] { return model.textEditing(); }, 5000));
  ASSERT_TRUE(typeText(QStringLiteral("标注文字")));
  dumpRoot(QStringLiteral("canvas-2-typing"));
  ASSERT_TRUE(key(QStringLiteral("Return")));
  ASSERT_TRUE(itemsReach(7));
  EXPECT_EQ(model.items().back().text, QStringLiteral("标注文字"));

  // A callout with a two-line note.
  ASSERT_TRUE(key(QStringLiteral("6")));
  ASSERT_TRUE(test::waitUntil([&] { return model.tool() == KVAnnoTool::number; }, 5000));
  ASSERT_TRUE(clickAt({1000, 560}));
  ASSERT_TRUE(itemsReach(8));
  ASSERT_TRUE(typeText(QStringLiteral("第一步")));
  ASSERT_TRUE(key(QStringLiteral("shift+Return")));
  ASSERT_TRUE(typeText(QStringLiteral("then this")));
  dumpRoot(QStringLiteral("canvas-3-note"));
  ASSERT_TRUE(key(QStringLiteral("Return")));
  ASSERT_TRUE(test::waitUntil([&] { return model.items().back().note == QStringLiteral("第一步\nthen this"); }, 5000));

  // The text moved by a drag with the text tool.
  ASSERT_TRUE(key(QStringLiteral("5")));
  const KVAnnoItem text = model.items()[6];
  const QRectF box = textAnnotationBox(text);
  ASSERT_TRUE(dragWith(box.center(), box.center() + QPointF(40, 150)));
  ASSERT_TRUE(test::waitUntil([&] { return model.items()[6].position == text.position + QPointF(40, 150); }, 5000));
  dumpRoot(QStringLiteral("canvas-4-moved"));

  // Undo takes the move back, redo brings it again.
  ASSERT_TRUE(key(QStringLiteral("ctrl+z")));
  ASSERT_TRUE(test::waitUntil([&] { return model.items()[6].position == text.position; }, 5000));
  dumpRoot(QStringLiteral("canvas-5-undo"));
  ASSERT_TRUE(key(QStringLiteral("ctrl+shift+z")));
  ASSERT_TRUE(test::waitUntil([&] { return model.items()[6].position == text.position + QPointF(40, 150); }, 5000));
  ASSERT_TRUE(pointerTo(QPointF(1500, 900)));
  const QImage screen = dumpRoot(QStringLiteral("canvas-6-redo"));

  // Return copies what the screen shows.
  ASSERT_TRUE(key(QStringLiteral("Return")));
  ASSERT_TRUE(test::waitUntil([&] { return copied.has_value(); }, 5000));
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                        QStringLiteral("image/png"), QStringLiteral("-o")});
  // This program serves the selection, so its event loop runs while xclip reads.
  ASSERT_TRUE(test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 15000));
  QImage pasted;
  ASSERT_TRUE(pasted.loadFromData(xclip.readAllStandardOutput(), "PNG"));
  pasted.save(
      test::screenshotPath(QStringLiteral("annotation-canvas"), gScheme + QStringLiteral("-canvas-7-clipboard")));
  ASSERT_EQ(pasted.size(), selection.size().toSize());
  // Away from the selection's border and handles, the two agree.
  const QImage onScreen = screen.copy(selection.toRect()).convertToFormat(QImage::Format_RGB32);
  const QImage clip = pasted.convertToFormat(QImage::Format_RGB32);
  long total = 0, count = 0;
  for (int y = 12; y < clip.height() - 12; ++y)
    for (int x = 12; x < clip.width() - 12; ++x) {
      const QRgb a = clip.pixel(x, y), b = onScreen.pixel(x, y);
      total += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      ++count;
    }
  EXPECT_LT(double(total) / count, 1.5);
  // The closed overlays go before the test ends.
  owned.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  logo.kill();
  logo.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Desktops, CanvasTourX11,
                         ::testing::Values(std::pair{"light", "#D8DEE8"}, std::pair{"dark", "#1E242C"}),
                         [](const auto& param) { return std::string(param.param.first); });

const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-canvas-tour-x11-test");

}  // namespace
}  // namespace kelvane
