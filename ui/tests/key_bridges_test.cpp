#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "key_bridges.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

// A window with a text field whose Return key a sender may take; the field's own returnPressed
// shows when the key went on to it.
struct ComposerWindow {
  explicit ComposerWindow(bool plainReturnSends = true) {
    auto* column = new QVBoxLayout(&window);
    field = new QLineEdit;
    column->addWidget(field);
    sender = new KVReturnKeySender(field, true, plainReturnSends, [this] { ++sends; });
    QObject::connect(field, &QLineEdit::returnPressed, [this] { ++passed; });
  }
  bool show() {
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) return false;
    field->setFocus();
    return field->hasFocus();
  }
  void key(Qt::Key key, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(window.windowHandle(), key, mods); }
  QWidget window;
  QLineEdit* field;
  KVReturnKeySender* sender;
  int sends = 0;
  int passed = 0;
};

TEST(ReturnKeySender, SendsOnReturnByItsModifierRules) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool plainReturnSends;
    bool sends;
  };
  const Case cases[] = {
      {Qt::Key_Return, {}, true, true},
      {Qt::Key_Return, {}, false, false},
      {Qt::Key_Return, Qt::ControlModifier, false, true},
      {Qt::Key_Return, Qt::ControlModifier, true, true},
      {Qt::Key_Return, Qt::ShiftModifier, true, false},
      {Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, true, false},
      {Qt::Key_Return, Qt::AltModifier, true, false},
      {Qt::Key_Return, Qt::MetaModifier, true, false},
      {Qt::Key_Enter, Qt::KeypadModifier, true, true},
      {Qt::Key_Enter, Qt::KeypadModifier, false, false},
      {Qt::Key_Enter, Qt::KeypadModifier | Qt::ControlModifier, false, true},
      {Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier, true, false},
  };
  for (const Case& c : cases) {
    ComposerWindow w(c.plainReturnSends);
    ASSERT_TRUE(w.show());
    w.key(c.key, c.mods);
    EXPECT_EQ(w.sends, c.sends ? 1 : 0) << c.key << " mods " << c.mods << " plain " << c.plainReturnSends;
    // What is not sent reaches the field.
    EXPECT_EQ(w.passed, c.sends ? 0 : 1) << c.key << " mods " << c.mods;
  }
}

TEST(ReturnKeySender, NeverSendsWhileAnInputMethodComposes) {
  ComposerWindow w;
  ASSERT_TRUE(w.show());
  QInputMethodEvent preedit(QStringLiteral("ni hao"), {});
  QCoreApplication::sendEvent(w.field, &preedit);
  EXPECT_TRUE(w.sender->composing());
  w.key(Qt::Key_Return);
  w.key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(w.sends, 0);

  // Committed: the composition is over and Return sends again.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你好"));
  QCoreApplication::sendEvent(w.field, &commit);
  EXPECT_FALSE(w.sender->composing());
  EXPECT_EQ(w.field->text(), QStringLiteral("你好"));
  w.key(Qt::Key_Return);
  EXPECT_EQ(w.sends, 1);
}

TEST(ReturnKeySender, ADisabledSenderPassesReturnOn) {
  ComposerWindow w;
  ASSERT_TRUE(w.show());
  w.sender->setEnabled(false);
  w.key(Qt::Key_Return);
  EXPECT_EQ(w.sends, 0);
  EXPECT_EQ(w.passed, 1);
  w.sender->setEnabled(true);
  w.key(Qt::Key_Return);
  EXPECT_EQ(w.sends, 1);
}

TEST(KeyBridges, KeysOfAnotherWindowAreNeverTaken) {
  ComposerWindow mine, other;
  ASSERT_TRUE(mine.show());
  ASSERT_TRUE(other.show());
  ASSERT_TRUE(other.window.isActiveWindow());
  // Return typed into the other window: only that window's sender reacts.
  other.key(Qt::Key_Return);
  EXPECT_EQ(other.sends, 1);
  EXPECT_EQ(mine.sends, 0);
  // A key addressed to the inactive window is not taken either.
  mine.key(Qt::Key_Return);
  EXPECT_EQ(mine.sends, 0);
  EXPECT_EQ(mine.sender->watchedWindow(), mine.window.windowHandle());
}

TEST(FunctionKeyCatcher, TakesOnlyTheKeysItsHandlerHandles) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* field = new QLineEdit;
  column->addWidget(field);
  std::vector<int> seen;
  auto* catcher = new KVFunctionKeyCatcher(field, true, [&](int key, Qt::KeyboardModifiers) {
    seen.push_back(key);
    return key == Qt::Key_Up;
  });
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  for (Qt::Key key : {Qt::Key_A, Qt::Key_Up, Qt::Key_B}) QTest::keyClick(window.windowHandle(), key);
  EXPECT_EQ(seen, (std::vector<int>{Qt::Key_A, Qt::Key_Up, Qt::Key_B}));
  // Typing still works next to the catcher.
  EXPECT_EQ(field->text(), QStringLiteral("ab"));

  catcher->setEnabled(false);
  QTest::keyClick(window.windowHandle(), Qt::Key_C);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(field->text(), QStringLiteral("abc"));
}

TEST(FunctionKeyCatcher, FollowsItsHostIntoAnotherWindowAndLeavesNoFilterBehind) {
  QWidget first, second;
  new QVBoxLayout(&first);
  new QVBoxLayout(&second);
  auto* host = new QLineEdit;
  first.layout()->addWidget(host);
  int taken = 0;
  auto* catcher = new KVFunctionKeyCatcher(host, true, [&](int, Qt::KeyboardModifiers) { return ++taken, true; });
  first.show();
  second.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&second, 60000));
  EXPECT_EQ(catcher->watchedWindow(), first.windowHandle());

  second.layout()->addWidget(host);
  host->show();
  EXPECT_EQ(catcher->watchedWindow(), second.windowHandle());
  second.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
  QTest::keyClick(first.windowHandle(), Qt::Key_Home);
  EXPECT_EQ(taken, 0);
  QTest::keyClick(second.windowHandle(), Qt::Key_Home);
  EXPECT_EQ(taken, 1);

  // Gone with its host: the window no longer hands it anything.
  delete host;
  QTest::keyClick(second.windowHandle(), Qt::Key_Home);
  EXPECT_EQ(taken, 1);
}

}  // namespace
}  // namespace kelvane::ui
