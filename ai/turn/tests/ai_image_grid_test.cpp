// The result grid and its cards: the aspect ratio of every kind of plan and first image, the rows
// and widths of one to four cards, the place of a card among the delivered ones (its label and
// the lightbox it opens), a card following its slot from the shimmer through partial previews to
// the delivered image or the failure, the glow while the stream reconnects, the on-image menu's
// report item, which only a service with reports enabled gets, and the four named accessibility
// actions of a delivered image.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_image_grid.h"
#include "ai_image_loader.h"
#include "ai_vector_turn_block.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-image-grid-test", [] { test::programHome(); });

QString text(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

AISlotUI slotOf(qint64 index, AISlotUI::Card card, qint64 width = 0, qint64 height = 0) {
  AISlotUI slot = AISlotUI::forIndex(index);
  slot.card = card;
  if (card == AISlotUI::Card::done) {
    slot.image = AIImageInfo{};
    slot.image->imageId = QStringLiteral("img%1").arg(index);
    slot.image->url = QStringLiteral("https://127.0.0.1:1/full%1.png").arg(index);
    slot.image->width = width;
    slot.image->height = height;
  }
  return slot;
}

std::optional<AIPlanUI> planOf(const char* ratio, std::optional<qint64> width = {}, std::optional<qint64> height = {}) {
  AIPlanUI plan;
  plan.ratio = QString::fromLatin1(ratio);
  plan.width = width;
  plan.height = height;
  return plan;
}

TEST(AIImageGrid, AspectRatioFromThePlanTheRatioWordOrTheFirstImage) {
  struct Case {
    const char* name;
    std::optional<AIPlanUI> plan;
    std::vector<AISlotUI> given;
    double ratio;
    double maxWidth;
  };
  const Case cases[] = {
      {"plan size 1024 x 1536", planOf("auto", 1024, 1536), {slotOf(0, AISlotUI::Card::drawing)}, 2.0 / 3.0, 300},
      {"landscape word", planOf("landscape"), {slotOf(0, AISlotUI::Card::drawing)}, 1.5, 400},
      {"portrait word", planOf("portrait"), {slotOf(0, AISlotUI::Card::drawing)}, 2.0 / 3.0, 300},
      {"auto and a 1600 x 900 image", planOf("auto"), {slotOf(0, AISlotUI::Card::done, 1600, 900)}, 16.0 / 9.0, 400},
      {"auto and an image of width 0", planOf("auto"), {slotOf(0, AISlotUI::Card::done, 0, 900)}, 1, 400},
      {"a plan of width 0 falls to its word",
       planOf("landscape", 0, 900),
       {slotOf(0, AISlotUI::Card::drawing)},
       1.5,
       400},
      {"an unknown word falls to the image",
       planOf("21:9"),
       {slotOf(0, AISlotUI::Card::done, 900, 1600)},
       9.0 / 16.0,
       300},
      {"no plan, no image", std::nullopt, {slotOf(0, AISlotUI::Card::drawing)}, 1, 400},
      {"no slots: the plan alone", planOf("portrait"), {}, 2.0 / 3.0, 300},
      {"no slots, no plan", std::nullopt, {}, 1, 400},
  };
  for (const Case& c : cases) {
    AITurnUIState state;
    state.plan = c.plan;
    state.imageSlots = c.given;
    const double r = AIImageGrid::slotAspectRatio(state);
    EXPECT_NEAR(r, c.ratio, 1e-9) << c.name;
    EXPECT_EQ(AIImageGrid::maxWidth(c.given.size(), r), c.maxWidth) << c.name;
  }
}

TEST(AIImageGrid, RowsOfOneOrTwoCardsWithinTheWidthOfTheirCount) {
  // One portrait card: 300 wide at most, three units high for two wide.
  std::vector<QRectF> one = AIImageGrid::cardRects(1, 2.0 / 3.0, 1000);
  ASSERT_EQ(one.size(), 1U);
  EXPECT_EQ(one[0], QRectF(0, 0, 300, 450));
  // Two: one row within 520.
  std::vector<QRectF> two = AIImageGrid::cardRects(2, 1, 1000);
  ASSERT_EQ(two.size(), 2U);
  EXPECT_EQ(two[1], QRectF(264, 0, 256, 256));
  // Three: a row of two, and the lone third keeps the width of one column.
  std::vector<QRectF> three = AIImageGrid::cardRects(3, 1, 1000);
  ASSERT_EQ(three.size(), 3U);
  EXPECT_EQ(three[2], QRectF(0, 234, 226, 226));
  // Four: two rows of two; a narrow column shrinks them all.
  std::vector<QRectF> four = AIImageGrid::cardRects(4, 1, 208);
  ASSERT_EQ(four.size(), 4U);
  EXPECT_EQ(four[3], QRectF(108, 108, 100, 100));
  EXPECT_TRUE(AIImageGrid::cardRects(0, 1, 500).empty());
  // A ratio that is no positive number draws square cards rather than none.
  EXPECT_EQ(AIImageGrid::cardRects(1, 0, 500)[0], QRectF(0, 0, 400, 400));
}

struct Fixture {
  test::Page page;
  QWidget window;
  AITurnUIState state;
  AIImageGrid* grid = nullptr;

  Fixture() {
    state.phase = AITurnPhase::drawing;
    state.plan = planOf("square");
  }
  void open() {
    grid = new AIImageGrid(*page.model, QStringLiteral("t1"), state, &window);
    grid->setGeometry(0, 0, 520, 600);
    window.resize(520, 600);
    window.show();
  }
  void update() { grid->setState(state); }
};

TEST(AIImageCard, DeliveredPlaceLabelAndLightboxFollowTheDoneSlotsOnly) {
  Fixture f;
  f.state.phase = AITurnPhase::done;
  f.state.imageSlots = {slotOf(0, AISlotUI::Card::done), slotOf(1, AISlotUI::Card::failed),
                        slotOf(2, AISlotUI::Card::done)};
  f.state.imageSlots[1].refundedPoints = 7;
  EXPECT_EQ(AIImageGrid::doneIndex(f.state, 2), 1);
  EXPECT_FALSE(AIImageGrid::doneIndex(f.state, 1).has_value());
  EXPECT_FALSE(AIImageGrid::doneIndex(f.state, 9).has_value());
  f.open();
  AIImageCard* third = f.grid->card(2);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->imageLabel(), text("desktop.aiimage.a11y.image", {QStringLiteral("2")}));
  f.page.model->publish([](AIImageViewModel::Published& s) { s.walletPanelOpen = true; });
  third->overlay()->click();
  ASSERT_TRUE(f.page.model->published().lightbox.has_value());
  EXPECT_EQ(*f.page.model->published().lightbox, (AILightboxState{QStringLiteral("t1"), 1, false}));
  EXPECT_FALSE(f.page.model->published().walletPanelOpen);
  // The failed card names its own refund and opens nothing.
  f.page.model->publish([](AIImageViewModel::Published& s) { s.lightbox.reset(); });
  AIImageCard* failed = f.grid->card(1);
  ASSERT_NE(failed->failedView(), nullptr);
  EXPECT_EQ(failed->failedView()->accessibleName(), text("desktop.aiimage.turn.slotFailed", {QStringLiteral("7")}));
  EXPECT_FALSE(failed->overlay()->isVisible());
  failed->zoom();
  EXPECT_FALSE(f.page.model->published().lightbox.has_value());
}

TEST(AIImageCard, FollowsItsSlotFromShimmerThroughPreviewsToTheImageInPlace) {
  Fixture f;
  f.state.imageSlots = {slotOf(0, AISlotUI::Card::drawing), slotOf(1, AISlotUI::Card::drawing)};
  f.open();
  AIImageCard* card = f.grid->card(0);
  ASSERT_NE(card, nullptr);
  ASSERT_NE(card->shimmer(), nullptr);
  EXPECT_TRUE(card->shimmer()->isVisible());
  EXPECT_EQ(card->partialImage(), nullptr);
  EXPECT_EQ(card->glowTarget(), 1.0);
  EXPECT_EQ(card->accessibleName(), text("desktop.aiimage.a11y.drawing"));

  // The first preview hides the shimmer at once and shows without a placeholder.
  f.state.imageSlots[0].partialURL = QStringLiteral("https://127.0.0.1:1/p1.png");
  f.update();
  ASSERT_EQ(f.grid->card(0), card) << "the card is updated, not made again";
  EXPECT_FALSE(card->shimmer()->isVisible());
  ASSERT_NE(card->partialImage(), nullptr);
  EXPECT_FALSE(card->partialImage()->inputs().showsPlaceholder);
  const QPointer<AIAsyncImage> first = card->partialImage();
  // Each later preview is a view of its own in place of the one before.
  f.state.imageSlots[0].partialURL = QStringLiteral("https://127.0.0.1:1/p2.png");
  f.update();
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(card->partialImage(), nullptr);
  EXPECT_EQ(card->partialImage()->inputs().url, QStringLiteral("https://127.0.0.1:1/p2.png"));

  // The stream reconnecting dims the glow; connected again it is whole.
  f.state.reconnecting = true;
  f.update();
  EXPECT_EQ(card->glowTarget(), 0.85);
  f.state.reconnecting = false;
  f.update();
  EXPECT_EQ(card->glowTarget(), 1.0);

  // Delivered: the thumbnail (not the full image), the overlay and no glow.
  AISlotUI done = slotOf(0, AISlotUI::Card::done);
  done.image->thumbUrl = QStringLiteral("https://127.0.0.1:1/thumb0.png");
  f.state.imageSlots[0] = done;
  f.update();
  EXPECT_EQ(f.grid->card(0), card);
  EXPECT_EQ(card->partialImage(), nullptr);
  ASSERT_NE(card->deliveredImage(), nullptr);
  EXPECT_EQ(card->deliveredImage()->inputs().url, QStringLiteral("https://127.0.0.1:1/thumb0.png"));
  EXPECT_TRUE(card->overlay()->isVisible());
  EXPECT_EQ(card->glowTarget(), 0.0);
  // A slot gone takes its card with it; a done slot without an image shows the background only.
  f.state.imageSlots = {AISlotUI{slotOf(0, AISlotUI::Card::done)}};
  f.state.imageSlots[0].image.reset();
  f.update();
  EXPECT_EQ(f.grid->cards().size(), 1U);
  EXPECT_EQ(card->deliveredImage(), nullptr);
  EXPECT_FALSE(card->overlay()->isVisible());
}

QStringList menuTexts(AIImageCard& card) {
  QMenu menu;
  card.fillMenu(menu);
  QStringList texts;
  for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return texts;
}

TEST(AIImageCard, TheReportItemOnlyWhenTheServiceEnablesReports) {
  Fixture f;
  f.state.phase = AITurnPhase::done;
  f.state.imageSlots = {slotOf(0, AISlotUI::Card::done)};
  f.open();
  AIImageCard& card = *f.grid->card(0);
  const QStringList plain{text("desktop.aiimage.action.zoom"), text("desktop.aiimage.turn.again")};
  EXPECT_EQ(menuTexts(card), plain) << "no configuration";
  AIConfig config;
  config.enabled = true;
  f.page.configure(config);
  EXPECT_EQ(menuTexts(card), plain) << "reportEnabled absent";
  config.reportEnabled = false;
  f.page.configure(config);
  EXPECT_EQ(menuTexts(card), plain) << "reportEnabled false";
  config.reportEnabled = true;
  f.page.configure(config);
  EXPECT_EQ(menuTexts(card),
            (QStringList{plain[0], plain[1], QStringLiteral("-"), text("desktop.aiimage.report.title")}));
  QMenu menu;
  card.fillMenu(menu);
  menu.actions().back()->trigger();
  ASSERT_TRUE(f.page.model->published().modal.has_value());
  EXPECT_EQ(f.page.model->published().modal->id(), QStringLiteral("report:img0"));
}

TEST(AIImageCard, ADeliveredImageIsOneButtonWithFourNamedActions) {
  Fixture f;
  f.state.phase = AITurnPhase::done;
  f.state.imageSlots = {slotOf(0, AISlotUI::Card::done)};
  f.open();
  AIImageCard& card = *f.grid->card(0);
  QAccessibleInterface* element = QAccessible::queryAccessibleInterface(card.overlay());
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->role(), QAccessible::Button);
  EXPECT_EQ(element->text(QAccessible::Name), text("desktop.aiimage.a11y.image", {QStringLiteral("1")}));
  EXPECT_EQ(element->childCount(), 0);
  QAccessibleActionInterface* actions = element->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->actionNames(),
            (QStringList{QAccessibleActionInterface::pressAction(), text("desktop.aiimage.action.save"),
                         text("desktop.aiimage.action.copy"), text("desktop.aiimage.turn.edit"),
                         text("desktop.aiimage.turn.again")}));
  actions->doAction(text("desktop.aiimage.action.save"));
  ASSERT_TRUE(f.page.model->published().modal.has_value());
  EXPECT_EQ(f.page.model->published().modal->id(), QStringLiteral("save:img0"));
  actions->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(f.page.model->published().lightbox.has_value());
  EXPECT_EQ(f.page.model->published().lightbox->index, 0);
}

TEST(AIImageGrid, AVectorisationTurnShowsTheVectorBlockInsteadOfCards) {
  test::Page page;
  AITurnInfo turn;
  turn.turnId = QStringLiteral("t1");
  turn.sessionId = QStringLiteral("s1");
  turn.state = QStringLiteral("generating");
  AISlotInfo slot;
  slot.state = QStringLiteral("generating");
  slot.vectorProgress = AIVectorProgress{};
  turn.imageSlots.push_back(slot);
  page.open({turn});
  const AITurnUIState state = page.model->store().turns().at(QStringLiteral("t1"));
  AIImageGrid grid(*page.model, QStringLiteral("t1"), state);
  ASSERT_NE(grid.vectorBlock(), nullptr);
  EXPECT_TRUE(grid.cards().empty());
  AIVectorTurnBlock* block = grid.vectorBlock();
  grid.setState(state);
  EXPECT_EQ(grid.vectorBlock(), block) << "the block is updated, not made again";
}

}  // namespace
}  // namespace kelvane
