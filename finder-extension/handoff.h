// The file-manager helper: turns a selection into a kelvane:// request and hands it to the running
// program over its user-only socket, or starts the program with it. Paths are bytes throughout, so
// names that are not UTF-8 survive. Plain C++ over libc: the helper shares no code with the program.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::finder {

enum class Action { compress, towebp, batch };

std::optional<Action> parseAction(std::string_view word);
std::string_view actionWord(Action action);

// True when the lower-cased extension of the path's last name is one of the image extensions the
// menu offers (SVG is not among them). A name that only starts with a dot has no extension.
bool hasImageExtension(std::string_view path);

// The selection split as the menu sees it: existing folders (whatever their name), else paths with
// an image extension (existing or not); everything else is dropped. Input order is kept.
struct Selection {
  std::vector<std::string> images;
  std::vector<std::string> folders;
  bool operator==(const Selection&) const = default;
};
Selection splitSelection(const std::vector<std::string>& paths);

// What an action hands off: compress and towebp keep paths by extension alone, batch keeps
// existing folders.
std::vector<std::string> itemsForAction(Action action, const std::vector<std::string>& paths);

// kelvane://<action>?path=…&path=…, each path's bytes percent-encoded as a query value.
std::string handOffUrl(Action action, const std::vector<std::string>& paths);

// The local paths of a newline-separated list of file: URIs (as Nautilus hands its selection to
// scripts); other schemes and malformed entries are skipped.
std::vector<std::string> pathsFromUriList(std::string_view uris);

// The bytes of a helper request on the program's socket: "KVI1", payload size (32-bit big-endian),
// payload: kind 1, working directory, one argument (the URL), each with a 32-bit size.
std::string encodeHelperRequest(std::string_view workingDirectory, std::string_view url);
// The largest payload the program takes.
inline constexpr std::size_t kMaxRequestPayload = 4 * 1024 * 1024;

// $XDG_RUNTIME_DIR/Kelvane/instance.sock, or the per-user folder under the temporary folder.
std::string instanceSocketPath();

enum class Delivery { delivered, noInstance, failed };
struct DeliveryResult {
  Delivery outcome = Delivery::failed;
  std::string error;
};
// Connects to the socket, checks that its listener is this user, sends the request and waits for
// the program's answer. No listener (no socket, or one left by a killed program) is noInstance.
DeliveryResult deliverRequest(const std::string& socketPath, std::string_view request,
                              std::chrono::milliseconds timeout);

// Starts `program` with the request flag and the URL, detached, its standard streams on /dev/null.
bool startProgram(const std::string& program, std::string_view url);

enum class LogLevel { info, error };
using LogFunction = std::function<void(LogLevel, const std::string&)>;

// The journal under "ai.kelvane.desktop.finder", category "ext", through its native socket.
void journalLog(LogLevel level, const std::string& message);
// The same entry sent to the datagram socket at `socketPath`.
void journalLogTo(const std::string& socketPath, LogLevel level, const std::string& message);

struct HelperEnvironment {
  std::string workingDirectory;
  std::string socketPath;
  // The program started when none runs: "kelvane" beside the helper.
  std::string program;
  std::chrono::milliseconds answerTimeout{10000};
  LogFunction log = journalLog;
};

// The whole run of one menu item. Arguments (after the program name):
//   <action> [--] <path>...        paths as the file manager passes them (Nemo, Dolphin, Thunar)
//   --nautilus <action>            the selection from `nautilusUris` (NAUTILUS_SCRIPT_SELECTED_URIS)
// Returns the exit status: 0 when the request was delivered or there was nothing to hand off,
// 1 when it could not be delivered, 2 for a wrong command line.
int runHelper(const std::vector<std::string>& arguments, const std::optional<std::string>& nautilusUris,
              const HelperEnvironment& environment);

}  // namespace kelvane::finder
