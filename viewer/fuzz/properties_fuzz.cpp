// Feeds arbitrary bytes to the viewer's property reader (header probes, exiv2, libheif, lcms2).
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "image_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  (void)kelvane::readImagePropertiesFromData(bytes);
  return 0;
}
