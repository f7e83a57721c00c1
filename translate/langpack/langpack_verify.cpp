/*
 * Checks a downloaded catalog against its pointer and a signing key, and returns either the parsed
 * catalog or an error that can describe itself. A pointer is decoded first and then passed to
 * verifyCatalog with the catalog bytes. Those bytes are hashed and signature-checked exactly as
 * received, and parsing starts only after both succeed. Key and signature texts both pass through
 * strictBase64 before the OpenSSL helpers turn them into a key object and a DER signature. The
 * only shared state is the key table, built once on first use.
 */
#include "langpack_verify.h"

#include <QCryptographicHash>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "l10n.h"
#include "langpack_installer.h"

namespace kelvane {

QString LangPackVerifyError::description() const {
  using l10n::localizedString;
  switch (kind) {
    case Kind::unknownSchema:
      return localizedString(QStringLiteral("desktop.langpack.errUnknownSchema"), {QString::number(first)});
    case Kind::staleSerial:
      return localizedString(QStringLiteral("desktop.langpack.errStaleSerial"),
                             {QString::number(first), QString::number(second)});
    case Kind::unknownKey: return localizedString(QStringLiteral("desktop.langpack.errUnknownKey"), {text});
    // The numbers are swapped on purpose: the catalog's serial fills the first placeholder and the
    // pointer's the second.
    case Kind::serialMismatch:
      return localizedString(QStringLiteral("desktop.langpack.errSerialMismatch"),
                             {QString::number(second), QString::number(first)});
    case Kind::malformed: return localizedString(QStringLiteral("desktop.langpack.errMalformed"), {text});
    case Kind::catalogHashMismatch: return localizedString(QStringLiteral("desktop.langpack.errCatalogHash"));
    case Kind::badSignatureEncoding: return localizedString(QStringLiteral("desktop.langpack.errSignatureEncoding"));
    case Kind::signatureInvalid: return localizedString(QStringLiteral("desktop.langpack.errSignatureInvalid"));
  }
  return {};
}

const LangPackSigningKeys& catalogSigningKeys() {
  // A function-local static is initialized once, even with concurrent first calls, and the
  // returned reference stays valid for later callers.
  static const LangPackSigningKeys keys = [] {
    LangPackSigningKeys table;
    // Trimming matters because strictBase64 refuses blanks and line breaks, so a stray newline
    // around the key would make it unusable.
    const QString key = QStringLiteral(KELVANE_LANGPACK_PUBLIC_KEY).trimmed();
    if (!key.isEmpty()) table.emplace(QStringLiteral("lp-2026-1"), key);
    return table;
  }();
  return keys;
}

// Accepts one spelling per byte string. "QQ==" gives the single byte 0x41; "QR==" decodes to the
// same byte but encodes back as "QQ==", so it is refused. Empty text passes as empty bytes, and
// callers must check the length they need.
std::optional<QByteArray> strictBase64(const QString& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  qsizetype padding = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    const bool alphabet =
        (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
    if (c == u'=') {
      ++padding;
    } else if (!alphabet || padding > 0) {
      return std::nullopt;  // a foreign character, or data after padding
    }
  }
  // The length test alone would let "A===" through.
  if (padding > 2) return std::nullopt;
  // The loop has admitted only ASCII by now, so toLatin1 loses nothing.
  const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  // Unused bits of the last character must be zero, so that one text means one byte string.
  if (decoded.decoded.toBase64() != text.toLatin1()) return std::nullopt;
  return decoded.decoded;
}

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The P-256 public key of a DER SubjectPublicKeyInfo; none for any other key or encoding.
Pkey p256PublicKey(const QByteArray& der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
  // d2i_PUBKEY moves the cursor past what it consumed, so the start is kept separately. A cursor
  // short of the end means trailing bytes, and the key is refused.
  const unsigned char* cursor = data;
  Pkey key(d2i_PUBKEY(nullptr, &cursor, der.size()));
  if (!key || cursor != data + der.size() || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
  char group[64] = {};
  size_t length = 0;
  // The type "EC" covers many curves, so the group name is compared too; prime256v1 is OpenSSL's
  // name for P-256.
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
    return nullptr;
  if (QByteArray(group, static_cast<qsizetype>(length)) != "prime256v1") return nullptr;
  return key;
}

// r ‖ s (32 bytes each, big-endian) as the DER signature the verifier takes; none when either is
// zero.
std::optional<QByteArray> derSignature(const QByteArray& raw) {
  // The fixed length is what makes the split at byte 32 valid and both 32-byte reads stay in
  // bounds.
  if (raw.size() != 64) return std::nullopt;
  ECDSA_SIG* signature = ECDSA_SIG_new();
  if (!signature) return std::nullopt;
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()) + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s when it succeeds. It stands last in the condition,
  // so this branch runs only while both still belong to this function and must be freed here;
  // BN_free accepts null.
  if (!r || !s || BN_is_zero(r) || BN_is_zero(s) || ECDSA_SIG_set0(signature, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(signature);
    return std::nullopt;
  }
  // A null pointer makes i2d_ECDSA_SIG allocate the output, which is copied and then released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(signature, &der);
  ECDSA_SIG_free(signature);
  if (length <= 0) return std::nullopt;
  QByteArray out(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  return out;
}

// Takes the message itself, not its digest, since the verify context does the SHA-256. Results are
// compared with 1 because OpenSSL can report errors as negative values, which would count as true.
bool verifies(EVP_PKEY* key, const QByteArray& derSig, const QByteArray& message) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return false;
  bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(
                context, reinterpret_cast<const unsigned char*>(derSig.constData()), static_cast<size_t>(derSig.size()),
                reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size())) == 1;
  EVP_MD_CTX_free(context);
  return ok;
}

}  // namespace

std::expected<LangPackPointer, LangPackVerifyError> decodeLangPackPointer(const QByteArray& bytes) {
  auto pointer = readLangPackPointer(bytes);
  if (!pointer)
    return std::unexpected(LangPackVerifyError::malformed(
        l10n::localizedString(QStringLiteral("desktop.langpack.malformedPointer"), {pointer.error()})));
  // Schema 1 is the only one understood; any other number is reported back in the error.
  if (pointer->schema != 1) return std::unexpected(LangPackVerifyError::unknownSchema(pointer->schema));
  return *pointer;
}

std::expected<LangPackCatalog, LangPackVerifyError> verifyCatalog(const QByteArray& catalogBytes,
                                                                  const LangPackPointer& pointer,
                                                                  std::optional<int64_t> lastAcceptedSerial,
                                                                  const LangPackSigningKeys& keys) {
  using Kind = LangPackVerifyError::Kind;
  // Only a lower serial is stale. After 42 was accepted, 41 fails and 42 passes again; with no
  // accepted serial there is no floor.
  if (lastAcceptedSerial && pointer.serial < *lastAcceptedSerial)
    return std::unexpected(LangPackVerifyError::staleSerial(pointer.serial, *lastAcceptedSerial));

  const QByteArray digest = QCryptographicHash::hash(catalogBytes, QCryptographicHash::Sha256);
  // Lower-casing the pointer's digest lets it be written in either letter case.
  if (hexDigest(digest) != pointer.catalogSha256.toLower())
    return std::unexpected(LangPackVerifyError::of(Kind::catalogHashMismatch));

  const auto entry = keys.find(pointer.keyId);
  Pkey key;
  if (entry != keys.end())
    if (const auto der = strictBase64(entry->second)) key = p256PublicKey(*der);
  // An absent identifier, a key that is not strict base64 and a key that is not P-256 all end here
  // as unknownKey.
  if (!key) return std::unexpected(LangPackVerifyError::unknownKey(pointer.keyId));

  std::optional<QByteArray> derSig;
  if (const auto raw = strictBase64(pointer.catalogSig)) derSig = derSignature(*raw);
  // Bad base64, a length other than 64 bytes and a zero r or s all count as encoding errors, apart
  // from a well-formed signature that does not match.
  if (!derSig) return std::unexpected(LangPackVerifyError::of(Kind::badSignatureEncoding));

  if (!verifies(key.get(), *derSig, catalogBytes))
    return std::unexpected(LangPackVerifyError::of(Kind::signatureInvalid));

  auto catalog = readLangPackCatalog(catalogBytes);
  if (!catalog)
    return std::unexpected(LangPackVerifyError::malformed(
        l10n::localizedString(QStringLiteral("desktop.langpack.malformedCatalog"), {catalog.error()})));
  if (catalog->schema != 1) return std::unexpected(LangPackVerifyError::unknownSchema(catalog->schema));
  // The floor was tested on the pointer's serial, while the signature covers the catalog.
  // Requiring both serials to be equal extends the floor to the signed content.
  if (catalog->serial != pointer.serial)
    return std::unexpected(LangPackVerifyError::serialMismatch(pointer.serial, catalog->serial));
  // A language may leave its rank out, but a given rank must be at least 1; the error names the
  // language and the rank.
  for (const LangPackCatalog::Language& language : catalog->languages)
    if (language.rank && *language.rank < 1)
      return std::unexpected(LangPackVerifyError::malformed(l10n::localizedString(
          QStringLiteral("desktop.langpack.malformedRank"), {language.code, QString::number(*language.rank)})));
  return std::move(*catalog);
}

}  // namespace kelvane
