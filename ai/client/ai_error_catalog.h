// How the application reacts to each failure of the cloud image service. A refused request carries
// a small JSON error body (AIErrorBody); a failed turn names a code on its event stream. Every code
// resolves to one compiled-in catalogue row (AIErrorSpec) that says what the interface shows,
// whether a refund note goes with it, whether a retry is offered, and under which keys of the
// string table its title and body texts are found. Unknown codes get the "generic" row.
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

#include "ai_json.h"
#include "ai_vector_records.h"

namespace kelvane {

// The body of a refused request. Only `error` is required; every other member is read leniently
// (missing, null or of the wrong type is absent).
struct AIErrorBody {
  QString error;
  std::optional<QString> message;
  std::optional<QString> errorRef;
  std::optional<qint64> need;
  std::optional<qint64> available;
  std::optional<QString> field;
  std::optional<QString> activeTurnId;
  std::optional<QString> consentKind;
  std::optional<QString> reason;
  std::optional<AIVectorCheck> vectorCheck;
  bool operator==(const AIErrorBody&) const = default;
};

enum class AIErrorUIState {
  gateLogin,
  home,
  gatePhone,
  consent,
  gateRegion,
  gateSuspended,
  toast,
  autoSubscribe,
  banner,
  blocked,
  nofunds,
  failed,
  busy,
  attachmentCheck,
  confirmDialog,
};

enum class AIRefundTag { always, ifRefunded, never };

// A value filled into a text: a number or a text.
using AIFormatValue = std::variant<qint64, QString>;
using AIFormatValues = QMap<QString, AIFormatValue>;

// One row of the catalogue.
struct AIErrorSpec {
  QString code;
  std::vector<int> http;
  bool sse = false;
  AIErrorUIState uiState = AIErrorUIState::failed;
  QString protoState;
  AIRefundTag refundTag = AIRefundTag::never;
  bool retryable = false;
  QString retryWhen;
  QStringList titleArgs;
  QStringList bodyArgs;
  std::optional<QString> prefixOverride;
  QMap<QString, QString> byReason;
  bool operator==(const AIErrorSpec&) const = default;

  // The rows, built once on first use and never changed.
  static const std::vector<AIErrorSpec>& catalog();
  static const std::vector<AIErrorSpec>& vectorCatalog();
  static const QMap<QString, AIErrorSpec>& byCode();
  static const AIErrorSpec& generic();
  // The "vector_unsuitable" row for a vectorisation that failed while it ran.
  static const AIErrorSpec& streamVectorUnsuitable();
  static const QSet<QString>& noRefBodyCodes();

  // The code of a failure: the body's `error` when it is not empty, else the status's code.
  static QString lookup(int status, const std::optional<AIErrorBody>& body);
  // The row of a code (exact match); unknown codes give generic().
  static const AIErrorSpec& forCode(const QString& code);
  // Whether the failure shows its refund note.
  static bool showsRefund(const QString& code, qint64 refundedPoints);
  // The localised body text of a failure (".bodyNoRef" for the no-reference codes without a
  // reference that is not blank).
  static QString bodyKey(const QString& code, const std::optional<QString>& errorRef, const AIFormatValues& values);

  // The prefix override, else "desktop.aiimage.error." followed by the code.
  QString keyPrefix() const;
  // The by-reason prefix of `reason` when the row lists it, else keyPrefix().
  QString keyPrefixForReason(const std::optional<QString>& reason) const;
};

// The text of `key` with the named values filled in, in the order of `argumentNames`; a name
// without a value counts as 0. Without names the text is returned as it stands.
QString localizedFormat(const QString& key, const QStringList& argumentNames, const AIFormatValues& values);

}  // namespace kelvane

template <>
struct kelvane::aijson::EnumWords<kelvane::AIErrorUIState> {
  using S = kelvane::AIErrorUIState;
  static constexpr std::array<std::pair<S, const char*>, 15> words{{
      {S::gateLogin, "gate_login"},
      {S::home, "home"},
      {S::gatePhone, "gate_phone"},
      {S::consent, "consent"},
      {S::gateRegion, "gate_region"},
      {S::gateSuspended, "gate_suspended"},
      {S::toast, "toast"},
      {S::autoSubscribe, "auto_subscribe"},
      {S::banner, "banner"},
      {S::blocked, "blocked"},
      {S::nofunds, "nofunds"},
      {S::failed, "failed"},
      {S::busy, "busy"},
      {S::attachmentCheck, "attachment_check"},
      {S::confirmDialog, "confirm_dialog"},
  }};
};

template <>
struct kelvane::aijson::EnumWords<kelvane::AIRefundTag> {
  static constexpr std::array<std::pair<kelvane::AIRefundTag, const char*>, 3> words{
      {{kelvane::AIRefundTag::always, "always"},
       {kelvane::AIRefundTag::ifRefunded, "if_refunded"},
       {kelvane::AIRefundTag::never, "never"}}};
};

KELVANE_AI_RECORD_CODEC(AIErrorBody);
