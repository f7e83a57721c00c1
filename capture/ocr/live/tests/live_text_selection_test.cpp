// The selection layer driven with QTest over hand-made words: finding the word at a point, single,
// double and triple clicks, drags in both directions, the highlight bars and the context menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "desktop_testing.h"
#include "live_fixtures.h"
#include "live_text_model.h"
#include "live_text_selection.h"
#include "live_text_view.h"

namespace kelvane {
namespace {

namespace fx = live_fixtures;
using Sel = OCRTokenSelection;

TEST(OCRSelectionLayer, TokenIndexPrefersGrownBoxesThenTheNearestWithinTheLimit) {
  const std::vector<QRectF> pair{QRectF(0, 0, 10, 10), QRectF(12.5, 0, 10, 10)};
  const std::vector<QRectF> apart{QRectF(0, 0, 10, 10), QRectF(30, 0, 10, 10)};
  const struct {
    const char* name;
    const std::vector<QRectF>& rects;
    QPointF point;
    double maxDistance;
    std::optional<int> expected;
  } cases[] = {
      // (11.8, 5) is 1.8 from the first word and 0.7 from the second, inside both grown boxes.
      {"overlap of grown boxes: the earlier word", pair, {11.8, 5}, 12, 0},
      {"inside the second word", pair, {15, 5}, 12, 1},
      {"equal distance: the earlier word", apart, {20, 5}, 12, 0},
      {"equal distance, no limit", apart, {20, 5}, -1, 0},
      {"12 away with limit 12", apart, {5, 22}, 12, 0},
      {"12.5 away with limit 12", apart, {5, 22.5}, 12, std::nullopt},
      {"18 away with limit 18", apart, {35, 28}, 18, 1},
      {"18.5 away with limit 18", apart, {35, 28.5}, 18, std::nullopt},
      {"4 away with limit 4", apart, {44, 5}, 4, 1},
      {"4.5 away with limit 4", apart, {44.5, 5}, 4, std::nullopt},
      {"far away without a limit", apart, {500, 500}, -1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OCRSelectionLayer::tokenIndex(c.rects, c.point, c.maxDistance), c.expected) << c.name;
  EXPECT_EQ(OCRSelectionLayer::tokenIndex({}, {0, 0}, -1), std::nullopt);
}

// Two paragraphs: "alpha beta gamma delta epsilon" / "zeta eta" and "theta iota".
// Words are 10 per character from x 10, rows 30 apart from y 10, 20 high.
class SelectionLayerTest : public ::testing::Test {
 protected:
  SelectionLayerTest() : model_(blank(), QSizeF(400, 300), nullptr, {}), layer_(&model_, [this] { ++closes_; }) {
    model_.apply(fx::result({{"alpha beta gamma delta epsilon", "zeta eta"}, {"theta iota"}}));
    layer_.resize(400, 300);
    layer_.show();
  }
  static QImage blank() {
    QImage i(400, 300, QImage::Format_RGB32);
    i.fill(Qt::white);
    return i;
  }
  // The centre of word `i`.
  QPoint word(int i) const { return layer_.tokenRects()[static_cast<std::size_t>(i)].center().toPoint(); }
  void click(QPoint at) { QTest::mouseClick(&layer_, Qt::LeftButton, {}, at); }
  void doubleClick(QPoint at) {
    QTest::mouseClick(&layer_, Qt::LeftButton, {}, at);
    QTest::mouseDClick(&layer_, Qt::LeftButton, {}, at);
    QTest::mouseRelease(&layer_, Qt::LeftButton, {}, at);
  }
  void tripleClick(QPoint at) {
    doubleClick(at);
    // QTest spaces presses after a release by more than the double-click time; the third click
    // of a triple follows at once.
    QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
    QTest::mouseClick(&layer_, Qt::LeftButton, {}, at);
  }
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(&layer_, Qt::LeftButton, {}, from);
    QTest::mouseMove(&layer_, (from + to) / 2);
    QTest::mouseMove(&layer_, to);
    QTest::mouseRelease(&layer_, Qt::LeftButton, {}, to);
  }

  OCRLiveModel model_;
  int closes_ = 0;
  OCRSelectionLayer layer_;
};

TEST_F(SelectionLayerTest, SingleClickClearsAndAnchorsWithin18) {
  model_.setSelection(Sel{0, 3});
  // 15 below "epsilon" (its box ends at y 30; the next line is shorter): anchored there.
  click(QPoint(word(4).x(), 45));
  EXPECT_EQ(model_.selection(), std::nullopt);
  EXPECT_EQ(layer_.anchor(), 4);
  EXPECT_EQ(layer_.selection(), std::nullopt);
  // Far from every word: no anchor.
  click(QPoint(380, 280));
  EXPECT_EQ(layer_.anchor(), std::nullopt);
}

TEST_F(SelectionLayerTest, DoubleClickSelectsOneWordOrNothingFarAway) {
  doubleClick(word(2));
  EXPECT_EQ(model_.selection(), (Sel{2, 2}));
  EXPECT_EQ(model_.selectedText(), QStringLiteral("gamma"));
  // 13 right of "epsilon": its first click cleared, the double click finds nothing.
  const QRectF epsilon = layer_.tokenRects()[4];
  doubleClick(QPoint(int(epsilon.right() + 13), int(epsilon.center().y())));
  EXPECT_EQ(model_.selection(), std::nullopt);
}

TEST_F(SelectionLayerTest, TripleClickSelectsTheWholeLineOnly) {
  tripleClick(word(2));
  EXPECT_EQ(model_.selection(), (Sel{0, 4}));
  EXPECT_EQ(model_.selectedText(), QStringLiteral("alpha beta gamma delta epsilon"));
  tripleClick(word(6));
  EXPECT_EQ(model_.selection(), (Sel{5, 6}));
}

TEST_F(SelectionLayerTest, DragsSelectRunsInEitherDirection) {
  // Backwards from the last word of the line to its first.
  drag(word(4), word(0));
  EXPECT_EQ(model_.selection(), (Sel{0, 4}));
  // From the middle of the first paragraph into the second.
  drag(word(2), word(7));
  EXPECT_EQ(model_.selection(), (Sel{2, 7}));
  // The rows stay rows, the paragraphs apart by a blank line.
  EXPECT_EQ(model_.selectedText(), QStringLiteral("gamma delta epsilon\nzeta eta\n\ntheta"));
  // A drag that starts far from words starts at the nearest one.
  drag(QPoint(200, 250), word(7));
  EXPECT_EQ(model_.selection(), (Sel{7, 8}));
}

TEST_F(SelectionLayerTest, OneHighlightBarPerSelectedLine) {
  QPalette palette = layer_.palette();
  palette.setColor(QPalette::Highlight, QColor(255, 0, 0));
  layer_.setPalette(palette);
  drag(word(2), word(7));
  const std::vector<QRectF> bars = layer_.highlightBars();
  ASSERT_EQ(bars.size(), 3u);
  const QImage shot = layer_.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const auto tinted = [&](int x, int y) {
    const QColor c = shot.pixelColor(x, y);
    return c.red() > c.green() + 40 && c.red() > c.blue() + 40;
  };
  const auto runs = [&](QPoint from, QPoint step, int count) {
    int found = 0;
    bool inside = false;
    for (int k = 0; k < count; ++k) {
      const QPoint at = from + step * k;
      const bool t = tinted(at.x(), at.y());
      if (t && !inside) ++found;
      inside = t;
    }
    return found;
  };
  // Each selected line is one bar across the blanks between its words.
  for (const int row : {0, 1, 2}) EXPECT_EQ(runs(QPoint(0, 20 + 30 * row), QPoint(1, 0), 400), 1) << row;
  // The bars of the second paragraph's lines stand apart; the first line's starts at "gamma".
  EXPECT_EQ(runs(QPoint(40, 0), QPoint(0, 1), 300), 2);
  EXPECT_EQ(runs(QPoint(150, 0), QPoint(0, 1), 300), 1);
  EXPECT_FALSE(tinted(int(layer_.tokenRects()[1].center().x()), 20));
  const int x = 150;
  // Nothing selected: nothing drawn.
  click(QPoint(380, 280));
  const QImage clear = layer_.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_FALSE(clear.pixelColor(x, int(layer_.tokenRects()[2].center().y())).red() >
               clear.pixelColor(x, int(layer_.tokenRects()[2].center().y())).green() + 40);
}

TEST_F(SelectionLayerTest, ContextMenuEnablesCopyOnlyWithASelection) {
  const auto item = [](QMenu* menu, const char* name) {
    for (QAction* a : menu->actions())
      if (a->objectName() == QLatin1String(name)) return a;
    return static_cast<QAction*>(nullptr);
  };
  QMenu* menu = layer_.makeContextMenu();
  ASSERT_NE(item(menu, "copy"), nullptr);
  EXPECT_FALSE(item(menu, "copy")->isEnabled());
  EXPECT_TRUE(item(menu, "copyAll")->isEnabled());
  EXPECT_TRUE(item(menu, "close")->isEnabled());
  delete menu;

  doubleClick(word(1));
  menu = layer_.makeContextMenu();
  EXPECT_TRUE(item(menu, "copy")->isEnabled());
  EXPECT_EQ(item(menu, "copy")->text(), QStringLiteral("复制"));
  EXPECT_EQ(item(menu, "copyAll")->text(), QStringLiteral("复制全部"));
  EXPECT_TRUE(item(menu, "copy")->shortcut().isEmpty());
  item(menu, "close")->trigger();
  EXPECT_EQ(closes_, 1);
  // Opening the menu kept the selection.
  EXPECT_EQ(model_.selection(), (Sel{1, 1}));
  delete menu;

  // The right click itself opens one and leaves the selection alone.
  QContextMenuEvent event(QContextMenuEvent::Mouse, word(1), layer_.mapToGlobal(word(1)));
  QApplication::sendEvent(&layer_, &event);
  ASSERT_TRUE(test::waitUntil([&] { return layer_.openMenu() && layer_.openMenu()->isVisible(); }, 5000));
  EXPECT_EQ(model_.selection(), (Sel{1, 1}));
  layer_.openMenu()->close();
}

TEST_F(SelectionLayerTest, CursorIsATextCursorNearWordsOnly) {
  const auto moveTo = [&](QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, layer_.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&layer_, &move);
  };
  moveTo(QPoint(word(4).x(), 34));  // 4 below "epsilon"
  EXPECT_EQ(layer_.cursor().shape(), Qt::IBeamCursor);
  moveTo(QPoint(word(4).x(), 35));
  EXPECT_EQ(layer_.cursor().shape(), Qt::ArrowCursor);
}

// Records the region of every paint of the widgets it watches.
class PaintRecorder : public QObject {
 public:
  std::vector<QRegion> regions;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
};

// A drag repaints only the bars that change, over a picture copied from the view's cache: after a
// drag down several lines and back up, what the window shows equals a full repaint of it, so no
// bar is left behind and no part of the picture is missing.
TEST(OCRLiveViewPaint, DragRepaintsOnlyChangedBarsAndLeavesNoStaleOnes) {
  QImage picture(800, 600, QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter stripes(&picture);
  for (int x = 0; x < 800; x += 8) stripes.fillRect(x, 0, 4, 600, QColor(40 + x % 200, 90, 200 - x % 150));
  stripes.end();
  OCRLiveModel model(picture, QSizeF(400, 300), nullptr, {});
  OCRLiveView view(&model, QRectF(18, 18, 400, 300), false, true, [] {});
  QPalette palette = view.palette();
  palette.setColor(QPalette::Highlight, QColor(255, 0, 0));
  view.setPalette(palette);
  view.resize(436, 336);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
  model.apply(fx::result({{"alpha beta gamma delta epsilon", "zeta eta"}, {"theta iota", "kappa lambda mu"}}, 20,
                         QSizeF(800, 600)));
  OCRSelectionLayer* layer = view.selectionLayer();
  ASSERT_NE(layer, nullptr);
  PaintRecorder paints;
  layer->installEventFilter(&paints);
  ASSERT_TRUE(test::waitUntil([&] { return layer->isVisible() && view.backdropCurrent(); }, 5000));
  QApplication::processEvents();

  const auto word = [&](int i) { return layer->tokenRects()[static_cast<std::size_t>(i)].center().toPoint(); };
  const auto shown = [&] { return view.screen()->grabWindow(view.winId()).toImage(); };
  const QImage unselected = shown();
  QTest::mousePress(layer, Qt::LeftButton, {}, word(2));
  paints.regions.clear();
  for (const int to : {3, 5, 6, 7, 10, 8, 6, 3}) {
    const std::size_t before = paints.regions.size();
    QTest::mouseMove(layer, word(to));
    ASSERT_TRUE(test::waitUntil([&] { return paints.regions.size() > before; }, 5000)) << to;
  }
  QTest::mouseRelease(layer, Qt::LeftButton, {}, word(3));
  EXPECT_EQ(model.selection(), (Sel{2, 3}));
  for (const QRegion& region : paints.regions) EXPECT_NE(region.boundingRect(), layer->rect());
  const QImage afterDrag = shown();

  view.repaint();
  const QImage full = shown();
  ASSERT_FALSE(full.isNull());
  EXPECT_TRUE(afterDrag == full);
  // The bar of "gamma delta" shows; the lines selected on the way down and left on the way back up
  // do not.
  const auto tinted = [&](QPoint at) {
    const QPoint pixel = layer->mapTo(&view, at) * full.devicePixelRatio();
    return full.pixel(pixel) != unselected.pixel(pixel);
  };
  EXPECT_TRUE(tinted(word(3)));
  for (const int gone : {5, 7, 10}) EXPECT_FALSE(tinted(word(gone))) << gone;
}

const bool kApplication = test::addApplicationEnvironment<QApplication>("ocr-live-selection-test");

}  // namespace
}  // namespace kelvane
