// A small API server for tests, on 127.0.0.1 with a free port, over HTTP or HTTPS (a certificate
// made by makeLoopbackCertificate). Each path answers with the response set for it, whatever the
// method (GET, HEAD, POST, PUT, PATCH, DELETE); a response can be delayed, served slowly, cut short
// or redirected. Every request is recorded with its headers and body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace httplib {
class Server;
}

namespace kelvane::test {

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Declares the whole length but closes the connection after this many bytes.
  std::optional<std::size_t> cutAfter;
  // Sends the body in pieces of 4 KiB with this pause between them.
  std::chrono::milliseconds pause{0};
  // Waits this long before the status line and headers go out.
  std::chrono::milliseconds delay{0};
  // The body in stages: the part from each offset (ascending) on waits until that offset's future
  // is ready, while the head and what comes before go out at once. A piece of the body never runs
  // past the next held offset, so each stage leaves as soon as it is let out. A body held whole is
  // one stage at offset 0.
  std::vector<std::pair<std::size_t, std::shared_future<void>>> heldFrom;

  static FakeResponse json(std::string body, int status = 200);
  static FakeResponse bytes(std::string body, std::string contentType = "application/octet-stream");
  static FakeResponse redirect(const std::string& location, int status = 302);
};

// One part of a multipart/form-data request, as the HTTP library splits it.
struct FakeFormPart {
  std::string name;
  std::optional<std::string> fileName;  // none for a part without a file name
  std::string contentType;
  std::string data;
};

struct FakeRequest {
  std::string method;
  std::string path;
  std::string target;  // path and query as sent
  std::multimap<std::string, std::string> headers;
  std::string body;  // empty for a multipart request: its parts are in `parts`
  std::vector<FakeFormPart> parts;
  bool hasHeader(const std::string& name) const;
};

struct TlsFiles {
  std::string certificate;  // PEM
  std::string key;          // PEM
};

// A self-signed certificate for 127.0.0.1 and localhost, written into `folder` by the openssl
// program; none when it fails.
std::optional<TlsFiles> makeLoopbackCertificate(const std::string& folder);

class FakeApiServer {
 public:
  explicit FakeApiServer(std::optional<TlsFiles> tls = std::nullopt);
  ~FakeApiServer();
  FakeApiServer(const FakeApiServer&) = delete;
  FakeApiServer& operator=(const FakeApiServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://…", without a trailing "/".
  std::string baseUrl() const;

  void set(const std::string& path, FakeResponse response);
  void clear(const std::string& path);
  // Answers requests of `method` whose whole path matches the regular expression `pattern` by
  // calling `handler` (on the server's thread); routes come before the responses set by path.
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  void route(const std::string& method, const std::string& pattern, Handler handler);
  std::vector<FakeRequest> requests() const;
  // Waits until at least `count` requests have been recorded, at most `timeout`.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // The paths asked for, in order.
  std::vector<std::string> paths() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  mutable std::mutex lock_;
  mutable std::condition_variable recorded_;
  std::map<std::string, FakeResponse> responses_;
  std::vector<std::tuple<std::string, std::string, Handler>> routes_;
  std::vector<FakeRequest> requests_;
};

}  // namespace kelvane::test
