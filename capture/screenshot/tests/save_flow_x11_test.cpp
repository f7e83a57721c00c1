// Saving and copying on a real X server (scripts/x11-session), driven with xdotool: the save dialog
// in both schemes over a real screenshot, a folder picked in the folder chooser and Return to save,
// the result card with "before -> after" and its reveal button reaching a file manager on a private
// bus; three quick saves stacking three cards that leave in turn; and a copy that another X client
// reads back from the clipboard as a valid PNG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "clock.h"
#include "desktop_testing.h"
#include "fake_file_manager.h"
#include "file_environment.h"
#include "save_dialog.h"
#include "save_result_card.h"
#include "screenshot_output.h"
#include "theme.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

const QString kTopic = QStringLiteral("screenshot-save");

// The private bus every D-Bus call of this program goes to; started before the application.
test::PrivateSessionBus*& privateBus() {
  static test::PrivateSessionBus* bus = nullptr;
  return bus;
}

QImage corpusScreenshot() {
  return QImage(QString::fromStdString((test::corpus_dir() / "screenshot/gflare-options-2.png").string()));
}

bool clickAt(QPoint global) {
  return test::xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                        QStringLiteral("click"), QStringLiteral("1")});
}

class SaveFlowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "xclip", "pngcheck", "dbus-daemon");
    KELVANE_REQUIRE_CORPUS("screenshot/gflare-options-2.png");
    ASSERT_TRUE(privateBus() && privateBus()->started());
    ASSERT_TRUE(folder_.isValid());
  }
  void TearDown() override {
    ui::ThemeWatcher::shared().pinScheme(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  ScreenshotOutputServices services(ScreenshotSaveResultController& cards) {
    ScreenshotOutputServices s = ScreenshotOutputServices::live();
    s.preferences = [this] { return Preferences(folder_.filePath(QStringLiteral("prefs.ini"))); };
    s.showResult = [&cards](const QString& folder, const QString& file, const QString& path,
                            const ScreenshotSaveOutcome& outcome) { cards.show(folder, file, path, outcome); };
    return s;
  }

  QTemporaryDir folder_;
};

TEST_F(SaveFlowX11Test, DialogChooseFolderReturnSavesAndTheCardRevealsTheFile) {
  QDBusConnection service = QDBusConnection::connectToBus(privateBus()->address(), QStringLiteral("fake-fm"));
  test::FakeFileManager fileManager;
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                     QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  const QImage screen = corpusScreenshot();
  const QImage shot = screen.copy(60, 40, 420, 260);
  const QString start = folder_.filePath(QStringLiteral("Downloads"));
  const QString chosen = folder_.filePath(QStringLiteral("chosen-shots"));
  ASSERT_TRUE(QDir().mkpath(start) && QDir().mkpath(chosen));

  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
  auto dialog = std::make_unique<ScreenshotSaveDialog>(shot, start, true, true);
  QScreen* primary = QGuiApplication::primaryScreen();
  dialog->setBackdropImage(screen.scaled(primary->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  std::optional<ScreenshotSaveChoice> choice;
  dialog->onSave = [&](const ScreenshotSaveChoice& c) { choice = c; };
  dialog->presentOn(primary);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 60000));
  QTest::qWait(300);
  EXPECT_TRUE(test::saveWindowScreenshot(dialog.get(), kTopic, QStringLiteral("dialog-light")));
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::dark);
  dialog->repaint();
  QTest::qWait(200);
  EXPECT_TRUE(test::saveWindowScreenshot(dialog.get(), kTopic, QStringLiteral("dialog-dark")));
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
  dialog->repaint();

  // The chooser runs modally: the typing is queued before the click that opens it.
  bool chooserSeen = false;
  QTimer::singleShot(800, [&] {
    auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!chooser) return;
    chooserSeen = true;
    EXPECT_EQ(chooser->parentWidget(), dialog.get());
    test::saveWindowScreenshot(chooser, kTopic, QStringLiteral("folder-chooser"));
    if (auto* field = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) field->setFocus();
    test::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    test::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), chosen});
    test::xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  });
  ASSERT_TRUE(clickAt(dialog->mapToGlobal(dialog->folderButtonRect().center().toPoint())));
  ASSERT_TRUE(test::waitUntil([&] { return dialog->directory() == chosen; }, 15000));
  EXPECT_TRUE(chooserSeen);
  QTest::qWait(300);
  EXPECT_TRUE(test::saveWindowScreenshot(dialog.get(), kTopic, QStringLiteral("dialog-folder-chosen")));

  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
  ASSERT_TRUE(test::waitUntil([&] { return choice.has_value(); }));
  EXPECT_EQ(*choice, (ScreenshotSaveChoice{chosen, true, true}));
  dialog.reset();

  VirtualClock clock{WallTime{}};
  ScreenshotSaveResultController cards(&clock);
  const auto path = QCoro::waitFor(saveScreenshot(*choice, shot, services(cards)));
  ASSERT_TRUE(path);
  EXPECT_EQ(QFileInfo(*path).absolutePath(), chosen);
  ASSERT_EQ(cards.panels().size(), 1u);
  ScreenshotSaveResultView* card = cards.panels()[0];
  ASSERT_TRUE(QTest::qWaitForWindowExposed(card, 60000));
  EXPECT_TRUE(card->folderLine().contains(QStringLiteral("chosen-shots")));
  // The file name gives way to the outcome text, cut in the middle when it must.
  const QString name = QFileInfo(*path).fileName(), shown = card->shownFileName();
  EXPECT_TRUE(shown == name ||
              (shown.startsWith(name.left(6)) && shown.endsWith(name.right(6)) && shown.contains(QChar(0x2026))))
      << shown.toStdString();
  QTest::qWait(300);
  EXPECT_TRUE(test::saveWindowScreenshot(card, kTopic, QStringLiteral("result-card")));
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::dark);
  card->repaint();
  QTest::qWait(200);
  EXPECT_TRUE(test::saveWindowScreenshot(card, kTopic, QStringLiteral("result-card-dark")));
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);

  ASSERT_TRUE(clickAt(card->mapToGlobal(card->revealButtonRect().center().toPoint())));
  ASSERT_TRUE(test::waitUntil([&] { return !fileManager.shown.empty(); }));
  EXPECT_EQ(fileManager.shown[0], QStringList{QString::fromLatin1(QUrl::fromLocalFile(*path).toEncoded())});
  EXPECT_EQ(cards.panels().size(), 1u);  // revealing leaves the card
  clock.advance(5s);
  EXPECT_TRUE(cards.panels().empty());
  service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

TEST_F(SaveFlowX11Test, ThreeQuickSavesStackThreeCardsThatLeaveInTurn) {
  VirtualClock clock{WallTime{}};
  ScreenshotSaveResultController cards(&clock);
  const QImage shot = corpusScreenshot();
  const QString dir = folder_.filePath(QStringLiteral("burst"));
  ASSERT_TRUE(QDir().mkpath(dir));
  ScreenshotOutputServices s = services(cards);
  s.now = [] { return QDateTime(QDate(2026, 12, 15), QTime(9, 0, 0)); };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(QCoro::waitFor(saveScreenshot({dir, i != 1, i != 2}, shot, s)));
    clock.advance(200ms);
  }
  const auto panels = cards.panels();
  ASSERT_EQ(panels.size(), 3u);
  for (auto* panel : panels) ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
  QTest::qWait(300);
  EXPECT_TRUE(test::saveWindowScreenshot(panels.back(), kTopic, QStringLiteral("three-cards-newest-on-top")));
  EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 3);

  // Shown at 0, 200 and 400 ms: each leaves 4.5 s after its own appearance.
  clock.advance(4500ms - 600ms);
  EXPECT_EQ(cards.panels().size(), 2u);
  clock.advance(200ms);
  EXPECT_EQ(cards.panels().size(), 1u);
  EXPECT_EQ(cards.panels()[0], panels[2]);
  clock.advance(200ms);
  EXPECT_TRUE(cards.panels().empty());
}

TEST_F(SaveFlowX11Test, ACopyIsServedToOtherClientsAsPng) {
  const QImage shot = corpusScreenshot().copy(0, 0, 300, 200);
  std::vector<QString> toasts;
  ASSERT_TRUE(copyScreenshotToClipboard(shot, [&](const QString& t) { toasts.push_back(t); }));
  EXPECT_TRUE(toasts.empty());

  // This program serves the selection, so its event loop runs while xclip reads.
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                        QStringLiteral("image/png"), QStringLiteral("-o")});
  ASSERT_TRUE(test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 15000));
  const QByteArray png = xclip.readAllStandardOutput();
  ASSERT_FALSE(png.isEmpty());
  QProcess check;
  check.start(QStringLiteral("pngcheck"), {QStringLiteral("-")});
  check.write(png);
  check.closeWriteChannel();
  ASSERT_TRUE(check.waitForFinished(10000));
  EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
  EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(300, 200));
}

}  // namespace
}  // namespace kelvane

// The private bus lives from before the application to after it, and is stopped at the end: the
// daemon must not outlive the test program (it would hold the test's output open).
class PrivateBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!kelvane::test::tool_on_path("dbus-daemon")) return;
    kelvane::privateBus() = new kelvane::test::PrivateSessionBus();
    qputenv("DBUS_SESSION_BUS_ADDRESS", kelvane::privateBus()->address().toUtf8());
  }
  void TearDown() override {
    delete kelvane::privateBus();
    kelvane::privateBus() = nullptr;
  }
};

// Registered first, so set up before the application and torn down after it.
const bool kPrivateBus = KELVANE_FILE_ENVIRONMENT(new PrivateBusEnvironment);
const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("kelvane-save-flow-x11-test",
                                                                                 [] { kelvane::test::programHome(); });
