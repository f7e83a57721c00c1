// What the sidebar's tests share: one QApplication, a watched-folder activity that the test
// switches, and a light or dark theme that ignores the desktop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>

#include "sidebar.h"

namespace kelvane::test {

const bool kWidgetApplication = addApplicationEnvironment<QApplication>("kelvane-sidebar-test");

class FakeWatchActivity : public WatchActivity {
 public:
  bool isActive() const override { return active_; }
  void setActive(bool active) {
    active_ = active;
    emit activeChanged(active);
  }

 private:
  bool active_ = false;
};

// A theme watcher off the bus, pinned to `scheme`; reduce motion comes from KELVANE_REDUCE_MOTION.
inline std::unique_ptr<ui::ThemeWatcher> pinnedTheme(ui::ColorScheme scheme) {
  auto theme = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QStringLiteral("no-bus")));
  theme->pinScheme(scheme);
  return theme;
}

}  // namespace kelvane::test
