// Sending from the page over the view model with the scripted client: the reaction to every code
// of the error catalogue, the echo and the composer around a send, the points checks of again and
// retry, stop, and the vectorisation confirmation's held resend.
#include "ai_send_flow.h"

#include <gtest/gtest.h>

#include "ai_composer_state.h"
#include "ai_error_catalog.h"
#include "ai_page_fixture.h"
#include "ai_turn_display.h"
#include "file_environment.h"
#include "l10n.h"

namespace kelvane {
namespace {

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::configWithPrices;
using test::finish;
using test::Page;
using test::readyRef;
using test::settle;
using test::templateOf;
using test::text;

// The HTTP status is the first one the catalogue lists for the code, or 400 when it lists none, so
// the table below needs to give only the code.
AIClientError refusal(const QString& code, std::optional<QString> consentKind = std::nullopt,
                      std::optional<QString> activeTurnId = std::nullopt) {
  AIErrorBody body;
  body.error = code;
  body.consentKind = std::move(consentKind);
  body.activeTurnId = std::move(activeTurnId);
  const auto& http = AIErrorSpec::forCode(code).http;
  return AIClientError::api(http.empty() ? 400 : http.front(), std::move(body), std::nullopt);
}

// The reply of a service that has accepted a turn but not finished it, so after an accepted send
// the turn still counts as running. The conversation is s1, the same as in failedTurn.
AICreateTurnResponse created(const QString& turnId) {
  AICreateTurnResponse reply;
  reply.turnId = turnId;
  reply.sessionId = QStringLiteral("s1");
  reply.state = QStringLiteral("queued");
  return reply;
}

// Turn t1 of conversation s1 as stored after it failed, planned at the standard tier.
AITurnInfo failedTurn(const char* mode, const char* prompt, qint64 count) {
  AITurnInfo turn;
  turn.turnId = QStringLiteral("t1");
  turn.sessionId = QStringLiteral("s1");
  turn.state = QStringLiteral("failed");
  turn.mode = QString::fromLatin1(mode);
  turn.user.text = QString::fromLatin1(prompt);
  // The count and tier of the plan are what a retry is priced from: two images at the standard
  // tier cost twice the standard price.
  turn.plan = AITurnPlan{count, QStringLiteral("standard"), QStringLiteral("auto"), std::nullopt, 0};
  return turn;
}

// A page whose composer is ready to send. The script answers create requests with whichever of
// refuseWith and accept was called last, and keeps every request in its created list, which is how
// the tests count what was really sent.
struct Sender : Page {
  Sender() {
    // The list reloaded after a created turn answers, so the store stays online.
    fake.script->sessions = [](std::optional<QString>) -> AIResult<AISessionList> { return AISessionList{}; };
    // Ratio and count are set explicitly so that the tests can tell whether a send leaves them
    // alone while it empties the text.
    compose([](AIComposerDraft& draft) {
      draft.text = QStringLiteral("hello");
      draft.ratio = AIRatio::square;
      draft.count = 2;
      draft.paramsTouched = true;
    });
  }
  // The error is copied into the handler, so the same refusal answers every create request until
  // another handler replaces it.
  void refuseWith(AIClientError error) {
    fake.script->createTurn = [error](const AICreateTurnRequest&) -> AIResult<AICreateTurnResponse> {
      return std::unexpected(error);
    };
  }
  // Each request gets the same id. A test that needs a different turn calls this again with a new
  // one.
  void accept(const QString& turnId) {
    fake.script->createTurn = [turnId](const AICreateTurnRequest&) -> AIResult<AICreateTurnResponse> {
      return created(turnId);
    };
  }
  // The conversation open with the stored turn, shown failed.
  void showFailed(const AITurnInfo& turn) {
    // Opening brings in the stored turn; its phase on the page is then set separately in the
    // store, under the turn's own id.
    open({turn});
    AITurnUIState failed;
    failed.phase = AITurnPhase::failed;
    model->store().promotePlaceholder(turn.turnId, failed);
  }
  // Returns copies, which stay valid when the page publishes new toasts.
  std::vector<QString> toastTexts() const {
    std::vector<QString> texts;
    for (const AIToast& toast : model->published().toasts) texts.push_back(toast.text);
    return texts;
  }
};

TEST(AISendFlow, EveryCatalogueCodeGetsTheReactionOfItsState) {
  struct Case {
    const char* code;
    std::optional<QString> consentKind;
    std::optional<QString> activeTurnId;
    // Whether the text returns to the composer. When it does not, the message stays in the
    // conversation with its failed turn.
    bool restored;
    std::optional<AIToast::Kind> toastKind;
    QString toastText;
    // Whether the refusal makes the page fetch its configuration again.
    bool refetch;
    // Which of the three held resends the refusal leaves behind; with "" all of them must be
    // empty.
    const char* pending;  // "portrait", "crossBorder", "vector" or ""
  };
  // Gives the plain catalogue title. Two rows don't use it: the chat quota toast shows the body
  // text, and vector_unsuitable formats its title with the arguments from its catalogue entry.
  const auto title = [](const char* code) { return aiErrorTitle(QString::fromLatin1(code)); };
  using K = AIToast::Kind;
  // Two codes depend on more than their name. consent_required follows its kind: portrait and
  // cross_border hold the turn for a resend, while notice or no kind withdraws the accepted
  // consent. turn_in_progress shows its toast only when the reply does not name the active turn.
  // An unknown code behaves like internal: no toast, no refetch, and the text is not given back.
  const std::vector<Case> cases{
      {"unauthorized", {}, {}, true, {}, {}, true, ""},
      {"feature_disabled", {}, {}, true, {}, {}, true, ""},
      {"phone_required", {}, {}, true, {}, {}, true, ""},
      {"region_unsupported", {}, {}, true, {}, {}, true, ""},
      {"ai_suspended", {}, {}, true, {}, {}, true, ""},
      {"consent_required", QStringLiteral("portrait"), {}, true, {}, {}, false, "portrait"},
      {"consent_required", QStringLiteral("cross_border"), {}, true, {}, {}, true, "crossBorder"},
      {"consent_required", {}, {}, true, {}, {}, true, ""},
      {"consent_required", QStringLiteral("notice"), {}, true, {}, {}, true, ""},
      {"bad_request", {}, {}, true, K::warning, title("bad_request"), false, ""},
      {"not_found", {}, {}, true, K::warning, title("not_found"), false, ""},
      {"image_expired", {}, {}, true, K::warning, title("image_expired"), false, ""},
      {"payload_too_large", {}, {}, true, K::warning, title("payload_too_large"), false, ""},
      {"unsupported_media_type", {}, {}, true, K::warning, title("unsupported_media_type"), false, ""},
      {"turn_in_progress", {}, QStringLiteral("t9"), true, {}, {}, false, ""},
      {"turn_in_progress", {}, {}, true, K::info, title("turn_in_progress"), false, ""},
      {"chat_quota_exceeded", {}, {}, true, K::info, text("desktop.aiimage.error.chat_quota_exceeded.body"), false, ""},
      {"prompt_blocked", {}, {}, false, {}, {}, false, ""},
      {"input_image_blocked", {}, {}, false, {}, {}, false, ""},
      {"output_blocked", {}, {}, false, {}, {}, false, ""},
      {"insufficient_points", {}, {}, false, {}, {}, false, ""},
      {"rate_limited", {}, {}, false, {}, {}, false, ""},
      {"daily_limit_reached", {}, {}, false, {}, {}, false, ""},
      {"upstream_failed", {}, {}, false, {}, {}, false, ""},
      {"timeout", {}, {}, false, {}, {}, false, ""},
      {"internal", {}, {}, false, {}, {}, false, ""},
      {"service_busy", {}, {}, false, {}, {}, false, ""},
      {"vector_low_quality", {}, {}, false, {}, {}, false, ""},
      {"vector_invalid_output", {}, {}, false, {}, {}, false, ""},
      {"vector_unsuitable",
       {},
       {},
       true,
       K::warning,
       localizedFormat(AIErrorSpec::forCode(QStringLiteral("vector_unsuitable")).keyPrefix() + QStringLiteral(".title"),
                       AIErrorSpec::forCode(QStringLiteral("vector_unsuitable")).titleArgs, {}),
       false,
       ""},
      {"vector_confirm_required", {}, {}, true, {}, {}, false, "vector"},
      {"a_code_nobody_knows", {}, {}, false, {}, {}, false, ""},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.code) + " " + c.consentKind.value_or(QString()).toStdString() +
                             (c.activeTurnId ? " with an active turn" : "");
    SCOPED_TRACE(name);
    // A new page for each case, so toasts, held resends and fetch counts cannot carry over from
    // the one before.
    Sender s;
    // Consent starts as accepted, so that its withdrawal can be seen at the end of the case.
    s.model->publish([](AIImageViewModel::Published& state) { state.consentAccepted = true; });
    s.refuseWith(refusal(QString::fromLatin1(c.code), c.consentKind, c.activeTurnId));
    // Setting up the page may already have fetched, so only the increase counts.
    const int fetchesBefore = s.configService->fetches;
    // send is a coroutine that can outlive the page while it waits for the service; the QPointer
    // turns null if the model is destroyed meanwhile.
    finish(send(QPointer(s.model.get())));
    // A refusal can start further work, such as the refetch, that send does not wait for; it has
    // to run before the counts are read.
    settle();
    const AIComposerDraft& composer = s.model->published().composer;
    EXPECT_EQ(composer.text, c.restored ? QStringLiteral("hello") : QString());
    EXPECT_EQ(composer.ratio, AIRatio::square) << "ratio and count stay either way";
    EXPECT_EQ(composer.count, 2);
    const auto& toasts = s.model->published().toasts;
    if (c.toastKind) {
      // Stops here on a wrong count, because the next lines index the first toast.
      ASSERT_EQ(toasts.size(), 1U);
      EXPECT_EQ(toasts[0].kind, *c.toastKind);
      EXPECT_EQ(toasts[0].text, c.toastText);
    } else {
      // The message is evaluated only when the check fails, so front() is never called on an empty
      // list.
      EXPECT_TRUE(toasts.empty()) << toasts.front().text.toStdString();
    }
    EXPECT_EQ(s.configService->fetches > fetchesBefore, c.refetch);
    const auto& held = s.model->held();
    const std::string pending = c.pending;
    EXPECT_EQ(held.pendingPortraitResend.has_value(), pending == "portrait");
    EXPECT_EQ(held.pendingCrossBorderResend.has_value(), pending == "crossBorder");
    EXPECT_EQ(held.pendingVectorResend.has_value(), pending == "vector");
    if (pending == "portrait") {
      EXPECT_EQ(s.model->published().modal, (AIModal{AIModal::Portrait{}}));
      // The portrait resend keeps the draft itself, while the cross-border one keeps it as the
      // input to restore. Either way the text must be the one that was sent.
      EXPECT_EQ(held.pendingPortraitResend->draft.text, QStringLiteral("hello"));
    }
    if (pending == "crossBorder") {
      EXPECT_TRUE(s.model->published().crossBorderDemanded);
      EXPECT_EQ(held.pendingCrossBorderResend->restore->text, QStringLiteral("hello"));
    }
    // A consent_required without a kind is treated as one for the notice.
    const bool noticeAgain =
        std::string(c.code) == "consent_required" && (!c.consentKind || *c.consentKind == QLatin1String("notice"));
    EXPECT_EQ(s.model->published().consentAccepted, !noticeAgain);
    EXPECT_EQ(s.model->published().chatQuotaExhausted, std::string(c.code) == "chat_quota_exceeded");
    // A held resend waits for the user, and no refusal is retried on its own, so there is exactly
    // one request.
    EXPECT_EQ(s.fake.script->created.size(), 1U);
  }
}

TEST(AISendFlow, TheSentTurnIsTrimmedEchoedAndTheComposerEmptied) {
  Sender s;
  s.accept(QStringLiteral("t1"));
  s.compose([](AIComposerDraft& draft) { draft.text = QStringLiteral("  a red fox \n"); });
  finish(send(QPointer(s.model.get())));
  ASSERT_EQ(s.fake.script->created.size(), 1U);
  const AICreateTurnRequest& request = s.fake.script->created[0];
  EXPECT_EQ(request.text, QStringLiteral("a red fox"));
  // The tier was not set by the tests here, and the request goes out as standard.
  EXPECT_EQ(request.params, (AITurnParams{AITier::standard, AIRatio::square, 2}));
  const auto& echoes = s.model->published().echoes;
  // The echo starts under the local key and moves to the service's id once the reply arrives. The
  // old entry must go, or the message would appear twice.
  ASSERT_TRUE(echoes.contains(QStringLiteral("t1")));
  EXPECT_EQ(echoes.at(QStringLiteral("t1")).text, QStringLiteral("a red fox"));
  EXPECT_EQ(echoes.at(QStringLiteral("t1")).sentAt, s.clock.now());
  EXPECT_FALSE(echoes.contains(AIImageStore::kLocalKey));
  const AIComposerDraft& composer = s.model->published().composer;
  EXPECT_TRUE(composer.text.isEmpty());
  EXPECT_EQ(composer.ratio, AIRatio::square);
  EXPECT_EQ(composer.count, 2);
  EXPECT_TRUE(composer.paramsTouched);
  settle();
  // Only a minimum is checked; how many times the list is loaded is left open.
  EXPECT_GE(s.fake.count(QStringLiteral("sessions")), 1U) << "the list is loaded again for the new title";
}

TEST(AISendFlow, AFailedPlaceholderKeepsTheMessageAndWhatTheUserTypedMeanwhileStays) {
  // insufficient_points: the failed card shows below the user's message, the composer stays empty.
  Sender s;
  s.refuseWith(refusal(QStringLiteral("insufficient_points")));
  finish(send(QPointer(s.model.get())));
  // A refused create never received an id from the service, so the failed turn stays under the
  // local key.
  EXPECT_TRUE(s.model->store().turns().contains(AIImageStore::kLocalKey));
  EXPECT_EQ(s.model->published().echoes.at(AIImageStore::kLocalKey).text, QStringLiteral("hello"));
  EXPECT_TRUE(s.model->published().composer.text.isEmpty());

  // bad_request gives the input back, unless the user typed meanwhile.
  Sender typed;
  typed.refuseWith(refusal(QStringLiteral("bad_request")));
  // The hold has to be in place before the send, so that the request stays open while the user
  // types.
  auto hold = typed.fake.hold(QStringLiteral("create"));
  // A QCoro task starts running at once, up to its first real wait. By the next line the composer
  // has already been emptied and the new text is not swallowed by the send.
  QCoro::Task<> sending = send(QPointer(typed.model.get()));
  typed.compose([](AIComposerDraft& draft) { draft.text = QStringLiteral("something else"); });
  // The release must come before finish, which would otherwise wait for a reply that never comes.
  hold->release();
  finish(std::move(sending));
  // Giving back "hello" would overwrite the newer text, so the restore is skipped; the toast
  // appears all the same.
  EXPECT_EQ(typed.model->published().composer.text, QStringLiteral("something else"));
  EXPECT_EQ(typed.toastTexts(), (std::vector<QString>{aiErrorTitle(QStringLiteral("bad_request"))}));
}

TEST(AISendFlow, WhileATurnRunsAgainAndRetryShowTheBusyToastAndStopWaitsForTheTurn) {
  Sender s;
  s.accept(QStringLiteral("t1"));
  auto hold = s.fake.hold(QStringLiteral("create"));
  QCoro::Task<> sending = send(QPointer(s.model.get()));
  // Until the service answers, the running turn is known only by the local key.
  ASSERT_EQ(runningTurnKey(*s.model), AIImageStore::kLocalKey);
  EXPECT_FALSE(sendInputs(*s.model).verdict().as<AISendVerdict::Ready>()) << "a second send is blocked";
  AIImageInfo image;
  image.imageId = QStringLiteral("i1");
  // t0 names no turn set up here, yet both calls end in the busy toast and neither sends a
  // request.
  finish(again(QPointer(s.model.get()), QStringLiteral("t0"), image));
  finish(retry(QPointer(s.model.get()), QStringLiteral("t0")));
  const QString busy = text("desktop.aiimage.toast.busyConversation");
  EXPECT_EQ(s.toastTexts(), (std::vector<QString>{busy, busy}));
  finish(stop(QPointer(s.model.get())));
  EXPECT_EQ(s.fake.count(QStringLiteral("cancel __local__")), 0U) << "nothing to cancel on the service yet";
  hold->release();
  finish(std::move(sending));
  // With the reply the running turn has taken the service's id, so there is now something to
  // cancel.
  ASSERT_EQ(runningTurnKey(*s.model), QStringLiteral("t1"));
  finish(stop(QPointer(s.model.get())));
  // Stop was called twice in all, but only one cancel for t1 goes out.
  EXPECT_EQ(s.fake.count(QStringLiteral("cancel t1")), 1U);
  EXPECT_EQ(s.fake.script->created.size(), 1U);
}

TEST(AISendFlow, AgainAndRetryCheckThePointsTheyWouldCost) {
  Sender s;
  // The second argument is the price of each reference after the first: the three references below
  // add (3 − 1) × 2 = 4 points.
  s.configure(configWithPrices({{"fast", 5}, {"standard", 10}, {"hd", 20}}, 2));
  // 23 lies between the two costs tested: one point short of the retry and enough for the single
  // image.
  s.fillWallet(AIBalance{23, 0, {}, std::nullopt}, std::nullopt);
  AITurnInfo turn = failedTurn("template", "poster", 2);
  for (const char* id : {"a", "b", "c"}) {
    AIRefView ref;
    ref.kind = QStringLiteral("upload");
    ref.id = QString::fromLatin1(id);
    turn.user.refs.push_back(ref);
  }
  turn.templateInfo = AITurnTemplate{7, QStringLiteral("Poster"), std::nullopt, {}};
  s.showFailed(turn);
  // Retry: 2 × 10 + (3 − 1) × 2 = 24 against 23 available.
  finish(retry(QPointer(s.model.get()), QStringLiteral("t1")));
  // The toast names the cost first and then the points available.
  EXPECT_EQ(s.toastTexts(), (std::vector<QString>{l10n::localizedString(
                                QStringLiteral("desktop.aiimage.toast.insufficient"), {"24", "23"})}));
  EXPECT_TRUE(s.fake.script->created.empty());
  // Again on an image with no tier word: standard, 10 + 2 × 2 = 14, which 23 pays.
  s.accept(QStringLiteral("t2"));
  AIImageInfo image;
  image.imageId = QStringLiteral("i1");
  image.tier = QString();
  // Again makes one image, whatever count the turn was planned with. Had it used the planned 2,
  // the cost would be 24 and the request would be refused like the retry.
  EXPECT_EQ(estimatePoints(*s.model, QStringLiteral("t1"), image), 14);
  finish(again(QPointer(s.model.get()), QStringLiteral("t1"), image));
  ASSERT_EQ(s.fake.script->created.size(), 1U);
  EXPECT_EQ(s.fake.script->created[0].againOf, QStringLiteral("i1"));
  EXPECT_EQ(s.fake.script->created[0].mode, AITurnMode::again);
  // The new turn shows the prompt of the turn it repeats, not the text in the composer.
  EXPECT_EQ(s.model->published().echoes.at(QStringLiteral("t2")).text, QStringLiteral("poster"));
  EXPECT_EQ(s.model->published().composer.text, QStringLiteral("hello")) << "again leaves the composer alone";
}

TEST(AISendFlow, AChatRetryNeverChecksPoints) {
  Sender s;
  s.configure(configWithPrices({{"standard", 10}}, 2));
  // With nothing in the wallet, a retry priced like an image at 10 points would be refused. The
  // request going out shows that the chat mode skips the check.
  s.fillWallet(AIBalance{0, 0, {}, std::nullopt}, std::nullopt);
  s.showFailed(failedTurn("chat", "hi", 1));
  s.accept(QStringLiteral("t2"));
  finish(retry(QPointer(s.model.get()), QStringLiteral("t1")));
  ASSERT_EQ(s.fake.script->created.size(), 1U);
  // The text comes from the stored turn, not from the "hello" in the composer.
  EXPECT_EQ(s.fake.script->created[0].text, QStringLiteral("hi"));
}

TEST(AISendFlow, AVectorConfirmationAsksOnceAndConfirmingResendsTheHeldTurnWithItsAcknowledgement) {
  Sender s;
  AITemplate vector = templateOf(5, QStringLiteral("vector"));
  // The catalogue is published first, so that the template id set in the composer below refers to
  // a known template.
  s.model->publish([&](AIImageViewModel::Published& state) { state.catalog = AICatalog{"v1", {vector}, {}}; });
  s.compose([](AIComposerDraft& draft) {
    draft.templateId = 5;
    draft.refs = {readyRef()};
  });
  // The precheck is stored under the id of the composer's reference, which exists only after the
  // draft has been filled.
  s.model->vectorController().setPrecheck(
      s.model->published().composer.refs[0].id,
      AIVectorPrecheckStatus::of(AIVectorCheck{std::nullopt, QStringLiteral("allow"), std::nullopt, {}, false}));
  EXPECT_FALSE(confirmVectorIfNeeded(*s.model)) << "an allowed source is sent without asking";
  // Built by hand because the reason matters here and refusal does not set one. The service can
  // ask for confirmation even after the local precheck allowed the source.
  AIErrorBody body;
  body.error = QStringLiteral("vector_confirm_required");
  body.reason = QStringLiteral("photo");
  s.refuseWith(AIClientError::api(409, body, std::nullopt));
  finish(send(QPointer(s.model.get())));
  ASSERT_EQ(s.fake.script->created.size(), 1U);
  EXPECT_FALSE(s.fake.script->created[0].vectorAck);
  ASSERT_TRUE(s.model->held().pendingVectorResend.has_value());
  ASSERT_TRUE(s.model->published().modal);
  // This points into the published state, so it holds only until the modal changes.
  const auto* asked = std::get_if<AIModal::VectorConfirm>(&s.model->published().modal->sheet);
  ASSERT_TRUE(asked);
  // The acknowledgement and the key of the dialogue's texts both come from the reason in the
  // reply.
  EXPECT_EQ(asked->request.ack, QStringLiteral("photo"));
  EXPECT_EQ(asked->request.keyPrefix, QStringLiteral("desktop.aiimage.vector.confirm.photo"));
  EXPECT_EQ(asked->request.ref, (AIRefInput{AIRefKind::upload, QStringLiteral("u")}));
  // Marks the confirmation as belonging to a held turn, which confirming has to send again.
  EXPECT_TRUE(asked->request.resend);
  EXPECT_EQ(s.model->published().composer.refs.size(), 1U) << "the composer is given back meanwhile";

  s.accept(QStringLiteral("t1"));
  // Copied because confirming closes the modal, and asked would then point at an object that is
  // gone.
  const AIVectorConfirmRequest request = asked->request;
  confirmVector(*s.model, request);
  // confirmVector is not awaited, so the resend it starts gets its time here.
  settle();
  ASSERT_EQ(s.fake.script->created.size(), 2U) << "one resend";
  EXPECT_EQ(s.fake.script->created[1].vectorAck, QStringLiteral("photo"));
  EXPECT_FALSE(s.model->held().pendingVectorResend);
  EXPECT_FALSE(s.model->published().modal);
  EXPECT_TRUE(s.model->published().composer.refs.empty()) << "emptied again for the resend";
  // The confirmed source is remembered by the id of its upload.
  EXPECT_TRUE(s.model->vectorController().confirmedSources().contains(QStringLiteral("u")));
}

TEST(AISendFlow, TheSendButtonStopsPicksAnImageOrSends) {
  Sender s;
  std::vector<bool> panels;
  // Takes the place of the file picker and records whether several files could be chosen.
  const auto openPanel = [&](bool multiple) { panels.push_back(multiple); };
  // Ready: a click sends.
  s.accept(QStringLiteral("t1"));
  ASSERT_EQ(composerSendButton(*s.model).action, AISendButtonModel::Action::send);
  performSendButtonAction(*s.model, openPanel);
  settle();
  ASSERT_EQ(s.fake.script->created.size(), 1U);
  // The turn runs: the button stops it.
  ASSERT_EQ(composerSendButton(*s.model).action, AISendButtonModel::Action::stop);
  performSendButtonAction(*s.model, openPanel);
  settle();
  EXPECT_EQ(s.fake.count(QStringLiteral("cancel t1")), 1U);
  EXPECT_TRUE(panels.empty());
  // A vector template without its image: the picker for one file, replacing the held reference.
  AITurnUIState done;
  done.phase = AITurnPhase::done;
  // While t1 runs the button would stay on stop, so it is marked done before the picker case.
  s.model->store().promotePlaceholder(QStringLiteral("t1"), done);
  AITemplate vector = templateOf(5, QStringLiteral("vector"));
  // The template needs an image and the earlier send emptied the composer, so the button asks for
  // one instead of sending.
  vector.requiresImage = true;
  s.model->publish([&](AIImageViewModel::Published& state) { state.catalog = AICatalog{"v1", {vector}, {}}; });
  s.compose([](AIComposerDraft& draft) { draft.templateId = 5; });
  ASSERT_EQ(composerSendButton(*s.model).action, AISendButtonModel::Action::pickImage);
  performSendButtonAction(*s.model, openPanel);
  EXPECT_EQ(panels, (std::vector<bool>{false}));
  // Opening the picker sends nothing: the only request is still the one from the first click.
  EXPECT_EQ(s.fake.script->created.size(), 1U);
}

TEST(AISendFlow, ReusingATurnPutsItsInputBackWithinTheReferenceLimit) {
  Sender s;
  AIConfig config = configWithPrices({}, std::nullopt);
  // The 2 is the reference limit this test relies on.
  config.limits = AILimits{4, 2, 1000, 20971520, 2048};
  s.configure(config);
  AIUserEcho echo;
  echo.text = QStringLiteral("again please");
  echo.templateId = 99;  // not in the catalog
  for (const char* id : {"a", "b", "c"})
    echo.refs.push_back(AIEchoRef{{}, {}, AIRefInput{AIRefKind::upload, id}, false, false});
  echo.refs[1].expired = true;
  // Only the echo is set up, without a stored turn: the reused input is read from it.
  s.model->publish([&](AIImageViewModel::Published& state) { state.echoes[QStringLiteral("t1")] = echo; });
  // The token counts requests for focus, so the test compares with the value before the call.
  const qint64 focus = s.model->published().focusToken;
  reuseTurnInput(*s.model, QStringLiteral("t1"));
  const AIComposerDraft& composer = s.model->published().composer;
  EXPECT_EQ(composer.text, QStringLiteral("again please"));
  EXPECT_FALSE(composer.templateId);
  // The limit is applied before the expired reference is removed: a, b, c becomes a, b and then a.
  // The other order would leave a and c.
  ASSERT_EQ(composer.refs.size(), 1U) << "the first two, of which the expired one is left out";
  EXPECT_EQ(composer.refs[0].input, (AIRefInput{AIRefKind::upload, QStringLiteral("a")}));
  EXPECT_EQ(s.model->published().focusToken, focus + 1);
}

}  // namespace
}  // namespace kelvane
