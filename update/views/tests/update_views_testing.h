// What the update views' tests share: one QApplication over a temporary home, an updater service
// over a fake feed and driver in virtual time, and a theme watcher off the bus.
#pragma once

#include <QAnimationDriver>
#include <QApplication>
#include <QDBusConnection>

#include <gtest/gtest.h>

#include <memory>

#include "../../tests/fake_updater.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "preferences.h"
#include "theme.h"
#include "updater_service.h"

namespace kelvane::test {

const bool kUpdateViewsApplication = KELVANE_FILE_ENVIRONMENT(new ApplicationEnvironment<QApplication>);

inline std::unique_ptr<ui::ThemeWatcher> offBusTheme(ui::ColorScheme scheme = ui::ColorScheme::light) {
  auto theme = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QStringLiteral("no-bus")));
  theme->pinScheme(scheme);
  return theme;
}

// Drives the thread's animations frame by frame in virtual time while it lives, so that a slide
// can be looked at midway however busy the machine is.
class AnimationFrames : public QAnimationDriver {
 public:
  AnimationFrames() { install(); }
  ~AnimationFrames() override { uninstall(); }
  qint64 elapsed() const override { return now_; }
  // One frame `ms` after the last; posted layout requests are handled, so geometry follows.
  void step(std::chrono::milliseconds ms = std::chrono::milliseconds(16)) {
    // Animations begin to run on a queued call.
    QCoreApplication::sendPostedEvents();
    now_ += ms.count();
    advance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }

 private:
  qint64 now_ = 0;
};

// An updater whose checks answer `feed.next` and whose rounds wait in `driver`.
struct ViewsUpdater {
  ViewsUpdater() {
    for (const char* key : {"ai.kelvane.autoCheckUpdates.v1", "ai.kelvane.offlineMode.v1",
                            "ai.kelvane.lastUpdateCheck.v1", "ai.kelvane.skippedUpdateVersions.v1"})
      Preferences::standard().remove(QString::fromLatin1(key));
    service = std::make_unique<KVUpdaterService>(feed.feed(), QStringLiteral("stable"), driver, clock, clock);
  }
  // Runs a check that answers `manifest`.
  void offerUpdate(const KVUpdateManifest& manifest, bool manual) {
    feed.next = manifest;
    finish(service->check(manual));
  }
  // The last round's handlers.
  Round& round() { return driver->rounds.back(); }

  FakeFeed feed;
  std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
  VirtualClock clock{WallTime(std::chrono::seconds(1'800'000'000))};
  std::unique_ptr<KVUpdaterService> service;
};

}  // namespace kelvane::test
