// The language-pack storage endpoint of the fake API server: everything below /langpacks/v1/
// (the pointer latest.json, catalogs and pack files), served from files a test sets or from a
// folder on disk. Each file has an ETag; a "Range: bytes=N-" request gets a 206 with its
// Content-Range (or a 416 past the end) unless an If-Range names another ETag; an If-None-Match
// naming its ETag gets a 304. A fault set for a path drops the connection after some bytes, serves
// slowly, answers with another status, or sends a wrong Content-Range.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fake_api_server.h"

namespace kelvane::test {

class FakeLangPackStorage {
 public:
  struct Fault {
    std::optional<std::size_t> dropAfter;     // bytes of the body sent before the connection closes
    std::chrono::milliseconds pause{0};       // between 4 KiB pieces
    std::chrono::milliseconds delay{0};       // before the status line and headers
    std::optional<int> status;                // answered instead, with a short text body
    std::optional<std::string> contentRange;  // sent in place of the right one with a 206
    bool ignoreRange = false;                 // a 200 with the whole file whatever was asked
  };

  // Installs the route on `server`, which must outlive this object's use. With a folder, paths
  // not set by the test are read from it (again on every request).
  explicit FakeLangPackStorage(FakeApiServer& server, std::string folder = {});

  // "<server>/langpacks/v1/", the base that relative catalog and pack paths resolve against.
  std::string baseUrl() const;
  // The file at /langpacks/v1/<path>.
  void setFile(const std::string& path, std::string bytes);
  void removeFile(const std::string& path);
  void setFault(const std::string& path, Fault fault);
  void clearFault(const std::string& path);
  // The ETag served for these bytes.
  static std::string etagOf(const std::string& bytes);
  // Requests for /langpacks/v1/<path> so far.
  int count(const std::string& path) const;

 private:
  FakeResponse answer(const FakeRequest& request);
  std::optional<std::string> file(const std::string& path) const;

  FakeApiServer& server_;
  std::string folder_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> files_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, int> counts_;
};

}  // namespace kelvane::test
