// Helpers of the language-pack tests: running the independent tools (openssl, sha256sum, gzip,
// jq), a P-256 key pair made for the test, and catalogs signed with it.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <optional>

#include "langpack_verify.h"

namespace kelvane::test {

// External tools run through runTool(), which hands back their exit code and output, and the
// digest and signing helpers are built on it. TestSigningKey makes its key files on construction,
// signs with openssl, and converts signatures between DER and the raw 64-byte form;
// signedPointer() uses it to describe a catalog. Failures come back as values, an exit code of -1,
// empty bytes or false, so a test has to check them, and ok() before it uses a key.
struct ToolRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

// Runs a tool to its end (at most a minute), `input` on its standard input.
inline ToolRun runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(60000)) return {};
  process.write(input);
  // Closing the input sends the end of file once the written bytes are out. Tools that read
  // standard input, such as sha256sum without arguments, would otherwise wait until the timeout.
  process.closeWriteChannel();
  if (!process.waitForFinished(60000)) {
    process.kill();
    // Waiting after the kill lets the process end before the QProcess is destroyed. The partial
    // output is dropped, so a timeout looks the same as a tool that never started.
    process.waitForFinished();
    return {};
  }
  // A crashed tool has no meaningful exit code, so it gets -1, but its output is kept for the
  // failure message.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
          process.readAllStandardError()};
}

// A file that cannot be opened and an empty one both read as empty bytes; where the difference
// matters, check for existence too.
inline QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// sha256sum's digest of a file.
inline QString sha256sum(const QString& path) {
  // sha256sum prints the digest, then the file name; the digest is the first 64 characters.
  const ToolRun run = runTool(QStringLiteral("sha256sum"), {path});
  return QString::fromLatin1(run.out.left(64));
}

// A P-256 key pair made by openssl for this test, in a folder of its own.
class TestSigningKey {
 public:
  TestSigningKey() {
    privatePem_ = folder_.filePath(QStringLiteral("key.pem"));
    publicPem_ = folder_.filePath(QStringLiteral("public.pem"));
    ok_ = runTool(QStringLiteral("openssl"),
                  {QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"),
                   QStringLiteral("-genkey"), QStringLiteral("-noout"), QStringLiteral("-out"), privatePem_})
              .exitCode == 0;
    ok_ = ok_ && runTool(QStringLiteral("openssl"), {QStringLiteral("ec"), QStringLiteral("-in"), privatePem_,
                                                     QStringLiteral("-pubout"), QStringLiteral("-out"), publicPem_})
                         .exitCode == 0;
    // Without -out, openssl writes the DER public key to standard output, and its base64 form is
    // what table() hands out.
    const ToolRun der = runTool(QStringLiteral("openssl"),
                                {QStringLiteral("ec"), QStringLiteral("-in"), privatePem_, QStringLiteral("-pubout"),
                                 QStringLiteral("-outform"), QStringLiteral("DER")});
    ok_ = ok_ && der.exitCode == 0 && !der.out.isEmpty();
    publicBase64_ = QString::fromLatin1(der.out.toBase64());
  }

  bool ok() const { return ok_; }
  const QString& privatePem() const { return privatePem_; }
  const QString& publicPem() const { return publicPem_; }
  // The default id is the key_id that signedPointer() writes. With another id the table has no
  // entry for such a pointer.
  LangPackSigningKeys table(const QString& id = QStringLiteral("lp-2026-1")) const { return {{id, publicBase64_}}; }
  const QString& publicBase64() const { return publicBase64_; }

  // The DER signature openssl makes over `message`.
  QByteArray signDer(const QByteArray& message) const {
    // The same file is overwritten by the next call, so although const, signDer() must not run
    // twice at once on one key.
    const QString file = folder_.filePath(QStringLiteral("message"));
    writeAll(file, message);
    return runTool(QStringLiteral("openssl"),
                   {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"), privatePem_, file})
        .out;
  }
  // Whether openssl accepts the DER signature over `message` with the public key.
  bool opensslVerifies(const QByteArray& message, const QByteArray& derSignature) const {
    const QString file = folder_.filePath(QStringLiteral("checked"));
    const QString signature = folder_.filePath(QStringLiteral("checked.sig"));
    writeAll(file, message);
    writeAll(signature, derSignature);
    return runTool(QStringLiteral("openssl"),
                   {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"), publicPem_,
                    QStringLiteral("-signature"), signature, file})
               .exitCode == 0;
  }

  // r ‖ s of a DER signature, and back.
  static QByteArray rawOf(const QByteArray& der) {
    // d2i_ECDSA_SIG moves the pointer it is given past what it read, so it gets a copy.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, der.size());
    if (!signature) return {};
    QByteArray raw(64, '\0');
    // DER drops leading zero bytes, so each number is padded on the left to 32. An r of 31 bytes
    // gets one zero in front, and s still starts at offset 32.
    BN_bn2binpad(ECDSA_SIG_get0_r(signature), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(signature), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(signature);
    return raw;
  }
  // `raw` must hold 64 bytes: 32 are read from the start and 32 from offset 32, with no check of
  // the length.
  static QByteArray derOf(const QByteArray& raw) {
    ECDSA_SIG* signature = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers, so freeing the signature frees them too; freeing
    // them separately would be a double free.
    ECDSA_SIG_set0(signature, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()) + 32, 32, nullptr));
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself. The QByteArray copies it, and
    // after that it has to be released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(signature, &der);
    ECDSA_SIG_free(signature);
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return out;
  }

 private:
  // The folder and the key files in it go away with this object, so the paths from privatePem()
  // and publicPem() are of use only while it lives.
  QTemporaryDir folder_;
  QString privatePem_;
  QString publicPem_;
  QString publicBase64_;
  bool ok_ = false;
};

// A pointer over `catalog`, signed with `key`, as JSON fields.
inline QJsonObject signedPointer(const TestSigningKey& key, const QByteArray& catalog, qint64 serial) {
  const QByteArray raw = TestSigningKey::rawOf(key.signDer(catalog));
  // The hash and the signature cover the exact bytes of `catalog`, so a test must serve those
  // bytes unchanged; formatting the JSON again breaks both. Serial 42 gives the path
  // catalogs/42.json.
  return QJsonObject{{QStringLiteral("schema"), 1},
                     {QStringLiteral("serial"), serial},
                     {QStringLiteral("catalog"), QStringLiteral("catalogs/%1.json").arg(serial)},
                     {QStringLiteral("catalog_sha256"),
                      QString::fromLatin1(QCryptographicHash::hash(catalog, QCryptographicHash::Sha256).toHex())},
                     {QStringLiteral("catalog_sig"), QString::fromLatin1(raw.toBase64())},
                     {QStringLiteral("key_id"), QStringLiteral("lp-2026-1")},
                     {QStringLiteral("file_bases"), QJsonArray{QStringLiteral("https://packs.example/v1/")}}};
}

inline QByteArray toJson(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

}  // namespace kelvane::test
