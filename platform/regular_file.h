// Reading a file whole only when it is a regular file: a FIFO would block the reader and a device
// such as /dev/zero would never end, so both are refused before anything is read.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kelvane {

// The bytes of the regular file at `path`, or none when it is anything else, larger than
// `maxBytes`, or cannot be read. Without `followLinks` a symbolic link is refused too.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, bool followLinks);

}  // namespace kelvane
