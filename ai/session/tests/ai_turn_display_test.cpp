// The turn display rules over a view model whose gate holds a configuration the test sets, whose
// store holds turns opened from a scripted service or placed directly, and whose wallet the test
// fills: one table per rule.
#include "ai_turn_display.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ai_page_fixture.h"
#include "ai_session_fakes.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "l10n.h"

namespace kelvane {
namespace {

// The constant exists for its initialiser, which runs during static initialisation and so sets the
// environment up before main starts the tests. A QCoreApplication is enough because no test here
// creates a widget.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using namespace std::chrono_literals;
using test::configWithPrices;
using test::Page;
using test::readyRef;
using test::templateOf;

// Leaves everything but phase and code at its default. A missing code is not the same as a
// harmless one: the retry rule reads a failed turn without a code as the generic error.
AITurnUIState stateIn(AITurnPhase phase, std::optional<QString> errorCode = std::nullopt) {
  AITurnUIState state;
  state.phase = phase;
  state.errorCode = std::move(errorCode);
  return state;
}

// A bare turn with no text, references, template, plan or mode, so each test adds just the parts
// its rule reads. On its own such a turn gives no echo.
AITurnInfo stored(const QString& id, const QString& state) {
  AITurnInfo turn;
  turn.turnId = id;
  turn.sessionId = QStringLiteral("s1");
  turn.state = state;
  // Seconds since the epoch of WallTime; the tests compare it with WallTime{} + 1'700'000'000s. A
  // value of 0 means the turn has no date.
  turn.createdAt = 1'700'000'000;
  return turn;
}

// The thumbnail address ends in the id, so an expectation can tell which reference a thumbnail
// came from.
AIRefView refView(const QString& kind, const QString& id, bool expired = false) {
  AIRefView ref;
  ref.kind = kind;
  ref.id = id;
  ref.thumbUrl = QStringLiteral("https://cdn.example/") + id;
  ref.expired = expired;
  return ref;
}

// Thinking, typing and drawing are the active phases. When several turns are in one, the newest
// wins, and a later turn that has ended does not hide an older active one.
TEST(AITurnDisplay, TheRunningTurnIsTheNewestInAnActivePhase) {
  struct Case {
    const char* name;
    std::vector<std::pair<QString, AITurnPhase>> turns;  // oldest first
    std::optional<QString> running;
  };
  using P = AITurnPhase;
  // In the first row C is newest but failed, so the answer falls back to B. In the second C is
  // drawing as well and is chosen over B.
  const std::vector<Case> cases{
      {"B drawing between done and failed", {{"A", P::done}, {"B", P::drawing}, {"C", P::failed}}, "B"},
      {"C drawing too", {{"A", P::done}, {"B", P::drawing}, {"C", P::drawing}}, "C"},
      {"thinking and typing count", {{"A", P::typing}, {"B", P::stopped}}, "A"},
      {"the placeholder like any key", {{"A", P::drawing}, {"__local__", P::thinking}}, "__local__"},
      {"none active", {{"A", P::chatdone}, {"B", P::nofunds}, {"C", P::busy}}, std::nullopt},
  };
  for (const Case& c : cases) {
    Page page;
    // The states go straight into the store under each key, without a service. The order of these
    // calls is the order of the turns, so the table must list the oldest first.
    for (const auto& [key, phase] : c.turns) page.model->store().promotePlaceholder(key, stateIn(phase));
    EXPECT_EQ(runningTurnKey(*page.model), c.running) << c.name;
  }
}

// Prices are taken whole from one source. A configuration with at least one tier supplies them
// all, and what it lacks becomes 0 or none instead of being filled from the wallet.
TEST(AITurnDisplay, PricesComeFromTheConfigurationsTiersElseTheWalletElseZero) {
  // Fast, standard, hd, extra reference and vectorizing, in that order. No value equals the
  // configuration's price in the same place, so a price from the wrong source shows up in the
  // comparison.
  const AIPrices wallet{2, 7, 15, 3, 40};
  struct Case {
    const char* name;
    std::optional<AIConfig> config;
    std::optional<AIPrices> walletPrices;
    AIPrices expected;
  };
  // The standard tier is listed twice to pin that the first entry counts: the expected price is
  // 10, not 99.
  AIConfig tiers = configWithPrices({{"fast", 5}, {"standard", 10}, {"standard", 99}, {"hd", 20}}, 4);
  tiers.featurePoints = AIFeaturePoints{30};
  // In the second row the configuration has only a standard tier, so fast and hd are 0 and
  // vectorizing is none, although the wallet has 2, 15 and 40. In the third the tier list is
  // empty, so even its extra-reference price of 4 gives way to the wallet's 3.
  const std::vector<Case> cases{
      {"tiers of the configuration", tiers, wallet, AIPrices{5, 10, 20, 4, 30}},
      {"a tier missing, no extra, no feature points", configWithPrices({{"standard", 10}}, std::nullopt), wallet,
       AIPrices{0, 10, 0, 0, std::nullopt}},
      {"an empty tier list takes the wallet's", configWithPrices({}, 4), wallet, wallet},
      {"no configuration takes the wallet's", std::nullopt, wallet, wallet},
      {"nothing anywhere", configWithPrices({}, 4), std::nullopt, AIPrices{}},
  };
  for (const Case& c : cases) {
    Page page;
    page.configure(c.config);
    page.fillWallet(AIBalance{8, 0, {}, std::nullopt}, c.walletPrices);
    EXPECT_EQ(displayPrices(*page.model), c.expected) << c.name;
    // Low means the balance of 8 is below one standard image. With the configuration's 10 it is
    // low; with the wallet's 7, or with no prices at all (0), it is not.
    EXPECT_EQ(isLowOnPoints(*page.model), 8 < c.expected.standard) << c.name;
  }
  // This page has a standard price of 10 but its wallet was never filled. An unknown balance must
  // not be reported as a low one.
  Page page;
  page.configure(tiers);
  EXPECT_FALSE(isLowOnPoints(*page.model)) << "no balance";
}

// An image turn costs count times the standard price plus the extra price for each reference after
// the first. A vector template has one flat price, whatever the count and the references.
TEST(AITurnDisplay, TheEstimateAndTheTextLimitFollowTheSelectedTemplate) {
  AITemplate image = templateOf(1, QStringLiteral("image"));
  image.maxTextLen = 200;
  const AITemplate vector = templateOf(2, QStringLiteral("vector"));
  // It is in the catalogue under id 3 but is neither an image nor a vector template, so a draft
  // naming it is priced and limited as if it had no template.
  const AITemplate hidden = templateOf(3, QStringLiteral("video"));
  struct Case {
    const char* name;
    std::optional<qint64> templateId;
    qint64 count;
    int refs;
    std::optional<AIFeaturePoints> featurePoints;
    std::optional<qint64> walletVectorize;
    qint64 estimate;
    qint64 textLimit;
  };
  // At 10 an image and 4 an extra reference, the first row is 3 * 10 + 1 * 4 = 34. The negative
  // count gives 0 * 10 + 2 * 4 = 8: images are floored at 0 while the references are still
  // charged. The vector rows ignore their 4 images and 2 references.
  const std::vector<Case> cases{
      {"image template, 3 images, 2 references", 1, 3, 2, std::nullopt, std::nullopt, 34, 200},
      {"no template, 1 image, no reference", std::nullopt, 1, 0, std::nullopt, std::nullopt, 10, 500},
      {"a negative count counts as 0", std::nullopt, -2, 3, std::nullopt, std::nullopt, 8, 500},
      {"a template of another kind is not selected", 3, 2, 1, std::nullopt, std::nullopt, 20, 500},
      {"vector: the configuration's price", 2, 4, 2, AIFeaturePoints{12}, 40, 12, 500},
      {"vector: else the wallet's", 2, 4, 2, std::nullopt, 40, 40, 500},
      {"vector: else 0", 2, 4, 2, std::nullopt, std::nullopt, 0, 500},
  };
  for (const Case& c : cases) {
    Page page;
    AIConfig config = configWithPrices({{"standard", 10}}, 4);
    // The third value, 500, is the text limit used when the selected template sets none; the image
    // template's own 200 goes before it.
    config.limits = AILimits{4, 4, 500, 20971520, 2048};
    config.featurePoints = c.featurePoints;
    page.configure(config);
    // Only the vectorizing price is set, so a wallet price used by mistake for an image turn would
    // show as 0. Unlike the whole price list, the vector estimate does fall back to the wallet
    // when the configuration has no feature points.
    page.fillWallet(AIBalance{}, AIPrices{0, 0, 0, 0, c.walletVectorize});
    // The draft holds only a template id, which is looked up in this catalogue; without it no row
    // could find its template.
    page.model->publish([&](AIImageViewModel::Published& state) {
      state.catalog = AICatalog{QStringLiteral("v1"), {image, vector, hidden}, {}};
    });
    page.compose([&](AIComposerDraft& draft) {
      draft.templateId = c.templateId;
      draft.count = c.count;
      for (int i = 0; i < c.refs; ++i) draft.refs.push_back(readyRef());
    });
    EXPECT_EQ(composerEstimate(*page.model), c.estimate) << c.name;
    EXPECT_EQ(maxTextLength(*page.model), c.textLimit) << c.name;
  }
  Page bare;
  EXPECT_EQ(maxTextLength(*bare.model), 1000) << "no configuration";
}

// An echo is what the user sent. When none was kept for the key, it is rebuilt from the stored
// turn, including a draft that can be sent again, which is stricter than what is shown.
TEST(AITurnDisplay, EchoesComeFromTheSendElseFromTheStoredTurn) {
  Page page;
  AITurnInfo full = stored(QStringLiteral("t1"), QStringLiteral("settled"));
  full.mode = QStringLiteral("template");
  full.user.text = QStringLiteral("a cat");
  full.user.refs = {refView(QStringLiteral("image"), QStringLiteral("img1")),
                    refView(QStringLiteral("upload"), QStringLiteral("up1"), true),
                    refView(QStringLiteral("odd"), QStringLiteral("x1"))};
  full.templateInfo = AITurnTemplate{7, QStringLiteral("Poster"), QStringLiteral("icon7"), {{"style", "flat"}}};
  // Each value here is one the rebuilt draft must replace: a count of 0 becomes 1, the hd tier
  // becomes standard, and the ratio "wide" is not a known one, so it becomes auto.
  full.plan = AITurnPlan{0, QStringLiteral("hd"), QStringLiteral("wide"), std::nullopt, 0};
  AITurnInfo empty = stored(QStringLiteral("t2"), QStringLiteral("settled"));
  empty.createdAt = 0;
  page.open({empty, full});

  const auto echo = userEcho(*page.model, QStringLiteral("t1"));
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->text, QStringLiteral("a cat"));
  EXPECT_EQ(echo->templateId, 7);
  EXPECT_EQ(echo->templateName, QStringLiteral("Poster"));
  EXPECT_EQ(echo->templateIcon, QStringLiteral("icon7"));
  EXPECT_EQ(echo->sentAt, WallTime{} + 1'700'000'000s);
  // The echo shows all three references, the expired one included, while the draft below keeps
  // only img1 and x1.
  ASSERT_EQ(echo->refs.size(), 3u);
  EXPECT_EQ(echo->refs[0].input, (AIRefInput{AIRefKind::image, QStringLiteral("img1")}));
  EXPECT_TRUE(echo->refs[0].fromResult);
  EXPECT_EQ(echo->refs[1].input, (AIRefInput{AIRefKind::upload, QStringLiteral("up1")}));
  EXPECT_TRUE(echo->refs[1].expired);
  EXPECT_EQ(echo->refs[2].input, (AIRefInput{AIRefKind::upload, QStringLiteral("x1")})) << "unknown kind: upload";
  EXPECT_FALSE(echo->refs[2].fromResult);
  EXPECT_EQ(echo->refs[0].thumbURL, QStringLiteral("https://cdn.example/img1"));
  // The rebuilt request: unexpired references, standard tier, an unknown ratio as auto, count 0 as 1.
  AITurnDraft expected;
  expected.mode = AITurnMode::templateTurn;
  expected.text = QStringLiteral("a cat");
  expected.refs = {{AIRefKind::image, QStringLiteral("img1")}, {AIRefKind::upload, QStringLiteral("x1")}};
  expected.params = AITurnParams{AITier::standard, AIRatio::autoRatio, 1};
  expected.templateInput = AITemplateInput{7, {{"style", "flat"}}};
  EXPECT_EQ(echo->draft, expected);
  EXPECT_EQ(referenceCount(*page.model, QStringLiteral("t1")), 3) << "expired ones count";

  // This turn is stored, yet has nothing to show, so it answers like t9, which is not stored at
  // all. Callers must expect no echo even for a known turn.
  EXPECT_FALSE(userEcho(*page.model, QStringLiteral("t2"))) << "no text, references or template";
  EXPECT_FALSE(userEcho(*page.model, QStringLiteral("t9")));
  EXPECT_EQ(referenceCount(*page.model, QStringLiteral("t9")), 0);

  // A kept echo wins over the stored turn.
  AIUserEcho kept;
  kept.text = QStringLiteral("as sent");
  // One reference against the stored turn's three, so the count below changes from 3 to 1 and
  // tells which source was read. The comparison of the whole echo also shows that nothing, such as
  // the template, is filled in from the stored turn.
  kept.refs.resize(1);
  kept.sentAt = WallTime{} + 5s;
  page.model->publish([&](AIImageViewModel::Published& state) { state.echoes[QStringLiteral("t1")] = kept; });
  EXPECT_EQ(userEcho(*page.model, QStringLiteral("t1")), kept);
  EXPECT_EQ(referenceCount(*page.model, QStringLiteral("t1")), 1);
}

// The first source that has a date wins. A stored createdAt of 0 counts as no date, so it does not
// put the turn in 1970.
TEST(AITurnDisplay, ATurnIsDatedByItsRecordElseItsEchoElseNow) {
  Page page;
  AITurnInfo zero = stored(QStringLiteral("t0"), QStringLiteral("settled"));
  zero.createdAt = 0;
  page.open({zero, stored(QStringLiteral("t1"), QStringLiteral("settled"))});
  AIUserEcho echo;
  echo.sentAt = WallTime{} + 42s;
  // t1 has both a record and an echo, so it tests which goes first; e1 has only an echo; t0 is
  // left without one so that it falls through to the clock.
  page.model->publish([&](AIImageViewModel::Published& state) {
    state.echoes[QStringLiteral("t1")] = echo;
    state.echoes[QStringLiteral("e1")] = echo;
  });
  EXPECT_EQ(turnDate(*page.model, QStringLiteral("t1")), WallTime{} + 1'700'000'000s) << "the record first";
  EXPECT_EQ(turnDate(*page.model, QStringLiteral("e1")), WallTime{} + 42s);
  EXPECT_EQ(turnDate(*page.model, QStringLiteral("t0")), page.clock.now()) << "createdAt 0, no echo";
  // Moving the clock shows that the fallback is read anew at each call, not remembered from the
  // one before.
  page.clock.advance(90s);
  EXPECT_EQ(turnDate(*page.model, QStringLiteral("nowhere")), page.clock.now());
}

TEST(AITurnDisplay, DoneImagesAreTheDoneSlotsWithAnImageInSlotOrder) {
  Page page;
  AITurnUIState state = stateIn(AITurnPhase::done);
  // The image id carries the slot's index, so the list of ids below tells both which slots were
  // kept and in what order.
  auto slot = [](qint64 index, AISlotUI::Card card, bool image) {
    AISlotUI made = AISlotUI::forIndex(index);
    made.card = card;
    if (image) {
      made.image = AIImageInfo{};
      made.image->imageId = QStringLiteral("i%1").arg(index);
    }
    return made;
  };
  // Each condition fails alone once: slot 1 has an image but failed, slot 2 is done but has no
  // image. That leaves i0 and i3.
  state.imageSlots = {slot(0, AISlotUI::Card::done, true), slot(1, AISlotUI::Card::failed, true),
                      slot(2, AISlotUI::Card::done, false), slot(3, AISlotUI::Card::done, true)};
  page.model->store().promotePlaceholder(QStringLiteral("t1"), state);
  std::vector<QString> ids;
  for (const auto& image : doneImages(*page.model, QStringLiteral("t1"))) ids.push_back(image.imageId);
  EXPECT_EQ(ids, (std::vector<QString>{"i0", "i3"}));
  EXPECT_TRUE(doneImages(*page.model, QStringLiteral("t2")).empty());
}

// Two questions are asked separately: whether the turn may be retried, and what would be sent. A
// turn can have a draft and still not be retryable, as "plain" does, but without a draft it cannot
// be retried.
TEST(AITurnDisplay, RetryNeedsARetryableOrStoppedTurnAndADraft) {
  Page page;
  AITurnInfo again = stored(QStringLiteral("again1"), QStringLiteral("failed"));
  // A turn of this mode yields no draft, so it cannot be retried even though its failed state
  // without a code would allow it.
  again.mode = QStringLiteral("again");
  AITurnInfo plain = stored(QStringLiteral("plain"), QStringLiteral("failed"));
  plain.user.text = QStringLiteral("prompt");
  AITurnInfo planned = stored(QStringLiteral("planned"), QStringLiteral("failed"));
  planned.plan = AITurnPlan{2, QStringLiteral("hd"), QStringLiteral("portrait"), std::nullopt, 0};
  page.open({again, plain, planned});
  // The composer's choice fills in for a turn stored without a plan: "plain" gets landscape and 3.
  // "planned" keeps its own portrait and 2, and only its hd tier is replaced by standard.
  page.compose([](AIComposerDraft& draft) {
    draft.ratio = AIRatio::landscape;
    draft.count = 3;
  });
  auto& store = page.model->store();
  // The states the retry rule reads, placed over the stored turns.
  store.promotePlaceholder(QStringLiteral("plain"), stateIn(AITurnPhase::failed, QStringLiteral("bad_request")));
  store.promotePlaceholder(QStringLiteral("planned"), stateIn(AITurnPhase::failed));
  store.promotePlaceholder(QStringLiteral("again1"), stateIn(AITurnPhase::failed));
  store.promotePlaceholder(QStringLiteral("stoppedBad"), stateIn(AITurnPhase::stopped, QStringLiteral("bad_request")));
  store.promotePlaceholder(QStringLiteral("__local__"), stateIn(AITurnPhase::failed));
  AIUserEcho echo;
  echo.draft.text = QStringLiteral("echoed");
  // This turn has no stored record, so its draft can come only from this echo. The echo's draft
  // has no parameters, and none are added from the composer.
  page.model->publish([&](AIImageViewModel::Published& state) { state.echoes[QStringLiteral("stoppedBad")] = echo; });

  struct Case {
    const char* key;
    bool retry;
    std::optional<AITurnParams> params;  // of the retry draft, when there is one
    bool hasDraft;
  };
  const std::vector<Case> cases{
      {"plain", false, AITurnParams{AITier::standard, AIRatio::landscape, 3}, true},  // bad_request not retryable
      {"planned", true, AITurnParams{AITier::standard, AIRatio::portrait, 2}, true},  // no code: generic
      {"again1", false, std::nullopt, false},
      {"stoppedBad", true, std::nullopt, true},  // stopped: the code is not asked; the echo's draft
      {"__local__", false, std::nullopt, false},
      {"absent", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const QString key = QString::fromLatin1(c.key);
    EXPECT_EQ(canRetry(*page.model, key), c.retry) << c.key;
    const auto draft = retryDraft(*page.model, key);
    // An assertion, not an expectation: a mismatch ends the test here, so the draft of
    // "stoppedBad" is known to exist when it is dereferenced after the loop.
    ASSERT_EQ(draft.has_value(), c.hasDraft) << c.key;
    if (draft) {
      EXPECT_EQ(draft->params, c.params) << c.key;
    }
  }
  EXPECT_EQ(retryDraft(*page.model, QStringLiteral("stoppedBad"))->text, QStringLiteral("echoed"));
}

// The cost is one image at its tier's price plus the extra price for each of the turn's references
// after the first.
TEST(AITurnDisplay, RepeatingAnImageCostsItsTierAndTheTurnsExtraReferences) {
  Page page;
  page.configure(configWithPrices({{"fast", 5}, {"standard", 10}, {"hd", 20}}, 4));
  AITurnInfo turn = stored(QStringLiteral("t1"), QStringLiteral("settled"));
  turn.user.refs = {refView(QStringLiteral("upload"), QStringLiteral("a")),
                    refView(QStringLiteral("upload"), QStringLiteral("b"))};
  page.open({turn});
  struct Case {
    const char* tier;
    const char* key;
    qint64 points;
  };
  // With two references one is extra, so hd is 20 + 4 = 24 and fast 5 + 4 = 9. The unknown tier
  // "ultra" is priced as standard, 10 + 4 = 14. The key "none" has no turn and so no references,
  // which leaves the plain 20.
  for (const Case& c : std::vector<Case>{
           {"hd", "t1", 24}, {"fast", "t1", 9}, {"standard", "t1", 14}, {"ultra", "t1", 14}, {"hd", "none", 20}}) {
    AIImageInfo image;
    image.tier = QString::fromLatin1(c.tier);
    EXPECT_EQ(estimatePoints(*page.model, QString::fromLatin1(c.key), image), c.points) << c.tier << " " << c.key;
  }
}

// Only the login gate hides the chip of an enabled configuration, whether the gate is named by the
// configuration or follows from being signed out. Other gates, such as phone_required and
// suspended, leave it visible.
TEST(AITurnDisplay, ThePointsChipShowsWithAnEnabledConfigurationAndNoLoginGate) {
  struct Case {
    const char* name;
    std::optional<bool> enabled;  // none: no configuration
    std::optional<QString> gateState;
    bool signedIn;
    bool shows;
  };
  const std::vector<Case> cases{
      {"no configuration", std::nullopt, std::nullopt, true, false},
      {"not enabled", false, std::nullopt, true, false},
      {"enabled, signed in", true, std::nullopt, true, true},
      {"enabled, signed out: the login gate", true, std::nullopt, false, false},
      {"login_required", true, QStringLiteral("login_required"), true, false},
      {"phone_required", true, QStringLiteral("phone_required"), true, true},
      {"suspended", true, QStringLiteral("suspended"), true, true},
  };
  for (const Case& c : cases) {
    Page page;
    // The page starts signed in, so only the signed-out row has to change the account.
    if (!c.signedIn) page.account.set(std::nullopt);
    if (c.enabled) {
      // No tiers and no extra price: the chip's visibility must not depend on there being prices.
      AIConfig config = configWithPrices({}, std::nullopt);
      config.enabled = *c.enabled;
      if (c.gateState) config.gate = AIGate{*c.gateState, std::nullopt, std::nullopt, std::nullopt};
      page.configure(config);
    }
    EXPECT_EQ(showsWallet(*page.model), c.shows) << c.name;
  }
}

TEST(AITurnDisplay, ErrorTitlesComeFromTheCatalogueRowWithZeroArguments) {
  EXPECT_EQ(aiErrorTitle(QStringLiteral("unauthorized")), QStringLiteral("请先登录"));
  EXPECT_EQ(aiErrorTitle(QStringLiteral("no-such-code")), aiErrorTitle(QStringLiteral("generic")));
  // The comparison above would also hold if both codes lacked a title in the same way, so this
  // checks that the generic row really has one.
  EXPECT_TRUE(l10n::hasKey(AIErrorSpec::forCode(QStringLiteral("generic")).keyPrefix() + QStringLiteral(".title")));
  // Titles are shown without arguments, so a percent sign left in any row's title would reach the
  // user as an unfilled placeholder.
  for (const AIErrorSpec& row : AIErrorSpec::catalog())
    EXPECT_FALSE(aiErrorTitle(row.code).contains(QLatin1Char('%'))) << row.code.toStdString();
}

}  // namespace
}  // namespace kelvane
