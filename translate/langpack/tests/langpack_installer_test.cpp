// Pack digests against sha256sum, and gzip unpacking with its checks over fixtures made by
// `gzip -c`: good, cut short, a flipped CRC, not gzip, two members, and a pack that unpacks to far
// more than promised, stopped early.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "langpack_installer.h"
#include "langpack_testing.h"

namespace kelvane {
namespace {

using Kind = LangPackInstallError::Kind;
using test::readAll;
using test::runTool;
using test::writeAll;

// Feeds gzip files to gunzipVerify() and files of several sizes to sha256Hex(), and lets the gzip
// and sha256sum commands provide the fixtures and the expected digests, so the code is never
// measured against itself. Each test works in its own temporary folder, and the case tables reuse
// one output path, which makes every run replace the output of the run before.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// With -n the header carries no file name or time, so equal input gives equal output. The exit
// code is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
QByteArray gzipOf(const QByteArray& raw) {
  const test::ToolRun run = runTool(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")}, raw);
  EXPECT_EQ(run.exitCode, 0);
  return run.out;
}

// Bytes that do not compress to nothing: a few MiB so the unpacking runs over several pieces.
QByteArray sample(qsizetype size) {
  QByteArray bytes(size, '\0');
  uint32_t state = 12345;
  for (qsizetype i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, and the start value is fixed, so each
    // run gets the same bytes.
    state = state * 1103515245u + 12345u;
    // Takes the upper half, as the low bits of such a generator repeat quickly. The remainder 0 to
    // 16 maps to the letters a to q, about four bits of information per byte, so gzip gets the
    // data down to roughly half and no further.
    bytes[i] = static_cast<char>((state >> 16) % 17 + 'a');
  }
  return bytes;
}

TEST(LangPackInstaller, DigestsMatchSha256sum) {
  QTemporaryDir folder;
  const QString empty = folder.filePath(QStringLiteral("empty"));
  const QString big = folder.filePath(QStringLiteral("big"));
  ASSERT_TRUE(writeAll(empty, {}));
  // The 7 extra bytes make the length uneven, so reading in blocks ends with a short one.
  ASSERT_TRUE(writeAll(big, sample(3 * 1024 * 1024 + 7)));
  for (const QString& path : {empty, big}) {
    auto digest = sha256Hex(path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, test::sha256sum(path)) << path.toStdString();
  }
  const auto missing = sha256Hex(folder.filePath(QStringLiteral("gone.gz")));
  ASSERT_FALSE(missing);
  // The message names the file without its folder.
  EXPECT_EQ(missing.error().description(), QStringLiteral("读写失败：打不开 gone.gz"));
}

TEST(LangPackInstaller, UnpacksAndChecksSizeThenDigest) {
  QTemporaryDir folder;
  const QByteArray raw = sample(2 * 1024 * 1024 + 321);
  const QString packed = folder.filePath(QStringLiteral("model.gz"));
  ASSERT_TRUE(writeAll(packed, gzipOf(raw)));
  const QString rawPath = folder.filePath(QStringLiteral("raw"));
  ASSERT_TRUE(writeAll(rawPath, raw));
  const QString digest = test::sha256sum(rawPath);
  const QString out = folder.filePath(QStringLiteral("model.bin"));
  // At 5 MiB it is longer than the 2,097,473 bytes unpacked, so a tail left standing would change
  // the digest.
  ASSERT_TRUE(writeAll(out, QByteArray(5 * 1024 * 1024, 'z')));  // replaced, not appended to

  struct Case {
    const char* what;
    QString sha;
    // 0 switches the size check off; otherwise the unpacked length must match exactly, and a
    // promise one byte too high is refused.
    int64_t size;
    std::optional<Kind> expected;
  } cases[] = {
      {"exact", digest, raw.size(), std::nullopt},
      {"capital digest", digest.toUpper(), raw.size(), std::nullopt},
      {"size not checked", digest, 0, std::nullopt},
      {"one byte short promised", digest, raw.size() + 1, Kind::sizeMismatch},
      {"other digest", QString(64, QLatin1Char('0')), raw.size(), Kind::rawHashMismatch},
      {"both wrong: size first", QString(64, QLatin1Char('0')), raw.size() + 9, Kind::sizeMismatch},
  };
  for (const Case& c : cases) {
    const auto result = gunzipVerify(packed, out, c.sha, c.size);
    if (!c.expected) {
      EXPECT_TRUE(result) << c.what << ": " << result.error().description().toStdString();
      // The digest is taken from the file on disk, since a successful result alone would not show
      // what was written.
      EXPECT_EQ(test::sha256sum(out), digest) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().kind, *c.expected) << c.what;
    }
  }
  EXPECT_EQ(LangPackInstallError::of(Kind::sizeMismatch).description(), QStringLiteral("解压后大小不符"));
  EXPECT_EQ(LangPackInstallError::of(Kind::rawHashMismatch).description(), QStringLiteral("解压后 sha256 不符"));
}

TEST(LangPackInstaller, RefusesBrokenGzipAndReadsOnlyTheFirstMember) {
  QTemporaryDir folder;
  const QByteArray raw = sample(300000);
  const QByteArray good = gzipOf(raw);
  QByteArray flippedCrc = good;
  // A gzip member ends with eight bytes, four of CRC and four of length. This flips one bit in the
  // first CRC byte and leaves data and length intact, so only the CRC check can notice. Cutting
  // three bytes, as a case below does, leaves the CRC whole and one byte of the length.
  flippedCrc[flippedCrc.size() - 8] = static_cast<char>(flippedCrc[flippedCrc.size() - 8] ^ 0x01);
  const QString rawPath = folder.filePath(QStringLiteral("raw"));
  ASSERT_TRUE(writeAll(rawPath, raw));
  const QString digest = test::sha256sum(rawPath);

  struct Case {
    const char* what;
    QByteArray bytes;
    std::optional<int> status;  // none: unpacks
  } cases[] = {
      {"cut short", good.left(good.size() / 2), -3},
      {"cut inside the trailer", good.left(good.size() - 3), -3},
      {"flipped CRC", flippedCrc, -3},
      {"not gzip", "<html><body>502 Bad Gateway</body></html>", -3},
      {"empty file", QByteArray(), -3},
      {"two members", good + gzipOf("a second file"), std::nullopt},
  };
  for (const Case& c : cases) {
    const QString source = folder.filePath(QStringLiteral("in.gz"));
    ASSERT_TRUE(writeAll(source, c.bytes));
    // Digest and size are those of the first member in every case, so a refusal comes from the
    // gzip stream itself. For two members, success means the second added nothing to the output.
    const auto result = gunzipVerify(source, folder.filePath(QStringLiteral("out")), digest, raw.size());
    if (!c.status) {
      EXPECT_TRUE(result) << c.what << ": " << result.error().description().toStdString();
      continue;
    }
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), LangPackInstallError::gzip(*c.status)) << c.what;
  }
  EXPECT_EQ(LangPackInstallError::gzip(-3).description(), QStringLiteral("gzip 解压失败（-3）"));
}

TEST(LangPackInstaller, StopsAnOversizedPackBeforeItFillsTheDisk) {
  QTemporaryDir folder;
  // 256 MiB of zeros compress to a quarter of a megabyte; the catalog promises 4,000 bytes.
  const test::ToolRun bomb =
      runTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c 268435456 /dev/zero | gzip -c")});
  ASSERT_EQ(bomb.exitCode, 0);
  // Makes sure the fixture really is small, under 1,048,576 bytes, so that only unpacking it could
  // use up space.
  ASSERT_LT(bomb.out.size(), 1 << 20);
  const QString source = folder.filePath(QStringLiteral("bomb.gz"));
  ASSERT_TRUE(writeAll(source, bomb.out));
  const QString out = folder.filePath(QStringLiteral("out"));
  const auto result = gunzipVerify(source, out, QString(64, QLatin1Char('0')), 4000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::sizeMismatch);
  // Nothing past the first piece reached the disk.
  EXPECT_LE(QFileInfo(out).size(), 4000);

  // The target's folder does not exist, so the output cannot be opened. Size 0 keeps the size
  // check out of the way.
  const auto missingTarget =
      gunzipVerify(source, folder.filePath(QStringLiteral("no/such/folder/out")), QString(64, QLatin1Char('0')), 0);
  ASSERT_FALSE(missingTarget);
  EXPECT_EQ(missingTarget.error().description(), QStringLiteral("读写失败：写不了 out"));
}

}  // namespace
}  // namespace kelvane
