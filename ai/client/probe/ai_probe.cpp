// kelvane-ai-probe: the cloud image service's records as the client reads them, for checking a
// reply by hand (not installed).
//   kelvane-ai-probe decode FILE [STATUS]
// The record is chosen by the file name's first part (turn_info.json, wallet.minimal.json, ...:
// everything before the first dot). Prints the decoded record with every default filled in, then
// its re-encoding as the client would send or store it. For an error body it also prints the code
// the failure resolves to (with STATUS, 400 when not given), and the title and body a user would
// read. A record that does not decode prints the failure with the path of the key and exits 1.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "ai_catalog_records.h"
#include "ai_config_records.h"
#include "ai_consent_records.h"
#include "ai_error_catalog.h"
#include "ai_request_records.h"
#include "ai_turn_records.h"
#include "ai_vector_records.h"
#include "ai_wallet_records.h"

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3 || args[1] != QStringLiteral("decode")) {
    std::fputs("usage: kelvane-ai-probe decode FILE [STATUS]\n", stderr);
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
