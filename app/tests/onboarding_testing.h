// What the tests of the onboarding and the integration status card share: one QApplication, a
// status provider the test switches, and card services over virtual time that count their calls.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>

#include <atomic>
#include <deque>
#include <memory>

#include "desktop_testing.h"
#include "finder_status_card.h"
#include "theme.h"

namespace kelvane::test {

const bool kOnboardingApplication =
    addApplicationEnvironment<QApplication>("kelvane-onboarding-test", [] { programHome(); });

struct FakeStatus {
  std::atomic<bool> enabled{false};
  std::atomic<bool> extension{true};
  std::atomic<int> enabledReads{0};
  std::atomic<int> extensionReads{0};
  KVFinderExtensionStatus provider() {
    return {[this] {
              ++enabledReads;
              return enabled.load();
            },
            [this] {
              ++extensionReads;
              return extension.load();
            }};
  }
};

// Card services that record what the card asks for. Background work waits in `pending` until the
// test runs it (runPending), unless `runAtOnce`.
struct FakeCardServices {
  VirtualClock clock{WallTime{}};
  std::deque<std::function<void()>> pending;
  bool runAtOnce = true;
  KVFinderSyncRegistrar::EnableOutcome outcome = KVFinderSyncRegistrar::EnableOutcome::enabled;
  std::function<KVFinderSyncRegistrar::EnableOutcome()> enable;
  int enables = 0;
  int reconciles = 0;
  int restarts = 0;
  int moves = 0;
  bool restartAnswer = true;

  FinderCardServices services() {
    FinderCardServices s;
    s.scheduler = &clock;
    s.runInBackground = [this](std::function<void()> work) {
      if (runAtOnce)
        work();
      else
        pending.push_back(std::move(work));
    };
    s.oneClickEnable = [this] {
      ++enables;
      return enable ? enable() : outcome;
    };
    s.reconcileInBackground = [this] { ++reconciles; };
    s.restartFileManagers = [this](QWidget*) {
      ++restarts;
      return restartAnswer;
    };
    s.offerMove = [this] { ++moves; };
    s.manualPathText = [] { return QStringLiteral("设置路径"); };
    return s;
  }
  void runPending() {
    while (!pending.empty()) {
      auto work = std::move(pending.front());
      pending.pop_front();
      work();
    }
  }
};

// Clicks the middle of `widget` with xdotool, moving the pointer there first unless it is there
// already (a move onto the pointer's own place never ends its --sync wait).
inline bool clickCentre(QWidget* widget) {
  const QPoint global = widget->mapToGlobal(widget->rect().center());
  if (QCursor::pos(widget->screen()) != global &&
      !xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}))
    return false;
  return xdotool({"click", "1"});
}

// Lets queued results reach the GUI thread.
inline void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

inline std::unique_ptr<ui::ThemeWatcher> offBusTheme(ui::ColorScheme scheme) {
  auto theme = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QStringLiteral("no-bus")));
  theme->pinScheme(scheme);
  return theme;
}

}  // namespace kelvane::test
