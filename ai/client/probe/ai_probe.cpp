// kelvane-ai-probe: the cloud image service's records as the client reads them, for checking a
// reply by hand (not installed).
//   kelvane-ai-probe decode FILE [STATUS]
// The record is chosen by the file name's first part (turn_info.json, wallet.minimal.json, ...:
// everything before the first dot). Prints the decoded record with every default filled in, then
// its re-encoding as the client would send or store it. For an error body it also prints the code
// the failure resolves to (with STATUS, 400 when not given), and the title and body a user would
// read. A record that does not decode prints the failure with the path of the key and exits 1.
//
//   kelvane-ai-probe upload FILE [--api BASE]
// Prepares FILE as a reference image with the limits of the service's configuration (the built-in
// ones when it cannot be fetched), prints the prepared size, type and length, uploads it and prints
// the service's reply and its stored copy (fetched from the reply's thumbnail address). A prepared
// file over the upload limit is refused before anything is sent. BASE is the API server's address
// (default: the configured one).
//
//   kelvane-ai-probe follow TURN [--api BASE] [--from ID]
// Follows the turn's event stream until it ends: one line per request (with its Last-Event-ID),
// per connection state, per event (name, id, sequence and what it carries), per change of the
// turn's phase, and the end reason; then the final phase and the turn's images.
// Exits 0 when the turn ended, 1 for any other end.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "ai_catalog_records.h"
#include "ai_config_records.h"
#include "ai_consent_records.h"
#include "ai_error_catalog.h"
#include "ai_image_client.h"
#include "ai_reference_preprocessor.h"
#include "ai_request_records.h"
#include "ai_sse_client.h"
#include "ai_turn_records.h"
#include "ai_turn_ui_state.h"
#include "ai_vector_records.h"
#include "ai_wallet_records.h"
#include "leak_check.h"

using namespace kelvane;

namespace {

void print(const QString& text) { std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout); }

void printRecord(const QJsonValue& value) {
  const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
  print(QStringLiteral("decoded:"));
  print(QString::fromUtf8(document.toJson(QJsonDocument::Indented)).trimmed());
  print(QStringLiteral("re-encoded:"));
  print(QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

// Decodes `body` as T and prints it; false when it does not decode.
template <class T>
bool show(const QByteArray& body, const std::function<void(const T&)>& more = {}) {
  const auto decoded = aijson::decode<T>(body);
  if (!decoded) {
    print(QStringLiteral("decode error: ") + decoded.error().description());
    return false;
  }
  printRecord(aijson::Codec<T>::write(*decoded));
  if (more) more(*decoded);
  return true;
}

void showErrorTexts(const AIErrorBody& body, int status) {
  const QString code = AIErrorSpec::lookup(status, body);
  const AIErrorSpec& spec = AIErrorSpec::forCode(code);
  AIFormatValues values;
  if (body.need) values.insert(QStringLiteral("need"), *body.need);
  if (body.available) values.insert(QStringLiteral("available"), *body.available);
  const QString prefix = spec.keyPrefixForReason(body.reason);
  print(QStringLiteral("code: %1 (row %2, %3)").arg(code, spec.code, aijson::wordOf(spec.uiState)));
  print(QStringLiteral("title: ") + localizedFormat(prefix + QStringLiteral(".title"), spec.titleArgs, values));
  print(QStringLiteral("body: ") + AIErrorSpec::bodyKey(code, body.errorRef, values));
}

QString errorText(const AIClientError& error) {
  switch (error.kind) {
    case AIClientError::Kind::api:
      return QStringLiteral("api error %1, code %2").arg(error.status).arg(error.body.error);
    case AIClientError::Kind::network: return QStringLiteral("network error: ") + error.message;
    case AIClientError::Kind::decode: return QStringLiteral("decode error: ") + error.message;
  }
  return {};
}

QCoro::Task<int> upload(QString path, QUrl base) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
    co_return 2;
  }
  const QByteArray bytes = file.readAll();
  AIImageClient client = AIImageClient::live(
      [base](QString method, QString requestPath, std::optional<QByteArray> body, KVHeaderList headers) {
        KVSendOptions options;
        options.maxBodyBytes = kMaxAIReplyBytes;
        return sendWithHeaders(
            std::move(method), std::move(requestPath), std::move(body), std::move(headers), [base] { return base; },
            options);
      });
  AILimits limits = AILimits::builtIn();
  AIResult<AIConfig> config = co_await client.config();
  if (config && config->limits)
    limits = *config->limits;
  else if (!config)
    print(QStringLiteral("configuration: ") + errorText(config.error()) + QStringLiteral(" (built-in limits)"));
  print(QStringLiteral("source: %1 bytes; limits: edge %2, upload %3 bytes")
            .arg(bytes.size())
            .arg(limits.refMaxEdge)
            .arg(limits.maxUploadBytes));
  const auto decoded = AIReferencePreprocessor::decode(bytes, limits.refMaxEdge);
  if (!decoded) {
    print(QStringLiteral("refused: undecodable; nothing sent"));
    co_return 1;
  }
  const auto prepared = AIReferencePreprocessor::encode(*decoded, limits.maxUploadBytes);
  if (!prepared) {
    const AIReferenceError& e = prepared.error();
    print(
        e.kind == AIReferenceError::Kind::tooLarge
            ? QStringLiteral("refused: the prepared file is over the limit of %1 bytes; nothing sent").arg(e.limitBytes)
            : QStringLiteral("refused: encoding failed (%1); nothing sent").arg(e.code));
    co_return 1;
  }
  print(QStringLiteral("prepared: %1 x %2 %3, %4 bytes")
            .arg(prepared->width)
            .arg(prepared->height)
            .arg(prepared->mime)
            .arg(prepared->data.size()));
  const QString name =
      QFileInfo(path).completeBaseName() +
      (prepared->mime == QStringLiteral("image/png") ? QStringLiteral(".png") : QStringLiteral(".jpg"));
  AIResult<AIUploadResult> uploaded = co_await client.upload(prepared->data, prepared->mime, name, std::nullopt);
  if (!uploaded) {
    print(QStringLiteral("upload failed: ") + errorText(uploaded.error()));
    co_return 1;
  }
  print(QStringLiteral("uploaded:"));
  print(QString::fromUtf8(aijson::encode(*uploaded)));
  if (uploaded->thumbUrl) {
    KVGetOptions options;
    options.maxBodyBytes = 64 * 1024 * 1024;
    auto stored = co_await httpGet(base.resolved(QUrl(*uploaded->thumbUrl)), options);
    if (stored && stored->status == 200)
      print(QStringLiteral("stored copy: %1 bytes, the same bytes as sent: %2")
                .arg(stored->body.size())
                .arg(stored->body == prepared->data ? QStringLiteral("yes") : QStringLiteral("no")));
    else
      print(QStringLiteral("stored copy: not readable"));
  }
  co_return 0;
}

QString describeEvent(const AITurnEvent& event) {
  QString line = QStringLiteral("event %1").arg(event.name);
  if (event.id) line += QStringLiteral(" id=") + *event.id;
  if (event.seq) line += QStringLiteral(" seq=%1").arg(*event.seq);
  if (event.is<AIEvUnknown>()) return line + QStringLiteral(" (unknown)");
  if (const auto* delta = std::get_if<AIEvTextDelta>(&event.payload))
    return line + QStringLiteral(" delta=") + delta->delta;
  if (const auto* done = std::get_if<AIEvTextDone>(&event.payload)) return line + QStringLiteral(" text=") + done->text;
  if (const auto* planned = std::get_if<AIEvImagePlanned>(&event.payload))
    return line + QStringLiteral(" count=%1 tier=%2").arg(planned->count).arg(planned->tier);
  if (const auto* status = std::get_if<AIEvImageStatus>(&event.payload))
    return line + QStringLiteral(" index=%1 stage=%2").arg(status->index).arg(status->stage);
  if (const auto* completed = std::get_if<AIEvImageCompleted>(&event.payload))
    return line + QStringLiteral(" image %1 %2x%3 %4")
                      .arg(completed->image.imageId)
                      .arg(completed->image.width)
                      .arg(completed->image.height)
                      .arg(completed->image.url.value_or(QString()));
  if (const auto* failed = std::get_if<AIEvTurnError>(&event.payload))
    return line + QStringLiteral(" code=") + failed->code;
  return line;
}

QString describeOutput(const AISSEStreamOutput& output) {
  if (const auto* event = std::get_if<AITurnEvent>(&output)) return describeEvent(*event);
  if (const auto* state = std::get_if<AISSEConnectionState>(&output)) {
    switch (state->kind) {
      case AISSEConnectionState::Kind::connecting: return QStringLiteral("connection: connecting");
      case AISSEConnectionState::Kind::connected: return QStringLiteral("connection: connected");
      case AISSEConnectionState::Kind::resumed: return QStringLiteral("connection: resumed");
      case AISSEConnectionState::Kind::reconnecting:
        return QStringLiteral("connection: reconnecting attempt=%1 delay=%2s%3")
            .arg(state->attempt)
            .arg(state->delay)
            .arg(state->offline ? QStringLiteral(" offline") : QString());
    }
  }
  static const char* const reasons[] = {"terminal", "unauthorized", "notFound", "cancelled"};
  return QStringLiteral("ended: ") + QLatin1String(reasons[static_cast<int>(std::get<AISSEEndReason>(output))]);
}

int follow(const QString& turnId, const QUrl& base, const std::optional<QString>& from) {
  AISSEClient::Options options;
  options.requestBuilder = [base](const QString& id, const std::optional<QString>& lastEventId) {
    auto request = AISSEClient::makeRequestAt(base, id, lastEventId);
    if (request) {
      QString line = QStringLiteral("request: GET ") + request->url.toString();
      for (const auto& [name, value] : request->headers)
        if (name == "Last-Event-ID") line += QStringLiteral(" Last-Event-ID: ") + QString::fromUtf8(value);
      print(line);
    }
    return request;
  };
  const AISSEClient client(std::move(options));
  std::optional<AISSEEndReason> end;
  // The turn's interface state, as the chat would draw it: its phase after each change.
  AITurnUIState turn;
  print(QStringLiteral("phase: ") + aiTurnPhaseText(turn.phase));
  const AISSEStreamHandle handle = client.stream(turnId, from, [&end, &turn](const AISSEStreamOutput& output) {
    print(describeOutput(output));
    if (const auto* event = std::get_if<AITurnEvent>(&output)) {
      const AITurnPhase before = turn.phase;
      turn = turn.apply(*event);
      if (turn.phase != before) print(QStringLiteral("phase: ") + aiTurnPhaseText(turn.phase));
    }
    if (const auto* reason = std::get_if<AISSEEndReason>(&output)) {
      end = *reason;
      QCoreApplication::quit();
    }
  });
  if (!end) QCoreApplication::exec();
  print(QStringLiteral("final phase: %1, images: %2").arg(aiTurnPhaseText(turn.phase)).arg(turn.imageSlots.size()));
  for (const AISlotUI& slot : turn.imageSlots)
    print(QStringLiteral("  image %1: %2 %3")
              .arg(slot.index)
              .arg(aiSlotCardText(slot.card))
              .arg(slot.image ? slot.image->url.value_or(slot.image->imageId) : QString()));
  return end == AISSEEndReason::terminal ? 0 : 1;
}

}  // namespace

namespace kelvane {
// The session store's commands (ai/session/probe/session_probe.cpp).
int runSessionProbe(const QStringList& args);
// The vector files' commands (ai/vector/probe/vector_probe.cpp).
int runVectorProbe(const QStringList& args);
}  // namespace kelvane

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  const QStringList args = app.arguments();
  if (args.size() >= 2 && args[1] == QStringLiteral("session")) return kelvane::runSessionProbe(args);
  if (args.size() >= 2 && args[1] == QStringLiteral("vector")) return kelvane::runVectorProbe(args);
  if (args.size() >= 3 && args[1] == QStringLiteral("upload")) {
    const QUrl base = args.size() >= 5 && args[3] == QStringLiteral("--api") ? QUrl(args[4]) : apiBaseURL();
    return QCoro::waitFor(upload(args[2], base));
  }
  if (args.size() >= 3 && args[1] == QStringLiteral("follow")) {
    QUrl base = apiBaseURL();
    std::optional<QString> from;
    for (qsizetype i = 3; i + 1 < args.size(); i += 2) {
      if (args[i] == QStringLiteral("--api")) base = QUrl(args[i + 1]);
      if (args[i] == QStringLiteral("--from")) from = args[i + 1];
    }
    return follow(args[2], base, from);
  }
  if (args.size() < 3 || args[1] != QStringLiteral("decode")) {
    std::fputs(
        "usage: kelvane-ai-probe decode FILE [STATUS] | upload FILE [--api BASE] | follow TURN [--api BASE] "
        "[--from ID] | session list|open ID|send TEXT|save-loop [--api BASE] [--account MASK] [--session ID] | "
        "vector prefetch IMAGE.json|sniff FILE FORMAT\n",
        stderr);
    return 2;
  }
  QFile file(args[2]);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(args[2]));
    return 2;
  }
  const QByteArray body = file.readAll();
  const int status = args.size() > 3 ? args[3].toInt() : 400;
  const QString record = QFileInfo(args[2]).fileName().section(QLatin1Char('.'), 0, 0);

  const std::map<QString, std::function<bool()>> records{
      {QStringLiteral("error_body"),
       [&] { return show<AIErrorBody>(body, [&](const AIErrorBody& b) { showErrorTexts(b, status); }); }},
      {QStringLiteral("wallet"), [&] { return show<AIWallet>(body); }},
      {QStringLiteral("ledger_page"), [&] { return show<AILedgerPage>(body); }},
      {QStringLiteral("session_list"), [&] { return show<AISessionList>(body); }},
      {QStringLiteral("turn_info"), [&] { return show<AITurnInfo>(body); }},
      {QStringLiteral("turn_list"), [&] { return show<AITurnList>(body); }},
      {QStringLiteral("create_turn_response"), [&] { return show<AICreateTurnResponse>(body); }},
      {QStringLiteral("image_detail"), [&] { return show<AIImageDetail>(body); }},
      {QStringLiteral("config"), [&] { return show<AIConfig>(body); }},
      {QStringLiteral("catalog"), [&] { return show<AICatalog>(body); }},
      {QStringLiteral("consent_response"), [&] { return show<AIConsentResponse>(body); }},
      {QStringLiteral("vector_info"), [&] { return show<AIVectorInfo>(body); }},
      {QStringLiteral("vector_progress"), [&] { return show<AIVectorProgress>(body); }},
      {QStringLiteral("vector_precheck_response"), [&] { return show<AIVectorPrecheckResponse>(body); }},
  };
  const auto it = records.find(record);
  if (it == records.end()) {
    std::fprintf(stderr, "no record is named %s\n", qPrintable(record));
    return 2;
  }
  print(QStringLiteral("record: ") + record);
  if (!it->second()) {
    // A body that is not an error record still resolves by its status.
    if (record == QStringLiteral("error_body")) showErrorTexts(AIErrorBody{}, status);
    return 1;
  }
  return 0;
}
