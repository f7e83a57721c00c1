// Trust in a catalog: it must match the pointer that names it (serial floor, SHA-256 digest) and
// carry a valid ECDSA P-256 signature by a key of the program's own table; only then is it read
// and its content checked.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>

#include "langpack_catalog.h"

namespace kelvane {

struct LangPackVerifyError {
  enum class Kind {
    unknownSchema,
    staleSerial,
    unknownKey,
    serialMismatch,
    malformed,
    catalogHashMismatch,
    badSignatureEncoding,
    signatureInvalid
  };
  Kind kind = Kind::malformed;
  // unknownSchema: the schema; staleSerial: got, accepted; serialMismatch: pointer, catalog.
  int64_t first = 0;
  int64_t second = 0;
  QString text;  // unknownKey: the key identifier; malformed: the message
  bool operator==(const LangPackVerifyError&) const = default;

  static LangPackVerifyError unknownSchema(int64_t schema) { return {Kind::unknownSchema, schema, 0, {}}; }
  static LangPackVerifyError staleSerial(int64_t got, int64_t accepted) {
    return {Kind::staleSerial, got, accepted, {}};
  }
  static LangPackVerifyError unknownKey(QString id) { return {Kind::unknownKey, 0, 0, std::move(id)}; }
  static LangPackVerifyError serialMismatch(int64_t pointer, int64_t catalog) {
    return {Kind::serialMismatch, pointer, catalog, {}};
  }
  static LangPackVerifyError malformed(QString message) { return {Kind::malformed, 0, 0, std::move(message)}; }
  static LangPackVerifyError of(Kind kind) { return {kind, 0, 0, {}}; }

  QString description() const;
};

// Key identifier -> standard base64 of a DER SubjectPublicKeyInfo of a P-256 public key.
using LangPackSigningKeys = std::map<QString, QString>;

// The program's table: "lp-2026-1" with the key the build was given (KELVANE_LANGPACK_PUBLIC_KEY);
// empty when the build has none, so that every catalog then fails with unknownKey.
const LangPackSigningKeys& catalogSigningKeys();

std::expected<LangPackPointer, LangPackVerifyError> decodeLangPackPointer(const QByteArray& bytes);

// The steps in order, the first failure answering: serial floor, digest, key, signature encoding,
// signature, reading, schema, serial, ranks.
std::expected<LangPackCatalog, LangPackVerifyError> verifyCatalog(
    const QByteArray& catalogBytes, const LangPackPointer& pointer, std::optional<int64_t> lastAcceptedSerial,
    const LangPackSigningKeys& keys = catalogSigningKeys());

// Standard base64 with padding and nothing ignored (no blanks, no line breaks); none otherwise.
std::optional<QByteArray> strictBase64(const QString& text);

}  // namespace kelvane
