// kelvane-hotkeys: how long a global hot key takes from the key press to the action's dispatch on
// the GUI thread, on X11. Binds Alt+Shift+A through the program's key-grab backend, sends the
// presses through XTest from a second connection and times each until the backend reports it.
//   scripts/x11-session build/release/bench/kelvane-hotkeys [PRESSES]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "global_hotkeys.h"
#include "x11_keymap.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each round presses the modifiers, starts the clock, sends the A press and runs the Qt event loop
// until the backend's signal raises a counter or two seconds pass. The keys are then released and
// the events drained before the next round. The helper here only queues a request on the second
// connection, so callers must flush it for the server to see it.
void fake(xcb_connection_t* c, std::uint8_t type, xcb_keycode_t keycode) {
  xcb_test_fake_input(c, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// Picks the nearest rank without interpolating: with 200 values, p = 0.95 gives 0.95 * 199 + 0.5 =
// 189.55, so index 189. The values must not be empty, or size() - 1 wraps around.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  auto backend = kelvane::makeX11HotKeyBackend();
  if (!backend) {
    std::fprintf(stderr, "kelvane-hotkeys needs an X11 display (run it under scripts/x11-session)\n");
    return 2;
  }
  bool granted = false;
  backend->bind({{.token = 1, .name = "regionCapture", .description = {}, .chord = {0, 0xA0000}}},
                [&](std::vector<kelvane::HotKeyOutcome> outcomes) { granted = outcomes.at(0).granted; });
  // Read straight after bind returns, so the outcome callback has to run inside bind.
  if (!granted) {
    std::fprintf(stderr, "Alt+Shift+A could not be grabbed\n");
    return 1;
  }
  Clock::time_point sent;
  int reported = 0;
  QObject::connect(backend.get(), &kelvane::GlobalHotKeyBackend::activated, [&] { ++reported; });

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const kelvane::X11Keymap keymap(c);
  // XTest takes keycodes, which depend on the keyboard map, so the keysyms are looked up first.
  const xcb_keycode_t alt = keymap.keycodeOf(XKB_KEY_Alt_L);
  const xcb_keycode_t shift = keymap.keycodeOf(XKB_KEY_Shift_L);
  const xcb_keycode_t a = keymap.keycodeOf(XKB_KEY_a);

  std::vector<double> ms;
  int lost = 0;
  for (int i = 0; i < presses; ++i) {
    fake(c, XCB_KEY_PRESS, alt);
    fake(c, XCB_KEY_PRESS, shift);
    // Sends the modifiers ahead, so the measured time starts with the A press alone.
    xcb_flush(c);
    const int before = reported;
    sent = Clock::now();
    fake(c, XCB_KEY_PRESS, a);
    xcb_flush(c);
    QElapsedTimer timeout;
    timeout.start();
    while (reported == before && timeout.elapsed() < 2000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (reported == before) {
      ++lost;
    } else {
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    fake(c, XCB_KEY_RELEASE, a);
    fake(c, XCB_KEY_RELEASE, shift);
    fake(c, XCB_KEY_RELEASE, alt);
    xcb_flush(c);
    // Let the releases arrive before the next press.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The reply above shows that the server has handled the releases; these short passes let the
    // GUI thread process what has reached its own connection.
    for (int k = 0; k < 5; ++k) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  xcb_disconnect(c);
  if (ms.empty()) {
    std::fprintf(stderr, "no press arrived\n");
    return 1;
  }
  // A report that comes after its timeout counts as extra: 199 timed, 1 lost and 200 reported give
  // extra 1.
  std::printf("presses %d, reported %zu, lost %d, extra %d\n", presses, ms.size(), lost,
              reported - static_cast<int>(ms.size()));
  std::printf("press to dispatch: median %.3f ms, p95 %.3f ms, max %.3f ms\n", percentile(ms, 0.5),
              percentile(ms, 0.95), *std::max_element(ms.begin(), ms.end()));
  return lost == 0 ? 0 : 1;
}
