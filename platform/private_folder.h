// Folders only this user may enter, for files other local users must not see or plant links in:
// runtime sockets, temporary copies of pictures.
#pragma once

#include <QString>

#include <expected>

namespace kelvane {

// Makes `folder` (and any missing folders above it, private too) when missing, then checks that it
// is a real folder (not a link) owned by this user, and narrows its mode to 0700. The error text
// says which check failed.
std::expected<void, QString> ensurePrivateFolder(const QString& folder);

// The user's runtime folder ($XDG_RUNTIME_DIR when it is set and absolute), else a per-user folder
// in the temporary folder.
QString userRuntimeFolder();

}  // namespace kelvane
