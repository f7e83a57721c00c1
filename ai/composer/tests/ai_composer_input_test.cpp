// The composer's text input, offscreen: Return sends and never breaks the line, Shift/Alt+Return
// break it, navigation keys go to the composer first, Return during a composition only commits it,
// pastes are offered to the composer and otherwise arrive plain, the text follows its binding both
// ways, the height follows the lines and the focus token focuses once per change.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include "ai_composer_text_view.h"
#include "desktop_testing.h"

namespace kelvane {
namespace {

const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-ai-composer-test");

// A shown, active window holding one input bound to `draft`, with its reports counted.
struct Input {
  explicit Input(QString initial = {}, qint64 token = 0) : draft(std::move(initial)) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    inputs.text = ui::KVBinding<QString>::to(draft);
    inputs.placeholder = QStringLiteral("Describe a picture");
    inputs.focusToken = token;
    inputs.textColor = Qt::black;
    inputs.placeholderColor = Qt::gray;
    inputs.onSubmit = [this] { ++submits; };
    inputs.onKey = [this](AIInputKey key) {
      keys.push_back(key);
      return consumeKeys;
    };
    inputs.onPaste = [this](const QMimeData* data) {
      ++pastes;
      return data->hasImage();
    };
    inputs.onFocusChange = [this](bool focused) { focusReports.push_back(focused); };
    inputs.onHeightChange = [this](double h) { heights.push_back(h); };
    coordinator = new AIComposerTextView(inputs, &window);
    layout->addWidget(view());
    window.resize(360, 200);
    window.show();
    window.activateWindow();
    active = QTest::qWaitForWindowActive(&window);
  }
  // The window's widgets report their focus loss while it closes: nothing of this is left to hear it.
  ~Input() { coordinator->update({}); }
  AIInputTextView* view() const { return coordinator->textView(); }
  void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(view(), static_cast<Qt::Key>(k), m); }
  void settle() { QCoreApplication::processEvents(); }

  QWidget window;
  QString draft;
  AIComposerTextView::Inputs inputs;
  AIComposerTextView* coordinator = nullptr;
  bool active = false;
  bool consumeKeys = false;
  int submits = 0;
  int pastes = 0;
  std::vector<AIInputKey> keys;
  std::vector<bool> focusReports;
  std::vector<double> heights;
};

TEST(AIComposerInput, KeysMapAsTheTableSays) {
  using M = Qt::KeyboardModifiers;
  const struct {
    int key;
    M modifiers;
    bool composing;
    std::optional<AIInputKey> expected;
  } cases[] = {
      {Qt::Key_Return, Qt::NoModifier, false, AIInputKey::commit},
      {Qt::Key_Enter, Qt::KeypadModifier, false, AIInputKey::commit},
      {Qt::Key_Return, Qt::ControlModifier, false, AIInputKey::commit},
      {Qt::Key_Return, Qt::ShiftModifier, false, std::nullopt},
      {Qt::Key_Return, Qt::AltModifier, false, std::nullopt},
      {Qt::Key_Tab, Qt::NoModifier, false, AIInputKey::commit},
      {Qt::Key_Backtab, Qt::ShiftModifier, false, std::nullopt},
      {Qt::Key_Escape, Qt::NoModifier, false, AIInputKey::escape},
      {Qt::Key_Up, Qt::NoModifier, false, AIInputKey::up},
      {Qt::Key_Down, Qt::MetaModifier, false, AIInputKey::down},
      {Qt::Key_Left, Qt::NoModifier, false, std::nullopt},
      {Qt::Key_Return, Qt::NoModifier, true, std::nullopt},
      {Qt::Key_Escape, Qt::NoModifier, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(aiInputKey(c.key, c.modifiers, c.composing), c.expected);
  }
}

TEST(AIComposerInput, ReturnSendsAndShiftOrAltReturnBreaksTheLine) {
  Input in;
  ASSERT_TRUE(in.active);
  in.key(Qt::Key_Return);
  EXPECT_EQ(in.submits, 1);  // an empty draft is the composer's to judge
  QTest::keyClicks(in.view(), "a cat");
  in.key(Qt::Key_Return);
  in.key(Qt::Key_Enter, Qt::KeypadModifier);
  in.key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(in.submits, 4);
  EXPECT_EQ(in.draft, "a cat");
  in.key(Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(in.view(), "b");
  in.key(Qt::Key_Return, Qt::AltModifier);
  EXPECT_EQ(in.draft, "a cat\nb\n");
  EXPECT_EQ(in.submits, 4);
  // Every commit key was offered to the composer first.
  EXPECT_EQ(std::count(in.keys.begin(), in.keys.end(), AIInputKey::commit), 4);
}

TEST(AIComposerInput, ConsumedKeysDoNothingElse) {
  Input in(QStringLiteral("/po"));
  ASSERT_TRUE(in.active);
  in.consumeKeys = true;
  QTextCursor caret = in.view()->textCursor();
  caret.setPosition(1);
  in.view()->setTextCursor(caret);
  for (int k : {Qt::Key_Return, Qt::Key_Tab, Qt::Key_Up, Qt::Key_Down, Qt::Key_Escape}) in.key(k);
  EXPECT_EQ(in.submits, 0);
  EXPECT_EQ(in.draft, "/po");
  EXPECT_EQ(in.view()->textCursor().position(), 1);
  EXPECT_EQ(in.keys, (std::vector<AIInputKey>{AIInputKey::commit, AIInputKey::commit, AIInputKey::up, AIInputKey::down,
                                              AIInputKey::escape}));
  // Shift+Tab and Shift+Return are not menu keys: they reach the text.
  in.key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(in.draft, "/\npo");
  in.key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(in.keys.size(), 5u);
}

TEST(AIComposerInput, ReturnDuringACompositionOnlyCommitsIt) {
  Input in(QStringLiteral("猫"));
  ASSERT_TRUE(in.active);
  QInputMethodEvent preedit(QStringLiteral("gou"), {});
  QCoreApplication::sendEvent(in.view(), &preedit);
  EXPECT_TRUE(in.view()->hasMarkedText());
  // An outside change of the draft waits while the input method composes.
  in.draft = QStringLiteral("other");
  in.coordinator->update(in.inputs);
  EXPECT_EQ(in.view()->toPlainText(), "猫");
  in.key(Qt::Key_Return);
  EXPECT_FALSE(in.view()->hasMarkedText());
  EXPECT_EQ(in.view()->toPlainText(), "猫gou");
  EXPECT_EQ(in.draft, "猫gou");
  EXPECT_EQ(in.submits, 0);
  EXPECT_TRUE(in.keys.empty());
  in.key(Qt::Key_Return);
  EXPECT_EQ(in.submits, 1);
}

TEST(AIComposerInput, PastesGoToTheComposerFirstAndArrivePlain) {
  Input in;
  ASSERT_TRUE(in.active);
  QMimeData styled;
  styled.setHtml(QStringLiteral("<b>bold</b> <img src=\"file:///etc/passwd\">"));
  styled.setText(QStringLiteral("bold"));
  in.view()->insertFromMimeData(&styled);
  EXPECT_EQ(in.draft, "bold");
  EXPECT_FALSE(in.view()->document()->toHtml().contains("font-weight:700"));
  EXPECT_FALSE(in.view()->document()->toHtml().contains("<img"));
  QMimeData image;
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  image.setImageData(picture);
  image.setText(QStringLiteral("ignored"));
  in.view()->insertFromMimeData(&image);
  EXPECT_EQ(in.pastes, 2);
  EXPECT_EQ(in.draft, "bold");  // the composer took the image; no text came with it
  EXPECT_TRUE(in.view()->canInsertFromMimeData(&image));
}

TEST(AIComposerInput, TextFollowsItsBindingBothWays) {
  Input in(QStringLiteral("first"));
  ASSERT_TRUE(in.active);
  EXPECT_EQ(in.view()->toPlainText(), "first");
  QTest::keyClicks(in.view(), "!");
  EXPECT_EQ(in.draft, "first!");
  in.draft = QStringLiteral("sent, then cleared: new");
  in.coordinator->update(in.inputs);
  EXPECT_EQ(in.view()->toPlainText(), in.draft);
  EXPECT_EQ(in.view()->textCursor().position(), in.draft.size());
  // A title with markup is text.
  in.draft = QStringLiteral("<b>x</b>");
  in.coordinator->update(in.inputs);
  EXPECT_EQ(in.view()->toPlainText(), "<b>x</b>");
}

TEST(AIComposerInput, HeightFollowsTheLinesAndWidthChangesOverHalfAPixel) {
  Input in(QStringLiteral("one"));
  ASSERT_TRUE(in.active);
  in.settle();
  ASSERT_FALSE(in.heights.empty());
  const double one = in.heights.back();
  const QFontMetricsF metrics(AIInputTextView::inputFont());
  EXPECT_GE(one, std::ceil(metrics.height() + 20));
  EXPECT_LE(one, std::ceil(metrics.height() + AIInputTextView::kLineSpacing + 20));
  for (int i = 0; i < 3; ++i) {
    in.key(Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(in.view(), "more");
  }
  in.settle();
  const double four = in.heights.back();
  EXPECT_GT(four, one + 2.5 * metrics.height());
  EXPECT_EQ(four, in.coordinator->neededHeight());
  // The same text reports nothing new.
  const std::size_t reports = in.heights.size();
  in.coordinator->update(in.inputs);
  in.settle();
  EXPECT_EQ(in.heights.size(), reports);

  int widthChanges = 0;
  in.view()->onWidthChange = [&] { ++widthChanges; };
  const int width = in.view()->width();
  in.view()->resize(width, in.view()->height() + 10);
  EXPECT_EQ(widthChanges, 0);
  in.view()->resize(width + 1, in.view()->height());
  EXPECT_EQ(widthChanges, 1);
  EXPECT_EQ(in.view()->lastWidth(), width + 1);
}

TEST(AIComposerInput, FocusTokenFocusesOncePerChange) {
  Input in(QStringLiteral("draft"), 7);
  ASSERT_TRUE(in.active);
  auto* other = new QTextEdit(&in.window);
  in.window.layout()->addWidget(other);
  other->setFocus();
  in.settle();
  // Made with token 7: nothing to do.
  EXPECT_FALSE(in.view()->hasFocus());
  in.coordinator->update(in.inputs);
  in.settle();
  EXPECT_FALSE(in.view()->hasFocus());
  in.inputs.focusToken = 8;
  in.coordinator->update(in.inputs);
  EXPECT_FALSE(in.view()->hasFocus());  // from the event loop, not during the update
  ASSERT_TRUE(test::waitUntil([&] { return in.view()->hasFocus(); }));
  EXPECT_EQ(in.view()->textCursor().position(), 5);
  EXPECT_EQ(in.focusReports.back(), true);
  other->setFocus();
  in.settle();
  EXPECT_EQ(in.focusReports.back(), false);
  // Disabled: an increment changes nothing.
  in.inputs.isEnabled = false;
  in.inputs.focusToken = 9;
  in.coordinator->update(in.inputs);
  in.settle();
  in.settle();
  EXPECT_FALSE(in.view()->hasFocus());
  EXPECT_TRUE(in.view()->isReadOnly());
}

}  // namespace
}  // namespace kelvane
