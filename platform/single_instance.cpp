#include "single_instance.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "private_folder.h"

namespace kelvane {

namespace {

constexpr char kMagic[4] = {'K', 'V', 'I', '1'};
// A command line is far smaller; anything beyond is not a message of ours.
constexpr quint32 kMaxPayloadBytes = 4 * 1024 * 1024;
constexpr quint32 kMaxArguments = 65536;
constexpr std::chrono::milliseconds kLockTimeout{10000};

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

void appendU32(QByteArray& out, quint32 v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(bytes, 4);
}

class Reader {
 public:
  Reader(const char* data, qsizetype size) : p_(data), end_(data + size) {}
  bool u32(quint32& v) {
    if (end_ - p_ < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(p_);
    v = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    p_ += 4;
    return true;
  }
  bool u8(quint8& v) {
    if (p_ == end_) return false;
    v = static_cast<quint8>(*p_++);
    return true;
  }
  bool bytes(QByteArray& v) {
    quint32 n = 0;
    if (!u32(n) || end_ - p_ < static_cast<qsizetype>(n)) return false;
    v = QByteArray(p_, n);
    p_ += n;
    return true;
  }
  bool atEnd() const { return p_ == end_; }

 private:
  const char* p_;
  const char* end_;
};

// An exclusive lock on the folder's lock file for the check-then-listen step, so that two
// programs starting together do not both listen. Released when the object goes.
class FolderLock {
 public:
  explicit FolderLock(const QByteArray& path) {
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kLockTimeout;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool fillAddress(const QByteArray& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  return true;
}

bool sendAll(int fd, const QByteArray& data) {
  const char* p = data.constData();
  std::size_t left = static_cast<std::size_t>(data.size());
  while (left > 0) {
    const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends the message over a connected socket and waits for the running program to accept it.
std::expected<void, QString> forward(int fd, const InstanceMessage& message, std::chrono::milliseconds timeout) {
  if (localPeerUser(fd) != ::geteuid()) return std::unexpected(QStringLiteral("监听者不是当前用户"));
  if (!sendAll(fd, encodeInstanceMessage(message)))
    return std::unexpected(QStringLiteral("发送失败: ") + errnoText(errno));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(QStringLiteral("正在运行的 Kelvane 没有回应"));
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char answer = 0;
    const ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1 && answer == kInstanceMessageAccepted) return {};
    return std::unexpected(QStringLiteral("正在运行的 Kelvane 拒绝了请求"));
  }
}

struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::unexpected<InstanceChannelError> unusable(const QString& message) {
  return std::unexpected(InstanceChannelError{false, message});
}

}  // namespace

InstanceMessage InstanceMessage::fromCommandLine(int argc, char** argv) {
  InstanceMessage message;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], kFileManagerRequestFlag) == 0) {
    message.kind = Kind::fileManagerRequest;
    first = 2;
  }
  for (int i = first; i < argc; ++i) message.arguments.emplace_back(argv[i]);
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd != nullptr) {
    message.workingDirectory = QByteArray(cwd);
    std::free(cwd);
  }
  return message;
}

QByteArray encodeInstanceMessage(const InstanceMessage& message) {
  QByteArray payload;
  payload.append(static_cast<char>(message.kind));
  appendU32(payload, static_cast<quint32>(message.workingDirectory.size()));
  payload.append(message.workingDirectory);
  appendU32(payload, static_cast<quint32>(message.arguments.size()));
  for (const QByteArray& argument : message.arguments) {
    appendU32(payload, static_cast<quint32>(argument.size()));
    payload.append(argument);
  }
  QByteArray out(kMagic, 4);
  appendU32(out, static_cast<quint32>(payload.size()));
  return out + payload;
}

InstanceDecode decodeInstanceMessage(const QByteArray& data, InstanceMessage& out, qsizetype& used) {
  const qsizetype magicSeen = std::min<qsizetype>(data.size(), 4);
  if (std::memcmp(data.constData(), kMagic, static_cast<std::size_t>(magicSeen)) != 0) return InstanceDecode::invalid;
  if (data.size() < 8) return InstanceDecode::needMore;
  quint32 size = 0;
  Reader header(data.constData() + 4, 4);
  header.u32(size);
  if (size > kMaxPayloadBytes) return InstanceDecode::invalid;
  if (data.size() < 8 + static_cast<qsizetype>(size)) return InstanceDecode::needMore;

  Reader r(data.constData() + 8, size);
  InstanceMessage message;
  quint8 kind = 0;
  quint32 count = 0;
  if (!r.u8(kind) || kind > static_cast<quint8>(InstanceMessage::Kind::fileManagerRequest))
    return InstanceDecode::invalid;
  message.kind = static_cast<InstanceMessage::Kind>(kind);
  if (!r.bytes(message.workingDirectory) || !r.u32(count) || count > kMaxArguments) return InstanceDecode::invalid;
  for (quint32 i = 0; i < count; ++i) {
    QByteArray argument;
    if (!r.bytes(argument)) return InstanceDecode::invalid;
    message.arguments.push_back(std::move(argument));
  }
  if (!r.atEnd()) return InstanceDecode::invalid;
  out = std::move(message);
  used = 8 + static_cast<qsizetype>(size);
  return InstanceDecode::complete;
}

std::optional<uid_t> localPeerUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

QString defaultInstanceFolder() { return userRuntimeFolder() + QStringLiteral("/Kelvane"); }

std::expected<InstanceClaim, InstanceChannelError> claimOrForward(const InstanceMessage& message,
                                                                  const InstanceChannelOptions& options) {
  if (auto made = ensurePrivateFolder(options.folder); !made) return unusable(made.error());
  const QByteArray folder = QFile::encodeName(options.folder);
  const QByteArray socketPath = folder + "/instance.sock";
  sockaddr_un address;
  if (!fillAddress(socketPath, address)) return unusable(QStringLiteral("套接字路径过长: ") + options.folder);

  FolderLock lock(folder + "/instance.lock");
  if (!lock.held()) return unusable(QStringLiteral("无法锁定 ") + options.folder);

  FdGuard client{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (client.fd < 0) return unusable(QStringLiteral("无法创建套接字: ") + errnoText(errno));
  if (::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    if (auto sent = forward(client.fd, message, options.answerTimeout); !sent)
      return std::unexpected(InstanceChannelError{true, sent.error()});
    return InstanceClaim{InstanceClaim::Role::forwarded, -1, QFile::decodeName(socketPath)};
  }
  const int connectError = errno;
  // Nobody listens: the socket of a program that was killed, or none at all. Anything else
  // (a permission problem) is not ours to replace.
  if (connectError != ECONNREFUSED && connectError != ENOENT)
    return unusable(QStringLiteral("无法连接 ") + QFile::decodeName(socketPath) + QStringLiteral(": ") +
                    errnoText(connectError));
  if (::unlink(socketPath.constData()) != 0 && errno != ENOENT)
    return unusable(QStringLiteral("无法移除旧套接字: ") + errnoText(errno));

  FdGuard listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (listener.fd < 0) return unusable(QStringLiteral("无法创建套接字: ") + errnoText(errno));
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return unusable(QStringLiteral("无法绑定套接字: ") + errnoText(errno));
  if (::chmod(socketPath.constData(), 0600) != 0 || ::listen(listener.fd, 64) != 0) {
    const int err = errno;
    ::unlink(socketPath.constData());
    return unusable(QStringLiteral("无法监听套接字: ") + errnoText(err));
  }
  return InstanceClaim{InstanceClaim::Role::primary, listener.release(), QFile::decodeName(socketPath)};
}

std::expected<bool, InstanceChannelError> forwardToRunningInstance(const InstanceMessage& message,
                                                                   const InstanceChannelOptions& options) {
  // Whatever keeps the channel from working here is for the full program's claim to report.
  if (!ensurePrivateFolder(options.folder)) return false;
  sockaddr_un address;
  if (!fillAddress(QFile::encodeName(options.folder) + "/instance.sock", address)) return false;
  FdGuard client{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  // No lock: connecting is atomic, and a program that is still claiming is met by the full
  // program's own claim, which waits for the lock.
  if (client.fd < 0 || ::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  if (auto sent = forward(client.fd, message, options.answerTimeout); !sent)
    return std::unexpected(InstanceChannelError{true, sent.error()});
  return true;
}

}  // namespace kelvane
