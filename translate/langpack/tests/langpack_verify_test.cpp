// Catalog verification with a P-256 key made for the test by openssl: the steps in their order,
// each failure with its text, the signature cross-checked with `openssl dgst -verify`.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "langpack_testing.h"
#include "langpack_verify.h"

namespace kelvane {
namespace {

using Kind = LangPackVerifyError::Kind;
using test::TestSigningKey;

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// The digest and the signature cover these exact bytes, the closing newline included. That newline
// is the only one in the text, and the CRLF case below relies on it. Serial 42 matches the default
// of pointerFor.
const QByteArray kCatalog =
    R"({"schema":1,"serial":42,"languages":[{"code":"de","directions":["de-en","en-de"],"rank":1}],"directions":{}})"
    "\n";

// The key pair is made on the first call and shared by the tests, so pointers signed here match
// key().table() throughout the run. ADD_FAILURE is used because an ASSERT macro cannot return from
// a function that yields a value; the calling test is marked as failed and goes on.
TestSigningKey& key() {
  static TestSigningKey made;
  if (!made.ok()) ADD_FAILURE() << "openssl could not make a P-256 key";
  return made;
}

// Signs the catalog and sends the pointer through JSON and the real decoder, so tests start from
// what the program would read. The serial is only the pointer's claim and may differ from the one
// inside the catalog. If decoding fails, the test is marked failed and an empty pointer is
// returned rather than dereferencing a missing value.
LangPackPointer pointerFor(const QByteArray& catalog, qint64 serial = 42) {
  auto pointer = decodeLangPackPointer(test::toJson(test::signedPointer(key(), catalog, serial)));
  EXPECT_TRUE(pointer);
  return pointer.value_or(LangPackPointer{});
}

TEST(LangPackVerify, AcceptsASignedCatalogExactlyWhenOpensslDoes) {
  const LangPackPointer pointer = pointerFor(kCatalog);
  auto catalog = verifyCatalog(kCatalog, pointer, std::nullopt, key().table());
  ASSERT_TRUE(catalog) << catalog.error().description().toStdString();
  EXPECT_EQ(catalog->serial, 42);
  EXPECT_EQ(catalog->languages.at(0).code, QStringLiteral("de"));
  // The decoded signature is 64 bytes, r in the first 32 and s in the last 32. The openssl command
  // expects the DER form instead, hence derOf before each cross-check.
  const QByteArray raw = *strictBase64(pointer.catalogSig);
  EXPECT_TRUE(key().opensslVerifies(kCatalog, TestSigningKey::derOf(raw)));

  // A signature over other bytes: openssl refuses it, and so do we.
  QByteArray other = kCatalog;
  other.replace("\"rank\":1", "\"rank\":2");
  LangPackPointer foreign = pointerFor(other);
  // Without the digest of kCatalog the check would stop at catalogHashMismatch; with it, the
  // signature is the only thing that does not fit.
  foreign.catalogSha256 = pointer.catalogSha256;
  EXPECT_FALSE(key().opensslVerifies(kCatalog, TestSigningKey::derOf(*strictBase64(foreign.catalogSig))));
  EXPECT_EQ(verifyCatalog(kCatalog, foreign, std::nullopt, key().table()).error(),
            LangPackVerifyError::of(Kind::signatureInvalid));
  // A flipped bit of s.
  QByteArray flipped = raw;
  // Index 63 is the last byte of s, and XOR with 1 turns over its lowest bit. The length stays 64,
  // so the failure comes from the signature check and not from the encoding check.
  flipped[63] = static_cast<char>(flipped[63] ^ 1);
  LangPackPointer tampered = pointer;
  tampered.catalogSig = QString::fromLatin1(flipped.toBase64());
  EXPECT_FALSE(key().opensslVerifies(kCatalog, TestSigningKey::derOf(flipped)));
  EXPECT_EQ(verifyCatalog(kCatalog, tampered, std::nullopt, key().table()).error(),
            LangPackVerifyError::of(Kind::signatureInvalid));
}

TEST(LangPackVerify, FailsAtTheFirstStepThatFailsWithItsText) {
  const LangPackPointer good = pointerFor(kCatalog);
  const QByteArray raw = *strictBase64(good.catalogSig);
  TestSigningKey otherKey;
  ASSERT_TRUE(otherKey.ok());
  // RSA and P-384 give well-formed public keys of the wrong kind. The shell reports the exit
  // status of the last command in the pipe, which has no key to read if the first one fails.
  const test::ToolRun rsa =
      test::runTool(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 2>/dev/null | "
                                    "openssl pkey -pubout -outform DER")});
  ASSERT_EQ(rsa.exitCode, 0);
  const test::ToolRun p384 = test::runTool(
      QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("openssl ecparam -name secp384r1 -genkey -noout | "
                                                                  "openssl ec -pubout -outform DER 2>/dev/null")});
  ASSERT_EQ(p384.exitCode, 0);

  struct Case {
    const char* what;
    // Each change edits fresh copies of the catalog, pointer, floor and key table, so a case
    // differs from the good input only by what it sets. In the stale case the pointer's 41 also
    // disagrees with the catalog's 42, so expecting staleSerial shows that the floor is compared
    // before the catalog's own serial.
    std::function<void(QByteArray& catalog, LangPackPointer& pointer, std::optional<int64_t>& floor,
                       LangPackSigningKeys& keys)>
        change;
    // A default-constructed error stands for success. The one case using it also sets the floor to
    // 42, equal to the pointer's serial, so a catalog of the same serial must still be accepted.
    LangPackVerifyError expected;
    const char* text;  // nullptr: not checked
  } cases[] = {
      {"stale serial", [](auto&, auto& p, auto& floor, auto&) { p.serial = 41, floor = 42; },
       LangPackVerifyError::staleSerial(41, 42), "目录序号回退（41 < 已接受 42）"},
      {"upper-case digest passes",
       [](auto&, auto& p, auto& floor, auto&) { p.catalogSha256 = p.catalogSha256.toUpper(), floor = 42; },
       LangPackVerifyError{}, nullptr},
      {"CRLF before the key is looked at",
       [](auto& c, auto& p, auto&, auto& keys) {
         // Adds one byte, so the digest no longer fits. The unknown key id and the emptied table
         // would fail as well; getting catalogHashMismatch proves the digest is compared first.
         c.replace("\n", "\r\n");
         p.keyId = QStringLiteral("nobody");
         keys.clear();
       },
       LangPackVerifyError::of(Kind::catalogHashMismatch), "目录 sha256 不符"},
      {"upper-case key id", [](auto&, auto& p, auto&, auto&) { p.keyId = QStringLiteral("LP-2026-1"); },
       LangPackVerifyError::unknownKey(QStringLiteral("LP-2026-1")), "未知签名公钥 LP-2026-1"},
      {"RSA key",
       [&](auto&, auto&, auto&, auto& keys) {
         // The key sits under the id the pointer names, so the lookup finds it and its type is
         // what gets refused. The error is the same as for an absent id.
         keys = {{QStringLiteral("lp-2026-1"), QString::fromLatin1(rsa.out.toBase64())}};
       },
       LangPackVerifyError::unknownKey(QStringLiteral("lp-2026-1")), nullptr},
      {"P-384 key",
       [&](auto&, auto&, auto&, auto& keys) {
         keys = {{QStringLiteral("lp-2026-1"), QString::fromLatin1(p384.out.toBase64())}};
       },
       LangPackVerifyError::unknownKey(QStringLiteral("lp-2026-1")), nullptr},
      {"key text not base64",
       [](auto&, auto&, auto&, auto& keys) {
         keys = {{QStringLiteral("lp-2026-1"), QStringLiteral("not base64!")}};
       },
       LangPackVerifyError::unknownKey(QStringLiteral("lp-2026-1")), nullptr},
      {"63 bytes", [&](auto&, auto& p, auto&, auto&) { p.catalogSig = QString::fromLatin1(raw.left(63).toBase64()); },
       LangPackVerifyError::of(Kind::badSignatureEncoding), "签名编码非法"},
      {"65 bytes", [&](auto&, auto& p, auto&, auto&) { p.catalogSig = QString::fromLatin1((raw + 'x').toBase64()); },
       LangPackVerifyError::of(Kind::badSignatureEncoding), nullptr},
      {"trailing newline", [](auto&, auto& p, auto&, auto&) { p.catalogSig += QLatin1Char('\n'); },
       LangPackVerifyError::of(Kind::badSignatureEncoding), nullptr},
      {"DER form",
       [&](auto&, auto& p, auto&, auto&) { p.catalogSig = QString::fromLatin1(TestSigningKey::derOf(raw).toBase64()); },
       LangPackVerifyError::of(Kind::badSignatureEncoding), nullptr},
      {"unpadded", [](auto&, auto& p, auto&, auto&) { p.catalogSig.chop(1); },
       LangPackVerifyError::of(Kind::badSignatureEncoding), nullptr},
      {"r is zero",
       [&](auto&, auto& p, auto&, auto&) {
         // Thirty-two zero bytes plus the original s keep the length at 64, so only the value of r
         // is wrong. It is reported as an encoding error, not as a failed signature.
         p.catalogSig = QString::fromLatin1((QByteArray(32, '\0') + raw.mid(32)).toBase64());
       },
       LangPackVerifyError::of(Kind::badSignatureEncoding), nullptr},
      {"signed by another key", [&](auto&, auto&, auto&, auto& keys) { keys = otherKey.table(); },
       LangPackVerifyError::of(Kind::signatureInvalid), "目录签名校验失败"},
  };
  for (Case& c : cases) {
    QByteArray catalog = kCatalog;
    LangPackPointer pointer = good;
    // Empty means no serial has been accepted yet, so there is nothing to compare the pointer's
    // serial with unless the case sets it.
    std::optional<int64_t> floor;
    LangPackSigningKeys keys = key().table();
    c.change(catalog, pointer, floor, keys);
    const auto result = verifyCatalog(catalog, pointer, floor, keys);
    if (c.expected == LangPackVerifyError{}) {
      EXPECT_TRUE(result) << c.what << ": " << result.error().description().toStdString();
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below read error(), which exists only when
    // verification failed.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what << ": " << result.error().description().toStdString();
    if (c.text) {
      EXPECT_EQ(result.error().description(), QString::fromUtf8(c.text)) << c.what;
    }
  }
}

TEST(LangPackVerify, TheBuiltInTableRefusesATestKeysCatalog) {
  // Without a key given to the build every catalog is signed by an unknown key; with one, a
  // catalog signed by the test's key does not verify.
  const auto result = verifyCatalog(kCatalog, pointerFor(kCatalog), std::nullopt);
  ASSERT_FALSE(result);
  // The second branch needs a built-in table with a usable key under lp-2026-1, the id the test
  // pointer carries; a table holding only other ids would give unknownKey.
  EXPECT_EQ(result.error(), catalogSigningKeys().empty() ? LangPackVerifyError::unknownKey(QStringLiteral("lp-2026-1"))
                                                         : LangPackVerifyError::of(Kind::signatureInvalid));
}

TEST(LangPackVerify, ChecksTheSignedContentAfterTheSignature) {
  struct Case {
    const char* what;
    QByteArray catalog;
    // Kept apart from the catalog's serial so that the first case can sign content of serial 43
    // under a pointer that says 42.
    qint64 pointerSerial;
    LangPackVerifyError::Kind kind;
    const char* text;
  } cases[] = {
      {"serial 43 under 42", R"({"schema":1,"serial":43,"languages":[],"directions":{}})", 42, Kind::serialMismatch,
       "目录序号与指针不一致（43 ≠ 42）"},
      {"schema 2", R"({"schema":2,"serial":42,"languages":[],"directions":{}})", 42, Kind::unknownSchema,
       "未知 schema 2"},
      {"missing directions", R"({"schema":1,"serial":42,"languages":[{"code":"ja"}],"directions":{}})", 42,
       Kind::malformed, nullptr},
      {"rank 0",
       R"({"schema":1,"serial":42,"languages":[{"code":"ko","directions":[]},{"code":"ja","directions":[],"rank":0}],"directions":{}})",
       42, Kind::malformed, "格式错误：languages[ja].rank = 0，须 ≥ 1"},
  };
  for (const Case& c : cases) {
    // Each catalog is signed as it stands, so digest and signature pass and the error can only
    // come from the content. In the rank case ko has no rank and is not complained of, while ja
    // with rank 0 is, and the message names it by code.
    const auto result = verifyCatalog(c.catalog, pointerFor(c.catalog, c.pointerSerial), std::nullopt, key().table());
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
    if (c.text) {
      EXPECT_EQ(result.error().description(), QString::fromUtf8(c.text)) << c.what;
    }
  }
  const QByteArray noDirections = R"({"schema":1,"serial":42,"languages":[{"code":"ja"}],"directions":{}})";
  // Only the start of the text is compared, since the rest is the decoder's own detail. The prefix
  // names the catalog, where a bad pointer has a prefix of its own.
  EXPECT_TRUE(verifyCatalog(noDirections, pointerFor(noDirections), std::nullopt, key().table())
                  .error()
                  .description()
                  .startsWith(QStringLiteral("格式错误：目录：")));
}

TEST(LangPackVerify, DecodesThePointerStrictly) {
  QJsonObject pointer = test::signedPointer(key(), kCatalog, 42);
  // Replaces the schema of an otherwise good pointer, so the version alone causes the refusal.
  pointer.insert(QStringLiteral("schema"), 2);
  const auto schema = decodeLangPackPointer(test::toJson(pointer));
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().description(), QStringLiteral("未知 schema 2"));
  const auto garbage = decodeLangPackPointer("<html>not json</html>");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, Kind::malformed);
  EXPECT_TRUE(garbage.error().description().startsWith(QStringLiteral("格式错误：指针：")))
      << garbage.error().description().toStdString();

  EXPECT_EQ(strictBase64(QStringLiteral("aGk=")), QByteArray("hi"));
  // In order: padding missing, a space inside, a trailing newline, unused bits set, a single
  // character that cannot fill a byte, data after the padding, and a character of the URL
  // alphabet. In "aGl=" the l is 37 (100101) where k is 36 (100100); the last two bits belong to
  // no byte, so a lenient decoder would read "hi" from both.
  for (const char* text : {"aGk", "aG k=", "aGk=\n", "aGl=", "a===", "aGk=aGk=", "aGk_"})
    EXPECT_FALSE(strictBase64(QString::fromLatin1(text))) << text;
}

}  // namespace
}  // namespace kelvane
