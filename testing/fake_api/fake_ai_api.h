// The cloud image endpoints of the fake API server (below /api/ai/): configuration, catalog with
// its entity tag, consents, conversations and their turns, uploads (multipart, refused with 413
// above the configured size, kept for the test to read back), the vector precheck, turns with
// cancel, image details and reports, wallet and ledger. State lives in memory and starts from a
// fixture; what a test does not set has a small default.
//
// Misbehaviour is switched on through the control routes below /_fake/ai/ (or mode()):
//   POST /_fake/ai/mode  body: garbage | html | slow | oversized | 401 | status=<n>[;retry-after=<v>][;error=<code>]
//                        | off
//   GET  /_fake/ai/uploads/<id>   the stored bytes of an upload
//   POST /_fake/ai/vector-check/<id>  body: a verdict object ({"class", "action", "reason", "hints"}),
//                        the verdict of the vectorisation upload or precheck of that upload or image id
//   GET  /_fake/ai/files/vector/<name>   the files of a finished vectorisation: logo.svg (with a
//                        script), logo.pdf, logo.eps, logo.ai, and page.svg (an HTML error page) and
//                        newer.pdf (PDF 1.7), which are not what their names say; expired.svg answers
//                        410 "image_expired"
// garbage answers 200 with bytes that are no JSON, html a 200 HTML page, slow the normal answer in
// small pieces with pauses, oversized a 200 JSON reply of 9 MiB, 401 the unauthorized error, and
// status=<n> that status with a JSON error body (the code given, else none) and the Retry-After
// header given.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_api_server.h"

namespace kelvane::test {

class FakeAIApi {
 public:
  // The fixture is a JSON object; each key present replaces the default of its reply:
  //   config, catalog, wallet, ledger (the reply bodies), sessions (list of session records),
  //   turns (list of turn records), images (object from image id to image detail),
  //   max_upload_bytes (number; 20,971,520 when absent).
  // Throws std::invalid_argument when the fixture is not such an object.
  explicit FakeAIApi(FakeApiServer& server, const std::string& fixture = "{}");

  // The control route's modes, set from the test ("off" to go back to normal answers).
  void mode(const std::string& mode);

  void setConfig(const std::string& json);
  // The wallet reply from now on (another account's points, say).
  void setWallet(const std::string& json);
  // Requests of `method` to exactly `path` (below /api/ai/) get the handler's answer instead.
  void force(const std::string& method, const std::string& path, FakeApiServer::Handler handler);
  // The next such request only (several queue up, in order), before any force; later ones are
  // answered as before.
  void forceNext(const std::string& method, const std::string& path, FakeApiServer::Handler handler);

  // The verdict given for that upload id (in its upload reply when it is a vectorisation upload,
  // and to its precheck) or image id (to its precheck); "flat"/"allow" without one.
  void setVectorCheck(const std::string& id, const std::string& checkJson);
  // The detail record the image's GET answers from now on (a renewed file address, say).
  void setImage(const std::string& imageId, const std::string& detailJson);

  struct Upload {
    std::string id;
    std::string fileName;
    std::string contentType;
    std::string data;
    std::optional<std::string> sessionId;
    std::optional<std::string> purpose;
  };
  std::vector<Upload> uploads() const;
  // The bodies of the consent and report requests, and of the created turns, in order.
  std::vector<std::string> consentBodies() const;
  std::vector<std::string> turnBodies() const;
  int configRequests() const;

 private:
  FakeResponse answer(const FakeRequest& request);
  FakeResponse normal(const FakeRequest& request);
  FakeResponse control(const FakeRequest& request);

  mutable std::mutex lock_;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kelvane::test
