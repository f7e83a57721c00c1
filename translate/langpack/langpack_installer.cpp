/*
 * Computes the SHA-256 of whole files and unpacks a gzip file while checking the result.
 * gunzipVerify() passes each piece through inflate, then counts, writes and hashes the output in
 * the same pass, so the unpacked file need not be read again. Size and digest can be confirmed
 * only at the end, by which time the destination is already written: after an error it may hold
 * partial or wrong data and must not be used.
 */
#include "langpack_installer.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "durable_file.h"
#include "l10n.h"

namespace kelvane {

namespace {

// Small enough for zlib's uInt counters, so the casts in gunzipVerify() lose nothing.
constexpr std::size_t kPiece = 1 << 20;

// Owns one descriptor and closes it on each return path. Copying is deleted because two owners
// would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

LangPackInstallError cannotOpen(const QString& path) {
  return LangPackInstallError::io(
      l10n::localizedString(QStringLiteral("desktop.langpack.ioCannotOpen"), {fileName(path)}));
}

LangPackInstallError cannotWrite(const QString& path) {
  return LangPackInstallError::io(
      l10n::localizedString(QStringLiteral("desktop.langpack.ioCannotWrite"), {fileName(path)}));
}

LangPackInstallError failedWith(const QString& path, int error) {
  return LangPackInstallError::io(fileName(path) + QStringLiteral("：") + durable_file::errorText(error));
}

// A read that retries interruptions; -1 with errno on failure.
ssize_t readSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Returns 0 or the errno value. write may take less than it was given: if 600 of 1000 bytes go
// out, the next pass offers the remaining 400.
int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

QString LangPackInstallError::description() const {
  using l10n::localizedString;
  switch (kind) {
    case Kind::gzip: return localizedString(QStringLiteral("desktop.langpack.errGzip"), {QString::number(status)});
    case Kind::io: return localizedString(QStringLiteral("desktop.langpack.errInstallIo"), {message});
    case Kind::packHashMismatch: return localizedString(QStringLiteral("desktop.langpack.errPackHash"));
    case Kind::rawHashMismatch: return localizedString(QStringLiteral("desktop.langpack.errRawHash"));
    case Kind::sizeMismatch: return localizedString(QStringLiteral("desktop.langpack.errRawSize"));
  }
  return {};
}

QString hexDigest(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }

std::expected<QString, LangPackInstallError> sha256Hex(const QString& path) {
  const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(cannotOpen(path));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> buffer(kPiece);
  for (;;) {
    const ssize_t n = readSome(file.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(failedWith(path, errno));
    // End of file; an empty file yields the digest of no bytes, not an error.
    if (n == 0) break;
    hash.addData(QByteArrayView(buffer.data(), n));
  }
  return hexDigest(hash.result());
}

std::expected<void, LangPackInstallError> gunzipVerify(const QString& source, const QString& destination,
                                                       const QString& sha256, int64_t size) {
  const Descriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return std::unexpected(cannotOpen(source));
  // Opened after the source, so a missing pack leaves an existing destination untouched. The two
  // paths must name different files, since O_TRUNC would empty the pack.
  const Descriptor out(
      ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out.valid()) return std::unexpected(cannotWrite(destination));

  z_stream stream{};
  // 31 is 15 + 16: the largest window, and a gzip wrapper required, so a bare zlib stream is
  // rejected.
  if (const int status = inflateInit2(&stream, 31); status != Z_OK)
    return std::unexpected(LangPackInstallError::gzip(status));
  // Set up once inflateInit2 has succeeded, so each later return frees zlib's state.
  const std::unique_ptr<z_stream, void (*)(z_stream*)> ending(&stream, [](z_stream* s) { inflateEnd(s); });

  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> input(kPiece);
  std::vector<char> output(kPiece);
  int64_t count = 0;
  for (;;) {
    const ssize_t n = readSome(in.get(), input.data(), input.size());
    if (n < 0) return std::unexpected(failedWith(source, errno));
    // An empty source fails here too, on the first read.
    if (n == 0) return std::unexpected(LangPackInstallError::gzip(Z_DATA_ERROR));  // ended inside the stream
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(n);
    int status = Z_OK;
    // Repeats while inflate may have more to give from this input. A piece that unpacks to 2.5 MiB
    // takes three passes; the third leaves room in the output, and the next piece is read.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      status = inflate(&stream, Z_NO_FLUSH);
      // Z_BUF_ERROR means that no progress was possible, as when the output was filled exactly and
      // no input is left; more input resolves it.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        return std::unexpected(LangPackInstallError::gzip(status));
      const std::size_t produced = output.size() - stream.avail_out;
      if (produced > 0) {
        count += static_cast<int64_t>(produced);
        // A pack that unpacks to more than promised stops here, before it can fill the disk.
        if (size > 0 && count > size)
          return std::unexpected(LangPackInstallError::of(LangPackInstallError::Kind::sizeMismatch));
        if (const int error = writeAll(out.get(), output.data(), produced); error != 0)
          return std::unexpected(failedWith(destination, error));
        hash.addData(QByteArrayView(output.data(), static_cast<qsizetype>(produced)));
      }
      if (status == Z_STREAM_END) break;
    } while (stream.avail_out == 0 || (stream.avail_in > 0 && status != Z_BUF_ERROR));
    // For gzip, zlib reports the end after checking the trailer's CRC and length. Bytes behind it
    // are ignored.
    if (status == Z_STREAM_END) break;
  }
  // An excess has already returned inside the loop, so this catches a stream that ended properly
  // but too short.
  if (size > 0 && count != size)
    return std::unexpected(LangPackInstallError::of(LangPackInstallError::Kind::sizeMismatch));
  // hexDigest() gives lower case, so the expected text is lowered to match.
  if (hexDigest(hash.result()) != sha256.toLower())
    return std::unexpected(LangPackInstallError::of(LangPackInstallError::Kind::rawHashMismatch));
  return {};
}

}  // namespace kelvane
