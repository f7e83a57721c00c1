// Feeds arbitrary bytes to the update check's reply decoder (the manifest), as a reply of each
// status the first byte picks.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr int kStatuses[] = {200, 204, 304, 400, 404, 500};
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  (void)kelvane::decodeCheckReply(status, bytes);
  return 0;
}
