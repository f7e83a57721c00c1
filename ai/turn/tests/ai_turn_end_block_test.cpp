// The end block's choice from a turn's state: every phase, with and without a reconnecting stream,
// for bitmap and vectorisation turns; then each card's tone, texts, refund pill, error reference
// and buttons in the cases that decide them (missing numbers, refund tags, blank references,
// unknown and missing codes, stopped turns with and without images or points, the redo plan),
// the slow notice and the frozen pill; and the block over the view model keeping its done footer
// while the turn's state changes.
#include <QApplication>

#include <gtest/gtest.h>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_controls.h"
#include "ai_turn_end_block.h"
#include "ai_turn_status_rows.h"
#include "ai_vector_format.h"
#include "ai_wrapped_text.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

// Most tests here are plain value checks: they fill an AITurnEndInputs, let
// AITurnEndPresentation::make choose, and compare the result with texts looked up through the same
// localisation the product uses. The last two build a real AITurnEndBlock over a test page and
// follow it through state changes and button clicks. Those need a running QApplication, which the
// initialiser of this constant registers as a test environment together with the program home.
// Each widget test makes its own page before the block, because the block holds on to the page's
// model.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-turn-end-test", [] { test::programHome(); });

using Kind = AITurnEndPresentation::Kind;
using Tone = AIErrorCard::Tone;
using Button = AITurnEndButton::Kind;

// Expected texts go through the string table with the same key and arguments, so a test holds in
// whichever language is loaded and breaks when a key or an argument differs.
QString text(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

// Sets the phase first and then runs `adjust`, so a test names just the inputs that matter to it
// and the rest keep their defaults. An empty `adjust` is skipped, as calling an empty
// std::function would throw.
AITurnEndPresentation present(AITurnPhase phase, const std::function<void(AITurnEndInputs&)>& adjust = {}) {
  AITurnEndInputs in;
  in.state.phase = phase;
  if (adjust) adjust(in);
  return AITurnEndPresentation::make(in);
}

// Keeps the buttons' order, so comparing the result with a list checks their number and sequence
// as well as their kinds.
std::vector<Button> kinds(const AITurnEndPresentation& p) {
  std::vector<Button> out;
  for (const AITurnEndButton& b : p.buttons) out.push_back(b.kind);
  return out;
}

TEST(AITurnEndPresentation, EveryPhaseWithAndWithoutReconnectingForBitmapAndVectorTurns) {
  using P = AITurnPhase;
  // The expected kind is given per turn type, since a finished vectorisation has no footer where a
  // bitmap turn has one. Tone, icon and title are compared for cards alone; in the other rows they
  // are fillers.
  struct Row {
    P phase;
    Kind bitmap;
    Kind vector;
    Tone tone;
    const char* icon;
    QString title;
  };
  const QString none;
  const Row rows[] = {
      {P::thinking, Kind::nothing, Kind::nothing, Tone::neutral, "", none},
      {P::typing, Kind::nothing, Kind::nothing, Tone::neutral, "", none},
      {P::chatdone, Kind::nothing, Kind::nothing, Tone::neutral, "", none},
      {P::drawing, Kind::nothing, Kind::nothing, Tone::neutral, "", none},
      {P::dismissed, Kind::nothing, Kind::nothing, Tone::neutral, "", none},
      {P::nofunds, Kind::card, Kind::card, Tone::warn, "sparkle",
       text("desktop.aiimage.error.insufficient_points.title")},
      {P::busy, Kind::card, Kind::card, Tone::warn, "clock", text("desktop.aiimage.error.service_busy.title")},
      {P::failed, Kind::card, Kind::card, Tone::danger, "exclamationmark.circle",
       text("desktop.aiimage.error.generic.title")},
      {P::blocked, Kind::card, Kind::card, Tone::warn, "exclamationmark.shield",
       text("desktop.aiimage.error.prompt_blocked.title")},
      {P::stopped, Kind::stoppedLine, Kind::stoppedLine, Tone::neutral, "", none},
      {P::done, Kind::doneFooter, Kind::nothing, Tone::neutral, "", none},
  };
  // 11 rows with 2 reconnecting values and 2 turn types make 44 presentations. The expected values
  // never depend on `reconnecting`, which is how the test shows that a dropped stream does not
  // change the end block.
  for (const Row& row : rows) {
    for (bool reconnecting : {false, true}) {
      for (bool vector : {false, true}) {
        const AITurnEndPresentation p = present(row.phase, [&](AITurnEndInputs& in) {
          in.state.reconnecting = reconnecting;
          in.vectorTurn = vector;
        });
        // Names the combination in a failure, for example "done reconnecting vector", since the
        // loops share the same expectations.
        const std::string where = aiTurnPhaseText(row.phase).toStdString() + (reconnecting ? " reconnecting" : "") +
                                  (vector ? " vector" : " bitmap");
        EXPECT_EQ(p.kind, vector ? row.vector : row.bitmap) << where;
        if (p.kind != Kind::card) continue;
        EXPECT_EQ(p.tone, row.tone) << where;
        EXPECT_EQ(p.icon, QString::fromLatin1(row.icon)) << where;
        EXPECT_EQ(p.title, row.title) << where;
        // Neither canRetry nor hasEcho is set in this test, so a card that still offered a button
        // would be ignoring those inputs.
        EXPECT_TRUE(p.buttons.empty()) << where << ": nothing can be retried or edited here";
      }
    }
  }
}

TEST(AITurnEndPresentation, OutOfPointsFallsBackToTheEstimateAndTheWallet) {
  // The service sent neither `need` nor `available`, so the text takes 120 from the turn's
  // estimate and 45 from the wallet.
  const AITurnEndPresentation fallback = present(AITurnPhase::nofunds, [](AITurnEndInputs& in) {
    in.state.estimatePoints = 120;
    in.walletAvailable = 45;
    in.canRetry = true;
  });
  EXPECT_EQ(fallback.message, text("desktop.aiimage.error.insufficient_points.body", {"120", "45"}));
  // canRetry is true here, yet the card stays without a button: being out of points rules out a
  // retry by itself.
  EXPECT_TRUE(fallback.buttons.empty());
  EXPECT_FALSE(fallback.refunded.has_value());
  // With no estimate and no wallet balance either, both numbers read 0 and the sentence still has
  // its two arguments.
  EXPECT_EQ(present(AITurnPhase::nofunds).message, text("desktop.aiimage.error.insufficient_points.body", {"0", "0"}));
  // The service's own numbers win.
  EXPECT_EQ(present(AITurnPhase::nofunds,
                    [](AITurnEndInputs& in) {
                      // Both sources are filled with different numbers, so the text shows which
                      // one was used: 30 and 2, not 120 and 45.
                      in.state.need = 30;
                      in.state.available = 2;
                      in.state.estimatePoints = 120;
                      in.walletAvailable = 45;
                    })
                .message,
            text("desktop.aiimage.error.insufficient_points.body", {"30", "2"}));
}

TEST(AITurnEndPresentation, BusyAndFailedCardsByCodeRefundTagAndReference) {
  const AITurnEndPresentation busy = present(AITurnPhase::busy, [](AITurnEndInputs& in) {
    in.state.errorRef = QStringLiteral("ref-1");
    in.canRetry = true;
  });
  EXPECT_EQ(busy.errorRef, QStringLiteral("ref-1"));
  EXPECT_EQ(busy.message, text("desktop.aiimage.error.service_busy.body"));
  EXPECT_EQ(kinds(busy), std::vector<Button>{Button::retry});
  EXPECT_EQ(busy.buttons[0].title, text("desktop.aiimage.turn.retry"));
  EXPECT_FALSE(present(AITurnPhase::busy).errorRef.has_value());

  // One row per failed card. `ref` is both the input and the expected errorRef, and `pill` is the
  // expected refund pill, empty where none may show.
  struct Case {
    const char* name;
    std::optional<QString> code;
    std::optional<QString> ref;
    qint64 refunded;
    QString title;
    QString message;
    std::optional<int> pill;
  };
  // The code picks the title and body, and the reference picks between the body and its bodyNoRef
  // form. The same 12 refunded points give a pill for upstream_failed and none for
  // daily_limit_reached, so the pill depends on the code and not on the amount alone. An unknown
  // code with 4 points shows the generic texts and still a pill of 4.
  const Case cases[] = {
      {"no code", std::nullopt, std::nullopt, 0, text("desktop.aiimage.error.generic.title"),
       text("desktop.aiimage.error.generic.bodyNoRef"), std::nullopt},
      {"unknown code reads the generic row", QStringLiteral("no_such_code"), QStringLiteral("r9"), 4,
       text("desktop.aiimage.error.generic.title"), text("desktop.aiimage.error.generic.body"), 4},
      {"a blank reference is none", QStringLiteral("internal"), QStringLiteral(" \n\t "), 0,
       text("desktop.aiimage.error.internal.title"), text("desktop.aiimage.error.internal.bodyNoRef"), std::nullopt},
      {"a real reference", QStringLiteral("internal"), QStringLiteral("r1"), 0,
       text("desktop.aiimage.error.internal.title"), text("desktop.aiimage.error.internal.body"), std::nullopt},
      {"tag always: pill and title with the points", QStringLiteral("upstream_failed"), QStringLiteral("r2"), 12,
       text("desktop.aiimage.error.upstream_failed.title", {"12"}), text("desktop.aiimage.error.upstream_failed.body"),
       12},
      {"tag never: no pill", QStringLiteral("daily_limit_reached"), QStringLiteral("r3"), 12,
       text("desktop.aiimage.error.daily_limit_reached.title"), text("desktop.aiimage.error.daily_limit_reached.body"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const AITurnEndPresentation p = present(AITurnPhase::failed, [&](AITurnEndInputs& in) {
      in.state.errorCode = c.code;
      in.state.errorRef = c.ref;
      in.state.refundedPoints = c.refunded;
      in.canRetry = true;
    });
    EXPECT_EQ(p.kind, Kind::card) << c.name;
    EXPECT_EQ(p.tone, Tone::danger) << c.name;
    EXPECT_EQ(p.title, c.title) << c.name;
    EXPECT_EQ(p.message, c.message) << c.name;
    EXPECT_EQ(p.refunded, c.pill) << c.name;
    // The reference is handed on unchanged, even the blank one: " \n\t " selects the bodyNoRef
    // text, but errorRef still holds those characters. Code that displays errorRef cannot take a
    // set value to mean there is something to read.
    EXPECT_EQ(p.errorRef, c.ref) << c.name;
    EXPECT_EQ(kinds(p), std::vector<Button>{Button::retry}) << c.name;
  }
}

TEST(AITurnEndPresentation, VectorisationFailuresTakeTheirOwnCardAndButtons) {
  // vectorTurn is left unset: the error code alone brings the vectorisation card and turns the
  // usual retry into vectorRetry. The 9 in vectorPoints is the price for the button's help,
  // separate from the 6 refunded points in the pill.
  const AITurnEndPresentation invalid = present(AITurnPhase::failed, [](AITurnEndInputs& in) {
    in.state.errorCode = QStringLiteral("vector_invalid_output");
    in.state.refundedPoints = 6;
    in.canRetry = true;
    in.vectorPoints = 9;
  });
  EXPECT_EQ(invalid.tone, Tone::danger);
  EXPECT_EQ(invalid.message, text("desktop.aiimage.error.vector_invalid_output.body"));
  EXPECT_EQ(invalid.refunded, 6);
  // An assertion that stops the test, because the next line reads buttons[0] and an empty list
  // would be read out of bounds.
  ASSERT_EQ(kinds(invalid), std::vector<Button>{Button::vectorRetry});
  EXPECT_EQ(invalid.buttons[0].help, text("desktop.aiimage.vector.composer.sendHelp", {"9"}));
  // Without a retry only the buttons that are always there stay.
  const AITurnEndPresentation unsuitable = present(AITurnPhase::failed, [](AITurnEndInputs& in) {
    in.state.errorCode = QStringLiteral("vector_unsuitable");
    in.state.errorReason = QStringLiteral("photo");
  });
  // The phase is failed as above, where the tone was danger, so tone and icon follow the error
  // code and not just the phase.
  EXPECT_EQ(unsuitable.tone, Tone::warn);
  EXPECT_EQ(unsuitable.icon, QStringLiteral("xmark.octagon"));
  EXPECT_FALSE(unsuitable.refunded.has_value());
  ASSERT_EQ(kinds(unsuitable), std::vector<Button>{Button::chooseAnother});
  EXPECT_EQ(unsuitable.buttons[0].title, text("desktop.aiimage.vector.confirm.complex.cancel"));
}

TEST(AITurnEndPresentation, BlockedWithAndWithoutACode) {
  // Without an error code the title falls back to prompt_blocked and there is no message. The edit
  // button comes from hasEcho, as there must be a prompt to give back.
  const AITurnEndPresentation plain = present(AITurnPhase::blocked, [](AITurnEndInputs& in) { in.hasEcho = true; });
  EXPECT_EQ(plain.title, text("desktop.aiimage.error.prompt_blocked.title"));
  EXPECT_FALSE(plain.message.has_value());
  EXPECT_EQ(kinds(plain), std::vector<Button>{Button::editPrompt});
  // With a code the blocked card fills in like a failed one: the 8 points appear in the title and
  // in the pill, and the reference is carried along.
  const AITurnEndPresentation output = present(AITurnPhase::blocked, [](AITurnEndInputs& in) {
    in.state.errorCode = QStringLiteral("output_blocked");
    in.state.refundedPoints = 8;
    in.state.errorRef = QStringLiteral("rb");
  });
  EXPECT_EQ(output.title, text("desktop.aiimage.error.output_blocked.title", {"8"}));
  EXPECT_EQ(output.message, text("desktop.aiimage.error.output_blocked.body"));
  EXPECT_EQ(output.refunded, 8);
  EXPECT_EQ(output.errorRef, QStringLiteral("rb"));
  EXPECT_TRUE(output.buttons.empty()) << "no echo to edit";
}

TEST(AITurnEndPresentation, StoppedTurnsByImagesStageAndPoints) {
  // `m` is the number of points the stopped card names. It is empty when the outcome is not a
  // card, which differs from 0: a card can name 0 points.
  struct Case {
    const char* name;
    bool vector;
    std::size_t images;
    std::optional<QString> stage;
    qint64 frozen, refunded;
    Kind kind;
    std::optional<qint64> m;
  };
  // A delivered image comes first: it gives the footer, or nothing for a vectorisation, whatever
  // the stage and points. Without images, a card needs either the image stage or points at stake;
  // its number is the larger of frozen and refunded, so 20 and 5 give 20, and 5 and 30 give 30.
  // With neither, just the stopped line remains.
  const Case cases[] = {
      {"an image was delivered", false, 1, QStringLiteral("image"), 20, 5, Kind::doneFooter, std::nullopt},
      {"a vectorisation delivered", true, 1, std::nullopt, 20, 0, Kind::nothing, std::nullopt},
      {"stopped at the image, no points", false, 0, QStringLiteral("image"), 0, 0, Kind::card, 0},
      {"frozen 20, refunded 5: the larger", false, 0, QStringLiteral("chat"), 20, 5, Kind::card, 20},
      {"refunded above frozen", false, 0, std::nullopt, 5, 30, Kind::card, 30},
      {"nothing at stake", false, 0, std::nullopt, 0, 0, Kind::stoppedLine, std::nullopt},
  };
  for (const Case& c : cases) {
    const AITurnEndPresentation p = present(AITurnPhase::stopped, [&](AITurnEndInputs& in) {
      in.vectorTurn = c.vector;
      in.doneImages = c.images;
      in.state.cancelStage = c.stage;
      in.state.frozenPoints = c.frozen;
      in.state.refundedPoints = c.refunded;
      in.canRetry = true;
    });
    EXPECT_EQ(p.kind, c.kind) << c.name;
    if (!c.m) continue;
    EXPECT_EQ(p.tone, Tone::neutral) << c.name;
    EXPECT_EQ(p.icon, QStringLiteral("stop.fill")) << c.name;
    EXPECT_EQ(p.title, text("desktop.aiimage.turn.stoppedTitle")) << c.name;
    EXPECT_EQ(p.message, text("desktop.aiimage.turn.stoppedBody", {QString::number(*c.m)})) << c.name;
    // The pill repeats the card's number, not refundedPoints: frozen 20 with refunded 5 shows 20.
    // It starts at 1, so the row with 0 points has the sentence but no pill.
    EXPECT_EQ(p.refunded, *c.m >= 1 ? std::optional<int>(static_cast<int>(*c.m)) : std::nullopt) << c.name;
    EXPECT_FALSE(p.errorRef.has_value()) << c.name;
    EXPECT_EQ(kinds(p), std::vector<Button>{Button::regenerate}) << c.name;
  }
  // A stopped vectorisation with points at stake: redo only with an enabled plan, its help with
  // the price (0 without one).
  const auto vectorStopped = [](std::optional<bool> redo, std::optional<qint64> price) {
    return present(AITurnPhase::stopped, [&](AITurnEndInputs& in) {
      in.vectorTurn = true;
      in.state.frozenPoints = 9;
      in.canRetry = true;
      in.redoEnabled = redo;
      in.vectorPoints = price;
    });
  };
  EXPECT_TRUE(vectorStopped(false, 9).buttons.empty());
  // An unknown plan counts like a disabled one, and having a price of 9 does not bring the button
  // back.
  EXPECT_TRUE(vectorStopped(std::nullopt, 9).buttons.empty());
  const AITurnEndPresentation redo = vectorStopped(true, std::nullopt);
  ASSERT_EQ(kinds(redo), std::vector<Button>{Button::redo});
  EXPECT_EQ(redo.buttons[0].title, text("desktop.aiimage.vector.action.redo"));
  EXPECT_EQ(redo.buttons[0].help, text("desktop.aiimage.vector.action.redoHelp", {"0"}));
  EXPECT_EQ(vectorStopped(true, 12).buttons[0].help, text("desktop.aiimage.vector.action.redoHelp", {"12"}));
}

TEST(AITurnEndPresentation, SlowNoticeAndFrozenPill) {
  // The limit is exclusive: 60 gives no notice and 61 does. The two calls with 300 show that a
  // true second argument or a finished turn suppresses it however long the wait.
  EXPECT_FALSE(aiTurnShowsSlowNotice(AITurnPhase::drawing, false, 60));
  EXPECT_TRUE(aiTurnShowsSlowNotice(AITurnPhase::drawing, false, 61));
  EXPECT_FALSE(aiTurnShowsSlowNotice(AITurnPhase::drawing, true, 300));
  EXPECT_FALSE(aiTurnShowsSlowNotice(AITurnPhase::done, false, 300));
  EXPECT_EQ(aiTurnFrozenPill(AITurnPhase::drawing, 30), 30);
  // The pill belongs to a drawing turn with points frozen: the same 30 gives none once the turn is
  // done, and 0 gives none while drawing.
  EXPECT_FALSE(aiTurnFrozenPill(AITurnPhase::done, 30).has_value());
  EXPECT_FALSE(aiTurnFrozenPill(AITurnPhase::drawing, 0).has_value());
}

TEST(AITurnEndBlock, KeepsItsDoneFooterAcrossStatesAndShowsTheCardsButtons) {
  test::Page page;
  AITurnUIState state;
  state.phase = AITurnPhase::done;
  state.chargedPoints = 4;
  AITurnEndBlock block(*page.model, QStringLiteral("t1"), state);
  ASSERT_NE(block.doneFooter(), nullptr);
  // The raw pointer is kept only to compare identity after setState; a footer built anew would
  // most likely have another address.
  const AIDoneFooter* footer = block.doneFooter();
  state.refundedPoints = 2;
  block.setState(state);
  EXPECT_EQ(block.doneFooter(), footer) << "the footer is updated in place";
  // 4 charged and now 2 refunded turn the badge to partial, which shows that the kept footer did
  // take the new state.
  EXPECT_EQ(block.doneFooter()->currentPlan().badge, AIDoneFooter::Plan::Badge::partial);

  // A busy card carries its button; a turn that runs again shows nothing.
  state.phase = AITurnPhase::blocked;
  block.setState(state);
  ASSERT_NE(block.card(), nullptr);
  // Leaving the done state drops the footer, so the earlier `footer` pointer must not be used from
  // here on.
  EXPECT_EQ(block.doneFooter(), nullptr);
  EXPECT_EQ(block.card()->titleView()->text(), text("desktop.aiimage.error.prompt_blocked.title"));
  state.phase = AITurnPhase::drawing;
  block.setState(state);
  EXPECT_EQ(block.card(), nullptr);
  EXPECT_TRUE(block.isHidden());
}

// A stored conversation s1 with turn t1 in `state`, its user side "一只猫" and one slot per image.
void openTurn(test::Page& page, const char* state, std::vector<AIImageInfo> images, const char* endCode = nullptr) {
  AITurnInfo turn;
  turn.turnId = QStringLiteral("t1");
  turn.sessionId = QStringLiteral("s1");
  turn.state = QString::fromLatin1(state);
  // A null endCode leaves the turn's code unset, which is not the same as an empty one.
  if (endCode) turn.endCode = QString::fromLatin1(endCode);
  turn.user.text = QStringLiteral("一只猫");
  for (AIImageInfo& image : images) {
    AISlotInfo slot;
    // The index has to be read before the image is moved into the slot below. Moving is fine, as
    // `images` was passed by value and is the function's own copy.
    slot.index = image.index;
    slot.state = QStringLiteral("completed");
    slot.image = std::move(image);
    turn.imageSlots.push_back(std::move(slot));
  }
  page.open({turn});
}

TEST(AITurnEndBlock, TheButtonsRunTheViewModelsOperationsOnTheTurn) {
  // One delivered image: the footer's save opens the save sheet with it; again asks for a new turn.
  {
    test::Page page;
    AIImageInfo image;
    image.imageId = QStringLiteral("img7");
    image.url = QStringLiteral("https://127.0.0.1:1/img7.png");
    openTurn(page, "settled", {image});
    const AITurnUIState state = page.model->store().turns().at(QStringLiteral("t1"));
    // The stored word "settled" has to become the done phase on loading; without it there would be
    // no footer to test.
    ASSERT_EQ(state.phase, AITurnPhase::done);
    AITurnEndBlock block(*page.model, QStringLiteral("t1"), state);
    AIDoneFooter* footer = block.doneFooter();
    ASSERT_NE(footer, nullptr);
    // The block is never shown on a screen, so isVisible() would be false for any button.
    // isHidden() reads the button's own flag instead.
    EXPECT_FALSE(footer->saveButton()->isHidden());
    EXPECT_FALSE(footer->againButton()->isHidden());
    footer->saveButton()->click();
    // No event loop runs between the click and this check, so the sheet has to be published during
    // the click itself.
    ASSERT_TRUE(page.model->published().modal.has_value());
    EXPECT_EQ(page.model->published().modal->id(), QStringLiteral("save:img7"));
  }
  // A blocked turn: edit prompt gives the user's text back to the composer.
  {
    test::Page page;
    // Stored as "failed", the turn becomes blocked through its end code prompt_blocked.
    openTurn(page, "failed", {}, "prompt_blocked");
    const AITurnUIState state = page.model->store().turns().at(QStringLiteral("t1"));
    ASSERT_EQ(state.phase, AITurnPhase::blocked);
    AITurnEndBlock block(*page.model, QStringLiteral("t1"), state);
    ASSERT_NE(block.card(), nullptr);
    // Exactly one button is required, so the findChild below cannot pick a different one.
    ASSERT_EQ(kinds(block.presentation()), std::vector<Button>{Button::editPrompt});
    AIActionButton* edit = block.card()->findChild<AIActionButton*>();
    ASSERT_NE(edit, nullptr);
    edit->click();
    // The text comes from the stored user side of the turn, so editing works for a reopened
    // conversation and not just for a turn sent in this run.
    EXPECT_EQ(page.model->published().composer.text, QStringLiteral("一只猫"));
  }
}

}  // namespace
}  // namespace kelvane
