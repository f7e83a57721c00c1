#include "gif_store.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvane {

namespace {

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// An unlinked 0600 file in `folder`: O_TMPFILE where the file system has it, else a named file
// made exclusively and removed at once.
int unlinkedFile(const QString& folder) {
  const QByteArray dir = QFile::encodeName(folder);
  int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  QByteArray pattern = dir + "/Kelvane-gif-XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.constData());
  return fd;
}

}  // namespace

std::expected<KVGifFrameStore, QString> KVGifFrameStore::create(const QString& folder, std::size_t frameBytes,
                                                                std::size_t capacity) {
  if (frameBytes == 0) return std::unexpected(QStringLiteral("empty frame"));
  KVGifFrameStore store;
  store.frameBytes_ = frameBytes;
  store.fd_ = unlinkedFile(folder);
  if (store.fd_ < 0) return std::unexpected(systemError(errno));
  // Address space for the whole store at once; pages exist only once the file holds them.
  store.mapped_ = (capacity / frameBytes + 1) * frameBytes;
  void* base = ::mmap(nullptr, store.mapped_, PROT_READ | PROT_WRITE, MAP_SHARED, store.fd_, 0);
  if (base == MAP_FAILED) return std::unexpected(systemError(errno));
  store.base_ = static_cast<std::uint8_t*>(base);
  return store;
}

KVGifFrameStore::KVGifFrameStore(KVGifFrameStore&& other) noexcept { *this = std::move(other); }

KVGifFrameStore& KVGifFrameStore::operator=(KVGifFrameStore&& other) noexcept {
  if (this == &other) return *this;
  release();
  fd_ = std::exchange(other.fd_, -1);
  base_ = std::exchange(other.base_, nullptr);
  mapped_ = std::exchange(other.mapped_, 0);
  frameBytes_ = other.frameBytes_;
  count_ = std::exchange(other.count_, 0);
  error_ = std::move(other.error_);
  return *this;
}

KVGifFrameStore::~KVGifFrameStore() { release(); }

void KVGifFrameStore::release() {
  if (base_ != nullptr) ::munmap(base_, mapped_);
  if (fd_ >= 0) ::close(fd_);
  base_ = nullptr;
  fd_ = -1;
}

bool KVGifFrameStore::append(std::span<const std::uint8_t> frame) {
  if (base_ == nullptr || frame.size() != frameBytes_) {
    error_ = QStringLiteral("frame of the wrong size");
    return false;
  }
  const std::size_t offset = count_ * frameBytes_;
  if (offset + frameBytes_ > mapped_) {
    error_ = QStringLiteral("store full");
    return false;
  }
  // Reserving the blocks first turns a full disk into an error here instead of a fault on write.
  if (const int code = ::posix_fallocate(fd_, static_cast<off_t>(offset), static_cast<off_t>(frameBytes_)); code != 0) {
    error_ = systemError(code);
    return false;
  }
  std::memcpy(base_ + offset, frame.data(), frameBytes_);
  ++count_;
  return true;
}

}  // namespace kelvane
