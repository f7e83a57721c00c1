// One running program per user. The first process listens on a socket in a private folder
// ($XDG_RUNTIME_DIR/Kelvane, 0700; socket 0600); a later start hands its command line to it and
// exits. Arguments travel as bytes, so file names that are not UTF-8 arrive intact. This part needs
// only Qt Core, so that the small `kelvane` launcher can hand a command line over before the full
// program is loaded; the listening end is in single_instance_server.h.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace kelvane {

// The flag that marks a request of the file-manager helper. It is only honoured as the first
// argument; the desktop's URL handler passes a single kelvane: URL and so can never produce it.
inline constexpr const char* kFileManagerRequestFlag = "--file-manager-request";

struct InstanceMessage {
  enum class Kind : std::uint8_t { arguments = 0, fileManagerRequest = 1 };
  Kind kind = Kind::arguments;
  // Where the sender was started, for relative paths among the arguments.
  QByteArray workingDirectory;
  // Files and URLs; none means "open again".
  std::vector<QByteArray> arguments;

  bool operator==(const InstanceMessage&) const = default;

  // The message of a command line: argv[1..], the flag above taken off when it comes first.
  static InstanceMessage fromCommandLine(int argc, char** argv);
};

// The bytes on the socket: "KVI1", the payload size (32 bits, big-endian) and the payload: kind
// (1 byte), working directory, argument count, arguments (each a 32-bit size and its bytes).
QByteArray encodeInstanceMessage(const InstanceMessage& message);

// The one byte the running program answers once it has taken a complete message.
inline constexpr char kInstanceMessageAccepted = 1;

enum class InstanceDecode { needMore, invalid, complete };
// Reads one message from the start of `data`; `used` is its size when complete.
InstanceDecode decodeInstanceMessage(const QByteArray& data, InstanceMessage& out, qsizetype& used);

// The user at the other end of a connected local socket.
std::optional<uid_t> localPeerUser(int fd);

// The folder of the socket: $XDG_RUNTIME_DIR/Kelvane, or a per-user folder in /tmp without one.
QString defaultInstanceFolder();

struct InstanceClaim {
  enum class Role { primary, forwarded };
  Role role = Role::primary;
  // Primary only: the listening socket, for InstanceServer.
  int listeningSocket = -1;
  QString socketPath;
};

struct InstanceChannelOptions {
  QString folder = defaultInstanceFolder();
  // How long a later start waits for the running program to take its message.
  std::chrono::milliseconds answerTimeout{10000};
};

struct InstanceChannelError {
  // True when a running program was reached but did not take the message (it hangs or refused);
  // false when the channel itself is unusable (for example the folder is not private to us).
  bool runningProgramFound = false;
  QString message;
};

// Hands `message` to the running program, or, when none runs (a socket left by a killed one
// counts as none), makes this process the one that listens. Needs no event loop.
std::expected<InstanceClaim, InstanceChannelError> claimOrForward(const InstanceMessage& message,
                                                                  const InstanceChannelOptions& options = {});

// Hands `message` to a running program without ever becoming one: true when it took the message,
// false when none listens or the channel cannot be used here (the caller then starts the full
// program, whose claimOrForward decides and reports). An error only when a running program was
// reached but did not take the message.
std::expected<bool, InstanceChannelError> forwardToRunningInstance(const InstanceMessage& message,
                                                                   const InstanceChannelOptions& options = {});

}  // namespace kelvane
