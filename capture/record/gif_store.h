// The frames of a GIF recording, kept raw (RGBA, premultiplied) until the recording stops. They
// live in an unlinked file of the temporary folder, readable by this user only and mapped into
// memory, so that a long recording does not sit in the process's own memory; space for each frame
// is reserved on disk before it is written, so a full disk is an error, never a crash.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace kelvane {

class KVGifFrameStore {
 public:
  // A store for frames of `frameBytes` each, at most `capacity` bytes in all (plus one frame).
  static std::expected<KVGifFrameStore, QString> create(const QString& folder, std::size_t frameBytes,
                                                        std::size_t capacity);
  KVGifFrameStore(KVGifFrameStore&& other) noexcept;
  KVGifFrameStore& operator=(KVGifFrameStore&& other) noexcept;
  KVGifFrameStore(const KVGifFrameStore&) = delete;
  KVGifFrameStore& operator=(const KVGifFrameStore&) = delete;
  ~KVGifFrameStore();

  // Appends one frame of exactly `frameBytes`; false with `error()` when it cannot be stored.
  bool append(std::span<const std::uint8_t> frame);
  std::size_t frameCount() const { return count_; }
  std::size_t byteCount() const { return count_ * frameBytes_; }
  std::size_t frameBytes() const { return frameBytes_; }
  const std::uint8_t* data() const { return base_; }
  QString error() const { return error_; }

 private:
  KVGifFrameStore() = default;
  void release();

  int fd_ = -1;
  std::uint8_t* base_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t frameBytes_ = 0;
  std::size_t count_ = 0;
  QString error_;
};

}  // namespace kelvane
