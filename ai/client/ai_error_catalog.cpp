/*
 * Turns a failed request or stream event into what the user sees: a UI state, a refund tag, retry
 * advice and localized text. `lookup` reduces a status and an optional body to a code, `forCode`
 * finds that code's row, and the key methods build the text keys from the row. The tables are
 * built on first use and then stay unchanged, so the references handed out remain valid while the
 * program runs. A code without a row ends at the generic row.
 */
#include "ai_error_catalog.h"

#include "l10n.h"

namespace kelvane {

namespace {

using S = AIErrorUIState;
using R = AIRefundTag;

const QString kErrorPrefix = QStringLiteral("desktop.aiimage.error.");
const QString kConfirmPrefix = QStringLiteral("desktop.aiimage.vector.confirm.");

// Arguments are passed on by position, so their order must follow the members of the spec. The
// last two members, the prefix override and the texts by reason, start empty; the vector rows fill
// them in afterwards.
AIErrorSpec row(const char* code, std::vector<int> http, bool sse, S ui, const char* proto, R refund, bool retryable,
                const char* retryWhen, QStringList titleArgs = {}, QStringList bodyArgs = {}) {
  return AIErrorSpec{QString::fromLatin1(code),
                     std::move(http),
                     sse,
                     ui,
                     QString::fromLatin1(proto),
                     refund,
                     retryable,
                     QString::fromLatin1(retryWhen),
                     std::move(titleArgs),
                     std::move(bodyArgs),
                     std::nullopt,
                     {}};
}

// Goes in as the title arguments of the rows tagged `R::always`, whose titles name the points
// returned. It is a file-scope object, so the tables must not be requested while other files are
// still initialising theirs.
const QStringList kRefunded{QStringLiteral("refunded_points")};

}  // namespace

// Several codes share a status, for example five rows with 403, so a row is found by its code and
// not by its HTTP list.
const std::vector<AIErrorSpec>& AIErrorSpec::catalog() {
  static const std::vector<AIErrorSpec> rows{
      row("unauthorized", {401}, false, S::gateLogin, "dismissed", R::never, false, "after_login"),
      row("feature_disabled", {403}, false, S::home, "dismissed", R::never, false, "never"),
      row("phone_required", {403}, false, S::gatePhone, "dismissed", R::never, false, "after_bind_phone"),
      row("consent_required", {403}, false, S::consent, "dismissed", R::never, false, "after_consent"),
      row("region_unsupported", {403}, false, S::gateRegion, "dismissed", R::never, false, "never"),
      row("ai_suspended", {403}, false, S::gateSuspended, "dismissed", R::never, false, "never"),
      row("bad_request", {400}, false, S::toast, "dismissed", R::never, false, "never"),
      row("not_found", {404}, false, S::toast, "dismissed", R::never, false, "never"),
      row("image_expired", {410}, false, S::toast, "dismissed", R::never, false, "change_image"),
      row("turn_in_progress", {409}, false, S::autoSubscribe, "dismissed", R::never, false, "auto"),
      row("chat_quota_exceeded", {429}, false, S::banner, "dismissed", R::never, false, "never"),
      row("payload_too_large", {413}, false, S::toast, "dismissed", R::never, false, "change_image", {},
          {QStringLiteral("max_upload")}),
      row("unsupported_media_type", {415}, false, S::toast, "dismissed", R::never, false, "change_image"),
      row("prompt_blocked", {422}, true, S::blocked, "blocked", R::never, false, "edit_prompt"),
      row("input_image_blocked", {422}, false, S::blocked, "blocked", R::never, false, "change_image"),
      row("output_blocked", {}, true, S::blocked, "blocked", R::always, false, "edit_prompt", kRefunded),
      // A top-up is what makes a retry worth it; nothing reads this value today.
      row("insufficient_points", {402}, true, S::nofunds, "nofunds", R::never, false, "after_top_up", {},
          {QStringLiteral("need"), QStringLiteral("available")}),
      row("rate_limited", {429}, true, S::failed, "failed", R::ifRefunded, true, "now"),
      row("daily_limit_reached", {429}, true, S::failed, "failed", R::never, false, "next_day"),
      row("service_busy", {503}, true, S::busy, "busy", R::ifRefunded, true, "now"),
      row("upstream_failed", {}, true, S::failed, "failed", R::always, true, "now_same_params", kRefunded),
      row("timeout", {}, true, S::failed, "failed", R::always, true, "now_same_params", kRefunded),
      row("internal", {500}, true, S::failed, "failed", R::ifRefunded, true, "now"),
  };
  return rows;
}

const std::vector<AIErrorSpec>& AIErrorSpec::vectorCatalog() {
  static const std::vector<AIErrorSpec> rows = [] {
    // Each reason gets its own text: "photo" leads to
    // "desktop.aiimage.error.vector_unsuitable.photo".
    AIErrorSpec unsuitable =
        row("vector_unsuitable", {422}, false, S::attachmentCheck, "dismissed", R::never, false, "change_image");
    for (const char* reason : {"photo", "too_small", "already_vector"})
      unsuitable.byReason.insert(QString::fromLatin1(reason),
                                 kErrorPrefix + QStringLiteral("vector_unsuitable.") + QString::fromLatin1(reason));
    AIErrorSpec confirm =
        row("vector_confirm_required", {409}, false, S::confirmDialog, "dismissed", R::never, true, "after_confirm", {},
            // The confirmation's body names the points the vectorisation will use.
            {QStringLiteral("points")});
    // Without a known reason the dialog falls back to the "complex" text, because the override
    // replaces the prefix that would be made from the code.
    confirm.prefixOverride = kConfirmPrefix + QStringLiteral("complex");
    for (const char* reason : {"complex", "photo"})
      confirm.byReason.insert(QString::fromLatin1(reason), kConfirmPrefix + QString::fromLatin1(reason));
    // The list copies both specs, so their reasons and override must be complete by this point.
    return std::vector<AIErrorSpec>{
        unsuitable,
        confirm,
        row("vector_low_quality", {}, true, S::failed, "failed", R::always, false, "change_image", kRefunded),
        row("vector_invalid_output", {}, true, S::failed, "failed", R::always, true, "now_same_params", kRefunded),
    };
  }();
  return rows;
}

// Holds copies of the rows of both tables. A code must be unique across them, since a later insert
// replaces an earlier row. The generic row and the streamed form of `vector_unsuitable` are left
// out; the latter shares its code with a table row, so callers must ask for it directly.
const QMap<QString, AIErrorSpec>& AIErrorSpec::byCode() {
  static const QMap<QString, AIErrorSpec> rows = [] {
    QMap<QString, AIErrorSpec> out;
    for (const auto* table : {&catalog(), &vectorCatalog()})
      for (const AIErrorSpec& spec : *table) out.insert(spec.code, spec);
    return out;
  }();
  return rows;
}

const AIErrorSpec& AIErrorSpec::generic() {
  static const AIErrorSpec spec = row("generic", {}, false, S::failed, "failed", R::ifRefunded, true, "now");
  return spec;
}

// The counterpart for an error that arrives in the stream: it shows a failed turn with a refund,
// where the table row shows an attachment check without one. Only "photo" has a text of its own
// here; other reasons use the plain prefix of the code.
const AIErrorSpec& AIErrorSpec::streamVectorUnsuitable() {
  static const AIErrorSpec spec = [] {
    AIErrorSpec out =
        row("vector_unsuitable", {}, true, S::failed, "failed", R::always, false, "change_image", kRefunded);
    out.byReason.insert(QStringLiteral("photo"), kErrorPrefix + QStringLiteral("vector_unsuitable.photo_refunded"));
    return out;
  }();
  return spec;
}

// Codes whose body text has a second version for when there is no error reference to show.
const QSet<QString>& AIErrorSpec::noRefBodyCodes() {
  static const QSet<QString> codes{QStringLiteral("internal"), QStringLiteral("generic")};
  return codes;
}

// A code in the body wins over the status, even one the tables do not know; `forCode` deals with
// that later. Without a code, 422 gives "prompt_blocked", 502 gives "internal" and 418 gives
// "generic".
QString AIErrorSpec::lookup(int status, const std::optional<AIErrorBody>& body) {
  if (body && !body->error.isEmpty()) return body->error;
  static const QMap<int, QString> byStatus{
      {400, QStringLiteral("bad_request")},
      {401, QStringLiteral("unauthorized")},
      {402, QStringLiteral("insufficient_points")},
      {403, QStringLiteral("feature_disabled")},
      {404, QStringLiteral("not_found")},
      {409, QStringLiteral("turn_in_progress")},
      {410, QStringLiteral("image_expired")},
      {413, QStringLiteral("payload_too_large")},
      {415, QStringLiteral("unsupported_media_type")},
      {422, QStringLiteral("prompt_blocked")},
      {429, QStringLiteral("rate_limited")},
      {503, QStringLiteral("service_busy")},
  };
  // The exact match must come before the range: 503 has its own code and would otherwise become
  // "internal".
  if (auto it = byStatus.constFind(status); it != byStatus.constEnd()) return *it;
  if (status >= 500 && status <= 599) return QStringLiteral("internal");
  return QStringLiteral("generic");
}

// Both branches are references to static objects, so no copy is made and the result can be kept.
const AIErrorSpec& AIErrorSpec::forCode(const QString& code) {
  const auto& rows = byCode();
  auto it = rows.constFind(code);
  return it == rows.constEnd() ? generic() : *it;
}

// "timeout" shows a refund even with 0 points, "internal" only with more than 0, and
// "prompt_blocked" not even with 5.
bool AIErrorSpec::showsRefund(const QString& code, qint64 refundedPoints) {
  switch (forCode(code).refundTag) {
    case R::always: return true;
    case R::ifRefunded: return refundedPoints > 0;
    case R::never: return false;
  }
  // Reached only if the tag holds a value outside the enumerators. Leaving out a default case lets
  // the compiler warn when a new tag is not handled.
  return false;
}

QString AIErrorSpec::keyPrefix() const { return prefixOverride ? *prefixOverride : kErrorPrefix + code; }

// The reason must match exactly. An absent or unknown one falls back to the general prefix, so the
// result is never empty.
QString AIErrorSpec::keyPrefixForReason(const std::optional<QString>& reason) const {
  if (reason && !byReason.isEmpty())
    if (auto it = byReason.constFind(*reason); it != byReason.constEnd()) return *it;
  return keyPrefix();
}

// Returns the finished text, not a key. The reference only selects between two texts and is not
// inserted here, and a reason plays no part.
QString AIErrorSpec::bodyKey(const QString& code, const std::optional<QString>& errorRef,
                             const AIFormatValues& values) {
  const AIErrorSpec& spec = forCode(code);
  // A reference of nothing but white space counts as none.
  const bool hasRef = errorRef && !errorRef->trimmed().isEmpty();
  // Tests the code of the row found, not the one passed in, so an unknown code without a reference
  // gets "desktop.aiimage.error.generic.bodyNoRef".
  const QString suffix =
      !hasRef && noRefBodyCodes().contains(spec.code) ? QStringLiteral(".bodyNoRef") : QStringLiteral(".body");
  return localizedFormat(spec.keyPrefix() + suffix, spec.bodyArgs, values);
}

// The order of the names fixes the placeholders: for `need` and `available`, the first fills %1
// and the second %2.
QString localizedFormat(const QString& key, const QStringList& argumentNames, const AIFormatValues& values) {
  if (argumentNames.isEmpty()) return l10n::localizedString(key);
  // Values from the service are formatted here, then placed by the table's own %1..%9 filler: no
  // format string from the table ever reaches a C formatter.
  QStringList arguments;
  for (const QString& name : argumentNames) {
    const auto it = values.constFind(name);
    // A missing value still takes its place, or the later ones would move up: with `available` = 7
    // and no `need`, the text gets "0" and "7".
    if (it == values.constEnd()) {
      arguments << QStringLiteral("0");
      continue;
    }
    arguments << std::visit(
        [](const auto& value) -> QString {
          // The branch is chosen at compile time for each type the variant can hold, because one
          // lambda must return a QString for both numbers and text.
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, qint64>)
            return QString::number(value);
          else
            return value;
        },
        *it);
  }
  return l10n::localizedString(key, arguments);
}

}  // namespace kelvane

namespace kelvane::aijson {

namespace {

// Only the code is needed to choose a row, so a malformed detail such as `need` does not cost the
// caller the whole body.
const auto errorBodyFields = std::tuple{
    required("error", &AIErrorBody::error),
    lenient("message", &AIErrorBody::message),
    lenient("error_ref", &AIErrorBody::errorRef),
    lenient("need", &AIErrorBody::need),
    lenient("available", &AIErrorBody::available),
    lenient("field", &AIErrorBody::field),
    lenient("active_turn_id", &AIErrorBody::activeTurnId),
    lenient("consent_kind", &AIErrorBody::consentKind),
    lenient("reason", &AIErrorBody::reason),
    lenient("vector_check", &AIErrorBody::vectorCheck),
};

}  // namespace

KELVANE_AI_RECORD_CODEC_BODY(AIErrorBody, errorBodyFields)

}  // namespace kelvane::aijson
