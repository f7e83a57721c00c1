// Opening a file that must already exist for writing over it from its start (a resumed download's
// partial file, for one): nothing is created and nothing is cut off.
#pragma once

#include <QFile>
#include <QString>

#include <expected>
#include <memory>
#include <system_error>

namespace kelvane {

// The open file, positioned at its start; the system's error when it cannot be opened for writing
// (a missing file included).
std::expected<std::unique_ptr<QFile>, std::error_code> fileHandleForWriting(const QString& path);

}  // namespace kelvane
