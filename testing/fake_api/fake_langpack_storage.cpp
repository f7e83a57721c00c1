/*
 * Answers GET requests below one path prefix from bytes a test sets or from files in a folder,
 * with HTTP's rules for ETags and ranges. The constructor hands answer() to the server as a route;
 * for each request it counts the path, copies that path's fault and fetches the bytes through
 * file(). A tag computed from those bytes then helps decide between 304, 206, 416 and the whole
 * file. Files, faults and counts are keyed by the path without the prefix and share one mutex,
 * taken by the test's calls and the server's thread alike.
 */
#include "fake_langpack_storage.h"

#include <strings.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kelvane::test {

namespace {

constexpr const char* kPrefix = "/langpacks/v1/";

// The first header of that name, ignoring case. A missing header gives "", which the callers treat
// like an empty one.
std::string header(const FakeRequest& request, const char* name) {
  for (const auto& [key, value] : request.headers)
    if (strcasecmp(key.c_str(), name) == 0) return value;
  return {};
}

// The N of "bytes=N-"; none for anything else (a closed range or several are not ours to serve).
std::optional<std::size_t> openRangeStart(const std::string& value) {
  const std::string prefix = "bytes=";
  // The check for a final "-" also protects the length computed next: "bytes=" alone would make it
  // wrap below zero. "bytes=100-" gives 100, while "bytes=0-99" and "bytes=-500" give none and
  // lead to a 200 with the whole file.
  if (value.rfind(prefix, 0) != 0 || value.empty() || value.back() != '-') return std::nullopt;
  const std::string digits = value.substr(prefix.size(), value.size() - prefix.size() - 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(digits));
}

FakeResponse plainText(int status, std::string body) {
  FakeResponse response = FakeResponse::bytes(std::move(body), "text/plain");
  response.status = status;
  return response;
}

}  // namespace

FakeLangPackStorage::FakeLangPackStorage(FakeApiServer& server, std::string folder)
    : server_(server), folder_(std::move(folder)) {
  server_.route("GET", "/langpacks/v1/.*", [this](const FakeRequest& request) { return answer(request); });
}

std::string FakeLangPackStorage::baseUrl() const { return server_.baseUrl() + kPrefix; }

void FakeLangPackStorage::setFile(const std::string& path, std::string bytes) {
  std::lock_guard guard(lock_);
  files_[path] = std::move(bytes);
}

void FakeLangPackStorage::removeFile(const std::string& path) {
  std::lock_guard guard(lock_);
  files_.erase(path);
}

void FakeLangPackStorage::setFault(const std::string& path, Fault fault) {
  std::lock_guard guard(lock_);
  faults_[path] = std::move(fault);
}

void FakeLangPackStorage::clearFault(const std::string& path) {
  std::lock_guard guard(lock_);
  faults_.erase(path);
}

int FakeLangPackStorage::count(const std::string& path) const {
  std::lock_guard guard(lock_);
  const auto found = counts_.find(path);
  return found == counts_.end() ? 0 : found->second;
}

std::string FakeLangPackStorage::etagOf(const std::string& bytes) {
  // FNV-1a over the bytes and their length: a different file gets a different tag.
  unsigned long long hash = 1469598103934665603ULL;
  // The unsigned char matters: a plain char above 0x7f may be negative and would flip the upper
  // bits of the hash too. The product wraps modulo 2^64.
  for (const unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
  char text[48];
  std::snprintf(text, sizeof text, "\"%016llx-%zx\"", hash, bytes.size());
  return text;
}

std::optional<std::string> FakeLangPackStorage::file(const std::string& path) const {
  {
    // The lock covers the map alone, so a disk read does not hold up the test. A file set by the
    // test wins over one in the folder.
    std::lock_guard guard(lock_);
    if (const auto found = files_.find(path); found != files_.end()) return found->second;
  }
  if (folder_.empty()) return std::nullopt;
  // Only plain relative paths reach the folder.
  std::stringstream segments(path);
  // "a//b" and "packs/../x" give none and so a 404. Files set by a test were looked up before this
  // and may have such keys.
  for (std::string segment; std::getline(segments, segment, '/');)
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
  std::ifstream in(folder_ + "/" + path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream read;
  // An empty file puts the stream into a failed state, but str() still gives "", so it is served
  // as empty and not as missing.
  read << in.rdbuf();
  return read.str();
}

FakeResponse FakeLangPackStorage::answer(const FakeRequest& request) {
  // The route matches only paths that begin with the prefix, so the cut stays within the string.
  const std::string path = request.path.substr(std::string(kPrefix).size());
  Fault fault;
  {
    // The fault is copied and the lock released at the end of this block, because file() takes the
    // same mutex again. Without an entry the default Fault changes nothing.
    std::lock_guard guard(lock_);
    ++counts_[path];
    if (const auto found = faults_.find(path); found != faults_.end()) fault = found->second;
  }
  // Comes before the lookup, so a forced status also works for a path that has no file.
  if (fault.status) {
    FakeResponse refused = plainText(*fault.status, "status " + std::to_string(*fault.status));
    refused.delay = fault.delay;
    return refused;
  }
  const std::optional<std::string> bytes = file(path);
  if (!bytes) return plainText(404, "not found");
  const std::string etag = etagOf(*bytes);
  // The size test keeps the start position from wrapping for short paths; ".json" alone does not
  // count as JSON.
  const bool json = path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0;
  // A conditional request for the file it already holds.
  if (!header(request, "If-None-Match").empty() && header(request, "If-None-Match") == etag) {
    FakeResponse unchanged = plainText(304, "");
    unchanged.headers.emplace_back("ETag", etag);
    unchanged.delay = fault.delay;
    return unchanged;
  }
  FakeResponse response = FakeResponse::bytes(*bytes, json ? "application/json" : "application/octet-stream");
  response.headers.emplace_back("ETag", etag);
  response.headers.emplace_back("Accept-Ranges", "bytes");
  const std::optional<std::size_t> start = openRangeStart(header(request, "Range"));
  const std::string ifRange = header(request, "If-Range");
  // An If-Range with another tag means the client holds part of a different file; it gets the
  // whole new one with a 200 instead of a piece that would not fit.
  if (start && !fault.ignoreRange && (ifRange.empty() || ifRange == etag)) {
    if (*start >= bytes->size()) {
      response = plainText(416, "");
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(bytes->size()));
      return response;
    }
    response.status = 206;
    response.body = bytes->substr(*start);
    response.headers.emplace_back("Content-Range", fault.contentRange.value_or("bytes " + std::to_string(*start) + "-" +
                                                                               std::to_string(bytes->size() - 1) + "/" +
                                                                               std::to_string(bytes->size())));
  }
  // Counts from the start of the body sent, not of the file: with a range from 4 and a drop after
  // 3, bytes 4 to 6 go out.
  response.cutAfter = fault.dropAfter;
  response.pause = fault.pause;
  response.delay = fault.delay;
  return response;
}

}  // namespace kelvane::test
