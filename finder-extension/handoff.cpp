/*
 * Free functions carry one menu click through in order: read the command line, pick the usable
 * paths, build the URL, frame it as bytes, then deliver it. runHelper drives that sequence and
 * takes its socket path, program and log function from HelperEnvironment, so the steps share no
 * mutable state. A socket with no listener leads to startProgram, while other delivery failures
 * end the run. Paths stay raw byte strings until handOffUrl escapes them.
 */
#include "handoff.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace kelvane::finder {

namespace {

// Entries must be lower case, because hasImageExtension lowers the name's extension before
// comparing. The declared size must equal the number of entries: a larger one would add empty
// views, and a name ending in a dot, whose extension is empty, would then match.
constexpr std::array<std::string_view, 11> kImageExtensions{"png", "jpg", "jpeg", "webp", "heic", "heif",
                                                            "gif", "bmp", "tif",  "tiff", "avif"};
constexpr char kRequestFlag[] = "--file-manager-request";
constexpr char kAccepted = 1;

// stat follows symbolic links, so a link to a folder counts as a folder. A path that is missing or
// cannot be examined gives false.
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Most significant byte first whatever the machine's byte order: 258 becomes 0, 0, 1, 2. The zero
// bytes are part of the data, so the result must be handled by its length and not as a C string.
void appendU32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `text`; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: in "a%4" the percent sign is at 1 and 1 + 2 reaches
    // the size 3, so the whole text is rejected.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// Closes the descriptor on every return path of its user; a negative value means there is nothing
// to close. Do not copy one, since both copies would close the same number.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error instead of a SIGPIPE that
    // would end the helper. A send may take only part of the data, so the loop drops the n bytes
    // taken and sends the rest.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<Action> parseAction(std::string_view word) {
  if (word == "compress") return Action::compress;
  if (word == "towebp") return Action::towebp;
  if (word == "batch") return Action::batch;
  return std::nullopt;
}

// The inverse of parseAction; the two lists of words must stay in step, as this one goes into the
// URL. The return after the switch is reached only by a value outside the enumerators.
std::string_view actionWord(Action action) {
  switch (action) {
    case Action::compress: return "compress";
    case Action::towebp: return "towebp";
    case Action::batch: return "batch";
  }
  return "compress";
}

bool hasImageExtension(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The search covers the last name only, so a dot in a folder name does not count.
  // "/x/Photo.JPG/" loses its slash, gives "JPG" and matches as "jpg", while ".png" has its dot at
  // 0 and is refused.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view known : kImageExtensions)
    if (extension == known) return true;
  return false;
}

// The folder test comes first, so a folder called "a.png" is listed under folders, whereas
// itemsForAction still keeps it for compress. runHelper uses this split for its log counts only.
Selection splitSelection(const std::vector<std::string>& paths) {
  Selection selection;
  for (const std::string& path : paths) {
    if (isDirectory(path))
      selection.folders.push_back(path);
    else if (hasImageExtension(path))
      selection.images.push_back(path);
  }
  return selection;
}

std::vector<std::string> itemsForAction(Action action, const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    const bool keep = action == Action::batch ? isDirectory(path) : hasImageExtension(path);
    if (keep) kept.push_back(path);
  }
  return kept;
}

std::string handOffUrl(Action action, const std::vector<std::string>& paths) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "kelvane://";
  url += actionWord(action);
  char separator = '?';
  for (const std::string& path : paths) {
    url += separator;
    url += "path=";
    separator = '&';
    for (const char c : path) {
      // The unsigned value matters: with a signed char, a byte above 127 would shift to a negative
      // index into kHex. Byte 0xE9 gives 14 and 9, hence "%E9". Since '&', '=' and '%' are escaped
      // too, a path cannot be mistaken for a separator.
      const auto byte = static_cast<unsigned char>(c);
      const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                         byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
      if (plain) {
        url += c;
      } else {
        url += '%';
        url += kHex[byte >> 4];
        url += kHex[byte & 15];
      }
    }
  }
  return url;
}

std::vector<std::string> pathsFromUriList(std::string_view uris) {
  std::vector<std::string> paths;
  while (!uris.empty()) {
    const std::size_t end = uris.find('\n');
    std::string_view line = uris.substr(0, end);
    // Advancing before any check lets each continue below move on to the next line. A last line
    // without a line break is still read, after which the empty view ends the loop.
    uris = end == std::string_view::npos ? std::string_view{} : uris.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kScheme = "file://";
    if (line.size() <= kScheme.size() || line.substr(0, kScheme.size()) != kScheme) continue;
    line.remove_prefix(kScheme.size());
    // file:///p or file://localhost/p; another host is not a local file.
    if (line.substr(0, 9) == "localhost") line.remove_prefix(9);
    // Also drops other hosts, including ones that merely begin with "localhost": "localhostx/p" is
    // cut to "x/p", which has no leading slash.
    if (line.empty() || line.front() != '/') continue;
    auto path = percentDecode(line);
    // A decoded "%00" would cut the path short wherever it is passed on as a C string, as
    // isDirectory does, so such an entry is skipped.
    if (path && !path->empty() && path->find('\0') == std::string::npos) paths.push_back(std::move(*path));
  }
  return paths;
}

std::string encodeHelperRequest(std::string_view workingDirectory, std::string_view url) {
  std::string payload;
  payload.push_back(1);  // a file-manager request
  appendU32(payload, static_cast<std::uint32_t>(workingDirectory.size()));
  payload.append(workingDirectory);
  // The number of arguments that follow. With a 2-byte folder and a 20-byte URL the payload is 1 +
  // 4 + 2 + 4 + 4 + 20 = 35 bytes, and the 8 bytes of "KVI1" and size come in front of it.
  appendU32(payload, 1);
  appendU32(payload, static_cast<std::uint32_t>(url.size()));
  payload.append(url);
  std::string out = "KVI1";
  appendU32(out, static_cast<std::uint32_t>(payload.size()));
  return out + payload;
}

std::string instanceSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  // An unset, empty or relative value is passed over. With TMPDIR "/var/tmp/" and user 1000, the
  // fallback gives "/var/tmp/kelvane-runtime-1000/Kelvane/instance.sock".
  if (runtime != nullptr && runtime[0] == '/') {
    folder = runtime;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += "/kelvane-runtime-" + std::to_string(::geteuid());
  }
  return folder + "/Kelvane/instance.sock";
}

DeliveryResult deliverRequest(const std::string& socketPath, std::string_view request,
                              std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Refusing an equal length keeps one byte of the zeroed address free as the terminator.
  if (socketPath.size() >= sizeof address.sun_path) return {Delivery::failed, "socket path too long"};
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  Fd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return {Delivery::failed, std::strerror(errno)};
  if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved at once, before another call can change errno.
    const int err = errno;
    if (err == ENOENT || err == ECONNREFUSED) return {Delivery::noInstance, {}};
    return {Delivery::failed, std::strerror(err)};
  }
  // Only the user's own program may hear the request.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
    return {Delivery::failed, "listener is not this user"};
  if (!sendAll(socket.fd, request)) return {Delivery::failed, std::strerror(errno)};
  // The clock starts once the request is sent and covers the wait for the answer. Each pass
  // recomputes the time left, so interrupted polls do not extend the total; under one millisecond
  // rounds down to 0 and ends the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {Delivery::failed, "no answer"};
    pollfd p{socket.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return {Delivery::failed, std::strerror(errno)};
    if (ready <= 0) continue;
    char answer = 0;
    const ssize_t n = ::recv(socket.fd, &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1 && answer == kAccepted) return {Delivery::delivered, {}};
    // Reached by a different answer byte, a receive error, or a peer that closed without answering
    // (n is 0).
    return {Delivery::failed, "request refused"};
  }
}

bool startProgram(const std::string& program, std::string_view url) {
  // A program that is absent or not executable is reported here, before anything is spawned.
  if (::access(program.c_str(), X_OK) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the program outlives the file manager's helper process group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // posix_spawn wants writable, terminated strings, and a string_view promises neither. These
  // copies must live until the call returns.
  std::string programArgument = program;
  std::string flag = kRequestFlag;
  std::string urlArgument(url);
  char* argv[] = {programArgument.data(), flag.data(), urlArgument.data(), nullptr};
  pid_t pid = 0;
  const int status = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // Zero says the process was created, not that it handled the URL; nothing here waits for it.
  return status == 0;
}

void journalLog(LogLevel level, const std::string& message) {
  journalLogTo("/run/systemd/journal/socket", level, message);
}

// Failures return silently, so logging cannot change the outcome of a run. The level becomes a
// syslog priority: 3 for errors, 6 for information.
void journalLogTo(const std::string& socketPath, LogLevel level, const std::string& message) {
  // The journal's native protocol: one datagram of KEY=value lines. Our lines hold no line break;
  // one that did would be cut there rather than forge a field.
  std::string entry = "MESSAGE=" + message.substr(0, message.find('\n')) +
                      "\nPRIORITY=" + (level == LogLevel::error ? "3" : "6") +
                      "\nSYSLOG_IDENTIFIER=ai.kelvane.desktop.finder\nKELVANE_CATEGORY=ext\n";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  Fd socket{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return;
  (void)::sendto(socket.fd, entry.data(), entry.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                 sizeof address);
}

int runHelper(const std::vector<std::string>& arguments, const std::optional<std::string>& nautilusUris,
              const HelperEnvironment& environment) {
  std::size_t next = 0;
  const bool fromNautilus = !arguments.empty() && arguments[0] == "--nautilus";
  if (fromNautilus) ++next;
  // With --nautilus, the arguments after the action are ignored, and a missing URI list leaves the
  // selection empty, which ends in status 0.
  if (next >= arguments.size()) return 2;
  const std::optional<Action> action = parseAction(arguments[next++]);
  if (!action) return 2;

  std::vector<std::string> selected;
  if (fromNautilus) {
    // Nautilus passes names relative to the folder; the URI list keeps every name intact.
    if (nautilusUris) selected = pathsFromUriList(*nautilusUris);
  } else {
    // Only one "--" is skipped; a second would be taken as a path.
    if (next < arguments.size() && arguments[next] == "--") ++next;
    for (; next < arguments.size(); ++next) {
      const std::string& path = arguments[next];
      if (path.empty()) continue;
      // Made absolute so that the path does not depend on the receiving program's own folder:
      // "a.png" in "/home/u" becomes "/home/u/a.png".
      selected.push_back(path.front() == '/' ? path : environment.workingDirectory + "/" + path);
    }
  }

  const Selection split = splitSelection(selected);
  environment.log(LogLevel::info, "构建右键菜单：选中 " + std::to_string(selected.size()) + " 项（图片 " +
                                      std::to_string(split.images.size()) + " / 文件夹 " +
                                      std::to_string(split.folders.size()) + "）");
  const std::vector<std::string> items = itemsForAction(*action, selected);
  if (items.empty()) return 0;

  const std::string word(actionWord(*action));
  const std::string url = handOffUrl(*action, items);
  const std::string request = encodeHelperRequest(environment.workingDirectory, url);
  // The limit applies to the payload alone, so the 8 header bytes are taken off.
  if (request.size() - 8 > kMaxRequestPayload) {
    environment.log(LogLevel::error, "openMainApp 构造 URL 失败 action=" + word);
    return 1;
  }

  DeliveryResult result = deliverRequest(environment.socketPath, request, environment.answerTimeout);
  // Only a missing listener leads to a start. After another failure the request may already have
  // been sent, and starting the program could hand it over twice.
  if (result.outcome == Delivery::noInstance)
    result.outcome = startProgram(environment.program, url) ? Delivery::delivered : Delivery::failed;
  const bool ok = result.outcome == Delivery::delivered;
  environment.log(LogLevel::info, "openMainApp action=" + word + " 路径数=" + std::to_string(items.size()) + " 唤起" +
                                      (ok ? "成功" : "失败"));
  return ok ? 0 : 1;
}

}  // namespace kelvane::finder
