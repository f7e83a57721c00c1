// What the updater tests share: a GUI application over a temporary home, Ed25519 keys made in the
// test, signing, and update packages (tar.gz) written entry by entry, hostile ones included.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QString>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/sysmacros.h>
#include "file_environment.h"

#include <memory>
#include <vector>

#include "desktop_testing.h"
#include "fake_api_qt.h"

namespace kelvane::test {

// A const at namespace scope has internal linkage, so a source file that includes this header gets
// its own copy and evaluates the macro itself.
const bool kUpdateApplication = KELVANE_FILE_ENVIRONMENT(new ApplicationEnvironment<QGuiApplication>);

// An Ed25519 key pair made with OpenSSL.
class SigningKey {
 public:
  // Without a context, or when the set-up for key generation fails, `made` stays null and key_
  // holds nothing.
  SigningKey() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* made = nullptr;
    if (context && EVP_PKEY_keygen_init(context) == 1) EVP_PKEY_keygen(context, &made);
    EVP_PKEY_CTX_free(context);
    key_.reset(made);
  }
  QByteArray publicKey() const {
    // A raw Ed25519 public key is exactly 32 bytes. `size` goes in as the room available and comes
    // back as the bytes written.
    QByteArray raw(32, '\0');
    size_t size = 32;
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return raw;
  }
  QByteArray sign(const QByteArray& message) const {
    QByteArray signature(64, '\0');
    size_t size = 64;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument has to be null and the message has to
    // go through one EVP_DigestSign call instead of being fed in pieces.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.constData()), message.size());
    return signature;
  }
  // The public key as a PEM file, for `openssl pkeyutl -verify`.
  bool writePublicPem(const QString& path) const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(QFile::encodeName(path).constData(), "w"), &BIO_free);
    // BIO_new_file gives null when the file cannot be opened, and the method then returns false
    // without writing.
    return bio && PEM_write_bio_PUBKEY(bio.get(), key_.get()) == 1;
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
};

// An aggregate, so tests can write entries as brace lists. Fields left out keep their defaults: a
// regular file, empty, mode 0644.
struct PackageEntry {
  enum class Type { file, folder, symlink, hardlink, device, fifo };
  std::string path;
  Type type = Type::file;
  std::string content;  // file content, or link target
  int mode = 0644;
};

// A tar.gz of the entries, in order, exactly as given (paths are not cleaned).
inline QByteArray makePackage(const std::vector<PackageEntry>& entries) {
  // The archive goes into a fixed buffer of 4 MiB (1 << 22 = 4194304 bytes), which the compressed
  // result has to fit. `used` counts the bytes written so far.
  std::vector<char> buffer(1 << 22);
  size_t used = 0;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used);
  for (const PackageEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case PackageEntry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A tar header carries the size ahead of the data, so it must be set before the header is
        // written and must match the content written after it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case PackageEntry::Type::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case PackageEntry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case PackageEntry::Type::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A hard link is a regular file entry with a link target. It gets no size, because its
        // bytes belong to the entry it points at.
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case PackageEntry::Type::device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case PackageEntry::Type::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(writer.get(), entry);
    // Only regular files have a body. For links `content` is the target, which the header already
    // holds.
    if (e.type == PackageEntry::Type::file) archive_write_data(writer.get(), e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the gzip stream, so `used` is final only
  // after this call.
  archive_write_close(writer.get());
  return QByteArray(buffer.data(), static_cast<qsizetype>(used));
}

// A package whose bin/kelvane answers --self-check with `printed`, and records any other start's
// arguments into $KELVANE_STUB_RECORD.
inline QByteArray makeProgramPackage(const std::string& printed) {
  // `printed` lands between single quotes in the shell script, so it must not contain one itself.
  // Any other start appends the path it was started by and its arguments, as one line.
  const std::string script = "#!/bin/sh\nif [ \"$1\" = --self-check ]; then echo '" + printed +
                             "'; exit 0; fi\necho \"$0 $@\" >> \"${KELVANE_STUB_RECORD:-/dev/null}\"\n";
  return makePackage({{"bin", PackageEntry::Type::folder, "", 0755},
                      {"bin/kelvane", PackageEntry::Type::file, script, 0755},
                      {"share/readme.txt", PackageEntry::Type::file, "Kelvane\n", 0644}});
}

// Gives 64 lower-case hex digits without separators.
inline QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace kelvane::test
