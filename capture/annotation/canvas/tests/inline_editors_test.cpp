// The inline editors on their own: keys and focus end them once, the text box's width rules, the
// badge's digit filter and number, and input-method composition.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "desktop_testing.h"
#include "inline_editors.h"

namespace kelvane {
namespace {

// These tests run TextAnnotationEditor and NumberBadgeEditor as children of a bare host widget,
// feed them keys, focus changes, a paste and input-method events, and check what their end
// callbacks report. The text editor made by the fixture appends its result to ends_, so one vector
// shows both how an edit ended and whether it ended twice. A focus loss is reported only once the
// event loop turns, so those checks come after settle().
const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-canvas-test");

class InlineEditorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<QWidget>();
    host_->resize(600, 400);
    host_->show();
    // A widget gets the keyboard focus only in the active window, so the host has to be active
    // before an editor calls focus().
    QApplication::setActiveWindow(host_.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get(), 60000));
  }
  // Deleting the host here deletes its editors while ends_ still exists. Left to the destructor,
  // ends_ would go first, being declared after host_, and a late callback would write into a dead
  // vector.
  void TearDown() override {
    host_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The host owns the editor, so a test may delete it early or leave it to TearDown.
  TextAnnotationEditor* textEditor(double fontSize, double maxWidth, const QString& text = {}) {
    auto* editor = new TextAnnotationEditor(
        text, {100, 100}, maxWidth, QStringLiteral("#F1483C"), fontSize, 1, [this](bool c) { ends_.push_back(c); },
        host_.get());
    editor->show();
    return editor;
  }
  // The second pass handles events that were queued while the first one ran.
  static void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }

  std::unique_ptr<QWidget> host_;
  // One entry for each reported end: true for a commit by Return or focus loss, false for a cancel
  // by Escape.
  std::vector<bool> ends_;
};

TEST_F(InlineEditorsTest, AnEmptyBoxIsAsWideAsItsPlaceholderWithinTheLimits) {
  struct Case {
    double fontSize, maxWidth, width;
  };
  // 22: five times the size, 110, when the placeholder is narrower; 4: the smallest text width,
  // 24; a limit of 20 wins over both.
  const Case cases[] = {{22, 300, 122}, {4, 300, 36}, {22, 20, 32}, {4, 20, 32}};
  for (const Case& c : cases) {
    TextAnnotationEditor* editor = textEditor(c.fontSize, c.maxWidth);
    // The 122 expected at size 22 holds only while the placeholder is narrower than 110, so an
    // unusually wide font stops the test here, with a clear cause.
    ASSERT_LT(QFontMetricsF(editor->textView->font()).horizontalAdvance(editor->placeholder), 110);
    // The box is 12 wider than its text area: 110 + 12, 24 + 12 and 20 + 12.
    EXPECT_EQ(editor->width(), c.width) << c.fontSize << " " << c.maxWidth;
    EXPECT_EQ(editor->geometry().topLeft(), QPoint(100, 100));
    // One line of 1.32 x the size, and the inset above and below.
    EXPECT_EQ(editor->height(), int(std::ceil(1.32 * c.fontSize)) + 8);
    delete editor;
  }
  // A long text wraps at the limit and grows downwards only.
  TextAnnotationEditor* editor = textEditor(22, 120, QStringLiteral("a text that wraps over several lines"));
  // The limit of 120 plus the same 12 gives 132, and more than 122 shows that the text area
  // outgrew its 110 minimum.
  EXPECT_LE(editor->width(), 132);
  EXPECT_GT(editor->width(), 122);
  // One line makes a box of 30 + 8 = 38, so a height above 58 needs at least a second line.
  EXPECT_GT(editor->height(), 2 * 29);
  EXPECT_EQ(editor->geometry().topLeft(), QPoint(100, 100));
}

TEST_F(InlineEditorsTest, KeysAndFocusEndAnEditorOnce) {
  TextAnnotationEditor* editor = textEditor(22, 300);
  editor->focus();
  QTest::keyClicks(editor->textView, QStringLiteral("one"));
  QTest::keyClick(editor->textView, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(editor->textView, QStringLiteral("two"));
  EXPECT_EQ(editor->textView->toPlainText(), QStringLiteral("one\ntwo"));
  EXPECT_TRUE(ends_.empty());
  QTest::keyClick(editor->textView, Qt::Key_Return);
  // Return has already ended the editor; a second report would add false to ends_.
  QTest::keyClick(editor->textView, Qt::Key_Escape);
  // Removing it afterwards takes the focus away: still one end.
  delete editor;
  settle();
  EXPECT_EQ(ends_, std::vector<bool>{true});

  ends_.clear();
  editor = textEditor(22, 300);
  editor->focus();
  QTest::keyClick(editor->textView, Qt::Key_Escape);
  EXPECT_EQ(ends_, std::vector<bool>{false});

  // Focus moving to another widget commits one turn later.
  ends_.clear();
  auto* other = new QLineEdit(host_.get());
  other->show();
  editor = textEditor(22, 300);
  // The cancelled editor was not deleted by this test, so a late second end from it would show up
  // as an extra entry in ends_.
  editor->focus();
  ASSERT_TRUE(editor->textView->hasFocus());
  other->setFocus(Qt::MouseFocusReason);
  EXPECT_TRUE(ends_.empty());
  settle();
  EXPECT_EQ(ends_, std::vector<bool>{true});
  // Unless the owner suppressed it.
  ends_.clear();
  editor = textEditor(22, 300);
  editor->focus();
  // The flag must be set before the focus moves, since it is the focus loss that it silences.
  editor->textView->suppressResign = true;
  other->setFocus(Qt::MouseFocusReason);
  settle();
  EXPECT_TRUE(ends_.empty());
}

TEST_F(InlineEditorsTest, TheBadgeKeepsTwoAsciiDigitsAndReadsANumberAboveZero) {
  // Letters are dropped first and the rest is cut to two: a7b35 becomes 735, then 73. The next
  // line's full-width digits are digits in Unicode but not in ASCII, so nothing remains.
  EXPECT_EQ(badgeDigits(QStringLiteral("a7b35")), QStringLiteral("73"));
  EXPECT_EQ(badgeDigits(QStringLiteral("\uFF17\uFF13")), QString());
  EXPECT_EQ(badgeDigits(QStringLiteral("1\n")), QStringLiteral("1"));
  EXPECT_EQ(badgeNumberFromText(QStringLiteral("07")), 7);
  EXPECT_EQ(badgeNumberFromText(QStringLiteral("0")), std::nullopt);
  EXPECT_EQ(badgeNumberFromText(QStringLiteral("00")), std::nullopt);
  EXPECT_EQ(badgeNumberFromText(QString()), std::nullopt);

  std::vector<std::optional<int>> numbers;
  auto* badge = new NumberBadgeEditor(4, QStringLiteral("#2F80ED"), QRectF(50, 50, 26, 26), host_.get());
  // The callback holds numbers by reference while the badge lives until TearDown, so the badge has
  // to end before this test returns.
  badge->onEndEditing = [&](std::optional<int> n) { numbers.push_back(n); };
  badge->show();
  // The editor reaches 4 past the badge on each side: 50 - 4 = 46 and 26 + 8 = 34.
  EXPECT_EQ(badge->geometry(), QRect(46, 46, 34, 34));
  badge->textView->selectAll();
  badge->textView->insertPlainText(QStringLiteral("a7b35"));
  EXPECT_EQ(badge->textView->toPlainText(), QStringLiteral("73"));
  badge->textView->selectAll();
  badge->textView->insertPlainText(QStringLiteral("\uFF17\uFF13"));
  EXPECT_EQ(badge->textView->toPlainText(), QString());
  QTest::keyClicks(badge->textView, QStringLiteral("07"));
  QTest::keyClick(badge->textView, Qt::Key_Return);
  // The second Return must add nothing, so the list holds a single 7.
  QTest::keyClick(badge->textView, Qt::Key_Return);
  EXPECT_EQ(numbers, (std::vector<std::optional<int>>{7}));
}

TEST_F(InlineEditorsTest, PastedRichTextArrivesAsPlainText) {
  TextAnnotationEditor* editor = textEditor(22, 300);
  editor->focus();
  auto* mime = new QMimeData;
  // The clipboard offers both forms; taking the HTML would bring in the image and the styling.
  mime->setHtml(QStringLiteral("<b style='color:blue;font-size:40px'>bold</b> <img src='x.png'>"));
  mime->setText(QStringLiteral("bold"));
  // The clipboard takes ownership of mime, so the test does not delete it.
  QApplication::clipboard()->setMimeData(mime);
  editor->textView->paste();
  EXPECT_EQ(editor->textView->toPlainText(), QStringLiteral("bold"));
  EXPECT_FALSE(editor->textView->document()->toHtml().contains(QStringLiteral("img")));
  // None of the pasted styling: no colour of its own (the text stays transparent) and not 40 px.
  const QTextCharFormat pasted = editor->textView->document()->begin().begin().fragment().charFormat();
  EXPECT_FALSE(pasted.hasProperty(QTextFormat::ForegroundBrush));
  EXPECT_NE(pasted.font().pixelSize(), 40);
}

TEST_F(InlineEditorsTest, InputMethodCompositionReachesTheText) {
  TextAnnotationEditor* editor = textEditor(22, 300);
  editor->focus();
  const int emptyWidth = editor->width();
  QInputMethodEvent preedit(QStringLiteral("nihao"), {});
  QApplication::sendEvent(editor->textView, &preedit);
  // The composition is not text yet; it is underlined in the accent colour.
  EXPECT_EQ(editor->textView->toPlainText(), QString());
  // Qt keeps a composition in the block's layout, outside the document's text, so it is looked up
  // there.
  const QTextLayout* layout = editor->textView->document()->firstBlock().layout();
  ASSERT_EQ(layout->preeditAreaText(), QStringLiteral("nihao"));
  bool underlined = false;
  for (const QTextLayout::FormatRange& range : layout->formats())
    underlined |= range.format.underlineColor() == QColor(0x3D, 0x86, 0xF5);
  EXPECT_TRUE(underlined);

  QInputMethodEvent commit;
  // Eight full-width characters at size 22 need about 176, well past the 110 minimum; a short word
  // would leave the width unchanged.
  commit.setCommitString(QStringLiteral("你好世界你好世界"));
  QApplication::sendEvent(editor->textView, &commit);
  EXPECT_EQ(editor->textView->toPlainText(), QStringLiteral("你好世界你好世界"));
  EXPECT_GT(editor->width(), emptyWidth);
  QTest::keyClick(editor->textView, Qt::Key_Return);
  EXPECT_EQ(ends_, std::vector<bool>{true});
}

}  // namespace
}  // namespace kelvane
