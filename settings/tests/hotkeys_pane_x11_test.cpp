// The hot-key pane on the X display of scripts/x11-session, driven as a user would: clicks and key
// presses through xdotool, the registry's real key grabs, and another X client holding a
// combination. Screenshots go to build/screenshots/settings-hotkeys/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <QVBoxLayout>

#include "desktop_testing.h"
#include "hotkeys_pane.h"
#include "l10n.h"
#include "locations.h"
#include "preferences.h"
#include "settings_testing.h"
#include "theme.h"

namespace kelvane {
namespace {

using A = KVHotKeyAction;
using Tag = KVHotKeyBubbleKind::Tag;
// The topic given to each saveWindowScreenshot call below; the names run from 01 to 08 in the
// order the tests are written.
const QString kTopic = QStringLiteral("settings-hotkeys");

// Stands in for the settings window, which comes later: a plain surface in the scheme's colour.
class Host : public QWidget {
 protected:
  // The colour is looked up at paint time, so after a change of scheme the host needs an update()
  // before it shows the new one; screenshots() does that.
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(
        rect(), ui::currentScheme() == ui::ColorScheme::dark ? QColor(0x0F, 0x14, 0x1B) : QColor(0xF4, 0xF6, 0xFA));
  }
};

// Runs the event loop for a fixed time, for effects that offer no condition to wait on, such as
// painting. Where a state can be tested, the tests use waitUntil instead, which ends as soon as it
// holds. The short sleep keeps the loop from spinning when no events are pending.
void settle(int ms = 250) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// Input travels through the X server, so nothing has happened yet when click() or key() returns: a
// test waits for the model, the preference or `calls` to change before it asserts. Key presses go
// to the focused window unless a grab takes them, which is why activate() runs before the first
// press.
class HotKeysPaneX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool");
    test::programHome();
    ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
    // The tests save combinations of their own. One left over from an earlier test would change
    // what registerAll() binds and which keycaps a row shows.
    for (A action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
    registry_ = std::make_unique<KVGlobalHotKey>(makeGlobalHotKeyBackend(), services());
    // The tests below depend on X key grabs, so any other back end stops the test here.
    ASSERT_EQ(registry_->backend().kind(), QStringLiteral("x11"));
    registry_->registerAll();

    host_ = std::make_unique<Host>();
    host_->setWindowTitle(QStringLiteral("Kelvane settings host"));
    auto* layout = new QVBoxLayout(host_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* model = new KVHotKeyPanelModel(*registry_, Scheduler::system(), {});
    pane_ = new SettingsHotkeysPane(
        model, [] { return false; }, host_.get());
    // The pane's constructor needs the model, so the model can be parented only afterwards. From
    // here on host_ owns the pane and the pane owns the model.
    model->setParent(pane_);
    layout->addWidget(pane_);
    host_->resize(600, 860);
    host_->move(40, 20);
    host_->show();
    activate(host_.get());
  }
  void TearDown() override {
    // The pane and its model go first, while the registry they were built on still exists. If
    // SetUp stopped early both pointers are null and the resets do nothing.
    host_.reset();
    registry_.reset();
  }

  // Each service notes a word in `calls` instead of capturing or picking, so a test can tell which
  // action a hot key ran. A mode other than region or window is noted as "full".
  KVHotKeyServices services() {
    return {
        .startScreenshot =
            [this](KVCaptureMode mode, bool, int, std::optional<ScreenshotAction>) {
              calls << (mode == KVCaptureMode::region   ? QStringLiteral("region")
                        : mode == KVCaptureMode::window ? QStringLiteral("window")
                                                        : QStringLiteral("full"));
            },
        .startColorPick = [this] { calls << QStringLiteral("pick"); },
        .translateCapability = [] { return KVTranslateCapability{}; },
    };
  }
  // Asks through Qt and through the window manager, then waits until Qt agrees that the window is
  // active. A failed ASSERT in a helper returns from the helper, not from the test that called it.
  void activate(QWidget* window) {
    window->raise();
    window->activateWindow();
    test::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->winId())});
    ASSERT_TRUE(test::waitUntil([&] { return window->isActiveWindow(); }, 5000));
    settle();
  }
  // The press lands on whatever is at that point of the screen, so the widget has to be shown and
  // not covered by another window.
  void click(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    ASSERT_TRUE(test::xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                               QStringLiteral("click"), QStringLiteral("1")}));
  }
  // Takes xdotool's notation, such as "ctrl+alt+k". No window is named, so the press can also
  // trigger a grab held by the registry or by another client.
  void key(const QString& combination) { ASSERT_TRUE(test::xdotool({QStringLiteral("key"), combination})); }
  KVHotKeyPanelModel& model() { return pane_->model(); }
  // Checks that there is a bubble before reading it, since a bubble goes away by itself; this
  // makes it fit for polling in waitUntil.
  bool bubbleIs(A action, Tag tag) {
    return model().bubble() && model().bubble()->action == hotkeys::rawValue(action) &&
           model().bubble()->kind.tag == tag;
  }
  // Waits until the model is recording: a combination pressed sooner could run its hot key instead
  // of being recorded.
  void startRecording(A action) {
    click(pane_->row(action)->control());
    ASSERT_TRUE(test::waitUntil([&] { return model().recording() == action; }, 5000));
  }
  // Light, then dark, of the host window as it is now.
  void screenshots(const QString& name) {
    settle(300);
    EXPECT_TRUE(test::saveWindowScreenshot(host_.get(), kTopic, name + QStringLiteral("-light")));
    // Pinning the scheme does not repaint the host by itself, hence the update(). Light is
    // restored at the end so that the next step starts from the same scheme.
    ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::dark);
    host_->update();
    settle(400);
    EXPECT_TRUE(test::saveWindowScreenshot(host_.get(), kTopic, name + QStringLiteral("-dark")));
    ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
    host_->update();
    settle(50);
  }

  // Declared before host_, so that even plain member destruction would remove the pane before the
  // registry.
  std::unique_ptr<KVGlobalHotKey> registry_;
  std::unique_ptr<QWidget> host_;
  // Owned by host_, and dangling once that is reset.
  SettingsHotkeysPane* pane_ = nullptr;
  QStringList calls;
};

TEST_F(HotKeysPaneX11Test, RecordingACombinationStoresItAndTheKeyThenWorksEverywhere) {
  screenshots(QStringLiteral("01-pane"));
  startRecording(A::windowCapture);
  screenshots(QStringLiteral("02-recording"));
  key(QStringLiteral("ctrl+alt+k"));
  ASSERT_TRUE(test::waitUntil([&] { return bubbleIs(A::windowCapture, Tag::saved); }, 5000));
  EXPECT_EQ(pane_->row(A::windowCapture)->control()->keycaps(), (QStringList{"Ctrl", "Alt", "K"}));
  EXPECT_TRUE(pane_->bubbleView()->isVisible());
  screenshots(QStringLiteral("03-saved"));
  // The preference file holds the combination.
  const QString stored = test::readText(Preferences::standard().filePath());
  EXPECT_TRUE(stored.contains(QStringLiteral("ai.kelvane.hotkey.windowCapture.v1"))) << stored.toStdString();
  // 0x180000 is 0x100000 | 0x80000, the two modifier bits that the row shows as Ctrl and Alt.
  EXPECT_EQ(KVHotKeyPref::load(A::windowCapture)->combo, (KVKeyCombo{40, 0x180000, QStringLiteral("K")}));
  // The press was taken as a recording and did not also run the window capture.
  EXPECT_TRUE(calls.isEmpty());

  // Not recording any more: the combination now runs its action, with another window in front.
  QWidget other;
  other.setWindowTitle(QStringLiteral("another window"));
  other.resize(200, 100);
  other.show();
  // With the focus outside the pane, the press can reach the program only through the registry's
  // grab.
  activate(&other);
  key(QStringLiteral("ctrl+alt+k"));
  EXPECT_TRUE(test::waitUntil([&] { return calls.contains(QStringLiteral("window")); }, 5000))
      << calls.join(' ').toStdString();
}

TEST_F(HotKeysPaneX11Test, ADefaultsCombinationIsRefusedAndDoesNotCapture) {
  startRecording(A::colorPick);
  // This is the default of the region capture, which the registry has grabbed. The grab has to be
  // out of the way while recording, or the press would start a capture instead of reaching the
  // pane.
  key(QStringLiteral("alt+shift+a"));
  ASSERT_TRUE(test::waitUntil([&] { return bubbleIs(A::colorPick, Tag::rejected); }, 5000));
  // Read before the screenshots: the refused keys stay for 0.6 s, and screenshots() runs the event
  // loop for at least 300 + 400 + 50 = 750 ms.
  EXPECT_EQ(pane_->row(A::colorPick)->control()->keycaps(), (QStringList{"Alt", "Shift", "A"}));
  screenshots(QStringLiteral("04-conflict"));
  // That something did not run cannot be waited for, so a stray action gets some more time to show
  // up in `calls`.
  settle(300);
  // Neither the region capture nor the colour picker ran, and nothing was stored.
  EXPECT_TRUE(calls.isEmpty()) << calls.join(' ').toStdString();
  EXPECT_EQ(KVHotKeyPref::load(A::colorPick), std::nullopt);
  // The grabs are back: the default still works.
  key(QStringLiteral("alt+shift+a"));
  EXPECT_TRUE(test::waitUntil([&] { return calls.contains(QStringLiteral("region")); }, 5000));
}

TEST_F(HotKeysPaneX11Test, ACombinationAnotherClientHoldsIsStoredAndShownOccupied) {
  test::KeyGrabber grabber(QString::fromUtf8(kelvane::test::location("KELVANE_KEY_GRABBER")), QStringLiteral("l"),
                           QStringLiteral("ctrl+alt"));
  // The other client must hold its grab before registerAll() below asks for the same keys, or the
  // registry would get them.
  ASSERT_EQ(grabber.answer(), QByteArray("ready"));
  // Stored before the other program took it: the pane opens with the row marked occupied.
  KVHotKeyPref::save(KVKeyCombo{37, 0x180000, QStringLiteral("L")}, A::delayed);
  registry_->registerAll();
  // The combination was saved past the model, so the pane is shown anew to pick up the result of
  // the registration.
  pane_->hide();
  pane_->show();
  settle();
  EXPECT_TRUE(pane_->row(A::delayed)->badge()->isVisible());
  EXPECT_EQ(pane_->row(A::delayed)->control()->toolTip(),
            l10n::localizedString(QStringLiteral("desktop.settings.hotkeys.occupiedTip")));

  // The press itself cannot be recorded while another client holds the grab: the X server hands
  // it to that client. The row shows the stored keys with the badge.
  EXPECT_EQ(pane_->row(A::delayed)->control()->keycaps(), (QStringList{"Ctrl", "Alt", "L"}));
  screenshots(QStringLiteral("05-occupied"));
}

TEST_F(HotKeysPaneX11Test, SwitchingToAnotherWindowEndsRecording) {
  startRecording(A::record);
  QWidget other;
  other.setWindowTitle(QStringLiteral("another window"));
  other.resize(200, 100);
  other.show();
  activate(&other);
  EXPECT_TRUE(test::waitUntil([&] { return !model().recording(); }, 5000));
  // Recording suspends the registry. Were it left suspended when the focus goes elsewhere, the hot
  // keys would stop working.
  EXPECT_FALSE(registry_->suspended());
  // Leaving the window is neither a save nor a refusal, so there is nothing to announce.
  EXPECT_FALSE(model().bubble());
  other.hide();
  activate(host_.get());
  screenshots(QStringLiteral("06-after-switch"));
}

TEST_F(HotKeysPaneX11Test, TheMoreMenuResetsACustomisedDefault) {
  startRecording(A::regionCapture);
  key(QStringLiteral("ctrl+alt+r"));
  ASSERT_TRUE(test::waitUntil([&] { return bubbleIs(A::regionCapture, Tag::saved); }, 5000));
  // The saved bubble lasts 2.5 s, well within this limit.
  ASSERT_TRUE(test::waitUntil([&] { return !model().bubble(); }, 5000));

  click(pane_->row(A::regionCapture)->moreButton());
  QMenu* menu = nullptr;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        // The click opens the menu inside the pane, which hands out no pointer to it, so it is
        // found as the application's active popup.
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->isVisible();
      },
      5000));
  // A customised default offers reset and clear, in that order; the click below relies on reset
  // being first.
  ASSERT_EQ(menu->actions().size(), 2);
  settle(300);
  EXPECT_TRUE(test::saveWindowScreenshot(menu, kTopic, QStringLiteral("07-menu")));
  // Menu items are not widgets, so click() cannot aim at them and the point comes from the
  // action's geometry.
  const QRect item = menu->actionGeometry(menu->actions().first());
  const QPoint at = menu->mapToGlobal(item.center());
  ASSERT_TRUE(test::xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                             QStringLiteral("click"), QStringLiteral("1")}));
  // Resetting removes the stored preference instead of storing the default, so load() finds
  // nothing while the row shows the default's keys again.
  ASSERT_TRUE(test::waitUntil([&] { return !KVHotKeyPref::load(A::regionCapture).has_value(); }, 5000));
  EXPECT_EQ(pane_->row(A::regionCapture)->control()->keycaps(), (QStringList{"Alt", "Shift", "A"}));
  screenshots(QStringLiteral("08-reset"));
}

}  // namespace
}  // namespace kelvane
