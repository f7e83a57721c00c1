// The feedback and message endpoints of the fake API server: feedback submissions (multipart,
// split into parts by the HTTP library, the last one kept), the feedback list, threads and replies, the message list
// and the mark-read requests. Each endpoint answers from what the test set, or with a status forced for it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_api_server.h"

namespace kelvane::test {

using MultipartPart = FakeFormPart;

// The parts of a multipart/form-data body by the boundary of its Content-Type header; none when
// the header has no boundary or the body does not follow the format (a missing closing line too).
// Our own reading of the format, for bodies a test holds as bytes.
std::optional<std::vector<MultipartPart>> parseMultipart(const std::string& contentType, const std::string& body);

class FakeFeedbackApi {
 public:
  enum class Endpoint { submit, list, thread, reply, messages, markRead };

  // Installs the routes on `server`, which must outlive this object's use.
  explicit FakeFeedbackApi(FakeApiServer& server);

  // The body of GET /api/client/feedback.
  void setList(std::string json);
  // The body of GET /api/client/feedback/<id>/messages.
  void setThread(long long id, std::string json);
  // The whole answer, to serve it slowly or with another status.
  void setThread(long long id, FakeResponse response);
  // The body of GET /api/client/messages.
  void setMessages(std::string json);
  // Every request of the endpoint gets this answer until restored.
  void force(Endpoint endpoint, FakeResponse response);
  void restore(Endpoint endpoint);

  // The parts of the last submission that parsed, and its raw request.
  std::optional<std::vector<MultipartPart>> lastSubmission() const;
  std::optional<FakeRequest> lastSubmissionRequest() const;
  // Bodies of the replies and mark-read requests, in order.
  std::vector<std::string> replyBodies() const;
  std::vector<std::string> markReadBodies() const;
  // Requests of an endpoint so far.
  int count(Endpoint endpoint) const;

 private:
  FakeResponse answer(Endpoint endpoint, const FakeRequest& request);

  mutable std::mutex lock_;
  std::string list_ = R"({"items":[]})";
  std::map<long long, FakeResponse> threads_;
  std::string messages_ = R"({"items":[],"unread_count":0})";
  std::map<Endpoint, FakeResponse> forced_;
  std::map<Endpoint, int> counts_;
  std::optional<std::vector<MultipartPart>> lastSubmission_;
  std::optional<FakeRequest> lastSubmissionRequest_;
  std::vector<std::string> replies_;
  std::vector<std::string> markReads_;
  long long nextMessageId_ = 1000;
};

}  // namespace kelvane::test
