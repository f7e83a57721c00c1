// Texts on their way into and out of the kernel: NUL-terminated UTF-8 copies for its arguments, and
// its error texts taken over and given back at once.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "kernel_library.h"

namespace kelvane {

// The kernel's error text, given back to the kernel at once.
inline QString takeError(char* error, const KVTranslatorLibrary& library) {
  QString text = error != nullptr ? QString::fromUtf8(error) : QString();
  library.stringFree(error);
  return text;
}

// NUL-terminated UTF-8 copies of `texts` and the pointer array the kernel reads.
struct CTexts {
  explicit CTexts(const QStringList& texts) {
    for (const QString& text : texts) bytes.push_back(text.toUtf8());
    for (const QByteArray& copy : bytes) pointers.push_back(copy.constData());
  }
  int32_t count() const { return static_cast<int32_t>(pointers.size()); }
  std::vector<QByteArray> bytes;
  std::vector<const char*> pointers;
};

}  // namespace kelvane
