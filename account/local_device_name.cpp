/*
 * Finds the name this machine goes by at sign-in: the pretty host name from the system bus, else
 * the plain host name, else "Linux", trimmed and cut to 128 characters as a reader counts them.
 */
#include "local_device_name.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSysInfo>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace kelvane {

namespace {

constexpr int kMaxCharacters = 128;

QString firstGraphemes(const QString& text, int count) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without ICU's rules the cut counts UTF-16 units instead.
  if (U_FAILURE(status)) return text.left(count);
  const icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
  breaks->setText(unicode);
  int32_t end = breaks->first();
  for (int i = 0; i < count; ++i) {
    const int32_t next = breaks->next();
    // The text ran out before the limit and is returned whole: for "ab" the third next() gives
    // DONE.
    if (next == icu::BreakIterator::DONE) return text;
    end = next;
  }
  // ICU and QString both count in UTF-16 units, so the boundary serves as a length.
  return text.left(end);
}

QString prettyHostName() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
  // A short wait: the name is asked for as a sign-in starts.
  const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 2000);
  // An error or timeout gives an empty name, which makes deviceNameFrom turn to the host name.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

}  // namespace

QString deviceNameFrom(const QString& prettyName, const QString& hostName) {
  QString name = prettyName.trimmed();
  if (name.isEmpty()) name = hostName.trimmed();
  if (name.isEmpty()) return QStringLiteral("Linux");
  return firstGraphemes(name, kMaxCharacters);
}

QString localDeviceName() { return deviceNameFrom(prettyHostName(), QSysInfo::machineHostName()); }

}  // namespace kelvane
