// Light or dark, and whether to reduce motion, as the desktop says. One shared ThemeWatcher follows
// the desktop portal's settings (org.freedesktop.appearance color-scheme; GNOME's enable-animations
// where the portal passes it on) and falls back to the application palette's lightness. The
// environment pins both for tests: KELVANE_COLOR_SCHEME=light|dark, KELVANE_REDUCE_MOTION=1.
// Every window repaints when either changes; nothing restarts.
#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <optional>

namespace kelvane::ui {

enum class ColorScheme { light, dark };

// The light or the dark value of a pair, by scheme.
template <class T>
const T& pick(ColorScheme scheme, const T& light, const T& dark) {
  return scheme == ColorScheme::dark ? dark : light;
}

class ThemeWatcher : public QObject {
  Q_OBJECT
 public:
  // The program's watcher on the session bus, created on first use (GUI thread).
  static ThemeWatcher& shared();

  // A watcher on `bus` (which may be disconnected: then only the palette and the environment count).
  explicit ThemeWatcher(const QDBusConnection& bus, QObject* parent = nullptr);

  ColorScheme scheme() const;
  bool reduceMotion() const;

  // Fixes the scheme whatever the desktop says; none follows the desktop again.
  void pinScheme(std::optional<ColorScheme> scheme);

  // The user's own choice of scheme (the main window's theme button); it wins over the desktop and
  // over a pin. None follows them again.
  void setPreferredScheme(std::optional<ColorScheme> scheme);
  std::optional<ColorScheme> preferredScheme() const { return preferredScheme_; }
  // The scheme without the user's choice: the pin, else the desktop's.
  ColorScheme systemScheme() const { return systemScheme_; }

  // What the portal last said: 0 no preference, 1 dark, 2 light; none before an answer.
  std::optional<uint> portalColorScheme() const { return portalScheme_; }

 signals:
  // The scheme or the motion setting changed; every window has been asked to repaint.
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

 private:
  void readSetting(const QString& ns, const QString& key);
  // Drops the portal's signal and the reads still in flight, so that the bus's thread posts
  // nothing more to this object.
  void stopListening();
  void apply(const QString& ns, const QString& key, const QVariant& value);
  void update();

  QDBusConnection bus_;
  std::optional<ColorScheme> pinnedScheme_;
  std::optional<ColorScheme> preferredScheme_;
  ColorScheme systemScheme_ = ColorScheme::light;
  std::optional<bool> pinnedReduceMotion_;
  std::optional<uint> portalScheme_;
  std::optional<bool> portalAnimations_;
  ColorScheme scheme_ = ColorScheme::light;
  bool reduceMotion_ = false;
};

// The scheme views draw with: the shared watcher's.
inline ColorScheme currentScheme() { return ThemeWatcher::shared().scheme(); }

}  // namespace kelvane::ui
