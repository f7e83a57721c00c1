// The vector words and records as the rules read them (formats in their fixed order, one pass,
// records surviving the cache's round trip, the verdict written with null class and reason as jq
// reads it), and the composer rules: how a verdict shows, the blocker order, the answer to a
// refused create-turn request, the redo plan and which turns are vectorisation turns.
#include "ai_vector_rules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <random>

#include "ai_reference_preprocessor.h"
#include "formatters.h"
#include "l10n.h"

namespace kelvane {
namespace {

// Decodes a literal that is expected to be valid. A failed decode is recorded as a non-fatal
// failure naming the JSON, and a default T is returned so the remaining checks of the test still
// run. Inputs that ought to be refused call aijson::decode directly instead.
template <class T>
T decoded(const char* json) {
  auto value = aijson::decode<T>(QByteArray(json));
  EXPECT_TRUE(value.has_value()) << json;
  return value ? *value : T{};
}

// The JSON names ai before svg, yet the result lists svg first, so the order comes from the rules
// and not from the input. The pdf has a size but no url and is dropped as a whole; the ai file has
// a url but no size and is kept with 0 bytes.
TEST(AIVectorWords, FormatsKeepTheirOrderAndWords) {
  const AIVectorFormats formats = decoded<AIVectorFormats>(
      R"({"ai": {"url": "https://x/a.ai"}, "svg": {"url": "https://x/a.svg", "bytes": 5}, "pdf": {"bytes": 9}})");
  EXPECT_EQ(availableFormats(formats), (std::vector{AIVectorFormat::svg, AIVectorFormat::ai}));
  EXPECT_FALSE(formats.pdf);
  EXPECT_EQ(formats.svg->bytes, 5);
  EXPECT_EQ(formats.ai->bytes, 0);
  EXPECT_FALSE(formats.svg->approx || formats.ai->approx);

  // Matching is exact: upper case and a leading space are both refused, not normalised.
  EXPECT_EQ(parseAIVectorFormat(QStringLiteral("eps")), AIVectorFormat::eps);
  EXPECT_FALSE(parseAIVectorFormat(QStringLiteral("SVG")));
  EXPECT_FALSE(parseAIVectorFormat(QStringLiteral(" svg")));
  EXPECT_EQ(aiVectorFormatSaveLabelKey(AIVectorFormat::ai), QStringLiteral("desktop.aiimage.vector.save.format.ai"));
  // Walks the full list of formats, so one added without a save label in the string tables fails
  // here.
  for (AIVectorFormat format : kAllVectorFormats) EXPECT_TRUE(l10n::hasKey(aiVectorFormatSaveLabelKey(format)));
  // The codec is as strict as the parser: an unknown word fails the decode and does not fall back
  // to some default format.
  EXPECT_FALSE(aijson::decode<AIVectorFormat>(QByteArray(R"("Pdf")")).has_value());
  EXPECT_EQ(aijson::encode(std::vector{AIVectorFormat::pdf}), QByteArray(R"(["pdf"])"));

  EXPECT_EQ(parseAIVectorCheckAction(QStringLiteral("block")), AIVectorCheckAction::block);
  EXPECT_FALSE(parseAIVectorCheckAction(QStringLiteral("Allow")));
  // The accepted spelling is the one used in the records, token_cap; the enumerator's own name is
  // refused.
  EXPECT_EQ(parseAIVectorStopReason(QStringLiteral("token_cap")), AIVectorStopReason::tokenCap);
  EXPECT_FALSE(parseAIVectorStopReason(QStringLiteral("tokenCap")));
}

// Each false row changes one thing in the first row: the round count, the reason, its presence,
// its letter case or the phase. That shows every condition is needed by itself. An upper-case
// THRESHOLD still decodes, it just does not count as the threshold reason.
TEST(AIVectorWords, OnePassNeedsExportingOneRoundAndTheThreshold) {
  const struct {
    const char* json;
    bool onePass;
  } cases[] = {
      {R"({"phase": "exporting", "rounds_used": 1, "stop_reason": "threshold"})", true},
      {R"({"phase": "exporting", "rounds_used": 2, "stop_reason": "threshold"})", false},
      {R"({"phase": "exporting", "rounds_used": 1, "stop_reason": "plateau"})", false},
      {R"({"phase": "exporting", "rounds_used": 1})", false},
      {R"({"phase": "exporting", "rounds_used": 1, "stop_reason": "THRESHOLD"})", false},
      {R"({"phase": "refining", "rounds_used": 1, "stop_reason": "threshold"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOnePass(decoded<AIVectorProgress>(c.json)), c.onePass) << c.json;
}

TEST(AIVectorRecordsEdges, LenientKeysAndTheCarriers) {
  // A number sent as a string is not converted: shapes "12" reads as 0. An absent rounds reads as
  // 1, not 0, and an absent quality reads as normal.
  const AIVectorInfo info = decoded<AIVectorInfo>(R"({"shapes": "12", "quality": "deviation", "has_text": true})");
  EXPECT_EQ(info.shapes, 0);
  EXPECT_EQ(info.rounds, 1);
  EXPECT_EQ(info.quality, QStringLiteral("deviation"));
  EXPECT_TRUE(info.hasText);
  EXPECT_EQ(decoded<AIVectorInfo>("{}").quality, QStringLiteral("normal"));
  // "feature_points" given as a number (the configuration reads the value as a member).
  EXPECT_EQ(aijson::Codec<AIFeaturePoints>::read(QJsonValue(12)), AIFeaturePoints{});
  EXPECT_EQ(decoded<AIFeaturePoints>(R"({"vectorize": 8})").vectorize, 8);
  // A reason the rules do not know is kept as received.
  EXPECT_EQ(decoded<AIVectorCheck>(R"({"action": "block", "reason": "PHOTO"})").reason, QStringLiteral("PHOTO"));

  // An upload's verdict: null is absent, anything but an object fails the upload result.
  const char* upload = R"({"upload_id": "u1", "width": 4, "height": 4, "bytes": 9, "mime": "image/png", )";
  // The prefix above is an unfinished object; each check appends the last member and the closing
  // brace. The temporary string lives until the end of the full expression, so the pointer passed
  // to decoded stays valid during the call.
  EXPECT_FALSE(decoded<AIUploadResult>((std::string(upload) + R"("vector_check": null})").c_str()).vectorCheck);
  // An empty object is a verdict with default values, which is different from null, which is no
  // verdict.
  EXPECT_EQ(decoded<AIUploadResult>((std::string(upload) + R"("vector_check": {}})").c_str()).vectorCheck,
            AIVectorCheck{});
  // A wrong type here fails the whole upload result, unlike the lenient shapes value above, so a
  // malformed verdict cannot pass for an absent one.
  EXPECT_FALSE(aijson::decode<AIUploadResult>(QByteArray(upload) + R"("vector_check": "allow"})").has_value());
  EXPECT_FALSE(aijson::decode<AIUploadResult>(QByteArray(upload) + R"("vector_check": [1]})").has_value());
}

// jq, as an outside reader of the encoded verdict.
bool jqHolds(const QByteArray& json, const QString& filter) {
  QProcess jq;
  // With -e, jq exits with 0 when its last output is neither false nor null, so the exit code
  // carries the truth of the filter and no output needs parsing.
  jq.start(QStringLiteral("jq"), {QStringLiteral("-e"), filter});
  // The explicit failure matters because one caller expects false: without it, a machine lacking
  // jq would satisfy that expectation. The -1 means no time limit.
  if (!jq.waitForStarted(-1)) {
    ADD_FAILURE() << "jq is missing (scripts/setup installs it)";
    return false;
  }
  jq.write(json);
  // Signals the end of input. jq would otherwise keep waiting for more, and the unlimited wait
  // below would not return.
  jq.closeWriteChannel();
  jq.waitForFinished(-1);
  // An exit code has meaning only after a normal exit, so a crash is ruled out first.
  return jq.exitStatus() == QProcess::NormalExit && jq.exitCode() == 0;
}

TEST(AIVectorRecordsEdges, AnEmptyVerdictWritesNullClassAndReason) {
  // In jq a missing key also reads as null, so the comparison with null cannot tell an omitted key
  // from a written one. The has() terms settle that both keys are really there.
  const QByteArray json = aijson::encode(decoded<AIVectorCheck>("{}"));
  EXPECT_TRUE(
      jqHolds(json, QStringLiteral(R"(.class == null and .reason == null and has("class") and has("reason") and )"
                                   R"(.action == "allow" and .hints == [] and .fallback == false)")))
      << json.toStdString();
  // The counter-check: with class "logo" the first term is false, jq exits non-zero and jqHolds
  // returns false, which proves that the helper can fail.
  EXPECT_FALSE(
      jqHolds(aijson::encode(AIVectorCheck{QStringLiteral("logo"), QStringLiteral("confirm"), std::nullopt, {}, false}),
              QStringLiteral(".class == null and .reason == null")));
}

// Records made at random, every optional value present or absent, survive encode and decode.
TEST(AIVectorRecordsEdges, GeneratedRecordsSurviveTheRoundTrip) {
  // A fixed seed gives the same sequence in each run, so a failing record can be reproduced.
  std::mt19937_64 random(131);
  const auto number = [&] {
    // The 64-bit limits are included because a double is exact just up to 2^53; a codec passing
    // integers through one would change them.
    const qint64 picks[] = {0, 1, -1, 2, 500, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()};
    return picks[random() % std::size(picks)];
  };
  // The argument is built before the coin is tossed, so random numbers are consumed even for a
  // value that is then dropped. Nesting works too: an absent file may have had approximations
  // generated for it.
  const auto maybe = [&](auto value) { return random() % 2 ? std::optional(value) : std::nullopt; };
  const auto text = [&] {
    // Includes an empty text, a non-ASCII character, and a quote with a backslash, which JSON has
    // to escape. Wrapped in maybe, the empty text also checks that present but empty stays
    // distinct from absent.
    const char* picks[] = {"", "deviation", "normal", "\u56fe", "a\"b\\c"};
    return QString::fromUtf8(picks[random() % std::size(picks)]);
  };
  for (int i = 0; i < 300; ++i) {
    AIVectorInfo info;
    info.canvas = {number(), number()};
    info.shapes = number();
    info.rounds = number();
    info.quality = text();
    info.fidelity = maybe(number());
    info.hasText = random() % 2;
    info.hasGradient = random() % 2;
    info.translucent = number();
    info.transparent = random() % 2;
    // The fixed prefix keeps the url non-empty even when text() returns nothing. A format without
    // a url is dropped on decoding, as the pdf is in the first test, so such a record could not
    // come back equal.
    const auto file = [&] {
      return maybe(
          AIVectorFile{QStringLiteral("https://x/") + text(), number(), maybe(AIVectorApprox{number(), number()})});
    };
    info.formats = {file(), file(), file(), file()};
    const auto back = aijson::decode<AIVectorInfo>(aijson::encode(info));
    // Stops the test before the dereference below if decoding failed.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, info) << aijson::encode(info).toStdString();

    // The remainder keeps the cast within 0 to 3, so these four values all have to be phases that
    // encode to a word; a change to the enum needs a matching change here. Braced initialisers are
    // evaluated left to right, which keeps the random sequence well defined.
    AIVectorProgress progress{number(),        static_cast<AIVectorPhase>(random() % 4),
                              maybe(number()), number(),
                              number(),        maybe(number()),
                              maybe(number()), maybe(text())};
    // Comparing the decode result directly with the record covers both outcomes: a failed decode
    // is not equal to any record.
    EXPECT_EQ(aijson::decode<AIVectorProgress>(aijson::encode(progress)), progress);
    AIVectorCheck check{maybe(text()), text(), maybe(text()), {text(), text()}, static_cast<bool>(random() % 2)};
    EXPECT_EQ(aijson::decode<AIVectorCheck>(aijson::encode(check)), check);
  }
}

// Short builder for the tables below. The reason comes before the class in its parameters because
// more rows set it, while the record itself takes the class first, so keep the order in mind when
// adding a row. The fallback flag is fixed to false.
AIVectorCheck verdict(const char* action, std::optional<QString> reason = {}, std::optional<QString> contentClass = {},
                      std::vector<QString> hints = {}) {
  return AIVectorCheck{std::move(contentClass), QString::fromLatin1(action), std::move(reason), std::move(hints),
                       false};
}

// The action picks the group and the reason then picks the words. A verdict to confirm
// acknowledges its reason, else its class, else "complex". The photo wording needs the exact
// reason "photo": with "PHOTO" and class "logo" the ack is "PHOTO", but the label and confirmation
// text are the complex ones. An action the rules do not know, such as "Block", shows no label and
// lets the turn be sent.
TEST(AIVectorRules, HowAVerdictShows) {
  using T = AIVectorTone;
  const QString confirmComplex = QStringLiteral("desktop.aiimage.vector.confirm.complex");
  const QString confirmPhoto = QStringLiteral("desktop.aiimage.vector.confirm.photo");
  // An empty optional in a row is an expectation too: that field has to be absent, not just
  // ignored.
  const struct {
    AIVectorCheck check;
    std::optional<QString> label;
    T tone;
    bool send;
    bool confirm;
    std::optional<QString> ack;
    std::optional<QString> confirmKey;
  } cases[] = {
      {verdict("allow", QStringLiteral("photo")),
       QStringLiteral("desktop.aiimage.vector.precheck.good"),
       T::success,
       true,
       false,
       {},
       {}},
      {verdict("confirm", QStringLiteral("photo")), QStringLiteral("desktop.aiimage.vector.precheck.photoConfirm"),
       T::warning, true, true, QStringLiteral("photo"), confirmPhoto},
      {verdict("confirm", {}, QStringLiteral("logo")), QStringLiteral("desktop.aiimage.vector.precheck.complex"),
       T::warning, true, true, QStringLiteral("logo"), confirmComplex},
      {verdict("confirm"), QStringLiteral("desktop.aiimage.vector.precheck.complex"), T::warning, true, true,
       QStringLiteral("complex"), confirmComplex},
      {verdict("confirm", QStringLiteral("PHOTO"), QStringLiteral("logo")),
       QStringLiteral("desktop.aiimage.vector.precheck.complex"), T::warning, true, true, QStringLiteral("PHOTO"),
       confirmComplex},
      {verdict("block", QStringLiteral("photo")),
       QStringLiteral("desktop.aiimage.vector.precheck.photo"),
       T::error,
       false,
       false,
       {},
       {}},
      {verdict("block", QStringLiteral("too_small")),
       QStringLiteral("desktop.aiimage.vector.precheck.tooSmall"),
       T::error,
       false,
       false,
       {},
       {}},
      {verdict("block", QStringLiteral("already_vector")),
       QStringLiteral("desktop.aiimage.vector.precheck.alreadyVector"),
       T::error,
       false,
       false,
       {},
       {}},
      {verdict("block", QStringLiteral("PHOTO")),
       QStringLiteral("desktop.aiimage.vector.precheck.unsuitable"),
       T::error,
       false,
       false,
       {},
       {}},
      {verdict("block"), QStringLiteral("desktop.aiimage.vector.precheck.unsuitable"), T::error, false, false, {}, {}},
      {verdict("Block"), std::nullopt, T::neutral, true, false, {}, {}},
  };
  for (const auto& c : cases) {
    const AIVectorCheckDisplay shown = AIVectorCheckDisplay::make(AIVectorPrecheckStatus::of(c.check));
    // Names the failing row by its data, for example "confirm/PHOTO", or "block/-" when there is
    // no reason.
    const std::string what = (c.check.action + QLatin1Char('/') + c.check.reason.value_or("-")).toStdString();
    EXPECT_EQ(shown.labelKey, c.label) << what;
    EXPECT_EQ(shown.tone, c.tone) << what;
    EXPECT_EQ(shown.sendAllowed, c.send) << what;
    EXPECT_EQ(shown.needsConfirm, c.confirm) << what;
    EXPECT_EQ(shown.ack, c.ack) << what;
    EXPECT_EQ(shown.confirmKey, c.confirmKey) << what;
    // No row above carries hints, so a reason or class must not turn into one.
    EXPECT_TRUE(shown.hintKeys.empty()) << what;
    // A mistyped key could match in both code and table; looking it up proves that there are words
    // behind it.
    if (shown.labelKey) {
      EXPECT_TRUE(l10n::hasKey(*shown.labelKey)) << what;
    }
    // The confirmation key is a prefix for several strings, so its title entry is looked up and
    // not the key itself.
    if (shown.confirmKey) {
      EXPECT_TRUE(l10n::hasKey(*shown.confirmKey + QStringLiteral(".title"))) << what;
    }
  }
  // A running check is neutral in tone like an unknown action but, unlike it, holds back sending.
  const AIVectorCheckDisplay pending = AIVectorCheckDisplay::make(AIVectorPrecheckStatus::pending());
  EXPECT_EQ(pending.labelKey, QStringLiteral("desktop.aiimage.vector.precheck.checking"));
  EXPECT_EQ(pending.tone, T::neutral);
  EXPECT_FALSE(pending.sendAllowed);
  // Of the two hints just "aspect" has words; "crop" is dropped without a trace and neither
  // affects sending.
  const AIVectorCheckDisplay hinted = AIVectorCheckDisplay::make(AIVectorPrecheckStatus::of(
      verdict("allow", QStringLiteral("photo"), {}, {QStringLiteral("aspect"), QStringLiteral("crop")})));
  EXPECT_EQ(hinted.hintKeys, std::vector<QString>{QStringLiteral("desktop.aiimage.vector.precheck.aspect")});
  EXPECT_TRUE(hinted.sendAllowed);
}

// Several rows break more than one rule at once, so the result shows which is tested first. One
// source with 900 characters and no points reports the pending check while it runs, and the
// refusal once it is blocked. With a verdict to confirm, 501 characters against a limit of 500
// wins over the empty balance.
TEST(AIVectorRules, TheFirstBlockerWins) {
  using B = AIVectorComposerBlocker;
  const auto checked = [](const char* action) { return AIVectorPrecheckStatus::of(verdict(action)); };
  const struct {
    const char* what;
    qint64 sources, text, available, cost;
    std::optional<AIVectorPrecheckStatus> status;
    qint64 maxImages, maxText;
    std::optional<B> blocker;
  } cases[] = {
      {"no source", 0, 900, 0, 10, std::nullopt, 1, 500, B::needImage},
      {"two sources, limit 1", 2, 0, 50, 10, checked("allow"), 1, 500, B::tooManyImages},
      {"pending beats block and text", 1, 900, 0, 10, AIVectorPrecheckStatus::pending(), 1, 500, B::precheckPending},
      {"no status is pending", 1, 0, 50, 10, std::nullopt, 1, 500, B::precheckPending},
      {"block beats a long text", 1, 900, 0, 10, checked("block"), 1, 500, B::precheckBlock},
      {"text too long", 1, 501, 0, 10, checked("confirm"), 1, 500, B::textTooLong},
      {"text at the limit, no points", 1, 500, 5, 10, checked("allow"), 1, 500, B::insufficientPoints},
      {"unknown action counts as allow", 1, 0, 10, 10, checked("later"), 1, 500, std::nullopt},
  };
  for (const auto& c : cases) {
    const AIVectorComposerState state =
        AIVectorComposerState::make(c.sources, c.text, c.available, c.cost, c.status, c.maxImages, c.maxText);
    EXPECT_EQ(state.blocker, c.blocker) << c.what;
    // Sending is enabled exactly when there is no blocker. The cost is filled in even for a
    // blocked state, so the button can still show an estimate.
    EXPECT_EQ(state.sendEnabled, !c.blocker) << c.what;
    EXPECT_EQ(state.costArgs, std::vector<qint64>{c.cost}) << c.what;
  }

  // The arguments are the cost first and the balance second, {10, 5}, in the order the text uses
  // them. With one source and a limit of one, there is no slot left to add another.
  const AIVectorComposerState poor = AIVectorComposerState::make(1, 10, 5, 10, checked("allow"), 1, 500);
  EXPECT_EQ(poor.insufficientArgs, (std::vector<qint64>{10, 5}));
  EXPECT_FALSE(poor.addSlotVisible);
  EXPECT_FALSE(poor.noticeKey);
  // Too many sources brings a notice but no balance arguments, since 50 points cover the cost of
  // 10.
  const AIVectorComposerState two = AIVectorComposerState::make(2, 0, 50, 10, checked("allow"), 1, 500);
  EXPECT_EQ(two.noticeKey, QStringLiteral("desktop.aiimage.vector.composer.multiImage"));
  EXPECT_FALSE(two.insufficientArgs);
  // With no source, choosing the mode should open the picker straight away, and the slot for
  // adding one is shown.
  const AIVectorComposerState none = AIVectorComposerState::make(0, 0, 50, 10, std::nullopt, 1, 500);
  EXPECT_TRUE(none.openPickerOnSelect);
  EXPECT_TRUE(none.addSlotVisible);
  // A confirmation is asked for when nothing else stands in the way: at 600 characters the same
  // verdict no longer needs one, because the text has to be shortened first.
  EXPECT_TRUE(AIVectorComposerState::make(1, 0, 50, 10, checked("confirm"), 1, 500).needsConfirm);
  EXPECT_FALSE(AIVectorComposerState::make(1, 600, 50, 10, checked("confirm"), 1, 500).needsConfirm);

  // Sends each blocker word through the parser and back, so the two mappings cannot drift apart.
  for (const char* raw :
       {"need_image", "too_many_images", "precheck_pending", "precheck_block", "text_too_long", "insufficient_points"})
    EXPECT_EQ(aiVectorComposerBlockerRaw(*parseAIVectorComposerBlocker(QString::fromLatin1(raw))),
              QString::fromLatin1(raw));
  EXPECT_FALSE(parseAIVectorComposerBlocker(QStringLiteral("needImage")));
}

TEST(AIVectorRules, RefusedCreateTurnRequests) {
  const auto body = [](const char* json) { return decoded<AIErrorBody>(json); };

  // A bodiless 404 is enough for a plan: the catalogue is refreshed and the general not_found
  // wording is used. There is nothing to confirm or resend and no verdict to show.
  const auto missing = AIVectorCreateTurnErrorPlan::make(404, std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->refreshCatalog);
  EXPECT_EQ(missing->errorPrefix, AIErrorSpec::forCode(QStringLiteral("not_found")).keyPrefix());
  EXPECT_FALSE(missing->display || missing->confirmKey || missing->resendAck || missing->updatedCheck);

  // The refusal asks for confirmation but says no reason and brings no verdict. The ack falls back
  // to "complex", as it does for a verdict without reason and class, and there is nothing to
  // display.
  const auto bare = AIVectorCreateTurnErrorPlan::make(409, body(R"({"error": "vector_confirm_required"})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->resendAck, QStringLiteral("complex"));
  EXPECT_EQ(bare->confirmKey, QStringLiteral("desktop.aiimage.vector.confirm.complex"));
  EXPECT_FALSE(bare->display);
  EXPECT_FALSE(bare->refreshCatalog);
  EXPECT_FALSE(bare->frozen);

  // The verdict's reason stands in for the body's.
  const auto photo = AIVectorCreateTurnErrorPlan::make(
      409, body(R"({"error": "vector_confirm_required", "vector_check": {"action": "confirm", "reason": "photo"}})"));
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->resendAck, QStringLiteral("photo"));
  EXPECT_EQ(photo->confirmKey, QStringLiteral("desktop.aiimage.vector.confirm.photo"));
  EXPECT_EQ(photo->errorPrefix, QStringLiteral("desktop.aiimage.vector.confirm.photo"));
  // Because the body carried a verdict, the plan can also renew what the composer shows, which the
  // bare refusal above could not.
  ASSERT_TRUE(photo->display);
  EXPECT_TRUE(photo->display->needsConfirm);

  // Reason and verdict disagree here on purpose. The error wording follows the body's too_small,
  // while the displayed label follows the verdict, which has no reason and so reads as unsuitable.
  // The body's reason is not copied into the verdict.
  const auto unsuitable = AIVectorCreateTurnErrorPlan::make(
      422, body(R"({"error": "vector_unsuitable", "reason": "too_small", "vector_check": {"action": "block"}})"));
  ASSERT_TRUE(unsuitable);
  EXPECT_EQ(unsuitable->updatedCheck->action, QStringLiteral("block"));
  EXPECT_EQ(unsuitable->display->labelKey, QStringLiteral("desktop.aiimage.vector.precheck.unsuitable"));
  EXPECT_EQ(unsuitable->errorPrefix, QStringLiteral("desktop.aiimage.error.vector_unsuitable.too_small"));
  // A refusal as unsuitable is final for this source, so the plan offers neither a confirmation
  // nor an ack to resend with.
  EXPECT_FALSE(unsuitable->confirmKey || unsuitable->resendAck);
  // The status alone names the code of a bodiless 422.
  EXPECT_EQ(AIVectorCreateTurnErrorPlan::make(422, std::nullopt).has_value(),
            AIErrorSpec::lookup(422, std::nullopt) == QStringLiteral("vector_unsuitable"));

  // The status 409 alone does not make a vector refusal; the error code decides. For another code,
  // or a plain 500, no plan is returned.
  EXPECT_FALSE(AIVectorCreateTurnErrorPlan::make(409, body(R"({"error": "turn_in_progress"})")));
  EXPECT_FALSE(AIVectorCreateTurnErrorPlan::make(500, std::nullopt));
}

// Builds a turn with a fixed text, which the redo plan is expected to carry over unchanged.
AITurnInfo turnWithRefs(std::vector<AIRefView> refs) {
  AITurnInfo turn;
  turn.user.text = QStringLiteral("logo");
  turn.user.refs = std::move(refs);
  return turn;
}

TEST(AIVectorRules, RedoTakesTheFirstReferenceAndTheTurnsVariables) {
  // The last field marks a reference as expired, which is the one difference in state among these
  // three.
  const AIRefView upload{QStringLiteral("upload"), QStringLiteral("u1"), std::nullopt, false};
  const AIRefView expiredImage{QStringLiteral("image"), QStringLiteral("i1"), std::nullopt, true};
  const AIRefView sample{QStringLiteral("sample"), QStringLiteral("s1"), std::nullopt, false};

  AITurnInfo turn = turnWithRefs({upload});
  turn.templateInfo = AITurnTemplate{
      7, QStringLiteral("Vector"), std::nullopt, {{QStringLiteral("background"), QStringLiteral("keep")}}};
  // The map passed in holds defaults and the turn's own variables win. Here background is "remove"
  // by default but "keep" in the turn, so "keep" stays; detail is missing from the turn and is
  // filled with "high".
  const AIVectorRedoPlan plan = AIVectorRedoPlan::make(turn, {{QStringLiteral("background"), QStringLiteral("remove")},
                                                              {QStringLiteral("detail"), QStringLiteral("high")}});
  EXPECT_TRUE(plan.enabled);
  EXPECT_FALSE(plan.disabledKey);
  // The reference's kind is a word in the turn and an enumerator in the plan, so this comparison
  // also covers the conversion.
  EXPECT_EQ(plan.refs, (std::vector{AIRefInput{AIRefKind::upload, QStringLiteral("u1")}}));
  EXPECT_EQ(plan.templateId, 7);
  EXPECT_EQ(plan.text, QStringLiteral("logo"));
  EXPECT_EQ(plan.vars, (QMap<QString, QString>{{QStringLiteral("background"), QStringLiteral("keep")},
                                               {QStringLiteral("detail"), QStringLiteral("high")}}));
  EXPECT_EQ(plan.pointsSource, QStringLiteral("feature_points.vectorize"));

  // The first reference decides alone. The valid upload behind the expired image is not used in
  // its place: the plan is disabled with the reason to show, yet still names the image it would
  // have used.
  const AIVectorRedoPlan expired = AIVectorRedoPlan::make(turnWithRefs({expiredImage, upload}), {});
  EXPECT_FALSE(expired.enabled);
  EXPECT_EQ(expired.disabledKey, QStringLiteral("desktop.aiimage.vector.card.sourceExpired"));
  EXPECT_EQ(expired.refs, (std::vector{AIRefInput{AIRefKind::image, QStringLiteral("i1")}}));
  EXPECT_FALSE(expired.templateId);
  // Having no reference and starting with a sample come to the same: nothing to redo from, and an
  // upload in second place does not help. The variables are still merged, so a disabled plan keeps
  // its defaults.
  for (const AITurnInfo& none : {turnWithRefs({}), turnWithRefs({sample, upload})}) {
    const AIVectorRedoPlan off = AIVectorRedoPlan::make(none, {{QStringLiteral("a"), QStringLiteral("b")}});
    EXPECT_FALSE(off.enabled);
    EXPECT_TRUE(off.refs.empty());
    EXPECT_EQ(off.vars.value(QStringLiteral("a")), QStringLiteral("b"));
  }
}

TEST(AIVectorRules, WhichTurnsAreVectorisations) {
  AITemplate vector;
  vector.id = 3;
  vector.kind = QStringLiteral("vector");
  vector.sampleUrl = QStringLiteral("https://x/sample.png");
  AITemplate image;
  image.id = 4;
  image.sampleUrl = QStringLiteral("https://x/other.png");
  // A kind that is neither image nor vector, used to show that a template found in the catalogue
  // settles the question even when its kind is unusual.
  AITemplate odd;
  odd.id = 5;
  odd.kind = QStringLiteral("video");
  const std::vector<AITemplate> catalog{vector, image, odd};

  AITurnUIState progressing;
  progressing.imageSlots.push_back(AISlotUI::forIndex(0));
  progressing.imageSlots.push_back(AISlotUI::forIndex(1));
  // Progress sits in the second slot, so a rule that looked at the first slot alone would miss it.
  // A default record is enough, because its presence counts and not its contents.
  progressing.imageSlots[1].vectorProgress = AIVectorProgress{};
  // Once delivered, a turn is recognised by the kind of the image in its slot, with no progress
  // record needed.
  AITurnUIState delivered;
  delivered.imageSlots.push_back(AISlotUI::forIndex(0));
  delivered.imageSlots[0].image = AIImageInfo{};
  delivered.imageSlots[0].image->kind = QStringLiteral("vector");
  // A slot with neither progress nor image decides nothing and leaves the answer to the template.
  AITurnUIState plain;
  plain.imageSlots.push_back(AISlotUI::forIndex(0));

  const QString vectorKind = QStringLiteral("vector");
  EXPECT_TRUE(vectorTurnMatches(progressing, 99, std::nullopt, catalog));  // unknown template
  EXPECT_TRUE(vectorTurnMatches(progressing, 4, std::nullopt, catalog));   // the slots decide first
  EXPECT_TRUE(vectorTurnMatches(delivered, std::nullopt, std::nullopt, catalog));
  EXPECT_TRUE(vectorTurnMatches(plain, 3, std::nullopt, catalog));
  EXPECT_FALSE(vectorTurnMatches(plain, 4, vectorKind, catalog));  // the catalogue wins over the kind
  EXPECT_FALSE(vectorTurnMatches(std::nullopt, 5, vectorKind, catalog));
  // Template 99 is not in the catalogue, so the kind passed in is used as the last resort. The
  // line before differs in that template 5 is found there, and its own kind then overrules the
  // same argument.
  EXPECT_TRUE(vectorTurnMatches(std::nullopt, 99, vectorKind, catalog));
  EXPECT_FALSE(vectorTurnMatches(std::nullopt, std::nullopt, std::nullopt, catalog));

  EXPECT_EQ(vectorSampleURL(vector), QStringLiteral("https://x/sample.png"));
  // This template does have a sample url, but its kind is not vector, so none is returned.
  EXPECT_FALSE(vectorSampleURL(image));
}

TEST(AIVectorRules, TheSendButtonOfTheVectorisationMode) {
  using Style = AISendButtonModel::Style;
  using Action = AISendButtonModel::Action;
  using B = AIVectorComposerBlocker;
  using V = AISendVerdict;
  const auto text = [](const char* key) { return l10n::localizedString(QString::fromLatin1(key)); };
  // Fills in the two fields that belong together: sendEnabled has to be the opposite of having a
  // blocker, as the composer rule keeps it. The rest of the state stays at its defaults.
  const auto blocked = [](std::optional<B> blocker) {
    AIVectorComposerState state;
    state.blocker = blocker;
    state.sendEnabled = !blocker;
    return state;
  };
  const QString generate = text("desktop.aiimage.composer.generate");
  const QString estimate = aiEstimateNote(AIComposerMode::templateMode, 10);
  const QString help = AIVectorText{QStringLiteral("desktop.aiimage.vector.composer.sendHelp"), {10}}.resolved();
  const QString checking = text("desktop.aiimage.vector.precheck.checking");
  // Two inputs meet in this table. A lock or a running turn decides before the blocker is
  // considered, so a refused source does not hide the stop button. After that a missing or refused
  // source turns the button into an image picker, and other blockers disable it. With no blocker
  // an empty text still sends, since the text is optional in this mode.
  const struct {
    const char* what;
    V verdict;
    std::optional<B> blocker;
    Style style;
    Action action;
    std::optional<QString> icon;
    QString title;
    std::optional<QString> estimate;
    std::optional<QString> note;
    std::optional<QString> tooltip;
  } cases[] = {
      {"locked offline",
       {V::Locked{AIComposerLock::offline}},
       B::precheckBlock,
       Style::disabled,
       Action::idle,
       QStringLiteral("lock.fill"),
       text("desktop.aiimage.composer.lockedOffline"),
       {},
       {},
       {}},
      {"locked by the gate",
       {V::Locked{AIComposerLock::gate}},
       std::nullopt,
       Style::disabled,
       Action::idle,
       QStringLiteral("lock.fill"),
       text("desktop.aiimage.composer.lockedLogin"),
       {},
       {},
       {}},
      {"running, whatever blocks",
       {V::Running{}},
       B::precheckBlock,
       Style::stop,
       Action::stop,
       QStringLiteral("stop.fill"),
       text("desktop.aiimage.composer.stop"),
       {},
       {},
       {}},
      {"image needed",
       {V::NeedImage{}},
       std::nullopt,
       Style::ghost,
       Action::pickImage,
       QStringLiteral("photo.on.rectangle"),
       text("desktop.aiimage.composer.needImage"),
       {},
       {},
       {}},
      {"ready, no source",
       {V::Ready{}},
       B::needImage,
       Style::ghost,
       Action::pickImage,
       QStringLiteral("photo.on.rectangle"),
       text("desktop.aiimage.composer.needImage"),
       {},
       {},
       {}},
      {"empty text, refused source",
       {V::EmptyText{}},
       B::precheckBlock,
       Style::ghost,
       Action::pickImage,
       QStringLiteral("photo.on.rectangle"),
       text("desktop.aiimage.vector.confirm.complex.cancel"),
       {},
       {},
       {}},
      {"precheck running",
       {V::Ready{}},
       B::precheckPending,
       Style::disabled,
       Action::idle,
       QStringLiteral("sparkles"),
       generate,
       estimate,
       checking,
       {}},
      {"too many sources",
       {V::Uploading{}},
       B::tooManyImages,
       Style::disabled,
       Action::idle,
       QStringLiteral("sparkles"),
       generate,
       estimate,
       {},
       {}},
      {"uploading, nothing blocks",
       {V::Uploading{}},
       std::nullopt,
       Style::disabled,
       Action::idle,
       QStringLiteral("sparkles"),
       generate,
       estimate,
       checking,
       {}},
      {"an empty text sends",
       {V::EmptyText{}},
       std::nullopt,
       Style::primary,
       Action::send,
       QStringLiteral("sparkles"),
       generate,
       estimate,
       {},
       help},
      {"ready, low balance ignored",
       {V::Ready{true}},
       std::nullopt,
       Style::primary,
       Action::send,
       QStringLiteral("sparkles"),
       generate,
       estimate,
       {},
       help},
  };
  for (const auto& c : cases) {
    const AISendButtonModel model = vectorSendButtonModel(c.verdict, blocked(c.blocker), 10);
    EXPECT_EQ(model.style, c.style) << c.what;
    EXPECT_EQ(model.action, c.action) << c.what;
    EXPECT_EQ(model.icon, c.icon) << c.what;
    EXPECT_EQ(model.title, c.title) << c.what;
    EXPECT_EQ(model.estimateNote, c.estimate) << c.what;
    // The checking note appears for a pending check and for an upload with no blocker. Too many
    // sources leaves it out, although that row is uploading as well.
    EXPECT_EQ(model.note, c.note) << c.what;
    EXPECT_EQ(model.tooltip, c.tooltip) << c.what;
    EXPECT_FALSE(model.noteWarn) << c.what;
    // Both titles come from the same lookup, so an empty string on both sides would pass the
    // comparison above; this catches it.
    EXPECT_NE(model.title, QString()) << c.what;
  }
  // The length limit arrives through the verdict while the composer state reports no blocker. The
  // actual length is grouped for reading, so it goes through the formatter in the expectation too,
  // whereas 500 is too short to be grouped.
  const AISendButtonModel tooLong = vectorSendButtonModel({V::TooLong{12000, 500}}, blocked(std::nullopt), 10);
  EXPECT_EQ(tooLong.style, Style::disabled);
  EXPECT_FALSE(tooLong.icon);
  EXPECT_EQ(tooLong.note, l10n::localizedString(QStringLiteral("desktop.aiimage.composer.lengthNote"),
                                                {ui::formatGroupedInteger(12000), QStringLiteral("500")}));
  EXPECT_TRUE(tooLong.noteWarn);
  // A low balance gives a warning style and not a disabled one. The note lists the cost of 10
  // first and the balance of 3 second, and the tooltip stays the same as for a button that can
  // send.
  const AISendButtonModel poor = vectorSendButtonModel({V::Insufficient{10, 3}}, blocked(std::nullopt), 10);
  EXPECT_EQ(poor.style, Style::warn);
  EXPECT_EQ(poor.icon, QStringLiteral("sparkle"));
  EXPECT_EQ(poor.title, text("desktop.aiimage.composer.noFunds"));
  EXPECT_EQ(poor.note, l10n::localizedString(QStringLiteral("desktop.aiimage.composer.noFundsNote"),
                                             {QStringLiteral("10"), QStringLiteral("3")}));
  EXPECT_TRUE(poor.noteWarn);
  EXPECT_EQ(poor.tooltip, help);
  // The tooltip was compared with a value built by the same code, so a lost argument would go
  // unnoticed; this checks that the cost really appears in it.
  EXPECT_TRUE(help.contains(QStringLiteral("10")));
}

TEST(AIVectorText, ResolvesWithPlainDecimalArguments) {
  // Arguments are written without digit grouping, 12345 and not a grouped form, unlike the length
  // note of the send button.
  EXPECT_EQ((AIVectorText{QStringLiteral("desktop.aiimage.vector.card.info"), {12345, 2}}.resolved()),
            l10n::localizedString(QStringLiteral("desktop.aiimage.vector.card.info"),
                                  {QStringLiteral("12345"), QStringLiteral("2")}));
  const AIVectorText info{QStringLiteral("desktop.aiimage.vector.card.info"), {12345, 2}};
  // Checks the digits in the final text, so a translation that dropped its placeholder would not
  // slip through with both sides equal.
  EXPECT_TRUE(info.resolved().contains(QStringLiteral("12345")));
  // A key with no entry resolves to the key itself, so a missing string shows up as readable text
  // and not as a blank.
  EXPECT_EQ((AIVectorText{QStringLiteral("desktop.nowhere.key"), {}}.resolved()),
            QStringLiteral("desktop.nowhere.key"));
  EXPECT_EQ((AIVectorText{QStringLiteral("desktop.aiimage.vector.precheck.good"), {}}.resolved()),
            l10n::localizedString(QStringLiteral("desktop.aiimage.vector.precheck.good")));
}

}  // namespace
}  // namespace kelvane
