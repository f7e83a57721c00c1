// The capture overlay's keys: Escape one panel at a time, Return and Enter, Ctrl shortcuts with
// and without a focused editor, digits and letters, and keys read from real key events.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QThreadPool>

#include "capture_neighbours.h"
#include "clock.h"
#include "desktop_testing.h"
#include "overlay_keys.h"
#include "overlay_model.h"

namespace kelvane {
namespace {

// Key events name the keyboard they came from; with an application that device is the
// application's and goes with it.
const bool kApplication = test::addApplicationEnvironment<QGuiApplication>("overlay-keys-test");

using Model = KVOverlayModel;
using Code = OverlayKey::Code;

// A press known by its code alone: no modifiers and no characters, as for Escape or Return.
OverlayKey key(Code code) { return OverlayKey{code, false, false, false, {}}; }
// A press known by its characters, with the code left at other. The flags are positional, so Alt
// alone is written typed("w", false, false, true).
OverlayKey typed(const QString& characters, bool ctrl = false, bool shift = false, bool alt = false) {
  return OverlayKey{Code::other, ctrl, shift, alt, characters};
}

// Builds real overlay models whose outgoing callbacks end in counters and a list, so a test can
// tell a key that was consumed from one that also had an effect.
class OverlayKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::programHome();
    // The preference store outlives a single test, so a beautify setting left there could change
    // how the next model starts.
    Preferences::standard().remove(kBeautifyPreferenceKey);
  }
  // Runs after the test body's models are gone but before the fixture's members are, so pool work
  // still under way cannot spill into the next test.
  void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

  // The picture is 200 by 120 pixels at scale 2, hence 100 by 60 points; the selections in these
  // tests are in points. The callbacks capture this, so a model must not outlive the fixture.
  std::unique_ptr<Model> make(Model::Purpose purpose = Model::Purpose::screenshot) {
    KVCapturedScreen s;
    s.image = QImage(200, 120, QImage::Format_ARGB32_Premultiplied);
    s.image.fill(Qt::white);
    s.pointSize = QSizeF(100, 60);
    s.scale = 2;
    KVOverlayServices services = KVOverlayServices::live();
    // Nothing here advances this clock, so whatever the model schedules on it does not come due
    // during a test.
    services.scheduler = &clock_;
    services.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
    auto model = std::make_unique<Model>(s, 0, 1, KVCaptureMode::region, purpose, services);
    model->onCancel = [this] { ++cancels_; };
    model->onAction = [this](ScreenshotAction a) { actions_.push_back(a); };
    model->flushPendingEdits = [this] { ++flushes_; };
    model->onDelayedConfirm = [this](const QRectF&) { ++delayed_; };
    return model;
  }
  // Uses EXPECT because gtest's fatal ASSERT macros need a function returning void.
  std::unique_ptr<Model> annotating() {
    auto model = make();
    model->confirmSelection(QRectF(10, 10, 50, 30));
    EXPECT_EQ(model->subState(), Model::SubState::annotating);
    return model;
  }

  VirtualClock clock_{WallTime{}};
  // Shared by all models of one test, so the counts add up across them.
  int cancels_ = 0;
  int flushes_ = 0;
  int delayed_ = 0;
  std::vector<ScreenshotAction> actions_;
};

TEST_F(OverlayKeysTest, EscapeClosesOnePanelAtATimeThenCancels) {
  auto model = annotating();
  model->setQRPanelOpen(true);
  model->setCustomColorPickerOpen(true);
  // Opening the colour picker must leave the QR panel open, or the two Escapes below would not
  // show an order.
  ASSERT_TRUE(model->qrPanelOpen());
  EXPECT_TRUE(handleOverlayKey(model.get(), key(Code::escape)));
  EXPECT_FALSE(model->customColorPickerOpen());
  EXPECT_TRUE(model->qrPanelOpen());
  EXPECT_TRUE(handleOverlayKey(model.get(), key(Code::escape)));
  EXPECT_FALSE(model->qrPanelOpen());
  // Two presses went into closing panels, and neither counted as a cancel.
  EXPECT_EQ(cancels_, 0);
  EXPECT_TRUE(handleOverlayKey(model.get(), key(Code::escape)));
  EXPECT_EQ(cancels_, 1);
  // Framing cancels at once.
  auto framing = make();
  EXPECT_TRUE(handleOverlayKey(framing.get(), key(Code::escape)));
  EXPECT_EQ(cancels_, 2);
}

TEST_F(OverlayKeysTest, ReturnAndEnterConfirm) {
  // Each model gets the key twice: the first press confirms the selection and moves to annotating,
  // the second completes.
  for (const Code code : {Code::returnKey, Code::enter}) {
    auto model = make();
    model->setSelection(QRectF(0, 0, 20, 20));
    EXPECT_TRUE(handleOverlayKey(model.get(), key(code)));
    EXPECT_EQ(model->subState(), Model::SubState::annotating);
    EXPECT_TRUE(handleOverlayKey(model.get(), key(code)));
  }
  EXPECT_EQ(actions_, (std::vector{ScreenshotAction::complete, ScreenshotAction::complete}));
  // Four presses over two models, but one flush for each model.
  EXPECT_EQ(flushes_, 2);
  // A delayed capture with a 4 by 4 selection is not confirmed.
  auto delayed = make();
  delayed->delaySeconds = 3;
  delayed->setSelection(QRectF(0, 0, 4, 4));
  // The return value is left unchecked; what matters is that nothing was confirmed and framing
  // goes on.
  handleOverlayKey(delayed.get(), key(Code::enter));
  EXPECT_EQ(delayed_, 0);
  EXPECT_EQ(delayed->subState(), Model::SubState::framing);
}

TEST_F(OverlayKeysTest, CtrlShortcutsLeaveAFocusedEditorAlone) {
  auto model = annotating();
  KVAnnoItem item;
  item.tool = KVAnnoTool::rect;
  item.rect = QRectF(0, 0, 10, 10);
  model->addItem(item);
  bool focused = true;
  // The lambda reads focused by reference, so changing the variable below changes the host's
  // answer without building a new one.
  const OverlayKeyHost host{[&] { return focused; }, {}, {}};
  // False means the key was not consumed, which leaves Ctrl+Z to the editor's own undo.
  EXPECT_FALSE(handleOverlayKey(model.get(), typed("z", true), host));
  EXPECT_FALSE(handleOverlayKey(model.get(), typed("s", true), host));
  EXPECT_EQ(model->items().size(), 1u);
  focused = false;
  EXPECT_TRUE(handleOverlayKey(model.get(), typed("z", true), host));
  EXPECT_TRUE(model->items().empty());
  // With Shift, Ctrl+Z redoes: the item just undone comes back, so the count goes from 0 to 1.
  EXPECT_TRUE(handleOverlayKey(model.get(), typed("z", true, true), host));
  EXPECT_EQ(model->items().size(), 1u);
  // Shift is not ignored for S: this press is refused, and the single save recorded below comes
  // from the plain Ctrl+S.
  EXPECT_FALSE(handleOverlayKey(model.get(), typed("s", true, true), host));
  EXPECT_TRUE(handleOverlayKey(model.get(), typed("s", true), host));
  EXPECT_EQ(actions_, std::vector{ScreenshotAction::save});
  EXPECT_EQ(flushes_, 1);
}

TEST_F(OverlayKeysTest, DigitsAndLetters) {
  auto model = annotating();
  model->setBeautifyPanelOpen(true);
  EXPECT_TRUE(handleOverlayKey(model.get(), typed("3")));
  // Choosing a tool by digit also closes the open beautify panel.
  EXPECT_EQ(model->tool(), KVAnnoTool::arrow);
  EXPECT_FALSE(model->beautifyPanelOpen());
  EXPECT_TRUE(handleOverlayKey(model.get(), typed("h")));
  EXPECT_EQ(model->tool(), KVAnnoTool::highlight);
  EXPECT_FALSE(handleOverlayKey(model.get(), typed("8")));
  EXPECT_FALSE(handleOverlayKey(model.get(), typed("w", false, false, true)));  // Alt+W
  EXPECT_FALSE(model->watermarkPanelOpen());
  EXPECT_TRUE(handleOverlayKey(model.get(), typed("w")));
  EXPECT_TRUE(model->watermarkPanelOpen());
  EXPECT_TRUE(handleOverlayKey(model.get(), typed("b")));
  EXPECT_TRUE(model->beautifyPanelOpen());
  // Letters typed into an editor reach it.
  const OverlayKeyHost editing{[] { return true; }, {}, {}};
  EXPECT_FALSE(handleOverlayKey(model.get(), typed("f"), editing));
  // Translation not ready: "l" is not used.
  EXPECT_FALSE(handleOverlayKey(model.get(), typed("l")));
  // Neither the "f" typed in the editor nor the refused "l" may have left an action behind.
  EXPECT_TRUE(actions_.empty());
  EXPECT_TRUE(handleOverlayKey(model.get(), typed("f")));
  EXPECT_TRUE(handleOverlayKey(model.get(), typed("o")));
  // An empty callback is allowed: here no focus check is given, and the key is handled as if no
  // editor had the focus.
  const OverlayKeyHost ready{{}, [] { return true; }, {}};
  EXPECT_TRUE(handleOverlayKey(model.get(), typed("l"), ready));
  EXPECT_EQ(actions_, (std::vector{ScreenshotAction::pin, ScreenshotAction::ocr, ScreenshotAction::translate}));
  EXPECT_EQ(toolForDigitKey("7"), KVAnnoTool::mosaic);
  EXPECT_EQ(toolForDigitKey("0"), std::nullopt);
}

TEST_F(OverlayKeysTest, FramingScrollingAndNoModel) {
  auto framing = make();
  // Tools belong to annotating, so while framing a digit is not consumed and no tool gets set.
  EXPECT_FALSE(handleOverlayKey(framing.get(), typed("3")));
  EXPECT_EQ(framing->tool(), std::nullopt);
  struct Scroll : ScrollCaptureController {
    void start() override {}
    void teardown() override {}
    // Records the code so the test can check which keys were passed on, and in what order.
    void handleKeyDown(const OverlayKey& k) override { keys.push_back(k.code); }
    std::vector<Code> keys;
  };
  auto scroll = std::make_shared<Scroll>();
  auto scrolling = annotating();
  // Set directly, since no real scrolling capture is started; the key handler goes by this state
  // and the controller assigned next.
  scrolling->setSubState(Model::SubState::scrolling);
  scrolling->scrollController = scroll;
  EXPECT_TRUE(handleOverlayKey(scrolling.get(), key(Code::escape)));
  EXPECT_TRUE(handleOverlayKey(scrolling.get(), key(Code::returnKey)));
  EXPECT_EQ(scroll->keys, (std::vector{Code::escape, Code::returnKey}));
  // Escape and Return went to the scroll controller instead of cancelling or completing.
  EXPECT_EQ(cancels_, 0);
  EXPECT_TRUE(actions_.empty());
  // A null model is allowed and simply leaves the key unused.
  EXPECT_FALSE(handleOverlayKey(nullptr, key(Code::escape)));
  // The colour picker takes its keys first.
  auto picking = annotating();
  picking->toggleColorPicking();
  ASSERT_TRUE(picking->colorPicking());
  // The host's third callback sees the key before the model does. It takes Escape here, so the
  // capture is not cancelled.
  const OverlayKeyHost picker{{}, {}, [](const OverlayKey& k) { return k.code == Code::escape; }};
  EXPECT_TRUE(handleOverlayKey(picking.get(), key(Code::escape), picker));
  EXPECT_EQ(cancels_, 0);
}

TEST(OverlayKeyEvents, ReadFromQtEvents) {
  // With Ctrl held the event's text is a control character, not a letter, yet the characters must
  // still read "z" for the shortcut to match.
  const QKeyEvent ctrlZ(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
  const OverlayKey undo = OverlayKey::fromEvent(ctrlZ);
  EXPECT_TRUE(undo.ctrl);
  EXPECT_EQ(undo.characters, QStringLiteral("z"));
  // Letters arrive in lower case whatever Shift does; Shift is reported by its own flag.
  const OverlayKey shiftS =
      OverlayKey::fromEvent(QKeyEvent(QEvent::KeyPress, Qt::Key_S, Qt::ShiftModifier, QStringLiteral("S")));
  EXPECT_EQ(shiftS.characters, QStringLiteral("s"));
  EXPECT_TRUE(shiftS.shift);
  // Qt has separate keys for the keypad's Enter and the main Return, and the two codes stay
  // distinct.
  EXPECT_EQ(OverlayKey::fromEvent(QKeyEvent(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, "\r")).code,
            Code::enter);
  EXPECT_EQ(OverlayKey::fromEvent(QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier)).code, Code::escape);
  // Alt and Meta share one flag, so a Meta press is told apart from a plain letter just as Alt+W
  // is.
  EXPECT_TRUE(OverlayKey::fromEvent(QKeyEvent(QEvent::KeyPress, Qt::Key_W, Qt::MetaModifier, "w")).altOrMeta);
  // Caps Lock is the lock bit (0x2) of X11's modifier state; Qt has no modifier for it.
  const OverlayKey locked =
      OverlayKey::fromEvent(QKeyEvent(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, 39, 0x53, 0x2, QStringLiteral("S")));
  EXPECT_TRUE(locked.capsLock);
  // The event's text is "S" without Shift; lower-casing keeps letter keys working under Caps Lock.
  EXPECT_EQ(locked.characters, QStringLiteral("s"));
  // A capital produced by Shift must not be mistaken for Caps Lock.
  EXPECT_FALSE(shiftS.capsLock);
}

}  // namespace
}  // namespace kelvane
