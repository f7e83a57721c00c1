// What the page does when something else changes, over the view model activated with a test
// account, the gate's real configuration fetch and the scripted client: configurations, turn
// phases, the store's toast signal, account changes, and the refresh with its catalog version.
#include "ai_page_activation.h"

#include <gtest/gtest.h>

#include "ai_composer_state.h"
#include "ai_page_fixture.h"
#include "file_environment.h"
#include "l10n.h"

namespace kelvane {
namespace {

// Drives an activated page from outside, through configurations, turn phases, account changes and
// direct calls, then checks what the reactions left in published(), held(), the store and the
// request log. Reactions may finish after the call that caused them, so tests run settle() before
// looking. What must not happen is checked too, by comparing request or fetch counts with a number
// taken beforehand, or by finding the toasts or announcements unchanged. Turns keep their state in
// the store between steps, so the steps of a test build on each other and their order matters.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::configWithPrices;
using test::finish;
using test::Page;
using test::readyRef;
using test::settle;
using test::text;

// A page activated with its account, announcements noted.
struct Active : Page {
  std::vector<QString> announced;
  Active() {
    // The announce hook is put in while the view model is built again, so this has to come before
    // activate(). The hook holds this, so an Active must stay where it was constructed.
    remake([this](AIImageViewModel::Parts& parts) {
      parts.announce = [this](const QString& said) { announced.push_back(said); };
    });
    // Two levels of optional: a successful result holding nothing means the caller's version is
    // current. With "c1" served, a request tagged "c1" gets the empty answer, and one with no tag
    // or another tag gets the whole catalog.
    fake.script->catalog = [this](std::optional<QString> tag) -> AIResult<std::optional<AICatalog>> {
      if (tag && tag == catalogServed.version) return std::optional<AICatalog>();
      return std::optional<AICatalog>(catalogServed);
    };
    fake.script->sessions = [](std::optional<QString>) -> AIResult<AISessionList> { return AISessionList{}; };
    // The scripts are set first, so that any request the activation leads to finds its answer.
    model->activate(account);
    settle();
  }
  // Although declared below the constructor, this is initialized before the constructor's body
  // runs, so the catalog script can rely on it.
  AICatalog catalogServed{QStringLiteral("c1"), {test::templateOf(1, QStringLiteral("image"))}, {}};
  // Starts from the state already stored under the key, so fields set in an earlier step, such as
  // image slots, carry over; an unknown key starts from a default state. The extra changes run
  // last and see both the old fields and the new phase.
  void turn(const QString& key, AITurnPhase phase, std::function<void(AITurnUIState&)> more = {}) {
    AITurnUIState state = model->store().turns().contains(key) ? model->store().turns().at(key) : AITurnUIState{};
    state.phase = phase;
    if (more) more(state);
    // As the store's stream handling does: the new state, then its change told.
    model->store().promotePlaceholder(key, state);
    // Emitted by hand, and only after the store holds the new state, because a listener that reads
    // the store on this signal would otherwise still find the previous phase.
    emit model->store().changed();
    settle();
  }
  std::vector<QString> toastTexts() const {
    std::vector<QString> texts;
    for (const AIToast& toast : model->published().toasts) texts.push_back(toast.text);
    return texts;
  }
};

// Baseline that lets the page load: a "ready" gate with none of its optional records. Tests copy
// it and change just the field they are about.
AIConfig enabledConfig() {
  AIConfig config = configWithPrices({}, std::nullopt);
  config.gate = AIGate{QStringLiteral("ready"), std::nullopt, std::nullopt, std::nullopt};
  return config;
}

TEST(AIPageActivation, ConfigurationsKeepTheFlagsQuotaAndRatio) {
  Active page;
  // Sets each flag and a ratio other than the default, so that a later clearing or overwriting is
  // visible. It is called again before a further round, because the previous configuration has
  // changed these values.
  const auto flagsUp = [&] {
    page.model->publish([](AIImageViewModel::Published& state) {
      state.consentAccepted = true;
      state.crossBorderAcceptedLocally = true;
      state.crossBorderDemanded = true;
      state.composer.ratio = AIRatio::landscape;
    });
  };
  // Not enabled: nothing changes, nothing is loaded.
  flagsUp();
  AIConfig off = enabledConfig();
  off.enabled = false;
  // A quota of 3 out of 3 would mark the chat turns as used up if this configuration were applied,
  // so the flag staying false shows that it was not.
  off.chatQuota = AIChatQuota{3, 3, std::nullopt};
  // Counted before configure(), so requests made by the activation do not matter.
  const std::size_t calls = page.fake.script->calls.size();
  page.configure(off);
  settle();
  EXPECT_TRUE(page.model->published().consentAccepted);
  EXPECT_TRUE(page.model->published().crossBorderDemanded);
  EXPECT_FALSE(page.model->published().chatQuotaExhausted);
  EXPECT_EQ(page.model->published().composer.ratio, AIRatio::landscape);
  EXPECT_EQ(page.fake.script->calls.size(), calls) << "no refresh";

  // "ready": the consent flags go; a cross-border record that is not required clears the demand.
  AIConfig ready = enabledConfig();
  ready.chatQuota = AIChatQuota{3, 3, std::nullopt};
  // The ratio stands at landscape, but paramsTouched is not set, so it does not count as the
  // user's choice and the configured default replaces it.
  ready.defaultRatio = QStringLiteral("portrait");
  page.configure(ready);
  settle();
  EXPECT_FALSE(page.model->published().consentAccepted);
  EXPECT_FALSE(page.model->published().crossBorderAcceptedLocally);
  EXPECT_FALSE(page.model->published().crossBorderDemanded);
  EXPECT_TRUE(page.model->published().chatQuotaExhausted) << "3 of 3 used";
  EXPECT_EQ(page.model->published().composer.ratio, AIRatio::portrait);
  // The log writes "catalog -" for a request without a version tag and "catalog c1" for one tagged
  // c1. Nothing was loaded before, so this one has no tag.
  EXPECT_EQ(page.fake.count(QStringLiteral("catalog -")), 1U) << "no gate: the page refreshes";

  // A demand survives while the record says required and not granted; a ratio the user chose
  // stays; an unknown default gives auto.
  flagsUp();
  // In AIChatQuota the limit comes first and the used count second: 3, 2 is two of three used,
  // which takes the exhausted flag back.
  ready.chatQuota = AIChatQuota{3, 2, std::nullopt};
  ready.gate->crossBorder = AICrossBorderConsent{1, false, true};
  // A name that matches no ratio does not leave the landscape from flagsUp in place; it falls back
  // to autoRatio.
  ready.defaultRatio = QStringLiteral("cinema");
  page.configure(ready);
  settle();
  EXPECT_TRUE(page.model->published().crossBorderDemanded);
  EXPECT_FALSE(page.model->published().chatQuotaExhausted) << "2 of 3 used";
  EXPECT_EQ(page.model->published().composer.ratio, AIRatio::autoRatio);
  // paramsTouched is what protects the ratio: with it set, the valid default "portrait" below no
  // longer overrides square.
  page.model->publish([](AIImageViewModel::Published& state) {
    state.composer.ratio = AIRatio::square;
    state.composer.paramsTouched = true;
  });
  ready.defaultRatio = QStringLiteral("portrait");
  // The demand is still up from the step before, so its clearing below comes from the missing gate
  // record.
  ready.gate.reset();
  page.configure(ready);
  settle();
  EXPECT_EQ(page.model->published().composer.ratio, AIRatio::square);
  EXPECT_FALSE(page.model->published().crossBorderDemanded) << "no gate record";
}

TEST(AIPageActivation, ATurnThatStopsRunningRaisesItsNotice) {
  Active page;
  // Moves between running phases raise neither toast nor announcement; a notice needs a step from
  // a running phase to one that has ended.
  page.turn(QStringLiteral("t1"), AITurnPhase::thinking);
  page.turn(QStringLiteral("t1"), AITurnPhase::typing);
  page.turn(QStringLiteral("t1"), AITurnPhase::drawing);
  EXPECT_TRUE(page.toastTexts().empty());
  EXPECT_TRUE(page.announced.empty());
  // The start is noted when the turn enters drawing, not at its first phase; drawElapsed counts
  // from this value.
  EXPECT_EQ(page.model->published().drawStarts.at(QStringLiteral("t1")), page.clock.now());
  // The refund decides the wording: 0 points gives the plain stopped text, while the 20 points of
  // t2 select the text that names the amount.
  page.turn(QStringLiteral("t1"), AITurnPhase::stopped, [](AITurnUIState& state) {
    state.cancelStage = QStringLiteral("image");
    state.refundedPoints = 0;
  });
  page.turn(QStringLiteral("t2"), AITurnPhase::drawing);
  page.turn(QStringLiteral("t2"), AITurnPhase::stopped, [](AITurnUIState& state) {
    state.cancelStage = QStringLiteral("image");
    state.refundedPoints = 20;
  });
  EXPECT_EQ(
      page.toastTexts(),
      (std::vector<QString>{text("desktop.aiimage.toast.stoppedText"),
                            l10n::localizedString(QStringLiteral("desktop.aiimage.toast.stoppedRefund"), {"20"})}));

  // Busy is not a running phase: what follows it raises nothing.
  page.turn(QStringLiteral("t3"), AITurnPhase::busy);
  page.turn(QStringLiteral("t3"), AITurnPhase::done);
  // Still empty after two stopped turns as well: a stop is told by toast, the other endings below
  // by announcement.
  EXPECT_TRUE(page.announced.empty());

  // Three turns end below, but only the done one reloads the list, hence one load more and not
  // three.
  const std::size_t loads = page.fake.count(QStringLiteral("sessions"));
  page.turn(QStringLiteral("t4"), AITurnPhase::drawing);
  page.turn(QStringLiteral("t4"), AITurnPhase::done, [](AITurnUIState& state) { state.chargedPoints = 12; });
  page.turn(QStringLiteral("t5"), AITurnPhase::thinking);
  page.turn(QStringLiteral("t5"), AITurnPhase::failed);
  page.turn(QStringLiteral("t6"), AITurnPhase::typing);
  page.turn(QStringLiteral("t6"), AITurnPhase::blocked);
  EXPECT_EQ(page.announced,
            (std::vector<QString>{l10n::localizedString(QStringLiteral("desktop.aiimage.a11y.done"), {"12"}),
                                  text("desktop.aiimage.a11y.failed"), text("desktop.aiimage.a11y.blocked")}));
  EXPECT_EQ(page.fake.count(QStringLiteral("sessions")), loads + 1) << "the list after a finished turn";
}

TEST(AIPageActivation, AChatTurnThatUsesTheLastFreeTurnSwitchesTheComposerToDirect) {
  Active page;
  page.turn(QStringLiteral("t1"), AITurnPhase::typing);
  // In AIEvChatQuota the used count comes first and the limit second, the reverse of the
  // configuration's AIChatQuota: 2, 3 is two of three used.
  page.turn(QStringLiteral("t1"), AITurnPhase::chatdone, [](AITurnUIState& state) {
    state.chatQuota = AIEvChatQuota{2, 3};
  });
  page.turn(QStringLiteral("t2"), AITurnPhase::typing);
  // No quota in the turn's state means nothing is known about it, so the flag is left as it was.
  page.turn(QStringLiteral("t2"), AITurnPhase::chatdone);
  EXPECT_FALSE(page.model->published().chatQuotaExhausted) << "2 of 3 used, and a turn without a count";
  page.turn(QStringLiteral("t3"), AITurnPhase::typing);
  page.turn(QStringLiteral("t3"), AITurnPhase::chatdone, [](AITurnUIState& state) {
    state.chatQuota = AIEvChatQuota{3, 3};
  });
  EXPECT_TRUE(page.model->published().chatQuotaExhausted);
  // The mode is worked out from the view model's state, so the exhausted flag alone moves the
  // composer to direct, without a new configuration.
  EXPECT_EQ(composerMode(*page.model), AIComposerMode::direct);
}

TEST(AIPageActivation, TheStoresToastSignalIsShownOrRefetchesAndIsCleared) {
  Active page;
  auto& store = page.model->store();
  // The store raises its signal through its stream handling; here it is set as the store would.
  const auto raise = [&](AIStoreToast toast) {
    storeToastDidChange(*page.model, toast);
    settle();
  };
  // Raised twice on purpose: the second signal has to give a second toast and not be taken for a
  // repeat.
  raise(AIStoreToast::reconnected);
  raise(AIStoreToast::reconnected);
  EXPECT_EQ(page.toastTexts(), (std::vector<QString>{text("desktop.aiimage.toast.reconnected"),
                                                     text("desktop.aiimage.toast.reconnected")}));
  EXPECT_FALSE(store.toast());
  // loginRequired is answered by fetching the configuration again and not by a toast, so the fetch
  // count rises by one while the toasts stay at two.
  const int fetches = page.configService->fetches;
  raise(AIStoreToast::loginRequired);
  EXPECT_EQ(page.configService->fetches, fetches + 1);
  EXPECT_EQ(page.toastTexts().size(), 2U);
}

TEST(AIPageActivation, TheCatalogIsFetchedOncePerVersionAndAConfirmationKeepsIt) {
  Active page;
  AIConfig config = enabledConfig();
  // The same version that the scripted service serves, so the first load leaves page and
  // configuration in agreement.
  config.catalogVersion = QStringLiteral("c1");
  page.configure(config);
  settle();
  EXPECT_EQ(page.fake.count(QStringLiteral("catalog -")), 1U);
  ASSERT_TRUE(page.model->published().catalog);
  EXPECT_EQ(page.model->held().loadedCatalogVersion, QStringLiteral("c1"));
  // The refresh gets a QPointer, which turns null if the view model is destroyed, so the work does
  // not keep a dangling pointer while it waits.
  finish(refresh(QPointer(page.model.get())));
  // Adds up untagged and tagged requests, so a repeated request of either kind would show.
  EXPECT_EQ(page.fake.count(QStringLiteral("catalog -")) + page.fake.count(QStringLiteral("catalog c1")), 1U)
      << "the same version: no request";
  // A new version is asked with the loaded one; the service's 304 keeps the catalog.
  config.catalogVersion = QStringLiteral("c2");
  // The configuration names c2 while the service still serves c1. The request carries c1, the
  // script answers with nothing new, and the catalog stays.
  page.configure(config);
  settle();
  EXPECT_EQ(page.fake.count(QStringLiteral("catalog c1")), 1U);
  EXPECT_EQ(page.model->published().catalog->version, QStringLiteral("c1"));
  // The configuration's version is noted even though the catalog itself is still c1. Otherwise the
  // two would keep differing and each refresh would ask again.
  EXPECT_EQ(page.model->held().loadedCatalogVersion, QStringLiteral("c2"));
  // Holds across two configurations and a refresh, because held().sessionsLoaded remembers the
  // load until the account changes.
  EXPECT_EQ(page.fake.count(QStringLiteral("sessions")), 1U) << "the list once per account";
}

TEST(AIPageActivation, AnAccountChangeClearsThePageAndSignInsWithTheSameMaskToo) {
  Active page;
  // Gives each thing that cleared() looks at a value other than its empty one. A new piece of
  // per-account state belongs in both lambdas, or its clearing goes unchecked.
  const auto fill = [&] {
    page.model->publish([](AIImageViewModel::Published& state) {
      state.composer.text = QStringLiteral("draft");
      state.composer.refs = {readyRef()};
      state.echoes[QStringLiteral("t1")] = AIUserEcho{};
      state.drawStarts[QStringLiteral("t1")] = WallTime{};
      state.consentAccepted = true;
      state.crossBorderDemanded = true;
      state.modal = AIModal{AIModal::ServiceInfo{}};
      state.searchResults = {AISessionInfo{}};
    });
    page.model->held().sessionsLoaded = true;
    page.model->held().portraitRememberedLocally = true;
    page.model->held().pendingPortraitResend = AIHeldTurn{};
    page.model->store().promotePlaceholder(QStringLiteral("t1"), AITurnUIState{});
  };
  const auto cleared = [&] {
    const auto& state = page.model->published();
    return state.composer == AIComposerDraft{} && state.echoes.empty() && state.drawStarts.empty() &&
           !state.consentAccepted && !state.crossBorderDemanded && !state.modal && state.searchResults.empty() &&
           !page.model->held().sessionsLoaded && !page.model->held().portraitRememberedLocally &&
           !page.model->held().pendingPortraitResend && page.model->store().turns().empty();
  };
  // The profile found at activation is no change; an edit that keeps the mask is none either.
  fill();
  // Only the nickname differs; the comparison goes by the masked number, so this edit must not
  // cost the user the draft.
  KVAccountEntitlement renamed = test::signedInProfile();
  renamed.nickname = QStringLiteral("新名字");
  page.account.set(renamed);
  settle();
  EXPECT_FALSE(cleared());
  // Signed out, then another account with the same mask signs in: cleared both times.
  page.account.set(std::nullopt);
  settle();
  EXPECT_TRUE(cleared());
  // The sign-out has already emptied the page. Without filling it again, the check after the
  // sign-in would pass even if nothing were cleared.
  fill();
  page.account.set(test::signedInProfile());
  settle();
  EXPECT_TRUE(cleared()) << "the same mask after a sign-out is another sign-in";
  // Straight to another mask.
  fill();
  // No sign-out lies between, so here the differing mask alone has to trigger the clearing.
  page.account.set(test::signedInProfile(QStringLiteral("139****0002")));
  settle();
  EXPECT_TRUE(cleared());
  EXPECT_EQ(page.model->store().cache().cachedSessions().size(), 0U);
}

TEST(AIPageActivation, OnlyTheFirstActivationSubscribes) {
  Active page;
  test::FakeAccountProfile other;
  // A second activation with another account source is ignored: the sign-out of other leaves the
  // text, while that of page.account, subscribed first, still clears it.
  page.model->activate(other);
  page.model->publish([](AIImageViewModel::Published& state) { state.composer.text = QStringLiteral("kept"); });
  other.set(std::nullopt);
  settle();
  EXPECT_EQ(page.model->published().composer.text, QStringLiteral("kept"));
  page.account.set(std::nullopt);
  settle();
  EXPECT_TRUE(page.model->published().composer.text.isEmpty());
}

TEST(AIPageActivation, ALoginGateWhileSignedInForcesANewConfigurationOnEachRefresh) {
  Active page;
  AIConfig config = enabledConfig();
  // The gate asks for a login although the fixture's account is signed in. The two disagree, so
  // the refresh has to fetch the configuration anew.
  config.gate->state = QStringLiteral("login_required");
  page.configure(config);
  settle();
  // Taken after configure() has settled, so only the two refreshes below count. Each must fetch,
  // with no memory of having tried before.
  const int fetches = page.configService->fetches;
  finish(refresh(QPointer(page.model.get())));
  settle();
  finish(refresh(QPointer(page.model.get())));
  settle();
  EXPECT_EQ(page.configService->fetches, fetches + 2);
  EXPECT_EQ(page.fake.count(QStringLiteral("catalog -")), 0U) << "a gate: nothing is loaded";
}

TEST(AIPageActivation, AVectorisationSpeaksItsRoundsAndItsOwnCompletionInPlaceOfTheGeneralOne) {
  Active page;
  // Builds the change that turn() applies. Round and fidelity are captured by value, because the
  // returned function runs after these parameters are gone.
  const auto refining = [](qint64 round, qint64 fidelity) {
    return [round, fidelity](AITurnUIState& state) {
      AISlotUI slot;
      slot.vectorProgress = AIVectorProgress{};
      slot.vectorProgress->phase = AIVectorPhase::refining;
      slot.vectorProgress->round = round;
      slot.vectorProgress->bestFidelity = fidelity;
      state.imageSlots = {slot};
    };
  };
  // There is no earlier state to compare with, so round 1 and its 81 are never spoken.
  page.turn(QStringLiteral("v1"), AITurnPhase::drawing, refining(1, 81));
  EXPECT_TRUE(page.announced.empty()) << "a turn seen for the first time says nothing";
  // Round 2 differs from the stored round 1 and is spoken, with the number lowered by one: "1" and
  // "88".
  page.turn(QStringLiteral("v1"), AITurnPhase::drawing, refining(2, 88));
  page.turn(QStringLiteral("v1"), AITurnPhase::drawing);  // the same progress again: nothing new
  // Relies on the slot from the earlier steps: turn() copies the stored state, so imageSlots[0]
  // exists. Without a refining step before it, that index would be out of range.
  page.turn(QStringLiteral("v1"), AITurnPhase::done, [](AITurnUIState& state) {
    AIImageInfo image;
    image.imageId = QStringLiteral("img_v");
    image.kind = QStringLiteral("vector");
    image.status = QStringLiteral("ready");
    state.imageSlots[0].image = image;
    state.imageSlots[0].card = AISlotUI::Card::done;
    state.chargedPoints = 12;
  });
  ASSERT_EQ(page.announced.size(), 2u) << "the general done notice is left out for a vectorisation";
  // Pass 2 of a run is its first refinement round (the first pass is no refinement).
  EXPECT_EQ(page.announced[0], l10n::localizedString(QStringLiteral("desktop.aiimage.vector.a11y.round"), {"1", "88"}));
  EXPECT_EQ(page.announced[1], l10n::localizedString(QStringLiteral("desktop.aiimage.vector.a11y.done"), {"12"}));

  // An ordinary turn beside it still gets the general notice.
  page.turn(QStringLiteral("t1"), AITurnPhase::drawing);
  // This turn has no vector image in its slots, so its end takes the general text with its own 4
  // points, unaffected by v1 in the same store.
  page.turn(QStringLiteral("t1"), AITurnPhase::done, [](AITurnUIState& state) { state.chargedPoints = 4; });
  ASSERT_EQ(page.announced.size(), 3u);
  EXPECT_EQ(page.announced[2], l10n::localizedString(QStringLiteral("desktop.aiimage.a11y.done"), {"4"}));
}

}  // namespace
}  // namespace kelvane
