// Typing on the canvas: new and existing texts with their snapshots, the width limit, callout notes
// that grow away from the badge, renumbering through the badge editor, and the editors closing on
// a tool change, a flush and a late loss of focus.
#include <QAbstractTextDocumentLayout>
#include <QLineEdit>
#include <QTextBlock>

#include "anno_renderer.h"
#include "canvas_fixture.h"
#include "number_callouts.h"

namespace kelvane {
namespace {

const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-canvas-test");

using test::CanvasTest;

void type(QWidget* view, const QString& text) { QTest::keyClicks(view, text); }
void key(QWidget* view, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(view, k, modifiers);
}

TEST_F(CanvasTest, ANewTextStartsAtThePressAndCommitsWithTheToolbarStyle) {
  model_->setTextShadow(2);
  model_->setColorHex(QStringLiteral("#2F80ED"));
  useTool(KVAnnoTool::text);
  click({300, 200});
  TextAnnotationEditor* editor = canvas_->textEditor();
  ASSERT_TRUE(editor);
  EXPECT_TRUE(model_->textEditing());
  EXPECT_EQ(editor->anchorTopLeft, QPointF(294, 196));
  EXPECT_EQ(editor->geometry().topLeft(), QPoint(294, 196));
  EXPECT_DOUBLE_EQ(editor->maxWidth, 292);
  EXPECT_TRUE(editor->textView->hasFocus());
  type(editor->textView, QStringLiteral("Word"));
  key(editor->textView, Qt::Key_Return);
  EXPECT_FALSE(canvas_->textEditor());
  EXPECT_FALSE(model_->textEditing());
  ASSERT_EQ(model_->items().size(), 1u);
  const KVAnnoItem& item = model_->items()[0];
  EXPECT_EQ(item.text, QStringLiteral("Word"));
  EXPECT_EQ(item.position, QPointF(300, 200));
  EXPECT_EQ(item.colorHex, QStringLiteral("#2F80ED"));
  EXPECT_EQ(item.fontSize, 22);
  EXPECT_EQ(item.textShadow, 2);
  EXPECT_EQ(item.maxWidth, 292);
  EXPECT_EQ(model_->undoStack().size(), 1u);

  // Empty or blank: nothing added, no snapshot.
  for (const QString& blank : {QString(), QStringLiteral("   ")}) {
    click({300, 350});
    ASSERT_TRUE(canvas_->textEditor());
    type(canvas_->textEditor()->textView, blank);
    key(canvas_->textEditor()->textView, Qt::Key_Return);
    EXPECT_EQ(model_->items().size(), 1u);
    EXPECT_EQ(model_->undoStack().size(), 1u);
  }
}

TEST_F(CanvasTest, TheWidthLimitFollowsFontSizeAndTheSelectionEdge) {
  struct Case {
    double fontSize, x, limit, expected;
  };
  const Case cases[] = {{22, 50, 1000, 528}, {22, 120, 600, 472}, {22, 300, 600, 292}, {22, 580, 600, 88},
                        {22, 599, 600, 88},  {20, 100, 100, 80},  {4, 100, 1000, 96}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(textMaxWidth(c.fontSize, c.x, c.limit), c.expected) << c.x;
}

TEST_F(CanvasTest, CommittingAnExistingTextPushesOneSnapshotOnlyForAChange) {
  struct Case {
    const char* name;
    std::function<void(QWidget*)> edit;
    Qt::Key end;
    std::size_t snapshots;
    std::optional<QString> text;  // none: the item is gone
  };
  const Case cases[] = {
      {"unchanged", [](QWidget*) {}, Qt::Key_Return, 0, QStringLiteral("Note")},
      {"one letter", [](QWidget* v) { type(v, QStringLiteral("s")); }, Qt::Key_Return, 1, QStringLiteral("Notes")},
      {"emptied",
       [](QWidget* v) {
         for (int i = 0; i < 4; ++i) key(v, Qt::Key_Backspace);
       },
       Qt::Key_Return, 1, std::nullopt},
      {"discarded after a colour change", [this](QWidget*) { model_->setColorHex(QStringLiteral("#22AA55")); },
       Qt::Key_Escape, 0, QStringLiteral("Note")},
  };
  useTool(KVAnnoTool::text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KVAnnoItem stored = textItem({200, 150}, QStringLiteral("Note"));
    stored.fontSize = 30;
    stored.textShadow = 0;
    stored.maxWidth = 300;  // within the limit where it stands, so opening keeps it
    model_->setItems({stored});
    model_->setColorHex(QStringLiteral("#111111"));
    const std::size_t before = model_->undoStack().size();
    click({210, 160});
    ASSERT_TRUE(canvas_->textEditor());
    // The toolbar shows the opened item's style.
    EXPECT_EQ(model_->colorHex(), stored.colorHex);
    EXPECT_EQ(model_->textFontSize(), 30);
    EXPECT_EQ(model_->textShadow(), 0);
    c.edit(canvas_->textEditor()->textView);
    key(canvas_->textEditor()->textView, c.end);
    EXPECT_EQ(model_->undoStack().size() - before, c.snapshots);
    if (c.text) {
      ASSERT_EQ(model_->items().size(), 1u);
      EXPECT_EQ(model_->items()[0].text, *c.text);
      if (c.end == Qt::Key_Escape) {
        EXPECT_EQ(model_->items()[0], stored);
      }
    } else {
      EXPECT_TRUE(model_->items().empty());
    }
    settle();
  }
}

TEST_F(CanvasTest, NoteCardsGrowAwayFromTheBadgeAndCommitTheChosenColour) {
  // A card to the left of its badge: typing widens it to the left, its right edge stays.
  model_->setItems({callout({450, 200}, 1, QStringLiteral("Hi"), QPointF(-120, -10))});
  const QUuid id = model_->items()[0].id;
  useTool(KVAnnoTool::number);
  const QRectF card = *noteCardRect(model_->items()[0]);
  click(card.center());
  ASSERT_TRUE(canvas_->noteEditor());
  EXPECT_TRUE(canvas_->noteEditor()->textView->hasFocus());
  EXPECT_EQ(canvas_->liveNoteCard(), card);
  type(canvas_->noteEditor()->textView, QStringLiteral(" there, a longer note"));
  EXPECT_GT(canvas_->liveNoteCard().width(), card.width());
  EXPECT_DOUBLE_EQ(canvas_->liveNoteCard().right(), card.right());
  // Shift+Return breaks the line: the card grows upwards, away from the badge below it... its
  // bottom edge is the one facing the badge centre here, so it stays.
  key(canvas_->noteEditor()->textView, Qt::Key_Return, Qt::ShiftModifier);
  type(canvas_->noteEditor()->textView, QStringLiteral("two"));
  EXPECT_EQ(canvas_->liveNoteCard().height(), card.height() + 20);
  model_->setColorHex(QStringLiteral("#22AA55"));
  key(canvas_->noteEditor()->textView, Qt::Key_Return);
  const KVAnnoItem& committed = model_->items()[0];
  EXPECT_EQ(committed.note, QStringLiteral("Hi there, a longer note\ntwo"));
  EXPECT_EQ(committed.colorHex, QStringLiteral("#22AA55"));
  EXPECT_DOUBLE_EQ(noteCardRect(committed)->right(), card.right());
  EXPECT_EQ(model_->undoStack().size(), 1u);

  // Escape keeps the stored note, offset and colour.
  settle();
  const KVAnnoItem before = model_->items()[0];
  click(noteCardRect(before)->center());
  ASSERT_TRUE(canvas_->noteEditor());
  type(canvas_->noteEditor()->textView, QStringLiteral("!!"));
  model_->setColorHex(QStringLiteral("#111111"));
  key(canvas_->noteEditor()->textView, Qt::Key_Escape);
  EXPECT_EQ(model_->items()[0], before);
  EXPECT_EQ(model_->items()[0].id, id);
}

TEST_F(CanvasTest, ANewCalloutsNoteOpensRightOfTheBadge) {
  useTool(KVAnnoTool::number);
  click({300, 250});
  ASSERT_TRUE(canvas_->noteEditor());
  const QRectF live = canvas_->liveNoteCard();
  EXPECT_DOUBLE_EQ(live.left(), 300 + 23);
  EXPECT_DOUBLE_EQ(live.bottom(), 250 - 2);
  // Near the selection's right edge the card is mirrored to the badge's left.
  click({300, 300});
  click({590, 250});
  ASSERT_TRUE(canvas_->noteEditor());
  EXPECT_LE(canvas_->liveNoteCard().right(), kSelection.right());
  EXPECT_LT(canvas_->liveNoteCard().right(), 590);
}

TEST_F(CanvasTest, TheBadgeEditorRenumbersOnlyForANumberAboveZero) {
  struct Case {
    const char* name;
    QString typed;
    Qt::Key end;
    int number;
  };
  const Case cases[] = {{"seven", QStringLiteral("7"), Qt::Key_Return, 7},
                        {"zero", QStringLiteral("0"), Qt::Key_Return, 1},
                        {"empty", QString(), Qt::Key_Return, 1},
                        {"escape", QStringLiteral("5"), Qt::Key_Escape, 1}};
  useTool(KVAnnoTool::number);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_->setItems({callout({300, 200}, 1), callout({400, 200}, 2)});
    click({313, 213});
    // A click on a badge: the note opens without focus, the number with it and all selected.
    ASSERT_TRUE(canvas_->noteEditor());
    ASSERT_TRUE(canvas_->badgeEditor());
    NumberBadgeEditor* badge = canvas_->badgeEditor();
    EXPECT_TRUE(badge->textView->hasFocus());
    EXPECT_FALSE(canvas_->noteEditor()->textView->hasFocus());
    EXPECT_EQ(badge->textView->textCursor().selectedText(), QStringLiteral("1"));
    if (c.typed.isEmpty())
      key(badge->textView, Qt::Key_Backspace);
    else
      type(badge->textView, c.typed);
    key(badge->textView, c.end);
    EXPECT_FALSE(canvas_->badgeEditor());
    EXPECT_EQ(model_->items()[0].number, c.number);
    if (c.end == Qt::Key_Return) {
      // The note of the same callout takes the focus back, its caret at the end.
      ASSERT_TRUE(canvas_->noteEditor());
      EXPECT_TRUE(canvas_->noteEditor()->textView->hasFocus());
    }
    click({200, 350});
    settle();
  }
}

TEST_F(CanvasTest, ToolChangesAndFlushesCommitTextNoteAndNumberInThatOrder) {
  useTool(KVAnnoTool::text);
  click({300, 200});
  type(canvas_->textEditor()->textView, QStringLiteral("Typed"));
  useTool(KVAnnoTool::rect);
  EXPECT_FALSE(canvas_->textEditor());
  ASSERT_EQ(model_->items().size(), 1u);

  model_->setItems({callout({400, 150}, 1), callout({450, 150}, 2)});
  const QUuid id = model_->items()[0].id;
  const std::size_t before = model_->undoStack().size();
  canvas_->beginNewText({150, 300});
  type(canvas_->textEditor()->textView, QStringLiteral("Text"));
  canvas_->beginNoteEditing(id, false);
  canvas_->beginBadgeEditing(id);
  type(canvas_->noteEditor()->textView, QStringLiteral("Note"));
  type(canvas_->badgeEditor()->textView, QStringLiteral("2"));
  model_->flushPendingEdits();
  EXPECT_FALSE(canvas_->textEditor());
  EXPECT_FALSE(canvas_->noteEditor());
  EXPECT_FALSE(canvas_->badgeEditor());
  const auto& undo = model_->undoStack();
  ASSERT_EQ(undo.size() - before, 3u);
  // Each snapshot holds the state before its step: no text, then the text without the note,
  // then the note with the old number.
  EXPECT_EQ(undo[before].items.size(), 2u);
  EXPECT_EQ(undo[before + 1].items.size(), 3u);
  EXPECT_TRUE(undo[before + 1].items[0].note.isEmpty());
  EXPECT_EQ(undo[before + 2].items[0].note, QStringLiteral("Note"));
  EXPECT_EQ(undo[before + 2].items[0].number, 1);
  EXPECT_EQ(
      std::find_if(model_->items().begin(), model_->items().end(), [&](const KVAnnoItem& i) { return i.id == id; })
          ->number,
      2);
}

TEST_F(CanvasTest, ALateLossOfFocusEndsNothingTwice) {
  auto* elsewhere = new QLineEdit(host_.get());
  elsewhere->setGeometry(700, 450, 80, 30);
  elsewhere->show();
  useTool(KVAnnoTool::text);
  click({300, 200});
  type(canvas_->textEditor()->textView, QStringLiteral("First"));
  // The focus leaves (its commit is queued), the canvas closes the editor first, and a new text opens.
  elsewhere->setFocus(Qt::MouseFocusReason);
  canvas_->commitAllEditors();
  canvas_->beginNewText({300, 300});
  TextAnnotationEditor* second = canvas_->textEditor();
  ASSERT_TRUE(second);
  settle();
  EXPECT_EQ(canvas_->textEditor(), second);
  EXPECT_EQ(model_->items().size(), 1u);
  EXPECT_EQ(model_->undoStack().size(), 1u);
  // Clicking elsewhere commits the open one, one turn later.
  elsewhere->setFocus(Qt::MouseFocusReason);
  type(second->textView, QString());
  EXPECT_TRUE(canvas_->textEditor());
  settle();
  EXPECT_FALSE(canvas_->textEditor());
}

TEST_F(CanvasTest, TheCaretStandsOnTheDrawnBaseline) {
  useTool(KVAnnoTool::text);
  model_->setTextShadow(0);
  for (const double size : {14.0, 22.0, 48.0}) {
    SCOPED_TRACE(size);
    model_->setTextFontSize(size);
    click({200, 150});
    TextAnnotationEditor* editor = canvas_->textEditor();
    ASSERT_TRUE(editor);
    type(editor->textView, QStringLiteral("H"));
    // The drawn glyph's bottom is its baseline.
    const QImage image = render();
    int lastInk = -1;
    for (int y = 150; y < 150 + int(2 * size); ++y)
      for (int x = 200; x < 200 + int(size); ++x)
        if (qAlpha(image.pixel(x, y)) > 128) lastInk = y;
    ASSERT_GT(lastInk, 0);
    const double drawn = lastInk + 1;
    // The editor's own first baseline, where its caret stands.
    QTextDocument* document = editor->textView->document();
    const QTextBlock block = document->firstBlock();
    const QTextLine line = block.layout()->lineAt(0);
    const double inView = document->documentLayout()->blockBoundingRect(block).top() + line.y() + line.ascent();
    const QPointF onCanvas = editor->textView->viewport()->mapTo(canvas_, QPointF(0, inView));
    EXPECT_NEAR(onCanvas.y(), drawn, 1.0);
    key(editor->textView, Qt::Key_Escape);
    settle();
  }
}

}  // namespace
}  // namespace kelvane
