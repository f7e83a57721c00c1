// A real Secret Service for tests: gnome-keyring on a private D-Bus session in the program's
// temporary home, unlocked, with secret-tool's view of the items.
#pragma once

#include <QDBusConnection>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDirIterator>
#include <QProcess>
#include <optional>

#include "desktop_testing.h"

namespace kelvane::test {

// A private bus with gnome-keyring's Secret Service on it, unlocked; this process's libsecret
// and the secret-tool runs below use that bus.
class Keyring {
 public:
  Keyring() {
    home_ = &programHome();
    if (!bus_.started()) return;
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
    QProcessEnvironment environment = home_->environment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
    daemon_.setProcessEnvironment(environment);
    daemon_.setProcessChannelMode(QProcess::ForwardedChannels);
    daemon_.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!daemon_.waitForStarted(60000)) return;
    daemon_.write("test-password");
    daemon_.closeWriteChannel();
    QDBusConnection connection = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("keyring-test"));
    ready_ = waitUntil(
        [&] { return connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); },
        60000);
  }
  ~Keyring() {
    QDBusConnection::disconnectFromBus(QStringLiteral("keyring-test"));
    daemon_.terminate();
    if (!daemon_.waitForFinished(10000)) daemon_.kill();
  }
  bool ready() const { return ready_; }

  // secret-tool's own view of our items: "secret = …" lines, one per item; every item of the
  // service when no account is given.
  QStringList secrets(const std::optional<QString>& account) const {
    QProcess tool;
    QProcessEnvironment environment = home_->environment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
    tool.setProcessEnvironment(environment);
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"),
                          QStringLiteral("ai.kelvane.desktop")};
    if (account) arguments << QStringLiteral("account") << *account;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.waitForFinished(60000);
    const QString all = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    QStringList found;
    for (const QString& line : all.split(QLatin1Char('\n')))
      if (line.startsWith(QStringLiteral("secret = "))) found += line.mid(9);
    return found;
  }

  // Locks the collection new items go to, as a user's screen lock would.
  bool lock() {
    QDBusConnection connection = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("keyring-test"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/collection/login")});
    return connection.call(call, QDBus::Block, 60000).type() == QDBusMessage::ReplyMessage;
  }

  // The files of the home (the keyring's own among them) holding `text` as it stands.
  QStringList filesHolding(const QByteArray& text) const {
    QStringList holding;
    QDirIterator files(home_->path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      QFile file(path);
      if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) holding += path;
    }
    return holding;
  }

 private:
  TemporaryHome* home_ = nullptr;
  PrivateSessionBus bus_;
  QProcess daemon_;
  bool ready_ = false;
};

#define REQUIRE_KEYRING()                                                                                  \
  KELVANE_REQUIRE(::kelvane::test::missing_tools({"gnome-keyring-daemon", "secret-tool", "dbus-daemon"})); \
  ::kelvane::test::Keyring keyring;                                                                        \
  ASSERT_TRUE(keyring.ready()) << "gnome-keyring did not come up on the private bus"

}  // namespace kelvane::test
