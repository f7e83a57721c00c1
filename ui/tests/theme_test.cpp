/*
 * Runs ThemeWatcher without a bus, so that the environment, the palette and an explicit pin are
 * its sources here. Variables and palette belong to the whole process, so each test puts back what
 * it changes.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QPalette>
#include <QSignalSpy>

#include "theme.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

// Sets a variable for the length of a scope. The old value is read in the initialisers, before the
// body overwrites it, and had_ tells an unset variable from an empty one. The name is kept as a
// pointer, so it must outlive the object.
class Environment {
 public:
  Environment(const char* name, const char* value)
      : name_(name), saved_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
  }
  ~Environment() {
    if (had_)
      qputenv(name_, saved_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  QByteArray saved_;
  bool had_;
};

// Nothing here opens a connection of this name, so the object is not connected and the watcher
// skips the portal.
QDBusConnection noBus() { return QDBusConnection(QStringLiteral("no-bus")); }

TEST(ThemeWatcher, EnvironmentPinsSchemeAndMotion) {
  {
    Environment scheme("KELVANE_COLOR_SCHEME", "dark");
    Environment motion("KELVANE_REDUCE_MOTION", "1");
    ThemeWatcher watcher(noBus());
    EXPECT_EQ(watcher.scheme(), ColorScheme::dark);
    EXPECT_TRUE(watcher.reduceMotion());
  }
  {
    // Upper case must be accepted, and a motion value other than "1" pins nothing.
    Environment scheme("KELVANE_COLOR_SCHEME", "LIGHT");
    Environment motion("KELVANE_REDUCE_MOTION", "0");
    ThemeWatcher watcher(noBus());
    EXPECT_EQ(watcher.scheme(), ColorScheme::light);
    EXPECT_FALSE(watcher.reduceMotion());
  }
}

TEST(ThemeWatcher, WithoutAPortalThePaletteDecidesAndChangesAreAnnounced) {
  // An empty value matches neither scheme, so a setting from the caller's environment cannot pin
  // this test.
  Environment scheme("KELVANE_COLOR_SCHEME", "");
  const QPalette original = QGuiApplication::palette();
  QPalette light = original;
  light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
  light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
  QGuiApplication::setPalette(light);

  ThemeWatcher watcher(noBus());
  EXPECT_EQ(watcher.scheme(), ColorScheme::light);
  EXPECT_FALSE(watcher.reduceMotion());
  EXPECT_FALSE(watcher.portalColorScheme().has_value());

  QSignalSpy changed(&watcher, &ThemeWatcher::changed);
  QPalette dark = light;
  dark.setColor(QPalette::Window, QColor(0x20, 0x22, 0x26));
  dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
  QGuiApplication::setPalette(dark);
  // No events are processed in between: the new palette must take effect within setPalette.
  EXPECT_EQ(watcher.scheme(), ColorScheme::dark);
  EXPECT_EQ(changed.count(), 1);

  // A pinned scheme wins over the palette until it is released.
  watcher.pinScheme(ColorScheme::light);
  EXPECT_EQ(watcher.scheme(), ColorScheme::light);
  watcher.pinScheme(std::nullopt);
  EXPECT_EQ(watcher.scheme(), ColorScheme::dark);
  // One signal each for the dark palette, the light pin and its release.
  EXPECT_EQ(changed.count(), 3);
  QGuiApplication::setPalette(original);
}

}  // namespace
}  // namespace kelvane::ui
