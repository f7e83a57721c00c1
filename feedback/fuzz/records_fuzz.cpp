// Feeds arbitrary bytes to the feedback and message records' decoders: the feedback list, a
// feedback thread, a message fetch and a message payload.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

#include "feedback_records.h"
#include "message_center.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  (void)kelvane::decodeFeedbackList(bytes);
  (void)kelvane::decodeFeedbackThread(bytes);
  (void)kelvane::decodeMessageFetchResult(bytes);
  const QJsonDocument document = QJsonDocument::fromJson(bytes);
  if (document.isObject()) (void)kelvane::decodeMessagePayload(document.object());
  return 0;
}
