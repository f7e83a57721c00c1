/*
 * Checks a downloaded package and unpacks it, with failures returned as text for the caller.
 * Verification loads the whole file, tests its Ed25519 signature, then compares one SHA-256 digest
 * with up to two expected values. Unpacking creates a fresh folder and copies entries from a
 * libarchive reader to a libarchive disk writer; a failure part-way removes the folder again. The
 * two public functions share no state and unpacking does not check the signature, so a caller has
 * to verify a package before unpacking it.
 */
#include "update_package.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>

namespace kelvane {

namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Whole parts between slashes are compared, so "a/../b" is refused while "a/..b" passes. Empty and
// "." parts pass too, which admits the usual "./bin/x" and a folder name ending in a slash.
bool hasUnsafePath(const QString& path) {
  if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return true;
  for (const QStringView part : QStringView(path).split(QLatin1Char('/')))
    if (part == QLatin1String("..")) return true;
  return false;
}

std::expected<void, QString> extract(const QString& packagePath, const QString& folder) {
  ReadArchive reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), QFile::encodeName(packagePath).constData(), 1 << 16) != ARCHIVE_OK)
    return std::unexpected(QStringLiteral("cannot open the package: ") +
                           QString::fromUtf8(archive_error_string(reader.get())));
  WriteArchive writer(archive_write_disk_new(), &archive_write_free);
  // The secure flags refuse links on the way and ".." on their own; absolute entry paths are refused
  // below, before the staging folder (an absolute path) is put in front of every entry.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE);
  // The slash lets entry names be appended as they are: folder "/tmp/s" and entry "bin/x" give
  // "/tmp/s/bin/x".
  const QByteArray base = QFile::encodeName(folder) + '/';
  archive_entry* entry = nullptr;
  int count = 0;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN also counts as damage here, so an archive that libarchive could read with
    // reservations is refused.
    if (status != ARCHIVE_OK)
      return std::unexpected(QStringLiteral("damaged package: ") +
                             QString::fromUtf8(archive_error_string(reader.get())));
    // A missing name becomes an empty path, which hasUnsafePath() refuses; past that test rawPath
    // is not null and can be appended to base.
    const char* rawPath = archive_entry_pathname(entry);
    const QString path = rawPath ? QString::fromUtf8(rawPath) : QString();
    const mode_t type = archive_entry_filetype(entry);
    if (hasUnsafePath(path)) return std::unexpected(QStringLiteral("unsafe path in the package: ") + path);
    // The link fields are tested apart from the type because a hard-link entry can still report
    // itself as a regular file.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
      return std::unexpected(QStringLiteral("package entry is neither a file nor a folder: ") + path);
    // Owner-only bits at most as wide as the entry's; no set-id bits.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    // The raw bytes are used, not the decoded text, so the name on disk matches the archive byte
    // for byte.
    archive_entry_set_pathname(entry, (base + rawPath).constData());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return std::unexpected(QStringLiteral("cannot unpack ") + path + QStringLiteral(": ") +
                             QString::fromUtf8(archive_error_string(writer.get())));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        // The block points into the reader's own buffer and is valid only until the next read. Its
        // offset is passed on so that gaps in sparse files stay in place.
        const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK)
          return std::unexpected(QStringLiteral("damaged package: ") +
                                 QString::fromUtf8(archive_error_string(reader.get())));
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
          return std::unexpected(QStringLiteral("cannot write ") + path);
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return std::unexpected(QStringLiteral("cannot write ") + path);
    ++count;
  }
  // Closing applies work put off until the end, such as folder permissions. The smart pointer
  // would close the writer as well, but its result would be lost.
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return std::unexpected(QStringLiteral("cannot finish unpacking"));
  // An archive without entries reads without error, so it has to be refused by count.
  if (count == 0) return std::unexpected(QStringLiteral("empty package"));
  return {};
}

}  // namespace

QByteArray builtInUpdatePublicKey() { return QByteArray::fromBase64(QByteArrayLiteral(KELVANE_UPDATE_PUBLIC_KEY)); }

std::expected<void, QString> verifyUpdatePackage(const QString& packagePath, const QByteArray& signature,
                                                 const QByteArray& publicKey, const QString& itemSha256,
                                                 const QString& manifestSha256) {
  // Both lengths are fixed by Ed25519, and the OpenSSL calls below pass 32 and 64 as constants, so
  // shorter buffers must not get past these tests.
  if (publicKey.size() != 32) return std::unexpected(QStringLiteral("no update public key in this build"));
  if (signature.size() != 64) return std::unexpected(QStringLiteral("no signature"));
  QFile file(packagePath);
  if (!file.open(QIODevice::ReadOnly)) return std::unexpected(QStringLiteral("cannot read the package"));
  // Signature and digest are computed over this one buffer, so both speak of the same content. The
  // cost is memory the size of the package.
  const QByteArray bytes = file.readAll();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(publicKey.constData()), 32),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing. OpenSSL offers it only as
  // a one-shot call, hence the whole message at once.
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return std::unexpected(QStringLiteral("cannot set up the signature check"));
  // Only 1 means a match; 0 and negative error codes both end as a bad signature.
  if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                       reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()) != 1)
    return std::unexpected(QStringLiteral("bad signature"));
  const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  if (digest.compare(itemSha256, Qt::CaseInsensitive) != 0)
    return std::unexpected(QStringLiteral("SHA-256 differs from the feed's"));
  // An empty manifest value skips this comparison, whereas an empty itemSha256 fails the one
  // above, since it can't equal 64 hex digits.
  if (!manifestSha256.isEmpty() && digest.compare(manifestSha256.trimmed(), Qt::CaseInsensitive) != 0)
    return std::unexpected(QStringLiteral("SHA-256 differs from the manifest's"));
  return {};
}

std::expected<void, QString> unpackUpdatePackage(const QString& packagePath, const QString& folder) {
  QDir dir(folder);
  // Refusing an existing folder means the clean-up below deletes only what this call created.
  if (dir.exists()) return std::unexpected(QStringLiteral("staging folder exists"));
  if (!QDir().mkpath(folder)) return std::unexpected(QStringLiteral("cannot create the staging folder"));
  auto result = extract(packagePath, folder);
  if (!result) dir.removeRecursively();
  return result;
}

}  // namespace kelvane
