// The error catalogue: every row against the lookups, the refund rule and the texts of the string
// table; the error body's strict code and lenient other members.
#include "ai_error_catalog.h"

#include <gtest/gtest.h>

#include "ai_fixtures.h"
#include "l10n.h"

namespace kelvane {
namespace {

using test::expectFixture;
using test::expectFixtureFails;

// Gathers the 23 main rows, the 4 vectorisation rows and the two that stand apart, 29 in all.
// `vectorCatalog()` is called once for each iterator, so it has to return a reference to one
// lasting container.
std::vector<AIErrorSpec> everyRow() {
  std::vector<AIErrorSpec> rows = AIErrorSpec::catalog();
  rows.insert(rows.end(), AIErrorSpec::vectorCatalog().begin(), AIErrorSpec::vectorCatalog().end());
  rows.push_back(AIErrorSpec::generic());
  rows.push_back(AIErrorSpec::streamVectorUnsuitable());
  return rows;
}

// The key exists and its text takes exactly `arguments` placeholders.
void expectText(const QString& key, qsizetype arguments) {
  // Puts the key into the failure message, since a failure in this helper otherwise reports the
  // same line for each text.
  SCOPED_TRACE(key.toStdString());
  // A missing key ends this helper alone; the caller's loop goes on with its next text.
  ASSERT_TRUE(l10n::hasKey(key));
  EXPECT_EQ(l10n::placeholderCount(key), arguments);
}

TEST(AIErrorCatalog, EveryRowResolvesAndHasItsTexts) {
  // The main table followed by the vectorisation rows, each code once.
  ASSERT_EQ(AIErrorSpec::catalog().size(), 23u);
  // 23 + 4 = 27 entries in `byCode`. A code repeated within a table or across both would leave
  // fewer, so a new row means raising its table's number and the total.
  ASSERT_EQ(AIErrorSpec::vectorCatalog().size(), 4u);
  EXPECT_EQ(AIErrorSpec::byCode().size(), 27);
  for (const AIErrorSpec& spec : everyRow()) {
    SCOPED_TRACE(spec.code.toStdString());
    // Only the stream variant stands outside the dictionary under a code it holds.
    if (!(spec == AIErrorSpec::streamVectorUnsuitable()) && spec.code != QStringLiteral("generic")) {
      EXPECT_EQ(AIErrorSpec::forCode(spec.code), spec);
    }
    // The body's code wins over every status the row is sent with.
    for (int status : spec.http) {
      // The body carries nothing but the code, so the result can come from no other member. A row
      // with an empty `http` list is not checked here.
      AIErrorBody body;
      body.error = spec.code;
      EXPECT_EQ(AIErrorSpec::lookup(status, body), spec.code);
    }
    // With 1 point refunded the amount cannot hide the note, so the tag alone decides: `never`
    // hides it, the others show it. The function goes by code, so for the stream variant this
    // tests the dictionary's row of that code.
    EXPECT_EQ(AIErrorSpec::showsRefund(spec.code, 1), AIErrorSpec::forCode(spec.code).refundTag != AIRefundTag::never);
    // Without an override the prefix is the common stem plus the code: "timeout" gives
    // "desktop.aiimage.error.timeout".
    EXPECT_EQ(spec.keyPrefix(), spec.prefixOverride.value_or(QStringLiteral("desktop.aiimage.error.") + spec.code));
    // The stream variant shares its default prefix with the dictionary's "vector_unsuitable" row,
    // whose title takes no value: a text with a placeholder would show it unfilled there.
    const bool sharesPrefix = spec == AIErrorSpec::streamVectorUnsuitable();
    expectText(spec.keyPrefix() + QStringLiteral(".title"), sharesPrefix ? 0 : spec.titleArgs.size());
    expectText(spec.keyPrefix() + QStringLiteral(".body"), spec.bodyArgs.size());
    // These codes have a second body text for failures without an error reference. It must take as
    // many values as the normal body.
    if (AIErrorSpec::noRefBodyCodes().contains(spec.code))
      expectText(spec.keyPrefix() + QStringLiteral(".bodyNoRef"), spec.bodyArgs.size());
    // `byReason` maps a reason to a complete prefix, not to a suffix. Each such prefix needs its
    // own title and body, with the placeholder counts of the row it belongs to.
    for (auto it = spec.byReason.begin(); it != spec.byReason.end(); ++it) {
      EXPECT_EQ(spec.keyPrefixForReason(it.key()), it.value());
      expectText(it.value() + QStringLiteral(".title"), spec.titleArgs.size());
      expectText(it.value() + QStringLiteral(".body"), spec.bodyArgs.size());
    }
  }
}

TEST(AIErrorCatalog, LookupByBodyAndStatus) {
  // Returns an optional so that the table can mix bodies with `nullopt`, which stands for a reply
  // whose body gave no error record.
  const auto body = [](const char* code) {
    AIErrorBody b;
    b.error = QString::fromUtf8(code);
    return std::optional<AIErrorBody>(b);
  };
  // A code in the body wins; otherwise the status decides. An empty code counts as none, so 402
  // with "" gives "insufficient_points", but a single blank is a code and comes back unchanged. A
  // 5xx status without a row of its own becomes "internal", as 599 does, while 600, 418, 200 and
  // 302 become "generic". Several codes can share a status: 403 alone means "feature_disabled",
  // and "phone_required" needs the body.
  const struct {
    int status;
    std::optional<AIErrorBody> body;
    const char* code;
  } cases[] = {
      {429, body("rate_limited"), "rate_limited"},
      {429, std::nullopt, "rate_limited"},
      {500, std::nullopt, "internal"},
      {503, std::nullopt, "service_busy"},
      {599, std::nullopt, "internal"},
      {600, std::nullopt, "generic"},
      {418, std::nullopt, "generic"},
      {200, std::nullopt, "generic"},
      {302, std::nullopt, "generic"},
      {403, body("phone_required"), "phone_required"},
      {403, std::nullopt, "feature_disabled"},
      {402, body(""), "insufficient_points"},
      {422, body(" "), " "},
      {400, std::nullopt, "bad_request"},
      {401, std::nullopt, "unauthorized"},
      {404, std::nullopt, "not_found"},
      {409, std::nullopt, "turn_in_progress"},
      {410, std::nullopt, "image_expired"},
      {413, std::nullopt, "payload_too_large"},
      {415, std::nullopt, "unsupported_media_type"},
      {422, std::nullopt, "prompt_blocked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(AIErrorSpec::lookup(c.status, c.body), QString::fromUtf8(c.code));
  }
  // Codes match exactly, including case, so "Timeout" does not find "timeout". Whatever is not
  // found gets the generic row, which means a caller always has texts to show.
  for (const char* unknown : {" ", "generic", "RATE_LIMITED", "Timeout", "no_such_code"})
    EXPECT_EQ(AIErrorSpec::forCode(QString::fromUtf8(unknown)), AIErrorSpec::generic()) << unknown;
}

TEST(AIErrorCatalog, RefundNotes) {
  // "rate_limited" shows its note only for a positive amount: 3 does, 0 and -2 do not. "timeout"
  // and "vector_low_quality" show it even at 0, and "prompt_blocked" hides it even at 5. An
  // unknown code follows the generic row, which depends on the amount.
  const struct {
    const char* code;
    qint64 refunded;
    bool shows;
  } cases[] = {
      {"rate_limited", 0, false}, {"rate_limited", 3, true},       {"rate_limited", -2, false},
      {"timeout", 0, true},       {"prompt_blocked", 5, false},    {"no_such_code", 1, true},
      {"no_such_code", 0, false}, {"vector_low_quality", 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(AIErrorSpec::showsRefund(c.code, c.refunded), c.shows) << c.code << c.refunded;
}

TEST(AIErrorCatalog, PrefixesByReason) {
  // A listed reason has its own prefix. An unlisted one such as "blurry", or none, falls back to
  // the row's prefix, so a new reason from the service still finds a text.
  const AIErrorSpec& unsuitable = AIErrorSpec::forCode(QStringLiteral("vector_unsuitable"));
  EXPECT_EQ(unsuitable.keyPrefixForReason(QStringLiteral("too_small")),
            QStringLiteral("desktop.aiimage.error.vector_unsuitable.too_small"));
  EXPECT_EQ(unsuitable.keyPrefixForReason(QStringLiteral("blurry")),
            QStringLiteral("desktop.aiimage.error.vector_unsuitable"));
  EXPECT_EQ(unsuitable.keyPrefixForReason(std::nullopt), QStringLiteral("desktop.aiimage.error.vector_unsuitable"));
  EXPECT_EQ(unsuitable.byReason.size(), 3);
  // This row's fallback lies outside the error texts: with no reason or an unlisted one it asks
  // the "complex" question.
  const AIErrorSpec& confirm = AIErrorSpec::forCode(QStringLiteral("vector_confirm_required"));
  EXPECT_EQ(confirm.keyPrefixForReason(QStringLiteral("photo")),
            QStringLiteral("desktop.aiimage.vector.confirm.photo"));
  EXPECT_EQ(confirm.keyPrefixForReason(std::nullopt), QStringLiteral("desktop.aiimage.vector.confirm.complex"));
  EXPECT_EQ(confirm.keyPrefixForReason(QStringLiteral("other")),
            QStringLiteral("desktop.aiimage.vector.confirm.complex"));
  // Same code as the dictionary's row but other reasons: "photo" leads to a text of its own about
  // the refund, and "too_small" has no entry here and falls back. Taking one row for the other
  // would show the wrong text.
  const AIErrorSpec& stream = AIErrorSpec::streamVectorUnsuitable();
  EXPECT_EQ(stream.keyPrefixForReason(QStringLiteral("photo")),
            QStringLiteral("desktop.aiimage.error.vector_unsuitable.photo_refunded"));
  EXPECT_EQ(stream.keyPrefixForReason(QStringLiteral("too_small")),
            QStringLiteral("desktop.aiimage.error.vector_unsuitable"));
  // No row of the main table has an override or by-reason prefixes.
  for (const AIErrorSpec& spec : AIErrorSpec::catalog()) {
    // For these rows the reason in a body never changes the text; the code alone selects it.
    EXPECT_FALSE(spec.prefixOverride.has_value()) << spec.code.toStdString();
    EXPECT_TRUE(spec.byReason.isEmpty()) << spec.code.toStdString();
  }
}

TEST(AIErrorCatalog, BodyTextsWithAndWithoutReference) {
  // `bodyKey` returns the localized text, not a key, so the expected keys are resolved before the
  // comparison.
  const auto text = [](const char* key) { return l10n::localizedString(QString::fromUtf8(key)); };
  // A reference of nothing but white space counts as none. An unknown code uses the generic texts,
  // again with or without a reference. "service_busy" gets its normal body even without one.
  const struct {
    const char* code;
    std::optional<QString> ref;
    const char* key;
  } cases[] = {
      {"internal", std::nullopt, "desktop.aiimage.error.internal.bodyNoRef"},
      {"internal", QStringLiteral("  \n\t"), "desktop.aiimage.error.internal.bodyNoRef"},
      {"internal", QStringLiteral("r-1"), "desktop.aiimage.error.internal.body"},
      {"no_such_code", std::nullopt, "desktop.aiimage.error.generic.bodyNoRef"},
      {"no_such_code", QStringLiteral("r-2"), "desktop.aiimage.error.generic.body"},
      {"service_busy", std::nullopt, "desktop.aiimage.error.service_busy.body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(AIErrorSpec::bodyKey(QString::fromUtf8(c.code), c.ref, {}), text(c.key));
  }
  // If both texts were equal, the cases above would pass whichever of them was chosen.
  EXPECT_NE(text("desktop.aiimage.error.internal.body"), text("desktop.aiimage.error.internal.bodyNoRef"));
}

TEST(AIErrorCatalog, NamedValuesFillTheTextsPositionally) {
  const QString points = QStringLiteral("insufficient_points");
  // The row's argument names set the order: "need" fills %1 with 30 and "available" fills %2 with
  // 12. The expected sentence is the string table's wording, so rewording it there breaks this
  // test.
  EXPECT_EQ(AIErrorSpec::bodyKey(points, std::nullopt,
                                 {{QStringLiteral("need"), qint64{30}}, {QStringLiteral("available"), qint64{12}}}),
            QStringLiteral("本次需要 30 积分，当前可用 12 积分。"));
  // A name without a value counts as 0.
  EXPECT_EQ(AIErrorSpec::bodyKey(points, std::nullopt, {{QStringLiteral("need"), qint64{40}}}),
            QStringLiteral("本次需要 40 积分，当前可用 0 积分。"));
  // A value that looks like a placeholder is placed as it stands, never expanded again.
  EXPECT_EQ(
      AIErrorSpec::bodyKey(points, std::nullopt,
                           {{QStringLiteral("need"), QStringLiteral("%2")}, {QStringLiteral("available"), qint64{-5}}}),
      QStringLiteral("本次需要 %2 积分，当前可用 -5 积分。"));
  // The title of a refunded failure names the points.
  const AIErrorSpec& timeout = AIErrorSpec::forCode(QStringLiteral("timeout"));
  // The amount is the largest qint64. It must come out digit for digit, which a detour through a
  // double or a 32-bit integer would spoil.
  EXPECT_EQ(localizedFormat(timeout.keyPrefix() + QStringLiteral(".title"), timeout.titleArgs,
                            {{QStringLiteral("refunded_points"), qint64{9223372036854775807}}}),
            QStringLiteral("生成超时，已退还 9223372036854775807 积分"));
  // Without argument names nothing is formatted; a missing key comes back as itself.
  EXPECT_TRUE(localizedFormat(QStringLiteral("desktop.aiimage.error.insufficient_points.body"), {}, {}).contains("%1"));
  // The "%d" in the key survives, so the returned key is not run through any formatting.
  EXPECT_EQ(localizedFormat(QStringLiteral("desktop.aiimage.test.%d"), {}, {}),
            QStringLiteral("desktop.aiimage.test.%d"));
}

TEST(AIErrorCatalog, EnumerationsByRawValue) {
  // Words are matched exactly: "Gate_login" with a capital is no state and gives `nullopt`, not
  // some default state. `wordOf` goes the other way, from the enumerator to the word as sent.
  EXPECT_EQ(aijson::parseWord<AIErrorUIState>(QStringLiteral("attachment_check")), AIErrorUIState::attachmentCheck);
  EXPECT_EQ(aijson::parseWord<AIErrorUIState>(QStringLiteral("Gate_login")), std::nullopt);
  EXPECT_EQ(aijson::wordOf(AIErrorUIState::confirmDialog), QStringLiteral("confirm_dialog"));
  EXPECT_EQ(aijson::parseWord<AIRefundTag>(QStringLiteral("if_refunded")), AIRefundTag::ifRefunded);
  EXPECT_EQ(aijson::parseWord<AIRefundTag>(QStringLiteral("sometimes")), std::nullopt);
  // Pins the number of interface states; adding or removing one means changing it here.
  EXPECT_EQ(aijson::allCases<AIErrorUIState>().size(), 15u);
}

TEST(AIErrorCatalog, ErrorBodies) {
  AIErrorBody full;
  full.error = QStringLiteral("insufficient_points");
  full.message = QStringLiteral("Not enough points");
  full.errorRef = QStringLiteral("ref-7f3a");
  full.need = 30;
  full.available = 12;
  full.field = QStringLiteral("params.count");
  full.activeTurnId = QStringLiteral("t_1");
  full.consentKind = QStringLiteral("notice");
  full.reason = QStringLiteral("photo");
  full.vectorCheck = AIVectorCheck{
      QStringLiteral("photo"), QStringLiteral("block"), QStringLiteral("photo"), {QStringLiteral("aspect")}, true};
  expectFixture(QStringLiteral("error_body"), full);

  // Every member but the code is lenient; a code of one blank is kept as it stands.
  AIErrorBody lenient;
  // Just the code and the consent kind survive from this fixture. Its other members are unusable,
  // the message for one being null, and are left absent without failing the record.
  lenient.error = QStringLiteral(" ");
  lenient.consentKind = QStringLiteral("cross_border");
  expectFixture(QStringLiteral("error_body.lenient"), lenient);

  expectFixtureFails<AIErrorBody>(QStringLiteral("error_body.missing_error"), QStringLiteral("error"));
  // A code that is missing, a number or null fails the record, always at the path "error".
  test::expectFails<AIErrorBody>(R"({"error": 404})", QStringLiteral("error"));
  test::expectFails<AIErrorBody>(R"({"error": null})", QStringLiteral("error"));
  // A body that is no JSON fails with an empty path. The probe then resolves such a failure by its
  // status, using an empty error body.
  test::expectFails<AIErrorBody>("<html>502</html>", QString());
}

}  // namespace
}  // namespace kelvane
