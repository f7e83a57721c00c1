// Waiting for X windows to draw themselves again after a request that makes them (their
// redirection into pixmaps of their own, a cleared area with exposures). Until its program has
// drawn, a redirected window's picture holds a copy of what the screen showed there (whatever
// covered it) or its bare background; a busy program may take seconds. Damage tells when it drew.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kelvane::x11 {

class RedrawWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Watches over `c`, which must outlive it. Without the Damage extension nothing is ever awaited.
  explicit RedrawWatch(xcb_connection_t* c);
  RedrawWatch(const RedrawWatch&) = delete;
  RedrawWatch& operator=(const RedrawWatch&) = delete;
  ~RedrawWatch();

  bool usable() const { return notifyCode_ != 0; }

  // Awaits the next drawing in `drawn` (its inferiors' included), known by `key` (the top-level
  // window it stands for, or itself). Sent right behind the request that makes the window draw,
  // with no round trip between them: a program that drew before its watch began is not seen.
  void watch(xcb_window_t key, xcb_window_t drawn);
  // Takes back what the windows just watched report at once: a new Damage object reports its whole
  // window as damaged. Subtracts each, makes a round trip and drops every event queued on the
  // connection by then, so the report awaited is the program's own drawing.
  void arm();

  // Takes one event of the connection: true when it reported drawing in a watched window, which is
  // then no longer awaited (its later drawings are reported again).
  bool take(const xcb_generic_event_t* event);
  bool awaits(xcb_window_t key) const;
  bool awaitsAny() const;

  // Reads the connection's events (dropping the others) until none of `keys` is awaited and they
  // have drawn nothing more for `quiet` (at most `longestQuiet` after the last of them first
  // drew: a window that keeps drawing is taken as it is), or until `deadline`, and then stops
  // watching them. True when all of them drew. Keys never watched count as drawn.
  bool wait(const std::vector<xcb_window_t>& keys, Clock::time_point deadline,
            std::chrono::milliseconds quiet = std::chrono::milliseconds(0),
            std::chrono::milliseconds longestQuiet = std::chrono::milliseconds(0));

  // Stops watching `key`, or every window.
  void forget(xcb_window_t key);
  void forgetAll();

 private:
  struct Watched {
    std::uint32_t damage = 0;
    bool drawn = false;
    Clock::time_point lastDrawn;
  };

  xcb_connection_t* c_;
  std::uint8_t notifyCode_ = 0;
  std::unordered_map<xcb_window_t, Watched> watched_;
  std::vector<std::uint32_t> unarmed_;
};

// The window a program draws into inside the top-level window `top` (a window manager's frame
// around it, perhaps with a plate between): the first one found, breadth first and at most three
// levels down, that carries WM_STATE; `top` itself when it does or none does.
xcb_window_t clientWindowOf(xcb_connection_t* c, xcb_window_t top);

}  // namespace kelvane::x11
