// GCC 12 at -O1 takes the std::function inside <regex>'s compiled states for
// possibly uninitialised; it is not.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "fake_api_server.h"

#include <httplib.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace kelvane::test {

// With an empty body the server sends just the status and headers.
FakeResponse FakeResponse::json(std::string body, int status) {
  FakeResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

FakeResponse FakeResponse::bytes(std::string body, std::string contentType) {
  FakeResponse response;
  response.body = std::move(body);
  response.contentType = std::move(contentType);
  return response;
}

FakeResponse FakeResponse::redirect(const std::string& location, int status) {
  FakeResponse response;
  response.status = status;
  response.headers.emplace_back("Location", location);
  return response;
}

// Tests for presence alone: a header with an empty value counts.
bool FakeRequest::hasHeader(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return true;
  return false;
}

// Runs the openssl program in a child process and waits for it. The result is empty when the fork
// fails, openssl is missing or fails, or no certificate was written.
std::optional<TlsFiles> makeLoopbackCertificate(const std::string& folder) {
  TlsFiles files{folder + "/loopback.crt", folder + "/loopback.key"};
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    std::freopen("/dev/null", "w", stderr);
    // Clients check the host against the alternative names, so both the address and localhost are
    // listed. The key is written without a passphrase, so the server can load it unattended.
    execlp("openssl", "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
           "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
           files.key.c_str(), "-out", files.certificate.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers copied from the parent, and the
    // non-zero status tells the parent.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists(files.certificate))
    return std::nullopt;
  return files;
}

FakeApiServer::FakeApiServer(std::optional<TlsFiles> tls) : tls_(tls.has_value()) {
  if (tls)
    server_ = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->key.c_str());
  else
    server_ = std::make_unique<httplib::Server>();
  // Shared by all methods: records the request, picks a route or else a set response, then hands
  // the body to the library in pieces.
  auto answer = [this](const httplib::Request& request, httplib::Response& reply, std::string requestBody,
                       std::vector<FakeFormPart> parts) {
    // The fake answers exactly what was set: honouring a Range header is the responder's business,
    // never the HTTP library's (it would cut any body, a 200 included).
    const_cast<httplib::Request&>(request).ranges.clear();
    FakeResponse response;
    const FakeRequest recorded{request.method,         request.path,
                               request.target,         {request.headers.begin(), request.headers.end()},
                               std::move(requestBody), std::move(parts)};
    Handler handler;
    {
      std::lock_guard guard(lock_);
      // Recorded before any answer or delay, so waitForRequests() wakes when a request arrives,
      // not when it has been answered; requests that end in 404 count too.
      requests_.push_back(recorded);
      recorded_.notify_all();
      for (const auto& [method, pattern, routed] : routes_)
        if (method == request.method && std::regex_match(request.path, std::regex(pattern))) {
          // Copied, so that it can be called after the lock is released. A handler may then use
          // this server's own methods, and a slow one does not block other requests.
          handler = routed;
          break;
        }
      auto found = responses_.find(request.path);
      if (!handler && found == responses_.end()) {
        reply.status = 404;
        return;
      }
      if (!handler) response = found->second;
    }
    if (handler) response = handler(recorded);
    if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);
    reply.status = response.status;
    for (const auto& [name, value] : response.headers) reply.set_header(name, value);
    if (response.body.empty() && !response.cutAfter) return;
    // The library calls the provider after this function has returned, so the body is shared with
    // it rather than referenced.
    auto body = std::make_shared<std::string>(std::move(response.body));
    // The announced length stays that of the whole body. With 100 bytes and cutAfter 40, the
    // client is promised 100, gets 40 and sees the connection close.
    const std::size_t limit = response.cutAfter.value_or(body->size());
    const auto pause = response.pause;
    const auto heldFrom = response.heldFrom;
    reply.set_content_provider(
        body->size(), response.contentType,
        [body, limit, pause, heldFrom](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (offset >= limit) return false;  // closes the connection
          std::size_t n = std::min({length, limit - offset, std::size_t{4096}});
          // Waits for each gate at or before the offset; open ones return at once. With gates at
          // 15 and 80, the first piece is 15 bytes, the second waits for the first gate and
          // carries 65, and the third waits for the second gate.
          for (const auto& [from, gate] : heldFrom) {
            if (from <= offset && gate.valid()) gate.wait();
            // A piece ends where the next held stage begins.
            if (from > offset) n = std::min(n, from - offset);
          }
          if (pause.count() > 0) std::this_thread::sleep_for(pause);
          return sink.write(body->data() + offset, n);
        });
  };
  server_->Get(".*", [answer](const httplib::Request& request, httplib::Response& reply) {
    answer(request, reply, request.body, {});
  });
  // The body as sent, or the parts of a multipart one.
  auto withBody = [answer](const httplib::Request& request, httplib::Response& reply,
                           const httplib::ContentReader& reader) {
    std::string body;
    std::vector<FakeFormPart> parts;
    if (request.is_multipart_form_data()) {
      reader(
          [&parts](const httplib::MultipartFormData& header) {
            // The library announces a part's header before its data, so the data callback can
            // append to the last part.
            parts.push_back({header.name,
                             header.filename.empty() ? std::nullopt : std::optional<std::string>(header.filename),
                             header.content_type,
                             {}});
            return true;
          },
          [&parts](const char* data, std::size_t length) {
            parts.back().data.append(data, length);
            return true;
          });
    } else {
      reader([&body](const char* data, std::size_t length) {
        body.append(data, length);
        return true;
      });
    }
    answer(request, reply, std::move(body), std::move(parts));
  };
  server_->Post(".*", withBody);
  server_->Put(".*", withBody);
  server_->Patch(".*", withBody);
  server_->Delete(".*", withBody);
  // One request per connection: a connection kept open for a next request holds its worker until
  // the library's idle timeout (seconds), and stopping the server waits for every worker.
  server_->set_keep_alive_max_count(1);
  // Binding to any free port lets several test programs run side by side, reachable from this
  // machine only.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    // The thread is never started here, which is what the destructor checks before it stops
    // anything.
    port_ = 0;
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

namespace {

// Ends the connections still open that the server on `port` accepted (the test and its server are
// one process): a connection its client opened and never used holds the worker until the library's
// read timeout (5 s) runs out, and stopping the server waits for every worker.
void shutDownAcceptedConnections(int port) {
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor of this very listing.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(folder)) continue;
    struct stat info {};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    int listening = 0;
    socklen_t flagSize = sizeof(listening);
    // Compares the local port: a client socket in this process has the server's port as its peer,
    // not as its own, and is left alone.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port)
      continue;
    // The listening socket has the same local port and is skipped. The others are shut down, not
    // closed, because the library still owns the descriptors and closes them itself.
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagSize) == 0 && listening == 0)
      shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(folder);
}

}  // namespace

// Stopping comes first so that no new connections are taken, then the open ones are ended, then
// the thread is joined. A worker waiting at a heldFrom gate is not woken by this, so gates must be
// opened before the server goes.
FakeApiServer::~FakeApiServer() {
  if (thread_.joinable()) {
    server_->stop();
    shutDownAcceptedConnections(port_);
    thread_.join();
  }
}

std::string FakeApiServer::baseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Replaces an earlier response for the path; a request already being answered keeps its copy. A
// matching route goes first.
void FakeApiServer::set(const std::string& path, FakeResponse response) {
  std::lock_guard guard(lock_);
  responses_[path] = std::move(response);
}

// Routes are tried in the order they were added, and the pattern must match the whole path, not a
// part of it.
void FakeApiServer::route(const std::string& method, const std::string& pattern, Handler handler) {
  std::lock_guard guard(lock_);
  routes_.emplace_back(method, pattern, std::move(handler));
}

// Removes only what set() stored; routes stay.
void FakeApiServer::clear(const std::string& path) {
  std::lock_guard guard(lock_);
  responses_.erase(path);
}

// A copy, so the caller can walk through it while workers go on recording.
std::vector<FakeRequest> FakeApiServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

// The count is the total since the server started. After three requests, waiting for one more
// means a count of 4. Returns false when the time runs out first.
bool FakeApiServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return recorded_.wait_for(guard, timeout, [&] { return requests_.size() >= count; });
}

std::vector<std::string> FakeApiServer::paths() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> out;
  for (const auto& request : requests_) out.push_back(request.path);
  return out;
}

}  // namespace kelvane::test
