// GCC 12 at -O1 takes the std::function inside <regex>'s compiled states for
// possibly uninitialised; it is not.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "fake_feedback_api.h"

#include <strings.h>

#include <regex>

namespace kelvane::test {

namespace {

// The value of `key="…"` (or unquoted) in a header's parameters.
std::optional<std::string> parameter(const std::string& header, const std::string& key) {
  // The key has to stand at the start or after a ";", so a search for "name" does not stop inside
  // "filename=": form-data; filename="a.txt"; name="f" gives f.
  const std::regex quoted("(?:^|;)\\s*" + key + "=\"([^\"]*)\"");
  // Tried second, and ends at a ";", white space or a quote: boundary=abc; charset=x gives abc. An
  // empty quoted value has already been returned as "", which is not the same as none.
  const std::regex bare("(?:^|;)\\s*" + key + "=([^;\\s\"]+)");
  std::smatch match;
  if (std::regex_search(header, match, quoted)) return match[1].str();
  if (std::regex_search(header, match, bare)) return match[1].str();
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<MultipartPart>> parseMultipart(const std::string& contentType, const std::string& body) {
  if (contentType.rfind("multipart/form-data", 0) != 0) return std::nullopt;
  const std::optional<std::string> boundary = parameter(contentType, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  // The first delimiter line must be the very start of the body; text ahead of it gives none.
  if (body.rfind(delimiter + "\r\n", 0) != 0) return std::nullopt;
  std::vector<MultipartPart> parts;
  // Skips the delimiter and its line break. With boundary XX the delimiter is --XX, four bytes, so
  // the first part's headers begin at 6.
  std::size_t at = delimiter.size() + 2;
  for (;;) {
    const std::size_t headersEnd = body.find("\r\n\r\n", at);
    if (headersEnd == std::string::npos) return std::nullopt;
    MultipartPart part;
    std::size_t line = at;
    while (line < headersEnd) {
      std::size_t end = body.find("\r\n", line);
      // The last header line ends at headersEnd itself, since the line break there is the first
      // half of the blank line. The step of 2 below then moves past headersEnd and ends the loop.
      if (end == std::string::npos || end > headersEnd) end = headersEnd;
      const std::string header = body.substr(line, end - line);
      const std::size_t colon = header.find(':');
      if (colon == std::string::npos) return std::nullopt;
      std::string name = header.substr(0, colon);
      std::string value = header.substr(colon + 1);
      // A value of nothing but spaces has no such position; npos as the length then erases it all.
      value.erase(0, value.find_first_not_of(' '));
      if (strcasecmp(name.c_str(), "Content-Disposition") == 0) {
        if (value.rfind("form-data", 0) != 0) return std::nullopt;
        // A missing name becomes "", while a missing file name stays none, so a plain field can be
        // told from a file with an empty name.
        part.name = parameter(value, "name").value_or("");
        part.fileName = parameter(value, "filename");
      } else if (strcasecmp(name.c_str(), "Content-Type") == 0) {
        part.contentType = value;
      }
      line = end + 2;
    }
    const std::size_t dataStart = headersEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so data that ends in a line
    // break of its own keeps it. The search starts right at the data, which lets an empty part
    // match at once and give "".
    const std::size_t next = body.find("\r\n" + delimiter, dataStart);
    if (next == std::string::npos) return std::nullopt;
    part.data = body.substr(dataStart, next - dataStart);
    parts.push_back(std::move(part));
    at = next + 2 + delimiter.size();
    // The closing "--" line has to be the last thing in the body. With bytes after it this test
    // fails, and so does the next one, which wants a line break where the "--" stands.
    if (body.compare(at, 4, "--\r\n") == 0 && at + 4 == body.size()) return parts;
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
  }
}

// The handlers keep this object's address, so it must stay alive for as long as the server can
// receive a matching request. Patterns cover the whole path: the list route does not take
// /api/client/feedback/7/messages.
FakeFeedbackApi::FakeFeedbackApi(FakeApiServer& server) {
  server.route("POST", "/api/client/feedback", [this](const FakeRequest& r) { return answer(Endpoint::submit, r); });
  server.route("GET", "/api/client/feedback", [this](const FakeRequest& r) { return answer(Endpoint::list, r); });
  server.route("GET", "/api/client/feedback/[0-9]+/messages",
               [this](const FakeRequest& r) { return answer(Endpoint::thread, r); });
  server.route("POST", "/api/client/feedback/[0-9]+/messages",
               [this](const FakeRequest& r) { return answer(Endpoint::reply, r); });
  server.route("GET", "/api/client/messages", [this](const FakeRequest& r) { return answer(Endpoint::messages, r); });
  server.route("POST", "/api/client/messages/read",
               [this](const FakeRequest& r) { return answer(Endpoint::markRead, r); });
}

void FakeFeedbackApi::setList(std::string json) {
  std::lock_guard guard(lock_);
  list_ = std::move(json);
}

// Takes no lock itself: the overload it calls does, and locking a std::mutex twice on one thread
// is undefined.
void FakeFeedbackApi::setThread(long long id, std::string json) { setThread(id, FakeResponse::json(std::move(json))); }

void FakeFeedbackApi::setThread(long long id, FakeResponse response) {
  std::lock_guard guard(lock_);
  threads_[id] = std::move(response);
}

void FakeFeedbackApi::setMessages(std::string json) {
  std::lock_guard guard(lock_);
  messages_ = std::move(json);
}

void FakeFeedbackApi::force(Endpoint endpoint, FakeResponse response) {
  std::lock_guard guard(lock_);
  forced_[endpoint] = std::move(response);
}

void FakeFeedbackApi::restore(Endpoint endpoint) {
  std::lock_guard guard(lock_);
  forced_.erase(endpoint);
}

// A copy made under the lock, so the test can read it while the server's thread stores the next
// submission. None until the first one arrives.
std::optional<std::vector<MultipartPart>> FakeFeedbackApi::lastSubmission() const {
  std::lock_guard guard(lock_);
  return lastSubmission_;
}

std::optional<FakeRequest> FakeFeedbackApi::lastSubmissionRequest() const {
  std::lock_guard guard(lock_);
  return lastSubmissionRequest_;
}

std::vector<std::string> FakeFeedbackApi::replyBodies() const {
  std::lock_guard guard(lock_);
  return replies_;
}

std::vector<std::string> FakeFeedbackApi::markReadBodies() const {
  std::lock_guard guard(lock_);
  return markReads_;
}

int FakeFeedbackApi::count(Endpoint endpoint) const {
  std::lock_guard guard(lock_);
  // Looks up without operator[], which would insert an entry and cannot be used in a const method.
  auto found = counts_.find(endpoint);
  return found == counts_.end() ? 0 : found->second;
}

// Runs on the server's thread and holds the lock throughout, so a test never sees a request
// counted but not yet stored. The order matters: count and record first, then look for a forced
// answer, then build the usual one. A request that is forced to fail is therefore still visible to
// the test.
FakeResponse FakeFeedbackApi::answer(Endpoint endpoint, const FakeRequest& request) {
  std::lock_guard guard(lock_);
  ++counts_[endpoint];
  switch (endpoint) {
    case Endpoint::submit:
      lastSubmissionRequest_ = request;
      // The parts arrive already split by the server; parseMultipart is not involved here.
      lastSubmission_ = request.parts;
      break;
    case Endpoint::reply: replies_.push_back(request.body); break;
    case Endpoint::markRead: markReads_.push_back(request.body); break;
    default: break;
  }
  // Returning here also leaves nextMessageId_ alone, so forced replies use up no ids.
  if (auto forced = forced_.find(endpoint); forced != forced_.end()) return forced->second;
  switch (endpoint) {
    case Endpoint::submit: return FakeResponse::json(R"({"ok":true})");
    case Endpoint::list: return FakeResponse::json(list_);
    case Endpoint::thread: {
      std::smatch match;
      // The route let only digits through at this place, so the group is there:
      // /api/client/feedback/12/messages looks up thread 12.
      std::regex_search(request.path, match, std::regex("/feedback/([0-9]+)/"));
      auto found = threads_.find(std::stoll(match[1].str()));
      return found == threads_.end() ? FakeResponse::json(R"({"error":"not_found"})", 404) : found->second;
    }
    case Endpoint::reply: {
      // The sent text back as the new message.
      std::smatch match;
      std::string content;
      // A backslash and the character after it are taken as a pair, so an escaped quote does not
      // end the text. The capture stays escaped and can go into the JSON below unchanged: a\"b
      // comes back as a\"b.
      if (std::regex_search(request.body, match, std::regex("\"content\":\"((?:[^\"\\\\]|\\\\.)*)\"")))
        content = match[1].str();
      // Ids count up from 1000 across all threads, so two replies get 1000 and 1001. A request
      // without a content string gets an empty body.
      return FakeResponse::json("{\"id\":" + std::to_string(nextMessageId_++) + ",\"sender\":\"user\",\"body\":\"" +
                                content + "\",\"created_at\":1700000000}");
    }
    case Endpoint::messages: return FakeResponse::json(messages_);
    case Endpoint::markRead: return FakeResponse::json(R"({"ok":true})");
  }
  // The cases above cover all the enumerators; this line answers for a value outside them.
  return FakeResponse::json("{}", 500);
}

}  // namespace kelvane::test
