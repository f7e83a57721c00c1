// Gates and consents over the view model with the scripted client, the gate's real configuration
// fetch (held when the test needs a fetch in flight) and a test account: the gate kind, the
// notice and cross-border submissions with their guards and refetches, the held work resumed, the
// portrait sheet and the withdrawal.
#include "ai_gate_consent.h"

#include <gtest/gtest.h>

#include "ai_page_fixture.h"
#include "ai_reference_intake.h"
#include "ai_send_flow.h"
#include "desktop_testing.h"
#include "file_environment.h"
#include "l10n.h"

namespace kelvane {
namespace {

// Drives the consent and gate functions against a Page and reads the outcome from the view model's
// published state, its held work and the requests the scripted client recorded. A test first puts
// the page in its starting state, by a configuration with a gate record or by publishing and
// holding work directly, then makes the call under test and runs it to its end with finish or
// settle. Where the state half way matters, a Hold stops a request or a configuration fetch; it
// must be released before the waiting coroutine is finished. Fetch counts are compared with a
// baseline taken just before the action, because earlier steps may have fetched too.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::configWithPrices;
using test::finish;
using test::Hold;
using test::Page;
using test::readyRef;
using test::settle;
using test::text;

AIConfig gated(const QString& state, std::optional<QString> consentKind = std::nullopt,
               std::optional<AICrossBorderConsent> crossBorder = std::nullopt) {
  // Everything but the gate comes from the fixture's configuration, so a test varies the gate
  // record alone.
  AIConfig config = configWithPrices({}, std::nullopt);
  config.gate = AIGate{state, std::move(consentKind), std::nullopt, std::move(crossBorder)};
  return config;
}

// With a configuration the gate record decides, even against the profile: "ready" gives no gate
// while nobody is signed in, and "login_required" gives the login gate to a signed-in account.
// Without one, the profile decides. An unknown state gives no gate.
TEST(AIGateConsent, TheGateKindComesFromTheRecordElseFromTheSignedInProfile) {
  struct Case {
    const char* name;
    std::optional<QString> state;  // none: no configuration
    std::optional<KVAccountEntitlement> profile;
    std::optional<AIGateKind> gate;
  };
  KVAccountEntitlement anonymous;
  // Differs from the anonymous profile in the nickname alone, so the pair shows that a nickname by
  // itself makes a profile count as signed in.
  KVAccountEntitlement nicknamed;
  nicknamed.nickname = QStringLiteral("小明");
  const auto signedIn = test::signedInProfile();
  const std::vector<Case> cases{
      {"no configuration, nobody signed in", std::nullopt, std::nullopt, AIGateKind::login},
      {"no configuration, an anonymous profile", std::nullopt, anonymous, AIGateKind::login},
      {"no configuration, a masked phone", std::nullopt, signedIn, std::nullopt},
      {"no configuration, a nickname only", std::nullopt, nicknamed, std::nullopt},
      {"login_required while signed in", QStringLiteral("login_required"), signedIn, AIGateKind::login},
      {"phone_required", QStringLiteral("phone_required"), signedIn, AIGateKind::phone},
      {"region_unsupported", QStringLiteral("region_unsupported"), signedIn, AIGateKind::region},
      {"suspended", QStringLiteral("suspended"), signedIn, AIGateKind::suspended},
      {"consent_required: the consent card decides", QStringLiteral("consent_required"), signedIn, std::nullopt},
      {"ready while signed out: the record decides", QStringLiteral("ready"), std::nullopt, std::nullopt},
      {"a state nobody knows", QStringLiteral("maintenance"), signedIn, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh page for each case, so that no configuration or profile carries over; the two
    // profile-only groups depend on nothing having been configured.
    Page page;
    page.account.set(c.profile);
    if (c.state) page.configure(gated(*c.state));
    EXPECT_EQ(gateKind(*page.model), c.gate) << c.name;
  }
}

TEST(AIGateConsent, ServiceInformationNeedsADisclosureOrCrossBorderConsentInEffect) {
  Page page;
  // The consent record reads version 1, not granted, required. Nothing else in the configuration
  // can supply service information, so both answers start as false.
  AIConfig config = gated(QStringLiteral("ready"), std::nullopt, AICrossBorderConsent{1, false, true});
  page.configure(config);
  EXPECT_FALSE(crossBorderConsentGranted(*page.model)) << "required, not granted: the card is due";
  EXPECT_FALSE(hasServiceInfo(*page.model));
  // An acceptance known only locally counts as the grant while the record still says it is not
  // granted, so the user need not wait for a new configuration.
  page.model->publish([](AIImageViewModel::Published& state) { state.crossBorderAcceptedLocally = true; });
  EXPECT_TRUE(crossBorderConsentGranted(*page.model));
  EXPECT_TRUE(hasServiceInfo(*page.model));
  // The test never takes back the local acceptance itself, yet the grant reads false once the
  // consent is no longer required. The service information below can therefore come only from the
  // disclosure.
  config.gate->crossBorder->required = false;
  config.disclosure = AIDisclosure{QStringLiteral("服务说明"), {}};
  page.configure(config);
  EXPECT_FALSE(crossBorderConsentGranted(*page.model));
  EXPECT_TRUE(hasServiceInfo(*page.model)) << "a title without lines is enough";
}

TEST(AIGateConsent, TheNoticeIsSentOnceWithItsVersionAndTheCompletionRefetchesAndResumes) {
  Page page;
  page.configure(gated(QStringLiteral("consent_required"), QStringLiteral("notice")));
  page.fake.script->consent = [](const AIConsentRequest&) -> AIResult<AIConsentResponse> {
    return AIConsentResponse{true, AIBalance{77, 0, {}, std::nullopt}, std::nullopt};
  };
  // Stops the first notice request on its way, which keeps the submission open while the second
  // tap arrives.
  auto held = page.fake.hold(QStringLiteral("consent notice"));
  const int fetches = page.configService->fetches;
  const qint64 focus = page.model->published().focusToken;
  // A QCoro task runs at once up to its first suspension, so the first call is already waiting at
  // the held request when the second starts. The second must end through its own guard: finishing
  // it here, before the release, would otherwise never succeed.
  QCoro::Task<> first = submitConsent(QPointer(page.model.get()), false);
  QCoro::Task<> second = submitConsent(QPointer(page.model.get()), false);
  finish(std::move(second));
  EXPECT_TRUE(page.model->published().consentSubmitting);
  // The completion's fetch is held, so that the balance the consent brought can be seen before
  // the refresh reloads the wallet.
  page.configService->hold = std::make_shared<Hold>();
  // A pointer of the test's own, so the hold can be released whatever the service does with its
  // member.
  auto completion = page.configService->hold;
  held->release();
  // The reply has to be handled before the completion reaches its fetch, so the test waits for
  // that fetch to arrive at the hold. From here until the release the state is that between the
  // consent reply and the refreshed configuration.
  ASSERT_TRUE(test::waitUntil([&] { return completion->waiting(); }));
  EXPECT_EQ(page.model->wallet().balance()->available, 77);
  // The submission counts as running until the refetch has ended, not merely until the consent is
  // answered; otherwise a further tap could start a second completion in between.
  EXPECT_TRUE(page.model->published().consentSubmitting);
  completion->release();
  finish(std::move(first));
  ASSERT_EQ(page.fake.script->consents.size(), 1U) << "two quick taps, one request";
  const AIConsentRequest& sent = page.fake.script->consents[0];
  EXPECT_EQ(sent.kind, QStringLiteral("notice"));
  EXPECT_EQ(sent.version, 1) << "no consent version in the gate record";
  EXPECT_EQ(sent.installId, installIdentifier());
  EXPECT_FALSE(sent.remember);
  EXPECT_TRUE(page.model->published().consentAccepted);
  EXPECT_FALSE(page.model->published().consentSubmitting);
  EXPECT_EQ(page.configService->fetches, fetches + 1);
  // The token rises by one for the whole exchange: the second tap, turned away by the guard, does
  // not move it.
  EXPECT_EQ(page.model->published().focusToken, focus + 1);

  // Given already: nothing is sent, only the completion runs.
  finish(submitConsent(QPointer(page.model.get()), false));
  EXPECT_EQ(page.fake.script->consents.size(), 1U);
  // One more than after the first submission, so a notice already accepted still brings a fresh
  // configuration.
  EXPECT_EQ(page.configService->fetches, fetches + 2);
}

// Two fetches must not overlap, yet the one already running may have been answered before the
// consent was stored. The completion therefore waits for it and then starts its own.
TEST(AIGateConsent, TheCompletionWaitsForTheFetchInFlightBeforeItsOwn) {
  Page page;
  page.configure(gated(QStringLiteral("consent_required"), QStringLiteral("notice")));
  page.configService->hold = std::make_shared<Hold>();
  auto running = page.configService->hold;
  page.gate.refetch(true);
  ASSERT_TRUE(page.gate.inFlight());
  // Taken while the held fetch is already running, so the one extra fetch at the end is the
  // completion's.
  const int fetches = page.configService->fetches;
  QCoro::Task<> submitting = submitConsent(QPointer(page.model.get()), false);
  // Gives the submission time to reach its fetch too early, which the unchanged count then rules
  // out.
  settle();
  EXPECT_EQ(page.configService->fetches, fetches) << "no second fetch while one runs";
  EXPECT_TRUE(page.model->published().consentSubmitting);
  running->release();
  finish(std::move(submitting));
  EXPECT_EQ(page.configService->fetches, fetches + 1);
  EXPECT_FALSE(page.gate.inFlight());
  EXPECT_FALSE(page.model->published().consentSubmitting);
}

TEST(AIGateConsent, RefusedConsentsGiveTheirToastsAndAnOutdatedVersionANewConfiguration) {
  Page page;
  page.configure(
      gated(QStringLiteral("consent_required"), QStringLiteral("cross_border"), AICrossBorderConsent{3, false, true}));
  // Fails by kind: a notice meets a network failure, while another consent gets a 400 naming the
  // field "version". The second is the answer that must be read as an outdated version and not as
  // a plain failure.
  page.fake.script->consent = [](const AIConsentRequest& request) -> AIResult<AIConsentResponse> {
    if (request.kind == QLatin1String("notice")) return std::unexpected(test::offline());
    AIErrorBody body;
    body.error = QStringLiteral("bad_request");
    body.field = QStringLiteral("version");
    return std::unexpected(AIClientError::api(400, body, std::nullopt));
  };
  // The flag asks for the cross-border consent along with the notice. A single recorded request
  // shows that the failed notice ends the sequence.
  finish(submitConsent(QPointer(page.model.get()), true));
  ASSERT_EQ(page.model->published().toasts.size(), 1U);
  EXPECT_EQ(page.model->published().toasts[0].kind, AIToast::Kind::error);
  EXPECT_EQ(page.model->published().toasts[0].text, text("desktop.aiimage.toast.consentFailed"));
  EXPECT_EQ(page.fake.script->consents.size(), 1U) << "no cross-border consent after a failed notice";
  EXPECT_FALSE(page.model->published().consentSubmitting);

  // The notice was refused above, so its acceptance is set by hand to leave the cross-border
  // consent as the only one outstanding.
  page.model->publish([](AIImageViewModel::Published& state) { state.consentAccepted = true; });
  const int fetches = page.configService->fetches;
  finish(acceptCrossBorderConsent(QPointer(page.model.get())));
  ASSERT_EQ(page.fake.script->consents.size(), 2U);
  EXPECT_EQ(page.fake.script->consents[1].kind, QStringLiteral("cross_border"));
  // The version comes from the cross-border record, here 3, and is the one the server turns down
  // as outdated.
  EXPECT_EQ(page.fake.script->consents[1].version, 3);
  const AIToast& outdated = page.model->published().toasts.back();
  EXPECT_EQ(outdated.kind, AIToast::Kind::warning);
  EXPECT_EQ(outdated.text, text("desktop.aiimage.toast.crossBorderOutdated"));
  EXPECT_EQ(page.configService->fetches, fetches + 1) << "the new version's configuration";
  // The refusal leaves no local acceptance behind, so the consent stays due and can be given again
  // for the version the new configuration brings.
  EXPECT_FALSE(page.model->published().crossBorderAcceptedLocally);
  EXPECT_FALSE(page.model->published().consentSubmitting);
}

TEST(AIGateConsent, ADemandRefetchesOnceAndTheConsentResumesTheHeldWork) {
  Page page;
  page.configure(
      gated(QStringLiteral("consent_required"), QStringLiteral("cross_border"), AICrossBorderConsent{1, false, true}));
  // Starts as if both consents had been given here, so the demand has a local acceptance to
  // withdraw.
  page.model->publish([](AIImageViewModel::Published& state) {
    state.consentAccepted = true;
    state.crossBorderAcceptedLocally = true;
  });
  const int fetches = page.configService->fetches;
  demandCrossBorderConsent(*page.model);
  // Puts back what the first demand cleared. Without this the second demand would have nothing to
  // clear, and the check after it would pass for the wrong reason.
  page.model->publish([](AIImageViewModel::Published& state) { state.crossBorderAcceptedLocally = true; });
  demandCrossBorderConsent(*page.model);
  // Both demands are made before the loop runs, so a fetch started by the first has not ended when
  // the second comes; together they cost one.
  settle();
  EXPECT_EQ(page.configService->fetches, fetches + 1);
  EXPECT_FALSE(page.model->published().crossBorderAcceptedLocally) << "the second demand still clears it";
  EXPECT_TRUE(page.model->published().crossBorderDemanded);

  // Two prepared references wait for the consent; one is removed meanwhile. A turn waits too.
  AIComposerRef kept = readyRef();
  // Brings the ready reference back to the state of one whose upload has not happened: uploading,
  // with no input that a turn could send.
  kept.status = AIComposerRef::Status::uploading;
  kept.input.reset();
  AIComposerRef removed = kept;
  // The copy needs an id of its own, because removal and the held uploads find a reference by its
  // id.
  removed.id = QUuid::createUuid();
  page.compose([&](AIComposerDraft& draft) { draft.refs = {kept, removed}; });
  AIPreparedReference prepared;
  prepared.data = QByteArray("bytes");
  prepared.mime = QStringLiteral("image/png");
  // Filled directly, keyed by reference id, in place of the intake that would have held these
  // uploads. The file names differ, but the prepared bytes are the same.
  page.model->held().pendingCrossBorderUploads = {{kept.id, {QStringLiteral("a.png"), prepared}},
                                                  {removed.id, {QStringLiteral("b.png"), prepared}}};
  // Removed while its upload is still held, so the resumed work must notice that the reference is
  // gone.
  removeRef(*page.model, removed.id);
  AITurnDraft draft;
  draft.text = QStringLiteral("held back");
  // Without a composer snapshot, so there is no composer text to compare or empty when this turn
  // is resumed.
  page.model->held().pendingCrossBorderResend = AIHeldTurn{draft, std::nullopt, std::nullopt};
  page.fake.script->upload = [](const QByteArray&) -> AIResult<AIUploadResult> {
    AIUploadResult uploaded;
    uploaded.uploadId = QStringLiteral("up1");
    return uploaded;
  };
  // The turn fails on purpose. The request is recorded all the same, and the held turn must be
  // gone afterwards, so that a later consent does not send it again.
  page.fake.script->createTurn = [](const AICreateTurnRequest&) -> AIResult<AICreateTurnResponse> {
    return std::unexpected(test::offline());
  };
  finish(acceptCrossBorderConsent(QPointer(page.model.get())));
  settle();
  EXPECT_TRUE(page.model->published().crossBorderAcceptedLocally);
  EXPECT_FALSE(page.model->published().crossBorderDemanded);
  EXPECT_EQ(page.fake.count(QStringLiteral("upload")), 1U) << "the removed reference is not uploaded";
  ASSERT_EQ(page.model->published().composer.refs.size(), 1U);
  // The id from the upload's reply, "up1", has become the input of the reference that was kept.
  EXPECT_EQ(page.model->published().composer.refs[0].input, (AIRefInput{AIRefKind::upload, QStringLiteral("up1")}));
  ASSERT_EQ(page.fake.script->created.size(), 1U);
  EXPECT_EQ(page.fake.script->created[0].text, QStringLiteral("held back"));
  EXPECT_TRUE(page.model->held().pendingCrossBorderUploads.empty());
  EXPECT_FALSE(page.model->held().pendingCrossBorderResend);
}

TEST(AIGateConsent, AHeldTurnWhoseComposerChangedIsSentAndTheNewTextStays) {
  Page page;
  AIComposerDraft sentComposer;
  sentComposer.text = QStringLiteral("the sent text");
  AITurnDraft draft;
  draft.text = QStringLiteral("the sent text");
  // The last member is the composer as it was when the turn was sent. Resuming compares it with
  // the present composer to tell whether the user has typed since.
  page.model->held().pendingCrossBorderResend = AIHeldTurn{draft, std::nullopt, sentComposer};
  page.compose([](AIComposerDraft& composer) { composer.text = QStringLiteral("typed since"); });
  page.fake.script->createTurn = [](const AICreateTurnRequest&) -> AIResult<AICreateTurnResponse> {
    AICreateTurnResponse reply;
    reply.turnId = QStringLiteral("t1");
    reply.sessionId = QStringLiteral("s1");
    return reply;
  };
  finish(resumeAfterConsent(QPointer(page.model.get())));
  ASSERT_EQ(page.fake.script->created.size(), 1U);
  // "typed since" differs from the snapshot "the sent text", so the turn goes out from its own
  // draft and the composer is left alone.
  EXPECT_EQ(page.model->published().composer.text, QStringLiteral("typed since"));

  // Still the composer that was sent: it is emptied before the turn goes again.
  page.model->held().pendingCrossBorderResend = AIHeldTurn{draft, std::nullopt, sentComposer};
  // Now the composer equals the snapshot, so its text is the one being sent and must not remain
  // behind as if it were new.
  page.compose([&](AIComposerDraft& composer) { composer = sentComposer; });
  finish(resumeAfterConsent(QPointer(page.model.get())));
  EXPECT_EQ(page.fake.script->created.size(), 2U);
  EXPECT_TRUE(page.model->published().composer.text.isEmpty());
}

TEST(AIGateConsent, ThePortraitSheetConfirmsOrDropsTheHeldTurn) {
  Page page;
  page.model->publish([](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::Portrait{}}; });
  confirmPortrait(*page.model, false);
  // confirmPortrait returns no task to wait for, so the loop is run until the work it started has
  // come to rest.
  settle();
  ASSERT_EQ(page.fake.script->consents.size(), 1U);
  EXPECT_EQ(page.fake.script->consents[0], AIConsentRequest::portrait(false));
  // The argument false means the choice is for this time only; the second confirmation below
  // passes true and is remembered.
  EXPECT_FALSE(page.model->held().portraitRememberedLocally);
  EXPECT_TRUE(page.fake.script->created.empty()) << "no held turn: only the consent";
  EXPECT_FALSE(page.model->published().modal);

  // A failed consent request still sends the held turn.
  page.fake.script->consent = [](const AIConsentRequest&) -> AIResult<AIConsentResponse> {
    return std::unexpected(test::offline());
  };
  AITurnDraft draft;
  draft.text = QStringLiteral("people");
  page.model->held().pendingPortraitResend = AIHeldTurn{draft, std::nullopt, std::nullopt};
  confirmPortrait(*page.model, true);
  settle();
  // Remembered although the request failed, since the local choice does not depend on the server's
  // answer.
  EXPECT_TRUE(page.model->held().portraitRememberedLocally);
  ASSERT_EQ(page.fake.script->created.size(), 1U);
  EXPECT_EQ(page.fake.script->created[0].text, QStringLiteral("people"));
  EXPECT_TRUE(page.model->published().toasts.empty()) << "the portrait consent's failure is not reported";

  // Removing: an empty list drops the turn and keeps the references.
  page.compose([](AIComposerDraft& composer) { composer.refs = {readyRef(), readyRef()}; });
  page.model->held().pendingPortraitResend = AIHeldTurn{draft, std::nullopt, std::nullopt};
  // No ids, so no reference leaves the composer, but the held turn is dropped all the same: going
  // back from the sheet cancels the send.
  removePortraitRefs(*page.model, {});
  EXPECT_FALSE(page.model->held().pendingPortraitResend);
  EXPECT_EQ(page.model->published().composer.refs.size(), 2U);
  // With the second reference's id, one of the two stays. No turn is held any more, so only the
  // composer changes.
  removePortraitRefs(*page.model, {page.model->published().composer.refs[1].id});
  EXPECT_EQ(page.model->published().composer.refs.size(), 1U);
}

TEST(AIGateConsent, AWithdrawalTappedTwiceSendsOneRequest) {
  Page page;
  // Granted in the record and also accepted locally below, so the withdrawal has both to deal
  // with.
  page.configure(gated(QStringLiteral("ready"), std::nullopt, AICrossBorderConsent{1, true, true}));
  page.model->publish([](AIImageViewModel::Published& state) {
    state.crossBorderAcceptedLocally = true;
    state.modal = AIModal{AIModal::WithdrawCrossBorder{}};
  });
  auto held = page.fake.hold(QStringLiteral("revoke cross_border"));
  QCoro::Task<bool> first = withdrawCrossBorderConsent(QPointer(page.model.get()));
  // Finished while the first request is still held, so its false can come only from the guard on a
  // running withdrawal.
  EXPECT_FALSE(finish(withdrawCrossBorderConsent(QPointer(page.model.get()))));
  held->release();
  EXPECT_TRUE(finish(std::move(first)));
  EXPECT_EQ(page.fake.count(QStringLiteral("revoke cross_border")), 1U);
  EXPECT_FALSE(page.model->published().modal);
  EXPECT_FALSE(page.model->published().crossBorderAcceptedLocally);
  EXPECT_FALSE(page.model->published().crossBorderDemanded);
  EXPECT_FALSE(page.model->published().withdrawSubmitting);
  ASSERT_EQ(page.model->published().toasts.size(), 1U);
  EXPECT_EQ(page.model->published().toasts[0].kind, AIToast::Kind::success);
  EXPECT_EQ(page.model->published().toasts[0].text, text("desktop.aiimage.toast.crossBorderWithdrawn"));

  // Refused: the sheet stays, the error toast for 6 seconds.
  page.fake.script->revokeConsent = [](QString) -> AIResult<AIConsentResponse> {
    return std::unexpected(test::offline());
  };
  // The successful withdrawal closed the sheet, so it is opened again for the refused one.
  page.model->publish(
      [](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::WithdrawCrossBorder{}}; });
  EXPECT_FALSE(finish(withdrawCrossBorderConsent(QPointer(page.model.get()))));
  EXPECT_TRUE(page.model->published().modal);
  EXPECT_EQ(page.model->published().toasts.back().text, text("desktop.aiimage.toast.withdrawFailed"));
  // One millisecond short of the 6000, then the last one: the pair pins the exact moment the toast
  // goes.
  page.clock.advance(std::chrono::milliseconds(5999));
  EXPECT_EQ(page.model->published().toasts.back().text, text("desktop.aiimage.toast.withdrawFailed"));
  page.clock.advance(std::chrono::milliseconds(1));
  // Empty, so the success toast of the first withdrawal is gone by now as well.
  EXPECT_TRUE(page.model->published().toasts.empty());
}

}  // namespace
}  // namespace kelvane
