// The live text model: display tokens from a result, the text of a selection, and the copy
// operations with and without the toast.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cmath>

#include "desktop_testing.h"
#include "live_fixtures.h"
#include "live_text_model.h"
#include "live_text_view.h"
#include "ocr_grouping.h"

namespace kelvane {
namespace {

namespace fx = live_fixtures;

// Checks how recognised words become selectable tokens, what text a selection or copy yields, and
// where the view puts its toolbar around those words. Each test applies a hand-made result to a
// model, some through a view that is never shown, and reads the outcome back directly. Clipboard
// writes and toasts land in this recorder instead of the desktop. The callbacks hold a pointer to
// the recorder, so it has to outlive the model; the tests declare it first, and it is therefore
// destroyed last.
struct Copies {
  QStringList texts;
  int toasts = 0;
  OCRLiveModelServices services() {
    OCRLiveModelServices s;
    s.setClipboardText = [this](const QString& t) { texts << t; };
    s.toast = [this](const QString&, QScreen*, double seconds) {
      EXPECT_EQ(seconds, 3);
      ++toasts;
    };
    return s;
  }
};

// A new QImage has uninitialised pixels, so the fill gives every test the same plain white
// picture; the words come from the hand-made result, not from it.
QImage image(QSize size) {
  QImage i(size, QImage::Format_RGB32);
  i.fill(Qt::white);
  return i;
}

::testing::AssertionResult near(const QRectF& a, const QRectF& b) {
  // The tolerance is absolute, because scaled coordinates such as 10 / 3 have no exact double
  // value.
  const double e = 1e-9;
  if (std::abs(a.x() - b.x()) < e && std::abs(a.y() - b.y()) < e && std::abs(a.width() - b.width()) < e &&
      std::abs(a.height() - b.height()) < e)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.x() << "," << a.y() << " " << a.width() << "x" << a.height();
}

// 400x300 pixels shown at 200x100 points give factors of 1/2 across and 1/3 down, so swapping the
// axes or using one factor for both would fail.
TEST(OCRLiveModel, DisplayTokensAreScaledFromPixelsToPointsInReadingOrder) {
  Copies copies;
  // Captured at twice the display's scale, and a little squeezed vertically.
  OCRLiveModel model(image({400, 300}), QSizeF(200, 100), nullptr, copies.services());
  EXPECT_TRUE(model.loading());
  KVOCRResult r = fx::result({{"ab cd", "ef"}, {"gh"}});
  // A line of no paragraph gets no tokens; a paragraph line without tokens still counts a line.
  r.lines.push_back(fx::line(QStringLiteral("stray"), 5));
  // This empties only the paragraph's copy of "ef". The copy in r.lines keeps its token, as does
  // the stray line, so the count of 3 below (ab, cd, gh) also shows that tokens come from the
  // paragraphs.
  r.paragraphs[0].lines[1].tokens.clear();
  model.apply(r);
  EXPECT_FALSE(model.loading());
  const auto& t = model.tokens();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_TRUE(near(t[0].viewRect, QRectF(10 * 0.5, 10 / 3.0, 20 * 0.5, 20 / 3.0)));
  // "cd" starts at character 3, so at 10 + 3 * 10 = 40 pixels, which is 20 points.
  EXPECT_TRUE(near(t[1].viewRect, QRectF(40 * 0.5, 10 / 3.0, 20 * 0.5, 20 / 3.0)));
  // "gh" is on row 2, as rows count on through paragraphs: 10 + 2 * 30 = 70 pixels down.
  EXPECT_NEAR(t[2].viewRect.top(), 70 / 3.0, 1e-9);
  // The ordinal jumps from 0 to 2 because the emptied "ef" line still uses up 1.
  EXPECT_EQ((std::vector<int>{t[0].lineOrdinal, t[1].lineOrdinal, t[2].lineOrdinal}), (std::vector<int>{0, 0, 2}));
  EXPECT_EQ((std::vector<int>{t[0].paraIndex, t[1].paraIndex, t[2].paraIndex}), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(t[1].range, (KVOCRRange{3, 5}));
  EXPECT_EQ(t[2].lineID, r.paragraphs[1].lines[0].id);
}

// Text keeps the screen's layout: a line break between rows, a blank line between paragraphs.
TEST(OCRLiveModel, SelectedTextKeepsTheRowsAndParagraphsOfTheScreen) {
  const struct {
    const char* name;
    std::vector<QStringList> paragraphs;
    // Token indices counted through all paragraphs, both ends included. In the first case the
    // upper row holds tokens 0 to 3, so 2 to 5 runs from "brown" to "over". In the CJK case each
    // character is a token.
    int lower, upper;
    QString expected;
  } cases[] = {
      {"tail, line break, head", {{"The quick brown fox", "jumps over the dog"}}, 2, 5, "brown fox\njumps over"},
      {"hyphen kept at the end of its row", {{"we need infor-", "mation today"}}, 2, 3, "infor-\nmation"},
      {"two paragraphs", {{"Hello world"}, {"Second one"}}, 1, 2, "world\n\nSecond"},
      {"own spacing inside a line", {{"a,  b; c"}}, 0, 1, "a,  b;"},
      {"CJK across lines", {{"你好世界", "文字识别"}}, 2, 5, "世界\n文字"},
      {"everything", {{"one two", "four"}, {"three"}}, 0, 3, "one two\nfour\n\nthree"},
  };
  for (const auto& c : cases) {
    Copies copies;
    OCRLiveModel model(image({400, 300}), QSizeF(400, 300), nullptr, copies.services());
    model.apply(fx::result(c.paragraphs));
    model.setSelection(OCRTokenSelection{c.lower, c.upper});
    ASSERT_EQ(model.selection(), (OCRTokenSelection{c.lower, c.upper})) << c.name;
    EXPECT_EQ(model.selectedText(), std::optional<QString>(c.expected)) << c.name;
  }

  // Two lines side by side on one row (columns of a table) share it: one blank between them, CJK
  // pieces joined directly.
  KVOCRResult r;
  r.imagePixelSize = QSizeF(400, 300);
  // The second column starts at x = 200 with the same row number, so both pieces share one y and
  // differ only in x. The 10, 30, 10 before it repeat the defaults to reach the last parameter.
  std::vector<KVOCRLine> lines{fx::line("名称", 0), fx::line("大小", 0, 10, 30, 10, 200), fx::line("alpha", 1),
                               fx::line("12 KB", 1, 10, 30, 10, 200)};
  r.paragraphs.push_back(fx::paragraph(lines));
  r.lines = lines;
  Copies copies;
  OCRLiveModel model(image({400, 300}), QSizeF(400, 300), nullptr, copies.services());
  model.apply(r);
  EXPECT_EQ(model.allText(), QStringLiteral("名称大小\nalpha 12 KB"));
}

TEST(OCRLiveModel, NoSelectionOrAMissingLineGivesNoText) {
  Copies copies;
  OCRLiveModel model(image({400, 300}), QSizeF(400, 300), nullptr, copies.services());
  EXPECT_EQ(model.selectedText(), std::nullopt);
  // With no result applied there are no tokens, so selecting all leaves the selection unset rather
  // than making an empty range.
  model.selectAll();
  EXPECT_EQ(model.selection(), std::nullopt);
  // Out of range selections are refused.
  KVOCRResult r = fx::result({{"one two"}});
  model.apply(r);
  // "one two" has tokens 0 and 1, so an upper end of 2 is one too far; the next attempt is in
  // range but reversed.
  model.setSelection(OCRTokenSelection{1, 2});
  EXPECT_EQ(model.selection(), std::nullopt);
  model.setSelection(OCRTokenSelection{1, 0});
  EXPECT_EQ(model.selection(), std::nullopt);
  model.selectAll();
  EXPECT_EQ(model.selection(), (OCRTokenSelection{0, 1}));
  EXPECT_EQ(model.selectedText(), QStringLiteral("one two"));
}

TEST(OCRLiveModel, CtrlCCopiesTheSelectionQuietlyOrEverythingWithTheToast) {
  Copies copies;
  OCRLiveModel model(image({400, 300}), QSizeF(400, 300), nullptr, copies.services());
  model.apply(fx::result({{"first line", "second line"}, {"other"}}));
  // The image sits 18 in from each side, so the view is 400 + 36 by 300 + 36. Keys are sent
  // straight to the widget.
  OCRLiveView view(&model, QRectF(18, 18, 400, 300), false, true, {});
  view.resize(436, 336);
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(copies.texts, QStringList{QStringLiteral("first line\nsecond line\n\nother")});
  EXPECT_EQ(copies.toasts, 1);

  model.setSelection(OCRTokenSelection{1, 2});
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(copies.texts.size(), 2);
  EXPECT_EQ(copies.texts[1], QStringLiteral("line\nsecond"));
  EXPECT_EQ(copies.toasts, 1);
  // No copy changes the selection.
  EXPECT_EQ(model.selection(), (OCRTokenSelection{1, 2}));

  // Ctrl+A then Ctrl+C: all words, without the toast (it is a selection).
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(model.selection(), (OCRTokenSelection{0, 4}));
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(copies.texts.last(), QStringLiteral("first line\nsecond line\n\nother"));
  EXPECT_EQ(copies.toasts, 1);
  // Copy all always tells.
  model.copyAll();
  // Everything is still selected here, yet the toast count rises: the toast depends on which
  // operation ran, not on how much it copied.
  EXPECT_EQ(copies.toasts, 2);
}

// Both copy operations run twice, before any result and after an empty one, and neither may
// overwrite the clipboard with nothing or announce a copy.
TEST(OCRLiveModel, CopyingWithNoTextWritesNothing) {
  Copies copies;
  OCRLiveModel model(image({100, 100}), QSizeF(100, 100), nullptr, copies.services());
  model.copySelectionOrAll();
  model.copyAll();
  model.apply(KVOCRResult{});
  model.copySelectionOrAll();
  model.copyAll();
  EXPECT_TRUE(copies.texts.isEmpty());
  EXPECT_EQ(copies.toasts, 0);
}

TEST(OCRLiveModel, CopyAllButtonOnlyFromA180PointWideCaptureOnceLoaded) {
  for (const double width : {179.0, 180.0}) {
    Copies copies;
    OCRLiveModel model(image({400, 300}), QSizeF(width, 100), nullptr, copies.services());
    OCRLiveView view(&model, QRectF(18, 18, width, 100), false, true, {});
    // Width alone is not enough: at 180 the button is still unavailable until a result is applied.
    EXPECT_FALSE(view.copyAllAvailable()) << width;
    model.apply(fx::result({{"text"}}));
    EXPECT_EQ(view.copyAllAvailable(), width >= 180) << width;
    // isVisibleTo asks whether the button would show if the view did; plain isVisible would be
    // false here, since the view is never shown.
    EXPECT_EQ(view.copyAllButton()->isVisibleTo(&view), width >= 180) << width;
    EXPECT_TRUE(view.closeButton()->isVisibleTo(&view));
  }
}

// The toolbar takes the first corner of the image (top right, bottom right, top left, bottom left)
// where it covers no word; with words in every corner it goes above the image, or asks the panel
// for room there.
TEST(OCRLiveView, ToolbarCoversNoWord) {
  const QString full = QStringLiteral("word ").repeated(7) + QStringLiteral("word");  // the image's width
  const QString shortText = QStringLiteral("word word");
  enum Place { topRight, bottomRight, topLeft, outside, noRoom };
  const struct {
    const char* name;
    // Row 9 starts at 10 + 9 * 30 = 280 and is 20 high, so it ends exactly at the image's bottom
    // edge, 300.
    std::vector<std::pair<QString, int>> lines;  // text, row (rows 30 apart, the tenth at the bottom)
    double roomAbove;
    Place place;
  } cases[] = {
      {"words at the left only", {{shortText, 0}, {shortText, 9}}, 18, topRight},
      {"a first line across", {{full, 0}, {shortText, 1}}, 18, bottomRight},
      {"words at the right only",
       {{QStringLiteral(" ").repeated(25) + shortText, 0}, {QStringLiteral(" ").repeated(25) + shortText, 9}},
       18,
       topLeft},
      {"lines across at the top and the bottom", {{full, 0}, {full, 9}}, 60, outside},
      {"no room around the image", {{full, 0}, {full, 9}}, 18, noRoom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Copies copies;
    OCRLiveModel model(image({400, 300}), QSizeF(400, 300), nullptr, copies.services());
    const QRectF imageRect(18, c.roomAbove, 400, 300);
    OCRLiveView view(&model, imageRect, false, true, {});
    // The view's height is the room above, the image's 300 and 18 below. Only the case with 60
    // above has space for the toolbar outside.
    view.resize(436, int(c.roomAbove) + 318);
    int roomWanted = 0;
    // Connected before the result is applied, because the checks follow at once without running
    // the event loop. Zero means that no room was asked for.
    QObject::connect(&view, &OCRLiveView::toolbarRoomWanted, [&](int height) { roomWanted = height; });
    KVOCRResult r;
    std::vector<KVOCRLine> lines;
    for (const auto& [text, row] : c.lines) lines.push_back(fx::line(text, row));
    r.paragraphs.push_back(fx::paragraph(lines));
    r.lines = lines;
    model.apply(r);
    EXPECT_EQ(roomWanted > 0, c.place == noRoom) << roomWanted;
    EXPECT_EQ(view.toolbarOutside(), c.place == outside);
    QRectF bar;
    for (OCRToolbarButton* button : {view.copyAllButton(), view.closeButton()}) {
      // shapeRect is in the button's own coordinates and leaves out its shadow room; adding the
      // button's position brings it into the view's.
      const QRectF shape = button->shapeRect().translated(QPointF(button->pos()));
      bar = bar.isNull() ? shape : bar.united(shape);
      // Without room the toolbar stays inside the image over words, so only the overlap check is
      // skipped; the bar is still gathered for the checks below.
      if (c.place == noRoom) continue;
      // Token rectangles are relative to the image's corner, so they are moved by it before being
      // compared with the buttons.
      for (const OCRLiveModel::DisplayToken& token : model.tokens())
        EXPECT_FALSE(shape.intersects(token.viewRect.translated(imageRect.topLeft()))) << token.lineOrdinal;
    }
    // The sign of each offset tells the corner; y grows downwards, so a negative y is the upper
    // half.
    const QPointF centre = bar.center() - imageRect.center();
    switch (c.place) {
      case topRight: EXPECT_TRUE(centre.x() > 0 && centre.y() < 0); break;
      case bottomRight: EXPECT_TRUE(centre.x() > 0 && centre.y() > 0); break;
      case topLeft: EXPECT_TRUE(centre.x() < 0 && centre.y() < 0); break;
      case outside: EXPECT_LE(bar.bottom(), imageRect.top()); break;
      case noRoom: EXPECT_TRUE(imageRect.contains(bar)); break;
    }
    // Without a compositor the window's shape takes in the buttons outside the image.
    EXPECT_EQ(view.windowShape().contains(bar.center().toPoint()), true);
  }
}

// Initialised at namespace scope so that the registration happens before the tests run; the
// widgets they build need a QApplication to exist.
const bool kApplication = test::addApplicationEnvironment<QApplication>("ocr-live-model-test");

}  // namespace
}  // namespace kelvane
