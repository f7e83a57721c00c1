// The program in the headless Wayland session of scripts/wayland-session (sway, the desktop portal
// with its wlroots back end), on Qt's Wayland platform with no X server at all. What the user sees
// is read from the compositor (swaymsg's window tree) and from grim's screenshots, saved under
// build/screenshots/wayland/; keys are typed through the compositor with wtype, and the clipboard
// is read back with wl-paste, as another program would. The session has no pointer device, so
// clicks and drags are Qt Test input inside the process.
//   start: one instance, the main window drawn, no tray host and no global shortcuts (both said in
//     the log), a photo handed to a later start opening in the viewer;
//   capture: the overlay over the portal's picture, a region copied; Ctrl+S opening the save dialog
//     over the whole output and Return saving the region into the folder it offers; the portal
//     failing;
//   window capture, scrolling capture and recording (also from a screenshot's mode bar) refused with
//     their messages;
//   the colour picker over the portal's picture, its loupe moved by the arrow keys;
//   the main window's settings (the hot-key pane saying the desktop binds none, the feedback
//   centre) and an update's modal opened and closed;
//   the workspace: files and a folder picked in the add-files dialog, compressed, and saved into a
//   folder picked in the save dialog, both dialogs shown and focused by the compositor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cmath>
#include <csignal>
#include <set>

#include "annotation_toolbar.h"
#include "clock.h"
#include "color_loupe_content.h"
#include "color_pick_controller.h"
#include "console_testing.h"
#include "desktop_testing.h"
#include "drop_zone_card.h"
#include "file_card_view.h"
#include "global_hotkey.h"
#include "header_bar.h"
#include "hotkeys_pane.h"
#include "l10n.h"
#include "live_text_overlay.h"
#include "locations.h"
#include "overlay_window.h"
#include "photo_testing.h"
#include "preferences.h"
#include "save_dialog.h"
#include "save_result_card.h"
#include "screenshot_actions.h"
#include "screenshot_controller.h"
#include "settings_modal.h"
#include "soft_update_banner.h"
#include "toast.h"
#include "update_modal.h"
#include "update_widgets.h"
#include "workspace_dock.h"
#include "workspace_task_list.h"
#include "workspace_view.h"

namespace kelvane {
namespace {

using test::waitUntil;

const QString kTopic = QStringLiteral("wayland");

// Empty when the session of scripts/wayland-session is there, else what is missing.
std::string missingWaylandSession() {
  if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("SWAYSOCK"))
    return "a Wayland session (run the wayland tests under scripts/wayland-session)";
  if (QGuiApplication::instance() != nullptr && QGuiApplication::platformName() != QStringLiteral("wayland"))
    return "Qt's Wayland platform (qt6-wayland)";
  return {};
}

// Runs a program to its end (at most 20 s); its standard output when it ended well, else none.
// This process's events run meanwhile: the program may need an answer from it (wl-paste reading a
// clipboard this process holds gets its bytes from this process's event loop).
std::optional<QByteArray> run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
    process.kill();
    process.waitForFinished();
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  return process.readAllStandardOutput();
}

// A program's standard output, or nothing when it failed.
QByteArray outputOf(const QString& program, const QStringList& arguments) {
  return run(program, arguments).value_or(QByteArray());
}

// A window as the compositor shows it.
struct ShownWindow {
  QString title;
  QString appId;
  QString shell;
  bool visible = false;
  bool fullScreen = false;
  bool focused = false;
  QRect rect;
  // Where the window's own surface lies on the output, inside its borders and title bar.
  QRect content;
};

void collectWindows(const QJsonObject& node, std::vector<ShownWindow>& into) {
  if (node.contains(QStringLiteral("pid"))) {
    const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
    const QJsonObject inside = node.value(QStringLiteral("window_rect")).toObject();
    into.push_back(
        {node.value(QStringLiteral("name")).toString(), node.value(QStringLiteral("app_id")).toString(),
         node.value(QStringLiteral("shell")).toString(), node.value(QStringLiteral("visible")).toBool(),
         node.value(QStringLiteral("fullscreen_mode")).toInt() != 0, node.value(QStringLiteral("focused")).toBool(),
         QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
               r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt()),
         QRect(r.value(QStringLiteral("x")).toInt() + inside.value(QStringLiteral("x")).toInt(),
               r.value(QStringLiteral("y")).toInt() + inside.value(QStringLiteral("y")).toInt(),
               inside.value(QStringLiteral("width")).toInt(), inside.value(QStringLiteral("height")).toInt())});
  }
  for (const char* children : {"nodes", "floating_nodes"})
    for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
      collectWindows(child.toObject(), into);
}

std::vector<ShownWindow> shownWindows() {
  std::vector<ShownWindow> windows;
  collectWindows(
      QJsonDocument::fromJson(
          outputOf(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")}))
          .object(),
      windows);
  return windows;
}

std::vector<ShownWindow> visibleWindowsNamed(const QString& title) {
  std::vector<ShownWindow> found;
  for (const ShownWindow& window : shownWindows())
    if (window.visible && window.title == title) found.push_back(window);
  return found;
}

// The whole output as grim reads it from the compositor, saved as build/screenshots/wayland/<name>.png.
QImage grim(const QString& name) {
  const QString path = test::screenshotPath(kTopic, name);
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(QStringLiteral("grim"), {path});
  if (!process.waitForFinished(20000) || process.exitCode() != 0) return {};
  return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// How many colours an area holds: a window that drew nothing holds one or two.
int colourCount(const QImage& image, const QRect& area) {
  std::set<QRgb> colours;
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); y += 3)
    for (int x = inside.left(); x <= inside.right(); x += 3) colours.insert(image.pixel(x, y));
  return static_cast<int>(colours.size());
}

// Keys typed through the compositor's virtual keyboard into the focused window.
bool type(const QStringList& arguments) { return run(QStringLiteral("wtype"), arguments).has_value(); }

// Empty when two pictures hold the same pixels, else where and how they first differ.
std::string imageDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size())
    return QStringLiteral("sizes %1x%2 and %3x%4")
        .arg(a.width())
        .arg(a.height())
        .arg(b.width())
        .arg(b.height())
        .toStdString();
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  for (int row = 0; row < x.height(); ++row)
    for (int column = 0; column < x.width(); ++column)
      if (qRed(x.pixel(column, row)) != qRed(y.pixel(column, row)) ||
          qGreen(x.pixel(column, row)) != qGreen(y.pixel(column, row)) ||
          qBlue(x.pixel(column, row)) != qBlue(y.pixel(column, row)))
        return QStringLiteral("at %1,%2: %3 and %4")
            .arg(column)
            .arg(row)
            .arg(QColor(x.pixel(column, row)).name(), QColor(y.pixel(column, row)).name())
            .toStdString();
  return {};
}

void writePreferences(const test::TemporaryHome& home) {
  QSettings preferences(home.at(QStringLiteral("config/Kelvane/Kelvane.conf")), QSettings::IniFormat);
  // Offline: no server is asked for updates or messages. Past the onboarding: the main window opens.
  preferences.setValue(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
  preferences.setValue(QStringLiteral("ai.kelvane.onboardingDone.v1"), true);
}

TEST(KelvaneOnWayland, StartsOnceDrawsItsMainWindowOpensAPhotoAndSaysWhatTheDesktopLacks) {
  KELVANE_REQUIRE(missingWaylandSession());
  KELVANE_REQUIRE_TOOLS("swaymsg", "grim");
  test::TemporaryHome home;
  writePreferences(home);
  const auto start = [&](const QStringList& arguments = {}) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(home.environment());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")), arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  };
  const auto log = [&] { return test::readLogFiles(home.logFolder()); };

  auto first = start();
  ASSERT_TRUE(waitUntil([&] { return visibleWindowsNamed(QStringLiteral("Kelvane")).size() == 1; }, 60000))
      << log().toStdString();
  ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("主窗口首帧已绘制")); }, 30000));
  const ShownWindow window = visibleWindowsNamed(QStringLiteral("Kelvane")).front();
  // A client of the compositor itself: the session has no X server to fall back on.
  EXPECT_EQ(window.shell, QStringLiteral("xdg_shell"));
  EXPECT_EQ(window.appId, QStringLiteral("kelvane-app"));
  EXPECT_GE(window.rect.width(), 600);
  EXPECT_GE(window.rect.height(), 400);
  // Drawn: the page's cards, texts and symbols, not one flat colour.
  // The compositor shows the drawn frame a little after the program drew it.
  EXPECT_TRUE(waitUntil([&] { return colourCount(grim(QStringLiteral("main-window")), window.rect) > 50; }, 30000));

  // A second start hands over and ends; the one window stays the only one.
  auto second = start();
  ASSERT_TRUE(second->waitForFinished(20000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("收到再次启动的请求 kind=arguments")); }));
  EXPECT_EQ(visibleWindowsNamed(QStringLiteral("Kelvane")).size(), 1u);
  EXPECT_EQ(log().count(QStringLiteral("主窗口已显示")), 1);

  // sway's portal has no GlobalShortcuts: the hot keys are refused as unsupported, not as taken.
  EXPECT_TRUE(log().contains(QStringLiteral("regionCapture status=-4（当前桌面不支持全局热键）")))
      << log().toStdString();
  // Nothing on this session hosts tray items: said, since the item shows nowhere.
  EXPECT_TRUE(log().contains(QStringLiteral("当前桌面没有系统托盘"))) << log().toStdString();

  // A photo handed to a later start opens in a viewer window of its own, drawn.
  const QString photo = home.at(QStringLiteral("Pictures/harbour view.png"));
  ASSERT_TRUE(test::writeGradientPhoto(photo));
  auto opener = start({photo});
  ASSERT_TRUE(opener->waitForFinished(20000));
  EXPECT_EQ(opener->exitCode(), 0);
  ASSERT_TRUE(waitUntil([&] { return visibleWindowsNamed(QStringLiteral("harbour view.png")).size() == 1; }, 30000))
      << log().toStdString();
  const ShownWindow viewer = visibleWindowsNamed(QStringLiteral("harbour view.png")).front();
  EXPECT_EQ(viewer.shell, QStringLiteral("xdg_shell"));
  // The photo is on the screen: its blue, 160 everywhere, in the middle of the viewer.
  QImage viewed;
  EXPECT_TRUE(waitUntil(
      [&] {
        viewed = grim(QStringLiteral("viewer"));
        return !viewed.isNull() && std::abs(qBlue(viewed.pixel(viewer.rect.center())) - 160) <= 4;
      },
      30000))
      << QString::number(viewed.isNull() ? 0 : viewed.pixel(viewer.rect.center()), 16).toStdString();

  first->terminate();
  ASSERT_TRUE(first->waitForFinished(20000));
  EXPECT_EQ(first->exitCode(), 0);
}

// Something to capture: a window of this program with a gradient grim and the portal both see,
// once the compositor shows it.
std::unique_ptr<QWidget> showPattern() {
  auto pattern = std::make_unique<QWidget>();
  pattern->setWindowTitle(QStringLiteral("pattern"));
  pattern->setStyleSheet(
      QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #c03030, "
                     "stop:0.5 #30c060, stop:1 #3050d0);"));
  pattern->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(pattern.get(), 60000));
  EXPECT_TRUE(waitUntil([&] { return !visibleWindowsNamed(QStringLiteral("pattern")).empty(); }, 30000));
  return pattern;
}

// The window the compositor shows over the whole output, once there is one.
bool fullScreenWindowShown() {
  for (const ShownWindow& shown : shownWindows())
    if (shown.visible && shown.fullScreen && shown.rect == QRect(0, 0, 1920, 1080)) return true;
  return false;
}

class CaptureOnWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(missingWaylandSession());
    KELVANE_REQUIRE_TOOLS("swaymsg", "grim", "wtype", "wl-paste");
    controller_ = std::make_unique<ScreenshotController>(ScreenshotControllerServices::live());
    actions_ = std::make_unique<ScreenshotActions>(*controller_, ScreenshotActionServices::live());
    actions_->attach();
    // The overlays get their annotation toolbar, as at the program's launch.
    toolbar::AnnotationToolbarHost::install();
    // A toast stays until the next one replaces it: reading one back from the compositor (its
    // window in the tree, then its capsule in grim's picture) can take a loaded machine longer
    // than the seconds a toast shows.
    KVScreenshotToast::useScheduler(&toastClock_);
  }
  void TearDown() override {
    toastClock_.advance(std::chrono::minutes(1));
    KVScreenshotToast::useScheduler(nullptr);
    actions_.reset();
    controller_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  KVOverlayModel* overlay() {
    return controller_->overlays().empty() ? nullptr : controller_->overlays().front().model.get();
  }
  // The overlay window once the compositor shows it full screen and it has the keyboard.
  KVOverlayWindow* shownOverlay() {
    KVOverlayWindow* found = nullptr;
    waitUntil(
        [&] {
          for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<KVOverlayWindow*>(widget); window && window->isVisible()) found = window;
          return found != nullptr && found->windowHandle() && found->windowHandle()->isExposed() &&
                 fullScreenWindowShown();
        },
        30000);
    return found;
  }

  // A region dragged out inside the overlay; true once the overlay is annotating it.
  bool selectRegion(KVOverlayWindow* window, QPoint from, QPoint to) {
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(window, (from + to) / 2);
    QTest::mouseMove(window, to);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
    return waitUntil([&] { return overlay() && overlay()->subState() == KVOverlayModel::SubState::annotating; });
  }

  std::unique_ptr<ScreenshotController> controller_;
  std::unique_ptr<ScreenshotActions> actions_;
  VirtualClock toastClock_{WallTime{}};
};

TEST_F(CaptureOnWayland, TheOverlayShowsThePortalsPictureAndReturnCopiesTheRegion) {
  const std::unique_ptr<QWidget> pattern = showPattern();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(waitUntil(
      [&] { return colourCount(grim(QStringLiteral("capture-0-desktop")), QRect(0, 0, 1920, 1080)) > 50; }, 30000));

  controller_->start(KVCaptureMode::region);
  KVOverlayWindow* window = shownOverlay();
  ASSERT_NE(window, nullptr) << test::readLogFiles(test::programHome().logFolder()).toStdString();
  KVOverlayModel* model = overlay();
  ASSERT_NE(model, nullptr);
  // The frozen picture is the portal's picture of the whole output, the pattern window on it.
  const QImage frozen = model->captured.image.convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(frozen.size(), QSize(1920, 1080));
  EXPECT_GT(colourCount(frozen, frozen.rect()), 50);
  const QImage overlayShown = grim(QStringLiteral("capture-1-overlay"));

  // A region dragged out inside the overlay, then Return typed through the compositor.
  ASSERT_TRUE(selectRegion(window, QPoint(300, 200), QPoint(700, 450)));
  const QRect selection = model->selection()->toRect();
  EXPECT_EQ(selection, QRect(300, 200, 400, 250));
  // The compositor shows the selection a little after the overlay drew it.
  EXPECT_TRUE(waitUntil([&] { return grim(QStringLiteral("capture-2-selected")) != overlayShown; }, 20000));
  // The compositor gives the overlay the keyboard.
  EXPECT_TRUE(waitUntil([] {
    for (const ShownWindow& shown : shownWindows())
      if (shown.focused) return shown.fullScreen;
    return false;
  })) <<
      [] {
        std::string names;
        for (const ShownWindow& shown : shownWindows())
          names +=
              shown.title.toStdString() + (shown.focused ? "(focused) " : " ") + (shown.visible ? "visible; " : "; ");
        return names;
      }();
  ASSERT_TRUE(type({QStringLiteral("-k"), QStringLiteral("Return")}));
  ASSERT_TRUE(waitUntil([&] { return controller_->overlays().empty(); }, 20000));

  // Another program pastes exactly that part of the portal's picture.
  QImage pasted;
  ASSERT_TRUE(waitUntil(
      [&] {
        pasted = QImage::fromData(
            outputOf(QStringLiteral("wl-paste"),
                     {QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("image/png")}),
            "PNG");
        return !pasted.isNull();
      },
      20000))
      << test::readLogFiles(test::programHome().logFolder()).toStdString();
  pasted.save(test::screenshotPath(kTopic, QStringLiteral("capture-3-pasted")));
  EXPECT_EQ(imageDifference(pasted, frozen.copy(selection)), "");
}

TEST_F(CaptureOnWayland, CtrlSOpensTheSaveDialogOverTheOutputAndReturnSavesTheRegion) {
  const std::unique_ptr<QWidget> pattern = showPattern();
  ASSERT_FALSE(HasFailure());
  const QString folder = ScreenshotSaveDialog::defaultDirectory();
  const QStringList before = QDir(folder).entryList(QDir::Files);
  const QImage desktop = grim(QStringLiteral("capture-save-0-desktop"));

  controller_->start(KVCaptureMode::region);
  KVOverlayWindow* window = shownOverlay();
  ASSERT_NE(window, nullptr) << test::readLogFiles(test::programHome().logFolder()).toStdString();
  ASSERT_TRUE(selectRegion(window, QPoint(400, 300), QPoint(720, 540)));
  const QRect selection = overlay()->selection()->toRect();
  ASSERT_EQ(selection, QRect(400, 300, 320, 240));
  ASSERT_TRUE(waitUntil([] {
    for (const ShownWindow& shown : shownWindows())
      if (shown.focused) return shown.fullScreen;
    return false;
  }));

  // Ctrl+S typed through the compositor: the overlay closes and the save dialog covers the output
  // with the keyboard.
  ASSERT_TRUE(type({QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("s"), QStringLiteral("-m"),
                    QStringLiteral("ctrl")}));
  ScreenshotSaveDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
          if (auto* found = dynamic_cast<ScreenshotSaveDialog*>(widget); found && found->isVisible()) dialog = found;
        return controller_->overlays().empty() && dialog && dialog->windowHandle() &&
               dialog->windowHandle()->isExposed() && fullScreenWindowShown();
      },
      30000))
      << test::readLogFiles(test::programHome().logFolder()).toStdString();
  EXPECT_EQ(dialog->directory(), folder);
  ASSERT_TRUE(waitUntil([] {
    for (const ShownWindow& shown : shownWindows())
      if (shown.focused) return shown.fullScreen;
    return false;
  }));
  // The card is drawn in the middle of the output.
  const QImage shown = grim(QStringLiteral("capture-save-dialog"));
  const QRect card = dialog->cardRect().toRect().translated(dialog->mapToGlobal(QPoint(0, 0)));
  EXPECT_GT(colourCount(shown, card), 20);

  // Return saves: one new picture in that folder, of the region's size.
  ASSERT_TRUE(type({QStringLiteral("-k"), QStringLiteral("Return")}));
  QString saved;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const QString& name : QDir(folder).entryList(QDir::Files))
          if (!before.contains(name) && !name.startsWith('.')) saved = QDir(folder).filePath(name);
        return !saved.isEmpty() && !QImage(saved).isNull();
      },
      30000))
      << test::readLogFiles(test::programHome().logFolder()).toStdString();
  EXPECT_EQ(QImage(saved).size(), selection.size());
  // The save ends with its result card.
  ScreenshotSaveResultController& cards = ScreenshotSaveResultController::shared();
  ASSERT_TRUE(waitUntil([&] { return cards.panels().size() == 1 && cards.panels()[0]->isVisible(); }, 30000));
  // The compositor shows the card, the size the program gave it.
  const QSize cardSize = cards.panels()[0]->size();
  QRect cardShown;
  EXPECT_TRUE(waitUntil(
      [&] {
        for (const ShownWindow& w : shownWindows())
          if (w.visible && w.rect.size() == cardSize) cardShown = w.rect;
        return !cardShown.isEmpty();
      },
      20000))
      <<
      [] {
        std::string all;
        for (const ShownWindow& w : shownWindows())
          all += w.title.toStdString() + " " + test::rectText(w.rect) + (w.visible ? " visible; " : "; ");
        return all;
      }()
      << " card " << cardSize.width() << "x" << cardSize.height();
  // And draws it there over the desktop.
  EXPECT_TRUE(waitUntil(
      [&] { return grim(QStringLiteral("capture-save-done")).copy(cardShown) != desktop.copy(cardShown); }, 20000))
      << test::rectText(cardShown);
  cards.dismiss(cards.panels()[0]);
  EXPECT_TRUE(waitUntil([&] { return cards.panels().empty(); }));
}

TEST_F(CaptureOnWayland, LiveTextCoversTheOutputOverTheCaptureAndReadsItsWords) {
  KELVANE_REQUIRE_TOOLS("tesseract");
  // Large dark words on white, for the recogniser.
  auto page = std::make_unique<QLabel>(QStringLiteral("Kelvane reads this line"));
  page->setWindowTitle(QStringLiteral("words"));
  page->setAlignment(Qt::AlignCenter);
  page->setStyleSheet(QStringLiteral("background: white; color: black; font-size: 64px;"));
  page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 60000));
  ASSERT_TRUE(waitUntil([&] { return !visibleWindowsNamed(QStringLiteral("words")).empty(); }, 30000));
  ASSERT_TRUE(waitUntil(
      [&] { return colourCount(grim(QStringLiteral("livetext-0-desktop")), QRect(0, 0, 1920, 1080)) > 2; }, 30000));

  controller_->start(KVCaptureMode::region);
  KVOverlayWindow* window = shownOverlay();
  ASSERT_NE(window, nullptr) << test::readLogFiles(test::programHome().logFolder()).toStdString();
  ASSERT_TRUE(selectRegion(window, QPoint(200, 380), QPoint(1720, 700)));
  ASSERT_TRUE(waitUntil([] {
    for (const ShownWindow& shown : shownWindows())
      if (shown.focused) return shown.fullScreen;
    return false;
  }));
  // O: the overlay closes and the live text panel covers the output over the captured area.
  ASSERT_TRUE(type({QStringLiteral("o")}));
  OCRLiveOverlayController& live = OCRLiveOverlayController::shared();
  ASSERT_TRUE(waitUntil(
      [&] {
        OCRLivePanel* panel = live.panel();
        return controller_->overlays().empty() && panel && panel->isVisible() && panel->windowHandle() &&
               panel->windowHandle()->isExposed() && fullScreenWindowShown();
      },
      30000))
      << "overlays " << controller_->overlays().size() << " panel " << (live.panel() != nullptr) << " visible "
      << (live.panel() && live.panel()->isVisible()) << " full screen shown " << fullScreenWindowShown() << "\n"
      << test::readLogFiles(test::programHome().logFolder()).toStdString();
  OCRLivePanel* panel = live.panel();
  ASSERT_TRUE(waitUntil([&] { return !live.panel() || !live.panel()->model()->tokens().empty(); }, 60000));
  ASSERT_EQ(live.panel(), panel) << "the panel closed: nothing was read";
  EXPECT_TRUE(panel->model()->allText().contains(QStringLiteral("reads"))) << panel->model()->allText().toStdString();
  grim(QStringLiteral("livetext-1-panel"));
  ASSERT_TRUE(type({QStringLiteral("-k"), QStringLiteral("Escape")}));
  EXPECT_TRUE(waitUntil([&] { return !live.panel(); }, 20000));
}

// What the user is told: the toast's text once the compositor shows it, saved as <name>.png.
QString shownToast(const QString& name) {
  ToastPill* toast = nullptr;
  if (!waitUntil([&] {
        toast = KVScreenshotToast::currentPanel();
        return toast != nullptr && toast->isVisible() && toast->windowHandle() && toast->windowHandle()->isExposed();
      }))
    return {};
  const QString text = toast->text();
  const QSize size = toast->size();
  const QRect pillInside = toast->pillRect().toRect();
  // Where the compositor put it (a client places no window of its own here: sway floats a window
  // of a fixed size in the middle of the output), found by its size.
  QRect shown;
  if (!waitUntil(
          [&] {
            for (const ShownWindow& window : shownWindows())
              if (window.visible && window.rect.size() == size) shown = window.rect;
            return !shown.isNull();
          },
          20000))
    return {};
  // The compositor has drawn the toast once grim's picture holds its capsule.
  const QRect pill = pillInside.translated(shown.topLeft());
  if (!waitUntil([&] { return colourCount(grim(name), pill) > 3; }, 20000)) return {};
  return text;
}

TEST_F(CaptureOnWayland, WindowCaptureScrollingCaptureAndRecordingRefuseWithTheirMessages) {
  // Window capture: nothing on Wayland tells the windows apart.
  controller_->start(KVCaptureMode::window);
  EXPECT_EQ(shownToast(QStringLiteral("refusal-window-capture")),
            l10n::localizedString(QStringLiteral("desktop.screenshot.windowNeedsX11")));
  EXPECT_TRUE(controller_->overlays().empty());

  // Recording: refused before a region or its settings are asked for.
  controller_->start(KVCaptureMode::region, true);
  EXPECT_EQ(shownToast(QStringLiteral("refusal-recording")),
            l10n::localizedString(QStringLiteral("desktop.record.needsX11")));
  EXPECT_TRUE(controller_->overlays().empty());
  EXPECT_FALSE(controller_->busy());
  EXPECT_TRUE(waitUntil([] {
    return test::readLogFiles(test::programHome().logFolder())
        .contains(QStringLiteral("当前会话无法录屏（需要 X11 会话）"));
  }));

  // A screenshot's mode bar cannot turn it into a recording: its record segment only says why.
  controller_->start(KVCaptureMode::region);
  KVOverlayWindow* window = shownOverlay();
  ASSERT_NE(window, nullptr) << test::readLogFiles(test::programHome().logFolder()).toStdString();
  KVOverlayModel* model = overlay();
  const std::vector<KVOverlayWindow::Segment> segments = window->modeBarSegments();
  ASSERT_GE(segments.size(), 2u);
  ASSERT_EQ(segments[1].purpose, KVOverlayModel::Purpose::record);
  EXPECT_TRUE(segments[1].disabled);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, segments[1].rect.center().toPoint());
  EXPECT_EQ(model->transientNotice(), l10n::localizedString(QStringLiteral("desktop.record.needsX11")));
  EXPECT_EQ(model->purpose(), KVOverlayModel::Purpose::screenshot);
  waitUntil(
      [&] { return colourCount(grim(QStringLiteral("refusal-recording-segment")), QRect(0, 0, 1920, 1080)) > 50; });

  // Scrolling capture: S over a selected region says it needs X11, and the capture stays.
  ASSERT_TRUE(selectRegion(window, QPoint(400, 300), QPoint(800, 700)));
  ASSERT_TRUE(type({QStringLiteral("s")}));
  EXPECT_EQ(shownToast(QStringLiteral("refusal-scrolling-capture")),
            l10n::localizedString(QStringLiteral("desktop.screenshot.scroll.toast.needsX11")));
  EXPECT_EQ(overlay(), model);
  ASSERT_TRUE(type({QStringLiteral("-k"), QStringLiteral("Escape")}));
  EXPECT_TRUE(waitUntil([&] { return controller_->overlays().empty(); }, 20000));
}

TEST_F(CaptureOnWayland, WhenThePortalCannotTakeThePictureNothingOpensAndTheUserIsTold) {
  // The portal's wlroots back end goes away; the portal then answers every screenshot request with
  // a failure.
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  const QString backEnd = QStringLiteral("org.freedesktop.impl.portal.desktop.wlr");
  const QDBusReply<uint> pid = bus->servicePid(backEnd);
  ASSERT_TRUE(pid.isValid()) << pid.error().message().toStdString();
  ASSERT_EQ(::kill(static_cast<pid_t>(pid.value()), SIGTERM), 0);
  ASSERT_TRUE(waitUntil([&] { return !bus->isServiceRegistered(backEnd).value(); }, 20000));

  controller_->start(KVCaptureMode::region);
  EXPECT_EQ(shownToast(QStringLiteral("refusal-portal")),
            l10n::localizedString(QStringLiteral("desktop.screenshot.permissionHint")));
  EXPECT_TRUE(controller_->overlays().empty());
  EXPECT_FALSE(controller_->busy());
  EXPECT_TRUE(waitUntil([] {
    return test::readLogFiles(test::programHome().logFolder()).contains(QStringLiteral("截图门户拒绝或取消了截图"));
  })) << test::readLogFiles(test::programHome().logFolder()).toStdString();
}

TEST(ColourPickerOnWayland, TheLoupeCoversTheOutputMovesWithTheArrowKeysAndReturnCopiesItsColour) {
  KELVANE_REQUIRE(missingWaylandSession());
  KELVANE_REQUIRE_TOOLS("swaymsg", "grim", "wtype", "wl-paste");
  const std::unique_ptr<QWidget> pattern = showPattern();
  ASSERT_FALSE(HasFailure());
  QImage desktop;
  ASSERT_TRUE(waitUntil(
      [&] {
        desktop = grim(QStringLiteral("colour-picker-0-desktop"));
        return colourCount(desktop, desktop.rect()) > 50;
      },
      30000));

  ColorPickController picker(ColorPickServices::live());
  picker.start();
  ASSERT_EQ(picker.overlays().size(), 1u) << test::readLogFiles(test::programHome().logFolder()).toStdString();
  ColorLoupePanel* panel = picker.overlays().front().panel;
  ColorLoupeContentView* content = picker.overlays().front().content;
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(content, nullptr);
  // Over the whole output, as a capture overlay is: the compositor places no window for a client.
  EXPECT_TRUE(waitUntil(
      [&] { return panel->windowHandle() && panel->windowHandle()->isExposed() && fullScreenWindowShown(); }, 30000));
  // The frozen picture is the portal's picture of the output, as grim saw it.
  ASSERT_EQ(panel->picture().size(), QSize(1920, 1080));
  EXPECT_EQ(imageDifference(panel->picture(), desktop), "");

  // No pointer can be moved here: the arrow keys move the loupe itself, one pixel a press.
  const QPointF from = content->currentGlobal();
  QStringList keys;
  for (int i = 0; i < 40; ++i) keys << QStringLiteral("-k") << QStringLiteral("Right");
  for (int i = 0; i < 60; ++i) keys << QStringLiteral("-k") << QStringLiteral("Down");
  ASSERT_TRUE(type(keys));
  const QPointF to = QPointF(std::floor(from.x()) + 40.5, std::floor(from.y()) + 60.5);
  ASSERT_TRUE(waitUntil([&] { return content->currentGlobal() == to; }, 20000))
      << content->currentGlobal().x() << "," << content->currentGlobal().y();
  ASSERT_TRUE(content->loupe()->sample.has_value());
  const QString hex = content->loupe()->sample->hex;
  const QPoint pixel(static_cast<int>(std::floor(to.x())), static_cast<int>(std::floor(to.y())));
  EXPECT_EQ(hex, QColor(desktop.pixel(pixel)).name(QColor::HexRgb).toUpper());
  waitUntil([&] { return colourCount(grim(QStringLiteral("colour-picker-1-loupe")), QRect(0, 0, 400, 300)) > 50; });

  // Return copies "#RRGGBB" for any other program, and the picker closes.
  ASSERT_TRUE(type({QStringLiteral("-k"), QStringLiteral("Return")}));
  QString pasted;
  EXPECT_TRUE(waitUntil(
      [&] {
        pasted = QString::fromUtf8(outputOf(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}));
        return pasted == hex;
      },
      20000))
      << pasted.toStdString();
  EXPECT_TRUE(waitUntil([&] { return !picker.busy() && picker.overlays().empty(); }, 20000));
}

// A click as the compositor would deliver it to the window, at `local` in `widget`.
void clickAt(QWidget* widget, QPoint local = {-1, -1}) {
  if (local == QPoint(-1, -1)) local = widget->rect().center();
  QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    widget->mapTo(widget->window(), local));
}

TEST(PanelsOnWayland, SettingsTheirHotKeyPaneAndFeedbackAndAnUpdatesModalOpenAndClose) {
  KELVANE_REQUIRE(missingWaylandSession());
  KELVANE_REQUIRE_TOOLS("swaymsg", "grim");
  test::ConsoleModels models;
  // The program's hot keys through this desktop's portal, which has no GlobalShortcuts.
  KVGlobalHotKey hotKeys(makeGlobalHotKeyBackend(), KVHotKeyServices{});
  bool registered = false;
  QObject::connect(&hotKeys, &KVGlobalHotKey::registrationFinished, [&] { registered = true; });
  hotKeys.registerAll();
  ASSERT_TRUE(waitUntil([&] { return registered; }, 20000));
  ConsoleServices services = test::ConsoleModels::services();
  services.settings.hotkeysPane = [&] {
    auto* model = new KVHotKeyPanelModel(hotKeys, Scheduler::system(), {});
    auto* pane = new SettingsHotkeysPane(model, [] { return false; });
    model->setParent(pane);
    return pane;
  };
  // An update found at launch offers itself in the workspace's banner.
  test::TestUpdater updater([] {
    KVUpdateManifest offer = test::TestUpdater::silentOffer();
    offer.updatePolicy = KVUpdatePolicy::soft;
    offer.releaseNotes = QStringLiteral("Faster export of large PNG files");
    return offer;
  });
  std::unique_ptr<ConsoleView> console = models.console(updater.service.get(), services);
  console->setWindowTitle(QStringLiteral("console"));
  console->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(console.get(), 60000));
  ASSERT_TRUE(waitUntil([&] { return !visibleWindowsNamed(QStringLiteral("console")).empty(); }, 30000));
  const auto shot = [&](const QString& name) {
    QTest::qWait(450);  // springs and fades settle
    EXPECT_FALSE(grim(name).isNull()) << name.toStdString();
  };

  // Settings from the header's button.
  clickAt(console->header()->settingsButton());
  ASSERT_TRUE(waitUntil([&] { return models.shell.showSettings() && console->settingsModal(); }, 5000));
  SettingsModal* modal = console->settingsModal();
  ASSERT_TRUE(waitUntil([&] { return modal->isVisible(); }));
  shot(QStringLiteral("settings-general"));
  // Its hot-key pane says the desktop binds none, and no row claims another program holds its keys.
  clickAt(modal->row(KVSettingsTab::hotkeys));
  ASSERT_TRUE(waitUntil([&] { return modal->shownPane() == KVSettingsPane::hotkeys; }, 5000));
  auto* pane = qobject_cast<SettingsHotkeysPane*>(modal->pane());
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(waitUntil([&] { return pane->unsupportedNote()->isVisible(); }));
  for (KVHotKeyRow* row : pane->rows())
    EXPECT_FALSE(row->state().isOccupied) << hotkeys::rawValue(row->action()).toStdString();
  shot(QStringLiteral("settings-hotkeys"));
  // The feedback centre.
  clickAt(modal->row(KVSettingsTab::feedback));
  ASSERT_TRUE(waitUntil([&] { return modal->shownPane() == KVSettingsPane::feedback; }, 5000));
  shot(QStringLiteral("settings-feedback"));
  // A click on the backdrop closes it.
  clickAt(console->settingsLayer(), QPoint(20, console->height() - 20));
  ASSERT_TRUE(waitUntil([&] { return !models.shell.showSettings() && !console->settingsLayer()->isVisible(); }, 5000));

  // The banner's notes open the update's modal; a click beside its card closes it.
  updater.service->startupCheck();
  auto* banner = console->workspacePage()->findChild<KVSoftUpdateBanner*>();
  ASSERT_NE(banner, nullptr);
  ASSERT_TRUE(waitUntil([&] { return banner->isVisible() && !banner->slide()->isAnimating(); }, 15000));
  clickAt(banner->viewNotesButton());
  UpdateModalOverlay* overlay = console->updateModalOverlay();
  ASSERT_TRUE(waitUntil([&] { return updater.service->showUpdateModal() && overlay->isVisible(); }, 5000));
  ASSERT_TRUE(waitUntil([&] { return !overlay->isAnimating(); }));
  shot(QStringLiteral("update-modal"));
  clickAt(overlay, QPoint(30, overlay->height() - 30));
  EXPECT_TRUE(waitUntil([&] { return !updater.service->showUpdateModal() && overlay->isHidden(); }, 5000));
}

// Drives a modal file dialog from inside the event loop it runs: one step a tick once the dialog
// is on screen, each answering true when done. A dialog still open after a minute is rejected, so
// a failing step fails the test instead of hanging it.
class FileDialogDriver {
 public:
  explicit FileDialogDriver(std::vector<std::function<bool(QFileDialog*)>> steps) : steps_(std::move(steps)) {
    timer_.setInterval(100);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (busy_) return;  // a step waits inside this event loop: no second step meanwhile
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()) return;
      if (!open_.isValid()) open_.start();
      if (open_.elapsed() > 60000) {
        dialog->reject();
        return;
      }
      busy_ = true;
      if (next_ < steps_.size() && steps_[next_](dialog)) ++next_;
      busy_ = false;
    });
    timer_.start();
  }
  bool finished() const { return next_ >= steps_.size(); }

 private:
  std::vector<std::function<bool(QFileDialog*)>> steps_;
  std::size_t next_ = 0;
  bool busy_ = false;
  QElapsedTimer open_;
  QTimer timer_;
};

// The entry `name` of the dialog's file view, where it is drawn in its viewport; none while the
// view does not list it yet.
std::optional<std::pair<QWidget*, QPoint>> dialogEntry(QFileDialog* dialog, const QString& name) {
  for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
    if (!view->isVisible() || (!qobject_cast<QListView*>(view) && !qobject_cast<QTreeView*>(view))) continue;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
      const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
      if (index.data().toString() == name) return std::pair{view->viewport(), view->visualRect(index).center()};
    }
  }
  return std::nullopt;
}

// A click (or, with `twice`, a double click) on the entry `name`; false while it is not listed.
bool clickEntry(QFileDialog* dialog, const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                bool twice = false) {
  const auto entry = dialogEntry(dialog, name);
  if (!entry) return false;
  QWindow* window = dialog->windowHandle();
  const QPoint at = entry->first->mapTo(dialog, entry->second);
  if (twice)
    QTest::mouseDClick(window, Qt::LeftButton, modifiers, at);
  else
    QTest::mouseClick(window, Qt::LeftButton, modifiers, at);
  return true;
}

QPushButton* acceptButton(QFileDialog* dialog) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  if (!box) return nullptr;
  for (QAbstractButton* button : box->buttons())
    if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton*>(button);
  return nullptr;
}

// True once the compositor shows the dialog as a window of its own with the keyboard and has drawn
// it, saved as <name>.png.
bool dialogShown(QFileDialog* dialog, const QString& name) {
  for (const ShownWindow& window : visibleWindowsNamed(dialog->windowTitle()))
    if (window.focused && colourCount(grim(name), window.rect) > 20) return true;
  return false;
}

// What `identify` reads in a file: "PNG 400x260".
QString identified(const QString& path) {
  return QString::fromUtf8(
      outputOf(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %wx%h"), path}));
}

TEST(WorkspaceOnWayland, FilesPickedInTheAddDialogAreCompressedAndSavedIntoAFolderPickedInTheSaveDialog) {
  KELVANE_REQUIRE(missingWaylandSession());
  KELVANE_REQUIRE_TOOLS("swaymsg", "grim", "identify");
  test::ConsoleModels models;
  ConsoleServices services = test::ConsoleModels::services();
  services.workspace.chooseFiles = chooseFilesToAdd;
  services.workspace.chooseSaveFolder = chooseSaveFolder;
  std::unique_ptr<ConsoleView> console = models.console(nullptr, services);
  console->setWindowTitle(QStringLiteral("workspace"));
  console->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(console.get(), 60000));
  ASSERT_TRUE(waitUntil([&] { return !visibleWindowsNamed(QStringLiteral("workspace")).empty(); }, 30000));
  WorkspaceView* page = console->workspacePage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->isVisible() && page->dropZone()->isVisible(); }));
  EXPECT_TRUE(waitUntil(
      [&] {
        return colourCount(grim(QStringLiteral("workspace-0-empty")),
                           visibleWindowsNamed(QStringLiteral("workspace")).front().rect) > 20;
      },
      30000));

  // Two pictures and a folder with a third, beside a text file the dialog does not offer.
  test::TemporaryHome& home = test::programHome();
  const QString pick = home.at(QStringLiteral("workspace/pick"));
  ASSERT_TRUE(QDir().mkpath(pick + QStringLiteral("/more")));
  QImage picture(400, 260, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x % 256, (y * 3) % 256, 160));
  ASSERT_TRUE(picture.save(pick + QStringLiteral("/one.png")));
  ASSERT_TRUE(picture.scaled(320, 208).save(pick + QStringLiteral("/two.jpg"), "JPEG", 95));
  ASSERT_TRUE(picture.scaled(200, 130).save(pick + QStringLiteral("/more/three.png")));
  QFile notes(pick + QStringLiteral("/notes.txt"));
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.close();
  // The dialog opens in the working folder.
  QDir::setCurrent(home.at(QStringLiteral("workspace")));

  // The drop zone's click opens the add-files dialog: into "pick", one.png, two.jpg and the folder
  // "more" picked with Ctrl, then its Open button.
  FileDialogDriver adding({
      [&](QFileDialog* dialog) { return dialogShown(dialog, QStringLiteral("workspace-1-add-dialog")); },
      [&](QFileDialog* dialog) { return clickEntry(dialog, QStringLiteral("pick"), Qt::NoModifier, true); },
      [&](QFileDialog* dialog) {
        return dialog->directory().absolutePath() == pick && dialogEntry(dialog, QStringLiteral("more")) &&
               !dialogEntry(dialog, QStringLiteral("notes.txt")) && clickEntry(dialog, QStringLiteral("one.png"));
      },
      [&](QFileDialog* dialog) { return clickEntry(dialog, QStringLiteral("two.jpg"), Qt::ControlModifier); },
      [&](QFileDialog* dialog) { return clickEntry(dialog, QStringLiteral("more"), Qt::ControlModifier); },
      [&](QFileDialog* dialog) {
        grim(QStringLiteral("workspace-2-add-picked"));
        QPushButton* open = acceptButton(dialog);
        if (!open || !open->isEnabled()) return false;
        clickAt(open);
        return true;
      },
  });
  clickAt(page->dropZone());
  ASSERT_TRUE(waitUntil([&] { return adding.finished() && models.vm->tasks().size() == 3; }, 90000))
      << "tasks " << models.vm->tasks().size();
  QStringList added;
  for (KVFileTask* task : models.vm->tasks()) added << task->displayPath;
  added.sort();
  EXPECT_EQ(added, (QStringList{QStringLiteral("one.png"), QStringLiteral("three.png"), QStringLiteral("two.jpg")}));

  // Compressed by the engine: every card done with a result.
  ASSERT_TRUE(waitUntil(
      [&] {
        if (models.vm->isRunning()) return false;
        for (KVFileTask* task : models.vm->tasks())
          if (task->status() != KVTaskStatus::done || !task->result()) return false;
        return true;
      },
      120000));
  ASSERT_TRUE(waitUntil([&] { return page->dock()->saveButton()->isEnabled(); }));
  QImage compressed;
  EXPECT_TRUE(waitUntil(
      [&] {
        compressed = grim(QStringLiteral("workspace-3-compressed"));
        return colourCount(compressed, visibleWindowsNamed(QStringLiteral("workspace")).front().rect) > 50;
      },
      30000));

  // The dock's save button opens the folder dialog in Downloads: "exported" picked, then its
  // accept button.
  const QString downloads = home.at(QStringLiteral("Downloads"));
  const QString exported = downloads + QStringLiteral("/exported");
  ASSERT_TRUE(QDir().mkpath(exported));
  FileDialogDriver saving({
      [&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->directory().absolutePath(), QDir(downloads).absolutePath());
        return dialogShown(dialog, QStringLiteral("workspace-4-save-dialog"));
      },
      [&](QFileDialog* dialog) { return clickEntry(dialog, QStringLiteral("exported")); },
      [&](QFileDialog* dialog) {
        QPushButton* choose = acceptButton(dialog);
        if (!choose || !choose->isEnabled()) return false;
        clickAt(choose);
        return true;
      },
  });
  clickAt(page->dock()->saveButton());
  ASSERT_TRUE(waitUntil([&] { return page->saveToast().has_value(); }, 90000));
  EXPECT_TRUE(saving.finished());
  EXPECT_EQ(page->saveToast()->count, 3);
  EXPECT_EQ(page->saveToast()->dirName, QStringLiteral("exported"));
  // The compositor shows the page's toast where the page put it.
  ASSERT_TRUE(waitUntil([&] { return page->toastButton() && page->toastButton()->isVisible(); }));
  const QRect toast = QRect(page->toastButton()->mapTo(console.get(), QPoint(0, 0)), page->toastButton()->size())
                          .translated(visibleWindowsNamed(QStringLiteral("workspace")).front().content.topLeft());
  EXPECT_TRUE(waitUntil(
      [&] {
        return imageDifference(grim(QStringLiteral("workspace-5-saved")).copy(toast), compressed.copy(toast)) != "";
      },
      20000))
      << test::rectText(toast);

  // The files are in that folder, each the size its card gives, and another program reads them
  // as pictures of their sources' dimensions.
  const std::map<QString, QString> expected{{QStringLiteral("one"), QStringLiteral("400x260")},
                                            {QStringLiteral("two"), QStringLiteral("320x208")},
                                            {QStringLiteral("three"), QStringLiteral("200x130")}};
  EXPECT_EQ(QDir(exported).entryList(QDir::Files).size(), 3);
  for (KVFileTask* task : models.vm->tasks()) {
    ASSERT_TRUE(task->result() && task->result()->writtenURL) << task->displayPath.toStdString();
    const QString written = task->result()->writtenURL->toLocalFile();
    EXPECT_EQ(QFileInfo(written).absolutePath(), QDir(exported).absolutePath());
    EXPECT_EQ(static_cast<std::uint64_t>(QFileInfo(written).size()), task->result()->outputSize);
    const QString read = identified(written);
    EXPECT_TRUE(read.endsWith(u' ' + expected.at(QFileInfo(written).completeBaseName())))
        << written.toStdString() << ": " << read.toStdString();
  }
}

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-wayland-test", [] { test::programHome(); });

}  // namespace
}  // namespace kelvane
