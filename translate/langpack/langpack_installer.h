// One downloaded pack file made into one installed model file, proven on the way: the SHA-256 of
// whole files, and gzip unpacking that hashes and counts the unpacked bytes as it writes them and
// stops as soon as there are more than the catalog promised.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>

namespace kelvane {

struct LangPackInstallError {
  enum class Kind { gzip, io, packHashMismatch, rawHashMismatch, sizeMismatch };
  Kind kind = Kind::io;
  int status = 0;   // gzip: zlib's status
  QString message;  // io
  bool operator==(const LangPackInstallError&) const = default;

  static LangPackInstallError gzip(int status) { return {Kind::gzip, status, {}}; }
  static LangPackInstallError io(QString message) { return {Kind::io, 0, std::move(message)}; }
  static LangPackInstallError of(Kind kind) { return {kind, 0, {}}; }

  QString description() const;
};

// Lower-case hexadecimal, two digits per byte.
QString hexDigest(const QByteArray& digest);

// The digest text of the file's bytes, read in 1 MiB pieces.
std::expected<QString, LangPackInstallError> sha256Hex(const QString& path);

// Unpacks the first gzip member of `source` into `destination` (created or emptied; a symbolic
// link there is refused) and checks the unpacked bytes against `sha256` (either case) and `size`
// (0 or less: not checked). More bytes than `size` stop the unpacking at once with sizeMismatch.
// Nothing is deleted on failure.
std::expected<void, LangPackInstallError> gunzipVerify(const QString& source, const QString& destination,
                                                       const QString& sha256, int64_t size);

}  // namespace kelvane
