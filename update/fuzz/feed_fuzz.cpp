// Feeds arbitrary bytes to the update feed's parser.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "appcast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  (void)kelvane::parseAppcast(bytes);
  return 0;
}
