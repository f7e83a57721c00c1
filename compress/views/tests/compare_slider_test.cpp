// The compare slider driven by the events a user's input becomes: zoom by buttons, keys and wheel,
// the divider and the Space pan, the score line, and the playback of animated sides.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "compare_slider.h"
#include "l10n.h"
#include "score_badges.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using test::waitUntil;

QImage picture(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

CompareSlider::Inputs stillInputs() {
  CompareSlider::Inputs in;
  in.originalImage = picture({400, 250}, Qt::red);
  in.compressedImage = picture({400, 250}, Qt::blue);
  in.inputSize = 200'000;
  in.outputSize = 50'000;
  in.perceptualScore = 91.0;
  return in;
}

// A window with the slider and a text field, shown (offscreen) so that the slider takes keys.
struct Window {
  explicit Window(CompareSlider::Inputs inputs) {
    auto* column = new QVBoxLayout(&window);
    slider = new CompareSlider(std::move(inputs));
    field = new QLineEdit();
    column->addWidget(slider);
    column->addWidget(field);
    window.resize(900, 720);
    window.show();
    EXPECT_TRUE(waitUntil([this] { return slider->stage()->width() > 0 && slider->isVisible(); }));
  }
  QWidget window;
  CompareSlider* slider = nullptr;
  QLineEdit* field = nullptr;
};

// Sends a key to the window's focus (or the window) as the platform would deliver it.
bool key(QWidget* target, QEvent::Type type, int k, Qt::KeyboardModifiers mods = {}, bool repeat = false,
         const QString& text = {}) {
  QKeyEvent e(type, k, mods, text, repeat);
  QApplication::sendEvent(target, &e);
  return e.isAccepted();
}
void press(QWidget* target, int k, Qt::KeyboardModifiers mods = {}, bool repeat = false) {
  // A press is preceded by the shortcut check, as it is for real input.
  QKeyEvent override(QEvent::ShortcutOverride, k, mods, {}, repeat);
  QApplication::sendEvent(target, &override);
  key(target, QEvent::KeyPress, k, mods, repeat, k == Qt::Key_Space ? QStringLiteral(" ") : QString());
}
void release(QWidget* target, int k, bool repeat = false) { key(target, QEvent::KeyRelease, k, {}, repeat); }

void mouse(QWidget* stage, QEvent::Type type, QPointF at, Qt::MouseButtons buttons = Qt::LeftButton) {
  QMouseEvent e(type, at, stage->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                {});
  QApplication::sendEvent(stage, &e);
}

void hover(QWidget* stage, bool inside) {
  if (inside) {
    QEnterEvent e(QPointF(10, 10), QPointF(10, 10), stage->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(stage, &e);
  } else {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(stage, &e);
  }
}

// Counts the wheel events that reach an object past the application's filters.
struct WheelProbe : QObject {
  int seen = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    seen += e->type() == QEvent::Wheel;
    return false;
  }
};

// Sends a wheel event (pixels from a touchpad, else lines of 120); true when the slider consumed
// it, false when it went on to `target`.
bool wheel(QWidget* target, double pixels, double lines = 0) {
  WheelProbe probe;
  target->installEventFilter(&probe);
  const QPointF at(20, 20);
  QWheelEvent e(at, target->mapToGlobal(at), QPoint(0, static_cast<int>(pixels)),
                QPoint(0, static_cast<int>(std::lround(lines * 120))), Qt::NoButton, {}, Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &e);
  target->removeEventFilter(&probe);
  return probe.seen == 0;
}

TEST(CompareSlider, ZoomStepsClampAndRecentre) {
  Window w(stillInputs());
  CompareSlider& s = *w.slider;
  EXPECT_EQ(s.zoomPercent(), 100);
  EXPECT_DOUBLE_EQ(s.dividerPosition(), 0.5);
  EXPECT_FALSE(s.zoomOutButton()->isEnabled());
  EXPECT_TRUE(s.zoomInButton()->isEnabled());

  for (int i = 0; i < 40; ++i) s.zoomInButton()->click();
  EXPECT_EQ(s.zoomPercent(), 400);
  EXPECT_FALSE(s.zoomInButton()->isEnabled());
  press(&w.window, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(s.zoomPercent(), 400);

  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    int from;
    int expected;
  };
  const Case cases[] = {
      {Qt::Key_Equal, Qt::ControlModifier, 100, 110},
      {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 100, 110},
      {Qt::Key_Minus, Qt::ControlModifier, 200, 190},
      {Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier, 200, 190},
      {Qt::Key_0, Qt::ControlModifier, 370, 100},
      {Qt::Key_Minus, Qt::ControlModifier, 100, 100},
      {Qt::Key_Equal, Qt::NoModifier, 100, 100},  // without Ctrl the key is not ours
  };
  for (const Case& c : cases) {
    press(&w.window, Qt::Key_0, Qt::ControlModifier);
    while (s.zoomPercent() < c.from) s.zoomIn();
    press(&w.window, c.key, c.mods);
    EXPECT_EQ(s.zoomPercent(), c.expected) << c.key << " from " << c.from;
  }

  // Panned at 110 %, one step out lands on 100 % and recentres; Ctrl+0 recentres from anywhere.
  for (const auto& out : {std::function<void()>([&] { s.zoomOutButton()->click(); }),
                          std::function<void()>([&] { press(&w.window, Qt::Key_0, Qt::ControlModifier); })}) {
    s.zoomIn();
    press(&w.window, Qt::Key_Space);
    mouse(s.stage(), QEvent::MouseButtonPress, {100, 100});
    mouse(s.stage(), QEvent::MouseMove, {300, 160});
    mouse(s.stage(), QEvent::MouseButtonRelease, {300, 160}, Qt::NoButton);
    release(&w.window, Qt::Key_Space);
    EXPECT_NE(s.panFraction(), QSizeF(0, 0));
    out();
    EXPECT_EQ(s.zoomPercent(), 100);
    EXPECT_EQ(s.panFraction(), QSizeF(0, 0));
  }
}

TEST(CompareSlider, WheelZoomsOnlyOverTheStageAndCarriesRemainders) {
  Window w(stillInputs());
  CompareSlider& s = *w.slider;
  QWidget* stage = s.stage();

  // Outside the stage the wheel goes on to where it was sent, and nothing accumulates.
  EXPECT_FALSE(wheel(w.field, 0, 3));
  hover(stage, false);
  EXPECT_FALSE(wheel(stage, 0, 3));
  EXPECT_EQ(s.zoomPercent(), 100);

  hover(stage, true);
  EXPECT_TRUE(wheel(stage, 23));  // a touchpad: 23 points consumed without a step
  EXPECT_EQ(s.zoomPercent(), 100);
  EXPECT_TRUE(wheel(stage, 1));
  EXPECT_EQ(s.zoomPercent(), 110);
  EXPECT_TRUE(wheel(stage, 23));  // and the 24 were used up
  EXPECT_EQ(s.zoomPercent(), 110);
  EXPECT_TRUE(wheel(stage, -23));
  EXPECT_EQ(s.zoomPercent(), 110);

  press(&w.window, Qt::Key_0, Qt::ControlModifier);
  EXPECT_TRUE(wheel(stage, 0, 3.5));  // a wheel: three steps, half a line kept
  EXPECT_EQ(s.zoomPercent(), 130);
  EXPECT_TRUE(wheel(stage, 0, 0.5));
  EXPECT_EQ(s.zoomPercent(), 140);
  EXPECT_TRUE(wheel(stage, 0, -2));
  EXPECT_EQ(s.zoomPercent(), 120);
}

TEST(CompareSlider, SpaceArmsPanningAndTheDragMovesTheDivider) {
  Window w(stillInputs());
  CompareSlider& s = *w.slider;
  QWidget* stage = s.stage();
  const double width = stage->width();

  // A click moves the divider at once; a double click does only that.
  mouse(stage, QEvent::MouseButtonPress, {width * 0.25, 50});
  EXPECT_NEAR(s.dividerPosition(), 0.25, 1e-9);
  mouse(stage, QEvent::MouseButtonRelease, {width * 0.25, 50}, Qt::NoButton);
  s.zoomIn();
  mouse(stage, QEvent::MouseButtonDblClick, {width * 0.75, 50});
  mouse(stage, QEvent::MouseButtonRelease, {width * 0.75, 50}, Qt::NoButton);
  EXPECT_NEAR(s.dividerPosition(), 0.75, 1e-9);
  EXPECT_EQ(s.zoomPercent(), 110);

  // Dragging past either edge leaves the divider at 0 or 1.
  for (const auto& [x, expected] : {std::pair{-80.0, 0.0}, std::pair{width + 300, 1.0}}) {
    mouse(stage, QEvent::MouseButtonPress, {width / 2, 50});
    mouse(stage, QEvent::MouseMove, {x, 50});
    mouse(stage, QEvent::MouseButtonRelease, {x, 50}, Qt::NoButton);
    EXPECT_DOUBLE_EQ(s.dividerPosition(), expected);
  }

  // One armed state however long Space is held; Ctrl+Space is not Space.
  press(&w.window, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_FALSE(s.spaceHeld());
  press(&w.window, Qt::Key_Space);
  EXPECT_TRUE(s.spaceHeld());
  for (int i = 0; i < 3; ++i) {
    release(&w.window, Qt::Key_Space, true);
    press(&w.window, Qt::Key_Space, {}, true);
    EXPECT_TRUE(s.spaceHeld());
    EXPECT_FALSE(s.panning());
  }
  EXPECT_EQ(stage->cursor().shape(), Qt::OpenHandCursor);

  // Panning at 110 %: the image follows the drag; the divider stays.
  const double before = s.dividerPosition();
  mouse(stage, QEvent::MouseButtonPress, {200, 100});
  mouse(stage, QEvent::MouseMove, {210, 95});
  EXPECT_TRUE(s.panning());
  EXPECT_EQ(stage->cursor().shape(), Qt::ClosedHandCursor);
  const double maxPanX = 0.1 * 0.5 * width;
  EXPECT_NEAR(s.panFraction().width(), 10 / maxPanX, 1e-9);
  EXPECT_LT(s.panFraction().height(), 0);
  mouse(stage, QEvent::MouseMove, {2000, 100});
  EXPECT_DOUBLE_EQ(s.panFraction().width(), 1.0);
  EXPECT_DOUBLE_EQ(s.dividerPosition(), before);

  // Space let go mid-drag: the rest of the drag moves the divider to the pointer.
  release(&w.window, Qt::Key_Space);
  EXPECT_FALSE(s.spaceHeld());
  EXPECT_FALSE(s.panning());
  mouse(stage, QEvent::MouseMove, {width * 0.4, 100});
  EXPECT_NEAR(s.dividerPosition(), 0.4, 1e-9);
  EXPECT_DOUBLE_EQ(s.panFraction().width(), 1.0);
  mouse(stage, QEvent::MouseButtonRelease, {width * 0.4, 100}, Qt::NoButton);
  EXPECT_EQ(stage->cursor().shape(), Qt::SizeHorCursor);

  // At 100 % a Space drag shows the closed hand but moves nothing.
  press(&w.window, Qt::Key_0, Qt::ControlModifier);
  press(&w.window, Qt::Key_Space);
  mouse(stage, QEvent::MouseButtonPress, {100, 100});
  mouse(stage, QEvent::MouseMove, {300, 200});
  EXPECT_EQ(stage->cursor().shape(), Qt::ClosedHandCursor);
  EXPECT_EQ(s.panFraction(), QSizeF(0, 0));
  mouse(stage, QEvent::MouseButtonRelease, {300, 200}, Qt::NoButton);
  EXPECT_TRUE(s.spaceHeld());  // the drag ended with Space still down: armed again
  EXPECT_FALSE(s.panning());
  release(&w.window, Qt::Key_Space);
}

TEST(CompareSlider, KeysAreLeftToTextInputsAndOtherWindows) {
  Window w(stillInputs());
  CompareSlider& s = *w.slider;
  QWidget other;
  auto* otherField = new QLineEdit(&other);
  other.show();

  // A focused text field of the view's window gets its Space and its Ctrl+0.
  w.field->setFocus();
  ASSERT_TRUE(waitUntil([&] { return w.window.focusWidget() == w.field; }));
  s.zoomIn();
  press(w.field, Qt::Key_Space);
  EXPECT_FALSE(s.spaceHeld());
  EXPECT_EQ(w.field->text(), QStringLiteral(" "));
  press(w.field, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(s.zoomPercent(), 110);

  // Another window's keys are never taken.
  press(otherField, Qt::Key_Space);
  press(otherField, Qt::Key_0, Qt::ControlModifier);
  EXPECT_FALSE(s.spaceHeld());
  EXPECT_EQ(s.zoomPercent(), 110);
  EXPECT_EQ(otherField->text(), QStringLiteral(" "));

  // Hidden, the view takes nothing and lets go of Space.
  w.field->clearFocus();
  press(&w.window, Qt::Key_Space);
  EXPECT_TRUE(s.spaceHeld());
  w.window.hide();
  EXPECT_FALSE(s.spaceHeld());
  press(&w.window, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(s.zoomPercent(), 110);
}

TEST(CompareSlider, ScoreLineRoundsHalvesUpAndTellsWhyThereIsNone) {
  const std::pair<double, const char*> rounding[] = {{87.5, "88"}, {87.49, "87"}, {100.0, "100"}, {0.4, "0"}};
  for (const auto& [score, text] : rounding) {
    CompareSlider::Inputs in = stillInputs();
    in.perceptualScore = score;
    CompareSlider s(in);
    EXPECT_EQ(s.scoreText(), QString::fromLatin1(text));
    auto* shown = s.findChild<QLabel*>(QStringLiteral("compareScore"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), QString::fromLatin1(text));
  }
  for (const bool expected : {true, false}) {
    CompareSlider::Inputs in = stillInputs();
    in.perceptualScore.reset();
    in.noScoreExpected = expected;
    CompareSlider s(in);
    EXPECT_EQ(s.findChild<KVNoScoreTag*>() != nullptr, expected);
    bool computing = false;
    for (auto* label : s.findChildren<QLabel*>())
      computing |= label->text() == l10n::localizedString(QStringLiteral("desktop.compare.qualityScoreComputing"));
    EXPECT_EQ(computing, !expected);
  }
}

TEST(CompareSlider, OnlyTheAnimatedSidePlaysAndReopeningRestartsIt) {
  KELVANE_REQUIRE_TOOLS("convert");
  QTemporaryDir dir;
  const QString gif = dir.filePath("anim.gif");
  ASSERT_EQ(QProcess::execute("convert", {"-delay", "40", "-size", "40x25", "xc:red", "xc:lime", "xc:blue", gif}), 0);
  const QString png = dir.filePath("still.png");
  ASSERT_TRUE(picture({40, 25}, Qt::gray).save(png));

  CompareSlider::Inputs in = stillInputs();
  in.originalURL = QUrl::fromLocalFile(gif);
  in.compressedURL = QUrl::fromLocalFile(png);
  Window w(in);
  CompareSlider& s = *w.slider;
  QSignalSpy loaded(&s, &CompareSlider::animationsLoaded);
  ASSERT_TRUE(waitUntil([&] { return s.isAnimated(); }));
  EXPECT_TRUE(s.playing());
  EXPECT_FALSE(s.shownFrames().second);  // the result is a still picture
  ASSERT_TRUE(waitUntil([&] { return s.shownFrames().first.value_or(0) == 1; }));

  w.window.hide();
  EXPECT_FALSE(s.isAnimated());
  EXPECT_FALSE(s.playing());
  w.window.show();
  ASSERT_TRUE(waitUntil([&] { return s.isAnimated(); }));
  EXPECT_EQ(s.shownFrames().first, 0u);  // the clock started again
  EXPECT_GE(loaded.count(), 1);

  // Without URLs nothing is loaded and nothing plays.
  Window still(stillInputs());
  QTest::qWait(100);
  EXPECT_FALSE(still.slider->isAnimated());
  EXPECT_FALSE(still.slider->playing());
}

}  // namespace
}  // namespace kelvane
