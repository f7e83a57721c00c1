// The checks and the unpacking of a downloaded update package. Both read and write files and are
// meant to run off the GUI thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace kelvane {

// The Base64 text of the public key the build was given (KELVANE_UPDATE_PUBLIC_KEY), decoded; empty
// when the build has none, and then no package passes.
QByteArray builtInUpdatePublicKey();

// The package passes when `signature` is a valid Ed25519 signature of the whole file under
// `publicKey` (32 raw bytes) and its SHA-256 equals `itemSha256` and, when not empty,
// `manifestSha256` (hexadecimal, any case).
std::expected<void, QString> verifyUpdatePackage(const QString& packagePath, const QByteArray& signature,
                                                 const QByteArray& publicKey, const QString& itemSha256,
                                                 const QString& manifestSha256);

// Unpacks a gzip-compressed tar archive into `folder`, which must not exist yet. Only plain files
// and folders with relative paths inside `folder` are taken; any other entry (links, devices,
// absolute or ".." paths) refuses the whole package. On failure nothing is left of `folder`.
std::expected<void, QString> unpackUpdatePackage(const QString& packagePath, const QString& folder);

}  // namespace kelvane
