// The event stream of the fake cloud image service: GET /api/ai/turns/<id>/events answers the
// turn's frames in server-sent events form, those after the request's Last-Event-ID when it names
// one of them (a whole body of known length per connection, as text/event-stream). Install it
// before FakeAIApi on the same server: the first route that matches answers. Misbehaviour through
// mode() or POST /_fake/ai/events/mode:
//   drop-after=<id>   the next connection ends right after that frame (once);
//   401-after=<id>    the same, and every later connection answers 401;
//   garbage           the next connection carries an unknown event and a frame of broken JSON
//                     after its first frame (once);
//   status=<n>        every connection answers n with an empty body;
//   slow              every connection sends its frames one at a time, kSlowPause apart;
//   silent            the next connection sends its headers and then nothing for kSilence before
//                     its frames (once);
//   endless-line      the next connection sends its first frame and then a line of
//                     kEndlessLineBytes without an end, and closes (once);
//   every-turn        from now on a turn without frames of its own gets those of normalTurn (so
//                     that the turns a program creates on the fake service run to their end);
//   off               back to normal (every-turn included).
// A turn without frames of its own answers 404.
// Staged turns (setTurnStages): the turn's frames in stages over one connection; the first stage
// goes out at once, each later one when the test releases it (releaseStage). A connection made
// again (with Last-Event-ID) sends what is released at once and holds the rest the same way. A
// paced turn (setPacedTurn) is a staged turn of one frame a stage after an empty first one: the
// connection opens with nothing but its opening comment and each frame goes out once the test has
// let it (release), so that a test can look at every step as the program shows it.
// Every mode above applies to a staged turn as to any other: status=<n> and 401 answer instead of
// it; drop-after, 401-after, garbage and endless-line cut or spoil the connection they apply to
// (what it leaves out is asked for again and held as before); slow and silent pause before each
// piece that is let out.
// Stages not let out yet go out when the events object goes, so that no connection outlives the
// test.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_api_server.h"

namespace kelvane::test {

class FakeAIEvents {
 public:
  struct Frame {
    std::string id;
    std::string name;
    std::string data;  // one JSON object, on one line
  };

  static constexpr std::chrono::milliseconds kSlowPause{50};
  static constexpr std::chrono::milliseconds kSilence{4000};
  static constexpr std::size_t kEndlessLineBytes = std::size_t{4} << 20;

  explicit FakeAIEvents(FakeApiServer& server);
  ~FakeAIEvents();
  FakeAIEvents(const FakeAIEvents&) = delete;
  FakeAIEvents& operator=(const FakeAIEvents&) = delete;

  void setTurn(const std::string& turnId, std::vector<Frame> frames);
  // The turn's frames, none of them let out yet.
  void setPacedTurn(const std::string& turnId, std::vector<Frame> frames);
  // Lets the next `count` frames of a paced turn out.
  void release(const std::string& turnId, std::size_t count = 1);
  void setTurnStages(const std::string& turnId, std::vector<std::vector<Frame>> stages);
  // Lets the turn's next held stage out; false when every stage is out.
  bool releaseStage(const std::string& turnId);
  void mode(const std::string& mode);
  // From now on a turn without frames of its own gets make(turn id), paced when `paced` (as
  // setPacedTurn, none let out), so that a test can script the turns the program creates.
  void setEveryTurn(std::function<std::vector<Frame>(const std::string& turnId)> make, bool paced);
  // A chat turn with one image, ids 1 to 9: accepted, two text deltas, text done, image planned,
  // its status, the image completed, turn completed, turn settled.
  static std::vector<Frame> normalTurn(const std::string& turnId);

 private:
  FakeResponse answer(const FakeRequest& request);

  struct Staged {
    // Where each later stage starts in the turn's frames, and its release.
    std::vector<std::size_t> starts;
    std::vector<std::shared_ptr<std::promise<void>>> gates;
    std::vector<std::shared_future<void>> released;
    std::size_t next = 0;
    // Lets the next held stage out; false when every stage is out.
    bool releaseNext();
    // Lets the next `count` held stages out (fewer when fewer are held).
    void release(std::size_t count);
    void releaseAll();
  };
  struct State {
    std::mutex lock;
    std::map<std::string, std::vector<Frame>> turns;
    std::map<std::string, Staged> staged;
    // Releases asked for a paced turn that setEveryTurn has not made yet.
    std::map<std::string, std::size_t> early;
    std::string mode = "off";
    bool unauthorized = false;
    bool everyTurn = false;
    std::function<std::vector<Frame>(const std::string&)> everyTurnFrames;
    bool everyTurnPaced = false;
    // Called with the lock held.
    void stage(const std::string& turnId, std::vector<std::vector<Frame>> stages);
  };
  std::shared_ptr<State> state_;
};

}  // namespace kelvane::test
