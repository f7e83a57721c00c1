// The compare sheet on a real desktop (scripts/x11-session): a corpus photo and an animated GIF
// compressed by the engine and compared with their results, in light and dark, at 100 % and 400 %;
// then used with xdotool as a user would (divider, wheel, Space pan, Ctrl+0, a Space typed into
// another window), and the reveal button asking a file manager on the session bus.
#include <QCursor>
#include <QDBusConnection>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "../../tests/qt_test_files.h"
#include "buttons.h"
#include "compare_sheet.h"
#include "compare_slider.h"
#include "engine_bridge.h"
#include "fake_file_manager.h"
#include "theme.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using test::waitUntil;
using test::xdotool;
using ui::ColorScheme;
using ui::ThemeWatcher;

const QString kTopic = QStringLiteral("compare");

using test::FakeFileManager;

// Sends real pointer motion through the X server and takes stage coordinates, which may lie
// outside the widget: (-20, y) is a point 20 pixels to its left. The position is rounded to whole
// pixels, so checks on a resulting fraction need a tolerance. With --sync xdotool waits until the
// pointer has moved, so it is passed only when there is a move to wait for.
bool moveTo(QWidget* w, QPointF local) {
  const QPoint global = w->mapToGlobal(local.toPoint());
  QStringList move{"mousemove"};
  if (QCursor::pos() != global) move << "--sync";
  return xdotool(move << QString::number(global.x()) << QString::number(global.y()));
}

// Presses and releases the left button where the pointer then stands; when the move fails, no
// click is sent.
bool clickAt(QWidget* w, QPointF local) { return moveTo(w, local) && xdotool({"click", "1"}); }

class CompareDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool");
    ASSERT_TRUE(dir.isValid());
    ThemeWatcher::shared().pinScheme(ColorScheme::light);
  }
  // Also runs when SetUp ended early, with host and task still null. The window goes before the
  // task because its sheet was built on *task, and the theme pin is lifted because the watcher is
  // shared and would carry it into later tests.
  void TearDown() override {
    host.reset();
    task.reset();
    ThemeWatcher::shared().pinScheme(std::nullopt);
  }

  // A task for a corpus file compressed by the engine; its output also written to a file when asked.
  void compressCorpusFile(const QString& relative, const KVQualityMode& mode, bool write) {
    const QByteArray source = test::corpusFile(relative);
    ASSERT_FALSE(source.isEmpty());
    const QString sourcePath = dir.filePath(QFileInfo(relative).fileName());
    // The task needs a local file URL, so the corpus bytes are first copied into the temporary
    // directory under their own name.
    test::writeFile(sourcePath, source);
    const KVCompressOptions options{.qualityMode = mode};
    const auto compressed = engineCompress(source, options);
    ASSERT_TRUE(compressed.has_value());
    task = std::make_unique<KVFileTask>(QUrl::fromLocalFile(sourcePath), QFileInfo(relative).fileName(),
                                        static_cast<std::uint64_t>(source.size()));
    KVTaskResult result;
    result.inputSize = compressed->inputSize;
    result.outputSize = compressed->outputSize;
    result.ratio = compressed->ratio;
    result.outputFormat = compressed->format;
    result.qualityUsed = compressed->qualityUsed;
    result.perceptualScore = compressed->perceptualScore;
    // Only a written output gives the result a URL, and the sheet's reveal button depends on it:
    // the tests find no button without the URL and a button with it.
    if (write) {
      const QString out = dir.filePath("out-" + QFileInfo(relative).fileName());
      test::writeFile(out, compressed->data);
      result.writtenURL = QUrl::fromLocalFile(out);
    }
    task->compressedData = compressed->data;
    task->appliedOptions = options;
    task->setStatus(KVTaskStatus::done);
    task->setResult(result);
  }

  // Builds a window around a sheet for the current task, so compressCorpusFile has to come first.
  // The returned sheet belongs to the window's widget tree and stays valid until host is reset or
  // replaced.
  CompareSheet& showSheet() {
    host = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(host.get());
    column->setContentsMargins(0, 0, 0, 0);
    // The window takes exactly the size the sheet asks for and cannot be resized, so no window
    // manager resize changes the stage under the pointer.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* sheet = new CompareSheet(*task, [this] { host->close(); });
    column->addWidget(sheet);
    host->move(20, 20);
    host->show();
    host->activateWindow();
    // Key events from xdotool go to the window with the focus, so a test may only start once this
    // one is active.
    EXPECT_TRUE(QTest::qWaitForWindowActive(host.get()));
    EXPECT_TRUE(sheet->slider());
    return *sheet;
  }

  void screenshots(const QString& name) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
      ThemeWatcher::shared().pinScheme(scheme);
      // Keeps the event loop running so that the window can repaint in the new scheme before it is
      // captured.
      QTest::qWait(250);
      const QString full = name + (scheme == ColorScheme::light ? "-light" : "-dark");
      EXPECT_TRUE(test::saveWindowScreenshot(host.get(), kTopic, full)) << full.toStdString();
    }
    ThemeWatcher::shared().pinScheme(ColorScheme::light);
  }

  // Declared first and therefore destroyed last, so the source and output files outlive the task
  // and window that refer to them.
  QTemporaryDir dir;
  std::unique_ptr<KVFileTask> task;
  std::unique_ptr<QWidget> host;
};

TEST_F(CompareDesktop, APhotoAt100And400PercentDrivenByMouseAndKeys) {
  KELVANE_REQUIRE_CORPUS("photo/LadyBird.jpg");
  compressCorpusFile("photo/LadyBird.jpg", KVQualityMode::custom(40), false);
  CompareSheet& sheet = showSheet();
  CompareSlider& slider = *sheet.slider();
  QWidget* stage = slider.stage();
  EXPECT_FALSE(sheet.revealButton());  // not saved
  screenshots("photo-100");

  // The divider follows a drag, and stops at the edge when the drag leaves the stage.
  const double w = stage->width();
  const double h = stage->height();
  ASSERT_TRUE(moveTo(stage, {w * 0.5, h * 0.5}));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  ASSERT_TRUE(moveTo(stage, {w * 0.3, h * 0.6}));
  // The button went down at 0.5 and is still held, so reaching 0.3 proves that the move was taken
  // as a drag. The 0.01 allows for whole pixels.
  ASSERT_TRUE(waitUntil([&] { return std::abs(slider.dividerPosition() - 0.3) < 0.01; })) << slider.dividerPosition();
  ASSERT_TRUE(moveTo(stage, {-20, h * 0.6}));
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  // An exact comparison works here because the position is clamped to 0 rather than computed from
  // a pixel.
  ASSERT_TRUE(waitUntil([&] { return slider.dividerPosition() == 0.0; }));
  // This click sets two things the later steps rely on: the divider at 0.6, and the pointer over
  // the stage, where the wheel counts and where the pan will start.
  ASSERT_TRUE(clickAt(stage, {w * 0.6, h * 0.5}));
  ASSERT_TRUE(waitUntil([&] { return std::abs(slider.dividerPosition() - 0.6) < 0.01; }));

  // The wheel over the stage zooms in steps of 10 %.
  ASSERT_TRUE(xdotool({"click", "--repeat", "3", "--delay", "50", "4"}));
  // X11 reports a wheel turn upwards as button 4, so three clicks are three steps: 100 + 3 * 10 =
  // 130.
  ASSERT_TRUE(waitUntil([&] { return slider.zoomPercent() == 130; })) << slider.zoomPercent();

  // Space held and a drag pans; the divider stays.
  ASSERT_TRUE(xdotool({"keydown", "space"}));
  // The button must not go down before the slider has seen Space, or the press would move the
  // divider instead of starting a pan.
  ASSERT_TRUE(waitUntil([&] { return slider.spaceHeld(); }));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  // The offset is counted from the last click at (0.6 w, 0.5 h), so the drag goes 40 pixels right
  // and 20 down and both pan fractions must come out positive.
  ASSERT_TRUE(moveTo(stage, {w * 0.6 + 40, h * 0.5 + 20}));
  ASSERT_TRUE(waitUntil([&] { return slider.panning() && slider.panFraction().width() > 0; }));
  EXPECT_NEAR(slider.dividerPosition(), 0.6, 0.01);
  EXPECT_EQ(stage->cursor().shape(), Qt::ClosedHandCursor);
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  ASSERT_TRUE(xdotool({"keyup", "space"}));
  ASSERT_TRUE(waitUntil([&] { return !slider.spaceHeld(); }));
  EXPECT_GT(slider.panFraction().width(), 0.0);
  EXPECT_GT(slider.panFraction().height(), 0.0);

  // Ctrl+0 recentres at 100 %.
  ASSERT_TRUE(xdotool({"key", "ctrl+0"}));
  ASSERT_TRUE(waitUntil([&] { return slider.zoomPercent() == 100; }));
  EXPECT_EQ(slider.panFraction(), QSizeF(0, 0));

  // 400 % with the plus button disabled.
  for (int i = 0; i < 30; ++i) slider.zoomIn();
  // Thirty steps of 10 from 100 end exactly on the 400 % limit, where the button has nothing left
  // to do.
  EXPECT_FALSE(slider.zoomInButton()->isEnabled());
  screenshots("photo-400");
}

TEST_F(CompareDesktop, ASpaceTypedInAnotherWindowReachesItsField) {
  KELVANE_REQUIRE_CORPUS("photo/LadyBird.jpg");
  compressCorpusFile("photo/LadyBird.jpg", KVQualityMode::custom(60), false);
  CompareSheet& sheet = showSheet();
  QWidget other;
  auto* column = new QVBoxLayout(&other);
  auto* field = new QLineEdit();
  column->addWidget(field);
  other.resize(300, 80);
  other.move(200, 760);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_TRUE(clickAt(field, field->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
  ASSERT_TRUE(xdotool({"type", "--delay", "40", "a b"}));
  // Had the slider taken the Space for panning, the field would read "ab".
  ASSERT_TRUE(waitUntil([&] { return field->text() == "a b"; })) << field->text().toStdString();
  ASSERT_TRUE(xdotool({"key", "ctrl+0"}));
  EXPECT_FALSE(sheet.slider()->spaceHeld());
}

TEST_F(CompareDesktop, AnAnimatedGifPlaysBothSidesOnTheSameFrame) {
  KELVANE_REQUIRE_CORPUS("gif/am.gif");
  compressCorpusFile("gif/am.gif", KVQualityMode::smart(), true);
  CompareSheet& sheet = showSheet();
  CompareSlider& slider = *sheet.slider();
  ASSERT_TRUE(waitUntil([&] { return slider.isAnimated(); }));
  const auto first = slider.shownFrames();
  // Each side is empty unless it is animated, so both must hold a frame before they are
  // dereferenced.
  ASSERT_TRUE(first.first && first.second);
  EXPECT_EQ(*first.first, *first.second);
  ASSERT_TRUE(test::saveWindowScreenshot(host.get(), kTopic, "gif-frame-a"));
  // It plays: the next frame comes (frames last from 50 ms to a second, so a fixed wait could end
  // on the frame it started on), and both halves show it.
  std::pair<std::optional<std::size_t>, std::optional<std::size_t>> second;
  // Each poll overwrites the pair, so the one that ended the wait is kept. Both numbers come from
  // a single call, and playback going on during the screenshot cannot pull them apart.
  ASSERT_TRUE(waitUntil([&] {
    second = slider.shownFrames();
    return second.first != first.first;
  })) << "still on frame "
      << *first.first;
  ASSERT_TRUE(test::saveWindowScreenshot(host.get(), kTopic, "gif-frame-b"));
  ASSERT_TRUE(second.first && second.second);
  EXPECT_EQ(*second.first, *second.second);
  screenshots("gif");
}

TEST_F(CompareDesktop, RevealAsksTheFileManagerToShowTheWrittenFile) {
  KELVANE_REQUIRE_CORPUS("photo/Aqua.jpg");
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  KELVANE_REQUIRE(address.isEmpty() ? std::string("a session bus (scripts/x11-session)") : std::string());
  // The fake gets a private connection with its own name, separate from the application's session
  // connection; the same name closes it at the end.
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake-file-manager"));
  FakeFileManager fake;
  ASSERT_TRUE(
      bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake, QDBusConnection::ExportAllSlots));
  // The object is registered before the name is claimed, so a caller that finds the service also
  // finds the object. The claim fails if another process already owns the name, and the test then
  // stops instead of asking a real file manager.
  ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  compressCorpusFile("photo/Aqua.jpg", KVQualityMode::custom(70), true);
  CompareSheet& sheet = showSheet();
  ASSERT_TRUE(sheet.revealButton());
  screenshots("saved");
  QWidget* reveal = sheet.revealButton();
  ASSERT_TRUE(clickAt(reveal, QRectF(reveal->rect()).center()));
  ASSERT_TRUE(waitUntil([&] { return !fake.shown.empty(); }));
  // One request with one URL is expected, percent-encoded as a URI and not as a plain path.
  EXPECT_EQ(fake.shown[0], QStringList{task->result()->writtenURL->toString(QUrl::FullyEncoded)});
  bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
}

}  // namespace
}  // namespace kelvane
