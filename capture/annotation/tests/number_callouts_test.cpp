// Callout numbering, note metrics, card geometry, tails and the delete button.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>

#include "number_callouts.h"

namespace kelvane {
namespace {

KVAnnoItem callout(int number, QPointF position = {}) {
  KVAnnoItem item;
  item.tool = KVAnnoTool::number;
  item.number = number;
  item.position = position;
  return item;
}

std::vector<KVAnnoItem> callouts(std::initializer_list<int> numbers) {
  std::vector<KVAnnoItem> items;
  for (int n : numbers) items.push_back(callout(n));
  return items;
}

std::vector<int> numbers(const std::vector<KVAnnoItem>& items) {
  std::vector<int> out;
  for (const KVAnnoItem& i : items) out.push_back(i.number);
  return out;
}

TEST(CalloutNumbers, Renumbering) {
  struct Case {
    const char* name;
    std::vector<int> before;
    std::size_t moved;
    int requested;
    bool changed;
    std::vector<int> after;
  };
  const Case cases[] = {
      {"4 to 2", {1, 2, 3, 4}, 3, 2, true, {1, 3, 4, 2}},
      {"1 to 3", {1, 2, 3, 4}, 0, 3, true, {3, 1, 2, 4}},
      {"1 to 98 past 98 and 99", {98, 99, 1}, 2, 98, true, {99, 100, 98}},
      {"0 is 1", {2, 3}, 1, 0, true, {2, 1}},
      {"150 is 99", {1, 2}, 0, 150, true, {99, 1}},
      {"unchanged", {1, 2}, 1, 2, false, {1, 2}},
      {"clamped to the current", {1, 99}, 1, 150, false, {1, 99}},
      {"into a gap", {1, 2, 5}, 0, 4, true, {4, 1, 5}},
  };
  for (const Case& c : cases) {
    std::vector<KVAnnoItem> items;
    for (int n : c.before) items.push_back(callout(n));
    EXPECT_EQ(setCalloutNumber(items, items[c.moved].id, c.requested), c.changed) << c.name;
    EXPECT_EQ(numbers(items), c.after) << c.name;
  }
}

TEST(CalloutNumbers, OnlyNumberItemsTakePart) {
  std::vector<KVAnnoItem> items = callouts({1, 2});
  KVAnnoItem rect = callout(1);
  rect.tool = KVAnnoTool::rect;
  items.push_back(rect);
  // An item of another tool is neither found nor moved.
  EXPECT_FALSE(setCalloutNumber(items, rect.id, 5));
  EXPECT_FALSE(removeNumberCallout(items, rect.id));
  EXPECT_TRUE(setCalloutNumber(items, items[1].id, 1));
  EXPECT_EQ(numbers(items), (std::vector<int>{2, 1, 1}));
  // A number item sharing the id of an earlier item of another tool is still found.
  std::vector<KVAnnoItem> shared = {rect, callout(1)};
  shared[1].id = rect.id;
  EXPECT_TRUE(setCalloutNumber(shared, rect.id, 7));
  EXPECT_EQ(numbers(shared), (std::vector<int>{1, 7}));
  std::vector<KVAnnoItem> none;
  EXPECT_FALSE(setCalloutNumber(none, QUuid::createUuid(), 1));
  EXPECT_FALSE(removeNumberCallout(items, QUuid::createUuid()));
}

TEST(CalloutNumbers, Removing) {
  std::vector<KVAnnoItem> items = callouts({1, 2, 5});
  EXPECT_TRUE(removeNumberCallout(items, items[0].id));
  EXPECT_EQ(numbers(items), (std::vector<int>{1, 5}));
  items = callouts({1, 2, 2});
  EXPECT_TRUE(removeNumberCallout(items, items[2].id));
  EXPECT_EQ(numbers(items), (std::vector<int>{1, 2}));
  items = callouts({3, 1, 2, 4, 6});
  EXPECT_TRUE(removeNumberCallout(items, items[1].id));
  EXPECT_EQ(numbers(items), (std::vector<int>{2, 1, 3, 6}));
}

TEST(CalloutNote, Metrics) {
  EXPECT_EQ(noteTextSize(QStringLiteral("A\n")).height(), 40);
  EXPECT_EQ(noteTextSize(QStringLiteral("A")).height(), 20);
  EXPECT_EQ(noteTextSize(QStringLiteral("A\nB")).height(), 40);
  EXPECT_EQ(noteTextSize(QStringLiteral("A\r\nB\rC")).height(), 60);
  EXPECT_EQ(noteTextSize(QString()), QSizeF(16, 20));
  EXPECT_EQ(noteTextSize(QStringLiteral("i")).width(), 16);

  const QString sentence = QStringLiteral("Callout notes wrap at two hundred and forty points wide ");
  const QSizeF longNote = noteTextSize(sentence.repeated(4));
  EXPECT_LE(longNote.width(), 240);
  EXPECT_GT(longNote.width(), 180);
  EXPECT_GE(longNote.height(), 80);
  EXPECT_EQ(std::fmod(longNote.height(), 20), 0);
  // One long word breaks anywhere, and Chinese text wraps too.
  EXPECT_LE(noteTextSize(QString(300, QLatin1Char('W'))).width(), 240);
  EXPECT_GT(noteTextSize(QString(300, QLatin1Char('W'))).height(), 20);
  EXPECT_LE(noteTextSize(QStringLiteral("标注文字").repeated(20)).width(), 240);
  EXPECT_GT(noteTextSize(QStringLiteral("标注文字").repeated(20)).width(), 200);
  const double baseline = noteFirstBaseline();
  EXPECT_GT(baseline, 12);
  EXPECT_LT(baseline, 20);

  // The cache empties itself past 256 entries.
  for (int i = 0; i < 300; ++i) noteTextSize(QString::number(i));
  EXPECT_LE(noteTextSizeCacheCount(), 257);
  EXPECT_GT(noteTextSizeCacheCount(), 0);
}

TEST(CalloutGeometry, CardRect) {
  KVAnnoItem item = callout(1, QPointF(100, 50));
  item.note = QStringLiteral("A");
  EXPECT_EQ(noteCardRect(item), std::nullopt);  // no offset: no card
  item.noteOffset = QPointF(23, -30);
  const auto card = noteCardRect(item);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->topLeft(), QPointF(136, 33));
  EXPECT_EQ(card->size(), noteTextSize(QStringLiteral("A")) + QSizeF(22, 14));
  item.note = QStringLiteral("  \n ");
  EXPECT_EQ(noteCardRect(item), std::nullopt);
  item.note = QString(500, QLatin1Char('x'));
  EXPECT_LE(noteCardRect(item)->width(), 262);
  item.note = QStringLiteral("A");
  item.tool = KVAnnoTool::text;
  EXPECT_EQ(noteCardRect(item), std::nullopt);
}

TEST(CalloutGeometry, PlacementAndClamp) {
  const QRectF bounds(0, 0, 400, 300);
  struct Case {
    const char* name;
    QRectF card;
    QPointF anchor;
    QRectF placed;
  };
  const Case cases[] = {
      {"fits", QRectF(50, 50, 100, 40), QPointF(30, 90), QRectF(50, 50, 100, 40)},
      {"flips to the left", QRectF(350, 50, 100, 40), QPointF(330, 90), QRectF(210, 50, 100, 40)},
      {"flips up", QRectF(50, 280, 100, 40), QPointF(30, 270), QRectF(50, 220, 100, 40)},
      {"flipped does not fit: clamped", QRectF(350, 50, 100, 40), QPointF(390, 90), QRectF(300, 50, 100, 40)},
      {"larger than the bounds", QRectF(-20, 10, 500, 40), QPointF(10, 10), QRectF(0, 10, 500, 40)},
  };
  for (const Case& c : cases) EXPECT_EQ(placeNoteCard(c.card, c.anchor, bounds), c.placed) << c.name;
  EXPECT_EQ(clampRect(QRectF(-5, 290, 10, 20), bounds), QRectF(0, 280, 10, 20));
  EXPECT_EQ(clampRect(QRectF(20, 20, 10, 300), bounds), QRectF(20, 0, 10, 300));
}

TEST(CalloutGeometry, Tail) {
  const QRectF card(100, 100, 120, 40);
  // Within 16 points of the card: no tail.
  EXPECT_EQ(noteConnectorPath(card, QPointF(110, 155)), std::nullopt);
  EXPECT_EQ(noteConnectorPath(card, QPointF(235, 120)), std::nullopt);
  // Just outside the grown card, but the tail would be 3 points or shorter.
  EXPECT_EQ(noteConnectorPath(card, QPointF(160, 156)), std::nullopt);

  // Below the card: the base sits on the bottom edge, the tip 15 short of the target.
  const auto below = noteConnectorPath(card, QPointF(150, 200));
  ASSERT_TRUE(below);
  const QRectF b = below->boundingRect();
  EXPECT_NEAR(b.bottom(), 185, 1.5);
  EXPECT_NEAR(b.top(), 136, 0.5);  // 4 points inside the card
  EXPECT_GE(b.left(), 143);
  EXPECT_LE(b.right(), 157);
  // To the left: the base on the left edge, clamped 15 from the corners.
  const auto left = noteConnectorPath(card, QPointF(40, 60));
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->boundingRect().contains(QPointF(100, 115)));
  EXPECT_LT(left->boundingRect().left(), 60);
  EXPECT_FALSE(card.adjusted(-16, -16, 16, 16).contains(left->boundingRect().topLeft()));
}

TEST(CalloutGeometry, DeleteButtonCorners) {
  KVAnnoItem item = callout(1, QPointF(100, 100));                    // badge 100..126, centre (113, 113)
  EXPECT_EQ(calloutDeleteButtonRect(item), QRectF(117, 93, 16, 16));  // top right without a card
  item.note = QStringLiteral("Note");
  item.noteOffset = QPointF(23, -30);                                 // card to the right and above
  EXPECT_EQ(calloutDeleteButtonRect(item), QRectF(93, 93, 16, 16));   // top left
  item.noteOffset = QPointF(-200, -10);                               // card to the left, beside the badge
  EXPECT_EQ(calloutDeleteButtonRect(item), QRectF(117, 93, 16, 16));  // top right
  item.noteOffset = QPointF(-20, -80);                                // card above, overlapping the badge horizontally
  const QRectF card = *noteCardRect(item);
  ASSERT_GT(card.center().x(), 113);
  EXPECT_EQ(calloutDeleteButtonRect(item), QRectF(93, 117, 16, 16));  // bottom left
  item.noteOffset = QPointF(-60, 20);                                 // card below, overlapping horizontally
  EXPECT_EQ(calloutDeleteButtonRect(item).top(), 93);
}

TEST(CalloutGeometry, DeleteButtonDrawing) {
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    drawCalloutDeleteButton(painter, QRectF(12, 12, 16, 16));
  }
  EXPECT_EQ(image.pixel(20, 20), 0xFFFFFFFFu);  // the cross
  EXPECT_EQ(image.pixel(20, 25), 0xFF1B2532u);  // the dark disc
  EXPECT_GT(qGray(image.pixel(20, 12)), 230);   // the white ring
  EXPECT_GT(qAlpha(image.pixel(20, 29)), 0);    // shadow below
  EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
}

}  // namespace
}  // namespace kelvane
