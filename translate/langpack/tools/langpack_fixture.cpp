// langpack-fixture: language packs for tests and shows, made from model folders.
//   langpack-fixture --key KEY.pem --out FOLDER [--serial N] [--key-id ID] [--file-base URL]...
//                    [--rename-direction FROM=TO] [--revoke BUILD]... MODEL-FOLDER...
// Each model folder is named by its direction ("en-de", "zh-Hans-en") and holds installed model
// files ("model.intgemm.alphas.bin", "vocab.spm", ...). Every file is gzipped into
// FOLDER/packs/<direction>/<name>.gz; the catalog (one build per direction, languages taken from
// the directions) goes to FOLDER/catalogs/<serial>.json and the pointer, signed with the P-256
// private key in KEY.pem, to FOLDER/latest.json. --rename-direction writes another identifier
// into the catalog, to make hostile catalogs. --revoke lists a build id under "revoked_builds"
// (builds are named "1.0.0+fx<serial>"). The key's public half is written to
// FOLDER/public-key.b64 (base64 DER), the form the program's key table takes.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <optional>

#include "langpack_catalog.h"
#include "langpack_installer.h"
#include "leak_check.h"

using namespace kelvane;

namespace {

// Prints to stderr and gives back 1, so that main can report an error and take its exit status in
// one statement, `return fail(...)`.
int fail(const QString& message) {
  std::fprintf(stderr, "langpack-fixture: %s\n", qPrintable(message));
  return 1;
}

// Compresses the whole buffer in one deflate call. The result is none when zlib can't be set up or
// the stream doesn't reach its end, so a caller never gets a partial archive.
std::optional<QByteArray> gzip(const QByteArray& raw) {
  z_stream stream{};
  // Window bits 31 are 15 + 16: the full 32 KiB window, with a gzip header and trailer instead of
  // the zlib wrapper.
  if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // deflateBound gives the worst-case size for these settings, which lets a single Z_FINISH call
  // complete without a loop that grows the buffer.
  QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(raw.size()))) + 64, '\0');
  // zlib declares its input pointer without const, but deflate only reads from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(static_cast<qsizetype>(stream.total_out));
  deflateEnd(&stream);
  // Z_FINISH answers Z_STREAM_END only once all input and the trailer are written; any other
  // status means the output is incomplete.
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

QString sha256(const QByteArray& bytes) {
  return hexDigest(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// Makes the parent folders first and replaces an existing file. A folder that could not be made
// shows up as a failed open, and a short write counts as failure too.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The raw r ‖ s signature of `message` (ECDSA P-256 over SHA-256).
std::optional<QByteArray> signRaw(EVP_PKEY* key, const QByteArray& message) {
  // OpenSSL produces the signature as DER, so this signs first and then unpacks the two integers
  // into fixed 32-byte halves.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  QByteArray der;
  // With a null buffer, EVP_DigestSign only reports the largest size the signature can have. The
  // && chain stops at the first step that fails, so nothing runs on a null context.
  bool ok = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.constData()),
                           static_cast<size_t>(message.size())) == 1;
  if (ok) {
    der.resize(static_cast<qsizetype>(length));
    ok = EVP_DigestSign(context, reinterpret_cast<unsigned char*>(der.data()), &length,
                        reinterpret_cast<const unsigned char*>(message.constData()),
                        static_cast<size_t>(message.size())) == 1;
    // The second call stores the real length. DER integers vary in size, so the result can be
    // shorter than the size asked for above and the spare bytes must go.
    der.resize(static_cast<qsizetype>(length));
  }
  EVP_MD_CTX_free(context);
  if (!ok) return std::nullopt;
  // d2i_ECDSA_SIG moves the pointer it is given past what it read, hence a separate cursor.
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, der.size());
  if (!signature) return std::nullopt;
  QByteArray raw(64, '\0');
  // BN_bn2binpad pads on the left with zeros, so a 31-byte r still fills bytes 0 to 31 and s
  // starts at byte 32. A number too large for 32 bytes, as a bigger curve gives, makes it fail and
  // the function returns none.
  const bool fits =
      BN_bn2binpad(ECDSA_SIG_get0_r(signature), reinterpret_cast<unsigned char*>(raw.data()), 32) == 32 &&
      BN_bn2binpad(ECDSA_SIG_get0_s(signature), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) == 32;
  // The get0 calls lend pointers owned by the signature, so it may be freed only after both
  // numbers are copied out.
  ECDSA_SIG_free(signature);
  if (!fits) return std::nullopt;
  return raw;
}

}  // namespace

// The key is loaded before anything is written, so a bad key leaves the output folder untouched.
// After that come the packs, the catalog, the pointer to it and the public key; a later failure
// leaves the files written so far in place.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QString keyFile, out, keyId = QStringLiteral("lp-2026-1");
  qint64 serial = 1;
  QStringList fileBases, folders, revoked;
  std::map<QString, QString> renames;
  const QStringList arguments = app.arguments().mid(1);
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    // An option given last without its value matches none of the branches that need one and ends
    // up as an unknown option.
    const bool hasValue = i + 1 < arguments.size();
    if (a == QStringLiteral("--key") && hasValue) {
      keyFile = arguments[++i];
    } else if (a == QStringLiteral("--out") && hasValue) {
      out = arguments[++i];
    } else if (a == QStringLiteral("--serial") && hasValue) {
      serial = arguments[++i].toLongLong();
    } else if (a == QStringLiteral("--key-id") && hasValue) {
      keyId = arguments[++i];
    } else if (a == QStringLiteral("--file-base") && hasValue) {
      fileBases << arguments[++i];
    } else if (a == QStringLiteral("--rename-direction") && hasValue) {
      const QString pair = arguments[++i];
      const qsizetype eq = pair.indexOf(QLatin1Char('='));
      // Rejects both a missing "=" (-1) and an empty FROM (0). The split is at the first "=", so
      // "en-de=en-xx" maps "en-de" to "en-xx".
      if (eq <= 0) return fail(QStringLiteral("--rename-direction takes FROM=TO"));
      renames[pair.left(eq)] = pair.mid(eq + 1);
    } else if (a == QStringLiteral("--revoke") && hasValue) {
      revoked << arguments[++i];
    } else if (!a.startsWith(QStringLiteral("--"))) {
      folders << a;
    } else {
      return fail(QStringLiteral("unknown option %1").arg(a));
    }
  }
  if (keyFile.isEmpty() || out.isEmpty() || folders.isEmpty())
    return fail(QStringLiteral(
        "usage: langpack-fixture --key KEY.pem --out FOLDER [--serial N] [--key-id ID] [--file-base URL]... "
        "[--rename-direction FROM=TO] [--revoke BUILD]... MODEL-FOLDER..."));

  FILE* pem = std::fopen(QFile::encodeName(keyFile).constData(), "r");
  if (!pem) return fail(QStringLiteral("cannot read %1").arg(keyFile));
  // With no callback and no user data, OpenSSL asks for the passphrase on the terminal if the key
  // is encrypted.
  EVP_PKEY* key = PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr);
  std::fclose(pem);
  if (!key) return fail(QStringLiteral("%1 holds no private key").arg(keyFile));

  QJsonObject directions;
  // Catalog ids grouped by their language other than English. The map is ordered, so the languages
  // come out sorted by code whatever the order of the folders.
  std::map<QString, QStringList> languageDirections;
  for (const QString& folder : folders) {
    // The last path component is the direction: "models/en-de" gives "en-de". QFileInfo gives an
    // empty name for a path that ends in a slash, so folders are named without one.
    const QString direction = QFileInfo(folder).fileName();
    QJsonArray files;
    for (const auto& [role, name] : modelFileNames()) {
      QFile model(folder + QLatin1Char('/') + name);
      // A folder need not hold every role; only one with none of the files is refused, after the
      // loop.
      if (!model.exists()) continue;
      if (!model.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read %1").arg(model.fileName()));
      const QByteArray raw = model.readAll();
      const std::optional<QByteArray> packed = gzip(raw);
      if (!packed) return fail(QStringLiteral("cannot compress %1").arg(model.fileName()));
      const QString path = QStringLiteral("packs/%1/%2.gz").arg(direction, name);
      if (!writeFile(out + QLatin1Char('/') + path, *packed)) return fail(QStringLiteral("cannot write %1").arg(path));
      // Size and digest are recorded twice, for the raw file and for its gzip form. The pack's
      // path is relative to the packs folder: "packs/en-de/vocab.spm.gz" becomes
      // "en-de/vocab.spm.gz".
      files.append(QJsonObject{
          {QStringLiteral("role"), role},
          {QStringLiteral("upstream_name"), name},
          {QStringLiteral("size"), raw.size()},
          {QStringLiteral("sha256"), sha256(raw)},
          {QStringLiteral("pack"), QJsonObject{{QStringLiteral("compression"), QStringLiteral("gzip")},
                                               {QStringLiteral("path"), path.mid(QStringLiteral("packs/").size())},
                                               {QStringLiteral("size"), packed->size()},
                                               {QStringLiteral("sha256"), sha256(*packed)}}}});
    }
    if (files.isEmpty()) return fail(QStringLiteral("%1 holds no model files").arg(folder));
    // Renaming changes only the id in the catalog; the packs stay under the folder's own
    // direction. The contains check keeps operator[] from adding an empty entry.
    const QString id = renames.contains(direction) ? renames[direction] : direction;
    // The build id depends on the serial alone (7 gives "1.0.0+fx7"), so all directions of one run
    // share it and revoking it names them all.
    directions.insert(id, QJsonArray{QJsonObject{{QStringLiteral("build"), QStringLiteral("1.0.0+fx%1").arg(serial)},
                                                 {QStringLiteral("upstream_version"), QStringLiteral("1.0.0")},
                                                 {QStringLiteral("format"), QStringLiteral("bergamot-intgemm8-alphas")},
                                                 {QStringLiteral("min_abi"), 1},
                                                 {QStringLiteral("platforms"), QJsonArray{QStringLiteral("linux-x64")}},
                                                 {QStringLiteral("files"), files}}});
    // English must be one side of the direction: "en-de" loses its first three characters and
    // gives "de", "zh-Hans-en" its last three and gives "zh-Hans". A renamed direction is still
    // listed under the language of its folder.
    const QString code = direction.startsWith(QStringLiteral("en-")) ? direction.mid(3) : direction.chopped(3);
    languageDirections[code] << id;
  }
  QJsonArray languages;
  for (const auto& [code, ids] : languageDirections)
    languages.append(QJsonObject{{QStringLiteral("code"), code},
                                 {QStringLiteral("name_en"), code},
                                 {QStringLiteral("directions"), QJsonArray::fromStringList(ids)}});
  QJsonObject catalogObject{{QStringLiteral("schema"), 1},
                            {QStringLiteral("serial"), serial},
                            {QStringLiteral("created_at"), QStringLiteral("2026-12-01T00:00:00Z")},
                            {QStringLiteral("languages"), languages},
                            {QStringLiteral("directions"), directions}};
  if (!revoked.isEmpty()) catalogObject.insert(QStringLiteral("revoked_builds"), QJsonArray::fromStringList(revoked));
  // Serialised once. The same bytes are written, signed and hashed; formatting them anew for one
  // of these steps could break the match.
  const QByteArray catalog = QJsonDocument(catalogObject).toJson(QJsonDocument::Indented);
  const QString catalogPath = QStringLiteral("catalogs/%1.json").arg(serial);
  if (!writeFile(out + QLatin1Char('/') + catalogPath, catalog))
    return fail(QStringLiteral("cannot write the catalog"));

  const std::optional<QByteArray> signature = signRaw(key, catalog);
  if (!signature) return fail(QStringLiteral("cannot sign with %1 (a P-256 key is needed)").arg(keyFile));
  const QJsonObject pointer{{QStringLiteral("schema"), 1},
                            {QStringLiteral("serial"), serial},
                            {QStringLiteral("catalog"), catalogPath},
                            {QStringLiteral("catalog_sha256"), sha256(catalog)},
                            {QStringLiteral("catalog_sig"), QString::fromLatin1(signature->toBase64())},
                            {QStringLiteral("key_id"), keyId},
                            {QStringLiteral("file_bases"), QJsonArray::fromStringList(fileBases)}};
  if (!writeFile(out + QStringLiteral("/latest.json"), QJsonDocument(pointer).toJson(QJsonDocument::Indented)))
    return fail(QStringLiteral("cannot write the pointer"));

  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself, and it must be released with
  // OPENSSL_free. This is the last use of the key.
  const int length = i2d_PUBKEY(key, &der);
  EVP_PKEY_free(key);
  if (length <= 0) return fail(QStringLiteral("cannot encode the public key"));
  // toBase64 makes its own copy, so the DER buffer can be freed right after.
  const QByteArray publicKey = QByteArray(reinterpret_cast<const char*>(der), length).toBase64();
  OPENSSL_free(der);
  if (!writeFile(out + QStringLiteral("/public-key.b64"), publicKey + '\n'))
    return fail(QStringLiteral("cannot write the public key"));
  std::printf("%s\n", qPrintable(out + QStringLiteral("/latest.json")));
  return 0;
}
