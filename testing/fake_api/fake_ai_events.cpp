// GCC 12 at -O1 takes the std::function inside <regex>'s compiled states for
// possibly uninitialised; it is not.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "fake_ai_events.h"

#include <algorithm>
#include <regex>

namespace kelvane::test {

namespace {

// The server sends a body in pieces of kPiece bytes with the response's pause before each: a
// frame padded with a comment to a whole piece goes out on its own.
constexpr std::size_t kPiece = 4096;
// The filler is one comment line: a colon, spaces and a newline, so it needs at least two bytes. A
// text of 100 bytes leaves room for 3996 and gets 3994 spaces. A text of 4095 leaves one byte, too
// few, so the filler runs on through the next piece, 8192 in all.
std::string padded(std::string text) {
  const std::size_t room = kPiece - text.size() % kPiece;
  return text + ":" + std::string(room >= 2 ? room - 2 : room + kPiece - 2, ' ') + "\n";
}

// A frame without an id gets no id line, so the client's last event id stays what it was. The data
// goes behind a single "data: " and must not contain a line break.
std::string frameText(const FakeAIEvents::Frame& frame) {
  std::string text = "event: " + frame.name + "\n";
  if (!frame.id.empty()) text += "id: " + frame.id + "\n";
  return text + "data: " + frame.data + "\n\n";
}

// Header names are compared in lower case. A missing header and an empty one both give an empty
// string, which answer() takes as a start from the first frame.
std::string lastEventId(const FakeRequest& request) {
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "last-event-id") return value;
  }
  return {};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// Both routes capture this, so no request may reach them once the object is gone.
FakeAIEvents::FakeAIEvents(FakeApiServer& server) : state_(std::make_shared<State>()) {
  server.route("GET", "/api/ai/turns/.+/events", [this](const FakeRequest& request) { return answer(request); });
  server.route("POST", "/_fake/ai/events/mode", [this](const FakeRequest& request) {
    const std::string text = trimmed(request.body);
    mode(text.empty() ? "off" : text);
    return FakeResponse::json("{}");
  });
}

// Held connections wait on their own copies of the shared futures, so opening the gates is enough
// to let them run on without this object.
FakeAIEvents::~FakeAIEvents() {
  std::lock_guard guard(state_->lock);
  for (auto& [id, staged] : state_->staged) staged.releaseAll();
}

// next counts the gates already opened. It moves on with each one because a promise may be set
// only once; a second set_value would throw.
bool FakeAIEvents::Staged::releaseNext() {
  if (next >= gates.size()) return false;
  gates[next++]->set_value();
  return true;
}

void FakeAIEvents::Staged::release(std::size_t count) {
  for (std::size_t i = 0; i < count && releaseNext(); ++i) {
  }
}

void FakeAIEvents::Staged::releaseAll() { release(gates.size()); }

// Flattens the stages into one frame list and remembers where each later stage starts. Stages {a},
// {b, c}, {d} give frames a b c d, starts 1 and 3, and two gates; the first stage has no gate.
void FakeAIEvents::State::stage(const std::string& turnId, std::vector<std::vector<Frame>> stages) {
  std::vector<Frame> frames;
  Staged made;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (i > 0) {
      made.starts.push_back(frames.size());
      auto gate = std::make_shared<std::promise<void>>();
      // Shared, because a connection made again may wait on the same gate as an earlier one, while
      // get_future may be called only once.
      made.released.push_back(gate->get_future().share());
      made.gates.push_back(std::move(gate));
    }
    for (Frame& frame : stages[i]) frames.push_back(std::move(frame));
  }
  // A connection still held by the stages this replaces ends.
  if (const auto old = staged.find(turnId); old != staged.end()) old->second.releaseAll();
  turns[turnId] = std::move(frames);
  staged[turnId] = std::move(made);
}

namespace {

// A paced turn's stages: nothing at first, then one frame a stage.
std::vector<std::vector<FakeAIEvents::Frame>> paced(std::vector<FakeAIEvents::Frame> frames) {
  std::vector<std::vector<FakeAIEvents::Frame>> stages(1);
  for (FakeAIEvents::Frame& frame : frames) stages.push_back({std::move(frame)});
  return stages;
}

}  // namespace

// A single stage has no gate, so nothing is held back.
void FakeAIEvents::setTurn(const std::string& turnId, std::vector<Frame> frames) {
  setTurnStages(turnId, {std::move(frames)});
}

void FakeAIEvents::setPacedTurn(const std::string& turnId, std::vector<Frame> frames) {
  setTurnStages(turnId, paced(std::move(frames)));
}

void FakeAIEvents::setTurnStages(const std::string& turnId, std::vector<std::vector<Frame>> stages) {
  std::lock_guard guard(state_->lock);
  state_->stage(turnId, std::move(stages));
}

void FakeAIEvents::release(const std::string& turnId, std::size_t count) {
  std::lock_guard guard(state_->lock);
  const auto found = state_->staged.find(turnId);
  if (found == state_->staged.end()) {
    // Counts add up until answer() makes the turn through everyTurnFrames and spends them. stage()
    // does not look at them, so a turn set by hand must be set before its release.
    state_->early[turnId] += count;
    return;
  }
  found->second.release(count);
}

bool FakeAIEvents::releaseStage(const std::string& turnId) {
  std::lock_guard guard(state_->lock);
  const auto found = state_->staged.find(turnId);
  return found != state_->staged.end() && found->second.releaseNext();
}

// answer() calls make with the lock held, so make must not call back into this object. Turns that
// already have frames keep them.
void FakeAIEvents::setEveryTurn(std::function<std::vector<Frame>(const std::string&)> make, bool paced) {
  std::lock_guard guard(state_->lock);
  state_->everyTurnFrames = std::move(make);
  state_->everyTurnPaced = paced;
}

void FakeAIEvents::mode(const std::string& mode) {
  std::lock_guard guard(state_->lock);
  if (mode == "every-turn") {
    // A switch of its own beside the mode string, so that it can be combined with slow or
    // drop-after, for example.
    state_->everyTurn = true;
    return;
  }
  state_->mode = mode;
  // Setting another mode also ends the lasting 401 that 401-after leaves behind.
  state_->unauthorized = false;
  if (mode == "off") state_->everyTurn = false;
}

std::vector<FakeAIEvents::Frame> FakeAIEvents::normalTurn(const std::string& turnId) {
  const std::string turn = R"("turn_id": ")" + turnId + R"(", )";
  // Leaves the JSON object open: the caller adds its fields and the closing brace. The turn id is
  // pasted in unescaped.
  auto seq = [&](int n) { return "{" + turn + R"("seq": )" + std::to_string(n); };
  return {
      {"1", "turn.accepted",
       seq(1) +
           R"(, "session_id": "s1", "mode": "chat", "error_ref": "ref-1", "estimate_points": 8, "frozen_points": 8})"},
      {"2", "text.delta", seq(2) + R"(, "delta": "好的，"})"},
      {"3", "text.delta", seq(3) + R"(, "delta": "马上画。"})"},
      {"4", "text.done", seq(4) + R"(, "text": "好的，马上画。"})"},
      {"5", "image.planned",
       seq(5) +
           R"(, "count": 1, "tier": "standard", "ratio": "square", "size": {"w": 1024, "h": 1024}, "frozen_points": 4})"},
      {"6", "image.status", seq(6) + R"(, "index": 0, "stage": "drawing", "elapsed_ms": 1200})"},
      {"7", "image.completed",
       seq(7) +
           R"(, "index": 0, "image": {"image_id": "i1", "index": 0, "width": 1024, "height": 1024, "url": "https://example.invalid/i1.png"}})"},
      {"8", "turn.completed", seq(8) + "}"},
      {"9", "turn.settled",
       seq(9) + R"(, "charged_points": 4, "refunded_points": 0, "images_ok": 1, "images_failed": 0})"},
  };
}

// Runs under the lock but never waits for a gate itself. It only notes byte offsets and futures in
// the response, and the server waits on them later, when release() can take the lock again.
FakeResponse FakeAIEvents::answer(const FakeRequest& request) {
  static const std::regex path("/api/ai/turns/(.+)/events");
  std::smatch match;
  std::regex_match(request.path, match, path);
  const std::string turnId = match[1];
  std::lock_guard guard(state_->lock);
  State& s = *state_;
  if (s.unauthorized) return FakeResponse::json(R"({"error": "unauthorized"})", 401);
  if (s.mode.rfind("status=", 0) == 0) return FakeResponse::json("", std::stoi(s.mode.substr(7)));
  if (s.everyTurnFrames && !s.turns.contains(turnId)) {
    // Runs once per turn, since stage() stores the frames; a connection made again finds the same
    // frames and gates.
    std::vector<Frame> frames = s.everyTurnFrames(turnId);
    s.stage(turnId, s.everyTurnPaced ? paced(std::move(frames)) : std::vector<std::vector<Frame>>{std::move(frames)});
    const auto early = s.early.find(turnId);
    if (early != s.early.end()) {
      s.staged[turnId].release(early->second);
      s.early.erase(early);
    }
  }
  if (s.everyTurn && !s.turns.contains(turnId)) s.stage(turnId, {normalTurn(turnId)});
  const auto turn = s.turns.find(turnId);
  if (turn == s.turns.end()) return FakeResponse::json(R"({"error": "turn_not_found"})", 404);

  // The frames after the one the client saw last.
  const std::string resume = lastEventId(request);
  // With ids 1 to 9 and a last id of 3, from becomes 3, the index of frame 4. An id that no frame
  // has leaves it at 0, so the whole turn is sent.
  std::size_t from = 0;
  for (std::size_t i = 0; i < turn->second.size(); ++i)
    if (!resume.empty() && turn->second[i].id == resume) from = i + 1;

  std::string stopAfter;
  const bool garbage = s.mode == "garbage";
  const bool slow = s.mode == "slow";
  const bool silent = s.mode == "silent";
  const bool endless = s.mode == "endless-line";
  if (s.mode.rfind("drop-after=", 0) == 0) stopAfter = s.mode.substr(11);
  if (s.mode.rfind("401-after=", 0) == 0) stopAfter = s.mode.substr(10);

  // This comment comes before any frame, so even a turn whose first frame is held has bytes to
  // send at once.
  std::string body = ": stream of " + turnId + "\n\n";
  if (slow) body = padded(body);
  bool stopped = false;
  const Staged& staged = s.staged[turnId];
  std::vector<std::pair<std::size_t, std::shared_future<void>>> heldFrom;
  for (std::size_t i = from; i < turn->second.size() && !stopped; ++i) {
    // Gates before staged.next are open already and are left out. For turn "t" the opening comment
    // is 15 bytes, so a paced turn's first frame is held from offset 15. Stages that start before
    // the resumed frame match no i and hold nothing.
    for (std::size_t k = staged.next; k < staged.starts.size(); ++k)
      if (staged.starts[k] == i) heldFrom.emplace_back(body.size(), staged.released[k]);
    body += slow ? padded(frameText(turn->second[i])) : frameText(turn->second[i]);
    if (garbage && i == from)
      body += "event: turn.unheard_of\ndata: {\"x\": 1}\n\nevent: text.delta\ndata: {not json\n\n";
    if (endless && i == from) body += "data: " + std::string(kEndlessLineBytes, 'x');
    // Checked after the frame was added, so the named frame is still sent. If the client resumes
    // behind that id, nothing stops and the mode waits for a later connection.
    stopped = endless || (!stopAfter.empty() && turn->second[i].id == stopAfter);
  }
  if (stopped || garbage || silent) {
    // Must be read before the mode is reset on the next line.
    if (s.mode.rfind("401-after=", 0) == 0) s.unauthorized = true;
    s.mode = "off";
  }
  FakeResponse response = FakeResponse::bytes(std::move(body), "text/event-stream");
  response.heldFrom = std::move(heldFrom);
  if (slow) response.pause = kSlowPause;
  if (silent) response.pause = kSilence;
  response.headers.emplace_back("Cache-Control", "no-cache");
  return response;
}

}  // namespace kelvane::test
