/*
 * Keeps the current colour scheme and motion setting, drawn from the environment, the desktop
 * portal, the application palette and the program's own choices. Portal replies and change signals
 * meet in apply(), which stores the raw answer; palette events and the setters change or announce
 * one source. All of them end in update(), which works out the result afresh from the stored
 * sources, and emits changed() if it differs. The constructor starts with what is known at once,
 * and the portal's answers arrive later through the event loop.
 */
#include "theme.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QPalette>
#include <QWidget>

namespace kelvane::ui {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimationsKey = QStringLiteral("enable-animations");

// Read answers a variant inside a variant on older portals and a plain one on newer; take both.
QVariant unwrap(QVariant value) {
  while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  return value;
}

// Case and surrounding spaces do not matter; an unset variable or another word pins nothing.
std::optional<ColorScheme> schemeFromEnvironment() {
  const QByteArray v = qgetenv("KELVANE_COLOR_SCHEME").trimmed().toLower();
  if (v == "light") return ColorScheme::light;
  if (v == "dark") return ColorScheme::dark;
  return std::nullopt;
}

// A window darker than its text means dark; equal lightness counts as light, as does a program
// without a QGuiApplication, which has no palette to ask.
ColorScheme schemeFromPalette() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return ColorScheme::light;
  const QPalette palette = QGuiApplication::palette();
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
             ? ColorScheme::dark
             : ColorScheme::light;
}

}  // namespace

ThemeWatcher& ThemeWatcher::shared() {
  // A pointer, because the application owns the watcher as its child and deletes it; the reference
  // must not be used after that.
  static ThemeWatcher* watcher = [] {
    auto* made = new ThemeWatcher(QDBusConnection::sessionBus(), QCoreApplication::instance());
    // The application's end first runs its post routines, then closes its event loop, and deletes
    // this watcher (its child) last: a portal reply that the bus's thread delivered in between
    // would be posted to a loop that is gone. So the watcher stops listening first.
    qAddPostRoutine([] { shared().stopListening(); });
    return made;
  }();
  return *watcher;
}

void ThemeWatcher::stopListening() {
  if (!bus_.isConnected()) return;
  bus_.disconnect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  // Deleted at once, not with deleteLater, as the event loop may not run again. A read that is
  // gone can no longer call back.
  for (QDBusPendingCallWatcher* read : findChildren<QDBusPendingCallWatcher*>(Qt::FindDirectChildrenOnly)) delete read;
}

ThemeWatcher::ThemeWatcher(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
  pinnedScheme_ = schemeFromEnvironment();
  // Just "1" pins; other values leave motion to the portal, so this variable cannot force motion
  // on.
  if (qgetenv("KELVANE_REDUCE_MOTION") == "1") pinnedReduceMotion_ = true;
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  if (bus_.isConnected()) {
    // The slot's argument type must be known by name before QtDBus can match the signal to it.
    qRegisterMetaType<QDBusVariant>();
    // stopListening() must name the same service, path, signal and slot, or the subscription
    // stays.
    bus_.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readSetting(kAppearance, kColorSchemeKey);
    readSetting(kGnomeInterface, kAnimationsKey);
  }
  // The reads above have not been answered yet, so the first scheme is the pin or the palette. It
  // is set without a signal, as nobody can be connected during construction.
  scheme_ = pinnedScheme_.value_or(schemeFromPalette());
  systemScheme_ = scheme_;
  reduceMotion_ = pinnedReduceMotion_.value_or(false);
}

ColorScheme ThemeWatcher::scheme() const { return scheme_; }
bool ThemeWatcher::reduceMotion() const { return reduceMotion_; }

// Replaces a pin from the environment too; nullopt releases either.
void ThemeWatcher::pinScheme(std::optional<ColorScheme> scheme) {
  pinnedScheme_ = scheme;
  update();
}

// Applied last in update(), so it wins even over a pin, but it leaves systemScheme_ alone.
void ThemeWatcher::setPreferredScheme(std::optional<ColorScheme> scheme) {
  preferredScheme_ = scheme;
  update();
}

void ThemeWatcher::readSetting(const QString& ns, const QString& key) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
  call << ns << key;
  // No portal (or no such key) simply leaves the fallback in place.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ns, key](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusMessage reply = w->reply();
    // An error reply has another message type and is dropped here.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      apply(ns, key, reply.arguments().front());
  });
}

void ThemeWatcher::onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
  apply(ns, key, value.variant());
}

// Takes read replies and change signals alike. A value of the wrong type clears the stored answer,
// so the fallback applies again. Other settings return before update(), as the signal is not
// limited to these two keys.
void ThemeWatcher::apply(const QString& ns, const QString& key, const QVariant& raw) {
  const QVariant value = unwrap(raw);
  if (ns == kAppearance && key == kColorSchemeKey) {
    bool ok = false;
    const uint v = value.toUInt(&ok);
    portalScheme_ = ok ? std::optional<uint>(v) : std::nullopt;
  } else if (ns == kGnomeInterface && key == kAnimationsKey) {
    portalAnimations_ = value.typeId() == QMetaType::Bool ? std::optional<bool>(value.toBool()) : std::nullopt;
  } else {
    return;
  }
  update();
}

bool ThemeWatcher::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application sees the events of its other objects too, so the receiver is
  // checked as well as the type.
  if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) update();
  return QObject::eventFilter(watched, event);
}

// Later sources overwrite earlier ones: palette, portal, pin, preference. With portal 1 and a
// light pin, systemScheme_ is light; a dark preference then makes scheme_ dark. A portal value
// other than 1 or 2 leaves the palette's choice.
void ThemeWatcher::update() {
  ColorScheme scheme = schemeFromPalette();
  if (portalScheme_ == 1u) scheme = ColorScheme::dark;
  if (portalScheme_ == 2u) scheme = ColorScheme::light;
  if (pinnedScheme_) scheme = *pinnedScheme_;
  systemScheme_ = scheme;
  if (preferredScheme_) scheme = *preferredScheme_;
  // Without a pin, motion is reduced when the portal has reported animations as off; no answer
  // means full motion.
  const bool reduceMotion = pinnedReduceMotion_.value_or(portalAnimations_.has_value() && !*portalAnimations_);
  if (scheme == scheme_ && reduceMotion == reduceMotion_) return;
  // Stored before the signal, so that slots asking scheme() or reduceMotion() get the new values.
  scheme_ = scheme;
  reduceMotion_ = reduceMotion;
  // Top-level widgets exist under a QApplication; a plain QGuiApplication gets the signal alone.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    for (QWidget* window : QApplication::topLevelWidgets()) window->update();
  }
  emit changed();
}

}  // namespace kelvane::ui
